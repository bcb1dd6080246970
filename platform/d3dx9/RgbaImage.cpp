#include "RgbaImage.h"

#include "Platform/D3DX9Tex.h"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::d3dx {

bool IsValidFilter(DWORD filter) {
  DWORD kind = filter & 0xFF;
  return kind >= D3DX_FILTER_NONE && kind <= D3DX_FILTER_BOX;
}

namespace {

// A mip level's step: every texel one source texel, or an exact half of two.
bool Halves(UINT source, UINT size) { return source == 1 ? size == 1 : source == 2 * size; }

// The box filter of an exact halving, 2 x 2 texels (2 x 1 on a one-texel axis) averaged,
// rounded to nearest: the general resampler takes several times as long for the same picture.
void HalveBox(const RgbaImage& source, RgbaImage& out) {
  const UINT dx = source.width > 1 ? 1 : 0, dy = source.height > 1 ? 1 : 0;
  const std::uint8_t* src = source.texels.data();
  std::uint8_t* dst = out.texels.data();
  for (UINT y = 0; y < out.height; ++y) {
    const std::uint8_t* row0 = src + static_cast<size_t>(y << dy) * source.width * 4;
    const std::uint8_t* row1 = row0 + static_cast<size_t>(dy) * source.width * 4;
    for (UINT x = 0; x < out.width; ++x, dst += 4) {
      const UINT a = (x << dx) * 4, b = a + dx * 4;
      for (int c = 0; c < 4; ++c) {
        // A one-texel axis counts its texel twice, so every sum is of four.
        UINT sum = row0[a + c] + row0[b + c];
        if (dy) sum += row1[a + c] + row1[b + c];
        else sum *= 2;
        dst[c] = static_cast<std::uint8_t>((sum + 2) >> 2);
      }
    }
  }
}

}  // namespace

RgbaImage Resample(const RgbaImage& source, UINT width, UINT height, DWORD filter) {
  RgbaImage out(width, height);
  if (source.width == width && source.height == height) {
    out.texels = source.texels;
    return out;
  }
  const std::uint8_t* src = source.texels.data();
  switch (filter & 0xFF) {
    case D3DX_FILTER_NONE:
      for (UINT y = 0; y < std::min(height, source.height); ++y)
        std::memcpy(&out.texels[y * width * 4], src + y * source.width * 4, std::min(width, source.width) * 4);
      break;
    case D3DX_FILTER_POINT:
      for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
          UINT sx = static_cast<UINT>((x + 0.5) * source.width / width), sy = static_cast<UINT>((y + 0.5) * source.height / height);
          std::memcpy(&out.texels[(y * width + x) * 4], src + (sy * source.width + sx) * 4, 4);
        }
      break;
    case D3DX_FILTER_LINEAR:
      for (UINT y = 0; y < height; ++y) {
        double fy = std::clamp((y + 0.5) * source.height / height - 0.5, 0.0, source.height - 1.0);
        UINT y0 = static_cast<UINT>(fy), y1 = std::min(y0 + 1, source.height - 1);
        double ty = fy - y0;
        for (UINT x = 0; x < width; ++x) {
          double fx = std::clamp((x + 0.5) * source.width / width - 0.5, 0.0, source.width - 1.0);
          UINT x0 = static_cast<UINT>(fx), x1 = std::min(x0 + 1, source.width - 1);
          double tx = fx - x0;
          for (int c = 0; c < 4; ++c) {
            auto at = [&](UINT sx, UINT sy) { return static_cast<double>(src[(sy * source.width + sx) * 4 + c]); };
            double top = at(x0, y0) * (1 - tx) + at(x1, y0) * tx, bottom = at(x0, y1) * (1 - tx) + at(x1, y1) * tx;
            out.texels[(y * width + x) * 4 + c] = static_cast<std::uint8_t>(std::lround(top * (1 - ty) + bottom * ty));
          }
        }
      }
      break;
    default:
      if ((filter & 0xFF) == D3DX_FILTER_BOX && Halves(source.width, width) && Halves(source.height, height)) {
        HalveBox(source, out);
        break;
      }
      stbir_resize_uint8_generic(src, static_cast<int>(source.width), static_cast<int>(source.height), 0,
                                 out.texels.data(), static_cast<int>(width), static_cast<int>(height), 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                 STBIR_EDGE_CLAMP,
                                 (filter & 0xFF) == D3DX_FILTER_BOX ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE,
                                 STBIR_COLORSPACE_LINEAR, nullptr);
  }
  return out;
}

void ApplyColorKey(RgbaImage& image, D3DCOLOR key) {
  for (size_t i = 0; i < image.texels.size(); i += 4) {
    std::uint8_t* t = &image.texels[i];
    D3DCOLOR argb = static_cast<D3DCOLOR>(t[3]) << 24 | t[0] << 16 | t[1] << 8 | t[2];
    if (argb == key) std::memset(t, 0, 4);
  }
}

}  // namespace platform::d3dx
