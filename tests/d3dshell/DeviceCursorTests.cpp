// The conversion of a system cursor into the device cursor, seen in the presented frame: the
// cursor's pixels where its mask is clear, the frame where it is set.

#include <algorithm>

#include "D3DApplication/d3dapp.h"
#include "GLTestDevice.h"

namespace {

constexpr DWORD kRed = 0xFF0000;

struct DeviceCursor : GLTestDevice {
  DeviceCursor() : GLTestDevice({64, 64}) {}
  void SetUp() override { OpenDevice(); }
  void TearDown() override { CloseDevice(); }

  // The presented frame (with the cursor) as the screen shows it, rows top-down.
  std::vector<DWORD> PresentRedWithCursorAt(int x, int y) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | kRed, 1.0f, 0);
    device->SetCursorPosition(x, y, 0);
    device->ShowCursor(TRUE);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    UINT nScreenWidth = 0;
    const std::vector<DWORD> screen = ReadFront(device, &nScreenWidth);
    std::vector<DWORD> px(64 * 64);
    for (int row = 0; row < 64; ++row)
      std::copy_n(&screen[row * nScreenWidth], 64, &px[row * 64]);
    return px;
  }
};

// The arrow is a monochrome cursor: a 32 x 64 mask (AND mask above, image below) and no colour
// bitmap, so the device cursor is 32 x 32 with the hotspot at the tip.
TEST_F(DeviceCursor, MonochromeArrowShowsBlackOutlineWhiteBodyAndTheFrameAround) {
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(LoadCursorA(nullptr, IDC_ARROW), &info));
  ASSERT_EQ(info.hbmColor, nullptr);
  BITMAP mask{};
  GetObjectA(info.hbmMask, sizeof mask, &mask);
  EXPECT_EQ(mask.bmWidth, 32);
  EXPECT_EQ(mask.bmHeight, 64);
  DeleteObject(info.hbmMask);

  ASSERT_EQ(SetDeviceCursorFromIcon(device, LoadCursorA(nullptr, IDC_ARROW)), D3D_OK);
  const std::vector<DWORD> px = PresentRedWithCursorAt(10, 20);
  const auto at = [&](int x, int y) { return px[(20 + y) * 64 + 10 + x] & 0xFFFFFF; };
  struct Row {
    int x, y;
    DWORD rgb;
  } rows[] = {
      {0, 0, 0x000000},  {0, 10, 0x000000}, {1, 2, 0xFFFFFF},  {5, 8, 0xFFFFFF},  {9, 9, 0x000000},
      {1, 0, kRed},      {20, 5, kRed},     {31, 31, kRed},    {-1, 5, kRed},     {3, 12, 0xFFFFFF},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
    EXPECT_TRUE(Near(at(r.x, r.y), r.rgb, 2)) << std::hex << at(r.x, r.y);
  }
}

// A colour cursor keeps its colours and is see-through exactly where its mask is set.
TEST_F(DeviceCursor, ColourIconKeepsItsPixelsAndHidesMaskedOnes) {
  HICON icon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(100), IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr);
  platform::IconPixels pixels{};
  ASSERT_TRUE(platform::GetIconPixels(icon, &pixels));
  ASSERT_EQ(SetDeviceCursorFromIcon(device, icon), D3D_OK);
  const std::vector<DWORD> px = PresentRedWithCursorAt(8 + pixels.hotX, 8 + pixels.hotY);
  int nOpaque = 0, nClear = 0, nWrong = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const std::uint32_t argb = pixels.argb[y * 32 + x];
      const bool bClear = (argb >> 24) == 0;
      (bClear ? nClear : nOpaque)++;
      if (!Near(px[(8 + y) * 64 + 8 + x] & 0xFFFFFF, bClear ? kRed : argb & 0xFFFFFF, 2)) ++nWrong;
    }
  EXPECT_GT(nOpaque, 0);
  EXPECT_GT(nClear, 0);
  EXPECT_EQ(nWrong, 0);
  DestroyIcon(icon);
}

TEST_F(DeviceCursor, AHandleThatIsNoCursorFails) {
  EXPECT_EQ(SetDeviceCursorFromIcon(device, reinterpret_cast<HICON>(0x1234)), E_FAIL);
}

}  // namespace
