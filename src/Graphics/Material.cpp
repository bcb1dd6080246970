/*
 * Turns a scene's material record into an effect, a technique and the values its shader variables
 * need, and applies them pass by pass. A material loads its maps first; Prepare then picks an
 * effect from the maps present, runs its meta text if it has one, and binds the maps, lights and
 * engine state by variable name. BeginRender prepares a dirty material, sets the device material,
 * writes the variables and applies one pass. The shared state is the state manager's lights,
 * transforms and render states, together with the dirty and ready flags that decide what is
 * redone. Techniques named OmniPass run ambient passes first and then one group of passes for each
 * enabled light.
 */
#include "Graphics/Material.h"

#include "D3DApplication/StateManager.h"
#include "Graphics/CurrentView.h"
#include "Platform/ErrorString.h"
#include "Scene/Scene.pb.h"
#include "Storage/MetaStorage.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Process-wide depth bias that BeginOmniPass sets on the passes after the first. It is kept as a
// float, while the render state takes its bit pattern.
float g_fMultipassDepthBias = 0.001f;

// Map kinds by the type names of texture-map records; 11 for any other text.
const char* const kMapTypeNames[MaterialEffect::kSlots] = {
    "Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha", "Light", "DiffuseAlpha", "EnvAlpha",
    "Projection", "Specular"};
// What effect conditions call the slots.
const char* const kSlotNames[MaterialEffect::kSlots] = {
    "Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha", "Light", "Diffuse", "EnvironmentAlpha",
    "Projection", "Specular"};

// The first six names stand in the order of the values array in SetLightVariables, which pairs
// them by index, so reordering one list means reordering the other. SetLightVariables does not
// write the last two; their values come from UpdateSemanticVariables.
const char* const kLightVariableNames[MaterialEffect::kLightVariables] = {
    "LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient", "LightMaterialSpecular",
    "LightRangeValues", "LightAttenuations",    "LightRange",           "ShaderLightParameters"};

// A technique's variable gets a value from the engine when its name equals one of these texts
// exactly, case included. CollectSemanticVariables does the matching, and UpdateSemanticVariables
// holds one case for each semantic.
const std::pair<const char*, Semantic> kSemantics[] = {
    {"WorldViewProjectionMatrix", Semantic::WorldViewProjectionMatrix},
    {"ViewProjectionMatrix", Semantic::ViewProjectionMatrix},
    {"WorldViewMatrix", Semantic::WorldViewMatrix},
    {"WorldMatrix", Semantic::WorldMatrix},
    {"InverseWorldMatrix", Semantic::InverseWorldMatrix},
    {"EyePosition", Semantic::EyePosition},
    {"TextureFactor", Semantic::TextureFactor},
    {"InverseTransposeWorldMatrix", Semantic::InverseTransposeWorldMatrix},
    {"NormalizationCubeMap", Semantic::NormalizationCubeMap},
    {"LightPosition", Semantic::LightPosition},
    {"LightRangeValues", Semantic::LightRangeValues},
    {"LightMaterialAmbient", Semantic::LightMaterialAmbient},
    {"LightMaterialDiffuse", Semantic::LightMaterialDiffuse},
    {"LightMaterialSpecular", Semantic::LightMaterialSpecular},
    {"MaterialDiffuse", Semantic::MaterialDiffuse},
    {"EnvironmentType", Semantic::EnvironmentType},
    {"InverseTransposeWorldViewMatrix", Semantic::InverseTransposeWorldViewMatrix},
    {"SpecularType", Semantic::SpecularType},
    {"InverseTransposeViewMatrix", Semantic::InverseTransposeViewMatrix},
    {"FogColor", Semantic::FogColor},
    {"FogDensity", Semantic::FogDensity},
    {"FogLinearParameters", Semantic::FogLinearParameters},
    {"Ambient", Semantic::Ambient},
    {"AmbientColor", Semantic::AmbientColor},
    {"LightRange", Semantic::LightRange},
    {"LightDirection", Semantic::LightDirection},
    {"ShaderLightParameters", Semantic::ShaderLightParameters},
    {"Time", Semantic::Time},
    {"ProjectionMatrix", Semantic::ProjectionMatrix},
    {"ViewMatrix", Semantic::ViewMatrix},
    {"DepthBias", Semantic::DepthBias},
    {"ClipPlane", Semantic::ClipPlane},
    {"FogParams", Semantic::FogParams},
};

// The index found here is cast to a Slot and also indexes the map table, so the name list, the
// slot ids and the pointer list in RebuildMapTable must keep one order. The result for an unknown
// name lands in the default case of LoadMapsFromScene, which logs it.
int MapIdFromName(const std::string& typeName) {
  for (int i = 0; i < MaterialEffect::kSlots; ++i)
    if (typeName == kMapTypeNames[i]) return i;
  return MaterialEffect::kSlots;
}

D3DCOLORVALUE ColorOf(const ScenePack::Color& c) { return {c.r(), c.g(), c.b(), c.a()}; }

// n / d, and 0 where d is 0: shaders get no infinities from unset lights or fog.
float SafeDivide(float n, float d) { return d == 0 ? 0.0f : n / d; }

// Direct3D passes float render states as the bits of a DWORD. The bits are copied, not converted:
// 0x3F800000 becomes 1.0, where a numeric cast would give 1065353216.
float AsFloat(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Splits a packed colour with alpha in the top byte into red, green, blue and alpha from 0 to 1.
// For example 0xFF804000 gives about (0.502, 0.251, 0, 1).
D3DXVECTOR4 ColourOf(DWORD c) {
  return {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
          float(c >> 24) / 255.0f};
}

// D3DX builds matrices for row vectors with the translation in the fourth row.
// UpdateSemanticVariables transposes them on their way to the effect variables, so a new matrix
// semantic has to follow the same layout.
D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

// D3DXMatrixInverse returns null for a matrix without an inverse, such as a world matrix with a
// zero scale. The identity is used then, so that the variables still get defined numbers.
D3DXMATRIX Inverse(const D3DXMATRIX& m) {
  D3DXMATRIX i;
  if (!D3DXMatrixInverse(&i, nullptr, &m)) D3DXMatrixIdentity(&i);
  return i;
}

// The effect returned belongs to the effect manager's catalogue and is shared between materials.
// ChooseEffect and ChooseAmbientEffect therefore work on copies of it. Null means that nothing
// suited the maps and the pattern.
Effect* FindSuitable(const std::vector<std::string>& maps, const std::string& pattern) {
  return GetEffectManager(Storage::GetMainStorage())->FindSuitableEffect(maps, pattern);
}

// The head text must hold exactly two %s, the material first and the pattern second. The finished
// line is printed through a format of its own, so a percent sign in a map name is not read as a
// format.
void LogMapList(const char* head, const std::string& material, const std::string& pattern,
                const std::vector<std::string>& maps) {
  std::string line = FormatString(head, material.c_str(), pattern.c_str());
  for (const std::string& m : maps) line += " " + m;
  CLog::Print(GetMainLog(), "%s\n", line.c_str());
}

// The enabled device-light records in record order.
template <class F> void ForEachEnabledRecord(const CStateManager& sm, F f) {
  // The callback gets the index of the record and not a running count, because enabled records may
  // have gaps between them. With records 0 and 3 enabled it is called with 0 and then 3.
  for (std::uint32_t i = 0; i < CStateManager::kLightSlots; ++i)
    if (sm.m_lights[i].m_dwEnabled) f(std::int32_t(i));
}

// The applied light that holds device-light record i, or -1.
std::ptrdiff_t AppliedLightOfRecord(const AppliedLights* pLights, std::int32_t record) {
  if (!pLights || record < 0) return -1;
  for (std::size_t k = 0; k < pLights->GetAppliedCount(); ++k)
    if (pLights->GetAppliedSlot(k) == record) return std::ptrdiff_t(k);
  return -1;
}

// With range r and smooth s this gives (-1/r, -1/s, r/s + 1, 1/(r/s + 1)). A range of 10 and a
// smooth of 5 give (-0.1, -0.2, 3, 0.333). A smooth of 0 gives 0 in the second place and 1 in the
// last two.
D3DXVECTOR4 ShaderLightParameters(const AppliedLights& lights, std::size_t light) {
  const float r = lights.GetAppliedShaderRange(light), s = lights.GetAppliedShaderSmooth(light);
  const float k = SafeDivide(r, s) + 1;
  return {SafeDivide(-1, r), SafeDivide(-1, s), k, SafeDivide(1, k)};
}

// The fourth value is 0.04 divided by the linear attenuation: 0.02 gives 2, and a light without
// linear attenuation gives 0.
D3DXVECTOR4 RangeValues(const D3DLIGHT9& l) {
  return {l.Attenuation0, l.Attenuation1, l.Attenuation2, SafeDivide(0.04f, l.Attenuation1)};
}

// Decides which form a light semantic takes: a Float4 array receives the applied lights together,
// any other type receives a single light.
bool IsFloat4Array(const EffectVariable& v) { return v.m_nType == EffectVariable::kFloat4Array; }

// The process-wide normalization cube map: absent, made, or failed for good.
IDirect3DCubeTexture9* g_pNormalizationCubeMap = nullptr;
// Set for good once creating or filling the cube map fails, so that the work and its log line are
// not repeated on each draw.
bool g_bNormalizationCubeMapFailed = false;

}  // namespace

void SetMultipassDepthBias(float bias) { g_fMultipassDepthBias = bias; }
float GetMultipassDepthBias() { return g_fMultipassDepthBias; }

// --- map bindings ---

void MapVariableBinding::Bind(Technique& technique, const std::string& slotName) {
  // The suffixes stand in the order of the binding kinds, because k indexes both. For the slot
  // "Light" the names looked up are Light, LightTexCoordIndex, LightTransformMatrix and so on.
  static const char* const kSuffixes[kKinds] = {"", "TexCoordIndex", "TransformMatrix", "TransformFlags",
                                                 "AddressU", "AddressV"};
  const auto& declared = technique.GetDeclaredVariables();
  for (int k = 0; k < kKinds; ++k) {
    const std::string name = slotName + kSuffixes[k];
    m_declared[k] = declared.count(name) != 0;
    // These are plain pointers and do not keep the variable alive. Whenever the technique is
    // replaced the binding must be taken again or cleared before the next Apply.
    m_pVariables[k] = m_declared[k] ? technique.GetVariable(name).m_pVariable.get() : nullptr;
  }
}

// A map that shows no changing or fixed frame is written only after a change or when forced; a map
// with a frame rate or a fixed frame is written on every call. The changed flag lives in the map
// and the first Apply clears it, so a second binding of the same map has to force its write.
void MapVariableBinding::Apply(Map& map, bool bForce) {
  const bool bStatic = (map.frameRate <= 0 && map.fixedFrame < 0) || map.frames.empty();
  if (bStatic) {
    const bool bChanged = map.changed;
    map.changed = false;
    if (!bChanged && !bForce) return;
  }
  if (m_declared[kTexture]) m_pVariables[kTexture]->SetTexture(map.GetTexture());
  if (m_declared[kTexCoordIndex]) m_pVariables[kTexCoordIndex]->SetInteger(std::int32_t(map.GetTexCoordIndex()));
  if (m_declared[kTransformMatrix]) m_pVariables[kTransformMatrix]->SetMatrix(map.transform);
  if (m_declared[kTransformFlags]) m_pVariables[kTransformFlags]->SetInteger(std::int32_t(map.GetTransformFlags()));
  if (m_declared[kAddressU]) m_pVariables[kAddressU]->SetInteger(std::int32_t(map.addressU));
  if (m_declared[kAddressV]) m_pVariables[kAddressV]->SetInteger(std::int32_t(map.addressV));
}

// --- the effect slot ---

MaterialEffect::MaterialEffect(Material* pOwner) : m_pStateManager(CStateManager::Instance()), m_pOwner(pOwner) {
  // The tag ends up in the alpha byte of the texture factor, so 255 starts these maps fully
  // opaque.
  for (DiffuseMap* pMap : {&m_diffuseMap, &m_diffuse2Map, &m_diffuse3Map, &m_bumpMap}) pMap->SetTag(255);
  m_diffuseAlphaMap.SetTag(255);
  m_projectionMap.SetTag(255);
  m_alphaMap.typeId = 5;
  m_environmentAlphaMap.typeId = 5;
  for (int i = 0; i < kSlots; ++i) m_mapTable[i].m_name = kSlotNames[i];
  RebuildMapTable();
}

// The table points at this object's own map members. It must be rebuilt after CopyFrom, which
// brings over pointers to the other object's maps.
void MaterialEffect::RebuildMapTable() {
  Map* const maps[kSlots] = {&m_diffuseMap, &m_diffuse2Map, &m_diffuse3Map,         &m_bumpMap,
                             &m_environmentMap, &m_alphaMap, &m_lightMap,          &m_diffuseAlphaMap,
                             &m_environmentAlphaMap, &m_projectionMap, &m_specularMap};
  for (int i = 0; i < kSlots; ++i) m_mapTable[i].m_pMap = maps[i];
}

// A member-by-member copy that also takes over the owner, the technique pointer, the map table and
// the bindings, all of which still refer to the source. The caller has to clear or redirect them
// before using the copy, as the cloning constructor of Material does.
void MaterialEffect::CopyFrom(const MaterialEffect& o) {
  m_effect.CopyFrom(o.m_effect);
  m_bEffectFound = o.m_bEffectFound;
  m_bEffectChanged = o.m_bEffectChanged;
  m_effectPattern = o.m_effectPattern;
  m_pTechnique = o.m_pTechnique;
  m_pDevice = o.m_pDevice;
  m_pStateManager = o.m_pStateManager;
  m_pOwner = o.m_pOwner;
  m_clock = o.m_clock;
  m_mapTable = o.m_mapTable;
  m_diffuseMap = o.m_diffuseMap;
  m_diffuse2Map = o.m_diffuse2Map;
  m_diffuse3Map = o.m_diffuse3Map;
  m_alphaMap = o.m_alphaMap;
  m_lightMap = o.m_lightMap;
  m_environmentMap = o.m_environmentMap;
  m_diffuseAlphaMap = o.m_diffuseAlphaMap;
  m_environmentAlphaMap = o.m_environmentAlphaMap;
  m_projectionMap = o.m_projectionMap;
  m_bumpMap = o.m_bumpMap;
  m_specularMap = o.m_specularMap;
  m_mapBindings = o.m_mapBindings;
  m_semanticVariables = o.m_semanticVariables;
  m_semanticNames = o.m_semanticNames;
  m_bOmniPass = o.m_bOmniPass;
  m_pAmbientEffect = o.m_pAmbientEffect;
  m_ambientTechnique.CopyFrom(o.m_ambientTechnique);
  m_lightVariables = o.m_lightVariables;
  m_ambientBindings = o.m_ambientBindings;
  m_pAmbientTextureFactor = o.m_pAmbientTextureFactor;
  m_ambientPattern = o.m_ambientPattern;
  m_lightRanges = o.m_lightRanges;
  m_lightDirections = o.m_lightDirections;
  m_shaderLightParameters = o.m_shaderLightParameters;
  m_lightPositions = o.m_lightPositions;
  m_lightMaterialDiffuse = o.m_lightMaterialDiffuse;
  m_lightMaterialSpecular = o.m_lightMaterialSpecular;
  m_lightMaterialAmbient = o.m_lightMaterialAmbient;
  m_lightRangeValues = o.m_lightRangeValues;
  m_nPassCount = o.m_nPassCount;
  m_bReady = o.m_bReady;
  m_bTexCoordChanged = o.m_bTexCoordChanged;
  m_texCoordIndices = o.m_texCoordIndices;
  m_bTranslucent = o.m_bTranslucent;
  m_bTranslucentAlpha = o.m_bTranslucentAlpha;
  m_bUsesSecondTexCoordSet = o.m_bUsesSecondTexCoordSet;
}

// Loads each texture record into the map of its slot and marks the slot present only if something
// was loaded. The present flags then decide which names ChooseEffect searches with and which maps
// are updated on a draw. A record of an unknown kind is logged and passed over.
void MaterialEffect::LoadMapsFromScene(const ScenePack::Material& record, const TextureImageTable& images,
                                       SceneTextureCache* pScene) {
  for (const ScenePack::TextureMap& map : record.texturemap()) {
    const int id = MapIdFromName(map.typename_());
    switch (id) {
      case kDiffuse: case kDiffuse2: case kDiffuse3: case kBump: case kEnvironment: case kLight:
      case kEnvironmentAlpha: {
        Map& target = GetMap(Slot(id));
        target.LoadFromScene(map, images, pScene, "");
        // An environment map counts as present through its texture alone, even without frames. The
        // other kinds need at least one frame.
        m_mapTable[id].m_bPresent = !target.frames.empty() || (id == kEnvironment && target.GetTexture());
        break;
      }
      case kAlpha:
        // An alpha record is merged with the diffuse map when that map is already loaded and has
        // bit 2 of its flags set. The combined slot then takes the place of the diffuse slot. The
        // result depends on record order: an alpha record that comes before its diffuse record
        // goes into the separate alpha slot.
        if (m_mapTable[kDiffuse].m_bPresent && (m_diffuseMap.mapFlags & 2)) {
          m_diffuseAlphaMap.LoadCombined(map, images, pScene, &m_diffuseMap);
          m_mapTable[kDiffuse].m_bPresent = false;
          m_mapTable[kDiffuseAlpha].m_bPresent = !m_diffuseAlphaMap.frames.empty();
        } else {
          m_alphaMap.LoadFromScene(map, images, pScene, "");
          m_mapTable[kAlpha].m_bPresent = !m_alphaMap.frames.empty();
        }
        break;
      case kDiffuseAlpha:
        m_diffuseAlphaMap.LoadCombined(map, images, pScene, nullptr);
        m_mapTable[kDiffuseAlpha].m_bPresent = !m_diffuseAlphaMap.frames.empty();
        break;
      default:
        CLog::Print(GetMainLog(), "ERROR: material %s, unknown map id %s\n", m_pOwner->m_name.c_str(),
                    map.typename_().c_str());
    }
  }
  // Worked out after the loop, because an alpha record can move a material from the diffuse slot
  // to the combined one. A merged alpha sets only the second flag.
  m_bTranslucent = m_mapTable[kAlpha].m_bPresent;
  m_bTranslucentAlpha = m_mapTable[kDiffuseAlpha].m_bPresent;
  m_bUsesSecondTexCoordSet = false;
  for (const MapSlot& slot : m_mapTable)
    if (slot.m_bPresent && slot.m_pMap->texCoordIndex > 0) m_bUsesSecondTexCoordSet = true;
}

// Searches with the names of the present slots in table order and copies the effect found, since
// expanding a meta effect changes it. When nothing suits, an effect chosen earlier stays in place.
// A material that has had none stays not ready, and BeginRender fails for it. The ready flag is
// cleared either way, so a technique has to be chosen afterwards.
void MaterialEffect::ChooseEffect() {
  m_bOmniPass = false;
  std::vector<std::string> maps;
  // The combined map goes in under the name Diffuse, like the plain diffuse map, so effect
  // conditions do not tell the two apart.
  for (const MapSlot& slot : m_mapTable)
    if (slot.m_bPresent) maps.push_back(slot.m_name);
  if (Effect* pFound = FindSuitable(maps, m_effectPattern)) {
    m_bEffectFound = true;
    m_bEffectChanged = true;
    m_pTechnique = nullptr;  // pointed into the copy being replaced
    m_effect.CopyFrom(*pFound);
    // The text is only parsed here. Its blocks run in ExpandMetaEffect, once the values they read
    // are known.
    if (m_effect.IsMeta()) m_effect.GetMetaText().Parse();
  } else {
    LogMapList("%s: FAILED to find suitable effect \"%s\" with maps:", m_pOwner->m_name, m_effectPattern, maps);
  }
  m_bReady = false;
}

// Takes the first technique of the effect. For a meta effect this must come after the expansion,
// because rebuilding from the meta text replaces the techniques.
void MaterialEffect::ChooseTechnique() {
  if (!m_bEffectFound) return;
  if (m_effect.GetTechniqueCount() == 0) {
    CLog::Print(GetMainLog(), "Can't find valid technique in selected effect %s\n%s", m_effect.GetName().c_str(), "");
    m_pTechnique = nullptr;
    m_bReady = false;
    return;
  }
  UseTechnique(m_effect.GetTechnique(0));
}

// Binds a technique and applies its passes once outside any draw, which is why the work stands
// between PushStates and PopStates. An early return added in between would leave the pushed states
// behind.
void MaterialEffect::UseTechnique(Technique& technique) {
  m_pStateManager->PushStates();
  m_pTechnique = &technique;
  BindMapVariables();
  // Cleared here and not in CollectSemanticVariables, because ChooseAmbientEffect appends the
  // ambient technique's variables to the same list further down.
  m_semanticVariables.clear();
  CollectSemanticVariables(*m_pTechnique);
  m_bOmniPass = m_pTechnique->GetName() == "OmniPass";
  if (m_bOmniPass) {
    for (std::size_t k = 0; k < kLightVariables; ++k)
      m_lightVariables[k] = m_pTechnique->GetVariable(kLightVariableNames[k]).m_pVariable;
    // The ambient technique has to be known before the passes are counted below, since its passes
    // are part of the total.
    ChooseAmbientEffect();
    const AppliedLights* pLights = m_pStateManager->m_pAppliedLightSet;
    if (pLights && pLights->GetAppliedCount() > 0) SetLightVariables(0);
  } else {
    m_ambientTechnique.Clear();
  }
  UpdateSemanticVariables(0);
  // An OmniPass technique repeats its passes for each enabled light after the ambient passes. With
  // 2 passes, 3 enabled lights and 1 ambient pass the total is 2 * 3 + 1 = 7.
  std::int32_t count = std::int32_t(m_pTechnique->GetPassCount());
  if (m_bOmniPass)
    count = count * std::int32_t(m_pStateManager->m_nEnabledLights) + std::int32_t(m_ambientTechnique.GetPassCount());
  m_nPassCount = count;
  UpdateVariables(0);
  // The total can exceed the technique's own passes, as with 7 against 2 above, hence the bound
  // inside the loop.
  for (std::int32_t i = 0; i < count; ++i)
    if (std::uint32_t(i) < m_pTechnique->GetPassCount()) m_pTechnique->GetPass(std::uint32_t(i)).Apply();
  m_bReady = true;
  m_pStateManager->PopStates();
}

// Counts again with the lights enabled now, since lights can be switched while the technique stays
// the same. Without a technique the count is 1.
std::int32_t MaterialEffect::UpdatePassCount() {
  if (!m_pTechnique) {
    m_nPassCount = 1;
    return m_nPassCount;
  }
  std::int32_t count = std::int32_t(m_pTechnique->GetPassCount());
  if (m_bOmniPass)
    count = count * std::int32_t(m_pStateManager->m_nEnabledLights) + std::int32_t(m_ambientTechnique.GetPassCount());
  m_nPassCount = count;
  return count;
}

// Gives the device-light record that a pass draws, or -1 for ambient passes and when no light is
// left. With 1 ambient pass, 2 technique passes and records 0 and 3 enabled, passes 1 and 2 give
// record 0 and passes 3 and 4 give record 3. Other techniques have no ambient passes, so their
// passes all get the first enabled record.
std::int32_t MaterialEffect::LightForPass(std::int32_t pass) const {
  const std::int32_t a = std::int32_t(m_ambientTechnique.GetPassCount());
  const std::int32_t t = m_pTechnique ? std::int32_t(m_pTechnique->GetPassCount()) : 0;
  if (pass < a || t == 0) return -1;
  std::int32_t n = (pass - a) / t;
  std::int32_t found = -1;
  ForEachEnabledRecord(*m_pStateManager, [&](std::int32_t record) {
    // The walk cannot be stopped early, so the test on found keeps the first hit and also stops n
    // from counting further.
    if (found < 0 && n-- == 0) found = record;
  });
  return found;
}

// Refreshes the variables first and applies the pass last, so the pass picks up the values of this
// draw. For an OmniPass technique the pass number runs through the ambient passes and then the
// light groups, and BeginOmniPass resolves it.
void MaterialEffect::BeginPass(std::int32_t pass) {
  const std::int32_t a = std::int32_t(m_ambientTechnique.GetPassCount());
  const std::int32_t t = m_pTechnique ? std::int32_t(m_pTechnique->GetPassCount()) : 0;
  std::int32_t technique = pass;
  if (m_bOmniPass && pass >= a && t > 0) technique = (pass - a) % t;
  // Only slots whose index the meta text has read are listed here. A different index means the
  // expanded text no longer fits the map; BeginRender sees the flag after the pass and has the
  // material prepared again for the next draw.
  for (auto& [slot, index] : m_texCoordIndices) {
    const auto now = std::int32_t(m_mapTable[std::size_t(slot)].m_pMap->GetTexCoordIndex());
    if (now != index) m_bTexCoordChanged = true;
    index = now;
  }
  UpdateVariables(LightForPass(pass));
  if (m_bOmniPass) {
    BeginOmniPass(pass);
    return;
  }
  if (m_pTechnique && technique >= 0 && technique < t) m_pTechnique->GetPass(std::uint32_t(technique)).Apply();
}

// Passes below the ambient count light the surface with ambient light, and the later ones each add
// one light. If no light is found for a pass, that is logged and the pass is still applied with
// the light values it had.
void MaterialEffect::BeginOmniPass(std::int32_t pass) {
  const std::int32_t a = std::int32_t(m_ambientTechnique.GetPassCount());
  if (pass < a) {
    ApplyAmbientPass(pass);
  } else {
    const std::int32_t light = LightForPass(pass);
    if (light < 0)
      CLog::Print(GetMainLog(),
                  "FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                  m_pOwner->m_name.c_str());
    else
      SetLightVariables(light);
    const std::int32_t t = m_pTechnique ? std::int32_t(m_pTechnique->GetPassCount()) : 0;
    if (t > 0) m_pTechnique->GetPass(std::uint32_t((pass - a) % t)).Apply();
  }
  const float bias = g_fMultipassDepthBias;
  DWORD biasBits;
  std::memcpy(&biasBits, &bias, sizeof biasBits);
  // Set after the pass is applied, so that these values win over any the pass sets itself. Pass 0
  // writes depth without a bias; the later passes draw the same surface again, leave the depth
  // buffer alone and use the multipass bias.
  m_pStateManager->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
  m_pStateManager->SetRenderState(D3DRS_DEPTHBIAS, pass == 0 ? 0 : biasBits);
}

// The write is forced because UpdateVariables has already run for this pass and cleared the
// changed flag of static maps. Unforced, the ambient technique would miss their changes.
void MaterialEffect::ApplyAmbientBinding(std::size_t binding, Map& map) { m_ambientBindings[binding].Apply(map, true); }

void MaterialEffect::ApplyAmbientPass(std::int32_t pass) {
  // The combined map is tried first because the diffuse map it was merged from can still hold
  // frames. Binding numbers 0 to 4 mean diffuse, light, environment, bump and environment alpha,
  // as ChooseAmbientEffect sets them up.
  if (!m_diffuseAlphaMap.frames.empty())
    ApplyAmbientBinding(0, m_diffuseAlphaMap);
  else if (!m_diffuseMap.frames.empty())
    ApplyAmbientBinding(0, m_diffuseMap);
  if (IsPresent(kLight)) ApplyAmbientBinding(1, m_lightMap);
  if (IsPresent(kEnvironment)) {
    ApplyAmbientBinding(2, m_environmentMap);
    if (IsPresent(kBump)) ApplyAmbientBinding(3, m_bumpMap);
    if (IsPresent(kEnvironmentAlpha)) ApplyAmbientBinding(4, m_environmentAlphaMap);
  }
  // UpdateSemanticVariables may just have written the diffuse map's tag into this same variable.
  // The ambient colour has to replace it here, before the pass is applied.
  if (m_pAmbientTextureFactor)
    m_pAmbientTextureFactor->SetInteger(std::int32_t(m_pStateManager->GetRenderState(D3DRS_AMBIENT)));
  if (std::uint32_t(pass) < m_ambientTechnique.GetPassCount()) m_ambientTechnique.GetPass(std::uint32_t(pass)).Apply();
  // Comes after the pass so that it overrides the pass's own settings: the second colour argument
  // of stage 0 is the texture factor, and fixed-function lighting is off.
  m_pStateManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  m_pStateManager->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// Picks the effect for the ambient passes of an OmniPass technique and keeps its own copy of the
// first technique. Bump and environment alpha only count together with an environment map. If no
// effect suits, this is logged and the rest is skipped.
void MaterialEffect::ChooseAmbientEffect() {
  std::vector<std::string> names;
  if (IsPresent(kDiffuse) || IsPresent(kDiffuseAlpha)) names.push_back("Diffuse");
  if (IsPresent(kLight)) names.push_back("Light");
  if (IsPresent(kEnvironment)) {
    names.push_back("Environment");
    if (IsPresent(kBump)) names.push_back("Bump");
    if (IsPresent(kEnvironmentAlpha)) names.push_back("EnvironmentAlpha");
  }
  m_pAmbientEffect = FindSuitable(names, m_ambientPattern);
  if (!m_pAmbientEffect) {
    LogMapList("%s: FAILED to find suitable ambient effect \"%s\" with maps:", m_pOwner->m_name, m_ambientPattern,
               names);
    return;
  }
  // A meta effect is expanded in a copy of this material's: the catalogue's own stays
  // unexpanded for every other material that chooses it, as ambient or as its effect.
  Effect expanded;
  const Effect* pAmbient = m_pAmbientEffect;
  if (m_pAmbientEffect->IsMeta()) {
    expanded.CopyFrom(*m_pAmbientEffect);
    const std::int32_t bump = std::int32_t(m_bumpMap.GetTexCoordIndex());
    const std::int32_t light = std::int32_t(m_lightMap.GetTexCoordIndex());
    const std::int32_t alpha = std::int32_t(m_environmentAlphaMap.GetTexCoordIndex());
    // The table holds pointers to the three locals above, so they must live until Update has run.
    // These are the only values offered to an ambient meta text.
    const MetaVariables table = {
        {"BumpTexCoordIndex", &bump}, {"LightTexCoordIndex", &light}, {"EnvironmentAlphaTexCoordIndex", &alpha}};
    CLuaMetaText& meta = expanded.GetMetaText();
    meta.Parse();
    SetMetaFileName(expanded.GetFileName());
    meta.Update(table);
    expanded.RebuildFromMetaText();
    pAmbient = &expanded;
  }
  // The technique is copied into the member because the expanded effect ends with this function.
  // The bindings below are taken from that copy.
  if (pAmbient->GetTechniqueCount() > 0)
    m_ambientTechnique.CopyFrom(pAmbient->GetTechnique(0));
  else
    m_ambientTechnique.Clear();
  // Emptied first, because the old bindings point at variables of the previous ambient technique,
  // and the slots that are absent now are not bound again.
  m_ambientBindings = {};
  if (IsPresent(kDiffuseAlpha) || IsPresent(kDiffuse)) m_ambientBindings[0].Bind(m_ambientTechnique, "Diffuse");
  if (IsPresent(kLight)) m_ambientBindings[1].Bind(m_ambientTechnique, "Light");
  if (IsPresent(kEnvironment)) {
    m_ambientBindings[2].Bind(m_ambientTechnique, "Environment");
    if (IsPresent(kBump)) m_ambientBindings[3].Bind(m_ambientTechnique, "Bump");
    if (IsPresent(kEnvironmentAlpha)) m_ambientBindings[4].Bind(m_ambientTechnique, "EnvironmentAlpha");
  }
  m_pAmbientTextureFactor.reset();
  if (m_ambientTechnique.GetDeclaredVariables().count("TextureFactor"))
    m_pAmbientTextureFactor = m_ambientTechnique.GetVariable("TextureFactor").m_pVariable;
  CollectSemanticVariables(m_ambientTechnique);
}

// Fills the single-light variables of an OmniPass technique from one device-light record. Colours
// are material times light, component by component. The material is read back from the device, so
// BeginRender must have set it before; without a device it stays zero and the products are black.
// A record outside the light slots is ignored.
void MaterialEffect::SetLightVariables(std::int32_t record) {
  if (record < 0 || record >= std::int32_t(CStateManager::kLightSlots)) return;
  const D3DLIGHT9& l = m_pStateManager->m_lights[record].m_light;
  D3DMATERIAL9 m{};
  if (IDirect3DDevice9* pDevice = m_pDevice ? m_pDevice : m_pStateManager->GetDevice()) pDevice->GetMaterial(&m);
  auto product = [](const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
    return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
  };
  const D3DXVECTOR4 values[6] = {{l.Position.x, l.Position.y, l.Position.z, 0},
                                 product(m.Diffuse, l.Diffuse),
                                 product(m.Ambient, l.Ambient),
                                 product(m.Specular, l.Specular),
                                 RangeValues(l),
                                 {l.Attenuation0, l.Attenuation1, l.Attenuation2, 0}};
  for (int k = 0; k < 6; ++k) {
    EffectVariable* pVariable = m_lightVariables[std::size_t(k)].get();
    // Only a variable that is still unset or already holds a Float4 is written. Array variables
    // are left to UpdateSemanticVariables.
    if (pVariable && (pVariable->m_nType == EffectVariable::kUnset || pVariable->m_nType == EffectVariable::kFloat4))
      pVariable->SetVector(values[k]);
  }
}

// Each present map is updated before its binding is applied, so that an animated map passes on its
// current frame.
void MaterialEffect::UpdateVariables(std::int32_t light) {
  for (std::size_t k = 0; k < kSlots; ++k)
    if (m_mapTable[k].m_bPresent) {
      m_mapTable[k].m_pMap->Update();
      m_mapBindings[k].Apply(*m_mapTable[k].m_pMap, false);
    }
  UpdateSemanticVariables(light);
}

// Binds the slots that are absent as well, but writes only the present ones. Diffuse and combined
// map share one slot name and so the same variables; skipping absent slots keeps one from
// overwriting the other. The write is forced because the variables of a newly chosen technique
// have not received the maps' values yet.
void MaterialEffect::BindMapVariables() {
  if (!m_pTechnique) return;
  for (std::size_t k = 0; k < kSlots; ++k) {
    m_mapBindings[k].Bind(*m_pTechnique, m_mapTable[k].m_name);
    if (m_mapTable[k].m_bPresent) {
      m_mapTable[k].m_pMap->Update();
      m_mapBindings[k].Apply(*m_mapTable[k].m_pMap, true);
    }
  }
}

// Appends to the list and does not clear it, so one list can serve both the main and the ambient
// technique.
void MaterialEffect::CollectSemanticVariables(Technique& technique) {
  m_semanticNames.clear();
  for (const auto& [name, semantic] : kSemantics) m_semanticNames.emplace(name, semantic);
  const auto& declared = technique.GetDeclaredVariables();
  for (const auto& [name, semantic] : m_semanticNames)
    if (declared.count(name)) m_semanticVariables.push_back({technique.GetVariable(name).m_pVariable, semantic});
}

// Writes the current engine state into each variable that was matched by name. The light is a
// device-light record or -1, and it matters only to the single-light forms of range, direction and
// shader parameters. Material colours come from the device, so SetMaterial has to come first.
void MaterialEffect::UpdateSemanticVariables(std::int32_t light) {
  if (m_semanticVariables.empty()) return;
  CStateManager& sm = *m_pStateManager;
  const D3DXMATRIX& w = *sm.GetTransform(D3DTS_WORLD);
  const D3DXMATRIX& v = *sm.GetTransform(D3DTS_VIEW);
  const D3DXMATRIX& p = *sm.GetTransform(D3DTS_PROJECTION);
  auto mul = [](const D3DXMATRIX& a, const D3DXMATRIX& b) {
    D3DXMATRIX r;
    D3DXMatrixMultiply(&r, &a, &b);
    return r;
  };
  D3DMATERIAL9 m{};
  if (IDirect3DDevice9* pDevice = m_pDevice ? m_pDevice : sm.GetDevice()) pDevice->GetMaterial(&m);
  const AppliedLights* pLights = sm.m_pAppliedLightSet;
  const std::size_t lightCount = pLights ? pLights->GetAppliedCount() : 0;
  const D3DLIGHT9* pFirst = sm.FirstEnabledLight();
  // Device-light records and applied lights are numbered separately. The record is translated
  // here, because shader range and smooth are asked for by applied index.
  const std::ptrdiff_t drawLight = AppliedLightOfRecord(pLights, light);
  const D3DXVECTOR4 ambient = ColourOf(sm.GetRenderState(D3DRS_AMBIENT));
  const float fogStart = AsFloat(sm.GetRenderState(D3DRS_FOGSTART)), fogEnd = AsFloat(sm.GetRenderState(D3DRS_FOGEND));
  const float fogDensity = AsFloat(sm.GetRenderState(D3DRS_FOGDENSITY));

  // Writes count elements of a Float4 array, filled by f(k), through the staging vector.
  auto writeArray = [](EffectVariable& var, std::vector<D3DXVECTOR4>& staging, std::size_t count, auto f) {
    staging.resize(count);
    for (std::size_t k = 0; k < count; ++k) staging[k] = f(k);
    var.SetFloat4Array(staging.data(), std::uint32_t(count));
  };

  for (const SemanticVariable& sv : m_semanticVariables) {
    EffectVariable& var = *sv.m_pVariable;
    const bool bArray = IsFloat4Array(var);
    const std::size_t max = var.m_nMaxArrayCount;
    switch (sv.m_semantic) {
      // With row vectors the product runs world, view, projection from left to right. The
      // transposition comes last, on the finished product.
      case Semantic::WorldViewProjectionMatrix: var.SetMatrix(Transposed(mul(mul(w, v), p))); break;
      case Semantic::ViewProjectionMatrix: var.SetMatrix(Transposed(mul(v, p))); break;
      case Semantic::WorldViewMatrix: var.SetMatrix(Transposed(mul(w, v))); break;
      case Semantic::WorldMatrix: var.SetMatrix(Transposed(w)); break;
      case Semantic::InverseWorldMatrix: var.SetMatrix(Transposed(Inverse(w))); break;
      // The variable expects the transpose of the inverse transpose, which is the plain inverse,
      // so this case and the next two do not call Transposed.
      case Semantic::InverseTransposeWorldMatrix: var.SetMatrix(Inverse(w)); break;
      case Semantic::InverseTransposeWorldViewMatrix: var.SetMatrix(Inverse(mul(w, v))); break;
      case Semantic::InverseTransposeViewMatrix: var.SetMatrix(Inverse(v)); break;
      case Semantic::ProjectionMatrix: var.SetMatrix(Transposed(p)); break;
      case Semantic::ViewMatrix: var.SetMatrix(Transposed(v)); break;
      case Semantic::EyePosition: {
        D3DXVECTOR4 eye(0, 0, 0, 0);
        if (const D3DXVECTOR3* pEye = GetCurrentView().pEye) eye = {pEye->x, pEye->y, pEye->z, 0};
        var.SetVector(eye);
        break;
      }
      case Semantic::TextureFactor: {
        // Takes the tag from the diffuse map, else from the projection map, else from the combined
        // map, and moves it to the alpha byte. A tag of 128 gives 0x80000000, with the colour bits
        // at 0.
        const DiffuseMap& tagged = IsPresent(kDiffuse)      ? m_diffuseMap
                                   : IsPresent(kProjection) ? static_cast<const DiffuseMap&>(m_projectionMap)
                                                            : m_diffuseAlphaMap;
        var.SetInteger(std::int32_t(std::uint32_t(tagged.GetTag()) << 24));
        break;
      }
      case Semantic::NormalizationCubeMap:
        if (!g_bNormalizationCubeMapFailed) var.SetTexture(GetNormalizationCubeMap());
        break;
      case Semantic::MaterialDiffuse: var.SetVector({m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a}); break;
      case Semantic::EnvironmentType: var.SetInteger(m_environmentMap.cubeTexture ? 3 : 2); break;
      case Semantic::SpecularType: var.SetInteger(m_specularMap.cubeTexture ? 3 : 2); break;
      case Semantic::FogColor: var.SetVector(ColourOf(sm.GetRenderState(D3DRS_FOGCOLOR))); break;
      case Semantic::FogDensity: var.SetVector({fogDensity, fogDensity, fogDensity, fogDensity}); break;
      // Holds the scale and the end of linear fog. A start of 10 and an end of 60 give 0.02 and
      // 60, so at depth 35 the usual (end - depth) * scale is 0.5. Equal start and end give a
      // scale of 0.
      case Semantic::FogLinearParameters: var.SetVector({SafeDivide(1, fogEnd - fogStart), fogEnd, 0, 0}); break;
      case Semantic::FogParams:
        var.SetVector({float(sm.GetRenderState(D3DRS_FOGVERTEXMODE)), fogDensity, SafeDivide(1, fogEnd - fogStart),
                       fogEnd});
        break;
      case Semantic::Ambient: var.SetInteger(std::int32_t(sm.GetRenderState(D3DRS_AMBIENT))); break;
      case Semantic::AmbientColor: var.SetVector(ambient); break;
      case Semantic::Time: {
        const float t = float(m_clock.GetTime());
        var.SetVector({t, t, t, t});
        break;
      }
      case Semantic::DepthBias: var.SetVector({AsFloat(sm.GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0}); break;
      case Semantic::ClipPlane: {
        // The default plane gives 1 for any point whose w is 1, so a shader that tests the sign
        // clips nothing. Only plane 0 is read, and only while its enable bit is set.
        float plane[4] = {0, 0, 0, 1};
        IDirect3DDevice9* pDevice = m_pDevice ? m_pDevice : sm.GetDevice();
        if ((sm.GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && pDevice) pDevice->GetClipPlane(0, plane);
        var.SetVector({plane[0], plane[1], plane[2], plane[3]});
        break;
      }
      case Semantic::LightPosition:
        if (bArray) {
          if (pLights)
            writeArray(var, m_lightPositions, max, [&](std::size_t k) {
              // Entries without a light are filled up to the declared array size, because the
              // shader may read them all. With 8 entries and 3 lights the last 5 lie at FLT_MAX
              // with w 0, while real lights have w 1 and take their position from the translation
              // row of their world matrix.
              if (k >= lightCount) return D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0);
              const D3DXMATRIX& lw = pLights->GetAppliedWorld(k);
              return D3DXVECTOR4(lw._41, lw._42, lw._43, 1);
            });
        } else if (!m_bOmniPass && pFirst) {
          var.SetVector({pFirst->Position.x, pFirst->Position.y, pFirst->Position.z, 0});
        }
        break;
      case Semantic::LightRangeValues:
        if (bArray) {
          if (lightCount > 0)
            writeArray(var, m_lightRangeValues, lightCount,
                       [&](std::size_t k) { return RangeValues(pLights->GetAppliedLight(k)); });
        } else if (!m_bOmniPass && pFirst) {
          var.SetVector(RangeValues(*pFirst));
        }
        break;
      case Semantic::LightMaterialAmbient: {
        // The scene's ambient colour is added to the light's before the material's is multiplied
        // in: (0.2 + 0.3) * 0.5 gives 0.25. Without an enabled light the scene's ambient colour
        // alone remains.
        auto value = [&](const D3DCOLORVALUE& la) {
          return D3DXVECTOR4((ambient.x + la.r) * m.Ambient.r, (ambient.y + la.g) * m.Ambient.g,
                             (ambient.z + la.b) * m.Ambient.b, 0);
        };
        if (bArray) {
          if (pLights)
            writeArray(var, m_lightMaterialAmbient, lightCount,
                       [&](std::size_t k) { return value(pLights->GetAppliedLight(k).Ambient); });
        } else if (!m_bOmniPass) {
          var.SetVector(value(pFirst ? pFirst->Ambient : D3DCOLORVALUE{0, 0, 0, 0}));
        }
        break;
      }
      case Semantic::LightMaterialDiffuse: {
        auto value = [&](const D3DCOLORVALUE& ld) {
          return D3DXVECTOR4(m.Diffuse.r * ld.r, m.Diffuse.g * ld.g, m.Diffuse.b * ld.b, 1);
        };
        if (bArray) {
          if (pLights)
            writeArray(var, m_lightMaterialDiffuse, max, [&](std::size_t k) {
              return k < lightCount ? value(pLights->GetAppliedLight(k).Diffuse) : D3DXVECTOR4(0, 0, 0, 0);
            });
        } else if (!m_bOmniPass) {
          var.SetVector(value(pFirst ? pFirst->Diffuse : D3DCOLORVALUE{0, 0, 0, 0}));
        }
        break;
      }
      case Semantic::LightMaterialSpecular: {
        auto value = [&](const D3DCOLORVALUE& ls, float scale) {
          return D3DXVECTOR4(m.Specular.r * ls.r * scale, m.Specular.g * ls.g * scale, m.Specular.b * ls.b * scale,
                             m.Specular.a * ls.a * scale);
        };
        if (bArray) {
          if (pLights)
            writeArray(var, m_lightMaterialSpecular, std::min(max, lightCount),
                       [&](std::size_t k) { return value(pLights->GetAppliedLight(k).Specular, 1); });
        } else if (!m_bOmniPass) {
          // The single-light form scales specular by 3.3 and the array form by 1, so a product of
          // 0.5 arrives as 1.65 here and as 0.5 in an array.
          var.SetVector(value(pFirst ? pFirst->Specular : D3DCOLORVALUE{0, 0, 0, 0}, 3.3f));
        }
        break;
      }
      // The single form follows the light of the current pass, in OmniPass techniques too, because
      // SetLightVariables does not cover it. When the pass has no applied light the variable keeps
      // its last value. Direction and shader parameters below work the same way.
      case Semantic::LightRange:
        if (bArray) {
          if (pLights)
            writeArray(var, m_lightRanges, max, [&](std::size_t k) {
              const float r = k < lightCount ? pLights->GetAppliedShaderRange(k) : 0;
              return D3DXVECTOR4(r, r, r, 0);
            });
        } else if (drawLight >= 0) {
          const float r = pLights->GetAppliedShaderRange(std::size_t(drawLight));
          var.SetVector({r, r, r, r});
        }
        break;
      case Semantic::LightDirection:
        if (bArray) {
          if (pLights)
            writeArray(var, m_lightDirections, max, [&](std::size_t k) {
              if (k >= lightCount) return D3DXVECTOR4(0, 0, 0, 0);
              const D3DVECTOR& d = pLights->GetAppliedLight(k).Direction;
              return D3DXVECTOR4(d.x, d.y, d.z, 0);
            });
        } else if (drawLight >= 0) {
          const D3DVECTOR& d = pLights->GetAppliedLight(std::size_t(drawLight)).Direction;
          var.SetVector({d.x, d.y, d.z, 0});
        }
        break;
      case Semantic::ShaderLightParameters:
        if (bArray) {
          if (pLights)
            writeArray(var, m_shaderLightParameters, std::min(max, lightCount),
                       [&](std::size_t k) { return ShaderLightParameters(*pLights, k); });
        } else if (drawLight >= 0) {
          var.SetVector(ShaderLightParameters(*pLights, std::size_t(drawLight)));
        }
        break;
    }
  }
}

// --- the normalization cube map ---

IDirect3DCubeTexture9* GetNormalizationCubeMap() {
  // Made on first use and then kept for the process. The pointer is handed out without an added
  // reference, so a caller must not release it.
  if (g_bNormalizationCubeMapFailed || g_pNormalizationCubeMap) return g_pNormalizationCubeMap;
  CStateManager* pSm = CStateManager::Instance();
  IDirect3DDevice9* pDevice = pSm->GetDevice();
  HRESULT hr = pDevice ? pDevice->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                                    &g_pNormalizationCubeMap, nullptr)
                       : D3DERR_INVALIDCALL;
  if (FAILED(hr)) {
    g_pNormalizationCubeMap = nullptr;
    CLog::Print(GetMainLog(), "Failed to create normalization cube map: %s\n", DXGetErrorString(hr));
    g_bNormalizationCubeMapFailed = true;
    return nullptr;
  }
  // Counted before the filling, because the texture is kept even when that fails.
  const std::uint32_t bytes = CStateManager::GetCubeTextureMemorySize(g_pNormalizationCubeMap);
  pSm->m_nMemoryTotal += bytes;
  pSm->m_nMemoryCreatedTextures += bytes;
  if (!FillNormalizationCubeMap(g_pNormalizationCubeMap)) g_bNormalizationCubeMapFailed = true;
  return g_pNormalizationCubeMap;
}

// Stores in each texel the unit vector that points from the cube's centre to it, so a lookup with
// any vector returns its direction packed into a colour. A null texture counts as done. A face
// that cannot be locked ends the work with false, and the faces before it stay filled.
bool FillNormalizationCubeMap(IDirect3DCubeTexture9* pTexture) {
  if (!pTexture) return true;
  for (int face = 0; face < 6; ++face) {
    IDirect3DSurface9* pSurface = nullptr;
    HRESULT hr = pTexture->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &pSurface);
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(hr)) hr = pSurface->LockRect(&locked, nullptr, 0);
    if (FAILED(hr)) {
      CLog::Print(GetMainLog(), "Failed to lock normalization cube map face %d: %s\n", face, DXGetErrorString(hr));
      if (pSurface) pSurface->Release();
      return false;
    }
    for (int y = 0; y < 256; ++y) {
      // The pitch is in bytes and may be wider than 256 texels, so the row is reached through a
      // byte pointer before the cast.
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch);
      for (int x = 0; x < 256; ++x) {
        // Maps 0 to 255 onto -1 up to just below 1: texel 0 gives -1, texel 128 gives 0 and texel
        // 255 gives 0.992.
        const float s = float(x) / 128 - 1, t = float(y) / 128 - 1;
        D3DXVECTOR3 d;
        // The faces come in Direct3D's order +X, -X, +Y, -Y, +Z, -Z. The signs of s and t follow
        // how each face is laid out; a wrong sign would show as a seam at the cube's edges.
        switch (face) {
          case 0: d = {1, -t, -s}; break;
          case 1: d = {-1, -t, s}; break;
          case 2: d = {s, 1, t}; break;
          case 3: d = {s, -1, -t}; break;
          case 4: d = {s, -t, 1}; break;
          default: d = {-s, -t, -1}; break;
        }
        D3DXVec3Normalize(&d, &d);
        // Packs -1 to 1 into 0 to 255, with 0 becoming 128. The centre of the +Z face, (0, 0, 1),
        // is stored as 0x8080FF. The ends are clamped because normalizing can round slightly past
        // 1.
        auto toByte = [](float c) -> std::uint32_t {
          const float v = (c + 1) * 0.5f;
          if (v >= 1) return 255;
          if (v <= 0) return 0;
          return std::uint32_t(v * 255 + 0.5f);
        };
        row[x] = (toByte(d.x) << 16) | (toByte(d.y) << 8) | toByte(d.z);
      }
    }
    pSurface->UnlockRect();
    pSurface->Release();
  }
  return true;
}

// --- the material ---

Material::Material() : m_effect(this) {
  m_bTwoSided = 1;
  m_d3dMaterial.Diffuse = {1, 1, 1, 1};
  m_d3dMaterial.Ambient = {1, 1, 1, 1};
}

Material::Material(const ScenePack::Material& record, const TextureImageTable& images, SceneTextureCache* pScene)
    : m_effect(this) {
  m_name = record.name();
  m_d3dMaterial.Diffuse = ColorOf(record.diffuse());
  m_d3dMaterial.Ambient = ColorOf(record.ambient());
  m_d3dMaterial.Specular = ColorOf(record.specular());
  m_d3dMaterial.Emissive = ColorOf(record.emissive());
  m_d3dMaterial.Power = record.power();
  if (record.has_metadata()) {
    // A broken property text costs the properties, never the material or its scene.
    m_userProperties = nlohmann::json::parse(record.metadata(), nullptr, false);
    if (m_userProperties.is_discarded()) {
      CLog::Print(GetMainLog(), "Error: material %s has metadata that is not valid JSON; ignored.\n", m_name.c_str());
      m_userProperties = nullptr;
    }
  }
  m_nAlphaRef = record.has_alpharef() ? record.alpharef() : 0;
  m_bTwoSided = record.has_twosided() ? std::int32_t(record.twosided()) : 0;
  // Comes after the name is set, because loading logs unknown maps under the owner's name. No
  // effect is chosen here; that is left to Prepare.
  m_effect.LoadMapsFromScene(record, images, pScene);
}

// Makes an independent material: the effect and the maps are copied, and whatever refers to the
// source is cleared or redirected. The lifetime flag is not copied, so the clone has its own.
Material::Material(const Material& source, const std::string& newName) : m_effect(this) {
  m_d3dMaterial = source.m_d3dMaterial;
  m_name = source.m_name;
  m_bTwoSided = source.m_bTwoSided;
  m_effect.CopyFrom(source.m_effect);
  m_nAlphaRef = source.m_nAlphaRef;
  m_publishedIntegers = source.m_publishedIntegers;
  m_bDirty = source.m_bDirty;
  m_userProperties = source.m_userProperties;
  m_bPassCountOverride = source.m_bPassCountOverride;
  m_nPassCountOverride = source.m_nPassCountOverride;
  m_bSingleTexCoordSet = source.m_bSingleTexCoordSet;
  // Nothing may point into the source: the technique, its bindings and the lookup table are
  // taken again by the next preparation.
  m_effect.m_pTechnique = nullptr;
  m_effect.m_mapBindings = {};
  m_effect.m_ambientBindings = {};
  m_effect.m_semanticVariables.clear();
  m_effect.m_lightVariables = {};
  m_effect.m_pAmbientTextureFactor.reset();
  m_effect.m_bEffectChanged = true;
  m_metaLookup.clear();
  // A published integer bound to the source's technique would write there, never into the
  // clone's; one its meta text reads keeps a variable of its own so the expansion still offers it.
  for (auto& [name, entry] : m_publishedIntegers)
    entry.m_pVariable = entry.m_bReadByMetaText && entry.m_pVariable ? std::make_shared<EffectVariable>("", "") : nullptr;
  m_effect.m_pOwner = this;
  // Has to come before ChooseEffect, which reads the table; until then its entries point at the
  // source's maps.
  m_effect.RebuildMapTable();
  if (!m_effect.m_pDevice) m_effect.m_pDevice = CStateManager::Instance()->GetDevice();
  m_effect.ChooseEffect();
  // Set after the effect search, so a failed search is logged under the source's name.
  m_name = newName;
  m_bDirty = true;
}

// Tuning callbacks watch this flag through GetLifetime and do nothing once it is false or gone.
Material::~Material() { *m_pAlive = false; }

Material* Material::ConstructClone(const Material& source, const std::string& newName) {
  return new Material(source, newName);
}

void Material::TakeDevice() {
  if (!m_effect.m_pDevice) m_effect.m_pDevice = CStateManager::Instance()->GetDevice();
}

// The order matters. The colour mix may switch the effect and publishes integers that the meta
// text reads, the expansion replaces the techniques, and only then can a technique be bound. The
// dirty flag is cleared last because publishing an integer on the way sets it.
void Material::Prepare() {
  TakeDevice();
  m_effect.ChooseEffect();
  ApplyColourMix();
  ExpandMetaEffect();
  if (!m_effect.m_bReady) m_effect.ChooseTechnique();
  m_bDirty = false;
}

void Material::ApplyColourMix() {
  if (!m_userProperties.is_object() || !m_userProperties.contains("diffuseMixMode")) return;
  if (m_effect.m_effect.GetName().find("MatDiffMix") == std::string::npos) {
    // The pattern is kept in the effect slot, so later preparations find the colour-mix effect on
    // their first search.
    m_effect.m_effectPattern = "MatDiffMix.*";
    TakeDevice();
    m_effect.ChooseEffect();
  }
  // Marked before the values are published. SetPublishedInteger gives an integer a variable of its
  // own only when the meta text reads it, and without one the expansion would not be offered the
  // value.
  m_publishedIntegers["MatDiffMixType"].m_bReadByMetaText = true;
  m_publishedIntegers["MatDiffMixIndex"].m_bReadByMetaText = true;

  static const std::map<std::string, std::int32_t> kModes = {
      {"MULTIPLY", 1}, {"OVERLAY", 2}, {"ADD", 3}, {"COLOR", 4}, {"SCREEN", 5}};
  // MULTIPLY is the default: a mode that is not a text or not in the list is logged and keeps type
  // 1.
  std::int32_t type = 1;
  const nlohmann::json& mode = m_userProperties["diffuseMixMode"];
  if (!mode.is_string()) {
    CLog::Print(GetMainLog(), "Error: color mix mode of material %s is not a text: %s.\n", m_name.c_str(),
                mode.dump().c_str());
  } else if (auto found = kModes.find(mode.get<std::string>()); found != kModes.end()) {
    type = found->second;
  } else {
    CLog::Print(GetMainLog(), "Error: Unknown color mix mode: %s in material %s.\n",
                mode.get<std::string>().c_str(), m_name.c_str());
  }
  SetPublishedInteger("MatDiffMixType", type);

  // Booleans give 0 or 1, and fractions are cut towards zero, so 2.7 gives 2 and -1.5 gives -1.
  // Other kinds of value are logged and leave 0.
  std::int32_t index = 0;
  if (m_userProperties.contains("diffuseMixIndex")) {
    const nlohmann::json& value = m_userProperties["diffuseMixIndex"];
    if (value.is_boolean())
      index = value.get<bool>() ? 1 : 0;
    else if (value.is_number_integer())
      index = value.get<std::int32_t>();
    else if (value.is_number_float())
      index = std::int32_t(std::trunc(value.get<double>()));
    else
      CLog::Print(GetMainLog(), "Error: color mix index of material %s is not a number: %s.\n", m_name.c_str(),
                  value.dump().c_str());
  }
  SetPublishedInteger("MatDiffMixIndex", index);
}

// Stores the value; ResolveVariableBindings passes it to the shader on the next draw. A changed
// value that the meta text reads also needs a new expansion, so the material becomes dirty. Its
// own variable marks the value as available to LookUpMetaName and MetaValueOf. Publishing 0 for
// the first time equals the initial value and does neither.
void Material::SetPublishedInteger(const std::string& name, std::int32_t value) {
  PublishedInteger& entry = m_publishedIntegers[name];
  const std::int32_t old = entry.m_nValue;
  entry.m_nValue = value;
  if (entry.m_bReadByMetaText && value != old) {
    m_bDirty = true;
    if (!entry.m_pVariable) entry.m_pVariable = std::make_shared<EffectVariable>("", "");
  }
}

// Brings a meta effect to the form its blocks give for this material's values. It first learns
// which names the text reads, then takes the finished effect from the manager's cache or builds
// and stores it. The cache key is the file name plus the values, so materials with equal values
// share one build.
void Material::ExpandMetaEffect() {
  Effect& effect = m_effect.m_effect;
  if (!effect.IsMeta()) {
    m_publishedIntegers.clear();
    return;
  }
  // A newly chosen effect may read other names, so the table starts empty and the read marks are
  // collected afresh.
  if (m_effect.m_bEffectChanged) {
    m_metaLookup.clear();
    for (auto& [name, entry] : m_publishedIntegers) entry.m_bReadByMetaText = false;
    m_effect.m_bEffectChanged = false;
  }
  CLuaMetaText& meta = effect.GetMetaText();
  EffectManager* pManager = GetEffectManager(Storage::GetMainStorage());
  auto lookupValues = [this] {
    std::map<std::string, std::int32_t> values;
    // Names without a value are left out of the cache key.
    for (const auto& [name, pointer] : m_metaLookup)
      if (pointer) values[name] = *pointer;
    return values;
  };
  if (!meta.IsExpanded()) {
    effect.SetBuilt(false);
    // The blocks see nothing but the values they read. An expansion from an empty table whose
    // every name this material would give the value it was read with therefore runs the same:
    // its names are taken as they are, and the Lua runs only when that expansion is not cached.
    const bool bFresh = m_metaLookup.empty();
    bool bKnown = false;
    if (bFresh)
      for (const auto& reads : pManager->GetExpansionReads(effect.GetFileName()))
        if (std::all_of(reads.begin(), reads.end(), [this](const auto& read) { return MetaValueOf(read.first) == read.second; })) {
          // Entering the names fills the lookup table just as a run of the blocks would, so the
          // key made next has the same values.
          for (const auto& read : reads) LookUpMetaName(read.first);
          bKnown = true;
          break;
        }
    if (!bKnown || !pManager->FindExpandedEffect(MakeExpandedEffectKey(effect.GetFileName(), lookupValues()))) {
      bool bSettled = false, bLogged = false;
      // A block that makes up a new name on every run would never settle; real ones settle at once.
      for (int round = 0;; ++round) {
        SetMetaFileName(effect.GetFileName());
        // Each run reports the names it read but did not find. These are added and the blocks run
        // again, because a value can open a branch that reads further names. An empty result ends
        // the loop; after 33 runs it gives up and logs.
        const std::set<std::string> missing = meta.Update(m_metaLookup);
        bLogged = bLogged || meta.HasLogged();
        if (missing.empty()) {
          bSettled = true;
          break;
        }
        if (round == 32) {
          CLog::Print(GetMainLog(), "Error: meta effect %s of material %s asks for new names on every run.\n",
                      effect.GetFileName().c_str(), m_name.c_str());
          break;
        }
        for (const std::string& name : missing) LookUpMetaName(name);
      }
      // Only an expansion that logged nothing may stand for later ones, which log nothing.
      if (bFresh && !bKnown && bSettled && !bLogged) {
        std::map<std::string, std::int32_t> reads;
        // A name without a value is stored as 0, which matches what MetaValueOf returns for it
        // when a later material is compared.
        for (const auto& [name, pointer] : m_metaLookup) reads[name] = pointer ? *pointer : 0;
        pManager->StoreExpansionReads(effect.GetFileName(), reads);
      }
    }
  }
  if (effect.IsBuilt()) return;
  const std::map<std::string, std::int32_t> values = lookupValues();
  if (const Effect* pCached = pManager->FindExpandedEffect(MakeExpandedEffectKey(effect.GetFileName(), values))) {
    effect.CopyFrom(*pCached);
  } else {
    effect.RebuildFromMetaText();
    pManager->StoreExpandedEffect(effect.GetFileName(), values, effect);
  }
  m_effect.m_pTechnique = nullptr;  // the techniques were replaced
  // The old technique and its bindings belong to the replaced effect, so Prepare must choose a
  // technique again.
  m_effect.m_bReady = false;
}

// Records that the meta text reads a name and points the table at its value: the texture
// coordinate index of a present map, else a published integer that has a variable, else null. The
// last matching slot wins, which matters since two slots share the name Diffuse. MetaValueOf must
// follow the same rules, or stored expansions would be matched wrongly.
void Material::LookUpMetaName(const std::string& name) {
  PublishedInteger& entry = m_publishedIntegers[name];
  entry.m_bReadByMetaText = true;
  const std::int32_t*& pointer = m_metaLookup[name];
  pointer = nullptr;
  for (std::size_t k = 0; k < MaterialEffect::kSlots; ++k) {
    const MapSlot& slot = m_effect.m_mapTable[k];
    if (slot.m_bPresent && slot.m_name + "TexCoordIndex" == name) {
      // Entering the slot here also makes BeginPass watch its index for changes. The table points
      // into this entry, so it sees the updated number without a new lookup.
      std::int32_t& index = m_effect.m_texCoordIndices[std::int32_t(k)];
      index = std::int32_t(slot.m_pMap->GetTexCoordIndex());
      pointer = &index;
    }
  }
  if (!pointer && entry.m_pVariable) pointer = &entry.m_nValue;
}

// Gives the value LookUpMetaName would provide, with 0 for none, but enters nothing, so that
// stored expansions can be tried without changing the material.
std::int32_t Material::MetaValueOf(const std::string& name) const {
  const MapSlot* pSlot = nullptr;
  for (const MapSlot& slot : m_effect.m_mapTable)
    if (slot.m_bPresent && slot.m_name + "TexCoordIndex" == name) pSlot = &slot;
  if (pSlot) return std::int32_t(pSlot->m_pMap->GetTexCoordIndex());
  auto published = m_publishedIntegers.find(name);
  return published != m_publishedIntegers.end() && published->second.m_pVariable ? published->second.m_nValue : 0;
}

// Starts one pass of a draw and returns E_FAIL when no technique could be prepared, in which case
// the device is left untouched by the steps below.
HRESULT Material::BeginRender(IDirect3DDevice9* pDevice, std::uint32_t pass) {
  if (m_bDirty) Prepare();
  if (!m_effect.m_bReady) return E_FAIL;
  // Must come before BeginPass, because the light and material variables are computed from the
  // material read back from the device.
  pDevice->SetMaterial(&m_d3dMaterial);
  CStateManager* pSm = m_effect.m_pStateManager;
  pSm->SetRenderState(D3DRS_ALPHAREF, DWORD(m_nAlphaRef));
  pSm->SetRenderState(D3DRS_CULLMODE, m_bTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
  ResolveVariableBindings();
  m_effect.BeginPass(std::int32_t(pass));
  // This pass is drawn with the old expansion. The text is marked as not expanded and the material
  // as dirty, so the next BeginRender rebuilds it with the new indices.
  if (m_effect.m_bTexCoordChanged) {
    m_effect.m_effect.GetMetaText().SetExpanded(false);
    m_effect.m_bTexCoordChanged = false;
    m_bDirty = true;
  }
  return S_OK;
}

// Finds the variable for each published integer that has none yet and writes the stored value. It
// runs before BeginPass so that the pass is applied with these values.
void Material::ResolveVariableBindings() {
  for (auto& [name, entry] : m_publishedIntegers) {
    if (!entry.m_pVariable) {
      if (m_bDirty) Prepare();
      if (m_effect.m_bReady && m_effect.m_pTechnique)
        entry.m_pVariable = m_effect.m_pTechnique->GetVariable(name).m_pVariable;
    }
    if (entry.m_pVariable) entry.m_pVariable->SetInteger(entry.m_nValue);
  }
}

// True as soon as one pass reads the tangent stream. Until a technique is chosen the answer is
// false, so ask only after the material has been prepared.
bool Material::NeedsTangents() const {
  const Technique* pTechnique = m_effect.m_pTechnique;
  if (!pTechnique) return false;
  for (std::uint32_t i = 0; i < pTechnique->GetPassCount(); ++i)
    if (pTechnique->GetPass(i).NeedsStream(kStreamTangent)) return true;
  return false;
}

// Moves the maps to coordinate set 0. The changed flag makes static maps write their index again,
// and the dirty flag makes a meta effect expand with the new index.
void Material::SetSingleTexCoordSet() {
  m_bSingleTexCoordSet = true;
  for (MapSlot& slot : m_effect.m_mapTable)
    if (slot.m_pMap->texCoordIndex != 0) {
      slot.m_pMap->texCoordIndex = 0;
      slot.m_pMap->changed = true;
    }
  m_effect.m_bUsesSecondTexCoordSet = false;
  m_bDirty = true;
}

// Marks the material dirty when the updated effect is its main or its ambient one. The comparison
// is by name because the material holds a copy of its effect, not the catalogue's object. An
// effect that is already gone is ignored.
void Material::OnEffectsUpdated(std::weak_ptr<Effect> effect) {
  const std::shared_ptr<Effect> pUpdated = effect.lock();
  if (!pUpdated) return;
  const std::string name = pUpdated->GetName();
  if (name != m_effect.m_effect.GetName() && !(m_effect.m_pAmbientEffect && name == m_effect.m_pAmbientEffect->GetName()))
    return;
  m_bDirty = true;
  // Dropped so that the next draw looks the variables up in the new technique.
  for (auto& [key, entry] : m_publishedIntegers) entry.m_pVariable.reset();
}

// --- tuning ---

namespace {

// Replaces one of the four components, 0 to 3 for x to w, and writes the vector back whole, which
// keeps the other three. A missing technique or an undeclared name is ignored, since the technique
// may have changed after the binding was made.
void TuneComponent(Technique* pTechnique, const std::string& name, int component, float value) {
  if (!pTechnique || !pTechnique->GetDeclaredVariables().count(name)) return;
  EffectVariable& var = *pTechnique->GetVariable(name).m_pVariable;
  D3DXVECTOR4 v = var.m_vValue;
  (&v.x)[component] = value;
  var.SetVector(v);
}

// The keys are gathered first: a binding's first call may prepare the material, which may
// replace the technique being walked.
template <class F> void BindTunableComponents(Technique& technique, TuningControl& tuning, const std::string& prefix, F make) {
  struct Component {
    std::string key, name;
    int index;
  };
  std::vector<Component> components;
  // A component can be tuned only if it has a suffix; its key is the prefix followed by that
  // suffix.
  for (const auto& [name, slot] : technique.GetVariables())
    for (int c = 0; c < 4; ++c)
      if (!slot.m_suffixes[c].empty()) components.push_back({prefix + slot.m_suffixes[c], name, c});
  for (const Component& c : components) tuning.Bind(c.key, make(c.name, c.index));
}

}  // namespace

void BindMaterialVariablesToTuning(Technique& technique, Material& material, TuningControl& tuning,
                                   const std::string& prefix) {
  BindTunableComponents(technique, tuning, prefix, [&material](const std::string& name, int c) {
    return [pMaterial = &material, alive = material.GetLifetime(), name, c](float value) {
      // The callback can outlive the material, so the lifetime flag is tested before the material
      // pointer is used.
      const std::shared_ptr<const bool> pAlive = alive.lock();
      if (!pAlive || !*pAlive) return;
      // A dirty material is prepared first, otherwise the value would go into a technique that the
      // next draw replaces. The technique is read from the material at each call for the same
      // reason.
      if (pMaterial->m_bDirty) pMaterial->Prepare();
      TuneComponent(pMaterial->m_effect.m_pTechnique, name, c, value);
    };
  });
}

void BindTechniqueVariablesToTuning(Technique& technique, TuningControl& tuning, const std::string& prefix) {
  // These callbacks keep a plain pointer and have no lifetime flag, so the technique must stay in
  // place for as long as its bindings can be called.
  BindTunableComponents(technique, tuning, prefix, [&technique](const std::string& name, int c) {
    return [pTechnique = &technique, name, c](float value) { TuneComponent(pTechnique, name, c, value); };
  });
}
