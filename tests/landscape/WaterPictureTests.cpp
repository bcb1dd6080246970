// The river's water on the GL back end under Xvfb, set up as the landscape does it on a small
// river of its own (WaterScene.h), drawn as the frame draws it: the targets before the scene,
// the surface after it with fog off. Against positions and colours computed here from the
// shading's formula: the box above mirrored about the water at the Fresnel weight, the box below
// seen through at one minus it, the depth texture read back, the clip shift's limits, the crop
// on and off, through both shader models, across a device loss.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "LandscapeScene.h"
#include "Graphics/Material.h"
#include "Platform/D3DX9Tex.h"
#include "Platform/D3D9Testing.h"
#include "Scene/Camera.h"
#include "ShallowWater.h"
#include "TestRoot.h"
#include "WaterScene.h"
// Last: Xlib's macros would break the headers above.
#include "../scene/ScenePictureDevice.h"

using namespace watertest;

namespace {

constexpr int W = 240, H = 160;
constexpr int kTolerance = 4;

struct Rgb {
  int r, g, b;
};
Rgb Channels(DWORD c) { return {int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255)}; }

float HalfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 31, mantissa = h & 1023;
  const float sign = (h & 0x8000) ? -1.f : 1.f;
  if (exponent == 0) return sign * std::ldexp(float(mantissa), -24);
  if (exponent == 31) return sign * INFINITY;
  return sign * std::ldexp(float(mantissa + 1024), exponent - 25);
}

struct WaterPictures : ScenePictureDevice, ::testing::WithParamInterface<int> {
  WaterPictures() : ScenePictureDevice(W, H) {}
  void SetUp() override {
    platform::SetD3D9ShaderModel(GetParam());
    OpenSceneDevice();
    platform::SetD3D9ShaderModel(3);
    ASSERT_FALSE(HasFatalFailure());
    assets = std::make_unique<landtest::AssetFolder>();
  }
  void TearDown() override {
    // The targets' shared depth buffers go with a device loss only.
    const std::vector<CDeviceObject*> objects = CStateManager::Instance()->GetDeviceObjects();
    for (CDeviceObject* pObject : objects) pObject->OnDeviceLost();
    land.reset();
    assets.reset();
    // A device still referenced would keep the next test's from being made.
    EXPECT_EQ(CloseSceneDevice(), 0u);
  }

  // The river loaded and its water set up by the landscape's step, the tuning text's keys
  // first replaced by these.
  void Load(const std::vector<std::pair<std::string, float>>& keys = {},
            const std::function<void(ScenePack::Scene&)>& edit = {}) {
    ScenePack::Scene scene = RiverScene(*assets, float(W) / H);
    if (edit) edit(scene);
    assets->Scene(scene, "river.sss");
    land = std::make_unique<landtest::Landscape>(device, "river.sss", W, H);
    ASSERT_TRUE(land->LoadTuning(RiverTuning(W, H)));
    for (const auto& [key, value] : keys) land->SetKey(key, value);
    land->InitWater();
    water = &land->Water();
    ASSERT_EQ(water->m_mode, 2);
    camera = land->MainScene().m_pCurrentCamera;
    ASSERT_TRUE(camera);
  }
  void Tune(const std::string& key, float value) { land->Tune(key, value); }
  // One frame as the landscape draws the river, read back.
  std::vector<DWORD> Frame() {
    CStateManager* sm = CStateManager::Instance();
    sm->SetRenderState(D3DRS_FOGDENSITY, 0);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.f, 0);
    device->BeginScene();
    camera->Apply(device);
    water->RenderTargets(camera);
    land->MainScene().Render();
    sm->PushStates();
    sm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    water->Render();
    sm->PopStates();
    device->EndScene();
    return BackBuffer();
  }

  // The back buffer saved as a PNG in the test root; its path.
  std::string SaveBackBuffer(const std::string& name) {
    const std::string path = (fbtest::TestRoot() / name).string();
    IDirect3DSurface9* pBack = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
    EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, pBack, nullptr, nullptr), D3D_OK);
    pBack->Release();
    return path;
  }

  D3DXVECTOR3 Eye() const { return *camera->GetPosition(); }
  // The pixel where the world point lands, in the back buffer's pixels.
  POINT PixelOf(const D3DXVECTOR3& p, int width = W, int height = H) const {
    const D3DXMATRIX viewProjection = camera->m_view * camera->m_projection;
    D3DXVECTOR3 clip;
    D3DXVec3TransformCoord(&clip, &p, &viewProjection);
    return {std::clamp(int((clip.x + 1) / 2 * width), 0, width - 1),
            std::clamp(int((1 - clip.y) / 2 * height), 0, height - 1)};
  }
  Rgb At(const std::vector<DWORD>& px, const D3DXVECTOR3& p) const {
    const POINT at = PixelOf(p);
    return Channels(px[at.y * W + at.x]);
  }
  // Where the view ray through the point meets the water plane z = 0.
  D3DXVECTOR3 OnWater(const D3DXVECTOR3& p) const {
    const D3DXVECTOR3 e = Eye();
    return e + (p - e) * (-e.z / (p.z - e.z));
  }
  // The shading's reflection weight on the water where the ray through the point meets it, for
  // the flat normal (0, 0, 1).
  double Fresnel(const D3DXVECTOR3& p, double power) const {
    D3DXVECTOR3 e = OnWater(p) - Eye();
    D3DXVec3Normalize(&e, &e);
    const double re = double(e.x) * e.x + double(e.y) * e.y - double(e.z) * e.z;  // reflect(e, n) . e
    return 0.85741376962 * std::pow(std::clamp(re, 0.0, 1.0), power) + 0.14258623038;
  }
  // The depth target's red channel, rows top-down.
  std::vector<float> DepthTexture() {
    IDirect3DTexture9* pTexture = water->m_pond.m_depthTarget.texture;
    EXPECT_TRUE(pTexture);
    if (!pTexture) return {};
    IDirect3DSurface9 *pLevel = nullptr, *pCopy = nullptr;
    pTexture->GetSurfaceLevel(0, &pLevel);
    D3DSURFACE_DESC d;
    pLevel->GetDesc(&d);
    EXPECT_EQ(d.Format, D3DFMT_R16F);
    EXPECT_EQ(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &pCopy, nullptr), D3D_OK);
    EXPECT_EQ(device->GetRenderTargetData(pLevel, pCopy), D3D_OK);
    std::vector<float> red(d.Width * d.Height);
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(pCopy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x) {
          uint16_t h;
          std::memcpy(&h, static_cast<const char*>(lr.pBits) + y * lr.Pitch + x * 2, 2);
          red[y * d.Width + x] = HalfToFloat(h);
        }
      pCopy->UnlockRect();
    }
    pCopy->Release();
    pLevel->Release();
    return red;
  }
  float DepthAt(const std::vector<float>& red, const D3DXVECTOR3& p) const {
    const POINT at = PixelOf(p);
    return red.empty() ? -1 : red[at.y * W + at.x];
  }
  // What the depth pass writes for a point under water: its depth below the surface along the
  // view ray, times the depth factor.
  double Depth(const D3DXVECTOR3& w, double factor) const {
    const D3DXVECTOR3 e = Eye(), d = w - e;
    const double t = (0 - e.z) / d.z;
    return std::abs((1 - t) * factor * D3DXVec3Length(&d));
  }

  std::unique_ptr<landtest::AssetFolder> assets;
  std::unique_ptr<landtest::Landscape> land;
  ShallowWater* water = nullptr;
  Camera* camera = nullptr;
};

// Points inside each object's picture: the upper box mirrored (its centre and two points of its
// mirrored near faces), the lower box's top face.
const D3DXVECTOR3 kMirrored[] = {{-5, 2, -3}, {-5.9f, 2, -2.5f}, {-4.1f, 2, -3.6f}};
const D3DXVECTOR3 kLowerTop[] = {{5, 2, -1.5f}, {5.8f, 2.6f, -1.5f}, {4.2f, 1.4f, -1.5f}};
constexpr float kPower = 2;

TEST_P(WaterPictures, TheBoxAboveIsMirroredAtTheFresnelWeight) {
  ASSERT_NO_FATAL_FAILURE(Load({{"Water.Low.Refraction.ShadeColor.R", 0},
                                {"Water.Low.Refraction.ShadeColor.G", 0},
                                {"Water.Low.Refraction.ShadeColor.B", 0}}));
  Frame();
  const std::vector<DWORD> px = Frame();
  ASSERT_NE(water->m_pond.m_pEffect, nullptr) << water->m_pond.m_compileErrors;
  for (const D3DXVECTOR3& p : kMirrored) {
    const Rgb got = At(px, p);
    const int want = int(std::lround(255 * Fresnel(p, kPower)));
    EXPECT_NEAR(got.r, want, kTolerance) << p.x << " " << p.z;
    EXPECT_LE(got.g + got.b, kTolerance) << p.x << " " << p.z;
  }
  // Not where the box itself stands over the water, nor beside its mirror image; and nothing of the
  // box below: the refraction is black.
  for (const D3DXVECTOR3& p : {D3DXVECTOR3(-5, 2, 1.5f), D3DXVECTOR3(-9, 2, -3), kLowerTop[0]}) {
    const Rgb got = At(px, p);
    EXPECT_LE(got.r + got.g + got.b, kTolerance) << p.x << " " << p.z;
  }
}

TEST_P(WaterPictures, TheBoxBelowShowsThroughAtOneMinusTheWeight) {
  ASSERT_NO_FATAL_FAILURE(Load({{"Water.Low.Reflection.Color.R", 0},
                                {"Water.Low.Reflection.Color.G", 0},
                                {"Water.Low.Reflection.Color.B", 0}}));
  Frame();
  const std::vector<DWORD> px = Frame();
  for (const D3DXVECTOR3& p : kLowerTop) {
    const Rgb got = At(px, p);
    const int want = int(std::lround(255 * (1 - Fresnel(p, kPower))));
    EXPECT_NEAR(got.b, want, kTolerance) << p.x << " " << p.y;
    EXPECT_LE(got.r + got.g, kTolerance) << p.x << " " << p.y;
  }
  for (const D3DXVECTOR3& p : {D3DXVECTOR3(5, 5, -1.5f), kMirrored[0]}) {
    const Rgb got = At(px, p);
    EXPECT_LE(got.r + got.g + got.b, kTolerance) << p.x << " " << p.y;
  }
}

// The box above on a bumped, lit material: its own effect tilts it toward the light, and the
// reflection draws it with its plain clone, the colour map alone, so the mirror image is the
// pure colour at the Fresnel weight. Saved as "river_clones.png" in the test
// root for a look.
TEST_P(WaterPictures, TheReflectionDrawsTheBasicCloneOfABumpedMaterial) {
  assets->Image("N_tilted.png", 0xFFFF8040);  // a normal leaning far along x and away from z
  ASSERT_NO_FATAL_FAILURE(Load({{"Water.Low.Refraction.ShadeColor.R", 0},
                                {"Water.Low.Refraction.ShadeColor.G", 0},
                                {"Water.Low.Refraction.ShadeColor.B", 0}},
                               [](ScenePack::Scene& scene) {
                                 for (auto& m : *scene.mutable_material())
                                   if (m.name() == "Upper") landtest::Map(&m, "Bump", "N_tilted.png");
                               }));
  Material* pOwn = land->MainScene().FindGeomObject("Abovewater_all_Box_01")->m_meshes[0]->m_pMaterial;
  ASSERT_TRUE(pOwn->m_effect.IsPresent(MaterialEffect::kBump));
  EXPECT_EQ(water->m_clones.size(), 1u);
  Frame();
  const std::vector<DWORD> px = Frame();
  ASSERT_NE(water->m_pond.m_pEffect, nullptr) << water->m_pond.m_compileErrors;
  std::fprintf(stderr, "the river with the clones: %s\n", SaveBackBuffer("river_clones.png").c_str());
  for (const auto& pClone : water->m_clones) EXPECT_EQ(pClone->m_effect.m_effect.GetName(), "BasicDiffuseLight");
  EXPECT_NE(pOwn->m_effect.m_effect.GetName(), "BasicDiffuseLight");
  for (const D3DXVECTOR3& p : kMirrored) {
    const Rgb got = At(px, p);
    EXPECT_NEAR(got.r, int(std::lround(255 * Fresnel(p, kPower))), kTolerance) << p.x << " " << p.z;
    EXPECT_LE(got.g + got.b, kTolerance) << p.x << " " << p.z;
  }
  // Through its own material the mirror image is the lit colour, not the pure one.
  water->m_reflectionSwaps.clear();
  const Rgb lit = At(Frame(), kMirrored[0]);
  EXPECT_GT(std::abs(lit.r - int(std::lround(255 * Fresnel(kMirrored[0], kPower)))), 4 * kTolerance);
}

// The depth texture holds the depth under water along the view ray over the box below, 1 where
// nothing lies under water; the clip shift bounds what each pass keeps: the reflection from the
// shift below the water up, the refraction and the depth up to the shift above it.
TEST_P(WaterPictures, TheDepthTextureAndTheClipShift) {
  ASSERT_NO_FATAL_FAILURE(Load());
  const D3DXVECTOR3 shelfMirrored(kShelfAt.x, kShelfAt.y, -kShelfAt.z);
  Frame();
  std::vector<DWORD> px = Frame();
  std::vector<float> depth = DepthTexture();
  for (const D3DXVECTOR3& p : kLowerTop) {
    const double want = Depth(p, 0.1);
    EXPECT_NEAR(DepthAt(depth, p), want, 0.01 * want + 0.002) << p.x << " " << p.y;
  }
  EXPECT_EQ(DepthAt(depth, D3DXVECTOR3(-5, 11, 0)), 1.0f);
  EXPECT_NEAR(DepthAt(depth, kLedgeAt), Depth(kLedgeAt, 0.1), 0.01 * Depth(kLedgeAt, 0.1) + 0.002);
  // Shift 1: the shelf half a unit under the water is mirrored, the ledge half a unit over it
  // is seen through.
  EXPECT_NEAR(At(px, shelfMirrored).g, int(std::lround(255 * Fresnel(shelfMirrored, kPower))), kTolerance);
  EXPECT_NEAR(At(px, kLedgeAt).g, int(std::lround(255 * (1 - Fresnel(kLedgeAt, kPower)))), kTolerance);

  Tune("Water.Low.ClipPlaneShift", 0.25f);
  px = Frame();
  depth = DepthTexture();
  EXPECT_LE(At(px, shelfMirrored).g, kTolerance);
  EXPECT_LE(At(px, kLedgeAt).g, kTolerance);
  EXPECT_EQ(DepthAt(depth, kLedgeAt), 1.0f);
  // What lies beyond the shift stays.
  EXPECT_NEAR(At(px, kMirrored[0]).r, int(std::lround(255 * Fresnel(kMirrored[0], kPower))), kTolerance);
  EXPECT_NEAR(DepthAt(depth, kLowerTop[0]), Depth(kLowerTop[0], 0.1), 0.01 * Depth(kLowerTop[0], 0.1) + 0.002);
}

// The columns and rows a colour channel covers above half its strength.
struct Extent {
  int left = W, right = -1, top = H, bottom = -1;
};
Extent ExtentOf(const std::vector<DWORD>& px, int shift, int minimum) {
  Extent e;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const DWORD c = px[y * W + x];
      const int v = int((c >> shift) & 255), others = int(((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255)) - v;
      if (v < minimum || others > kTolerance) continue;
      e.left = std::min(e.left, x), e.right = std::max(e.right, x);
      e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
    }
  return e;
}

TEST_P(WaterPictures, TheCropKeepsBothBoxesInPlace) {
  ASSERT_NO_FATAL_FAILURE(Load());
  Frame();
  const std::vector<DWORD> whole = Frame();
  Tune("Water.Low.UseTextureSpaceOptimization", 1);
  Frame();
  const std::vector<DWORD> cropped = Frame();
  ASSERT_GT(water->m_pond.m_projectionScale.x, 1.1f) << "the crop took no effect";
  ASSERT_GT(water->m_pond.m_projectionScale.y, 1.1f) << "the crop took no effect";
  // The mirrored box in red, the box below in blue: at the same places within a texel (a
  // screen pixel of the uncropped targets), with the same colours inside.
  for (int shift : {16, 0}) {
    const Extent a = ExtentOf(whole, shift, 40), b = ExtentOf(cropped, shift, 40);
    ASSERT_LT(a.left, a.right) << "channel " << shift;
    EXPECT_NEAR(a.left, b.left, 1) << shift;
    EXPECT_NEAR(a.right, b.right, 1) << shift;
    EXPECT_NEAR(a.top, b.top, 1) << shift;
    EXPECT_NEAR(a.bottom, b.bottom, 1) << shift;
  }
  for (const D3DXVECTOR3& p : {kMirrored[0], kMirrored[1], kLowerTop[0], kLowerTop[1]}) {
    const Rgb a = At(whole, p), b = At(cropped, p);
    EXPECT_NEAR(a.r, b.r, kTolerance);
    EXPECT_NEAR(a.b, b.b, kTolerance);
  }
  // Off again: the identity at once.
  Tune("Water.Low.UseTextureSpaceOptimization", 0);
  EXPECT_EQ(water->m_pond.m_projectionScale, D3DXVECTOR4(1, 1, 1, 1));
  EXPECT_EQ(water->m_pond.m_projectionShift, D3DXVECTOR4(0, 0, 0, 0));
}

// A tuning change reaches the live effect at once; while the device is lost it is only stored,
// and the effect compiled again after the reset takes it. A loss alone changes nothing in the
// picture.
TEST_P(WaterPictures, ADeviceLossGivesThePictureBack) {
  ASSERT_NO_FATAL_FAILURE(Load());
  Frame();
  const std::vector<DWORD> before = Frame();
  auto reset = [&] {
    platform::SimulateDeviceLoss(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = params;
    ASSERT_TRUE(CStateManager::Instance()->ResetDevice(&pp));
  };
  ASSERT_NO_FATAL_FAILURE(reset());
  EXPECT_EQ(water->m_pond.m_pEffect, nullptr);
  const std::vector<DWORD> after = Frame();
  ASSERT_NE(water->m_pond.m_pEffect, nullptr);
  int differing = 0;
  for (size_t i = 0; i < before.size(); ++i) differing += !Near(before[i], after[i], 2);
  EXPECT_EQ(differing, 0);
  EXPECT_NEAR(At(after, kMirrored[0]).r, int(std::lround(255 * Fresnel(kMirrored[0], kPower))), kTolerance);

  ID3DXEffect* pLive = water->m_pond.m_pEffect;
  Tune("Water.Low.Reflection.FresnelPow", 4);
  std::vector<DWORD> px = Frame();
  EXPECT_EQ(water->m_pond.m_pEffect, pLive) << "compiled again for a tuning change";
  EXPECT_NEAR(At(px, kMirrored[0]).r, int(std::lround(255 * Fresnel(kMirrored[0], 4))), kTolerance);

  ASSERT_NO_FATAL_FAILURE(reset());
  Tune("Water.Low.Reflection.FresnelPow", 1);
  EXPECT_EQ(water->m_pond.m_pEffect, nullptr);
  EXPECT_EQ(water->m_pond.m_fresnelPow, 1.0f);
  px = Frame();
  EXPECT_NEAR(At(px, kMirrored[0]).r, int(std::lround(255 * Fresnel(kMirrored[0], 1))), kTolerance);
  EXPECT_NEAR(At(px, kLowerTop[0]).b, int(std::lround(255 * (1 - Fresnel(kLowerTop[0], 1)))), kTolerance);
}

INSTANTIATE_TEST_SUITE_P(ShaderModels, WaterPictures, ::testing::Values(3, 2),
                         [](const auto& i) { return "SM" + std::to_string(i.param); });

}  // namespace
