#pragma once
// Materials: the surface a mesh draws with. A material holds the fixed-function colours, the
// alpha reference, two-sidedness, eleven texture maps and free-form user properties, and in its
// effect slot a private copy of the catalogue effect that fits its set of present maps and its
// name pattern, the technique chosen from it and the bindings of its maps, integers and
// "semantic" values (matrices, camera, fog, lights, time) to that technique's variables.
// Prepare chooses effect and technique when the material is dirty; BeginRender sets up one pass
// of a draw. Main thread only.

#include "Graphics/Effect.h"
#include "Graphics/EffectManager.h"
#include "Graphics/TexMap.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "Utils/Timer.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack {
class Material;
}
class SceneTextureCache;
class Material;
class CStateManager;
class TuningControl;

// An integer the material offers to the Lua blocks of its meta effect and to the technique's
// variable of the same name.
struct PublishedInteger {
  EffectVariablePtr m_pVariable;   // empty until bound
  bool m_bReadByMetaText = false;  // a block of the current meta effect asked for it
  std::int32_t m_nValue = 0;
};

// One of the eleven map slots: the name under which the map counts in effect conditions.
struct MapSlot {
  std::string m_name;
  Map* m_pMap = nullptr;   // one of the maps of the same slot
  bool m_bPresent = false;  // holds textures, or marked present by code
};

// The variables a technique declares for one map slot: the texture itself and the slot name
// followed by "TexCoordIndex", "TransformMatrix", "TransformFlags", "AddressU", "AddressV".
struct MapVariableBinding {
  enum Kind { kTexture, kTexCoordIndex, kTransformMatrix, kTransformFlags, kAddressU, kAddressV, kKinds };

  // Finds which of the six names the technique declares and takes their variables.
  void Bind(Technique& technique, const std::string& slotName);
  // Writes the map's values into the declared variables: a static map only when it reports a
  // change or when forced, an animated one every time.
  void Apply(Map& map, bool bForce);

  bool m_declared[kKinds] = {};
  EffectVariable* m_pVariables[kKinds] = {};  // owned by the technique; valid until it is chosen again
};

// What an effect may ask for by variable name and the material computes at every draw.
enum class Semantic : std::uint8_t {
  WorldViewProjectionMatrix, ViewProjectionMatrix, WorldViewMatrix, WorldMatrix, InverseWorldMatrix, EyePosition,
  TextureFactor, InverseTransposeWorldMatrix, NormalizationCubeMap, LightPosition, LightRangeValues,
  LightMaterialAmbient, LightMaterialDiffuse, LightMaterialSpecular, MaterialDiffuse, EnvironmentType,
  InverseTransposeWorldViewMatrix, SpecularType, InverseTransposeViewMatrix, FogColor, FogDensity,
  FogLinearParameters, Ambient, AmbientColor, LightRange, LightDirection, ShaderLightParameters, Time,
  ProjectionMatrix, ViewMatrix, DepthBias, ClipPlane, FogParams
};

struct SemanticVariable {
  EffectVariablePtr m_pVariable;
  Semantic m_semantic;
};

// The effect slot of a material.
class MaterialEffect {
 public:
  enum Slot {
    kDiffuse, kDiffuse2, kDiffuse3, kBump, kEnvironment, kAlpha, kLight, kDiffuseAlpha, kEnvironmentAlpha,
    kProjection, kSpecular, kSlots
  };
  // Names of the light variables of an "OmniPass" technique, in the order of m_lightVariables.
  static constexpr std::size_t kLightVariables = 8;

  explicit MaterialEffect(Material* pOwner);
  MaterialEffect(const MaterialEffect&) = delete;
  MaterialEffect& operator=(const MaterialEffect&) = delete;

  // Copies every field of other; the clone fixes up what must not point into other.
  void CopyFrom(const MaterialEffect& other);
  // Points each slot at this slot's own map (names and presence kept).
  void RebuildMapTable();
  // Loads the maps of the record's texture-map records into their slots.
  void LoadMapsFromScene(const ScenePack::Material& record, const TextureImageTable& images,
                         SceneTextureCache* pScene);

  // Copies the first catalogue effect that fits the present maps and the pattern; logs when none
  // does (the previous copy stays). Clears m_bReady.
  void ChooseEffect();
  // Takes the effect's first technique, binds maps, semantics and (for "OmniPass") lights and the
  // ambient technique, applies every pass once inside a state save level.
  void ChooseTechnique();
  // Switches to the technique of that exact name as ChooseTechnique sets one up; false when
  // there is no effect, it is the chosen one already, or no technique has the name.
  bool SelectTechniqueByName(const std::string& name);
  // Passes of a draw: 1 without a technique; the technique's, and for "OmniPass" that count
  // times the enabled device lights plus the ambient technique's.
  std::int32_t UpdatePassCount();
  // Sets up draw pass p: maps, semantics, the pass itself.
  void BeginPass(std::int32_t pass);
  // The pass set-up of an "OmniPass" material.
  void BeginOmniPass(std::int32_t pass);
  // Refreshes the present maps and their variables, then the semantic variables for the device
  // light record (-1: none).
  void UpdateVariables(std::int32_t light);
  void BindMapVariables();
  void CollectSemanticVariables(Technique& technique);
  void UpdateSemanticVariables(std::int32_t light);
  // The device-light record that draw pass p lights, -1 when fewer records are enabled.
  std::int32_t LightForPass(std::int32_t pass) const;
  // The per-light variables of an "OmniPass" technique for device-light record i.
  void SetLightVariables(std::int32_t record);
  void ChooseAmbientEffect();
  void ApplyAmbientPass(std::int32_t pass);

  // The slot's map, typed.
  Map& GetMap(Slot slot) { return *m_mapTable[slot].m_pMap; }
  bool IsPresent(Slot slot) const { return m_mapTable[slot].m_bPresent; }
  // Sets the present mark; the caller marks the material dirty.
  void SetPresent(Slot slot, bool bPresent) { m_mapTable[slot].m_bPresent = bPresent; }

  Effect m_effect;               // the material's own copy of the chosen effect
  bool m_bEffectFound = false;   // an effect was chosen once; never cleared
  bool m_bEffectChanged = false;  // a new effect was copied in; the expansion resets its bookkeeping
  std::string m_effectPattern = "Basic.*";  // whole effect names must match it
  Technique* m_pTechnique = nullptr;        // inside m_effect; null until chosen
  IDirect3DDevice9* m_pDevice = nullptr;    // not owned
  CStateManager* m_pStateManager;
  Material* m_pOwner;
  CLocalTimer m_clock;  // time base of "Time"
  std::array<MapSlot, kSlots> m_mapTable;

  DiffuseMap m_diffuseMap, m_diffuse2Map, m_diffuse3Map;
  AlphaMap m_alphaMap;
  LightMap m_lightMap;
  EnvironmentMap m_environmentMap;
  DiffuseAlphaMap m_diffuseAlphaMap;
  AlphaMap m_environmentAlphaMap;
  ProjectionMap m_projectionMap;
  DiffuseMap m_bumpMap;
  EnvironmentMap m_specularMap;

  std::array<MapVariableBinding, kSlots> m_mapBindings;
  std::vector<SemanticVariable> m_semanticVariables;
  std::map<std::string, Semantic> m_semanticNames;
  bool m_bOmniPass = false;
  Effect* m_pAmbientEffect = nullptr;  // a catalogue effect, not owned
  Technique m_ambientTechnique;
  std::array<EffectVariablePtr, kLightVariables> m_lightVariables;
  // For "Diffuse", "Light", "Environment", "Bump", "EnvironmentAlpha".
  std::array<MapVariableBinding, 5> m_ambientBindings;
  EffectVariablePtr m_pAmbientTextureFactor;
  std::string m_ambientPattern = "Basic.*";
  // Staging storage of the array forms of the light variables.
  std::vector<D3DXVECTOR4> m_lightRanges, m_lightDirections, m_shaderLightParameters, m_lightPositions,
      m_lightMaterialDiffuse, m_lightMaterialSpecular, m_lightMaterialAmbient, m_lightRangeValues;
  std::int32_t m_nPassCount = 0;
  bool m_bReady = false;            // an effect was found and a technique chosen
  bool m_bTexCoordChanged = false;  // a map's coordinate index differs from the expanded one
  std::map<std::int32_t, std::int32_t> m_texCoordIndices;  // slot -> index the meta effect reads

  // Either translucency flag makes meshes using the material translucent: the Alpha slot, or
  // the DiffuseAlpha slot, is present after loading.
  bool m_bTranslucent = false;
  bool m_bTranslucentAlpha = false;
  // Some present map reads a texture-coordinate set after the first; a mesh with a single set
  // then tells the material (Material::SetSingleTexCoordSet).
  bool m_bUsesSecondTexCoordSet = false;

 private:
  void ApplyAmbientBinding(std::size_t binding, Map& map);
  // Binds and applies technique (one of the copy's) as the chosen one.
  void UseTechnique(Technique& technique);
};

class Material : public EffectUpdateObserver {
 public:
  // A default material: two-sided, white diffuse and ambient, no maps.
  Material();
  // From a scene record; the image table needs to live during the call only. Metadata that is
  // not valid JSON is logged and ignored.
  Material(const ScenePack::Material& record, const TextureImageTable& images, SceneTextureCache* pScene);
  // A clone under a new name: maps, colours, pattern and properties of the source, its own
  // effect choice.
  Material(const Material& source, const std::string& newName);
  ~Material() override;
  Material(const Material&) = delete;
  Material& operator=(const Material&) = delete;

  // new Material(source, newName).
  static Material* ConstructClone(const Material& source, const std::string& newName);

  // Brings the material up to date: effect choice, colour mix, meta-effect expansion,
  // technique choice; clears m_bDirty. Never throws.
  void Prepare();
  // Sets up draw pass p: material, alpha reference, cull mode, variables, the pass. E_FAIL when
  // the material is not ready.
  HRESULT BeginRender(IDirect3DDevice9* pDevice, std::uint32_t pass);
  // Binds the published integers to the technique and writes them.
  void ResolveVariableBindings();
  // Sets a published integer; one the meta effect reads makes the material dirty when it changes.
  void SetPublishedInteger(const std::string& name, std::int32_t value);
  // The colour-mix user properties: "diffuseMixMode" switches to the "MatDiffMix" effects.
  void ApplyColourMix();
  // Expands the effect copy's meta text with the material's integers and coordinate indices.
  void ExpandMetaEffect();
  // Some pass of the chosen technique reads the Tangent stream.
  bool NeedsTangents() const;
  // Logs the name and the present maps in name order.
  void DumpToLog() const;
  // Whether meshes using it draw as translucent.
  bool IsTranslucent() const { return m_effect.m_bTranslucent || m_effect.m_bTranslucentAlpha; }
  // The mesh loader's note that a mesh of this material has one texture-coordinate set: every
  // map then reads the first set.
  void SetSingleTexCoordSet();
  // The texture-coordinate set of the Bump map (0 = first).
  std::uint32_t GetBumpTexCoordIndex() const { return m_effect.m_bumpMap.texCoordIndex; }
  // Copies out the fixed-function material block: diffuse, ambient, specular, emissive, power.
  void GetD3DMaterial(D3DMATERIAL9* pOut) const { *pOut = m_d3dMaterial; }
  // The metadata the scene file gave the material as JSON; null without any.
  const nlohmann::json& GetMetadata() const { return m_userProperties; }
  // A token that expires with the material, for callbacks that may outlive it.
  std::weak_ptr<const bool> GetLifetime() const { return m_pAlive; }

  // The effect or ambient effect of that name was reloaded: dirty, published integers unbound.
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;

  D3DMATERIAL9 m_d3dMaterial{};
  std::string m_name;
  std::int32_t m_bTwoSided = 0;  // non-zero: no culling
  MaterialEffect m_effect;
  std::int32_t m_nAlphaRef = 0;
  std::map<std::string, PublishedInteger> m_publishedIntegers;
  std::map<std::string, const std::int32_t*> m_metaLookup;  // not owned; null reads 0
  bool m_bDirty = true;
  nlohmann::json m_userProperties;  // null without metadata
  bool m_bPassCountOverride = false;  // set by code that draws the material its own way
  std::uint32_t m_nPassCountOverride = 0;
  bool m_bSingleTexCoordSet = false;  // told by the mesh loader

 private:
  void TakeDevice();
  // Enters a name the meta effect reads into m_metaLookup, marked read: the coordinate index of
  // the present map of that name, else the published integer's value when it has a variable,
  // else nothing (it reads 0).
  void LookUpMetaName(const std::string& name);
  // What a block reading the name gets once LookUpMetaName has entered it.
  std::int32_t MetaValueOf(const std::string& name) const;
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

// The process-wide multipass depth bias of the per-light passes after the first (0.001 until set).
void SetMultipassDepthBias(float bias);
float GetMultipassDepthBias();

// Binds every tunable component of the technique's variables to the key prefix + suffix; the
// bindings write into the material's chosen technique at each change, and do nothing once the
// material is gone or while it has no technique.
void BindMaterialVariablesToTuning(Technique& technique, Material& material, TuningControl& tuning,
                                   const std::string& prefix);
// The same, writing into the technique itself; the caller drops the bindings (through the
// tuning's binding owner) before the technique goes.
void BindTechniqueVariablesToTuning(Technique& technique, TuningControl& tuning, const std::string& prefix);

// The process-wide normalization cube map, made and filled on first use; null after a failure.
IDirect3DCubeTexture9* GetNormalizationCubeMap();
// Fills level 0 of the six faces with the unit direction of each texel; false when a face
// cannot be locked. Nothing and true without a texture.
bool FillNormalizationCubeMap(IDirect3DCubeTexture9* pTexture);
