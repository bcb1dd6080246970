// The sun's halo on the GL back end under Xvfb: added onto the frame by its alpha at the sun's
// point; covered by a box it fades out over the hide time, frame by frame, from the step the
// box appears; with the sun behind the camera nothing is drawn. An object halo likewise: in
// occlusion mode covered it fades out at its rate; as a world quad the box cuts it at once.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "HaloSet.h"
#include "LandscapeScene.h"
#include "LensFlares.h"
#include "ScreenPoint.h"
#include "Scene/Camera.h"
#include "Utils/Timer.h"
// Last: Xlib's macros would break the headers above.
#include "../scene/ScenePictureDevice.h"

namespace {

constexpr int W = 160, H = 120;
constexpr D3DCOLOR kClear = 0xFF204060, kBox = 0xFF302010;
// The halo's texels: (1, 0.5, 0.25) at alpha 0.5.
constexpr D3DCOLOR kHalo = 0x80FF8040;
constexpr int kSize = 40;

struct Rgb {
  int r, g, b;
};
Rgb Of(DWORD c) { return {int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255)}; }
// base plus the halo's colour times its alpha times the sprite's alpha byte.
Rgb Added(D3DCOLOR base, int alphaByte) {
  const float k = (kHalo >> 24) / 255.0f * alphaByte / 255.0f;
  const Rgb b = Of(base), h = Of(kHalo);
  auto ch = [&](int c, int add) { return std::min(255, int(std::lround(c + add * k))); };
  return {ch(b.r, h.r), ch(b.g, h.g), ch(b.b, h.b)};
}
::testing::AssertionResult Near(DWORD got, Rgb want, int tolerance) {
  const Rgb g = Of(got);
  if (std::abs(g.r - want.r) <= tolerance && std::abs(g.g - want.g) <= tolerance && std::abs(g.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << g.r << ", " << g.g << ", " << g.b << "), want (" << want.r << ", "
                                       << want.g << ", " << want.b << ")";
}

struct FlarePicture : ScenePictureDevice {
  FlarePicture() : ScenePictureDevice(W, H) {}
  void SetUp() override {
    SetTimerTestingMode(true);
    OpenSceneDevice();
    ASSERT_FALSE(HasFatalFailure());
    assets = std::make_unique<landtest::AssetFolder>();
    assets->Image("Halo_test.png", kHalo);
    // A camera at the origin looking along +x, z up.
    const D3DXVECTOR3 eye(0, 0, 0), at(1, 0, 0), up(0, 0, 1);
    D3DXMATRIX view, projection;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixInverse(&camera.m_world, nullptr, &view);
    camera.m_world._31 = -camera.m_world._31, camera.m_world._32 = -camera.m_world._32;
    camera.m_world._33 = -camera.m_world._33;
    camera.UpdateViewMatrix();
    D3DXMatrixPerspectiveFovLH(&projection, 1.2f, float(W) / H, 5, 12000);
    CStateManager::Instance()->SetTransform(D3DTS_VIEW, camera.m_view);
    CStateManager::Instance()->SetTransform(D3DTS_PROJECTION, projection);
  }
  void TearDown() override {
    flares.reset();
    halos.reset();
    assets.reset();
    EXPECT_EQ(CloseSceneDevice(), 0u);
  }
  // The sun at (x, y, z) with the halo at it, fading in and out over the times.
  LensFlaresSystem& Make(float x, float y, float z, float show, float hide) {
    D3DXMATRIX sun, identity;
    D3DXMatrixTranslation(&sun, x, y, z);
    D3DXMatrixIdentity(&identity);
    flares = std::make_unique<LensFlaresSystem>(sun, device, W / 2, H / 2, true, 0.5f * 0.017453292f, 7 * 0.017453292f);
    LensFlare halo;
    halo.m_pBillBoard = std::make_unique<BillBoard>(device, "Halo_test.png", kSize, identity, true);
    halo.m_size = kSize;
    flares->m_flares.push_back(std::move(halo));
    flares->m_fade.m_showTime = show;
    flares->m_fade.m_hideTime = hide;
    return *flares;
  }
  // One frame: cleared, the box over everything where asked, then the flares.
  std::vector<DWORD> Frame(bool box) {
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
    if (box) {
      struct V {
        float x, y, z, rhw;
        D3DCOLOR c;
      } v[4] = {{-0.5f, -0.5f, 0.1f, 1, kBox}, {W - 0.5f, -0.5f, 0.1f, 1, kBox}, {-0.5f, H - 0.5f, 0.1f, 1, kBox},
                {W - 0.5f, H - 0.5f, 0.1f, 1, kBox}};
      device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
      device->SetTexture(0, nullptr);
      CStateManager::Instance()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      CStateManager::Instance()->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
    }
    if (flares) flares->Render(&camera);
    if (halos) halos->Render();
    device->EndScene();
    return BackBuffer();
  }
  static void Advance(float seconds) {
    GetGlobalTimer()->SetSpeed(seconds);
    GetGlobalTimer()->Update();
  }

  Camera camera;
  std::unique_ptr<landtest::AssetFolder> assets;
  std::unique_ptr<LensFlaresSystem> flares;
  std::unique_ptr<HaloSet> halos;
};

TEST_F(FlarePicture, TheHaloAddsAtTheSunAndFadesOutWhenCovered) {
  LensFlaresSystem& system = Make(1000, 300, 200, 0.5f, 0.5f);
  D3DXVECTOR4 sun;
  ASSERT_TRUE(system.ProjectToScreen(sun));
  const int x = int(sun.x), y = int(sun.y);
  ASSERT_TRUE(x > 30 && x < W - 31 && y > kSize / 2 && y < H - kSize / 2) << x << ", " << y;

  // Visible from the first frame: at full strength at once, nothing beyond the sprite.
  std::vector<DWORD> px = Frame(false);
  EXPECT_TRUE(Near(px[y * W + x], Added(kClear, 255), 2));
  // Turned along the flare line, the square holds its inscribed circle and lies within its
  // corners' circle.
  EXPECT_TRUE(Near(px[y * W + x + kSize / 2 - 3], Added(kClear, 255), 2));
  EXPECT_TRUE(Near(px[y * W + x + 30], Of(kClear), 0));
  EXPECT_TRUE(Near(px[5 * W + 5], Of(kClear), 0));

  // Covered: the sun's point fails the depth test; the fade starts from full and loses a fifth
  // of its strength with each tenth of a second, over the half-second hide time.
  const float expected[] = {1.0f, 0.8f, 0.6f, 0.4f, 0.2f, 0.0f, 0.0f};
  for (size_t frame = 0; frame < std::size(expected); ++frame) {
    SCOPED_TRACE(frame);
    if (frame) Advance(0.1f);
    px = Frame(true);
    const int alpha = int(expected[frame] * 255);
    EXPECT_TRUE(Near(px[y * W + x], expected[frame] > 0.01f ? Added(kBox, alpha) : Of(kBox), 3));
    EXPECT_TRUE(Near(px[5 * W + 5], Of(kBox), 0));
    EXPECT_NEAR(system.m_fade.m_visibility, expected[frame], 1e-3f);
  }
  // Uncovered again it fades back in.
  Advance(0.1f);
  Frame(false);
  Advance(0.25f);
  px = Frame(false);
  EXPECT_TRUE(Near(px[y * W + x], Added(kClear, int(0.5f * 255)), 3));
}

TEST_F(FlarePicture, NothingWithTheSunBehindTheCamera) {
  Make(-1000, 300, 200, 0.5f, 0.5f);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<DWORD> px = Frame(false);
    EXPECT_EQ(std::count(px.begin(), px.end(), px[0]), long(px.size()));
    EXPECT_TRUE(Near(px[0], Of(kClear), 0));
    Advance(0.1f);
  }
  EXPECT_EQ(flares->m_fade.m_visibility, 0.0f);
}

TEST_F(FlarePicture, AnObjectHaloAddsAndFadesOutWhenCoveredInOcclusionMode) {
  halos = std::make_unique<HaloSet>(device, true);
  halos->m_halos.push_back(std::make_unique<Halo>(device, "Halo_test.png", float(kSize)));
  Halo& halo = *halos->m_halos.back();
  halo.m_position = D3DXVECTOR3(500, 60, -40);
  halo.m_maxAlpha = 204;     // 0.8
  halo.m_fadeOutMs = 625;    // 204 down in half a second
  D3DXVECTOR4 point;
  ASSERT_TRUE(ProjectPoint(device, halo.m_position, point));
  const int x = int(std::floor(point.x + 0.5f)), y = int(std::floor(point.y + 0.5f));
  ASSERT_TRUE(x > kSize / 2 && x < W - kSize / 2 && y > kSize / 2 && y < H - kSize / 2) << x << ", " << y;

  std::vector<DWORD> px = Frame(false);
  EXPECT_TRUE(Near(px[y * W + x], Added(kClear, 204), 2));
  EXPECT_TRUE(Near(px[y * W + x + kSize / 2 - 3], Added(kClear, 204), 2));
  EXPECT_TRUE(Near(px[y * W + x + kSize / 2 + 3], Of(kClear), 0));
  // Covered: a fifth less with each tenth of a second.
  const float expected[] = {1.0f, 0.8f, 0.6f, 0.4f, 0.2f, 0.0f};
  for (size_t frame = 0; frame < std::size(expected); ++frame) {
    SCOPED_TRACE(frame);
    if (frame) Advance(0.1f);
    px = Frame(true);
    const int alpha = int(expected[frame] * 204);
    EXPECT_TRUE(Near(px[y * W + x], alpha > 0 ? Added(kBox, alpha) : Of(kBox), 3));
    EXPECT_NEAR(halo.m_alpha, expected[frame] * 204, 0.5f);
  }
}

TEST_F(FlarePicture, AWorldHaloFacesTheCameraAndTheBoxCutsIt) {
  halos = std::make_unique<HaloSet>(device, false);
  halos->m_halos.push_back(std::make_unique<Halo>(device, "Halo_test.png", 30.0f));
  Halo& halo = *halos->m_halos.back();
  halo.m_position = D3DXVECTOR3(100, 12, -8);
  D3DXVECTOR4 point;
  ASSERT_TRUE(ProjectPoint(device, halo.m_position, point));
  const int x = int(point.x), y = int(point.y);
  // Half of 30 units at 100 ahead, in pixels: 15 / 100 of the focal length.
  const float half = 15 / 100.0f * (H / 2) / std::tan(0.6f);
  std::vector<DWORD> px = Frame(false);
  EXPECT_TRUE(Near(px[y * W + x], Added(kClear, 255), 2));
  EXPECT_TRUE(Near(px[y * W + x + int(half) - 2], Added(kClear, 255), 2));
  EXPECT_TRUE(Near(px[y * W + x + int(half) + 2], Of(kClear), 0));
  // In front of it, the box hides it at once: no fade without the occlusion test.
  px = Frame(true);
  EXPECT_TRUE(Near(px[y * W + x], Of(kBox), 0));
  EXPECT_EQ(halo.m_alpha, 255);
}

}  // namespace
