// The landscape's colour ramps and sun on the GL back end under Xvfb, in small scenes of their
// own: a ramp of 0.25 to 0.65 from the landscape's table blends the two colour textures half
// and half at a blend factor of 0.45, shows only the first up to 0.25 and only the second from
// 0.65, through either technique; and the sun, set up as the landscape does it and drawn after
// the sky as its frame does, adds its colour by its alpha onto the sky, with no trace of fog.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Graphics/Material.h"
#include "LandscapeScene.h"
#include "Platform/D3D9Testing.h"
#include "Scene/Camera.h"
// Last: Xlib's macros would break the headers above.
#include "../scene/ScenePictureDevice.h"

using namespace scenetest;
using landtest::Map;

namespace {

constexpr int W = 200, H = 80;
constexpr D3DCOLOR kFirst = 0xFFC83214, kSecond = 0xFF1464C8, kLight = 0xFF808080, kClear = 0xFF000000;

struct Colour {
  float r, g, b;
};
Colour Of(DWORD c) { return {((c >> 16) & 255) / 255.f, ((c >> 8) & 255) / 255.f, (c & 255) / 255.f}; }
Colour Lerp(Colour a, Colour b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Colour operator*(Colour a, float f) { return {a.r * f, a.g * f, a.b * f}; }
Colour operator+(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Colour Grade(Colour c) {
  auto g = [](float v) { return std::pow(std::clamp(v, 0.f, 1.f), 0.95f); };
  return {g(c.r), g(c.g), g(c.b)};
}
bool Near(DWORD got, Colour want, int tolerance) {
  auto ch = [](float c) { return int(std::lround(std::clamp(c, 0.f, 1.f) * 255)); };
  const int w[3] = {ch(want.r), ch(want.g), ch(want.b)};
  const int g[3] = {int((got >> 16) & 255), int((got >> 8) & 255), int(got & 255)};
  for (int i = 0; i < 3; ++i)
    if (std::abs(w[i] - g[i]) > tolerance) return false;
  return true;
}

// A camera straight above the origin looking down, y up on the screen.
void AddTopCamera(ScenePack::Scene& s, float height) {
  const D3DXVECTOR3 eye(0, 0, height), at(0, 0, 0), up(0, 1, 0);
  D3DXMATRIX view, world;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixInverse(&world, nullptr, &view);
  world._31 = -world._31, world._32 = -world._32, world._33 = -world._33;  // the camera looks along -z
  AddCamera(s, "Cam", world, 0.7f, float(W) / H);
}

struct Shine : ScenePictureDevice {
  explicit Shine(int shaderModel = 3) : ScenePictureDevice(W, H), m_shaderModel(shaderModel) {}
  void SetUp() override {
    platform::SetD3D9ShaderModel(m_shaderModel);
    OpenSceneDevice();
    platform::SetD3D9ShaderModel(3);
    ASSERT_FALSE(HasFatalFailure());
    assets = std::make_unique<landtest::AssetFolder>();
  }
  void TearDown() override {
    // Cubes of the process-wide cache of environment cubes would keep the device.
    if (land)
      for (const auto& [name, pMaterial] : land->MainScene().m_materials)
        if (pMaterial->m_effect.m_environmentMap.cubeTexture)
          StoreEnvironmentCube(pMaterial->m_effect.m_environmentMap.name, nullptr);
    land.reset();
    assets.reset();
    // A device still referenced would keep the next test's from being made.
    EXPECT_EQ(CloseSceneDevice(), 0u);
  }
  // The pixel where the world point lands.
  DWORD At(const std::vector<DWORD>& px, float x, float y, float z = 0) {
    const Camera& camera = *land->MainScene().m_pCurrentCamera;
    const D3DXMATRIX viewProjection = camera.m_view * camera.m_projection;
    D3DXVECTOR3 clip, world(x, y, z);
    D3DXVec3TransformCoord(&clip, &world, &viewProjection);
    const int px_ = std::clamp(int((clip.x + 1) / 2 * W), 0, W - 1), py = std::clamp(int((1 - clip.y) / 2 * H), 0, H - 1);
    return px[py * W + px_] & 0xFFFFFF;
  }

  int m_shaderModel;
  std::unique_ptr<landtest::AssetFolder> assets;
  std::unique_ptr<landtest::Landscape> land;
};

// The blend factor of the ground effects is the slope: the world normal's z.
const float kFactors[] = {0.1f, 0.25f, 0.45f, 0.65f, 0.9f};
constexpr float kSpacing = 12;

struct Ramp : Shine, ::testing::WithParamInterface<int> {
  Ramp() : Shine(GetParam()) {}
};

TEST_P(Ramp, StretchesItsRangeOverTheWholeBlend) {
  for (auto [name, colour] : {std::pair{"T_first.png", kFirst}, {"T_second.png", kSecond}, {"L_ground.png", kLight}})
    assets->Image(name, colour);
  assets->Text("ColorRamp.txt", {"MultiMaterials.Ground.ColorRamp.Min 0.25", "MultiMaterials.Ground.ColorRamp.Max 0.65"});
  ScenePack::Scene s;
  auto* ground = AddMaterial(s, "Ground");
  Map(ground, "Diffuse", "T_first.png");
  Map(ground, "Diffuse2", "T_second.png");
  Map(ground, "Light", "L_ground.png");
  for (int i = 0; i < 5; ++i) {
    auto* g = AddGeom(s, "Ground_" + std::to_string(i), "", Translation((i - 2) * kSpacing, 0, 0));
    auto* frame = g->add_meshframe();
    frame->set_time(0);
    AddMesh(frame, "Ground", landtest::TiltedQuad(5, kFactors[i]), {0, 1, 2, 2, 1, 3});
  }
  AddTopCamera(s, 60);
  assets->Scene(s, "ramp.sss");

  land = std::make_unique<landtest::Landscape>(device, "ramp.sss", W, H);
  Scene& scene = land->MainScene();
  ASSERT_TRUE(scene.m_pCurrentCamera);
  land->InitComplexMaterials();
  Material& m = *scene.FindMaterial("Ground");
  ASSERT_TRUE(m.m_effect.m_bReady);
  ASSERT_EQ(m.m_effect.m_effect.GetName(), "MultiMaterialTwoDiffuseLightNormalZMask");
  const bool sm3 = GetParam() == 3;
  ASSERT_EQ(m.m_effect.m_pTechnique->GetName(), sm3 ? "SM3" : "SM2");

  CStateManager::Instance()->SetRenderState(D3DRS_FOGDENSITY, 0);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.f, 0);
  device->BeginScene();
  scene.Render();
  device->EndScene();
  const std::vector<DWORD> px = BackBuffer();

  // Half of each at 0.45; only the first up to 0.25, only the second from 0.65.
  const float wantMix[] = {0, 0, 0.5f, 1, 1};
  const float lit = Of(kLight).r * 2;
  for (int i = 0; i < 5; ++i) {
    Colour want = Lerp(Of(kFirst), Of(kSecond), wantMix[i]) * lit;
    if (sm3) want = Grade(want);
    const DWORD got = At(px, (i - 2) * kSpacing, 0);
    EXPECT_TRUE(Near(got, want, 3)) << "factor " << kFactors[i] << std::hex << " got " << got;
  }
}

INSTANTIATE_TEST_SUITE_P(Techniques, Ramp, ::testing::Values(3, 2),
                         [](const auto& i) { return i.param == 3 ? std::string("SM3") : std::string("SM2"); });

using Sun = Shine;

TEST_F(Sun, AddsOntoTheSkyUnfogged) {
  constexpr D3DCOLOR kSky = 0xFF304868, kSunColour = 0xFFA08050, kSunAlpha = 0x80FFFFFF;
  for (int face = 0; face < 6; ++face) assets->Image("E_sky" + std::to_string(face) + ".png", kSky);
  assets->Image("T_sun.png", kSunColour);
  assets->Image("A_sun.png", kSunAlpha);
  ScenePack::Scene s;
  auto* sky = AddMaterial(s, "Sky_cube");
  {
    auto* t = sky->add_texturemap();
    t->set_typename_("Environment");
    t->set_texcoordchannel(0);
    t->set_width(4), t->set_height(4);
    for (int face = 0; face < 6; ++face) t->add_texture("E_sky" + std::to_string(face) + ".png");
  }
  auto* sun = AddMaterial(s, "Sun_disc");
  Map(sun, "Diffuse", "T_sun.png");
  Map(sun, "Alpha", "A_sun.png");
  AddGeom(s, "Sky_01", "", Translation(0, 0, -20), "Sky_cube", 200);
  AddGeom(s, "Sun_billboard_01", "", Translation(0, 0, 0), "Sun_disc", 8);
  AddGeom(s, "Dummy_sun01", "", Translation(0, 0, 0));
  AddTopCamera(s, 60);
  assets->Scene(s, "sun.sss");

  land = std::make_unique<landtest::Landscape>(device, "sun.sss", W, H);
  Scene& scene = land->MainScene();
  ASSERT_TRUE(scene.m_pCurrentCamera);
  // As the loading leaves every object before the sun's own set-up: forced to draw unblended.
  for (auto& [name, object] : scene.m_objects)
    if (object->GetType() == Object::TYPE_GEOM)
      static_cast<GeomObject*>(object)->m_bAlphaBlendSet = true, static_cast<GeomObject*>(object)->m_bAlphaBlend = false;
  land->InitSun();
  ASSERT_EQ(land->Sun(), scene.FindGeomObject("Sun_billboard_01"));

  // Thick red fog everywhere the device would apply it.
  CStateManager* sm = CStateManager::Instance();
  const float density = 1;
  DWORD bits;
  std::memcpy(&bits, &density, 4);
  sm->SetRenderState(D3DRS_FOGENABLE, TRUE);
  sm->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
  sm->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
  sm->SetRenderState(D3DRS_FOGDENSITY, bits);
  auto frame = [&](bool drawSun) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.f, 0);
    device->BeginScene();
    scene.Render();
    if (drawSun) land->Sun()->RenderMesh(device, 0);
    device->EndScene();
    return BackBuffer();
  };
  // The scene alone no longer draws the sun: the frame does.
  const std::vector<DWORD> skyOnly = frame(false);
  const DWORD skyPixel = At(skyOnly, 0, 0, -20);
  EXPECT_TRUE(Near(skyPixel, Grade(Of(kSky)), 3)) << std::hex << skyPixel;
  EXPECT_EQ(At(skyOnly, 30, 0, -20), skyPixel);

  const std::vector<DWORD> withSun = frame(true);
  const Colour want = Of(skyPixel) + Of(kSunColour) * (0x80 / 255.f);
  EXPECT_TRUE(Near(At(withSun, 0, 0), want, 3)) << std::hex << At(withSun, 0, 0);
  EXPECT_EQ(At(withSun, 30, 0, -20), skyPixel);
}

}  // namespace
