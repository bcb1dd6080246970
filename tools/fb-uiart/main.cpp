// fb-uiart BOLDFACE OUTDIR: the renderer's pictures in OUTDIR.
//   Fellbrook.ico  icon 100: white falls between green hills under a gold sun, on a rounded
//                  sky tile; 32-bit 16, 24, 32 and 48 px images and a 256 px PNG image.
//   logo.png       loading logo 104: 1024 x 320 with alpha, a rust line emblem of the same
//                  scene beside "Fellbrook" in cream, set with FreeType in the face BOLDFACE.
//   Background.bmp the overlay wallpaper's desktop picture, installed beside the renderer: 8 x 8
//                  of its colour key RGB(16, 0, 16).
// Shapes are sampled on a regular sub-pixel grid and averaged with premultiplied alpha, so the
// output depends only on the face file: no clock, no random numbers, no threads.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

// Straight (not premultiplied) RGBA bytes, rows top to bottom.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  Picture(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "fb-uiart: %s\n", message.c_str());
  std::exit(1);
}

uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Averages shade(u, v) over n x n samples of every pixel; u, v in [0, 1) across the picture.
Picture Sample(int width, int height, int n, const std::function<Rgba(double, double)>& shade) {
  Picture out(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < n; ++sy)
        for (int sx = 0; sx < n; ++sx) {
          const Rgba c = shade((x + (sx + 0.5) / n) / width, (y + (sy + 0.5) / n) / height);
          r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
        }
      uint8_t* px = &out.rgba[(static_cast<size_t>(y) * width + x) * 4];
      if (a > 0) px[0] = Byte(r / a), px[1] = Byte(g / a), px[2] = Byte(b / a);
      px[3] = Byte(a / (n * n));
    }
  return out;
}

double Mix(double a, double b, double t) { return a + (b - a) * t; }
Rgba Mix(const Rgba& a, const Rgba& b, double t) {
  return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t), Mix(a.a, b.a, t)};
}
bool InEllipse(double u, double v, double cu, double cv, double ru, double rv) {
  const double du = (u - cu) / ru, dv = (v - cv) / rv;
  return du * du + dv * dv <= 1.0;
}
bool InRoundedSquare(double u, double v, double margin, double radius) {
  const double lo = margin + radius, hi = 1.0 - margin - radius;
  const double du = std::max({lo - u, u - hi, 0.0}), dv = std::max({lo - v, v - hi, 0.0});
  return du * du + dv * dv <= radius * radius;
}

// The icon's scene at (u, v), painted back to front; bold shapes so that 16 px still reads.
Rgba IconScene(double u, double v) {
  if (!InRoundedSquare(u, v, 0.02, 0.2)) return {};
  const Rgba rim{0.10, 0.24, 0.34, 1};
  if (!InRoundedSquare(u, v, 0.055, 0.165)) return rim;
  Rgba c = Mix(Rgba{0.30, 0.54, 0.86, 1}, Rgba{0.80, 0.90, 0.97, 1}, std::clamp((v - 0.05) / 0.55, 0.0, 1.0));
  // Sun with a warm halo.
  const double sunDist = std::hypot(u - 0.5, v - 0.27);
  if (sunDist < 0.25) c = Mix(c, Rgba{1.0, 0.93, 0.62, 1}, 0.35 * (1.0 - sunDist / 0.25));
  if (sunDist < 0.16) c = Rgba{0.98, 0.76, 0.18, 1};
  if (sunDist < 0.10) c = Rgba{1.0, 0.86, 0.36, 1};
  // The cliff the water falls from, dark so the falls stand out.
  if (v > 0.50 + 0.35 * std::abs(u - 0.5)) c = Rgba{0.24, 0.30, 0.26, 1};
  // Falls: widening downward, with blue-grey streaks.
  const double t = (v - 0.50) / 0.34;
  const double half = 0.055 + 0.035 * t;
  if (t >= 0 && t <= 1 && std::abs(u - 0.5) <= half) {
    const bool streak = std::abs(std::abs(u - 0.5) - half * 0.45) < 0.012;
    c = streak ? Rgba{0.78, 0.86, 0.92, 1} : Rgba{0.98, 0.99, 1.0, 1};
  }
  // Pool and foam at the foot.
  if (InEllipse(u, v, 0.5, 0.875, 0.2, 0.06)) c = Rgba{0.18, 0.45, 0.60, 1};
  if (InEllipse(u, v, 0.5, 0.85, 0.12, 0.035)) c = Rgba{0.95, 0.97, 1.0, 1};
  // Hills in front, lit from the left.
  if (InEllipse(u, v, 0.0, 1.04, 0.44, 0.56)) c = Mix(Rgba{0.42, 0.66, 0.20, 1}, Rgba{0.24, 0.46, 0.12, 1}, std::clamp((v - 0.48) / 0.5, 0.0, 1.0));
  if (InEllipse(u, v, 1.0, 1.06, 0.44, 0.60)) c = Mix(Rgba{0.30, 0.54, 0.16, 1}, Rgba{0.16, 0.36, 0.10, 1}, std::clamp((v - 0.46) / 0.5, 0.0, 1.0));
  return c;
}

// 32-bit BMP image of an icon entry: header, bottom-up BGRA rows, then the 1-bit AND mask.
std::vector<uint8_t> IconBitmap(const Picture& p) {
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k))); };
  auto put16 = [&](uint16_t v) { out.push_back(static_cast<uint8_t>(v)), out.push_back(static_cast<uint8_t>(v >> 8)); };
  const int maskStride = ((p.width + 31) / 32) * 4;
  put32(40), put32(static_cast<uint32_t>(p.width)), put32(static_cast<uint32_t>(p.height * 2));
  put16(1), put16(32), put32(0);
  put32(static_cast<uint32_t>(p.width * p.height * 4 + maskStride * p.height));
  put32(0), put32(0), put32(0), put32(0);
  for (int y = p.height - 1; y >= 0; --y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
      out.insert(out.end(), {px[2], px[1], px[0], px[3]});
    }
  for (int y = p.height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(static_cast<size_t>(maskStride), 0);
    for (int x = 0; x < p.width; ++x)
      if (p.rgba[(static_cast<size_t>(y) * p.width + x) * 4 + 3] == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::vector<uint8_t> Png(const Picture& p) {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* bytes = static_cast<uint8_t*>(data);
        static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), bytes, bytes + size);
      },
      &out, p.width, p.height, 4, p.rgba.data(), p.width * 4);
  if (out.empty()) Fail("cannot encode a PNG image");
  return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) Fail("cannot write " + path);
}

void WriteIcon(const std::string& path) {
  const int sizes[] = {16, 24, 32, 48, 256};
  std::vector<std::vector<uint8_t>> images;
  for (int size : sizes) {
    const Picture p = Sample(size, size, size >= 256 ? 4 : 8, IconScene);
    images.push_back(size >= 256 ? Png(p) : IconBitmap(p));
  }
  std::vector<uint8_t> out = {0, 0, 1, 0, static_cast<uint8_t>(images.size()), 0};
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const auto size = static_cast<uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]);
    const auto bytes = static_cast<uint32_t>(images[i].size());
    out.insert(out.end(), {size, size, 0, 0, 1, 0, 32, 0});
    for (uint32_t v : {bytes, offset})
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    offset += bytes;
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  WriteFile(path, out);
}

// "Fellbrook" as a coverage mask of w x h, set at pixelSize with its baseline at baseline and
// its left edge at left.
std::vector<uint8_t> SetWord(const char* face, const char* word, int pixelSize, int left, int baseline, int w, int h, int* pWidth) {
  FT_Library library;
  FT_Face ft;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, face, 0, &ft)) Fail(std::string("cannot read the face ") + face);
  if (FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(pixelSize))) Fail("cannot size the face");
  std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
  int pen = left;
  FT_UInt previous = 0;
  for (const char* c = word; *c; ++c) {
    const FT_UInt index = FT_Get_Char_Index(ft, static_cast<FT_ULong>(static_cast<unsigned char>(*c)));
    if (previous && FT_HAS_KERNING(ft)) {
      FT_Vector kern;
      FT_Get_Kerning(ft, previous, index, FT_KERNING_DEFAULT, &kern);
      pen += static_cast<int>(kern.x >> 6);
    }
    if (FT_Load_Glyph(ft, index, FT_LOAD_RENDER)) Fail("cannot render a glyph");
    const FT_GlyphSlot g = ft->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int x = pen + g->bitmap_left + static_cast<int>(col), y = baseline - g->bitmap_top + static_cast<int>(row);
        if (x >= 0 && x < w && y >= 0 && y < h)
          mask[static_cast<size_t>(y) * w + x] = std::max(mask[static_cast<size_t>(y) * w + x], g->bitmap.buffer[row * g->bitmap.pitch + col]);
      }
    pen += static_cast<int>(g->advance.x >> 6);
    previous = index;
  }
  *pWidth = pen - left;
  FT_Done_Face(ft);
  FT_Done_FreeType(library);
  return mask;
}

// Distance from (x, y) to the segment (ax, ay)-(bx, by).
double SegmentDistance(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - ax - t * dx, y - ay - t * dy);
}

// The emblem in a square of 240 units, in units of that square: a ring framing a sun, two hill arcs
// and three strokes of falling water, all drawn as lines of one width.
bool EmblemLine(double x, double y) {
  constexpr double kHalfWidth = 5.0;
  const double cx = 120, cy = 120;
  const double r = std::hypot(x - cx, y - cy);
  if (std::abs(r - 112) <= kHalfWidth) return true;                 // frame
  if (std::abs(std::hypot(x - cx, y - 72) - 24) <= kHalfWidth) return true;  // sun
  if (r > 106) return false;
  // Hills: arcs of two circles meeting over the falls.
  const double left = std::hypot(x - 40, y - 230), right = std::hypot(x - 200, y - 230);
  if (std::abs(left - 110) <= kHalfWidth && x < 112) return true;
  if (std::abs(right - 110) <= kHalfWidth && x > 128) return true;
  for (double fx : {106.0, 120.0, 134.0})
    if (SegmentDistance(x, y, fx, 132, fx, 196) <= kHalfWidth * 0.8) return true;
  return SegmentDistance(x, y, 86, 212, 154, 212) <= kHalfWidth;  // pool
}

void WriteLogo(const std::string& face, const std::string& path) {
  constexpr int kWidth = 1024, kHeight = 320, kEmblem = 224, kGap = 40, kPixelSize = 120;
  const Rgba cream{0.95, 0.86, 0.66, 1}, rust{0.75, 0.30, 0.18, 1};
  // Measure the word first, then centre emblem and word together.
  int wordWidth = 0;
  SetWord(face.c_str(), "Fellbrook", kPixelSize, 0, 0, 1, 1, &wordWidth);
  const int emblemLeft = (kWidth - (kEmblem + kGap + wordWidth)) / 2, emblemTop = (kHeight - kEmblem) / 2;
  if (emblemLeft < 16) Fail("the word does not fit the logo");
  const int baseline = kHeight / 2 + kPixelSize * 36 / 100;  // cap height centred on the emblem
  int unused = 0;
  const std::vector<uint8_t> word = SetWord(face.c_str(), "Fellbrook", kPixelSize, emblemLeft + kEmblem + kGap, baseline, kWidth, kHeight, &unused);
  Picture emblem = Sample(kWidth, kHeight, 4, [&](double u, double v) -> Rgba {
    const double x = (u * kWidth - emblemLeft) * 240.0 / kEmblem, y = (v * kHeight - emblemTop) * 240.0 / kEmblem;
    if (x < -8 || y < -8 || x > 248 || y > 248) return {};
    return EmblemLine(x, y) ? rust : Rgba{};
  });
  for (size_t i = 0; i < word.size(); ++i) {
    if (!word[i]) continue;
    uint8_t* px = &emblem.rgba[i * 4];
    const double a = word[i] / 255.0, under = px[3] / 255.0;
    const double outA = a + under * (1 - a);
    const double cr[3] = {cream.r, cream.g, cream.b};
    for (int k = 0; k < 3; ++k) px[k] = Byte((cr[k] * a + px[k] / 255.0 * under * (1 - a)) / outA);
    px[3] = Byte(outA);
  }
  WriteFile(path, Png(emblem));
}

}  // namespace

// An 8 x 8 24-bit BMP of the overlay's colour key.
void WriteBackground(const std::string& path) {
  std::vector<uint8_t> rgb(8 * 8 * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 16, rgb[i + 1] = 0, rgb[i + 2] = 16;
  std::vector<uint8_t> out;
  stbi_write_bmp_to_func(
      [](void* context, void* data, int size) {
        auto* bytes = static_cast<uint8_t*>(data);
        static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), bytes, bytes + size);
      },
      &out, 8, 8, 3, rgb.data());
  if (out.empty()) Fail("cannot encode a BMP image");
  WriteFile(path, out);
}

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: fb-uiart BOLDFACE OUTDIR");
  const std::string dir = argv[2];
  WriteIcon(dir + "/Fellbrook.ico");
  WriteLogo(argv[1], dir + "/logo.png");
  WriteBackground(dir + "/Background.bmp");
  return 0;
}
