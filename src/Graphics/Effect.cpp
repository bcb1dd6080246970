/*
 * Holds what a drawing pass needs as lists of entries that point at shared variables, and sends it
 * to a Direct3D 9 device. Callers write values by name through Technique; the same variable object
 * sits in the technique's table and in the pass entries bound to it, so Pass::Apply reads the
 * newest value without a lookup. Copying has to keep that link: a copied Pass still points at the
 * source's variables, and Technique::CopyFrom then clones the table and rebinds the copied passes
 * to the clones. Each Pass owns its references to shader objects.
 */
#include "Graphics/Effect.h"

#include <algorithm>

#include "D3DApplication/StateManager.h"
#include "Utils/Log.h"

// --- EffectVariable ---

EffectVariable::EffectVariable(const std::string& name, const std::string& effectName)
    : m_name(name), m_effectName(effectName) {
  D3DXMatrixIdentity(&m_mValue);
}

// The first write fixes the type for the four single-value setters: after SetInteger(3), a
// SetVector is dropped and m_nValue stays 3. The array setters below replace the type whatever it
// was.
void EffectVariable::SetInteger(int32_t value) {
  if (m_nType != kUnset && m_nType != kInteger) return;
  m_nType = kInteger;
  m_nValue = value;
}

void EffectVariable::SetVector(const D3DXVECTOR4& value) {
  if (m_nType != kUnset && m_nType != kFloat4) return;
  m_nType = kFloat4;
  m_vValue = value;
}

void EffectVariable::SetMatrix(const D3DXMATRIX& value) {
  if (m_nType != kUnset && m_nType != kMatrix) return;
  m_nType = kMatrix;
  m_mValue = value;
}

void EffectVariable::SetTexture(IDirect3DBaseTexture9* pTexture) {
  if (m_nType != kUnset && m_nType != kTexture) return;
  m_nType = kTexture;
  m_pTexture = pTexture;
}

void EffectVariable::SetMatrixArray(const D3DXMATRIX* pMatrices, uint32_t count) {
  // The maximum starts at 0, so until it is raised a non-empty array is logged and stored with
  // count 0. With a maximum of 50, a count of 60 is stored as 50. Only the pointer is kept, so the
  // caller's matrices must still exist when a pass is applied.
  if (count > m_nMaxArrayCount) {
    CLog::Print(GetMainLog(), "Error: constant float4x4 matrix array too big (%u > %u) [%s: %s]\n", count,
                m_nMaxArrayCount, m_effectName.c_str(), m_name.c_str());
    count = m_nMaxArrayCount;
  }
  m_nType = kMatrixArray;
  m_pMatrixArray = pMatrices;
  m_nMatrixCount = count;
}

uint32_t EffectVariable::SetFloat4Array(const D3DXVECTOR4* pValues, uint32_t count) {
  m_nType = kFloat4Array;
  m_pFloat4Array = pValues;
  if (count > m_nMaxArrayCount) {
    CLog::Print(GetMainLog(), "Error: constant float4 vector array too big (%u > %u) [%s: %s]\n", count,
                m_nMaxArrayCount, m_effectName.c_str(), m_name.c_str());
    count = m_nMaxArrayCount;
  }
  m_nFloat4Count = count;
  // The caller can tell a cut from the result: with a maximum of 30, asking for 40 returns 30.
  return count;
}

// --- Pass ---

Pass::Pass(const Pass& other)
    : m_stageStates(other.m_stageStates),
      m_samplerStates(other.m_samplerStates),
      m_renderStates(other.m_renderStates),
      m_textures(other.m_textures),
      m_transforms(other.m_transforms),
      m_pixelShaders(other.m_pixelShaders),
      m_vertexShaders(other.m_vertexShaders),
      m_pixelConstants(other.m_pixelConstants),
      m_vertexConstants(other.m_vertexConstants) {
  std::copy(std::begin(other.m_streamNeeds), std::end(other.m_streamNeeds), m_streamNeeds);
  // The copied lists hold raw shader pointers that nobody has counted yet, so this must come after
  // the lists are filled.
  AddShaderReferences();
}

Pass& Pass::operator=(const Pass& other) {
  // Without this check ReleaseShaders would empty the very lists that are about to be copied.
  if (this == &other) return *this;
  // The old references must go while the lists still hold their pointers; the assignments below
  // overwrite them.
  ReleaseShaders();
  m_stageStates = other.m_stageStates;
  m_samplerStates = other.m_samplerStates;
  m_renderStates = other.m_renderStates;
  m_textures = other.m_textures;
  m_transforms = other.m_transforms;
  m_pixelShaders = other.m_pixelShaders;
  m_vertexShaders = other.m_vertexShaders;
  m_pixelConstants = other.m_pixelConstants;
  m_vertexConstants = other.m_vertexConstants;
  std::copy(std::begin(other.m_streamNeeds), std::end(other.m_streamNeeds), m_streamNeeds);
  AddShaderReferences();
  return *this;
}

Pass::~Pass() { ReleaseShaders(); }

// Counts one reference per list entry, so a shader used by two choices gets two. ReleaseShaders
// gives back the same number.
void Pass::AddShaderReferences() {
  for (PixelShaderChoice& c : m_pixelShaders)
    if (c.m_pShader) c.m_pShader->AddRef();
  for (VertexShaderChoice& c : m_vertexShaders) {
    if (c.m_pShader) c.m_pShader->AddRef();
    if (c.m_pDeclaration) c.m_pDeclaration->AddRef();
  }
}

void Pass::ReleaseShaders() {
  for (PixelShaderChoice& c : m_pixelShaders)
    if (c.m_pShader) c.m_pShader->Release();
  for (VertexShaderChoice& c : m_vertexShaders) {
    if (c.m_pShader) c.m_pShader->Release();
    if (c.m_pDeclaration) c.m_pDeclaration->Release();
  }
  // Emptying the lists keeps a later call, such as the destructor after Clear, from releasing the
  // same references twice.
  m_pixelShaders.clear();
  m_vertexShaders.clear();
}

namespace {

// Wraps a literal in a variable so that Apply has one way to read values. The DWORD is held as
// int32_t and cast back in Apply, which keeps the bits: 0xFFFFFFFF is stored as -1 and sent as
// 0xFFFFFFFF.
EffectVariablePtr Literal(const char* kind, DWORD value) {
  auto pVariable = std::make_shared<EffectVariable>(kind, "");
  pVariable->SetInteger(static_cast<int32_t>(value));
  return pVariable;
}

}  // namespace

// The state cache holds stages and samplers 0 to 7 only: an entry beyond would index past it
// (the definition reader refuses such stages before they get here).
void Pass::AddTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE state, DWORD value,
                                EffectVariablePtr pVariable) {
  if (stage >= CStateManager::kStages) return;
  // The literal value counts only when no variable is given; otherwise the entry follows the
  // variable and value is dropped.
  if (!pVariable) pVariable = Literal("LocalTextureStageState", value);
  m_stageStates.push_back({stage, state, std::move(pVariable)});
}

void Pass::AddSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE state, DWORD value, EffectVariablePtr pVariable) {
  if (sampler >= CStateManager::kSamplers) return;
  if (!pVariable) pVariable = Literal("LocalSamplerState", value);
  m_samplerStates.push_back({sampler, state, std::move(pVariable)});
}

void Pass::AddRenderState(D3DRENDERSTATETYPE state, DWORD value, EffectVariablePtr pVariable) {
  if (!pVariable) pVariable = Literal("LocalRenderState", value);
  m_renderStates.push_back({state, std::move(pVariable)});
}

void Pass::AddTexture(uint32_t stage, EffectVariablePtr pVariable) {
  if (stage >= CStateManager::kStages) return;
  m_textures.push_back({stage, std::move(pVariable)});
}

void Pass::AddTransform(D3DTRANSFORMSTATETYPE transform, EffectVariablePtr pVariable) {
  m_transforms.push_back({transform, std::move(pVariable)});
}

void Pass::AddPixelShader(IDirect3DPixelShader9* pShader, int32_t match, EffectVariablePtr pCondition) {
  // Pairs with the release in ReleaseShaders. A null shader is accepted too; when that choice is
  // taken, Apply sets a null pixel shader.
  if (pShader) pShader->AddRef();
  m_pixelShaders.push_back({match, std::move(pCondition), pShader});
}

void Pass::AddVertexShader(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration, int32_t match,
                           EffectVariablePtr pCondition) {
  if (pShader) pShader->AddRef();
  if (pDeclaration) pDeclaration->AddRef();
  m_vertexShaders.push_back({match, std::move(pCondition), pShader, pDeclaration});
}

void Pass::SetStreamNeeds(const std::vector<std::string>& names) {
  // The position in this list is used as the StreamNeed value, so both must keep the same order:
  // "Tangent" is found at 3, which is kStreamTangent. Flags are only added here, so a second call
  // merges with the first.
  static const char* const kNames[] = {"Position", "Normal", "TexCoord", "Tangent", "Binormal"};
  for (const std::string& name : names) {
    uint32_t stream = kStreamPosition;
    for (uint32_t i = 0; i < 5; ++i)
      if (name == kNames[i]) stream = i;
    m_streamNeeds[stream] = true;
  }
}

void Pass::Clear() {
  // Also empties both shader choice lists, which is why they are absent from the clears below.
  ReleaseShaders();
  m_stageStates.clear();
  m_samplerStates.clear();
  m_renderStates.clear();
  m_textures.clear();
  m_transforms.clear();
  m_pixelConstants.clear();
  m_vertexConstants.clear();
  std::fill(std::begin(m_streamNeeds), std::end(m_streamNeeds), false);
}

void Pass::RebindVariables(const std::unordered_map<std::string, VariableSlot>& variables) {
  auto rebind = [&variables](EffectVariablePtr& pVariable) {
    if (!pVariable) return;
    // Entries are matched by the variable's own name, which is how a pass copied from another
    // technique finds the counterpart of each variable it used.
    auto found = variables.find(pVariable->m_name);
    if (found != variables.end() && found->second.m_pVariable) pVariable = found->second.m_pVariable;
  };
  for (auto& e : m_stageStates) rebind(e.m_pVariable);
  for (auto& e : m_samplerStates) rebind(e.m_pVariable);
  for (auto& e : m_renderStates) rebind(e.m_pVariable);
  for (auto& e : m_textures) rebind(e.m_pVariable);
  for (auto& e : m_transforms) rebind(e.m_pVariable);
  for (auto& e : m_pixelConstants) rebind(e.m_pVariable);
  for (auto& e : m_vertexConstants) rebind(e.m_pVariable);
  // Conditions are rebound as well; otherwise a copied technique would go on choosing shaders by
  // the source's integers.
  for (auto& c : m_pixelShaders) rebind(c.m_pCondition);
  for (auto& c : m_vertexShaders) rebind(c.m_pCondition);
}

namespace {

// Returns the first choice that fits, so order matters: a choice without a condition hides those
// added after it. A condition that was never written holds 0 and therefore selects a choice whose
// match value is 0.
template <class TChoice>
const TChoice* Choose(const std::vector<TChoice>& choices) {
  for (const TChoice& c : choices)
    if (!c.m_pCondition || c.m_pCondition->m_nValue == c.m_nMatch) return &c;
  return nullptr;
}

// Sends one constant entry; arrays go no further than the constant declares, so more data than
// that never reaches the registers behind it.
template <class TSend>
void SendConstant(const Pass::ShaderConstantEntry& e, TSend send) {
  const EffectVariable& v = *e.m_pVariable;
  switch (e.m_nType) {
    case kConstantFloat4:
      send(e.m_nRegister, &v.m_vValue.x, 1);
      break;
    case kConstantMatrix:
      send(e.m_nRegister, &v.m_mValue._11, 4);
      break;
    case kConstantMatrixArray: {
      // A matrix fills four registers of four floats each. With 60 matrices set and 50 declared, n
      // is 50 and 200 registers are sent; a declared size of 0 sends nothing.
      const uint32_t n = std::min(v.m_nMatrixCount, e.m_nArraySize);
      if (n && v.m_pMatrixArray) send(e.m_nRegister, &v.m_pMatrixArray[0]._11, 4 * n);
      break;
    }
    // Both types read the Float4 array. For 4x3 matrices the counts are rows, three to a matrix,
    // so 20 matrices are 60 vectors in 60 registers.
    case kConstantMatrixArray4x3:
    case kConstantFloat4Array: {
      const uint32_t n = std::min(v.m_nFloat4Count, e.m_nArraySize);
      if (n && v.m_pFloat4Array) send(e.m_nRegister, &v.m_pFloat4Array[0].x, n);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Entries go out in the order they were added, so the last of two entries for the same state wins.
// State, texture, transform and constant entries must have a variable, since their pointers are
// followed without a check.
void Pass::Apply() const {
  CStateManager* sm = CStateManager::Instance();
  IDirect3DDevice9* pDevice = sm->GetDevice();
  for (const RenderStateEntry& e : m_renderStates)
    sm->SetRenderState(e.m_state, static_cast<DWORD>(e.m_pVariable->m_nValue));
  int lastStage = -1;
  for (const TextureStageStateEntry& e : m_stageStates) {
    sm->SetTextureStageState(e.m_nStage, e.m_state, static_cast<DWORD>(e.m_pVariable->m_nValue));
    lastStage = std::max(lastStage, static_cast<int>(e.m_nStage));
  }
  for (const SamplerStateEntry& e : m_samplerStates) {
    sm->SetSamplerState(e.m_nSampler, e.m_state, static_cast<DWORD>(e.m_pVariable->m_nValue));
    lastStage = std::max(lastStage, static_cast<int>(e.m_nSampler));
  }
  for (const TextureEntry& e : m_textures) {
    // The pointer is read at this moment; a variable that was never given a texture holds null,
    // which unbinds the stage.
    pDevice->SetTexture(e.m_nStage, e.m_pVariable->m_pTexture);
    lastStage = std::max(lastStage, static_cast<int>(e.m_nStage));
  }
  // Ends the fixed-function texture cascade, so stages left on by an earlier pass do not blend in.
  // If the entries reach stage 1, stage 2 is disabled; if there are none, lastStage is -1 and
  // stage 0 is disabled. When stage 7 is in use there is no next stage to switch off.
  if (lastStage < 7) {
    const DWORD off = static_cast<DWORD>(lastStage + 1);
    sm->SetTextureStageState(off, D3DTSS_COLOROP, D3DTOP_DISABLE);
    sm->SetTextureStageState(off, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    pDevice->SetTexture(off, nullptr);
  }
  for (const TransformEntry& e : m_transforms) sm->SetTransform(e.m_transform, e.m_pVariable->m_mValue);

  if (const PixelShaderChoice* c = Choose(m_pixelShaders)) {
    for (const ShaderConstantEntry& e : m_pixelConstants)
      SendConstant(e, [pDevice](UINT r, const float* p, UINT n) { pDevice->SetPixelShaderConstantF(r, p, n); });
    pDevice->SetPixelShader(c->m_pShader);
  } else {
    // A pixel shader left bound by an earlier pass would override the texture stage states sent
    // above.
    pDevice->SetPixelShader(nullptr);
  }

  const VertexShaderChoice* c = Choose(m_vertexShaders);
  // Leaving here also skips the vertex constants and the texture coordinate resets below.
  if (!c) return;
  for (const ShaderConstantEntry& e : m_vertexConstants)
    SendConstant(e, [pDevice](UINT r, const float* p, UINT n) { pDevice->SetVertexShaderConstantF(r, p, n); });
  // Runs after the pass's own stage states, so with a vertex shader chosen it replaces the values
  // they gave these two states: stage 2 reads coordinate set 2, untransformed.
  for (DWORD stage = 0; stage < CStateManager::kStages; ++stage) {
    sm->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    sm->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
  }
  pDevice->SetVertexShader(c->m_pShader);
  pDevice->SetVertexDeclaration(c->m_pDeclaration);
}

// --- Technique ---

namespace {
int32_t g_nNextTechniqueId = 1;
}

// Ids are never given back. Copying, assigning and Clear each take a new one, so an id noted
// earlier stops matching once the contents are replaced.
void Technique::TakeNewId() { m_nId = g_nNextTechniqueId++; }

Technique::Technique() { TakeNewId(); }

// Takes two ids, one in the delegated constructor and one in CopyFrom: if the next free id is 2,
// the copy ends up with 3. Gaps in the numbering are normal.
Technique::Technique(const Technique& other) : Technique() { CopyFrom(other); }

Technique& Technique::operator=(const Technique& other) {
  CopyFrom(other);
  return *this;
}

void Technique::CopyFrom(const Technique& other) {
  // Clearing m_variables below would otherwise destroy the source's table as well.
  if (this == &other) return;
  // At this point the copied passes still share the source's variables; the rebind after the loop
  // separates them and needs the complete new table.
  m_passes = other.m_passes;
  m_name = other.m_name;
  m_effectName = other.m_effectName;
  m_changeCallback = other.m_changeCallback;
  m_declared = other.m_declared;
  m_variables.clear();
  for (const auto& [name, slot] : other.m_variables) {
    VariableSlot copy;
    if (slot.m_pVariable) copy.m_pVariable = std::make_shared<EffectVariable>(*slot.m_pVariable);
    for (int i = 0; i < 4; ++i) copy.m_suffixes[i] = slot.m_suffixes[i];
    m_variables.emplace(name, std::move(copy));
  }
  for (Pass& pass : m_passes) pass.RebindVariables(m_variables);
  TakeNewId();
}

// The change callback is kept, as is the effect name.
void Technique::Clear() {
  m_name.clear();
  m_passes.clear();
  m_variables.clear();
  m_declared.clear();
  TakeNewId();
}

void Technique::SetEffectName(const std::string& name) {
  m_effectName = name;
  for (auto& [key, slot] : m_variables)
    if (slot.m_pVariable) slot.m_pVariable->m_effectName = name;
}

VariableSlot& Technique::GetVariable(const std::string& name) {
  // References to unordered_map elements survive later insertions, so the returned slot stays
  // valid until it is erased or the table is cleared.
  VariableSlot& slot = m_variables[name];
  if (!slot.m_pVariable) slot.m_pVariable = std::make_shared<EffectVariable>(name, m_effectName);
  return slot;
}

const VariableSlot* Technique::FindVariable(const std::string& name) const {
  auto found = m_variables.find(name);
  return found == m_variables.end() ? nullptr : &found->second;
}

void Technique::DeclareVariable(const std::string& name, uint32_t passIndex, const std::string& x,
                                const std::string& y, const std::string& z, const std::string& w) {
  auto found = m_variables.find(name);
  if (found == m_variables.end()) {
    VariableSlot slot;
    slot.m_pVariable = std::make_shared<EffectVariable>(name, m_effectName);
    slot.m_suffixes[0] = x;
    slot.m_suffixes[1] = y;
    slot.m_suffixes[2] = z;
    slot.m_suffixes[3] = w;
    m_variables.emplace(name, std::move(slot));
  }
  // A set, so a variable used several times in one pass is recorded once for that pass.
  m_declared[name].insert(passIndex);
}

VariableSlot* Technique::FindSlotForWrite(const std::string& name) {
  auto found = m_variables.find(name);
  if (found == m_variables.end() || !found->second.m_pVariable) {
    CLog::Print(GetMainLog(), "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(),
                m_effectName.c_str());
    return nullptr;
  }
  return &found->second;
}

void Technique::SetTexture(const std::string& name, IDirect3DBaseTexture9* pTexture) {
  if (VariableSlot* slot = FindSlotForWrite(name)) slot->m_pVariable->SetTexture(pTexture);
}

void Technique::SetMatrix(const std::string& name, const D3DXMATRIX& value) {
  if (VariableSlot* slot = FindSlotForWrite(name)) slot->m_pVariable->SetMatrix(value);
}

void Technique::SetVector(const std::string& name, const D3DXVECTOR4& value) {
  if (VariableSlot* slot = FindSlotForWrite(name)) slot->m_pVariable->SetVector(value);
}

// --- Effect ---

void Effect::CopyFrom(const Effect& other) {
  if (this == &other) return;
  // Goes through Technique's own copying, so each technique here is detached from the source's
  // named variables.
  m_techniques = other.m_techniques;
  m_name = other.m_name;
  m_conditions = other.m_conditions;
  m_metaText = other.m_metaText;
  m_bMeta = other.m_bMeta;
  m_bBuilt = other.m_bBuilt;
  m_fileName = other.m_fileName;
}

// Technique has no move operations, so when the vector grows the techniques already in it are
// copied, with new ids and new variable objects. Take ids, references and variable pointers only
// after the last technique has been added.
void Effect::AddTechnique(const Technique& technique) {
  m_techniques.push_back(technique);
  m_techniques.back().SetEffectName(m_name);
}

void Effect::AddCondition(const std::string& mapName, const std::string& type) {
  m_conditions.emplace_back(mapName, type);
}
