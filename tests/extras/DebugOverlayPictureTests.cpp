// The debug overlay's drawing pass under Xvfb: a grid, a circle about a downward normal and a
// diagonal of 3-D lines, a rectangle of screen lines and a text column on its panel, each
// found where its geometry puts it.

#include <cmath>
#include <filesystem>
#include <memory>

// Xlib names a type Font too; the window helper does not need it.
#define Font XlibFont
#include "GLTestDevice.h"
#undef Font

#include "D3DApplication/StateManager.h"
#include "Graphics/DebugInfo.h"
#include "TestRoot.h"

namespace {

constexpr int W = 400, H = 300;
constexpr DWORD kGrey = 0x404040;

int Channel(DWORD p, int shift) { return static_cast<int>((p >> shift) & 255); }

struct OverlayPicture : GLTestDevice {
  OverlayPicture() : GLTestDevice({.width = W, .height = H, .depth = true}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    CStateManager::Instance()->Initialise(device);
    previous = std::filesystem::current_path();
    std::filesystem::current_path(fbtest::FreshDir("overlay_picture"));
    std::filesystem::copy_file(fbtest::BuildPath("generated/assets/newfont.fnt"), "SmallFont.fnt");
    info = std::make_unique<CDebugInfo>();
  }
  void TearDown() override {
    info.reset();
    std::filesystem::current_path(previous);
    device->SetTexture(0, nullptr);
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    EXPECT_EQ(CloseDevice(), 0u);
  }
  DWORD At(int x, int y) const { return px[y * W + x] & 0xFFFFFF; }
  // Whether a pixel within one of (x, y) has the colour.
  bool Around(float x, float y, DWORD colour) const {
    const int cx = static_cast<int>(std::lround(x)), cy = static_cast<int>(std::lround(y));
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (Near(At(cx + dx, cy + dy), colour, 24)) return true;
    return false;
  }
  std::filesystem::path previous;
  std::unique_ptr<CDebugInfo> info;
  std::vector<DWORD> px;
};

TEST_F(OverlayPicture, LinesGridCircleAndTheTextColumnOnItsPanel) {
  // World x, y map one to one onto pixels about the centre, y up: pixel (200 + x, 150 - y).
  CStateManager* cache = CStateManager::Instance();
  D3DXMATRIX view, projection;
  D3DXMatrixIdentity(&view);
  D3DXMatrixOrthoLH(&projection, W, H, 0, 1);
  cache->SetTransform(D3DTS_VIEW, view);
  cache->SetTransform(D3DTS_PROJECTION, projection);

  const D3DXCOLOR green(0, 1, 0, 1), blue(0, 0, 1, 1), red(1, 0, 0, 1), magenta(1, 0, 1, 1);
  info->AddGrid({0, 40, 0.5f}, 200, 100, 4, 2, green);   // pixels x 100..300, y 60..160
  info->AddCircle({-150, 100, 0.5f}, 25, {0, 0, -1}, blue);  // about pixel (50, 50)
  info->AddLine({120, 120, 0.5f}, {180, 60, 0.5f}, magenta);  // pixels (320, 30) to (380, 90)
  for (auto [a, b] : {std::pair{D3DXVECTOR2(250, 190), D3DXVECTOR2(380, 190)}, {{380, 190}, {380, 280}},
                      {{380, 280}, {250, 280}}, {{250, 280}, {250, 190}}})
    info->AddScreenLine(a, b, red);
  info->SetConsole(20, 180, 40);
  info->PrintLine("Fellbrook");
  info->PrintLine("42 fps");

  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | kGrey, 1, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  info->Render();
  ASSERT_EQ(device->EndScene(), D3D_OK);
  px = Read(device, back);

  // The grid: five columns and three rows of green, grey inside the cells and around.
  for (int x : {100, 150, 200, 250, 300})
    for (int y = 64; y <= 156; y += 4) EXPECT_TRUE(Around(x, y, 0x00FF00)) << "column " << x << " at " << y;
  for (int y : {60, 110, 160})
    for (int x = 104; x <= 296; x += 4) EXPECT_TRUE(Around(x, y, 0x00FF00)) << "row " << y << " at " << x;
  for (auto [x, y] : {std::pair{125, 85}, {275, 135}, {200, 175}, {90, 110}, {310, 60}})
    EXPECT_TRUE(Near(At(x, y), kGrey, 8)) << x << "," << y;

  // The circle about the downward normal: a whole rim at radius 25, nothing at its centre.
  for (int k = 0; k < 64; ++k) {
    const float a = 2 * 3.14159265f * k / 64;
    EXPECT_TRUE(Around(50 + 25 * std::cos(a), 50 + 25 * std::sin(a), 0x0000FF)) << "rim at " << k;
  }
  for (auto [x, y] : {std::pair{50, 50}, {60, 55}, {50, 12}, {88, 50}})
    EXPECT_TRUE(Near(At(x, y), kGrey, 8)) << x << "," << y;

  // The diagonal and the screen rectangle.
  for (int k = 2; k <= 58; k += 4) EXPECT_TRUE(Around(320 + k, 30 + k, 0xFF00FF)) << "diagonal at " << k;
  for (int t = 254; t <= 376; t += 6) {
    EXPECT_TRUE(Around(t, 190, 0xFF0000)) << t;
    EXPECT_TRUE(Around(t, 280, 0xFF0000)) << t;
  }
  for (int t = 194; t <= 276; t += 6) {
    EXPECT_TRUE(Around(250, t, 0xFF0000)) << t;
    EXPECT_TRUE(Around(380, t, 0xFF0000)) << t;
  }
  EXPECT_TRUE(Near(At(315, 235), kGrey, 8));

  // The column's panel: from 5 left of and above the column to 5 past its widest line and 3
  // below its last; nothing of the background shows through, and the text is on it.
  const int right = 20 + static_cast<int>(info->MeasureText("Fellbrook")) + 5, bottom = 180 + 80 + 3;
  ASSERT_GT(right, 60);
  int bright = 0;
  for (int y = 180; y < bottom - 1; ++y)
    for (int x = 20; x < right - 5; ++x) bright += Channel(At(x, y), 8) > 160;
  EXPECT_GT(bright, 100);
  for (int y = 176; y < bottom - 1; ++y)
    for (int x = 16; x < right - 1; ++x)
      if (y < 180 || x < 20) {
        EXPECT_TRUE(Near(At(x, y), 0x000000, 8)) << "margin at " << x << "," << y;
      }
  for (auto [x, y] : {std::pair{13, 200}, {right + 2, 200}, {40, 173}, {40, bottom + 2}})
    EXPECT_TRUE(Near(At(x, y), kGrey, 8)) << x << "," << y;
}

}  // namespace
