#pragma once
// The surface a mesh draws with. Until the materials and effects land here, a material draws
// in one fixed-function pass: the record's colours as a D3DMATERIAL9 and one texture that the
// caller may set; its effect state is a technique whose passes only say whether they need the
// Tangent stream, and its tunable variables are named values.

#include "Graphics/TexMap.h"
#include "Platform/D3D9.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ScenePack {
class Material;
class TextureImage;
}  // namespace ScenePack
class Scene;
class TuningControl;

// One pass of an effect technique.
struct EffectPass {
  bool m_bNeedsTangents = false;  // the pass reads the Tangent vertex stream (stream 1)
};

struct EffectTechnique {
  std::vector<EffectPass> m_passes;
  // Some pass reads the Tangent stream.
  bool NeedsTangents() const;
};

// The effect state of a material.
class MaterialEffect {
 public:
  // The passes of the chosen technique, times the light count for the per-light technique;
  // negative: nothing is drawn.
  std::int32_t UpdatePassCount() const;

  EffectTechnique m_technique;          // the chosen technique
  bool m_bHasTechnique = true;
  bool m_bTranslucent = false;          // either translucency flag makes meshes translucent
  bool m_bTranslucentAlpha = false;
  bool m_bSingleTexCoordAware = false;  // the loader tells it about meshes with one texture set
  bool m_bPerLight = false;             // one pass per applied light
  std::uint32_t m_nLights = 1;          // lights of the per-light technique
  std::map<std::string, float> m_variables;  // tunable components, by name
};

class Material {
 public:
  // A default material: white, one pass.
  Material();
  // From a scene record; the image table needs to live during the call only.
  Material(const ScenePack::Material& record, const TextureImageTable& images, Scene* pScene);
  virtual ~Material();
  // A copy under a new name (the texture gains a reference).
  static Material* ConstructClone(const Material& source, const std::string& newName);

  // Brings a dirty material up to date and clears the flag.
  void Prepare();
  // Whether meshes using it draw as translucent.
  bool IsTranslucent() const { return m_bHasEffect && (m_effect.m_bTranslucent || m_effect.m_bTranslucentAlpha); }
  // Sets the device states of the pass: the material colours and the texture on stage 0.
  void BeginRender(IDirect3DDevice9* pDevice, std::uint32_t pass);
  // Replaces the stage-0 texture (a reference is taken; null for none).
  void SetTexture(IDirect3DBaseTexture9* pTexture);

  std::string m_name;
  bool m_bDirty = false;
  bool m_bHasEffect = true;
  MaterialEffect m_effect;
  bool m_bPassCountOverride = false;
  std::uint32_t m_nPassCountOverride = 0;
  bool m_bSingleTexCoordSet = false;  // told by the mesh loader
  std::uint32_t m_nBumpTexCoordIndex = 0;  // texture-coordinate set of the Bump map
  bool m_bTwoSided = false;
  D3DMATERIAL9 m_d3dMaterial{};
  IDirect3DBaseTexture9* m_pTexture = nullptr;  // one reference

  Material(const Material&) = delete;
  Material& operator=(const Material&) = delete;
};

// Creates tuning leaves under prefix for the material's tunable variables and binds each to a
// callback that writes the value into the material. owner tags the bindings for dropping.
void BindMaterialVariablesToTuning(Material& material, TuningControl& tuning, const std::string& prefix,
                                   const void* owner);
