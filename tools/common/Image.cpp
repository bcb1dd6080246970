/*
 * Makes float images and turns them into texture files. Render fills an image and MipChain derives
 * the smaller levels from it; the DDS and TGA writers quantise texels through ToByte, build the
 * whole file in memory and hand it to WriteFile. ParallelRows spreads both rendering and block
 * compression over threads. CubeTexelDirection gives the direction to shade for a cube face's
 * texel.
 */
#include "common/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>

namespace fbgen {
namespace {

uint8_t ToByte(float v, int x, int y) {
  // 4x4 ordered dither keeps gradients (sky, haze) from banding once quantised.
  static const float kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  float d = (kBayer[(y & 3) * 4 + (x & 3)] + 0.5f) / 16.0f;
  // The dither shifts the value by less than half a step either way, so 0 and 1 stay exactly 0 and
  // 255. A value of 0.5 (127.5) becomes 127 at texel (0, 0) and 128 at (1, 0).
  float s = std::clamp(v, 0.0f, 1.0f) * 255.0f + d - 0.5f;
  return static_cast<uint8_t>(std::clamp(std::lround(s), 0L, 255L));
}

// Low byte first, as DDS wants, whatever the host's byte order.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendLevel(std::vector<uint8_t>& out, const Image& img, DdsFormat format) {
  if (format == DdsFormat::A8R8G8B8) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const float* p = img.At(x, y);
        // Blue, green, red, alpha: the little-endian byte order of the masks DdsHeader writes.
        out.push_back(ToByte(p[2], x, y));
        out.push_back(ToByte(p[1], x, y));
        out.push_back(ToByte(p[0], x, y));
        out.push_back(ToByte(p[3], x, y));
      }
    return;
  }
  // Sizes round up to whole blocks: a 6 x 6 level takes 2 x 2.
  int bw = std::max(1, (img.width + 3) / 4), bh = std::max(1, (img.height + 3) / 4);
  size_t blockBytes = format == DdsFormat::DXT1 ? 8 : 16;
  std::vector<uint8_t> blocks(static_cast<size_t>(bw) * bh * blockBytes);
  // Each row of blocks writes its own part of the presized array, so the threads need no lock and
  // the order is fixed.
  ParallelRows(bh, [&](int by) {
    for (int bx = 0; bx < bw; ++bx) {
      uint8_t src[64];
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          // Blocks that reach past the image repeat its last column or row; a 1 x 1 level fills
          // its block with its one texel.
          int x = std::min(bx * 4 + i, img.width - 1), y = std::min(by * 4 + j, img.height - 1);
          const float* p = img.At(x, y);
          for (int c = 0; c < 4; ++c) src[(j * 4 + i) * 4 + c] = ToByte(p[c], x, y);
        }
      stb_compress_dxt_block(&blocks[(static_cast<size_t>(by) * bw + bx) * blockBytes], src,
                             format == DdsFormat::DXT5 ? 1 : 0, STB_DXT_NORMAL);
    }
  });
  out.insert(out.end(), blocks.begin(), blocks.end());
}

// Builds the 128 bytes before the texels: the magic and a 124-byte header. Field order and the
// zero fillers are fixed by the format.
std::vector<uint8_t> DdsHeader(int w, int h, int mips, DdsFormat format, bool cube) {
  std::vector<uint8_t> out;
  out.insert(out.end(), {'D', 'D', 'S', ' '});
  bool dxt = format != DdsFormat::A8R8G8B8;
  uint32_t flags = 0x1 | 0x2 | 0x4 | 0x1000 | (mips > 1 ? 0x20000u : 0u) | (dxt ? 0x80000u : 0x8u);
  // For block formats this is the byte size of the whole top level (256 x 256 in DXT1: 64 * 64 * 8
  // = 32768), otherwise the bytes of one row.
  uint32_t pitch = dxt ? static_cast<uint32_t>(std::max(1, (w + 3) / 4) * std::max(1, (h + 3) / 4) *
                                               (format == DdsFormat::DXT1 ? 8 : 16))
                       : static_cast<uint32_t>(w * 4);
  Put32(out, 124);
  Put32(out, flags);
  Put32(out, static_cast<uint32_t>(h));
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, pitch);
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(mips));
  for (int i = 0; i < 11; ++i) Put32(out, 0);
  Put32(out, 32);
  if (dxt) {
    Put32(out, 0x4);
    out.insert(out.end(), {'D', 'X', 'T', static_cast<uint8_t>(format == DdsFormat::DXT1 ? '1' : '5')});
    for (int i = 0; i < 5; ++i) Put32(out, 0);
  } else {
    Put32(out, 0x41);
    Put32(out, 0);
    Put32(out, 32);
    Put32(out, 0x00ff0000);
    Put32(out, 0x0000ff00);
    Put32(out, 0x000000ff);
    Put32(out, 0xff000000);
  }
  uint32_t caps1 = 0x1000 | (mips > 1 ? 0x400008u : 0u) | (cube ? 0x8u : 0u);
  Put32(out, caps1);
  // The cube map flag together with the flags of all six faces.
  Put32(out, cube ? 0xFE00u : 0u);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    throw std::runtime_error("cannot write " + path);
  std::fclose(f);
}

// The share of texels that would pass an alpha test at ref once alpha is multiplied by scale. The
// image must not be empty.
double Coverage(const Image& img, double ref, double scale) {
  size_t n = static_cast<size_t>(img.width) * img.height, hit = 0;
  for (size_t i = 0; i < n; ++i)
    if (img.rgba[i * 4 + 3] * scale >= ref) ++hit;
  return static_cast<double>(hit) / n;
}

}  // namespace

// Thread t takes rows t, t + n, t + 2n and so on, which evens out the work when cost varies down
// the image. Returns after all threads have finished. The body runs on several threads at once and
// must not throw, since an exception leaving a thread ends the program.
void ParallelRows(int rows, const std::function<void(int)>& body) {
  unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n; ++t)
    threads.emplace_back([&, t] {
      for (int r = static_cast<int>(t); r < rows; r += static_cast<int>(n)) body(r);
    });
  for (auto& th : threads) th.join();
}

Image Render(int width, int height, const std::function<void(double, double, float*)>& shade) {
  Image img(width, height);
  ParallelRows(height, [&](int y) {
    for (int x = 0; x < width; ++x) shade((x + 0.5) / width, (y + 0.5) / height, img.At(x, y));
  });
  return img;
}

// Each level is made from the one before it, with that level's alpha already scaled, but the
// coverage target always comes from level 0.
std::vector<Image> MipChain(const Image& top, double alphaRef) {
  std::vector<Image> levels{top};
  double target = alphaRef > 0 ? Coverage(top, alphaRef, 1.0) : 0.0;
  while (levels.back().width > 1 || levels.back().height > 1) {
    const Image& src = levels.back();
    // Sides halve separately and stop at 1: 8 x 2 goes to 4 x 1, 2 x 1, 1 x 1.
    Image dst(std::max(1, src.width / 2), std::max(1, src.height / 2));
    for (int y = 0; y < dst.height; ++y)
      for (int x = 0; x < dst.width; ++x) {
        double acc[4] = {0, 0, 0, 0};
        int n = 0;
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i) {
            // Once a side is 1 the same texel is read twice, which leaves the average right.
            int sx = std::min(x * 2 + i, src.width - 1), sy = std::min(y * 2 + j, src.height - 1);
            const float* p = src.At(sx, sy);
            // Colour is averaged in linear light and alpha as it is. Half black and half white
            // gives 0.5 linear, stored as about 0.73.
            for (int c = 0; c < 3; ++c) acc[c] += std::pow(static_cast<double>(p[c]), 2.2);
            acc[3] += p[3];
            ++n;
          }
        float* d = dst.At(x, y);
        for (int c = 0; c < 3; ++c) d[c] = static_cast<float>(std::pow(acc[c] / n, 1 / 2.2));
        d[3] = static_cast<float>(acc[3] / n);
      }
    // With no passing texel in level 0 there is no coverage to keep, so alpha stays as filtered.
    if (alphaRef > 0 && target > 0) {
      // Bisect the alpha scale whose coverage matches level 0's.
      double lo = 0.5, hi = 4.0;
      // Coverage never falls as the scale grows, so bisection works; 16 halvings narrow the range
      // of 3.5 to about 0.00005. Using hi errs toward too much coverage rather than too little,
      // unless even a scale of 4 falls short.
      for (int it = 0; it < 16; ++it) {
        double mid = 0.5 * (lo + hi);
        (Coverage(dst, alphaRef, mid) < target ? lo : hi) = mid;
      }
      for (size_t i = 3; i < dst.rgba.size(); i += 4) dst.rgba[i] = std::min(1.0f, static_cast<float>(dst.rgba[i] * hi));
    }
    // src refers into levels, and this may move its storage, so src must not be used after it.
    levels.push_back(std::move(dst));
  }
  return levels;
}

// Needs at least one level; the header takes its size from the first.
void WriteDds(const std::string& path, const std::vector<Image>& levels, DdsFormat format) {
  std::vector<uint8_t> out = DdsHeader(levels[0].width, levels[0].height, static_cast<int>(levels.size()), format, false);
  for (const Image& l : levels) AppendLevel(out, l, format);
  WriteFile(path, out);
}

void WriteCubeDds(const std::string& path, const std::vector<std::vector<Image>>& faces, DdsFormat format) {
  std::vector<uint8_t> out =
      DdsHeader(faces[0][0].width, faces[0][0].height, static_cast<int>(faces[0].size()), format, true);
  // The file holds one face's whole chain before the next face. The single header describes
  // faces[0], so all six need the same size and level count.
  for (const auto& face : faces)
    for (const Image& l : face) AppendLevel(out, l, format);
  WriteFile(path, out);
}

void WriteTga(const std::string& path, const Image& image) {
  std::vector<uint8_t> out(18, 0);
  // Type 2 is uncompressed true colour. The sizes below are 16-bit, so a side can be at most
  // 65535.
  out[2] = 2;
  out[12] = static_cast<uint8_t>(image.width & 0xff);
  out[13] = static_cast<uint8_t>(image.width >> 8);
  out[14] = static_cast<uint8_t>(image.height & 0xff);
  out[15] = static_cast<uint8_t>(image.height >> 8);
  out[16] = 32;
  // Eight alpha bits plus the top-left origin flag, which is why the rows go out top first.
  out[17] = 0x28;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const float* p = image.At(x, y);
      out.push_back(ToByte(p[2], x, y));
      out.push_back(ToByte(p[1], x, y));
      out.push_back(ToByte(p[0], x, y));
      out.push_back(ToByte(p[3], x, y));
    }
  WriteFile(path, out);
}

void CubeTexelDirection(int face, int x, int y, int n, double out[3]) {
  // Texel centres mapped to -1 .. 1: with n = 4, x = 0 gives -0.75. The middle of face 2 ends up
  // as the world direction (0, 0, 1).
  double u = 2.0 * (x + 0.5) / n - 1.0, v = 2.0 * (y + 0.5) / n - 1.0;
  double c[3];
  switch (face) {
    case 0: c[0] = 1; c[1] = -v; c[2] = -u; break;
    case 1: c[0] = -1; c[1] = -v; c[2] = u; break;
    case 2: c[0] = u; c[1] = 1; c[2] = v; break;
    case 3: c[0] = u; c[1] = -1; c[2] = -v; break;
    case 4: c[0] = u; c[1] = -v; c[2] = 1; break;
    default: c[0] = -u; c[1] = -v; c[2] = -1; break;
  }
  double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  // The shaders look a world direction r up as (-r.x, r.z, -r.y); this is its inverse.
  out[0] = -c[0] / len;
  out[1] = -c[2] / len;
  out[2] = c[1] / len;
}

}  // namespace fbgen
