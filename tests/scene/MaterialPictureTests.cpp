// Materials drawn through the shipped effects on the GL back end under Xvfb: a scene file
// written by the scene tool holds six quads facing a camera straight above them, lit by a
// directional light from above, each with a material of its own look (colour map, normal map,
// cube environment, light map, an OVERLAY colour mix, and the window glass); every pixel is the
// value the effect's formula gives for the maps' colours. The glass, bound under "Windows.",
// shows a changed "Windows.ReflectFactor" in the next frame.

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/EffectManager.h"
#include "Graphics/Material.h"
#include "ImageFixtures.h"
#include "Platform/D3D9Testing.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "SceneFixture.h"
#include "WindowTuning.h"
// Last: Xlib's macros would break the headers above.
#include "ScenePictureDevice.h"

#include <cmath>

using namespace scenetest;

namespace {

constexpr int W = 160, H = 120;
constexpr DWORD kClear = 0xFF000000;

struct Colour {
  float r, g, b;
};
Colour Of(DWORD c) { return {((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f}; }
Colour operator*(Colour a, Colour b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
Colour operator*(Colour a, float f) { return {a.r * f, a.g * f, a.b * f}; }
float Grade(float c) { return std::pow(std::clamp(c, 0.0f, 1.0f), 0.95f); }
Colour Grade(Colour c) { return {Grade(c.r), Grade(c.g), Grade(c.b)}; }
float Overlay(float base, float blend) { return base < 0.5f ? 2 * base * blend : 1 - 2 * (1 - base) * (1 - blend); }

constexpr DWORD kRed = 0xFFC86432, kGrey = 0xFF646464, kLight = 0xFF806040, kSky = 0xFF3264C8, kMix = 0xFFB43C78,
                kFlatNormal = 0xFF8080FF, kGlass = 0xFF404040, kMask = 0xFFFFFFFF, kSpecular = 0xFF000000;
const Colour kMixTint{0.4f, 0.6f, 0.8f};
const Colour kDimmed{0.8f, 0.8f, 0.8f};

struct Quad {
  const char* name;
  float x, y;
};
const Quad kQuads[] = {{"Diffuse", -20, 10}, {"Bumped", 0, 10}, {"Sky", 20, 10},
                       {"Lit", -20, -10},    {"Mixed", 0, -10}, {"Glass", 20, -10}};

void Map(ScenePack::Material* m, const std::string& type, const std::vector<std::string>& textures, int width = 0) {
  auto* t = m->add_texturemap();
  t->set_typename_(type);
  t->set_texcoordchannel(0);
  if (width) t->set_width(width), t->set_height(width);
  for (const std::string& name : textures) t->add_texture(name);
}

ScenePack::Scene LooksScene() {
  ScenePack::Scene s;
  auto* diffuse = AddMaterial(s, "Diffuse", 0.8f, 0.8f, 0.8f);
  Map(diffuse, "Diffuse", {"T_red.png"});
  auto* bumped = AddMaterial(s, "Bumped", 0.8f, 0.8f, 0.8f);
  Map(bumped, "Diffuse", {"T_red.png"});
  Map(bumped, "Bump", {"N_flat.png"});
  auto* sky = AddMaterial(s, "Sky");
  // Six names: one image shared by name would be taken from the texture cache for all faces but the first.
  Map(sky, "Environment", {"E_sky0.png", "E_sky1.png", "E_sky2.png", "E_sky3.png", "E_sky4.png", "E_sky5.png"}, 4);
  auto* lit = AddMaterial(s, "Lit");
  Map(lit, "Diffuse", {"T_grey.png"});
  Map(lit, "Light", {"L_light.png"});
  auto* mixed = AddMaterial(s, "Mixed", kMixTint.r, kMixTint.g, kMixTint.b);
  Map(mixed, "Diffuse", {"T_mix.png"});
  mixed->set_metadata(R"({"diffuseMixMode": "OVERLAY", "diffuseMixIndex": 0})");
  auto* glass = AddMaterial(s, "Glass");
  Map(glass, "Diffuse", {"T_glass.png"});
  Map(glass, "Bump", {"N_flat.png"});
  Map(glass, "EnvAlpha", {"A_glass.png"});
  Map(glass, "Light", {"L_light.png"});
  for (const Quad& q : kQuads)
    if (std::string(q.name) != "Diffuse") AddGeom(s, std::string("Quad_") + q.name, "", Translation(q.x, q.y, 0), q.name, 8);
  // The foliage look reads its second set: full sun (u 1) at a crown's top (v 0).
  struct TwoSetVertex {
    float x, y, z, nx, ny, nz, u0, v0, u1, v1;
  };
  const std::vector<TwoSetVertex> foliage = {{-8, -8, 0, 0, 0, 1, 0, 1, 1, 0}, {8, -8, 0, 0, 0, 1, 1, 1, 1, 0},
                                             {-8, 8, 0, 0, 0, 1, 0, 0, 1, 0},  {8, 8, 0, 0, 0, 1, 1, 0, 1, 0}};
  const std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3};
  ScenePack::MeshFrame* frame = AddGeom(s, "Quad_Diffuse", "", Translation(kQuads[0].x, kQuads[0].y, 0))->add_meshframe();
  frame->set_time(0);
  ScenePack::Mesh* mesh = frame->add_mesh();
  mesh->set_materialname("Diffuse");
  mesh->set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2);
  mesh->set_numvertices(static_cast<int>(foliage.size()));
  mesh->set_vertices(Bytes(foliage.data(), foliage.size() * sizeof(TwoSetVertex)));
  mesh->set_numindices(static_cast<int>(indices.size()));
  mesh->set_indices(Bytes(indices.data(), indices.size() * 2));
  AddLight(s, "Sun", ScenePack::Light::DIRECTIONAL, Translation(0, 0, 500));  // shines along -z

  const D3DXVECTOR3 eye(0, 0, 100), at(0, 0, 0), up(0, 1, 0);
  D3DXMATRIX view, world;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixInverse(&world, nullptr, &view);
  world._31 = -world._31, world._32 = -world._32, world._33 = -world._33;  // the camera looks along -z
  AddCamera(s, "Cam", world, 0.7f, float(W) / H);
  return s;
}

struct MaterialPicture : ScenePictureDevice {
  MaterialPicture() : ScenePictureDevice(W, H) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenSceneDevice());
    dir = fbtest::FreshDir("scenes");
    const std::pair<const char*, DWORD> images[] = {
        {"T_red.png", kRed},     {"N_flat.png", kFlatNormal}, {"E_sky0.png", kSky}, {"E_sky1.png", kSky}, {"E_sky2.png", kSky}, {"E_sky3.png", kSky}, {"E_sky4.png", kSky},
        {"E_sky5.png", kSky},   {"T_grey.png", kGrey},
        {"L_light.png", kLight}, {"T_mix.png", kMix},         {"T_glass.png", kGlass}, {"A_glass.png", kMask}};
    for (const auto& [name, colour] : images) {
      const fixtures::Bytes png = fixtures::Png(4, 4, std::vector<D3DCOLOR>(16, colour));
      std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    }
    disk.SetPath(dir.string());
    Storage::GetMainStorage().AddStorage(&disk, true);
    ReleaseEffectManager();  // the shipped catalogue of the program's resources
  }
  void TearDown() override {
    Storage::GetMainStorage().RemoveStorage(&disk);
    CloseSceneDevice();  // the process's cubes (environment cache, normalization map) keep references
  }
  std::vector<DWORD> Frame(Scene& scene) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.f, 0);
    device->BeginScene();
    scene.Render();
    device->EndScene();
    return BackBuffer();
  }
  // The pixel at the centre of the quad.
  DWORD At(const std::vector<DWORD>& px, Scene& scene, const Quad& q) {
    const Camera& camera = *scene.m_pCurrentCamera;
    const D3DXMATRIX viewProjection = camera.m_view * camera.m_projection;
    D3DXVECTOR3 clip, world(q.x, q.y, 0);
    D3DXVec3TransformCoord(&clip, &world, &viewProjection);
    const int x = int((clip.x + 1) / 2 * W), y = int((1 - clip.y) / 2 * H);
    return px[y * W + x] & 0xFFFFFF;
  }
  static bool Near(DWORD got, Colour want, int tolerance) {
    auto ch = [](float c) { return int(std::lround(std::clamp(c, 0.0f, 1.0f) * 255)); };
    const int w[3] = {ch(want.r), ch(want.g), ch(want.b)};
    const int g[3] = {int((got >> 16) & 255), int((got >> 8) & 255), int(got & 255)};
    for (int i = 0; i < 3; ++i)
      if (std::abs(w[i] - g[i]) > tolerance) return false;
    return true;
  }

  std::filesystem::path dir;
  Storage::CDiskStorage disk;
};

TEST_F(MaterialPicture, LooksDrawTheirFormulaAndTheGlassFollowsItsTuning) {
  WriteSceneFile(dir, LooksScene(), "looks.sss");
  Scene scene(device);
  scene.LoadSceneFile("looks.sss", nullptr);
  ASSERT_TRUE(scene.m_pCurrentCamera);
  CStateManager* sm = CStateManager::Instance();
  sm->SetRenderState(D3DRS_FOGDENSITY, 0);  // no fog: the formulas without their fog term
  sm->SetRenderState(D3DRS_AMBIENT, 0);

  // The window glass as the landscape sets it up: the water cube and the specular cube put in
  // by code, its own pattern, its tunable components bound under "Windows.".
  IDirect3DCubeTexture9* environment = nullptr;
  IDirect3DCubeTexture9* specular = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &environment, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &specular, nullptr), D3D_OK);
  for (auto [cube, colour] : {std::pair{environment, DWORD(0xFFFFFFFF)}, std::pair{specular, kSpecular}})
    for (int face = 0; face < 6; ++face) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0), D3D_OK);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = colour;
      cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
  Material* glass = scene.FindMaterial("Glass");
  ASSERT_TRUE(glass);
  glass->m_effect.m_environmentMap.SetCubeTexture(environment);
  glass->m_effect.m_specularMap.SetCubeTexture(specular);
  environment->Release();
  specular->Release();
  glass->m_effect.SetPresent(MaterialEffect::kEnvironment, true);
  glass->m_effect.SetPresent(MaterialEffect::kSpecular, true);
  glass->m_effect.m_effectPattern = "Metal2\\.0";
  glass->m_bDirty = true;
  glass->Prepare();
  ASSERT_TRUE(glass->m_effect.m_bReady);
  ASSERT_EQ(glass->m_effect.m_effect.GetName(), "Metal2.0");
  WindowTuning tuning(*glass, {"Windows.FresnelPow 1", "Windows.MinReflect 1", "Windows.ReflectFactor 0"});

  const std::vector<DWORD> first = Frame(scene);
  const std::pair<const char*, std::string> effects[] = {
      {"Diffuse", "BasicDiffuse"}, {"Bumped", "BasicDiffuseBumpOmni"}, {"Sky", "BasicEnvironment"},
      {"Lit", "BasicDiffuseLight"}, {"Mixed", "MatDiffMix_Diffuse"}};
  for (const auto& [material, effect] : effects) {
    ASSERT_TRUE(scene.FindMaterial(material)->m_effect.m_bReady) << material;
    EXPECT_EQ(scene.FindMaterial(material)->m_effect.m_effect.GetName(), effect);
  }
  // Lit from straight above with no ambient: the light term is the material's diffuse colour.
  const Colour mix = Of(kMix);
  const Colour overlay{Overlay(mix.r, kMixTint.r), Overlay(mix.g, kMixTint.g), Overlay(mix.b, kMixTint.b)};
  const Colour expected[] = {
      Of(kRed) * (kDimmed * 1.05f),             // fixed-function stages: texture times the lit colour, with the ground's bounce
      Grade(Of(kRed) * kDimmed),                // the flat normal map leaves the normal as it is
      Grade(Of(kSky)),                          // the sky, unlit
      Grade(Of(kGrey) * Of(kLight) * 2),        // colour times twice the light map
      Grade(overlay * kMixTint),                // the mix with the material colour, then lit
  };
  for (int i = 0; i < 5; ++i) {
    const DWORD got = At(first, scene, kQuads[i]);
    EXPECT_TRUE(Near(got, expected[i], 3)) << kQuads[i].name << std::hex << " got " << got;
  }

  // Seen head-on the glass reflects MinReflect times ReflectFactor of the white cube: from none
  // to all of it the next frame.
  const DWORD before = At(first, scene, kQuads[5]);
  tuning.Set("Windows.ReflectFactor", 1);
  EXPECT_EQ(glass->m_effect.m_pTechnique->FindVariable("FresnelParams")->m_pVariable->m_vValue.z, 1.0f);
  const DWORD after = At(Frame(scene), scene, kQuads[5]);
  EXPECT_GT(after & 255, (before & 255) + 40) << std::hex << before << " -> " << after;
  const std::vector<DWORD> again = Frame(scene);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(At(again, scene, kQuads[i]), At(first, scene, kQuads[i])) << kQuads[i].name;
}

}  // namespace
