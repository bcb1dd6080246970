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
};

// Whether the low byte of filter names one of D3DX_FILTER_NONE .. D3DX_FILTER_BOX.
bool IsValidFilter(DWORD filter);
// The picture at width x height under filter (D3DX_FILTER_NONE: the overlap is copied and the
// rest is transparent black).
RgbaImage Resample(const RgbaImage& source, UINT width, UINT height, DWORD filter);
// Turns every texel of exactly the A8R8G8B8 value key into transparent black.
void ApplyColorKey(RgbaImage& image, D3DCOLOR key);

}  // namespace platform::d3dx
