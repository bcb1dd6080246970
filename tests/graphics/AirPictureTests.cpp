// The air of the shipped effects drawn on the GL device under Xvfb: a black and a white surface
// put at growing distances from the eye (the eye position is a variable, so one quad over the
// whole target stands for a surface that far away), looking toward the landscape's sun, away
// from it and across. The surfaces keep their contrast near by, lose a little of it at 1000
// units and most of it at 5000, and far away both become the sky's colour just above the
// horizon in that heading: gold toward the sun, cooler away from it. Fog.Density's fog comes on
// top.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "GLTestDevice.h"
#include "Graphics/Effect.h"
#include "Graphics/EffectManager.h"
#include "Platform/D3DX9.h"
#include "Storage/ResourceStorage.h"
#include "common/Look.h"
#include "common/SkyModel.h"

namespace {

constexpr int kSize = 16;
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};

struct Vertex {
  float position[3], normal[3], uv0[2], uv1[2];
};

// A heading (degrees counter-clockwise from east) 1.5 degrees above the horizon, as a skyline.
fbgen::Vec3 Heading(double degrees) {
  const double a = degrees * kPi / 180, e = 1.5 * kPi / 180;
  return {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
}

double SunHeading() { return std::atan2(fbgen::kToSun.y, fbgen::kToSun.x) * 180 / kPi; }

// The sky's colour there, graded as shader model 3 grades every pixel.
Rgb SkyAt(fbgen::Vec3 dir, bool sm3) {
  const fbgen::Vec3 c = fbgen::SkyColour(dir, false);
  auto g = [&](double v) { return sm3 ? std::pow(v, 0.95) : v; };
  return {g(c.x), g(c.y), g(c.z)};
}

struct AirPictures : GLTestDevice, ::testing::WithParamInterface<std::tuple<const char*, int>> {
  AirPictures() : GLTestDevice({kSize, kSize}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    CStateManager::Instance()->Initialise(device);
    manager = std::make_unique<EffectManager>(&resources);
    // The second set at (1, 0) throughout: foliage's full sun at the crown's top (the maps of
    // these pictures are flat, so no other look reads it).
    const Vertex quad[6] = {{{-1, 1, 0}, {0, 0, 1}, {0, 0}, {1, 0}}, {{1, 1, 0}, {0, 0, 1}, {1, 0}, {1, 0}},
                            {{-1, -1, 0}, {0, 0, 1}, {0, 1}, {1, 0}}, {{1, 1, 0}, {0, 0, 1}, {1, 0}, {1, 0}},
                            {{1, -1, 0}, {0, 0, 1}, {1, 1}, {1, 0}},  {{-1, -1, 0}, {0, 0, 1}, {0, 1}, {1, 0}}};
    ASSERT_EQ(device->CreateVertexBuffer(sizeof quad, 0, 0, D3DPOOL_MANAGED, &stream, nullptr), D3D_OK);
    void* p;
    stream->Lock(0, 0, &p, 0);
    std::memcpy(p, quad, sizeof quad);
    stream->Unlock();
    for (DWORD texel : {0xFF000000u, 0xFFFFFFFFu}) {
      IDirect3DTexture9* t = nullptr;
      ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
      D3DLOCKED_RECT lr;
      t->LockRect(0, &lr, nullptr, 0);
      *static_cast<DWORD*>(lr.pBits) = texel;
      t->UnlockRect(0);
      flat.push_back(t);
    }
  }
  void TearDown() override {
    manager.reset();
    for (IDirect3DTexture9* t : flat) t->Release();
    if (stream) stream->Release();
    CloseDevice();
  }

  // The colour a white (or black) surface draws at distance d along view, with the landscape's
  // sun, under the effect and technique of the case.
  Rgb Draw(fbgen::Vec3 view, double d, bool white, float fogDensity = 0, Rgb fog = {0, 0, 0}) {
    const auto& [name, technique] = GetParam();
    Effect* source = manager->FindEffect(name);
    EXPECT_NE(source, nullptr) << name;
    if (!source) return {};
    Effect effect;
    effect.CopyFrom(*source);
    Technique& t = effect.GetTechnique(technique);
    auto var = [&](const std::string& n) { return t.GetVariable(n).m_pVariable; };
    const float level = white ? 1.f : 0.f;
    D3DXMATRIX identity, view0, projection, wvp, transposed;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 eye(0, 0, 10), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view0, &eye, &at, &up);
    D3DXMatrixOrthoLH(&projection, 2, 2, 1, 20);
    wvp = view0 * projection;
    var("WorldViewProjectionMatrix")->SetMatrix(*D3DXMatrixTranspose(&transposed, &wvp));
    var("WorldMatrix")->SetMatrix(*D3DXMatrixTranspose(&transposed, &identity));
    var("EyePosition")->SetVector({float(-view.x * d), float(-view.y * d), float(-view.z * d), 0});
    var("FogDensity")->SetVector({fogDensity, fogDensity, fogDensity, fogDensity});
    var("FogColor")->SetVector({float(fog.r), float(fog.g), float(fog.b), 1});
    var("LightDirection")->SetVector({float(-fbgen::kToSun.x), float(-fbgen::kToSun.y), float(-fbgen::kToSun.z), 0});
    var("LightMaterialDiffuse")->SetVector({0, 0, 0, 1});
    var("LightMaterialAmbient")->SetVector({level, level, level, 0});
    var("MaterialDiffuse")->SetVector({level, level, level, 1});
    var("TextureFactor")->SetInteger(static_cast<int32_t>(0xFF000000u));
    var("Diffuse")->SetTexture(flat[white]);
    var("DiffuseAddressU")->SetInteger(D3DTADDRESS_CLAMP);
    var("DiffuseAddressV")->SetInteger(D3DTADDRESS_CLAMP);
    CStateManager* sm = CStateManager::Instance();
    sm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    sm->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    sm->SetRenderState(D3DRS_LIGHTING, FALSE);
    sm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    for (uint32_t p = 0; p < t.GetPassCount(); ++p) {
      t.GetPass(p).Apply();
      device->SetStreamSource(0, stream, 0, sizeof(Vertex));
      EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    }
    EXPECT_EQ(device->EndScene(), D3D_OK);
    const DWORD c = Read(device, back)[kSize / 2 * kSize + kSize / 2];
    return {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0};
  }

  bool Sm3() const { return std::get<1>(GetParam()) == 0; }

  Storage::CResourceStorage resources;
  std::unique_ptr<EffectManager> manager;
  IDirect3DVertexBuffer9* stream = nullptr;
  std::vector<IDirect3DTexture9*> flat;  // black, white
};

double MinContrast(Rgb white, Rgb black) {
  return std::min({white.r - black.r, white.g - black.g, white.b - black.b});
}
double MaxContrast(Rgb white, Rgb black) {
  return std::max({white.r - black.r, white.g - black.g, white.b - black.b});
}
double Apart(Rgb a, Rgb b) { return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)}); }
std::string Text(Rgb c) {
  char s[64];
  std::snprintf(s, sizeof s, "(%.3f, %.3f, %.3f)", c.r, c.g, c.b);
  return s;
}

TEST_P(AirPictures, NearSurfacesKeepTheirContrastAndFarOnesLoseIt) {
  for (double heading : {SunHeading(), SunHeading() + 180, SunHeading() + 90}) {
    const fbgen::Vec3 view = Heading(heading);
    const Rgb nearWhite = Draw(view, 50, true), nearBlack = Draw(view, 50, false);
    EXPECT_GT(MinContrast(nearWhite, nearBlack), 0.97) << heading << ": " << Text(nearWhite) << " over " << Text(nearBlack);
    const Rgb white1000 = Draw(view, 1000, true), black1000 = Draw(view, 1000, false);
    EXPECT_GT(MinContrast(white1000, black1000), 0.85) << heading << " at 1000";
    EXPECT_LT(MaxContrast(white1000, black1000), 0.975) << heading << " at 1000";
    const Rgb white5000 = Draw(view, 5000, true), black5000 = Draw(view, 5000, false);
    EXPECT_LT(MaxContrast(white5000, black5000), 0.5) << heading << " at 5000";
    EXPECT_GT(MinContrast(white5000, black5000), 0.05) << heading << " at 5000";
  }
}

// Far land converges on the sky behind it, and the air's colour turns with the sun.
TEST_P(AirPictures, FarSurfacesTakeTheSkysColourAtTheHorizon) {
  Rgb toward{}, away{}, skyToward{}, skyAway{};
  for (double heading = 0; heading < 360; heading += 45) {
    const fbgen::Vec3 view = Heading(SunHeading() + heading);
    const Rgb white = Draw(view, 80000, true), black = Draw(view, 80000, false), sky = SkyAt(view, Sm3());
    EXPECT_LT(Apart(white, black), 3.5 / 255) << heading << ": " << Text(white) << " and " << Text(black);
    EXPECT_LT(Apart(black, sky), 0.07) << heading << " off the sun: air " << Text(black) << ", sky " << Text(sky);
    if (heading == 0) toward = black, skyToward = sky;
    if (heading == 180) away = black, skyAway = sky;
  }
  // The horizon's warmth turns with the sun as the sky's does: gold toward it, cooler away.
  const double warmer = (toward.r - toward.b) - (away.r - away.b);
  const double skyWarmer = (skyToward.r - skyToward.b) - (skyAway.r - skyAway.b);
  EXPECT_GT(warmer, 0.05) << "toward the sun " << Text(toward) << ", away " << Text(away);
  EXPECT_NEAR(warmer, skyWarmer, 0.03) << "the sky: toward " << Text(skyToward) << ", away " << Text(skyAway);
}

TEST_P(AirPictures, FogDensityFogsOnTopOfTheAir) {
  const Rgb magenta{1, 0, 1};
  const Rgb fogged = Draw(Heading(SunHeading()), 3000, true, 0.002f, magenta);
  EXPECT_LT(Apart(fogged, magenta), 3.5 / 255) << Text(fogged);
  const Rgb clear = Draw(Heading(SunHeading()), 3000, true), thin = Draw(Heading(SunHeading()), 3000, true, 0.0001f, magenta);
  EXPECT_GT(thin.b - thin.g, clear.b - clear.g + 0.03) << "a little fog tints " << Text(clear) << " toward magenta: " << Text(thin);
}

// The air's constants, as a text: its declarations' lines in the order they come.
std::string AirConstants(const std::string& text) {
  std::string lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("static const", 0) == 0 && l.find(" Air") != std::string::npos) lines += l + "\n";
  return lines;
}

// Land, water, foam and particles share one air, written once in the material looks' library:
// a definition written by hand or the river's effect with other constants would part from the
// ground beside it in the distance.
TEST(AirConstants, EveryDefinitionThatShadesASurfaceCarriesTheLibrarysAir) {
  Storage::CResourceStorage resources;
  auto read = [&](const std::string& name) {
    std::string text;
    if (Storage::IStorageFile* f = resources.Open(name)) {
      text.resize(f->GetSize());
      f->Read(text.data(), f->GetSize());
      resources.Close(f);
    }
    return text;
  };
  const std::string library = AirConstants(read("BUMPVS.LUA"));
  ASSERT_NE(library.find("AirExtinction"), std::string::npos) << library;
  // The sky is the air's far end, the sun disc shines through it unlit, and depth passes draw no colour.
  const std::set<std::string> without = {"ENVIRONMENT.XML", "DIFFUSEALPHA.XML", "WATERDEPTH.XML", "WATERFALLDEPTH.XML"};
  std::vector<std::string> names;
  resources.List(".*\\.xml", &names);
  names.push_back("JapaneseWater.fx");
  int carrying = 0;
  for (const std::string& name : names) {
    const std::string text = read(name);
    ASSERT_FALSE(text.empty()) << name;
    if (text.find("<lua>") != std::string::npos) continue;  // its shaders come from the library itself
    const std::string air = AirConstants(text);
    if (without.count(name)) {
      EXPECT_EQ(air, "") << name;
      continue;
    }
    EXPECT_FALSE(air.empty()) << name << " has no air";
    for (size_t at = 0; at < air.size(); at += library.size()) EXPECT_EQ(air.substr(at, library.size()), library) << name;
    ++carrying;
  }
  EXPECT_GE(carrying, 20);
}

INSTANTIATE_TEST_SUITE_P(Looks, AirPictures,
                         ::testing::Combine(::testing::Values("BasicEmpty", "BasicDiffuse"), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, int>>& i) {
                           return std::string(std::get<0>(i.param)) + (std::get<1>(i.param) ? "_SM2" : "_SM3");
                         });

}  // namespace
