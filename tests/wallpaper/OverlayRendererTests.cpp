// The overlay renderer: its packing of X8R8G8B8 pixels into UYVY and YUY2 words against the
// BT.601 rows, and frames of any row pitch and an odd width on the DirectDraw layer's overlay,
// read back from the root of a private X server.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "D3DApplication/DesktopWallpaper.h"
#include "D3DApplication/OverlayRenderer.h"
#include "Platform/Gdi.h"

namespace {

constexpr DWORD kUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

struct Ycc {
  double y, cb, cr;
};
Ycc Bt601(uint32_t rgb) {
  const double r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  return {16 + 0.257 * r + 0.504 * g + 0.098 * b, 128 - 0.148 * r - 0.291 * g + 0.439 * b,
          128 + 0.439 * r - 0.368 * g - 0.071 * b};
}

// Two X8R8G8B8 pixels in memory order (blue, green, red, unused).
std::vector<BYTE> PixelPair(uint32_t p0, uint32_t p1) {
  std::vector<BYTE> bytes;
  for (uint32_t p : {p0, p1})
    for (int shift : {0, 8, 16, 24}) bytes.push_back(static_cast<BYTE>(p >> shift));
  return bytes;
}

struct Positions {
  int y0, u, y1, v;
};
Positions PositionsOf(DWORD fourcc) { return fourcc == kYuy2 ? Positions{0, 1, 2, 3} : Positions{1, 0, 3, 2}; }

TEST(OverlayPacking, ConvertsOnTheProcessorWithinTheBt601Rows) {
  const uint32_t pairs[][2] = {{0xFFFFFF, 0xFFFFFF}, {0x000000, 0x000000}, {0xFF0000, 0xFF0000}, {0x00FF00, 0x00FF00},
                               {0x0000FF, 0x0000FF}, {0xC83C28, 0x28B450}, {0x3050D0, 0xE6D2AA}, {0x808080, 0x404040}};
  for (DWORD fourcc : {kUyvy, kYuy2}) {
    const Positions at = PositionsOf(fourcc);
    for (const auto& pair : pairs) {
      const std::vector<BYTE> source = PixelPair(pair[0], pair[1]);
      BYTE word[4] = {};
      OverlayRenderer::PackRow(source.data(), word, 1, fourcc, false);
      const Ycc a = Bt601(pair[0]), b = Bt601(pair[1]);
      const std::string what = std::string(fourcc == kYuy2 ? "YUY2 " : "UYVY ") + std::to_string(pair[0]) + "/" +
                               std::to_string(pair[1]);
      // The processor's rows are the BT.601 rows in sevenths of a 128th: within 3 of them.
      EXPECT_NEAR(word[at.y0], a.y, 3.0) << what;
      EXPECT_NEAR(word[at.y1], b.y, 3.0) << what;
      EXPECT_NEAR(word[at.u], (a.cb + b.cb) / 2, 3.0) << what;
      EXPECT_NEAR(word[at.v], (a.cr + b.cr) / 2, 3.0) << what;
    }
  }
}

TEST(OverlayPacking, ShaderOutputIsAveragedAndPlacedInEachFormatsOrder) {
  // YCbCr from the shader: Y in red, Cr in green, Cb in blue.
  const std::vector<BYTE> source = PixelPair(0x50A0F0, 0x60A4F3);
  for (DWORD fourcc : {kUyvy, kYuy2}) {
    const Positions at = PositionsOf(fourcc);
    BYTE word[4] = {};
    OverlayRenderer::PackRow(source.data(), word, 1, fourcc, true);
    EXPECT_EQ(word[at.y0], 0x50);
    EXPECT_EQ(word[at.y1], 0x60);
    EXPECT_EQ(word[at.u], (0xF0 + 0xF3) / 2);
    EXPECT_EQ(word[at.v], (0xA0 + 0xA4) / 2);
  }
}

// Vertical stripes 40 pixels wide (0xRRGGBB): a row read from the wrong place shifts them.
constexpr uint32_t kStripes[] = {0xC83C28, 0x28B450, 0x3050D0, 0xE6D2AA, 0x202020, 0xF0F0F0, 0x8040C0};
uint32_t StripeAt(int x) { return kStripes[(x / 40) % 7]; }

struct FrameCase {
  const char* name;
  const char* formats;  // offered by the layer
  UINT width, height, padding;  // padding: bytes after each source row
  bool bShaderOutput;
};

class OverlayFrames : public ::testing::TestWithParam<FrameCase> {
protected:
  void TearDown() override { unsetenv("QUILLMERE_OVERLAY_FORMATS"); }
};

TEST_P(OverlayFrames, ReachTheRootWithoutShear) {
  const FrameCase c = GetParam();
  setenv("QUILLMERE_OVERLAY_FORMATS", c.formats, 1);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const int sw = DisplayWidth(dpy, 0), sh = DisplayHeight(dpy, 0);

  const INT element = COLOR_BACKGROUND;
  const COLORREF key = kWallpaperColorKey;
  ASSERT_TRUE(SetSysColors(1, &element, &key));
  OverlayRenderer renderer;
  ASSERT_EQ(renderer.InitDirectDraw(c.width, c.height), S_OK);
  ASSERT_TRUE(renderer.IsInitialized());
  renderer.UseShaderOutput(c.bShaderOutput);
  ASSERT_EQ(renderer.SetColorKey(key), S_OK);

  // The picture with rows pitch bytes apart, the bytes between rows a colour of their own.
  const UINT pitch = c.width * 4 + c.padding;
  std::vector<BYTE> picture(static_cast<size_t>(pitch) * c.height, 0xEE);
  for (UINT y = 0; y < c.height; ++y)
    for (UINT x = 0; x < c.width; ++x) {
      uint32_t rgb = StripeAt(static_cast<int>(x));
      if (c.bShaderOutput) {  // as the conversion shader leaves it: Y, Cr, Cb in red, green, blue
        const Ycc ycc = Bt601(rgb);
        rgb = static_cast<uint32_t>(std::lround(ycc.y)) << 16 | static_cast<uint32_t>(std::lround(ycc.cr)) << 8 |
              static_cast<uint32_t>(std::lround(ycc.cb));
      }
      BYTE* p = &picture[static_cast<size_t>(y) * pitch + x * 4];
      p[0] = static_cast<BYTE>(rgb), p[1] = static_cast<BYTE>(rgb >> 8), p[2] = static_cast<BYTE>(rgb >> 16), p[3] = 0;
    }
  ASSERT_EQ(renderer.PresentFrame(picture.data(), pitch), S_OK);

  // Every column but an odd width's last (no word holds it), top to bottom.
  std::string wrong;
  const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);
  for (int sy : {0, h / 3, h - 1})
    for (int sx = 0; sx < (w & ~1); sx += 3) {
      const int x = (sx * sw + w - 1) / w, y = (sy * sh + h - 1) / h;
      if (x * w / sw != sx) continue;
      XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
      ASSERT_NE(image, nullptr);
      const uint32_t seen = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
      XDestroyImage(image);
      const uint32_t want = StripeAt(sx);
      for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((seen >> shift) & 255) - static_cast<int>((want >> shift) & 255)) > 6) {
          if (wrong.empty())
            wrong = "source " + std::to_string(sx) + "," + std::to_string(sy) + ": " + std::to_string(seen) +
                    " instead of " + std::to_string(want);
          break;
        }
    }
  EXPECT_EQ(wrong, "");
  renderer.ReleaseObjects();
  EXPECT_FALSE(renderer.IsInitialized());
  XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, OverlayFrames,
    ::testing::Values(FrameCase{"UyvyConverted", "UYVY YUY2", 640, 512, 0, false},
                      FrameCase{"Yuy2Converted", "YUY2", 640, 512, 0, false},
                      FrameCase{"Yuy2ShaderOutput", "YUY2", 640, 512, 0, true},
                      FrameCase{"UyvyShaderOutputWidePitch", "UYVY YUY2", 320, 256, 256, true},
                      FrameCase{"OddWidth", "UYVY", 321, 200, 0, false},
                      FrameCase{"OddWidthWidePitch", "YUY2", 333, 240, 36, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OverlayRendererSetUp, FailsWithoutTheOverlayFormats) {
  setenv("QUILLMERE_OVERLAY_FORMATS", "NV12", 1);
  OverlayRenderer renderer;
  EXPECT_EQ(renderer.InitDirectDraw(64, 64), E_FAIL);
  EXPECT_FALSE(renderer.IsInitialized());
  renderer.ReleaseObjects();
  unsetenv("QUILLMERE_OVERLAY_FORMATS");
}

}  // namespace
