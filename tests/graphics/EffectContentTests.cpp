// The shipped effect catalogue, built from the program's own resources: the definitions by
// storage name, name, condition maps and meta mark, row for row; every definition read, and
// every meta definition expanded for each value set its materials can publish, without a
// message and with its shaders built; and on a device of shader model 2 the "SM2" technique
// taken first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "Graphics/Effect.h"
#include "Graphics/EffectManager.h"
#include "LogSince.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"
#include "ShippedEffects.h"
#include "Storage/ResourceStorage.h"
#include "Utils/Log.h"

namespace {

// The catalogue as it ships, in catalogue order (ascending storage name).
const std::vector<ShippedEffect>& Catalogue() {
  static const std::vector<ShippedEffect> rows = [] {
    std::vector<ShippedEffect> r = kShippedEffects;
    std::sort(r.begin(), r.end(),
              [](const ShippedEffect& a, const ShippedEffect& b) { return std::strcmp(a.file, b.file) < 0; });
    return r;
  }();
  return rows;
}

// The definitions the landscape's own issues write with their set-up.
const std::set<std::string> kLandscapeDefinitions = {"SMOKEPARTICLES.XML",  "WATERDEPTH.XML",
                                                     "WATERFALLALPHA.XML",  "WATERFALLDEPTH.XML",
                                                     "WATERFALLFOAMSIMPLE.XML", "WATERPARTICLES.XML"};

const std::vector<std::string> kLibraries = {"BUMPPS.LUA", "BUMPVS.LUA", "ENVIRONMENTBUMPPS.LUA",
                                             "ENVIRONMENTBUMPVS.LUA", "PHOTOSHOPMATHFP.LUA"};

// The program's resources, with a header-only stand-in for each landscape definition they do
// not hold yet; listed in the resource storage's order (ascending upper-case name).
class ProgramEffects : public Storage::IStorage {
 public:
  ProgramEffects() {
    for (const ShippedEffect& r : Catalogue()) {
      if (!kLandscapeDefinitions.count(r.file)) continue;
      std::string text = std::string("<?xml version=\"1.0\"?>\n<Effect>\n  <Name>") + r.name + "</Name>\n  <Condition>";
      for (const std::string& m : r.maps) text += "<Texture>" + m + "</Texture>";
      m_standIns[r.file] = text + "</Condition>\n</Effect>\n";
    }
  }
  Storage::IStorageFile* Open(const std::string& name) override {
    if (Storage::IStorageFile* f = m_resources.Open(name)) {
      m_owner[f] = &m_resources;
      return f;
    }
    auto s = m_standIns.find(Upper(name));
    if (s == m_standIns.end() || Held(s->first)) return nullptr;
    auto* f = new TextFile(s->second);
    m_owner[f] = nullptr;
    return f;
  }
  void Close(Storage::IStorageFile* pFile) override {
    auto o = m_owner.find(pFile);
    if (o == m_owner.end()) return;
    if (o->second) o->second->Close(pFile);
    else delete pFile;
    m_owner.erase(o);
  }
  bool List(const std::string& pattern, std::vector<std::string>* pNames) override {
    std::vector<std::string> names;
    m_resources.List(pattern, &names);
    const std::regex e(pattern, std::regex::ECMAScript | std::regex::icase);
    for (const auto& [name, text] : m_standIns)
      if (!Held(name) && std::regex_match(name, e)) names.push_back(name);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
    if (pNames) pNames->insert(pNames->end(), names.begin(), names.end());
    return !names.empty();
  }
  // Whether the program's resources hold the name.
  bool Held(const std::string& name) {
    std::vector<std::string> names;
    return m_resources.List(std::regex_replace(name, std::regex("\\."), "\\."), &names);
  }

 private:
  struct TextFile : Storage::IStorageFile {
    explicit TextFile(std::string t) : text(std::move(t)) {}
    uint32_t GetSize() override { return static_cast<uint32_t>(text.size()); }
    void Read(void* pDest, uint32_t count) override {
      count = std::min<uint32_t>(count, GetSize() - at);
      std::memcpy(pDest, text.data() + at, count);
      at += count;
    }
    uint32_t Tell() override { return at; }
    void Seek(uint32_t position) override { at = std::min(position, GetSize()); }
    const void* GetData(uint32_t) override { return text.data() + at; }
    void ReleaseData() override {}
    std::string text;
    uint32_t at = 0;
  };
  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  Storage::CResourceStorage m_resources;
  std::map<std::string, std::string> m_standIns;
  std::map<Storage::IStorageFile*, Storage::IStorage*> m_owner;
};

// A recording device of the given shader model with the state cache on it, and the log since a
// mark without its time stamps.
struct EffectContent : ::testing::Test {
  void Open(int shaderModel) {
    platform::SetD3D9ShaderModel(shaderModel);
    d3d = platform::Direct3DCreate9Recording();
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, fbtest::RecordingParameters(64, 64, false), &device));
    CStateManager::Instance()->Initialise(device);
    manager = std::make_unique<EffectManager>(&storage);
    Logged();
  }
  void TearDown() override {
    manager.reset();
    if (device) device->Release();
    if (d3d) d3d->Release();
    platform::SetD3D9ShaderModel(3);
  }
  std::string Logged() { return TakeLogSince(mark); }

  // The definitions of the program's resources: every catalogue entry but the stand-ins.
  std::vector<EffectCatalogEntry*> ProgramDefinitions() {
    std::vector<EffectCatalogEntry*> entries;
    for (const auto& e : manager->GetCatalogue())
      if (storage.Held(e->GetFileName())) entries.push_back(e.get());
    return entries;
  }

  // Every value set a material can publish to the meta effect: each texture-coordinate index it
  // reads 0 or 1, and, when it reads the colour mix, each mode with each index.
  static std::vector<std::map<std::string, int32_t>> ValueSets(const std::map<std::string, int32_t>& read) {
    std::vector<std::map<std::string, int32_t>> sets = {{}};
    for (const auto& [name, value] : read) {
      std::vector<int32_t> values = {0, 1};
      if (name == "MatDiffMixType") values = {1, 2, 3, 4, 5};
      else if (name != "MatDiffMixIndex")
        EXPECT_TRUE(name.size() > 13 && name.compare(name.size() - 13, 13, "TexCoordIndex") == 0)
            << "a meta definition reads " << name << ", which no material publishes";
      std::vector<std::map<std::string, int32_t>> more;
      for (const auto& s : sets)
        for (int32_t v : values) {
          auto t = s;
          t[name] = v;
          more.push_back(t);
        }
      sets = more;
    }
    return sets;
  }

  ProgramEffects storage;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  std::unique_ptr<EffectManager> manager;
  size_t mark = 0;
};

std::string Describe(const std::map<std::string, int32_t>& values) {
  std::string s;
  for (const auto& [n, v] : values) s += " " + n + "=" + std::to_string(v);
  return s;
}

// The techniques a definition ends with: "SM3" then "SM2", one pass each, a vertex shader in
// every pass and a pixel shader unless the fixed-function stages finish the colour. A plain
// definition with a light map has two, the first for the light map on the second set (the
// set LightTexCoordIndex starts with), the other for any other set.
void ExpectTechniques(const Effect& effect, const std::vector<std::string>& names, const std::string& what) {
  ASSERT_EQ(effect.GetTechniqueCount(), names.size()) << what;
  const bool fixedFunction = effect.GetName() == "BasicDiffuse" || effect.GetName() == "BasicDiffuseAlpha";
  // The landscape's own definitions read their light map on one set.
  const bool own = effect.GetName().rfind("Waterfall", 0) == 0 || effect.GetName() == "WaterDepth";
  const bool byLightSet = !own && !effect.IsMeta() && std::any_of(effect.GetConditions().begin(), effect.GetConditions().end(),
                                                          [](const auto& c) { return c.first == "Light"; });
  const bool bumped = std::any_of(effect.GetConditions().begin(), effect.GetConditions().end(),
                                  [](const auto& c) { return c.first == "Bump"; });
  for (uint32_t t = 0; t < names.size(); ++t) {
    const Technique& technique = effect.GetTechnique(t);
    const std::string where = what + " " + names[t];
    EXPECT_EQ(technique.GetName(), names[t]) << what;
    ASSERT_EQ(technique.GetPassCount(), 1u) << what;
    const Pass& pass = technique.GetPass(0);
    EXPECT_EQ(pass.GetVertexShaders().size(), 1u) << where;
    // Meshes give the tangent frame (stream 1) exactly to the normal-mapped looks.
    EXPECT_EQ(pass.NeedsStream(kStreamTangent), bumped) << where;
    EXPECT_EQ(pass.NeedsStream(kStreamBinormal), bumped) << where;
    // Particles draw their own stream of centres and corners, without normals.
    const bool particles = effect.GetName() == "SmokeParticle" || effect.GetName() == "WaterParticle";
    EXPECT_EQ(pass.NeedsStream(kStreamNormal), !particles) << where;
    EXPECT_TRUE(pass.NeedsStream(kStreamPosition) && pass.NeedsStream(kStreamTexCoord)) << where;
    const auto& ps = pass.GetPixelShaders();
    ASSERT_EQ(ps.size(), fixedFunction ? 0u : byLightSet ? 2u : 1u) << where;
    if (byLightSet) {
      ASSERT_NE(ps[0].m_pCondition, nullptr) << where;
      EXPECT_EQ(ps[0].m_pCondition->m_name, "LightTexCoordIndex") << where;
      EXPECT_EQ(ps[0].m_nMatch, 1) << where;
      EXPECT_EQ(ps[0].m_pCondition->m_nValue, 1) << where;
      EXPECT_EQ(ps[1].m_pCondition, nullptr) << where;
    }
  }
}

// The river's depth effect names both of its techniques "Depth", the one the water looks for.
std::vector<std::string> TechniqueNames(const Effect& effect, std::vector<std::string> names) {
  if (effect.GetName() == "WaterDepth") std::fill(names.begin(), names.end(), "Depth");
  return names;
}

TEST_F(EffectContent, CatalogueOfTheProgramsResourcesIsTheShippedTable) {
  ASSERT_NO_FATAL_FAILURE(Open(3));
  const auto& catalogue = manager->GetCatalogue();
  ASSERT_EQ(catalogue.size(), Catalogue().size());
  for (size_t i = 0; i < catalogue.size(); ++i) {
    const ShippedEffect& row = Catalogue()[i];
    EffectCatalogEntry& entry = *catalogue[i];
    EXPECT_EQ(entry.GetFileName(), row.file) << "row " << i;
    EXPECT_EQ(entry.GetEffectName(), row.name) << row.file;
    EXPECT_EQ(entry.GetConditionMaps(), row.maps) << row.file;
    Effect* effect = entry.GetEffect();
    ASSERT_NE(effect, nullptr) << row.file;
    EXPECT_EQ(effect->IsMeta(), row.meta) << row.file;
    EXPECT_EQ(effect->GetName(), row.name) << row.file;
  }
  // Of the definitions, the program holds all but those the landscape writes; beside them only
  // the five libraries.
  for (const ShippedEffect& row : Catalogue())
    if (!kLandscapeDefinitions.count(row.file)) EXPECT_TRUE(storage.Held(row.file)) << row.file;
  std::vector<std::string> libraries;
  Storage::CResourceStorage resources;
  resources.List(".*\\.lua", &libraries);
  EXPECT_EQ(libraries, kLibraries);
}

TEST_F(EffectContent, EveryDefinitionReadsWithoutMessagesAndBuildsItsShadersForEveryValueSet) {
  ASSERT_NO_FATAL_FAILURE(Open(3));
  int expansions = 0;
  for (EffectCatalogEntry* entry : ProgramDefinitions()) {
    const std::string file = entry->GetFileName();
    Effect* source = entry->GetEffect();
    EXPECT_EQ(Logged(), "") << file;
    if (!source->IsMeta()) {
      ExpectTechniques(*source, TechniqueNames(*source, {"SM3", "SM2"}), file);
      continue;
    }
    std::map<std::string, int32_t> read;
    {
      Effect probe;
      probe.CopyFrom(*source);
      manager->ExpandMetaEffect(probe, read);
    }
    Logged();
    for (const auto& values : ValueSets(read)) {
      std::map<std::string, int32_t> published = values;
      Effect copy;
      copy.CopyFrom(*source);
      manager->ExpandMetaEffect(copy, published);
      const std::string what = file + Describe(values);
      EXPECT_EQ(published, values) << what << ": the expansion asked for a name the first one did not";
      EXPECT_EQ(Logged(), "") << what;
      ExpectTechniques(copy, {"SM3", "SM2"}, what);
      // The published values choose the code: each map's coordinate set, and the mix mode.
      const std::string& text = copy.GetMetaText().GetExpandedText();
      for (const auto& [name, value] : values) {
        if (name == "MatDiffMixType") {
          static const char* const kBlends[] = {"", "BlendMultiply", "BlendOverlay", "BlendAdd", "BlendColor",
                                                "BlendScreen"};
          EXPECT_NE(text.find(kBlends[value]), std::string::npos) << what;
        } else if (name != "MatDiffMixIndex") {
          const std::string slot = name.substr(0, name.size() - 13);
          const std::string other = std::string("(") + slot + ", i.TexCoord." + (value ? "xy" : "zw") + ")";
          EXPECT_EQ(text.find(other), std::string::npos) << what << ": " << slot << " reads the other set";
        }
      }
      ++expansions;
    }
  }
  EXPECT_GT(expansions, 0);
}

// Only the window glass, the water spray's streak lengths and the waterfall are tuned of the
// program's definitions; every other component, of Basic, MultiMaterial and MatDiffMix effects
// above all, stays untuned (a key would read 0).
TEST_F(EffectContent, TunedComponentsAreTheWindowGlassTheSprayLengthsAndTheWaterfallAlone) {
  ASSERT_NO_FATAL_FAILURE(Open(3));
  using Tuned = std::map<std::string, std::vector<std::string>>;  // variable -> suffixes x, y, z, w
  const std::map<std::string, Tuned> expected = {
      {"Metal2.0",
       {{"FresnelParams", {"FresnelPow", "MinReflect", "ReflectFactor", ""}}, {"SpecularFactor", {"SpecularFactor", "", "", ""}}}},
      {"WaterParticle", {{"ParticleLengths", {"ParticleLengths.Top", "ParticleLengths.Bottom", "", ""}}}},
      {"WaterfallAlpha",
       {{"FresnelParams", {"FresnelPow", "MinReflect", "ReflectFactor", "ReflectDepthFadeFactor"}},
        {"RefractParams", {"RefractIntensity", "DepthAttenuation", "RefractFadeStartDistance", "RefractFadeEndDistance"}},
        {"RefractDepthColor", {"RefractDepthColor.r", "RefractDepthColor.g", "RefractDepthColor.b", ""}},
        {"BumpSpeed", {"BumpSpeed", "BumpStrength", "", ""}},
        {"ProjectionScale", {"ProjectionScale.x", "ProjectionScale.y", "", ""}},
        {"BumpScale", {"BumpScale", "", "", ""}},
        {"SpecularParams", {"Specular.Power", "Specular.Level", "", ""}}}},
      {"WaterfallFoamSimple",
       {{"FoamSpeed", {"FoamSpeed", "", "", ""}}, {"BumpScale", {"BumpScale", "", "", ""}},
        {"FoamOpacity", {"FoamOpacity", "", "", ""}}}}};
  for (EffectCatalogEntry* entry : ProgramDefinitions()) {
    Effect* source = entry->GetEffect();
    Effect copy;
    const Effect* effect = source;
    if (source->IsMeta()) {
      std::map<std::string, int32_t> values;
      copy.CopyFrom(*source);
      manager->ExpandMetaEffect(copy, values);
      effect = &copy;
    }
    auto want = expected.find(effect->GetName());
    for (uint32_t t = 0; t < effect->GetTechniqueCount(); ++t) {
      Tuned tuned;
      for (const auto& [name, slot] : effect->GetTechnique(t).GetVariables())
        if (!(slot.m_suffixes[0] + slot.m_suffixes[1] + slot.m_suffixes[2] + slot.m_suffixes[3]).empty())
          tuned[name] = {slot.m_suffixes[0], slot.m_suffixes[1], slot.m_suffixes[2], slot.m_suffixes[3]};
      EXPECT_EQ(tuned, want == expected.end() ? Tuned{} : want->second)
          << entry->GetFileName() << " " << effect->GetTechnique(t).GetName();
    }
  }
}

TEST_F(EffectContent, AtShaderModelTwoTheSM2TechniqueComesFirst) {
  ASSERT_NO_FATAL_FAILURE(Open(2));
  for (EffectCatalogEntry* entry : ProgramDefinitions()) {
    const std::string file = entry->GetFileName();
    Effect* source = entry->GetEffect();
    Effect copy;
    const Effect* effect = source;
    if (source->IsMeta()) {
      std::map<std::string, int32_t> values;
      copy.CopyFrom(*source);
      manager->ExpandMetaEffect(copy, values);
      effect = &copy;
    }
    ExpectTechniques(*effect, TechniqueNames(*effect, {"SM2"}), file);
    // Only the device's refusal of the model 3 shaders is reported.
    for (const std::string& line : [&] {
           std::vector<std::string> lines;
           std::string text = Logged();
           for (size_t at = 0, end; at < text.size(); at = end + 1) {
             end = text.find('\n', at);
             if (end == std::string::npos) end = text.size();
             lines.push_back(text.substr(at, end - at));
           }
           return lines;
         }())
      EXPECT_TRUE(line.empty() || line.rfind("Messages on load", 0) == 0 || line.find("Failed to create") != std::string::npos)
          << file << ": " << line;
  }
}

}  // namespace
