#pragma once
// A picture of 8-bit R, G, B, A texels, the common ground of every conversion and filter.

#include "Platform/D3D9Types.h"

#include <cstdint>
#include <vector>

namespace platform::d3dx {

struct RgbaImage {
  UINT width = 0, height = 0;
  std::vector<std::uint8_t> texels;  // 4 bytes a texel, rows top-down and packed

  RgbaImage() = default;
  RgbaImage(UINT w, UINT h) : width(w), height(h), texels(static_cast<size_t>(w) * h * 4) {}

  // Makes the picture w x h in the storage it has where that is large enough; its texels are
  // then any values, for the caller to write.
  void Reshape(UINT w, UINT h) {
    width = w;
    height = h;
    texels.resize(static_cast<size_t>(w) * h * 4);
  }
};

// Whether the low byte of filter names one of D3DX_FILTER_NONE .. D3DX_FILTER_BOX.
bool IsValidFilter(DWORD filter);
// Whether a side of size is an exact halving of one of source (1 of 1 included): the steps the
// box filter takes as means of 2 x 2 texels.
bool HalvesExactly(UINT source, UINT size);
// One row of the box filter's exact halving of a picture width texels wide, from two of its rows
// (one row twice where the picture is one texel high): max(1, width / 2) texels into out.
void HalveRows(const std::uint8_t* row0, const std::uint8_t* row1, UINT width, std::uint8_t* out);
// The picture at width x height under filter (D3DX_FILTER_NONE: the overlap is copied and the
// rest is transparent black).
RgbaImage Resample(const RgbaImage& source, UINT width, UINT height, DWORD filter);
// The same picture made in out's storage (out is not source).
void Resample(const RgbaImage& source, UINT width, UINT height, DWORD filter, RgbaImage* out);
// Turns every texel of exactly the A8R8G8B8 value key into transparent black.
void ApplyColorKey(RgbaImage& image, D3DCOLOR key);

}  // namespace platform::d3dx
