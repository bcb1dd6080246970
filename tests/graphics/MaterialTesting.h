#pragma once
// What the material tests share: the effect device fixture with a catalogue of small fixture
// definitions installed as the process's effect manager, scene records with embedded PNG
// images, and texture maps records.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EffectTesting.h"
#include "Graphics/EffectManager.h"
#include "Graphics/Material.h"
#include "ImageFixtures.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"

// A plain fixture definition: name, condition maps and the body of its one technique.
inline std::string Definition(const std::string& name, const std::vector<std::string>& maps,
                              const std::string& technique, const std::string& techniqueName = "T") {
  std::string text = "<Effect><Name>" + name + "</Name><Condition>";
  for (const std::string& m : maps) text += "<Texture>" + m + "</Texture>";
  return text + "</Condition><Technique><Name>" + techniqueName + "</Name>" + technique + "</Technique></Effect>";
}

// A pass that names the variables through render states bound to them (no shader needed).
inline std::string StatePass(const std::vector<std::pair<std::string, std::string>>& states) {
  std::string pass = "<Pass>";
  for (const auto& [state, variable] : states)
    pass += "<RenderState State=\"" + state + "\" Value=\"Variable:" + variable + "\"/>";
  return pass + "</Pass>";
}

struct MaterialFixture : EffectDeviceFixture {
  void SetUp() override {
    EffectDeviceFixture::SetUp();
    ReleaseEffectManager();
    AddDefinitions();
    manager = GetEffectManager(storage);
    scene = std::make_unique<Scene>(device);
    Logged();
  }
  void TearDown() override {
    scene.reset();
    ReleaseEffectManager();
    EffectDeviceFixture::TearDown();
  }
  // The catalogue in listing order; tests add theirs before SetUp builds it, or call Rebuild.
  virtual void AddDefinitions() {
    storage.Add("A_EMPTY.XML", Definition("BasicEmpty", {}, StatePass({{"TextureFactor", "TextureFactor"}})));
    storage.Add("B_DIFFUSE.XML", Definition("BasicDiffuse", {"Diffuse"},
                                            "<Pass><Stage><Texture Value=\"Variable:Diffuse\"/></Stage></Pass>"));
    storage.Add("C_DIFFUSEALPHA.XML", Definition("BasicDiffuseAlpha", {"Diffuse", "Alpha"}, "<Pass/>"));
    storage.Add("D_DIFFUSELIGHT.XML", Definition("BasicDiffuseLight", {"Diffuse", "Light"}, "<Pass/>"));
    // A meta effect: the mix's integers reach it through its Lua blocks.
    storage.Add("E_MIX.XML", R"(<Effect>
<Name>MatDiffMix_Diffuse</Name>
<Condition><Texture>Diffuse</Texture></Condition>
<Technique><Name>T</Name><Pass>
<RenderState State="AlphaRef" Value="<lua>print(Variable.MatDiffMixType)</lua>"/>
<RenderState State="StencilRef" Value="<lua>print(Variable.MatDiffMixIndex)</lua>"/>
</Pass></Technique></Effect>)");
    storage.Add("F_TWO.XML", Definition("LayeredTwoPasses", {"Diffuse", "Diffuse2"}, "<Pass/><Pass/>"));
  }

  // A record with maps (type name, texture name, address-mode word, coordinate set); every
  // texture is a small PNG embedded in the images.
  struct MapRow {
    std::string type, texture;
    int flags = 0;
    int channel = 0;
  };
  ScenePack::Material Record(const std::string& name, const std::vector<MapRow>& maps) {
    ScenePack::Material r;
    r.set_name(name);
    for (auto* c : {r.mutable_diffuse(), r.mutable_ambient(), r.mutable_specular(), r.mutable_emissive()})
      c->set_r(0.5f), c->set_g(0.5f), c->set_b(0.5f), c->set_a(1);
    r.set_power(4);
    for (const MapRow& m : maps) {
      auto* t = r.add_texturemap();
      t->set_typename_(m.type);
      t->set_texcoordchannel(m.channel);
      if (m.flags) t->set_addressmodes(m.flags);
      t->add_texture(m.texture);
      Image(m.texture);
    }
    return r;
  }
  void Image(const std::string& name) {
    if (images.count(name)) return;
    auto& image = imageRecords.emplace_back(std::make_unique<ScenePack::TextureImage>());
    image->set_name(name);
    const fixtures::Bytes png = fixtures::Png(4, 4, std::vector<D3DCOLOR>(16, 0xFF808080));
    image->set_data(std::string(png.begin(), png.end()));
    images[name] = image.get();
  }
  std::unique_ptr<Material> FromRecord(const ScenePack::Material& record) {
    return std::make_unique<Material>(record, images, scene.get());
  }
  // The effect's name once prepared, or "" when it has none.
  static std::string EffectOf(Material& m) {
    m.Prepare();
    return m.m_effect.m_bReady ? m.m_effect.m_effect.GetName() : "";
  }
  // The named variable of the chosen technique, null when it has none.
  static EffectVariable* Variable(Material& m, const std::string& name) {
    Technique* t = m.m_effect.m_pTechnique;
    const VariableSlot* slot = t ? t->FindVariable(name) : nullptr;
    return slot ? slot->m_pVariable.get() : nullptr;
  }

  MemoryStorage storage;
  EffectManager* manager = nullptr;
  std::unique_ptr<Scene> scene;
  TextureImageTable images;
  std::vector<std::unique_ptr<ScenePack::TextureImage>> imageRecords;
};
