#pragma once
// Small image files made in memory for the texture tests.

#include "Platform/D3D9Types.h"

#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void Put32(Bytes& b, size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }

// A DDS file of the given pixel format (a FourCC, or 32-bit A8R8G8B8 masks when fourCC is 0)
// whose level data follows the header as given.
inline Bytes Dds(std::uint32_t fourCC, UINT width, UINT height, UINT levels, bool cube, const Bytes& data) {
  Bytes b(128 + data.size());
  std::memcpy(b.data(), "DDS ", 4);
  Put32(b, 4, 124);
  Put32(b, 8, 0x1 | 0x2 | 0x4 | 0x1000 | (levels > 1 ? 0x20000 : 0));
  Put32(b, 12, height);
  Put32(b, 16, width);
  Put32(b, 28, levels);
  Put32(b, 76, 32);
  if (fourCC) {
    Put32(b, 80, 0x4);
    Put32(b, 84, fourCC);
  } else {
    Put32(b, 80, 0x40 | 0x1);
    Put32(b, 88, 32);
    Put32(b, 92, 0xFF0000);
    Put32(b, 96, 0xFF00);
    Put32(b, 100, 0xFF);
    Put32(b, 104, 0xFF000000);
  }
  Put32(b, 108, 0x1000 | (levels > 1 ? 0x400008 : 0) | (cube ? 0x8 : 0));
  Put32(b, 112, cube ? 0x200 | 0xFC00 : 0);
  if (!data.empty()) std::memcpy(&b[128], data.data(), data.size());
  return b;
}

// An uncompressed 32-bit TGA, rows top-down, texels as A8R8G8B8 words.
inline Bytes Tga(UINT width, UINT height, const std::vector<D3DCOLOR>& texels) {
  Bytes b(18);
  b[2] = 2;
  b[12] = width & 255, b[13] = width >> 8;
  b[14] = height & 255, b[15] = height >> 8;
  b[16] = 32;
  b[17] = 0x28;  // 8 alpha bits, top-left origin
  for (D3DCOLOR c : texels)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
  return b;
}

inline void Append(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

// R, G, B, A bytes of A8R8G8B8 words.
inline Bytes Rgba(const std::vector<D3DCOLOR>& texels) {
  Bytes b;
  for (D3DCOLOR c : texels) b.insert(b.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), std::uint8_t(c >> 24)});
  return b;
}

inline Bytes Png(UINT width, UINT height, const std::vector<D3DCOLOR>& texels) {
  Bytes out, rgba = Rgba(texels);
  stbi_write_png_to_func(Append, &out, width, height, 4, rgba.data(), width * 4);
  return out;
}

inline Bytes Jpeg(UINT width, UINT height, const std::vector<D3DCOLOR>& texels) {
  Bytes out, rgba = Rgba(texels);
  stbi_write_jpg_to_func(Append, &out, width, height, 4, rgba.data(), 95);
  return out;
}

// One DXT5 block: alpha end points a0, a1 with 3-bit indices, colour end points c0, c1 (5:6:5)
// with 2-bit indices, texels in rows.
inline Bytes Dxt5Block(std::uint8_t a0, std::uint8_t a1, std::uint64_t alphaIndices, std::uint16_t c0, std::uint16_t c1,
                       std::uint32_t colourIndices) {
  Bytes b(16);
  b[0] = a0, b[1] = a1;
  for (int i = 0; i < 6; ++i) b[2 + i] = static_cast<std::uint8_t>(alphaIndices >> (8 * i));
  b[8] = c0 & 255, b[9] = c0 >> 8, b[10] = c1 & 255, b[11] = c1 >> 8;
  Put32(b, 12, colourIndices);
  return b;
}

}  // namespace fixtures
