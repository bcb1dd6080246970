#pragma once
// The engine's effects: an Effect is one definition file, holding its techniques in file order;
// a Technique holds its passes and its named variables; a Pass holds the states, textures,
// transforms, shader choices and shader constants of one rendering pass, each reading its value
// from a variable when the pass is applied. A literal in a definition becomes an anonymous
// variable of its one entry. Users draw with their own copies: a copy gets fresh named variables
// and shares the anonymous ones. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Graphics/LuaMetaText.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"

// One named value of a technique, shared by the table and by every pass entry bound to it.
class EffectVariable {
 public:
  enum Type : uint32_t { kUnset, kInteger, kFloat4, kMatrix, kTexture, kMatrixArray, kFloat4Array };

  EffectVariable(const std::string& name, const std::string& effectName);
  EffectVariable(const EffectVariable&) = default;
  // Copies every field; the copy shares the texture and the arrays' data.
  EffectVariable& operator=(const EffectVariable&) = default;

  // Typed writes: stored when the variable is unset (it takes the writer's type) or already of
  // that type; otherwise ignored without a message.
  void SetInteger(int32_t value);
  void SetVector(const D3DXVECTOR4& value);
  void SetMatrix(const D3DXMATRIX& value);
  void SetTexture(IDirect3DBaseTexture9* pTexture);
  // Points the variable at count matrices (type matrix array, whatever it was); the data stays
  // the caller's. More than the maximum array count is logged and cut to it.
  void SetMatrixArray(const D3DXMATRIX* pMatrices, uint32_t count);
  // Points the variable at count Float4 values (type Float4 array, whatever it was); more than
  // the maximum array count is logged and cut to it. Returns the count stored.
  uint32_t SetFloat4Array(const D3DXVECTOR4* pValues, uint32_t count);
  // Logs the value by its type ("TVDWORD:3", "TVVector:(...)", ...); an unknown type as an error.
  void PrintValue() const;
  // The name messages give as the variable's owner.
  void SetOwnerName(const std::string& name) { m_effectName = name; }
  std::string GetName() const { return m_name; }

  int32_t m_nValue = 0;                       // read by states and shader conditions
  D3DXVECTOR4 m_vValue{0, 0, 0, 0};
  D3DXMATRIX m_mValue;                        // identity at creation
  IDirect3DBaseTexture9* m_pTexture = nullptr;  // not referenced
  uint32_t m_nType = kUnset;
  std::string m_name;
  std::string m_effectName;                   // for messages
  const D3DXMATRIX* m_pMatrixArray = nullptr;  // not owned
  uint32_t m_nMatrixCount = 0;
  const D3DXVECTOR4* m_pFloat4Array = nullptr;  // not owned
  uint32_t m_nFloat4Count = 0;
  uint32_t m_nMaxArrayCount = 0;              // from the shader constant's declared size
};

using EffectVariablePtr = std::shared_ptr<EffectVariable>;

// One entry of a technique's variable table: the variable and the tuning-key suffixes of the
// x, y, z and w components of a Float4 (empty: not tuned).
struct VariableSlot {
  EffectVariablePtr m_pVariable;
  std::string m_suffixes[4];
};

// Shader constant types, after the definitions' Type values.
enum ShaderConstantType : uint32_t {
  kConstantFloat4,
  kConstantMatrix,
  kConstantMatrixArray,
  kConstantMatrixArray4x3,
  kConstantFloat4Array
};

// Vertex streams a pass may need of a mesh.
enum StreamNeed : uint32_t { kStreamPosition, kStreamNormal, kStreamTexCoord, kStreamTangent, kStreamBinormal };

class Pass {
 public:
  struct TextureStageStateEntry {
    uint32_t m_nStage;
    D3DTEXTURESTAGESTATETYPE m_state;
    EffectVariablePtr m_pVariable;
  };
  struct SamplerStateEntry {
    uint32_t m_nSampler;
    D3DSAMPLERSTATETYPE m_state;
    EffectVariablePtr m_pVariable;
  };
  struct RenderStateEntry {
    D3DRENDERSTATETYPE m_state;
    EffectVariablePtr m_pVariable;
  };
  struct TextureEntry {
    uint32_t m_nStage;
    EffectVariablePtr m_pVariable;
  };
  struct TransformEntry {
    D3DTRANSFORMSTATETYPE m_transform;
    EffectVariablePtr m_pVariable;
  };
  // Chosen when it has no condition or the condition's integer equals the match value.
  struct PixelShaderChoice {
    int32_t m_nMatch = 0;
    EffectVariablePtr m_pCondition;
    IDirect3DPixelShader9* m_pShader = nullptr;  // one reference per choice
  };
  struct VertexShaderChoice {
    int32_t m_nMatch = 0;
    EffectVariablePtr m_pCondition;
    IDirect3DVertexShader9* m_pShader = nullptr;            // one reference per choice
    IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;  // one reference per choice
  };
  struct ShaderConstantEntry {
    uint32_t m_nRegister;
    uint32_t m_nType;  // ShaderConstantType
    EffectVariablePtr m_pVariable;
    uint32_t m_nArraySize;  // declared elements (rows for MatrixArray4x3); 0 for a literal
  };

  Pass() = default;
  // A copy refers to the same variables and takes its own references to the shader objects.
  Pass(const Pass& other);
  Pass& operator=(const Pass& other);
  ~Pass();

  // Append one entry. With a variable the entry is bound to it; without, the value is held in a
  // new anonymous integer variable ("LocalTextureStageState", "LocalSamplerState",
  // "LocalRenderState"). Stages and samplers above 7 are not taken.
  void AddTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE state, DWORD value, EffectVariablePtr pVariable);
  void AddSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE state, DWORD value, EffectVariablePtr pVariable);
  void AddRenderState(D3DRENDERSTATETYPE state, DWORD value, EffectVariablePtr pVariable);
  void AddTexture(uint32_t stage, EffectVariablePtr pVariable);
  void AddTransform(D3DTRANSFORMSTATETYPE transform, EffectVariablePtr pVariable);
  // Append a shader choice; the pass takes its own references.
  void AddPixelShader(IDirect3DPixelShader9* pShader, int32_t match, EffectVariablePtr pCondition);
  void AddVertexShader(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration, int32_t match,
                       EffectVariablePtr pCondition);
  void AddPixelShaderConstant(const ShaderConstantEntry& entry) { m_pixelConstants.push_back(entry); }
  void AddVertexShaderConstant(const ShaderConstantEntry& entry) { m_vertexConstants.push_back(entry); }
  // Sets the flag of each stream named "Position", "Normal", "TexCoord", "Tangent" or
  // "Binormal"; any other name sets Position.
  void SetStreamNeeds(const std::vector<std::string>& names);
  // Whether the pass reads that vertex stream.
  bool NeedsStream(StreamNeed stream) const { return m_streamNeeds[stream]; }
  // Empties every list and clears the stream flags.
  void Clear();

  // Points every entry whose variable's name is in the table at the table's variable; entries
  // of other names (the anonymous ones) keep theirs.
  void RebindVariables(const std::unordered_map<std::string, VariableSlot>& variables);
  // Sends the pass to the device: states and transforms through the state cache, textures,
  // shaders and constants straight to the device. The stage after the last one used is
  // switched off; without a chosen vertex shader the vertex shader state is left as it was.
  // Never fails, never logs, allocates nothing.
  void Apply() const;

  const std::vector<TextureStageStateEntry>& GetTextureStageStates() const { return m_stageStates; }
  const std::vector<SamplerStateEntry>& GetSamplerStates() const { return m_samplerStates; }
  const std::vector<RenderStateEntry>& GetRenderStates() const { return m_renderStates; }
  const std::vector<TextureEntry>& GetTextures() const { return m_textures; }
  const std::vector<TransformEntry>& GetTransforms() const { return m_transforms; }
  const std::vector<PixelShaderChoice>& GetPixelShaders() const { return m_pixelShaders; }
  const std::vector<VertexShaderChoice>& GetVertexShaders() const { return m_vertexShaders; }
  const std::vector<ShaderConstantEntry>& GetPixelShaderConstants() const { return m_pixelConstants; }
  const std::vector<ShaderConstantEntry>& GetVertexShaderConstants() const { return m_vertexConstants; }

 private:
  void ReleaseShaders();
  void AddShaderReferences();

  std::vector<TextureStageStateEntry> m_stageStates;
  std::vector<SamplerStateEntry> m_samplerStates;
  std::vector<RenderStateEntry> m_renderStates;
  std::vector<TextureEntry> m_textures;
  std::vector<TransformEntry> m_transforms;
  std::vector<PixelShaderChoice> m_pixelShaders;
  std::vector<VertexShaderChoice> m_vertexShaders;
  std::vector<ShaderConstantEntry> m_pixelConstants;
  std::vector<ShaderConstantEntry> m_vertexConstants;
  bool m_streamNeeds[5] = {};
};

class Technique {
 public:
  // Empty, with a new id.
  Technique();
  // An empty technique that then copies other (fresh named variables, a new id).
  Technique(const Technique& other);
  // CopyFrom.
  Technique& operator=(const Technique& other);

  // Copies passes, names and declared variables; every named variable becomes a new object with
  // the source's values and the passes are bound to them; anonymous variables stay shared.
  // Takes a new id. Nothing for the technique itself.
  void CopyFrom(const Technique& other);
  // Empties name, passes and both tables (the effect name stays); takes a new id.
  void Clear();

  int32_t GetId() const { return m_nId; }
  std::string GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  const std::string& GetEffectName() const { return m_effectName; }
  // Sets the effect name of the technique and of every variable in its table.
  void SetEffectName(const std::string& name);

  // The name's slot, made with a new variable (and empty suffixes) when missing.
  VariableSlot& GetVariable(const std::string& name);
  // The name's slot, or null; creates nothing.
  const VariableSlot* FindVariable(const std::string& name) const;
  // Records that pass passIndex names the variable; a new name gets a variable with these
  // suffixes, an existing one keeps its variable and suffixes.
  void DeclareVariable(const std::string& name, uint32_t passIndex, const std::string& x, const std::string& y,
                       const std::string& z, const std::string& w);
  // Typed writes by exact name; a missing name logs "Error: Can't find variable ..." and creates
  // nothing.
  void SetTexture(const std::string& name, IDirect3DBaseTexture9* pTexture);
  void SetMatrix(const std::string& name, const D3DXMATRIX& value);
  void SetVector(const std::string& name, const D3DXVECTOR4& value);

  uint32_t GetPassCount() const { return static_cast<uint32_t>(m_passes.size()); }
  const Pass& GetPass(uint32_t index) const { return m_passes[index]; }
  Pass& GetPass(uint32_t index) { return m_passes[index]; }
  void AddPass(const Pass& pass) { m_passes.push_back(pass); }
  const std::unordered_map<std::string, VariableSlot>& GetVariables() const { return m_variables; }
  // Variables the definition names, each with the passes that name it.
  const std::unordered_map<std::string, std::set<uint32_t>>& GetDeclaredVariables() const { return m_declared; }
  // Logs every variable of the table with its value, between two rules.
  void DumpVariables() const;
  // Called with the technique before each of its passes is applied for a device check or a
  // water depth draw, so its owner can bring the variables up to date first; empty by default,
  // copied with the technique.
  using ChangeCallback = std::function<void(Technique&)>;
  void SetChangeCallback(ChangeCallback callback) { m_changeCallback = std::move(callback); }
  const ChangeCallback& GetChangeCallback() const { return m_changeCallback; }

 private:
  void TakeNewId();
  VariableSlot* FindSlotForWrite(const std::string& name);

  int32_t m_nId = 0;
  std::vector<Pass> m_passes;
  std::unordered_map<std::string, VariableSlot> m_variables;
  std::unordered_map<std::string, std::set<uint32_t>> m_declared;
  std::string m_name;
  std::string m_effectName;
  ChangeCallback m_changeCallback;
};

class Effect {
 public:
  Effect() = default;
  ~Effect() = default;
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // Copies techniques (each with fresh variables and a new id), name, conditions, meta text,
  // both flags and file name.
  void CopyFrom(const Effect& other);
  // Appends a copy of the technique and gives the copy the effect's current name.
  void AddTechnique(const Technique& technique);
  // Appends a condition entry (map name, type; type may be empty).
  void AddCondition(const std::string& mapName, const std::string& type);

  std::string GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  uint32_t GetTechniqueCount() const { return static_cast<uint32_t>(m_techniques.size()); }
  const Technique& GetTechnique(uint32_t index) const { return m_techniques[index]; }
  Technique& GetTechnique(uint32_t index) { return m_techniques[index]; }
  const std::vector<std::pair<std::string, std::string>>& GetConditions() const { return m_conditions; }
  // Whether the maps are exactly the condition's map names, in any order (case counted).
  bool ConditionMatches(const std::vector<std::string>& maps) const;
  // Appends the condition's map names in order.
  void GetConditionNames(std::vector<std::string>& names) const;
  // The first technique whose passes all validate on the cache's device, each tried inside a
  // save level of its own; else, logged, a shared empty technique.
  Technique& FindValidTechnique();

  // Takes the definition text as the meta source and splits it; true when it has <lua> blocks,
  // which makes the effect a meta effect: name, techniques and conditions are emptied, then name
  // and condition are read from their one-line blocks. Without blocks the effect is unchanged.
  bool LoadMetaText(const char* pText, size_t length);
  // Reads the effect's name ("Name") or conditions ("Condition") from the first one-line block
  // of that element in the meta source; any other name is logged.
  void ParseMetaBlock(const std::string& blockName);
  // Reads the techniques, name and conditions from the expanded meta text; messages are logged.
  void RebuildFromMetaText();

  CLuaMetaText& GetMetaText() { return m_metaText; }
  const CLuaMetaText& GetMetaText() const { return m_metaText; }
  bool IsMeta() const { return m_bMeta; }
  bool IsBuilt() const { return m_bBuilt; }
  // Clearing the mark asks for a rebuild from the next expansion.
  void SetBuilt(bool bBuilt) { m_bBuilt = bBuilt; }
  const std::string& GetFileName() const { return m_fileName; }
  void SetFileName(const std::string& name) { m_fileName = name; }

 private:
  std::vector<Technique> m_techniques;
  std::string m_name;
  std::vector<std::pair<std::string, std::string>> m_conditions;
  CLuaMetaText m_metaText;
  bool m_bMeta = false;
  bool m_bBuilt = false;
  std::string m_fileName;
};
