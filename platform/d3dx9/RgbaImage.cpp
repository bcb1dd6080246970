/*
 * Resizes 8-bit RGBA pictures and clears texels of a key colour. Resample shapes the result,
 * copies the texels when the sizes agree and otherwise goes by the low byte of filter. Box
 * filtering that halves both sides goes row by row through HalveRows; other box and triangle work
 * goes to stb. A kind without a case of its own is resized as a triangle filter, so refusing one
 * is up to IsValidFilter beforehand.
 */
#include "RgbaImage.h"

#include "Platform/D3DX9Tex.h"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::d3dx {

bool IsValidFilter(DWORD filter) {
  // Option bits above the low byte are ignored. D3DX_DEFAULT has all bits set and fails, so it
  // must be replaced by a real filter first.
  DWORD kind = filter & 0xFF;
  return kind >= D3DX_FILTER_NONE && kind <= D3DX_FILTER_BOX;
}

// 8 to 4 and 1 to 1 pass; 5 to 2 does not, as means of pairs would leave out the last texel.
bool HalvesExactly(UINT source, UINT size) { return source == 1 ? size == 1 : source == 2 * size; }

void HalveRows(const std::uint8_t* row0, const std::uint8_t* row1, UINT width, std::uint8_t* out) {
  // Two channels a word, each in 16 bits: four of them and the rounding never reach the next.
  constexpr std::uint32_t kEven = 0x00FF00FF, kRound = 0x00020002;
  // A one-texel axis counts its texel twice, so every sum is of four.
  const UINT dx = width > 1 ? 1 : 0;
  for (UINT x = 0, outWidth = std::max(1u, width / 2); x < outWidth; ++x, out += 4) {
    const UINT a = (x << dx) * 4, b = a + dx * 4;
    std::uint32_t t[4];
    std::memcpy(&t[0], row0 + a, 4);
    std::memcpy(&t[1], row0 + b, 4);
    std::memcpy(&t[2], row1 + a, 4);
    std::memcpy(&t[3], row1 + b, 4);
    // A lane peaks at 4 * 255 + 2 = 1022. The added 2 rounds to nearest: 10, 10, 11, 11 sum to 42,
    // and 44 >> 2 is 11.
    const std::uint32_t even = (t[0] & kEven) + (t[1] & kEven) + (t[2] & kEven) + (t[3] & kEven) + kRound;
    const std::uint32_t odd =
        (t[0] >> 8 & kEven) + (t[1] >> 8 & kEven) + (t[2] >> 8 & kEven) + (t[3] >> 8 & kEven) + kRound;
    // The shift pushes the upper lane's two low bits into the lower lane; the mask removes them.
    const std::uint32_t mean = (even >> 2 & kEven) | (odd >> 2 & kEven) << 8;
    std::memcpy(out, &mean, 4);
  }
}

RgbaImage Resample(const RgbaImage& source, UINT width, UINT height, DWORD filter) {
  RgbaImage out;
  Resample(source, width, height, filter, &out);
  return out;
}

void Resample(const RgbaImage& source, UINT width, UINT height, DWORD filter, RgbaImage* result) {
  RgbaImage& out = *result;
  out.Reshape(width, height);
  if (source.width == width && source.height == height) {
    out.texels = source.texels;
    return;
  }
  const std::uint8_t* src = source.texels.data();
  switch (filter & 0xFF) {
    case D3DX_FILTER_NONE:
      // A reused result may still hold an older picture, so what lies outside the overlap has to
      // be cleared.
      std::fill(out.texels.begin(), out.texels.end(), std::uint8_t{0});
      for (UINT y = 0; y < std::min(height, source.height); ++y)
        std::memcpy(&out.texels[y * width * 4], src + y * source.width * 4, std::min(width, source.width) * 4);
      break;
    case D3DX_FILTER_POINT:
      for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
          // The 0.5 samples at texel centres: going from 4 to 2 columns, x = 0 and 1 take columns
          // 1 and 3.
          UINT sx = static_cast<UINT>((x + 0.5) * source.width / width), sy = static_cast<UINT>((y + 0.5) * source.height / height);
          std::memcpy(&out.texels[(y * width + x) * 4], src + (sy * source.width + sx) * 4, 4);
        }
      break;
    case D3DX_FILTER_LINEAR:
      for (UINT y = 0; y < height; ++y) {
        // Maps the row's centre back to the source, held within its rows: from 2 rows to 4, y = 0
        // gives -0.25, clamped to 0, and y = 1 gives 0.25, a quarter of the way to row 1.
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
      // Exact halvings take the means directly: the general resampler takes several times as
      // long for the same picture.
      if ((filter & 0xFF) == D3DX_FILTER_BOX && HalvesExactly(source.width, width) &&
          HalvesExactly(source.height, height)) {
        const size_t rowBytes = static_cast<size_t>(source.width) * 4;
        // For a source one texel high this makes row1 the same row, so nothing past the picture is
        // read.
        const UINT dy = source.height > 1 ? 1 : 0;
        for (UINT y = 0; y < height; ++y) {
          const std::uint8_t* row0 = src + static_cast<size_t>(y << dy) * rowBytes;
          HalveRows(row0, row0 + dy * rowBytes, source.width, &out.texels[static_cast<size_t>(y) * width * 4]);
        }
        break;
      }
      // Stride 0 means packed rows. With no alpha channel named, colours are averaged without
      // weighting by alpha, as in HalveRows.
      stbir_resize_uint8_generic(src, static_cast<int>(source.width), static_cast<int>(source.height), 0,
                                 out.texels.data(), static_cast<int>(width), static_cast<int>(height), 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                 STBIR_EDGE_CLAMP,
                                 (filter & 0xFF) == D3DX_FILTER_BOX ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE,
                                 STBIR_COLORSPACE_LINEAR, nullptr);
  }
}

void ApplyColorKey(RgbaImage& image, D3DCOLOR key) {
  for (size_t i = 0; i < image.texels.size(); i += 4) {
    std::uint8_t* t = &image.texels[i];
    // Alpha takes part in the match: the key 0xFF000000 clears opaque black only.
    D3DCOLOR argb = static_cast<D3DCOLOR>(t[3]) << 24 | t[0] << 16 | t[1] << 8 | t[2];
    if (argb == key) std::memset(t, 0, 4);
  }
}

}  // namespace platform::d3dx
