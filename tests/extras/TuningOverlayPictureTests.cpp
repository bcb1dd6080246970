// The tuning-placed texture overlay under Xvfb: exactly its rectangle, at the keys' alpha.

#include "D3DApplication/StateManager.h"
#include "GLTestDevice.h"

// Draws the overlay under "Debug.Overlay" with the given keys (TuningOverlayDraw.cpp: the
// tuning tree's Font cannot share a file with Xlib's).
void DrawOverlayWithKeys(IDirect3DTexture9* texture, const std::vector<std::string>& lines);

#include <cstdlib>

namespace {

// Opens a 640 by 400 device for each test and hands it to the state manager before anything is
// drawn.
struct OverlayPicture : GLTestDevice {
  OverlayPicture() : GLTestDevice({640, 400}) {}
  void SetUp() override {
    OpenDevice();
    CStateManager::Instance()->Initialise(device);
  }
  void TearDown() override {
    // The texture goes first: it holds a reference to its device, and closing must leave none.
    if (texture) texture->Release();
    EXPECT_EQ(CloseDevice(), 0u);
  }
  IDirect3DTexture9* texture = nullptr;
};

TEST_F(OverlayPicture, CoversItsRectangleAtTheKeysAlpha) {
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // Rows are stepped by Pitch, which may be more than the 32 bytes that eight pixels take. Every
  // pixel is opaque red.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = 0xFFFF0000;
  texture->UnlockRect(0);

  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // Position and size are not given, so the defaults apply: 200 + 300 puts the right edge at 500
  // and 10 + 300 the bottom at 310.
  DrawOverlayWithKeys(texture, {"Debug.Overlay.Enable 1", "Debug.Overlay.Alpha 128"});
  ASSERT_EQ(device->EndScene(), D3D_OK);
  const std::vector<DWORD> pixels = Read(device, back);

  // Half red over blue inside (200, 10)-(500, 310), plain blue outside.
  auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * 640 + x]; };
  // Alpha 128 of 255 leaves 128 of the red and 127 of the blue; each channel may differ by 3 for
  // rounding.
  auto near = [](DWORD p, int r, int g, int b) { return Near(p, DWORD(r << 16 | g << 8 | b), 3); };
  for (int y = 0; y < 400; y += 3)
    for (int x = 0; x < 640; x += 3) {
      const bool inside = x >= 200 && x < 500 && y >= 10 && y < 310;
      ASSERT_TRUE(inside ? near(at(x, y), 128, 0, 127) : near(at(x, y), 0, 0, 255)) << x << "," << y << " "
                                                                                      << std::hex << at(x, y);
    }
  // The grid above steps by 3 and passes from x = 198 to 201, missing the edge columns. These
  // points test two opposite corners inside and one pixel beyond each side.
  for (auto [x, y] : {std::pair{200, 10}, {499, 309}, {199, 10}, {500, 309}, {200, 9}, {499, 310}}) {
    const bool inside = x >= 200 && x < 500 && y >= 10 && y < 310;
    EXPECT_EQ(near(at(x, y), 128, 0, 127), inside) << x << "," << y;
  }
}

}  // namespace
