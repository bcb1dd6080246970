#pragma once
// Memory layout of the texture formats D3DX reads and writes, and their conversion to and from
// 8-bit R, G, B, A texels.

#include "Platform/D3D9Types.h"

#include <cstdint>

namespace platform::d3dx {

struct PixelLayout {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT blockBytes = 0;      // bytes per pixel, or per 4 x 4 block when compressed
  bool compressed = false;  // DXT1..DXT5
  bool alpha = false;       // has an alpha channel
  bool convertible = false; // DecodeTexels and EncodeTexels handle it (others are copied only)
};

// The format's layout; null for a format D3DX does not handle.
const PixelLayout* FindPixelLayout(D3DFORMAT format);
// Bytes of one row of pixels (or of 4 x 4 blocks) of width pixels.
UINT RowBytes(const PixelLayout& layout, UINT width);
// Rows of pixels (or of blocks) of height pixels.
UINT RowCount(const PixelLayout& layout, UINT height);
// Reads width x height texels (rows pitch bytes apart) into rgba, 4 bytes a texel, rows packed.
void DecodeTexels(const PixelLayout& layout, const std::uint8_t* bits, UINT pitch, UINT width, UINT height,
                  std::uint8_t* rgba);
// Writes width x height texels from packed rgba into bits (rows pitch bytes apart); unused
// bits are set.
void EncodeTexels(const PixelLayout& layout, const std::uint8_t* rgba, UINT width, UINT height, std::uint8_t* bits,
                  UINT pitch);

}  // namespace platform::d3dx
