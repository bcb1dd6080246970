// Materials on the recording device: built from records, by default and as clones; their effect
// choice over a fixture catalogue, colour mix and meta-effect expansion; the "OmniPass" passes;
// reactions to updated effects.

#include "MaterialTesting.h"

#include "Graphics/LuaMetaText.h"

#include <algorithm>

namespace {

using Slot = MaterialEffect::Slot;

std::vector<std::string> PresentSlots(const Material& m) {
  std::vector<std::string> names;
  for (int i = 0; i < MaterialEffect::kSlots; ++i)
    if (m.m_effect.m_mapTable[i].m_bPresent) names.push_back(std::to_string(i) + ":" + m.m_effect.m_mapTable[i].m_name);
  return names;
}

TEST_F(MaterialFixture, RecordsFillTheirSlotsAndFindTheirEffect) {
  struct Case {
    const char* what;
    std::vector<MapRow> maps;
    std::vector<std::string> slots;
    const char* effect;
    bool translucent, translucentAlpha;
    const char* log;
  };
  const Case cases[] = {
      {"colour combined with the alpha after it", {{"Diffuse", "c.png", 2}, {"Alpha", "a.png"}}, {"7:Diffuse"},
       "BasicDiffuse", false, true, ""},
      {"alpha before the colour", {{"Alpha", "a.png"}, {"Diffuse", "c.png", 2}}, {"0:Diffuse", "5:Alpha"},
       "BasicDiffuseAlpha", true, false, ""},
      {"colour and light map", {{"Diffuse", "c.png"}, {"Light", "l.png", 0, 1}}, {"0:Diffuse", "6:Light"},
       "BasicDiffuseLight", false, false, ""},
      {"combined map of its own", {{"DiffuseAlpha", "c.png"}}, {"7:Diffuse"}, "BasicDiffuse", false, true, ""},
      {"kinds never loaded from files",
       {{"Projection", "p.png"}, {"Specular", "s.png"}, {"diffuse", "c.png"}},
       {},
       "BasicEmpty",
       false,
       false,
       "ERROR: material M, unknown map id Projection\nERROR: material M, unknown map id Specular\n"
       "ERROR: material M, unknown map id diffuse\n"},
      {"a missing texture leaves its slot empty", {{"Diffuse", "c.png"}, {"Bump", "gone.png"}}, {"0:Diffuse"},
       "BasicDiffuse", false, false, "FAILED to find and load texture: gone.png\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScenePack::Material record = Record("M", c.maps);
    if (std::string(c.what).find("missing") != std::string::npos) images.erase("gone.png");
    auto m = FromRecord(record);
    EXPECT_EQ(Logged(), c.log);
    EXPECT_EQ(PresentSlots(*m), c.slots);
    EXPECT_EQ(m->m_effect.m_bTranslucent, c.translucent);
    EXPECT_EQ(m->m_effect.m_bTranslucentAlpha, c.translucentAlpha);
    EXPECT_EQ(m->IsTranslucent(), c.translucent || c.translucentAlpha);
    EXPECT_TRUE(m->m_bDirty);
    EXPECT_EQ(EffectOf(*m), c.effect);
    EXPECT_FALSE(m->m_bDirty);
    // Without alphaRef and twoSided a record is culled with reference 0.
    EXPECT_EQ(m->m_nAlphaRef, 0);
    EXPECT_EQ(m->m_bTwoSided, 0);
    EXPECT_EQ(m->m_d3dMaterial.Power, 4.0f);
  }
}

TEST_F(MaterialFixture, DefaultMaterialIsTwoSidedWhiteAndEndsOnTheEmptyEffectRegisteredOnce) {
  Material m;
  EXPECT_EQ(m.m_bTwoSided, 1);
  EXPECT_EQ(m.m_d3dMaterial.Diffuse.r, 1.0f);
  EXPECT_EQ(m.m_d3dMaterial.Ambient.g, 1.0f);
  EXPECT_EQ(m.m_d3dMaterial.Specular.b, 0.0f);
  EXPECT_TRUE(PresentSlots(m).empty());
  EXPECT_EQ(m.m_effect.m_effectPattern, "Basic.*");
  EXPECT_EQ(EffectOf(m), "BasicEmpty");
  EXPECT_EQ(m.m_effect.UpdatePassCount(), 1);
  // The observer base registers; the material's own constructors do not register again.
  const auto& observers = manager->GetObservers();
  EXPECT_EQ(std::count(observers.begin(), observers.end(), &m), 1);
  {
    Material clone(m, "Copy");
    EXPECT_EQ(std::count(observers.begin(), observers.end(), &clone), 1);
  }
  EXPECT_EQ(std::count(observers.begin(), observers.end(), static_cast<EffectUpdateObserver*>(nullptr)), 0);
}

TEST_F(MaterialFixture, MetadataThatIsNotJsonIsLoggedAndTheMaterialStillBuilds) {
  ScenePack::Material record = Record("Broken", {{"Diffuse", "c.png"}});
  record.set_metadata("{\"diffuseMixMode\": ");
  auto m = FromRecord(record);
  EXPECT_EQ(Logged(), "Error: material Broken has metadata that is not valid JSON; ignored.\n");
  EXPECT_TRUE(m->m_userProperties.is_null());
  EXPECT_EQ(EffectOf(*m), "BasicDiffuse");
}

TEST_F(MaterialFixture, ClonesAreIndependentOfTheirSource) {
  ScenePack::Material record = Record("Bark", {{"Diffuse", "c.png"}, {"Diffuse2", "d.png"}});
  record.set_metadata(R"({"owner": "tree"})");
  auto source = FromRecord(record);
  ASSERT_EQ(EffectOf(*source), "");  // nothing of the default pattern has two colour maps
  source->m_effect.m_effectPattern = "Layered.*";
  source->m_bDirty = true;
  ASSERT_EQ(EffectOf(*source), "LayeredTwoPasses");

  std::unique_ptr<Material> clone(Material::ConstructClone(*source, "Bark_01"));
  EXPECT_EQ(clone->m_name, "Bark_01");
  EXPECT_TRUE(clone->m_bDirty);
  EXPECT_FALSE(clone->m_effect.m_bReady);
  EXPECT_EQ(clone->m_effect.m_pTechnique, nullptr);  // nothing points into the source
  EXPECT_EQ(clone->m_d3dMaterial.Diffuse.r, 0.5f);
  EXPECT_EQ(clone->m_userProperties["owner"], "tree");
  EXPECT_EQ(PresentSlots(*clone), PresentSlots(*source));
  for (int i = 0; i < MaterialEffect::kSlots; ++i) {
    EXPECT_NE(clone->m_effect.m_mapTable[i].m_pMap, source->m_effect.m_mapTable[i].m_pMap);
    EXPECT_EQ(clone->m_effect.m_mapTable[i].m_pMap->frames, source->m_effect.m_mapTable[i].m_pMap->frames);
  }
  EXPECT_EQ(EffectOf(*clone), "LayeredTwoPasses");
  EXPECT_NE(clone->m_effect.m_pTechnique, source->m_effect.m_pTechnique);

  clone->m_userProperties["owner"] = "log";
  clone->m_effect.m_effectPattern = "Nothing";
  clone->m_bDirty = true;
  clone->Prepare();
  EXPECT_EQ(source->m_effect.m_effectPattern, "Layered.*");
  EXPECT_EQ(source->m_userProperties["owner"], "tree");
  // A clone whose new pattern fits nothing keeps drawing with the effect it had.
  EXPECT_TRUE(clone->m_effect.m_bReady);
  EXPECT_EQ(clone->m_effect.m_effect.GetName(), "LayeredTwoPasses");
  source.reset();
  EXPECT_EQ(clone->BeginRender(device, 1), S_OK);
}

TEST_F(MaterialFixture, UpdatedEffectsMarkOnlyTheMaterialsThatUseThem) {
  Material m;
  m.Prepare();
  m.SetPublishedInteger("Wind", 3);
  m.ResolveVariableBindings();
  ASSERT_TRUE(m.m_publishedIntegers["Wind"].m_pVariable);

  auto other = std::make_shared<Effect>();
  other->SetName("BasicDiffuse");
  manager->NotifyObservers(other);
  EXPECT_FALSE(m.m_bDirty);
  EXPECT_TRUE(m.m_publishedIntegers["Wind"].m_pVariable);

  auto same = std::make_shared<Effect>();
  same->SetName("BasicEmpty");
  manager->NotifyObservers(same);
  EXPECT_TRUE(m.m_bDirty);
  EXPECT_FALSE(m.m_publishedIntegers["Wind"].m_pVariable);
  manager->NotifyObservers(std::weak_ptr<Effect>());  // an expired notice changes nothing
}

TEST_F(MaterialFixture, ColourMixSwitchesToTheMixEffectsAndPublishesModeAndIndex) {
  struct Case {
    const char* metadata;
    int type, index;
    const char* log;
  };
  const Case cases[] = {
      {R"({"diffuseMixMode": "SCREEN"})", 5, 0, ""},
      {R"({"diffuseMixMode": "OVERLAY", "diffuseMixIndex": 1})", 2, 1, ""},
      {R"({"diffuseMixMode": "screen"})", 1, 0, "Error: Unknown color mix mode: screen in material Mix.\n"},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": 1.9})", 3, 1, ""},
      {R"({"diffuseMixMode": "COLOR", "diffuseMixIndex": true})", 4, 1, ""},
      {R"({"diffuseMixMode": 2})", 1, 0, "Error: color mix mode of material Mix is not a text: 2.\n"},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": "two"})", 3, 0,
       "Error: color mix index of material Mix is not a number: \"two\".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metadata);
    ScenePack::Material record = Record("Mix", {{"Diffuse", "c.png"}});
    record.set_metadata(c.metadata);
    auto m = FromRecord(record);
    Logged();
    EXPECT_EQ(EffectOf(*m), "MatDiffMix_Diffuse");
    EXPECT_EQ(m->m_effect.m_effectPattern, "MatDiffMix.*");
    EXPECT_EQ(Logged(), c.log);
    EXPECT_EQ(m->m_publishedIntegers["MatDiffMixType"].m_nValue, c.type);
    EXPECT_EQ(m->m_publishedIntegers["MatDiffMixIndex"].m_nValue, c.index);
    // The values reach the technique's variables of the same names at the draw.
    ASSERT_EQ(m->BeginRender(device, 0), S_OK);
    EXPECT_EQ(sm->GetRenderState(D3DRS_ALPHAREF), DWORD(c.type));
    EXPECT_EQ(sm->GetRenderState(D3DRS_STENCILREF), DWORD(c.index));
    // A second preparation keeps the mix effect (its name already says so).
    m->m_bDirty = true;
    EXPECT_EQ(EffectOf(*m), "MatDiffMix_Diffuse");
  }
}

// Meta effects: a definition whose Lua blocks read the material's integers.
struct MetaMaterialFixture : MaterialFixture {
  void AddDefinitions() override {
    MaterialFixture::AddDefinitions();
    // The expanded text names a state that does not exist: every parse of it leaves one line.
    storage.Add("G_META.XML", R"(<Effect>
<Name>MetaDiffuse</Name>
<Condition><Texture>Diffuse</Texture><Texture>Light</Texture></Condition>
<Technique><Name>T</Name><Pass>
<RenderState State="AlphaRef" Value="<lua>print(Variable.DiffuseTexCoordIndex * 10 + Variable.LightTexCoordIndex)</lua>"/>
<RenderState State="StencilRef" Value="<lua>print(Variable.Nobody + 1)</lua>"/>
<RenderState State="NoSuchState" Value="1"/>
<VertexShader>)" + std::string(kPositionDeclaration) + kVertexCode + R"(</VertexShader>
</Pass></Technique></Effect>)");
  }
  std::unique_ptr<Material> Lit(const std::string& name, int diffuseSet, int lightSet) {
    auto m = FromRecord(Record(name, {{"Diffuse", "c.png", 0, diffuseSet}, {"Light", "l.png", 0, lightSet}}));
    m->m_effect.m_effectPattern = "Meta.*";
    return m;
  }
};

TEST_F(MetaMaterialFixture, ExpansionReadsCoordinateIndicesAndSharesEqualExpansions) {
  auto first = Lit("First", 1, 0);
  EXPECT_EQ(EffectOf(*first), "MetaDiffuse");
  EXPECT_NE(Logged().find("NoSuchState"), std::string::npos);  // the text was parsed once
  ASSERT_EQ(first->BeginRender(device, 0), S_OK);
  EXPECT_EQ(sm->GetRenderState(D3DRS_ALPHAREF), 10u);
  EXPECT_EQ(sm->GetRenderState(D3DRS_STENCILREF), 1u);  // nobody publishes "Nobody": it reads 0
  EXPECT_EQ(first->m_metaLookup.count("Nobody"), 1u);
  EXPECT_EQ(first->m_metaLookup["Nobody"], nullptr);
  EXPECT_EQ(*first->m_metaLookup["DiffuseTexCoordIndex"], 1);

  // Equal values: the cached expansion is copied, no text parsed and no shader built.
  const int opens = storage.opens["G_META.XML"];
  device->faults[FaultDevice::CreateVertexShaderCall] = E_FAIL;
  auto second = Lit("Second", 1, 0);
  EXPECT_EQ(EffectOf(*second), "MetaDiffuse");
  EXPECT_TRUE(second->m_effect.m_bReady);
  EXPECT_EQ(Logged(), "");
  EXPECT_EQ(storage.opens["G_META.XML"], opens);
  device->faults.clear();

  // A changed coordinate index expands the effect again before the next draw.
  first->m_effect.m_lightMap.texCoordIndex = 1;
  ASSERT_EQ(first->BeginRender(device, 0), S_OK);
  EXPECT_TRUE(first->m_bDirty);
  EXPECT_EQ(sm->GetRenderState(D3DRS_ALPHAREF), 10u);
  ASSERT_EQ(first->BeginRender(device, 0), S_OK);
  EXPECT_EQ(sm->GetRenderState(D3DRS_ALPHAREF), 11u);
  EXPECT_NE(Logged().find("NoSuchState"), std::string::npos);  // a new set of values is parsed
}

// A clone of a drawn material writes its integers into its own technique and leaves the
// source's as they were; one the meta text reads still reaches the clone's expansion.
TEST_F(MetaMaterialFixture, AClonesPublishedIntegersGoToItsOwnTechnique) {
  auto source = Lit("Source", 1, 0);
  ASSERT_EQ(EffectOf(*source), "MetaDiffuse");
  source->SetPublishedInteger("Nobody", 4);
  source->SetPublishedInteger("Wind", 3);
  ASSERT_EQ(source->BeginRender(device, 0), S_OK);
  EXPECT_EQ(sm->GetRenderState(D3DRS_STENCILREF), 5u);
  Technique* pSourceTechnique = source->m_effect.m_pTechnique;
  ASSERT_TRUE(pSourceTechnique);
  ASSERT_EQ(pSourceTechnique->GetVariable("Wind").m_pVariable->m_nValue, 3);

  Material clone(*source, "Source_clone");
  clone.SetPublishedInteger("Wind", 7);
  ASSERT_EQ(clone.BeginRender(device, 0), S_OK);
  EXPECT_EQ(sm->GetRenderState(D3DRS_STENCILREF), 5u);
  ASSERT_TRUE(clone.m_effect.m_pTechnique);
  EXPECT_EQ(clone.m_effect.m_pTechnique->GetVariable("Wind").m_pVariable->m_nValue, 7);
  EXPECT_EQ(pSourceTechnique->GetVariable("Wind").m_pVariable->m_nValue, 3);
}

// Meta effects whose blocks require a library, so that the storage counts every run of them.
struct KnownReadsFixture : MaterialFixture {
  void AddDefinitions() override {
    MaterialFixture::AddDefinitions();
    storage.Add("SHADES.LUA", "function Shade(a, b) return a * 10 + b end");
    storage.Add("H_READS.XML", R"(<Effect>
<Name>MetaReads</Name>
<Condition><Texture>Diffuse</Texture><Texture>Light</Texture></Condition>
<Technique><Name>T</Name><Pass>
<RenderState State="AlphaRef" Value="<lua>require("SHADES") print(Shade(Variable.DiffuseTexCoordIndex, Variable.LightTexCoordIndex))</lua>"/>
<RenderState State="StencilRef" Value="<lua>print(Variable.Nobody + 1)</lua>"/>
</Pass></Technique></Effect>)");
    storage.Add("I_LOUD.XML", R"(<Effect>
<Name>MetaLoud</Name>
<Condition><Texture>Diffuse</Texture><Texture>Light</Texture></Condition>
<Technique><Name>T</Name><Pass>
<RenderState State="AlphaRef" Value="<lua>require("SHADES") PrintToLog("loud") print(Variable.LightTexCoordIndex)</lua>"/>
</Pass></Technique></Effect>)");
  }
  std::unique_ptr<Material> Lit(const std::string& name, const std::string& pattern, int diffuseSet, int lightSet) {
    auto m = FromRecord(Record(name, {{"Diffuse", "c.png", 0, diffuseSet}, {"Light", "l.png", 0, lightSet}}));
    m->m_effect.m_effectPattern = pattern;
    return m;
  }
  int Runs() { return storage.opens["SHADES.LUA"]; }
  // The alpha and stencil references the first pass sets.
  std::pair<DWORD, DWORD> References(Material& m) {
    EXPECT_EQ(m.BeginRender(device, 0), S_OK);
    return {sm->GetRenderState(D3DRS_ALPHAREF), sm->GetRenderState(D3DRS_STENCILREF)};
  }
};

TEST_F(KnownReadsFixture, AnExpansionThatReadTheSameValuesStandsForTheLua) {
  auto first = Lit("First", "MetaReads", 1, 0);
  EXPECT_EQ(References(*first), std::make_pair(DWORD(10), DWORD(1)));
  const int runs = Runs();
  EXPECT_GT(runs, 0);

  // The same values: the names come from the first expansion, the effect from the cache.
  auto second = Lit("Second", "MetaReads", 1, 0);
  EXPECT_EQ(References(*second), std::make_pair(DWORD(10), DWORD(1)));
  EXPECT_EQ(Runs(), runs) << "no block ran";
  std::vector<std::string> names[2];
  for (int i = 0; i < 2; ++i)
    for (const auto& [name, pointer] : (i ? second : first)->m_metaLookup) names[i].push_back(name);
  EXPECT_EQ(names[1], names[0]);
  EXPECT_EQ(second->m_metaLookup["Nobody"], nullptr);
  EXPECT_EQ(*second->m_metaLookup["DiffuseTexCoordIndex"], 1);
  EXPECT_TRUE(second->m_publishedIntegers["LightTexCoordIndex"].m_bReadByMetaText);
  EXPECT_EQ(second->m_effect.m_effect.GetMetaText().GetExpandedText(),
            first->m_effect.m_effect.GetMetaText().GetExpandedText());

  // Another value of a name read: the Lua runs.
  auto third = Lit("Third", "MetaReads", 0, 1);
  EXPECT_EQ(References(*third), std::make_pair(DWORD(1), DWORD(1)));
  EXPECT_GT(Runs(), runs);
  // Also for a name read as 0 that the material now publishes otherwise.
  const int before = Runs();
  second->SetPublishedInteger("Nobody", 2);
  EXPECT_EQ(References(*second), std::make_pair(DWORD(10), DWORD(3)));
  EXPECT_GT(Runs(), before);

  // Blocks that log run for every material, which logs as the first did.
  Logged();
  auto loud = Lit("Loud", "MetaLoud", 0, 1);
  EXPECT_EQ(References(*loud).first, 1u);
  const std::string once = Logged();
  EXPECT_NE(once.find("loud"), std::string::npos);
  auto louder = Lit("Louder", "MetaLoud", 0, 1);
  EXPECT_EQ(References(*louder).first, 1u);
  EXPECT_EQ(Logged(), once);
}

// "OmniPass": one ambient pass, then two technique passes per enabled device light.
struct OmniPassFixture : MaterialFixture {
  void AddDefinitions() override {
    storage.Add("A_AMBIENT.XML", Definition("BasicDiffuse", {"Diffuse"}, StatePass({{"BlendOp", "TextureFactor"}})));
    storage.Add("B_OMNI.XML",
                Definition("OmniDiffuse", {"Diffuse"},
                           StatePass({{"AlphaRef", "LightAttenuations"}}) + "<Pass/>", "OmniPass"));
  }
};

TEST_F(OmniPassFixture, PassesMapOntoAmbientAndEachEnabledRecord) {
  auto m = FromRecord(Record("Lit", {{"Diffuse", "c.png"}}));
  m->m_effect.m_effectPattern = "Omni.*";
  for (int record : {0, 3}) {
    sm->m_lights[record].m_dwEnabled = 1;
    sm->m_lights[record].m_light.Position = {float(record), 0, 0};
    sm->m_lights[record].m_light.Attenuation1 = 0;  // as the shipped sun
  }
  sm->m_nEnabledLights = 2;
  SetMultipassDepthBias(0.25f);
  m->Prepare();
  ASSERT_TRUE(m->m_effect.m_bReady);
  EXPECT_TRUE(m->m_effect.m_bOmniPass);
  EXPECT_EQ(m->m_effect.m_ambientTechnique.GetPassCount(), 1u);
  ASSERT_EQ(m->m_effect.UpdatePassCount(), 5);
  const int lights[5] = {-1, 0, 0, 3, 3};
  for (int p = 0; p < 5; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(m->m_effect.LightForPass(p), lights[p]);
    ASSERT_EQ(m->BeginRender(device, std::uint32_t(p)), S_OK);
    EXPECT_EQ(sm->GetRenderState(D3DRS_ZWRITEENABLE), p == 0 ? DWORD(TRUE) : DWORD(FALSE));
    const float bias = p == 0 ? 0.0f : 0.25f;
    DWORD bits;
    std::memcpy(&bits, &bias, 4);
    EXPECT_EQ(sm->GetRenderState(D3DRS_DEPTHBIAS), p == 0 ? 0u : bits);
    if (p == 0) {
      EXPECT_EQ(sm->GetRenderState(D3DRS_LIGHTING), DWORD(FALSE));
      EXPECT_EQ(sm->GetTextureStageState(0, D3DTSS_COLORARG2), DWORD(D3DTA_TFACTOR));
    } else {
      const D3DXVECTOR4 position = m->m_effect.m_lightVariables[0]->m_vValue;
      EXPECT_EQ(position.x, float(lights[p]));
      // 0.04 / Attenuation1 with Attenuation1 0 is 0, never an infinity.
      EXPECT_EQ(m->m_effect.m_lightVariables[4]->m_vValue.w, 0.0f);
    }
  }
  SetMultipassDepthBias(0.001f);
  for (int record : {0, 3}) sm->m_lights[record].m_dwEnabled = 0;
  sm->m_nEnabledLights = 0;
  EXPECT_EQ(m->m_effect.UpdatePassCount(), 1);  // the ambient pass alone
  Logged();
  m->m_effect.BeginOmniPass(1);
  EXPECT_EQ(Logged(),
            "FAILED to setup advanced lighting technique: can't find any light source for material Lit.\n");
}

// An "OmniPass" effect whose ambient effect is a meta effect; the same definition also serves as
// a material's own effect.
struct MetaAmbientFixture : MaterialFixture {
  void AddDefinitions() override {
    MaterialFixture::AddDefinitions();
    storage.Add("G_OMNI.XML", Definition("OmniDiffuseLight", {"Diffuse", "Light"}, "<Pass/>", "OmniPass"));
    storage.Add("H_AMBIENT.XML", R"(<Effect>
<Name>MetaAmbient</Name>
<Condition><Texture>Diffuse</Texture><Texture>Light</Texture></Condition>
<Technique><Name>T</Name><Pass>
<RenderState State="AlphaRef" Value="<lua>print(Variable.LightTexCoordIndex + 10)</lua>"/>
</Pass></Technique></Effect>)");
  }
  std::unique_ptr<Material> Lit(const std::string& name, int lightSet, const std::string& pattern) {
    auto m = FromRecord(Record(name, {{"Diffuse", "c.png"}, {"Light", "l.png", 0, lightSet}}));
    m->m_effect.m_effectPattern = pattern;
    m->m_effect.m_ambientPattern = "MetaAmbient";
    return m;
  }
};

TEST_F(MetaAmbientFixture, EachMaterialExpandsItsOwnCopyOfTheAmbientEffect) {
  auto omni = Lit("Omni", 1, "Omni.*");
  ASSERT_EQ(EffectOf(*omni), "OmniDiffuseLight");
  ASSERT_TRUE(omni->m_effect.m_bOmniPass);
  ASSERT_EQ(omni->BeginRender(device, 0), S_OK);  // the ambient pass
  EXPECT_EQ(sm->GetRenderState(D3DRS_ALPHAREF), 11u);
  const Effect* catalogued = manager->FindEffect("MetaAmbient");
  ASSERT_TRUE(catalogued);
  EXPECT_FALSE(catalogued->IsBuilt());
  EXPECT_FALSE(catalogued->GetMetaText().IsExpanded());

  // A material taking the definition as its own effect expands it with its own index.
  auto plain = Lit("Plain", 0, "MetaAmbient");
  ASSERT_EQ(EffectOf(*plain), "MetaAmbient");
  ASSERT_EQ(plain->BeginRender(device, 0), S_OK);
  EXPECT_EQ(sm->GetRenderState(D3DRS_ALPHAREF), 10u);
  // And a second "OmniPass" material its ambient technique.
  auto other = Lit("Other", 0, "Omni.*");
  ASSERT_EQ(EffectOf(*other), "OmniDiffuseLight");
  ASSERT_EQ(other->BeginRender(device, 0), S_OK);
  EXPECT_EQ(sm->GetRenderState(D3DRS_ALPHAREF), 10u);
  ASSERT_EQ(omni->BeginRender(device, 0), S_OK);
  EXPECT_EQ(sm->GetRenderState(D3DRS_ALPHAREF), 11u);
}

}  // namespace

// A block that asks for a name of its own making on every run (here the processor clock's) would
// never settle: the expansion stops after its rounds, says so, and the material draws with what
// the last run printed.
struct RestlessFixture : MaterialFixture {
  void AddDefinitions() override {
    MaterialFixture::AddDefinitions();
    storage.Add("J_RESTLESS.XML", R"(<Effect>
<Name>MetaRestless</Name>
<Condition><Texture>Diffuse</Texture></Condition>
<Technique><Name>T</Name><Pass>
<RenderState State="AlphaRef" Value="<lua>local unused = Variable['T' .. os.clock()] print(7)</lua>"/>
</Pass></Technique></Effect>)");
  }
};

TEST_F(RestlessFixture, ABlockThatNeverSettlesIsCutShortAndSaysSo) {
  auto m = FromRecord(Record("Restless", {{"Diffuse", "c.png"}}));
  m->m_effect.m_effectPattern = "MetaRestless";
  ASSERT_EQ(m->BeginRender(device, 0), S_OK);
  EXPECT_EQ(sm->GetRenderState(D3DRS_ALPHAREF), 7u);
  EXPECT_EQ(Logged(), "Error: meta effect J_RESTLESS.XML of material Restless asks for new names on every run.\n");
  EXPECT_GT(m->m_metaLookup.size(), 30u);
}
