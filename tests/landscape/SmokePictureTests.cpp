// One smoke particle on the GL back end under Xvfb, through either technique: its quarter of the
// texture times its colour, blended by its opacity over the clear colour, fills the square its
// corners span turned by its angle in view space, and nothing beyond it.

#include <algorithm>
#include <cmath>
#include <memory>

#include "Platform/CRT.h"
#include "Platform/D3D9Testing.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "SmokeParticleSystem.h"
// Last: Xlib's macros would break the headers above.
#include "../scene/ScenePictureDevice.h"

namespace {

constexpr int W = 160, H = 120;
constexpr D3DCOLOR kClear = 0xFF203040;
constexpr D3DCOLOR kQuarters[4] = {0xFFFF0000, 0xFF40C080, 0xFF0000FF, 0xFFFFFFFF};  // by sub-image
constexpr float kFov = 1.5707964f, kDepth = 10, kSize = 3, kAngle = 0.4f, kAlpha = 0.6f;
constexpr float kColour[3] = {0.8f, 1.0f, 0.5f};

struct SmokePicture : ScenePictureDevice, ::testing::WithParamInterface<int> {
  SmokePicture() : ScenePictureDevice(W, H) {}
  void SetUp() override {
    platform::SetD3D9ShaderModel(GetParam());
    OpenSceneDevice();
    platform::SetD3D9ShaderModel(3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = kQuarters[(x / 32) * 2 + y / 32];
    texture->UnlockRect(0);
  }
  void TearDown() override {
    system.reset();
    if (texture) texture->Release();
    EXPECT_EQ(CloseSceneDevice(), 0u);
  }

  std::unique_ptr<CParticleSystem> system;
  IDirect3DTexture9* texture = nullptr;
};

int Channel(DWORD c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

TEST_P(SmokePicture, OneParticleIsItsTurnedSquare) {
  CStateManager* pCache = CStateManager::Instance();
  D3DXMATRIX view, projection;
  D3DXMatrixIdentity(&view);
  D3DXMatrixPerspectiveFovLH(&projection, kFov, float(W) / H, 1, 100);
  pCache->SetTransform(D3DTS_VIEW, view);
  pCache->SetTransform(D3DTS_PROJECTION, projection);
  pCache->SetRenderState(D3DRS_FOGDENSITY, 0);
  pCache->SetRenderState(D3DRS_FOGCOLOR, 0xFFFFFFFF);

  Object source("Dummy_smoke01");
  D3DXMatrixTranslation(&source.m_world, 0, 0, kDepth);
  Camera eye("eye");
  system = std::make_unique<CParticleSystem>();
  system->m_emitter.m_pSource = &source;
  system->m_options.m_appearTimeFrom = system->m_options.m_appearTimeTo = 100;
  system->m_renderer.m_pTexture = texture;
  system->m_renderer.m_pCamera = &eye;
  system->Step();
  ASSERT_EQ(system->GetCount(), 2u);
  system->m_particles.pop_back();
  system->m_renderer.m_drawList.pop_back();
  CSmokeParticle& p = system->m_particles.front();
  p.m_position = D3DXVECTOR3(0, 0, kDepth);
  p.m_size = kSize, p.m_angle = kAngle, p.m_alpha = kAlpha, p.m_subImage = 1;
  p.m_color = D3DCOLOR_ARGB(255, int(kColour[0] * 255 + 0.5f), int(kColour[1] * 255 + 0.5f), int(kColour[2] * 255 + 0.5f));

  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1, 0);
  device->BeginScene();
  system->m_renderer.Render();
  device->EndScene();
  ASSERT_TRUE(system->m_renderer.IsEffectReady());
  EXPECT_EQ(system->m_renderer.GetTechnique().GetName(), GetParam() == 3 ? "SM3" : "SM2");
  const std::vector<DWORD> px = BackBuffer();

  // The colour inside: texel × particle colour (graded by the model 3 shader), over the clear
  // colour by the opacity byte.
  const float a = static_cast<int>(kAlpha * 255) / 255.0f;
  int want[3];
  for (int i = 0; i < 3; ++i) {
    const int shift = 16 - 8 * i;
    float c = Channel(kQuarters[1], shift) / 255.0f * (Channel(p.m_color, shift) / 255.0f);
    if (GetParam() == 3) c = std::pow(std::clamp(c, 0.0f, 1.0f), 0.95f);
    want[i] = static_cast<int>(std::lround((c * a + Channel(kClear, shift) / 255.0f * (1 - a)) * 255));
  }
  const float halfHeight = kDepth * std::tan(kFov / 2), halfWidth = halfHeight * W / H;
  const float pixel = 2 * halfWidth / W;  // view-space width of a pixel at the particle's depth
  int inside = 0, outside = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float vx = ((x + 0.5f) / W * 2 - 1) * halfWidth, vy = (1 - (y + 0.5f) / H * 2) * halfHeight;
      // In the square's own frame its corners lie on the axes at kSize.
      const float u = std::cos(kAngle) * vx + std::sin(kAngle) * vy, v = -std::sin(kAngle) * vx + std::cos(kAngle) * vy;
      const float r = std::fabs(u) + std::fabs(v);
      const DWORD got = px[y * W + x];
      if (r < kSize - 2 * pixel) {
        ++inside;
        for (int i = 0; i < 3; ++i)
          ASSERT_NEAR(Channel(got, 16 - 8 * i), want[i], 3) << "inside at " << x << "," << y << " channel " << i;
      } else if (r > kSize + 2 * pixel) {
        ++outside;
        ASSERT_EQ(got & 0xFFFFFF, kClear & 0xFFFFFF) << "outside at " << x << "," << y;
      }
    }
  EXPECT_GT(inside, 500);
  EXPECT_GT(outside, 5000);
}

INSTANTIATE_TEST_SUITE_P(ShaderModels, SmokePicture, ::testing::Values(3, 2),
                         [](const auto& info) { return "SM" + std::to_string(info.param); });

}  // namespace
