// Every material of the generated scenes must reach an effect of the renderer's catalogue the way
// a material chooses one: real materials built from the scene records (their present maps as
// loading fills the eleven slots), the pattern the landscape's set-up gives them, the switch to
// "MatDiffMix.*" that a colour-mix property makes, over the shipped catalogue embedded as the
// renderer embeds it. A material that reaches nothing is never ready and its meshes are not drawn.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../d3dapp/RecordingDevice.h"
#include "D3DApplication/BufferManager.h"
#include "Graphics/EffectManager.h"
#include "Graphics/Material.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "TestRoot.h"
#include "Utils/Log.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScenePack::Scene Load(const std::string& name) {
  ScenePack::Scene scene;
  EXPECT_TRUE(scene.ParseFromString(ReadAll(fbtest::BuildPath("generated/assets/" + name)))) << name;
  return scene;
}

// The effect of the choice, "" when it found none.
std::string Choose(Material& m) {
  m.m_effect.ChooseEffect();
  m.ApplyColourMix();
  return m.m_effect.m_bEffectFound ? m.m_effect.m_effect.GetName() : "";
}

std::string MapList(const Material& m) {
  std::string maps;
  for (const MapSlot& slot : m.m_effect.m_mapTable)
    if (slot.m_bPresent) maps += " " + slot.m_name;
  return maps;
}

struct Scenes : RecordingDevice {
  void SetUp() override {
    RecordingDevice::SetUp();
    assets.SetPath(fbtest::BuildPath("generated/assets").string());
    Storage::GetMainStorage().AddStorage(&assets, true);
    ReleaseEffectManager();  // the shipped catalogue of this program's resources
    for (const char* file : {"Fellbrook.SSS", "Train_01.SSS", "Butterflies.SSS", "Skybox.sss"}) {
      ScenePack::Scene records = Load(file);
      auto& scene = scenes.emplace_back(std::make_unique<Scene>(device));
      TextureImageTable images;
      for (const auto& image : records.textureimage()) images[image.name()] = &image;
      for (const auto& record : records.material()) {
        // Skybox.sss is a scene of its own, whose Sky_cube is the same record as the main scene's.
        if (materials.count(record.name())) continue;
        materials[record.name()] = std::make_unique<Material>(record, images, scene.get());
      }
      if (std::string(file) == "Skybox.sss") continue;
      for (const auto& g : records.geomobject())
        for (const auto& frame : g.meshframe())
          for (const auto& mesh : frame.mesh()) mainObjects[g.object().name()].push_back(mesh.materialname());
    }
  }
  void TearDown() override {
    materials.clear();
    scenes.clear();
    ReleaseEffectManager();
    Storage::GetMainStorage().RemoveStorage(&assets);
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    // The process's environment cubes keep the sky cube, and with it the device, to the end.
    device->Release();
    device = nullptr;
    RecordingDevice::TearDown();
  }
  Material* First(const std::string& object) {
    auto it = mainObjects.find(object);
    return it == mainObjects.end() || it->second.empty() ? nullptr : materials.at(it->second[0]).get();
  }

  Storage::CDiskStorage assets;
  std::vector<std::unique_ptr<Scene>> scenes;
  std::map<std::string, std::unique_ptr<Material>> materials;  // by name; unique across the scenes
  std::map<std::string, std::vector<std::string>> mainObjects;  // object -> materials, first mesh first
  std::map<std::string, std::string> effects;                   // what each material ends on
  std::map<std::string, std::string> repointed;  // materials the landscape draws by an effect name
};

TEST_F(Scenes, EveryMaterialReachesItsCatalogueDefinition) {
  const std::string logStart = GetMainLog().GetText();
  // The landscape's set-up steps, in loading order, as far as they change patterns and map marks;
  // every other material is prepared with its own maps and the default pattern when first drawn.
  // Complex materials: every material with a second colour map turns to the MultiMaterial family.
  // Butterflies.SSS is loaded later, so its materials are not among them.
  for (const auto& [object, names] : mainObjects)
    for (const std::string& name : names) {
      Material& m = *materials.at(name);
      if (name.rfind("Butterfly_", 0) == 0 || effects.count(name) || !m.m_effect.IsPresent(MaterialEffect::kDiffuse2))
        continue;
      if (m.m_effect.m_effectPattern != "MatDiffMix.*") m.m_effect.m_effectPattern = "MultiMaterial.*";
      effects[name] = Choose(m);
    }
  // Waterfall: the pond's water draws through the projection, environment and depth targets,
  // the foams with their own effect, both looked up by name.
  if (Material* water = First("Water_high_01")) {
    for (auto slot : {MaterialEffect::kProjection, MaterialEffect::kEnvironment, MaterialEffect::kEnvironmentAlpha,
                      MaterialEffect::kBump})
      water->m_effect.SetPresent(slot, true);
    water->m_effect.SetPresent(MaterialEffect::kDiffuse, false);
    water->m_effect.SetPresent(MaterialEffect::kDiffuseAlpha, false);
    water->m_effect.m_effectPattern = "WaterfallAlpha";
    repointed[water->m_name] = "WaterfallAlpha";
  }
  for (const char* foam : {"Water_high_foam_01", "Water_low_foam_01"})
    if (Material* m = First(foam)) {
      m->m_effect.m_effectPattern = "WaterfallFoamSimple";
      repointed[m->m_name] = "WaterfallFoamSimple";
    }
  // River: the water surface takes the object out of the scene and draws it with its own effect file.
  if (Material* river = First("Water_low_01")) repointed[river->m_name] = "JapaneseWater.fx";
  // Window glass: the water cube as environment, Specular.dds as specular map.
  if (materials.count("Bump_window_01")) {
    Material& glass = *materials.at("Bump_window_01");
    glass.m_effect.SetPresent(MaterialEffect::kEnvironment, true);
    glass.m_effect.SetPresent(MaterialEffect::kSpecular, true);
    glass.m_effect.m_effectPattern = "Metal2\\.0";
    effects["Bump_window_01"] = Choose(glass);
  }
  // Trains: every part of every train draws with the train paint effect.
  const std::regex firstPart(R"((Train_(\d+))+_01)");
  for (const auto& [object, names] : mainObjects) {
    std::smatch match;
    if (!std::regex_match(object, match, firstPart)) continue;
    const std::regex parts(match[1].str() + "_[0-9]+");
    for (const auto& [part, partNames] : mainObjects)
      if (std::regex_match(part, parts))
        for (const std::string& name : partNames) {
          materials.at(name)->m_effect.m_effectPattern = "Diffuse2.0";
          effects[name] = Choose(*materials.at(name));
        }
  }
  for (auto& [name, m] : materials)
    if (!effects.count(name) && !repointed.count(name)) effects[name] = Choose(*m);

  // What each material ends on, per material.
  const std::map<std::string, std::string> expected = {
      {"Terrain_valley", "MultiMaterialThreeDiffuseLightAlphaMaskNormalZMask"},
      {"Terrain_outer", "MatDiffMix_TwoDiffuseLightNormalZMask"},
      {"Far_hills", "MultiMaterialTwoDiffuseLightNormalZMask"},
      {"Pondbed", "MultiMaterialTwoDiffuseLightNormalZMask"},
      {"Riverbed", "MultiMaterialTwoDiffuseLightAlphaMask"},
      {"Rock_granite", "BasicDiffuseBumpOmni"},
      {"Rock_granite_shaded", "BasicDiffuseBumpOmni"},
      {"Cliff_stone", "BasicDiffuseBumpLightmapOmni"},
      {"Cliff_wet", "BasicDiffuseBumpLightmapOmni"},
      {"Rock_wet", "BasicDiffuseBumpOmni"},
      {"Bark_birch", "BasicDiffuseBumpOmni"},
      {"Bark_pine", "BasicDiffuseBumpOmni"},
      {"Roof_tiles", "BasicDiffuseBumpOmni"},
      {"Wood_planks", "BasicDiffuseBumpOmni"},
      {"Stone_masonry", "BasicDiffuseBumpOmni"},
      {"Rail_track", "BasicDiffuseBumpOmni"},
      {"Metal_dark", "BasicDiffuseBumpOmni"},
      {"Pondweed", "BasicDiffuse"},
      {"Tunnel_dark", "BasicDiffuseBumpOmni"},
      {"Train_wheels", "BasicDiffuseBumpOmni"},
      {"Plaster_house_01", "MatDiffMix_DiffuseLight"},
      {"Plaster_house_02", "MatDiffMix_DiffuseLight"},
      {"Plaster_house_03", "MatDiffMix_DiffuseLight"},
      {"Leaves_birch", "BasicDiffuse"},
      {"Leaves_oak", "BasicDiffuse"},
      {"Needles_fir", "BasicDiffuse"},
      {"Grass_blades", "BasicDiffuse"},
      {"Leaves_reed", "BasicDiffuse"},
      {"Grass_far", "BasicDiffuse"},
      {"Bush_twigs", "BasicDiffuse"},
      {"Treeline_far", "BasicDiffuse"},
      {"Crown_proxy", "BasicDiffuse"},
      {"Butterfly_wings_01", "BasicDiffuse"},
      {"Butterfly_wings_02", "BasicDiffuse"},
      {"Butterfly_wings_03", "BasicDiffuse"},
      {"Butterfly_wings_04", "BasicDiffuse"},
      {"Butterfly_wings_05", "BasicDiffuse"},
      {"Bump_window_01", "Metal2.0"},
      {"Water_river", "JapaneseWater.fx"},
      {"Water_pond", "WaterfallAlpha"},
      {"Foam_high", "WaterfallFoamSimple"},
      {"Foam_low", "WaterfallFoamSimple"},
      {"Water_rapids", "BasicDiffuseLightEnvironmentBumpFrensel"},
      {"Train_loco_01", "Diffuse2.0"},
      {"Train_coach_01", "Diffuse2.0"},
      {"Train_loco_02", "Diffuse2.0"},
      {"Train_wagon_02", "Diffuse2.0"},
      {"Sky_cube", "BasicEnvironment"},
      {"Sun_disc", "BasicDiffuseAlpha"},
  };
  EffectManager* manager = GetEffectManager(Storage::GetMainStorage());
  std::set<std::string> seen;
  for (const auto& [name, m] : materials) {
    const bool byName = repointed.count(name) != 0;
    std::string effect = byName ? repointed.at(name) : effects.at(name);
    std::printf("%-20s %-22s{%s } -> %s%s\n", name.c_str(), m->m_effect.m_effectPattern.c_str(), MapList(*m).c_str(),
                effect.empty() ? "(nothing)" : effect.c_str(), byName ? " (by name)" : "");
    // An effect the landscape names must fit the maps it gives the material, once it is shipped.
    if (byName && effect != "JapaneseWater.fx" && manager->FindEffect(effect)) {
      EXPECT_EQ(Choose(*m), effect) << name;
    }
    auto it = expected.find(name);
    if (it == expected.end()) {
      ADD_FAILURE() << name << " is not listed; it ends on " << effect;
      continue;
    }
    EXPECT_EQ(effect, it->second) << name;
    seen.insert(name);
  }
  for (const auto& [name, effect] : expected) EXPECT_TRUE(seen.count(name)) << name << " is listed but in no scene";
  Material plain;  // the mesh loader's stand-in for a material the scene lacks
  EXPECT_EQ(Choose(plain), "BasicEmpty");
  const std::string log = GetMainLog().GetText().substr(logStart.size());
  for (const char* problem : {"FAILED to find suitable effect", "unknown map id", "FAILED to find and load texture",
                              "Unknown color mix mode", "not valid JSON"})
    EXPECT_EQ(log.find(problem), std::string::npos) << log;
}

// The choice itself, on cases whose outcome the catalogue's order decides.
TEST(EffectChoice, FirstFittingDefinitionInCatalogueOrderWins) {
  ReleaseEffectManager();
  EffectManager* manager = GetEffectManager(Storage::GetMainStorage());
  auto find = [&](const std::vector<std::string>& maps, const std::string& pattern) -> std::string {
    Effect* e = manager->FindSuitableEffect(maps, pattern);
    return e ? e->GetName() : "";
  };
  EXPECT_EQ(find({"Diffuse", "Alpha"}, "Basic.*"), "BasicDiffuseAlpha");
  EXPECT_EQ(find({"Bump", "Environment"}, "Basic.*"), "");
  EXPECT_EQ(find({"Diffuse"}, "Basic.*"), "BasicDiffuse");
  EXPECT_EQ(find({"Bump", "Environment", "Diffuse"}, "Basic.*"), "BasicDiffuseEnvironmentBump");
  EXPECT_EQ(find({"Light", "Diffuse"}, "MatDiffMix.*"), "MatDiffMix_DiffuseLight");
  EXPECT_EQ(find({"Diffuse", "Bump"}, "MatDiffMix.*"), "");
  EXPECT_EQ(find({"Diffuse"}, "Basic"), "");
  EXPECT_EQ(find({}, "Basic.*"), "BasicEmpty");
  ReleaseEffectManager();
}

}  // namespace
