// Three water particles on the GL back end under Xvfb, through either technique, at the top, the
// middle and the foot of the colour-height ramp: each is its cell of the texture grid times the
// tint of its height, blended by its opacity over the clear colour, and fills its turned square
// stretched upright in view space by the streak length of its height, and nothing beyond it.

#include <algorithm>
#include <cmath>
#include <memory>

#include "Platform/CRT.h"
#include "Platform/D3D9Testing.h"
#include "Scene/Camera.h"
#include "Utils/Tuning/TuningControl.h"
#include "WaterParticleSystem.h"
// Last: Xlib's macros would break the headers above, and its Font the tuning's.
#define Font XlibFont
#include "../scene/ScenePictureDevice.h"
#undef Font

namespace {

constexpr int W = 160, H = 120;
constexpr D3DCOLOR kClear = 0xFF203040;
// The 2 x 2 grid's cells by column × 2 + row; one half transparent.
constexpr D3DCOLOR kCells[4] = {0xFFFF8040, 0x80FFFFFF, 0xFF40C0FF, 0xFFC0C0C0};
constexpr float kFov = 1.5707964f, kDepth = 8, kSize = 1.5f, kAlpha = 0.8f;
constexpr float kHeight1 = 1, kHeight2 = -1, kTop = 1, kBottom = 3;
constexpr float kTint1[3] = {1.0f, 0.6f, 0.2f}, kTint2[3] = {0.3f, 0.9f, 1.0f};

struct Drop {
  D3DXVECTOR3 position;  // world, z up
  float angle;
  uint32_t column, row;
};
// Side by side, one at each end of the ramp and one halfway.
const Drop kDrops[3] = {{{-5, kDepth, kHeight1}, 0.3f, 0, 0},
                            {{0, kDepth, (kHeight1 + kHeight2) / 2}, 0.5f, 1, 0},
                            {{5, kDepth, kHeight2}, 0.7f, 0, 1}};

struct WaterPicture : ScenePictureDevice, ::testing::WithParamInterface<int> {
  WaterPicture() : ScenePictureDevice(W, H) {}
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
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = kCells[(x / 32) * 2 + y / 32];
    texture->UnlockRect(0);
    srand(1);
  }
  void TearDown() override {
    system.reset();
    if (texture) texture->Release();
    EXPECT_EQ(CloseSceneDevice(), 0u);
  }
  void SetKey(const std::string& key, float v) {
    tuning.FindOrCreateLeaf(key).SetData({}, {v});
    tuning.FireBindings(key);
  }

  TuningControl tuning;
  std::unique_ptr<CWaterParticleSystem> system;
  IDirect3DTexture9* texture = nullptr;
};

int Channel(DWORD c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

TEST_P(WaterPicture, DropsAreTintedAndStretchedByTheirHeight) {
  CStateManager* pCache = CStateManager::Instance();
  D3DXMATRIX view, projection;
  const D3DXVECTOR3 at(0, 1, 0), up(0, 0, 1), origin(0, 0, 0);
  D3DXMatrixLookAtLH(&view, &origin, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, kFov, float(W) / H, 1, 100);
  pCache->SetTransform(D3DTS_VIEW, view);
  pCache->SetTransform(D3DTS_PROJECTION, projection);
  pCache->SetRenderState(D3DRS_FOGDENSITY, 0);
  pCache->SetRenderState(D3DRS_FOGCOLOR, 0xFFFFFFFF);

  Camera eye("eye");
  system = std::make_unique<CWaterParticleSystem>();
  system->Init("WaterParticles.01", tuning);
  SetKey("WaterParticles.01.Renderer.NumWidthParticles", 2);
  SetKey("WaterParticles.01.Renderer.NumHeightParticles", 2);
  const char* rgb[3] = {".r", ".g", ".b"};
  for (int i = 0; i < 3; ++i) {
    SetKey(std::string("WaterParticles.01.Color1") + rgb[i], kTint1[i]);
    SetKey(std::string("WaterParticles.01.Color2") + rgb[i], kTint2[i]);
  }
  SetKey("WaterParticles.01.Height1", kHeight1);
  SetKey("WaterParticles.01.Height2", kHeight2);
  SetKey("WaterParticles.01.Effect.ParticleLengths.Top", kTop);
  SetKey("WaterParticles.01.Effect.ParticleLengths.Bottom", kBottom);
  system->m_renderer.m_pTexture = texture;
  system->m_renderer.m_pCamera = &eye;
  ASSERT_EQ(system->m_renderer.m_colorHeight2, D3DXVECTOR4(kTint2[0], kTint2[1], kTint2[2], kHeight2));
  for (const Drop& d : kDrops) {
    TParticleSpawnInfo spawn{};
    spawn.m_position = d.position;
    spawn.m_startSize = kSize;
    spawn.m_startAngle = d.angle;
    CWaterParticle& p = system->m_pCollection->m_particles.emplace_back(spawn, &system->m_options);
    p.m_alpha = kAlpha;
    p.m_column = d.column, p.m_row = d.row;
  }

  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1, 0);
  device->BeginScene();
  system->m_renderer.Render();
  device->EndScene();
  ASSERT_TRUE(system->m_renderer.IsEffectReady());
  EXPECT_EQ(system->m_renderer.GetTechnique().GetName(), GetParam() == 3 ? "SM3" : "SM2");
  const std::vector<DWORD> px = BackBuffer();

  const float halfHeight = kDepth * std::tan(kFov / 2), halfWidth = halfHeight * W / H;
  const float pixel = 2 * halfWidth / W;  // view-space width of a pixel at the drops' depth
  struct Expected {
    D3DXVECTOR3 centre;  // view space
    float length;        // the upright stretch
    int rgb[3];
    int inside = 0;
  } expected[3];
  for (int n = 0; n < 3; ++n) {
    const Drop& d = kDrops[n];
    Expected& e = expected[n];
    D3DXVec3TransformCoord(&e.centre, &d.position, &view);
    const float f = std::clamp((d.position.z - kHeight1) / (kHeight2 - kHeight1), 0.0f, 1.0f);
    e.length = kTop + (kBottom - kTop) * f * f;
    const D3DCOLOR texel = kCells[d.column * 2 + d.row];
    const float a = Channel(texel, 24) / 255.0f * (static_cast<int>(kAlpha * 255) / 255.0f);
    for (int i = 0; i < 3; ++i) {
      const int shift = 16 - 8 * i;
      float c = Channel(texel, shift) / 255.0f * (kTint1[i] + (kTint2[i] - kTint1[i]) * f);
      if (GetParam() == 3) c = std::pow(std::clamp(c, 0.0f, 1.0f), 0.95f);
      e.rgb[i] = static_cast<int>(std::lround((c * a + Channel(kClear, shift) / 255.0f * (1 - a)) * 255));
    }
  }
  int outside = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float vx = ((x + 0.5f) / W * 2 - 1) * halfWidth, vy = (1 - (y + 0.5f) / H * 2) * halfHeight;
      const DWORD got = px[y * W + x];
      bool beyondAll = true;
      for (int n = 0; n < 3; ++n) {
        Expected& e = expected[n];
        // Undo the stretch, then in the square's own frame its corners lie on the axes at kSize.
        const float dx = vx - e.centre.x, dy = (vy - e.centre.y) / e.length, angle = kDrops[n].angle;
        const float u = std::cos(angle) * dx + std::sin(angle) * dy, v = -std::sin(angle) * dx + std::cos(angle) * dy;
        const float r = std::fabs(u) + std::fabs(v);
        if (r < kSize - 2 * pixel) {
          ++e.inside;
          for (int i = 0; i < 3; ++i)
            ASSERT_NEAR(Channel(got, 16 - 8 * i), e.rgb[i], 3)
                << "drop " << n << " at " << x << "," << y << " channel " << i;
        }
        beyondAll = beyondAll && r > kSize + 2 * pixel;
      }
      if (beyondAll) {
        ++outside;
        ASSERT_EQ(got & 0xFFFFFF, kClear & 0xFFFFFF) << "outside at " << x << "," << y;
      }
    }
  // A drop's area grows with its streak length.
  for (int n = 0; n < 3; ++n) EXPECT_GT(expected[n].inside, 120 * expected[n].length) << n;
  EXPECT_GT(expected[2].inside, 2.5 * expected[0].inside);
  EXPECT_GT(outside, 12000);
}

INSTANTIATE_TEST_SUITE_P(ShaderModels, WaterPicture, ::testing::Values(3, 2),
                         [](const auto& info) { return "SM" + std::to_string(info.param); });

}  // namespace
