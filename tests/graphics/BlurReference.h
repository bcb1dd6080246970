#pragma once
// What the blur should draw, worked out on the CPU from its parameters and the offset table:
// per iteration and pixel, the weighted sum of bilinear samples of the previous image with
// mirror addressing at the sample offsets, stored in 8 bits.

#include <algorithm>
#include <cmath>
#include <vector>

#include "Graphics/BlurRender.h"
#include "Platform/D3D9.h"

namespace blurtest {

// Colour channels 0..1, rows top-down.
struct Image {
  int width = 0, height = 0;
  std::vector<float> rgb;  // 3 per pixel
  float* at(int x, int y) { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
  const float* at(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
};

inline Image FromWords(const std::vector<DWORD>& px, int width, int height) {
  Image im{width, height, std::vector<float>(3 * px.size())};
  for (size_t i = 0; i < px.size(); ++i)
    for (int c = 0; c < 3; ++c) im.rgb[3 * i + c] = static_cast<float>((px[i] >> (16 - 8 * c)) & 255) / 255.0f;
  return im;
}

// D3DTADDRESS_MIRROR of a texel index.
inline int Mirror(int i, int n) {
  int m = ((i % (2 * n)) + 2 * n) % (2 * n);
  return m < n ? m : 2 * n - 1 - m;
}

inline void Bilinear(const Image& im, float u, float v, float out[3]) {
  const float tx = u * static_cast<float>(im.width) - 0.5f, ty = v * static_cast<float>(im.height) - 0.5f;
  const int x0 = static_cast<int>(std::floor(tx)), y0 = static_cast<int>(std::floor(ty));
  const float fx = tx - static_cast<float>(x0), fy = ty - static_cast<float>(y0);
  for (int c = 0; c < 3; ++c) out[c] = 0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const float w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      const float* p = im.at(Mirror(x0 + i, im.width), Mirror(y0 + j, im.height));
      for (int c = 0; c < 3; ++c) out[c] += w * p[c];
    }
}

// The blur's result at its own size from its source image.
inline Image Blurred(const CRandomBlur& blur, Image image) {
  const int n = blur.m_nSteps, w = blur.m_destination.right, h = blur.m_destination.bottom;
  float weight = 1.0f / static_cast<float>(n);
  if (blur.m_bUseModulateFactor) weight *= blur.m_fModulateFactor;
  const float q = weight >= 1 ? 1.0f : static_cast<float>(static_cast<int>(weight * 255 + 0.5f)) / 255.0f;
  const std::vector<D3DXVECTOR2>& table = CRandomBlur::Offsets();
  for (int it = 0; it < blur.m_nIterations; ++it) {
    std::vector<D3DXVECTOR2> offsets;
    D3DXVECTOR2 mean(0, 0);
    for (int k = 0; k < n; ++k) {
      offsets.push_back(table[(it * n + k) % CRandomBlur::kOffsets]);
      mean += offsets.back();
    }
    mean /= static_cast<float>(n);
    Image out{w, h, std::vector<float>(3 * static_cast<size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float* o = out.at(x, y);
        for (const D3DXVECTOR2& p : offsets) {
          float s[3];
          Bilinear(image, (static_cast<float>(x) + 0.5f) / static_cast<float>(w) + (p.x - mean.x) * blur.m_fDisplacement,
                   (static_cast<float>(y) + 0.5f) / static_cast<float>(h) + (p.y - mean.y) * blur.m_fDisplacement, s);
          for (int c = 0; c < 3; ++c) o[c] += q * s[c];
        }
        for (int c = 0; c < 3; ++c) o[c] = std::round(std::clamp(o[c], 0.0f, 1.0f) * 255.0f) / 255.0f;
      }
    image = std::move(out);
  }
  return image;
}

// The largest channel difference in 8-bit steps.
inline int MaxDifference(const Image& a, const Image& b) {
  float d = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) d = std::max(d, std::fabs(a.rgb[i] - b.rgb[i]));
  return static_cast<int>(std::lround(d * 255.0f));
}

// The mean absolute difference between horizontal and vertical neighbours: how sharp it is.
inline double Sharpness(const Image& im) {
  double sum = 0;
  size_t count = 0;
  for (int y = 0; y + 1 < im.height; ++y)
    for (int x = 0; x + 1 < im.width; ++x)
      for (int c = 0; c < 3; ++c) {
        sum += std::fabs(im.at(x + 1, y)[c] - im.at(x, y)[c]) + std::fabs(im.at(x, y + 1)[c] - im.at(x, y)[c]);
        count += 2;
      }
  return count ? sum / static_cast<double>(count) : 0.0;
}

}  // namespace blurtest
