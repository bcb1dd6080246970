#pragma once
// Images of the generators and the files they become: mip chains made in linear light that keep
// the alpha-test coverage of cut-outs, DDS (DXT1, DXT5, A8R8G8B8; 2-D and cube) and 32-bit TGA.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fbgen {

// RGBA, channels 0..1 in display (gamma 2.2) space, rows top to bottom.
struct Image {
  int width = 0, height = 0;
  std::vector<float> rgba;

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0f) {}
  float* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  const float* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

enum class DdsFormat { DXT1, DXT5, A8R8G8B8 };

// Runs body(row) for every row in [0, rows) on the machine's cores; rows are disjoint, so the
// result does not depend on the schedule.
void ParallelRows(int rows, const std::function<void(int)>& body);

// Fills an image by calling shade(u, v, out rgba) at every texel centre (u, v in [0, 1)).
Image Render(int width, int height, const std::function<void(double, double, float*)>& shade);

// The full chain down to 1x1, box-filtered in linear light. With alphaRef > 0 each level's alpha
// is scaled so that the share of texels at or above alphaRef (0..1) stays that of level 0.
std::vector<Image> MipChain(const Image& top, double alphaRef = 0.0);

// Writes a 2-D DDS of the given levels (level 0 first).
void WriteDds(const std::string& path, const std::vector<Image>& levels, DdsFormat format);
// Writes a cube DDS: faces[f] holds face f's levels, faces in the order +X, -X, +Y, -Y, +Z, -Z.
void WriteCubeDds(const std::string& path, const std::vector<std::vector<Image>>& faces, DdsFormat format);
// Writes an uncompressed 32-bit TGA with its origin at the top left.
void WriteTga(const std::string& path, const Image& image);

// The world direction that texel (x, y) of cube face f (size n) shows, as the shaders look it up.
void CubeTexelDirection(int face, int x, int y, int n, double out[3]);

}  // namespace fbgen
