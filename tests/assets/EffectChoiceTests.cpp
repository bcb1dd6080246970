// Every material of the generated scenes must reach an effect of the renderer's catalogue the way
// a material chooses one: its present maps (as loading fills the eleven slots), the pattern the
// landscape's set-up gives it, and the switch to "MatDiffMix.*" that a colour-mix property makes.
// A material that reaches nothing is never ready and its meshes are not drawn.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Scene/Scene.pb.h"
#include "TestRoot.h"

namespace {

struct Definition {
  const char* name;
  std::vector<std::string> condition;
};

// The shipped catalogue in catalogue order (ascending upper-case storage name): effect name and
// condition maps. The first definition whose whole name matches the pattern and whose condition is
// exactly the material's map set wins.
const Definition kCatalogue[] = {
    {"BasicAlphaProjection", {"Alpha", "Projection"}},
    {"EnvironmentBump", {"Bump", "Environment"}},
    {"BasicDiffuse", {"Diffuse"}},
    {"BasicDiffuseAlpha", {"Diffuse", "Alpha"}},
    {"BasicDiffuseAlphaLight", {"Diffuse", "Light", "Alpha"}},
    {"BasicDiffuseBumpOmni", {"Diffuse", "Bump"}},
    {"BasicDiffuseBumpLightmapOmni", {"Diffuse", "Bump", "Light"}},
    {"BasicDiffuseBumpProjection", {"Diffuse", "Bump", "Projection"}},
    {"BasicDiffuseBumpSpecularOmni", {"Diffuse", "Bump", "EnvironmentAlpha"}},
    {"BasicDiffuseEnvironment", {"Diffuse", "Environment"}},
    {"BasicDiffuseEnvironmentAlpha", {"Diffuse", "Environment", "EnvironmentAlpha"}},
    {"BasicDiffuseEnvironmentBump", {"Bump", "Environment", "Diffuse"}},
    {"BasicDiffuseEnvironmentBumpFrensel", {"Bump", "Environment", "Diffuse"}},
    {"BasicDiffuseEnvironmentSpecular", {"Diffuse", "Environment", "Specular"}},
    {"BasicDiffuseEnvironmentSpecularBump", {"Bump", "Environment", "Specular", "Diffuse"}},
    {"BasicDiffuseEnvironmentSpecularBumpAlpha", {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"}},
    {"BasicDiffuseEnvironmentSpecularBumpAlphaMod", {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"}},
    {"BasicDiffuseLight", {"Diffuse", "Light"}},
    {"BasicDiffuseLightEnvironment", {"Diffuse", "Light", "Environment"}},
    {"BasicDiffuseLightEnvironmentAlpha", {"Diffuse", "Environment", "EnvironmentAlpha", "Light"}},
    {"BasicDiffuseLightEnvironmentBumpFrensel", {"Bump", "Environment", "Diffuse", "Light"}},
    {"BasicDiffuseLightProjection", {"Diffuse", "Light", "Projection"}},
    {"BasicDiffuseLightSpecularEnvironmentBumpFrensel", {"Bump", "Environment", "Diffuse", "Light", "Specular"}},
    {"BasicDiffuseProjection", {"Diffuse", "Projection"}},
    {"BasicDiffuseProjectionEnvironmentAlpha", {"Diffuse", "Environment", "EnvironmentAlpha", "Projection"}},
    {"BasicDiffuseRefractionBump", {"Bump", "Projection", "Diffuse", "Environment"}},
    {"BasicDiffuseSpecBump", {"Diffuse", "Bump", "Specular"}},
    {"BasicEmpty", {}},
    {"BasicEnvironment", {"Environment"}},
    {"MatDiffMix_Diffuse", {"Diffuse"}},
    {"MatDiffMix_DiffuseAlphaLight", {"Diffuse", "Alpha", "Light"}},
    {"MatDiffMix_DiffuseLight", {"Diffuse", "Light"}},
    {"MatDiffMix_TwoDiffuseAlphaLight", {"Diffuse", "Diffuse2", "Alpha", "Light"}},
    {"MatDiffMix_TwoDiffuseLightNormalZMask", {"Diffuse", "Diffuse2", "Light"}},
    {"BasicProjection", {"Projection"}},
    {"Diffuse2.0", {"Diffuse"}},
    {"Metal2.0", {"Diffuse", "Bump", "Environment", "EnvironmentAlpha", "Specular", "Light"}},
    {"MultiMaterialThreeDiffuseLightAlphaMaskNormalZMask", {"Diffuse", "Diffuse2", "Diffuse3", "Alpha", "Light"}},
    {"MultiMaterialTwoDiffuseLightAlphaMask", {"Diffuse", "Diffuse2", "Alpha", "Light"}},
    {"MultiMaterialTwoDiffuseLightNormalZMask", {"Diffuse", "Diffuse2", "Light"}},
    {"SmokeParticle", {"Diffuse"}},
    {"WaterDepth", {"Depth"}},
    {"WaterfallAlpha", {"Alpha", "Projection", "Environment", "EnvironmentAlpha", "Bump"}},
    {"WaterfallDepth", {}},
    {"WaterfallFoamSimple", {"Diffuse", "Alpha", "Light"}},
    {"WaterParticle", {"Diffuse"}},
};

// The first definition the choice finds, or "" when none fits.
std::string FindSuitable(const std::set<std::string>& maps, const std::string& pattern) {
  const std::regex re(pattern);
  for (const Definition& d : kCatalogue) {
    if (!std::regex_match(d.name, re) || d.condition.size() != maps.size()) continue;
    if (std::all_of(maps.begin(), maps.end(), [&](const std::string& m) {
          return std::find(d.condition.begin(), d.condition.end(), m) != d.condition.end();
        }))
      return d.name;
  }
  return "";
}

// The material's eleven map slots by the name the choice sees, in slot order.
const char* const kSlotNames[11] = {"Diffuse",  "Diffuse2", "Diffuse3", "Bump",           "Environment", "Alpha",
                                    "Light",    "Diffuse",  "EnvironmentAlpha", "Projection", "Specular"};

int MapId(const std::string& typeName) {
  static const char* const kTypes[11] = {"Diffuse", "Diffuse2", "Diffuse3", "Bump",    "Environment", "Alpha",
                                         "Light",   "DiffuseAlpha", "EnvAlpha", "Projection", "Specular"};
  for (int i = 0; i < 11; ++i)
    if (typeName == kTypes[i]) return i;
  return 11;
}

struct Material {
  std::string name;
  bool present[11] = {};
  std::string pattern = "Basic.*";
  nlohmann::json properties;
  std::vector<std::string> failures;  // choices that found nothing, as the material would log them
  std::string effect;

  std::set<std::string> Maps() const {
    std::set<std::string> maps;
    for (int i = 0; i < 11; ++i)
      if (present[i]) maps.insert(kSlotNames[i]);
    return maps;
  }

  void Choose() {
    std::string found = FindSuitable(Maps(), pattern);
    if (found.empty()) {
      std::string line = name + ": FAILED to find suitable effect \"" + pattern + "\" with maps:";
      for (const std::string& m : Maps()) line += " " + m;
      failures.push_back(line);
    } else {
      effect = found;
    }
  }

  // Effect choice, then the colour mix.
  void Prepare() {
    Choose();
    if (properties.is_object() && properties.contains("diffuseMixMode")) {
      if (effect.find("MatDiffMix") == std::string::npos) {
        pattern = "MatDiffMix.*";
        Choose();
      }
      static const std::set<std::string> modes = {"MULTIPLY", "OVERLAY", "ADD", "COLOR", "SCREEN"};
      const auto& mode = properties["diffuseMixMode"];
      if (!mode.is_string() || !modes.count(mode.get<std::string>())) failures.push_back(name + ": colour mix mode " + mode.dump());
      if (properties.contains("diffuseMixIndex") && !properties["diffuseMixIndex"].is_number() &&
          !properties["diffuseMixIndex"].is_boolean())
        failures.push_back(name + ": colour mix index " + properties["diffuseMixIndex"].dump());
    }
  }
};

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

// A material as the loader builds it from its record: the present slots (a map counts when its
// texture exists among the generated assets) and the user properties.
Material FromRecord(const ScenePack::Material& record) {
  Material m;
  m.name = record.name();
  if (record.has_metadata()) m.properties = nlohmann::json::parse(record.metadata());
  int diffuseFlags = 0;
  for (const auto& map : record.texturemap()) {
    int id = MapId(map.typename_());
    if (id >= 9) {
      m.failures.push_back(m.name + ": map type " + map.typename_() + " is not loaded");
      continue;
    }
    bool loads = map.texture_size() > 0 && std::filesystem::exists(fbtest::BuildPath("generated/assets/" + map.texture(0)));
    if (!loads) m.failures.push_back(m.name + ": no texture for " + map.typename_());
    if (id == 0) diffuseFlags = map.addressmodes();
    if (id == 5 && m.present[0] && (diffuseFlags & 2)) {
      // Alpha combined into the colour map: the material has one "Diffuse" map.
      m.present[0] = false;
      m.present[7] = loads;
      continue;
    }
    m.present[id] = loads;
  }
  return m;
}

struct Scenes {
  std::map<std::string, Material> materials;  // by name; names are unique across the scenes
  // Which main-scene objects use which materials, first mesh first.
  std::map<std::string, std::vector<std::string>> mainObjects;
};

Scenes LoadAll() {
  Scenes s;
  for (const char* file : {"Fellbrook.SSS", "Train_01.SSS", "Butterflies.SSS", "Skybox.sss"}) {
    ScenePack::Scene scene = Load(file);
    for (const auto& record : scene.material()) {
      Material m = FromRecord(record);
      // Skybox.sss is a scene of its own, whose Sky_cube is the same record as the main scene's.
      s.materials.emplace(m.name, m);
    }
    if (std::string(file) == "Skybox.sss") continue;
    for (const auto& g : scene.geomobject())
      for (const auto& frame : g.meshframe())
        for (const auto& mesh : frame.mesh()) s.mainObjects[g.object().name()].push_back(mesh.materialname());
  }
  return s;
}

// The landscape's set-up steps, in loading order, as far as they change patterns and map marks;
// every other material is prepared with its own maps and the default pattern when first drawn.
void RunSetUp(Scenes& s) {
  auto first = [&](const std::string& object) -> Material* {
    auto it = s.mainObjects.find(object);
    return it == s.mainObjects.end() || it->second.empty() ? nullptr : &s.materials.at(it->second[0]);
  };
  // Complex materials: every material with a second colour map turns to the MultiMaterial family.
  // Butterflies.SSS is loaded later, so its materials are not among them.
  for (const auto& [object, materials] : s.mainObjects)
    for (const std::string& name : materials) {
      Material& m = s.materials.at(name);
      if (m.name.rfind("Butterfly_", 0) == 0 || !(m.present[1] || m.pattern == "MultiMaterial.*")) continue;
      if (m.pattern != "MatDiffMix.*") m.pattern = "MultiMaterial.*";
      m.Prepare();
    }
  // Waterfall: the pond's water draws through the projection, environment and depth targets.
  if (Material* water = first("Water_high_01")) {
    for (int slot : {9, 4, 8, 3}) water->present[slot] = true;
    water->present[0] = water->present[7] = false;
    water->pattern = "WaterfallAlpha";
    water->Prepare();
  }
  for (const char* foam : {"Water_high_foam_01", "Water_low_foam_01"})
    if (Material* m = first(foam)) {
      m->pattern = "WaterfallFoamSimple";
      m->Prepare();
    }
  // River: the water surface takes the object out of the scene and draws it with its own effect file.
  if (Material* river = first("Water_low_01")) river->effect = "JapaneseWater.fx";
  // Window glass: the water cube as environment, Specular.dds as specular map.
  if (s.materials.count("Bump_window_01")) {
    Material& glass = s.materials.at("Bump_window_01");
    glass.present[4] = glass.present[10] = true;
    glass.pattern = "Metal2\\.0";
    glass.Prepare();
  }
  // Trains: every part of every train draws with the train paint effect.
  const std::regex firstPart(R"((Train_(\d+))+_01)");
  for (const auto& [object, materials] : s.mainObjects) {
    std::smatch m;
    if (!std::regex_match(object, m, firstPart)) continue;
    const std::regex parts(m[1].str() + "_[0-9]+");
    for (const auto& [part, partMaterials] : s.mainObjects)
      if (std::regex_match(part, parts))
        for (const std::string& name : partMaterials) {
          s.materials.at(name).pattern = "Diffuse2.0";
          s.materials.at(name).Prepare();
        }
  }
  for (auto& [name, m] : s.materials)
    if (m.effect.empty() && m.failures.empty()) m.Prepare();
}

TEST(EffectChoice, EveryMaterialReachesItsCatalogueDefinition) {
  // What each material ends on, per material.
  const std::map<std::string, std::string> expected = {
      {"Terrain_valley", "MultiMaterialThreeDiffuseLightAlphaMaskNormalZMask"},
      {"Terrain_outer", "MatDiffMix_TwoDiffuseLightNormalZMask"},
      {"Far_hills", "MultiMaterialTwoDiffuseLightNormalZMask"},
      {"Pondbed", "MultiMaterialTwoDiffuseLightNormalZMask"},
      {"Riverbed", "MultiMaterialTwoDiffuseLightAlphaMask"},
      {"Rock_granite", "BasicDiffuseBumpOmni"},
      {"Cliff_stone", "BasicDiffuseBumpOmni"},
      {"Bark_birch", "BasicDiffuseBumpOmni"},
      {"Bark_pine", "BasicDiffuseBumpOmni"},
      {"Roof_tiles", "BasicDiffuseBumpOmni"},
      {"Wood_planks", "BasicDiffuseBumpOmni"},
      {"Stone_masonry", "BasicDiffuseBumpOmni"},
      {"Rail_track", "BasicDiffuseBumpOmni"},
      {"Metal_dark", "BasicDiffuseBumpOmni"},
      {"Pondweed", "BasicDiffuseBumpOmni"},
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
      {"Train_loco_01", "Diffuse2.0"},
      {"Train_coach_01", "Diffuse2.0"},
      {"Train_loco_02", "Diffuse2.0"},
      {"Train_wagon_02", "Diffuse2.0"},
      {"Sky_cube", "BasicEnvironment"},
      {"Sun_disc", "BasicDiffuseAlpha"},
  };
  Scenes s = LoadAll();
  RunSetUp(s);
  std::set<std::string> seen;
  for (const auto& [name, m] : s.materials) {
    std::string maps;
    for (const std::string& map : m.Maps()) maps += " " + map;
    std::printf("%-20s %-18s{%s } -> %s\n", name.c_str(), m.pattern.c_str(), maps.c_str(),
                m.effect.empty() ? "(nothing)" : m.effect.c_str());
    for (const std::string& f : m.failures) ADD_FAILURE() << f;
    auto it = expected.find(name);
    if (it == expected.end()) {
      ADD_FAILURE() << name << " is not listed; it ends on " << m.effect;
      continue;
    }
    EXPECT_EQ(m.effect, it->second) << name;
    seen.insert(name);
  }
  for (const auto& [name, effect] : expected) EXPECT_TRUE(seen.count(name)) << name << " is listed but in no scene";
}

// The choice itself, on cases whose outcome the catalogue's order decides.
TEST(EffectChoice, FirstFittingDefinitionInCatalogueOrderWins) {
  EXPECT_EQ(FindSuitable({"Diffuse", "Alpha"}, "Basic.*"), "BasicDiffuseAlpha");
  EXPECT_EQ(FindSuitable({"Bump", "Environment"}, "Basic.*"), "");
  EXPECT_EQ(FindSuitable({"Diffuse"}, "Basic.*"), "BasicDiffuse");
  EXPECT_EQ(FindSuitable({"Bump", "Environment", "Diffuse"}, "Basic.*"), "BasicDiffuseEnvironmentBump");
  EXPECT_EQ(FindSuitable({"Diffuse", "Light"}, "MatDiffMix.*"), "MatDiffMix_DiffuseLight");
  EXPECT_EQ(FindSuitable({"Diffuse", "Bump"}, "MatDiffMix.*"), "");
  EXPECT_EQ(FindSuitable({"Diffuse"}, "Basic"), "");
  EXPECT_EQ(FindSuitable({}, "Basic.*"), "BasicEmpty");
  EXPECT_EQ(std::size(kCatalogue), 46u);
}

}  // namespace
