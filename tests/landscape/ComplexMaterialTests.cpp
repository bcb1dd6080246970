// The complex-material step on a recording device: which materials end on which blending effect
// with which colour ramp from the landscape's own table, one row per kind of material.

#include <gtest/gtest.h>

#include "Graphics/Material.h"
#include "Fellbrook.h"
#include "LandscapeScene.h"
#include "Utils/Log.h"

using namespace scenetest;
using landtest::Map;

namespace {

constexpr D3DCOLOR kGrass = 0xFF40A020, kRock = 0xFF808070, kEarth = 0xFF705030, kLight = 0xFF808080,
                   kMask = 0xFFFFFFFF;

struct Row {
  const char* material;
  std::vector<const char*> maps;  // record type names, each over its own image
  const char* metadata;           // null: none
  const char* pattern;            // set by code before the step; null: as loaded
  bool preparedBefore;            // drawn (prepared) once before the step
  const char* wantPattern;
  const char* wantEffect;         // null: no effect chosen
  bool wantRamp;                  // keys and a binding under "MultiMaterials.<material>.ColorRamp."
  float min, max;                 // the ramp it ends with
};

const Row kRows[] = {
    {"Ground_ramp", {"Diffuse", "Diffuse2", "Light"}, nullptr, nullptr, false, "MultiMaterial.*",
     "MultiMaterialTwoDiffuseLightNormalZMask", true, 0.25f, 0.65f},
    // The colour mix's choice stands, whether it was made before the step or by the step's own preparation.
    {"Ground_mixed", {"Diffuse", "Diffuse2", "Light"}, R"({"diffuseMixMode":"MULTIPLY","diffuseMixIndex":1})",
     nullptr, true, "MatDiffMix.*", "MatDiffMix_TwoDiffuseLightNormalZMask", true, 0.6f, 0.85f},
    {"Ground_mixed_late", {"Diffuse", "Diffuse2", "Light"}, R"({"diffuseMixMode":"SCREEN"})", nullptr, false,
     "MatDiffMix.*", "MatDiffMix_TwoDiffuseLightNormalZMask", true, 0.1f, 0.3f},
    {"Ground_three", {"Diffuse", "Diffuse2", "Diffuse3", "Alpha", "Light"}, nullptr, nullptr, false, "MultiMaterial.*",
     "MultiMaterialThreeDiffuseLightAlphaMaskNormalZMask", true, 0.55f, 0.8f},
    // Missing from the table: the created keys leave the blend factor as it is.
    {"Ground_untabled", {"Diffuse", "Diffuse2", "Light"}, nullptr, nullptr, false, "MultiMaterial.*",
     "MultiMaterialTwoDiffuseLightNormalZMask", true, 0.f, 1.f},
    // Blended by the alpha map: its effect has no ramp, so it gets neither keys nor a binding.
    {"Ground_masked", {"Diffuse", "Diffuse2", "Alpha", "Light"}, nullptr, nullptr, false, "MultiMaterial.*",
     "MultiMaterialTwoDiffuseLightAlphaMask", false, 0, 0},
    // The pattern alone brings a material in; no blending effect fits one colour map.
    {"Forced", {"Diffuse", "Light"}, nullptr, "MultiMaterial.*", false, "MultiMaterial.*", nullptr, false, 0, 0},
    // Neither a second colour map nor the pattern: left for its first draw.
    {"Plain", {"Diffuse", "Light"}, nullptr, nullptr, false, "Basic.*", nullptr, false, 0, 0},
};

const std::vector<std::string> kTable = {
    "MultiMaterials.Ground_ramp.ColorRamp.Min 0.25",  "MultiMaterials.Ground_ramp.ColorRamp.Max 0.65",
    "MultiMaterials.Ground_mixed.ColorRamp.Min 0.6",  "MultiMaterials.Ground_mixed.ColorRamp.Max 0.85",
    "MultiMaterials.Ground_mixed_late.ColorRamp.Min 0.1", "MultiMaterials.Ground_mixed_late.ColorRamp.Max 0.3",
    "MultiMaterials.Ground_three.ColorRamp.Min 0.55", "MultiMaterials.Ground_three.ColorRamp.Max 0.8",
    "MultiMaterials.Ground_masked.ColorRamp.Min 0.4", "MultiMaterials.Ground_masked.ColorRamp.Max 0.5"};

const char* Image(const std::string& type) {
  if (type == "Diffuse") return "T_rock.png";
  if (type == "Diffuse2") return "T_grass.png";
  if (type == "Diffuse3") return "T_earth.png";
  if (type == "Light") return "L_ground.png";
  return "A_mask.png";
}

ScenePack::Scene RowsScene() {
  ScenePack::Scene s;
  for (const Row& r : kRows) {
    auto* m = AddMaterial(s, r.material);
    for (const char* type : r.maps) Map(m, type, Image(type), std::string(type) == "Light" ? 1 : 0);
    if (r.metadata) m->set_metadata(r.metadata);
    AddGeom(s, std::string("Obj_") + r.material, "", Translation(0, 0, 0), r.material);
  }
  // A second object with the first row's material: one more binding of the same keys.
  AddGeom(s, "Obj_Ground_ramp_shared", "", Translation(5, 0, 0), kRows[0].material);
  return s;
}

struct ComplexMaterials : RecordingDevice {
  void SetUp() override {
    RecordingDevice::SetUp();
    for (auto [name, colour] : {std::pair{"T_rock.png", kRock}, {"T_grass.png", kGrass}, {"T_earth.png", kEarth},
                                {"L_ground.png", kLight}, {"A_mask.png", kMask}})
      assets.Image(name, colour);
    assets.Scene(RowsScene(), "rows.sss");
  }
  void TearDown() override {
    land.reset();
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    ReleaseEffectManager();
    RecordingDevice::TearDown();
  }
  CFellbrook& Load() {
    land = std::make_unique<landtest::Landscape>(device, "rows.sss");
    Scene& scene = *land->App().m_pMainScene;
    for (const Row& r : kRows) {
      Material* m = scene.FindMaterial(r.material);
      EXPECT_TRUE(m) << r.material;
      if (!m) continue;
      if (r.pattern) m->m_effect.m_effectPattern = r.pattern, m->m_bDirty = true;
      if (r.preparedBefore) m->Prepare();
    }
    return land->App();
  }
  static std::string Key(const Row& r, const char* end) {
    return std::string("MultiMaterials.") + r.material + ".ColorRamp." + end;
  }

  landtest::AssetFolder assets;
  std::unique_ptr<landtest::Landscape> land;
};

TEST_F(ComplexMaterials, EachKindEndsOnItsEffectAndRamp) {
  assets.Text("ColorRamp.txt", kTable);
  CFellbrook& app = Load();
  const size_t logMark = GetMainLog().GetText().size();
  app.InitComplexMaterials();
  const std::string log = GetMainLog().GetText().substr(logMark);

  for (const Row& r : kRows) {
    SCOPED_TRACE(r.material);
    Material& m = *app.m_pMainScene->FindMaterial(r.material);
    EXPECT_EQ(m.m_effect.m_effectPattern, r.wantPattern);
    if (r.wantEffect) {
      ASSERT_TRUE(m.m_effect.m_bReady);
      EXPECT_EQ(m.m_effect.m_effect.GetName(), r.wantEffect);
    } else {
      EXPECT_FALSE(m.m_effect.m_bReady);
    }
    EXPECT_EQ(app.m_ownTuning.Exists(Key(r, "Min")) && app.m_ownTuning.Exists(Key(r, "Max")),
              r.wantRamp || std::string(r.material) == "Ground_masked");  // a table line that names it stays
    const size_t bindings = r.material == std::string("Ground_ramp") ? 2u : 1u;
    EXPECT_EQ(app.m_ownTuning.CountBindings(Key(r, "Min")), r.wantRamp ? bindings : 0u);
    if (r.wantRamp) {
      const VariableSlot* ramp = m.m_effect.m_pTechnique->FindVariable("ColorRamp");
      ASSERT_TRUE(ramp);
      const D3DXVECTOR4 v = ramp->m_pVariable->m_vValue;
      EXPECT_FLOAT_EQ(v.x, r.min);
      EXPECT_FLOAT_EQ(v.y, r.max);
      EXPECT_EQ(v.z, 1.f);
      EXPECT_EQ(v.w, 1.f);
    }
  }
  // The forced one was prepared by the step, and its failure said so; the plain one was not touched.
  EXPECT_NE(log.find("Forced: FAILED to find suitable effect \"MultiMaterial.*\" with maps: Diffuse Light"),
            std::string::npos) << log;
  EXPECT_FALSE(app.m_pMainScene->FindMaterial("Forced")->m_bDirty);
  EXPECT_TRUE(app.m_pMainScene->FindMaterial("Plain")->m_bDirty);
  // The shell's tuning set holds none of it.
  EXPECT_FALSE(app.m_Tuning.Exists(Key(kRows[0], "Min")));
}

TEST_F(ComplexMaterials, WithoutTheTableEveryRampRunsFromZeroToOne) {
  CFellbrook& app = Load();
  const size_t logMark = GetMainLog().GetText().size();
  app.InitComplexMaterials();
  EXPECT_NE(GetMainLog().GetText().find("Error: Failed to open strings file name \"ColorRamp.txt\".", logMark),
            std::string::npos);
  for (const Row& r : kRows) {
    if (!r.wantRamp) continue;
    SCOPED_TRACE(r.material);
    Material& m = *app.m_pMainScene->FindMaterial(r.material);
    const D3DXVECTOR4 v = m.m_effect.m_pTechnique->FindVariable("ColorRamp")->m_pVariable->m_vValue;
    EXPECT_EQ(v, D3DXVECTOR4(0, 1, 1, 1));
  }
}

}  // namespace
