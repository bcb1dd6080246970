/*
 * Exercises the bitmap and brush calls through their Win32 signatures. The bitmap tests make a
 * tiny bitmap, read it back with GetDIBits in different layouts, and compare the pixels, the
 * returned row count and the last error. Header builds the description of the layout asked for, so
 * a request differs from the next in width, height sign or depth. The brush test needs no bitmap
 * and checks colours taken from stock and system brushes.
 */
#include "Platform/Errors.h"
#include "Platform/Gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Fields not set here stay zero, which makes the compression BI_RGB. A positive height asks for
// bottom-up rows, a negative one for top-down rows.
BITMAPINFO Header(int width, int height, int bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bits);
  return info;
}

}  // namespace

TEST(Bitmaps, DescribeThemselvesAndReadBackBottomUpOrTopDown) {
  // A 3 x 2 colour bitmap, rows top-down as made: row 0 = 1, 2, 3; row 1 = 4, 5, 6.
  const std::uint32_t pixels[] = {1, 2, 3, 4, 5, 6};
  HBITMAP bm = CreateBitmap(3, 2, 1, 32, pixels);
  ASSERT_NE(bm, nullptr);
  BITMAP desc{};
  EXPECT_EQ(GetObjectA(bm, sizeof desc, &desc), static_cast<int>(sizeof desc));
  EXPECT_EQ(desc.bmWidth, 3);
  EXPECT_EQ(desc.bmHeight, 2);
  EXPECT_EQ(desc.bmBitsPixel, 32);
  // With no buffer the call reports the size it would need.
  EXPECT_EQ(GetObjectA(bm, 0, nullptr), static_cast<int>(sizeof(BITMAP)));

  // A bit count of 0 with no pixel buffer turns GetDIBits into a query that fills in the header.
  BITMAPINFO info = Header(0, 0, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_TRUE(GetDIBits(dc, bm, 0, 0, nullptr, &info, DIB_RGB_COLORS));
  EXPECT_EQ(info.bmiHeader.biWidth, 3);
  EXPECT_EQ(info.bmiHeader.biHeight, 2);

  std::uint32_t out[6] = {};
  info = Header(3, 2, 32);
  EXPECT_EQ(GetDIBits(dc, bm, 0, 2, out, &info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(std::vector<std::uint32_t>(out, out + 6), (std::vector<std::uint32_t>{4, 5, 6, 1, 2, 3}));
  info = Header(3, -2, 32);
  EXPECT_EQ(GetDIBits(dc, bm, 0, 2, out, &info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(std::vector<std::uint32_t>(out, out + 6), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  // One line from the bottom: only the last row.
  std::uint32_t one[3] = {};
  info = Header(3, 2, 32);
  // Scan lines count from the bottom, so start 1 skips 4, 5, 6. Five lines are asked for but 2 - 1
  // = 1 is left, so three pixels of buffer are enough.
  EXPECT_EQ(GetDIBits(dc, bm, 1, 5, one, &info, DIB_RGB_COLORS), 1);
  EXPECT_EQ(one[0], 1u);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(bm));
  EXPECT_FALSE(DeleteObject(bm));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Bitmaps, MonochromeRowsBecomeBlackAndWhite) {
  // 10 x 1, bits 1000 0000 01: pixels 0 and 9 set (rows padded to 16 bits).
  const unsigned char bits[] = {0x80, 0x40};
  // Pixel 9 is the second bit of the second byte, hence 0x40.
  HBITMAP bm = CreateBitmap(10, 1, 1, 1, bits);
  BITMAPINFO info = Header(10, 1, 32);
  std::uint32_t px[10] = {};
  ASSERT_EQ(GetDIBits(nullptr, bm, 0, 1, px, &info, DIB_RGB_COLORS), 1);
  EXPECT_EQ(px[0], 0x00FFFFFFu);
  EXPECT_EQ(px[1], 0u);
  EXPECT_EQ(px[9], 0x00FFFFFFu);
  // BITMAPINFO has room for one palette entry, but a 1-bit image has two; second receives entry 1.
  struct {
    BITMAPINFO info;
    RGBQUAD second;
  } mono{Header(10, 1, 1), {}};
  // Output rows are padded to 32 bits, so 10 pixels take 4 bytes here against 2 in the source.
  unsigned char packed[4] = {};
  ASSERT_EQ(GetDIBits(nullptr, bm, 0, 1, packed, &mono.info, DIB_RGB_COLORS), 1);
  EXPECT_EQ(packed[0], 0x80);
  EXPECT_EQ(packed[1], 0x40);
  EXPECT_EQ(mono.second.rgbRed, 255);
  DeleteObject(bm);
}

TEST(Bitmaps, BadRequestsAreRefused) {
  HBITMAP bm = CreateBitmap(2, 2, 1, 32, nullptr);
  std::uint32_t px[4];
  BITMAPINFO info = Header(3, 2, 32);  // wrong width
  EXPECT_EQ(GetDIBits(nullptr, bm, 0, 2, px, &info, DIB_RGB_COLORS), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  info = Header(2, 2, 8);  // palette formats are not produced
  EXPECT_EQ(GetDIBits(nullptr, bm, 0, 2, px, &info, DIB_RGB_COLORS), 0);
  EXPECT_EQ(GetDIBits(nullptr, reinterpret_cast<HBITMAP>(&info), 0, 2, px, &info, DIB_RGB_COLORS), 0);
  EXPECT_EQ(CreateBitmap(0, 2, 1, 32, nullptr), nullptr);
  DeleteObject(bm);
}

TEST(Brushes, StockAndSystemColourBrushesTellTheirColour) {
  // Starts at a value other than black, so the first check proves that c was written.
  COLORREF c = 1;
  EXPECT_TRUE(GetBrushColor(static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), &c));
  EXPECT_EQ(c, RGB(0, 0, 0));
  EXPECT_TRUE(GetBrushColor(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)), &c));
  EXPECT_EQ(c, RGB(255, 255, 255));
  EXPECT_FALSE(GetBrushColor(static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)), &c));
  // A system colour index plus one can pass for a brush handle; the one keeps index 0 from being
  // null.
  EXPECT_TRUE(GetBrushColor(reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), &c));
  EXPECT_EQ(c, GetSysColor(COLOR_WINDOW));
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock objects stay
  EXPECT_TRUE(GetBrushColor(static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), &c));
  EXPECT_EQ(GetStockObject(42), nullptr);
}
