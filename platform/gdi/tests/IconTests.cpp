#include "Platform/Errors.h"
#include "Platform/Icons.h"
#include "Platform/Resources.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The pixels of an icon read the way a device cursor is made from one: GetIconInfo, the size
// from the mask bitmap, both bitmaps as 32-bit bottom-up rows, transparent where the mask is set.
struct Converted {
  int width = 0, height = 0;
  DWORD hotX = 0, hotY = 0;
  std::vector<std::uint32_t> argb;  // rows top-down
};

Converted Convert(HICON icon) {
  Converted out;
  ICONINFO ii{};
  EXPECT_TRUE(GetIconInfo(icon, &ii));
  BITMAP bm{};
  EXPECT_TRUE(GetObjectA(ii.hbmMask, sizeof bm, &bm));
  const bool mono = ii.hbmColor == nullptr;
  out.width = bm.bmWidth;
  out.height = mono ? bm.bmHeight / 2 : bm.bmHeight;
  out.hotX = ii.xHotspot;
  out.hotY = ii.yHotspot;
  auto read = [](HBITMAP h, int w, int rows) {
    std::vector<std::uint32_t> px(static_cast<size_t>(w) * rows);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, rows, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDIBits(dc, h, 0, static_cast<UINT>(rows), px.data(), &info, DIB_RGB_COLORS), rows);
    DeleteDC(dc);
    return px;
  };
  const std::vector<std::uint32_t> mask = read(ii.hbmMask, bm.bmWidth, bm.bmHeight);
  const std::vector<std::uint32_t> color = mono ? mask : read(ii.hbmColor, out.width, out.height);
  out.argb.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Bottom-up rows: the top row of the mask is the last row read.
      const size_t m = static_cast<size_t>(bm.bmHeight - 1 - y) * out.width + x;
      const size_t c = static_cast<size_t>(out.height - 1 - y) * out.width + x;  // a mono image: the lower half
      out.argb[static_cast<size_t>(y) * out.width + x] = mask[m] ? 0 : ((color[c] & 0xFFFFFF) | 0xFF000000u);
    }
  DeleteObject(ii.hbmMask);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  return out;
}

std::uint32_t At(const Converted& c, int x, int y) { return c.argb[static_cast<size_t>(y) * c.width + x]; }

}  // namespace

TEST(Icons, TheNearestImageIsChosenAndScaled) {
  struct Case {
    int asked;
    std::uint32_t centre;  // the colour of the image that was used
  } cases[] = {
      {16, 0xFFFF0000u},  // the 16-pixel 32-bit red image
      {32, 0xFF00FF00u},  // the 32-pixel 4-bit image, green on its left half
      {24, 0xFF00FF00u},  // nothing of 24: the 32-pixel one, scaled down
      {48, 0xFFFFFFFFu},  // the 48-pixel 24-bit white one
      {64, 0xFFFFFFFFu},  // larger than all: the largest (the PNG entry is skipped)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    HICON icon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(100), IMAGE_ICON, c.asked, c.asked, 0));
    ASSERT_NE(icon, nullptr);
    const Converted px = Convert(icon);
    EXPECT_EQ(px.width, c.asked);
    EXPECT_EQ(px.height, c.asked);
    EXPECT_EQ(px.hotX, static_cast<DWORD>(c.asked / 2));
    EXPECT_EQ(At(px, c.asked / 4, c.asked / 2), c.centre);
    EXPECT_TRUE(DestroyIcon(icon));
  }
}

TEST(Icons, TransparencyComesFromAlphaOrFromTheMask) {
  HICON small = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(100), IMAGE_ICON, 16, 16, 0));
  const Converted s = Convert(small);
  EXPECT_EQ(At(s, 1, 1), 0u);             // alpha 0 in the image
  EXPECT_EQ(At(s, 8, 8), 0xFFFF0000u);
  HICON mid = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(100), IMAGE_ICON, 32, 32, 0));
  const Converted m = Convert(mid);
  EXPECT_EQ(At(m, 30, 30), 0u);           // set in the AND mask
  EXPECT_EQ(At(m, 20, 5), 0xFF0000FFu);   // palette entry 2: blue
  DestroyIcon(small);
  DestroyIcon(mid);
}

TEST(Icons, SharedIconsAreOneHandleThatDestroyLeaves) {
  HICON a = LoadIconA(nullptr, MAKEINTRESOURCEA(100));
  HICON b = LoadIconA(nullptr, MAKEINTRESOURCEA(100));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(DestroyIcon(a));
  EXPECT_EQ(Convert(a).width, 32);  // still usable
  HICON own = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(100), IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(own, a);
  EXPECT_TRUE(DestroyIcon(own));
  EXPECT_FALSE(DestroyIcon(own));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
}

TEST(Icons, MissingOrBrokenResourcesFailClearly) {
  EXPECT_EQ(LoadImageA(nullptr, MAKEINTRESOURCEA(999), IMAGE_ICON, 32, 32, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadImageA(nullptr, MAKEINTRESOURCEA(101), IMAGE_ICON, 32, 32, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(LoadImageA(nullptr, MAKEINTRESOURCEA(100), IMAGE_BITMAP, 32, 32, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  ICONINFO ii;
  EXPECT_FALSE(GetIconInfo(reinterpret_cast<HICON>(&ii), &ii));
}

TEST(Cursors, TheArrowIsAMonochromeCursorWithItsHotspotAtTheTip) {
  HCURSOR arrow = platform::SystemCursor(32512);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(arrow, platform::SystemCursor(32512));
  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(arrow, &ii));
  EXPECT_FALSE(ii.fIcon);
  EXPECT_EQ(ii.hbmColor, nullptr);
  BITMAP bm{};
  GetObjectA(ii.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 32);
  EXPECT_EQ(bm.bmHeight, 64);  // mask above, image below
  DeleteObject(ii.hbmMask);
  const Converted px = Convert(arrow);
  EXPECT_EQ(px.width, 32);
  EXPECT_EQ(px.height, 32);
  EXPECT_EQ(px.hotX, 0u);
  EXPECT_EQ(px.hotY, 0u);
  EXPECT_EQ(At(px, 0, 0), 0xFF000000u);   // the black outline
  EXPECT_EQ(At(px, 1, 3), 0xFFFFFFFFu);   // the white inside
  EXPECT_EQ(At(px, 20, 20), 0u);          // around it: transparent
  EXPECT_TRUE(DestroyCursor(arrow));      // shared: stays
  EXPECT_EQ(Convert(arrow).width, 32);
  EXPECT_EQ(platform::SystemCursor(1), nullptr);
}
