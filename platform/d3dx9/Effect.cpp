/*
 * Runs effects on a D3D9 device: D3DXCreateEffect parses the source, builds an Effect from it and
 * compiles the shaders its passes name. The value and texture setters change only the effect's own
 * register banks and texture slots; CommitChanges sends them to the device, and BeginPass ends by
 * calling it. A caller goes Begin, BeginPass, draw, EndPass, End, with CommitChanges after values
 * changed inside a pass. Begin saves render states, sampler states, textures and shaders, and End
 * puts them back. Handles are pointers to names kept in the parsed file, and a plain name works as
 * well.
 */
#include "Platform/D3DX9Effect.h"

#include "EffectFile.h"
#include "ShaderText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <strings.h>
#include <type_traits>
#include <vector>

namespace platform::d3dx {
namespace {

// The size counts the terminating zero, so the buffer reads as a C string.
void ErrorBuffer(const std::string& text, LPD3DXBUFFER* errors) {
  if (errors) *errors = MakeBuffer(text.c_str(), text.size() + 1);
}

// Borrowed pointers: the references are held in Effect::m_shaders. A null one means the pass names
// no function for that stage.
struct CompiledPass {
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* pixelShader = nullptr;
};

class Effect final : public ID3DXEffect {
 public:
  Effect(IDirect3DDevice9* device, EffectFile file) : m_device(device), m_file(std::move(file)) {
    m_device->AddRef();
    // A float or int register holds four numbers, a bool register one. The banks need their sizes
    // before Write stores the initial values.
    m_bank.assign(m_file.registerCount * 4, 0.f);
    m_ints.assign(m_file.intRegisterCount * 4, 0);
    m_bools.assign(m_file.boolRegisterCount, FALSE);
    m_textures.assign(m_file.parameters.size(), nullptr);
    for (const EffectParameter& p : m_file.parameters)
      if (!p.texture) Write(p, p.initial.data(), static_cast<UINT>(p.initial.size()), false);
  }

  // Compiles every pass's shaders; false with the compiler's messages.
  bool Compile(const D3DXMACRO* defines, std::string* errors) {
    // Passes that name the same function and profile share one shader. The map only finds it
    // again; the reference belongs to m_shaders, so after a failure the destructor still releases
    // what was made.
    std::map<std::string, IUnknown*> made;  // profile + function
    for (const EffectTechnique& tech : m_file.techniques) {
      m_passes.emplace_back();
      for (const EffectPass& pass : tech.passes) {
        CompiledPass compiled;
        for (const EffectShader* s : {&pass.vertexShader, &pass.pixelShader}) {
          if (s->function.empty()) continue;
          IUnknown*& shader = made[s->profile + " " + s->function];
          if (!shader) {
            ID3DXBuffer *code = nullptr, *log = nullptr;
            HRESULT hr = D3DXCompileShader(m_file.shaderText.c_str(), static_cast<UINT>(m_file.shaderText.size()), defines,
                                           nullptr, s->function.c_str(), s->profile.c_str(), 0, &code, &log, nullptr);
            if (log) {
              *errors += static_cast<const char*>(log->GetBufferPointer());
              log->Release();
            }
            if (FAILED(hr)) return false;
            auto* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
            if (s == &pass.vertexShader)
              hr = m_device->CreateVertexShader(tokens, reinterpret_cast<IDirect3DVertexShader9**>(&shader));
            else
              hr = m_device->CreatePixelShader(tokens, reinterpret_cast<IDirect3DPixelShader9**>(&shader));
            code->Release();
            if (FAILED(hr)) {
              *errors += "memory(1): error: the device does not take " + s->profile + " shaders\n";
              return false;
            }
            m_shaders.push_back(shader);
          }
          if (s == &pass.vertexShader) compiled.vertexShader = static_cast<IDirect3DVertexShader9*>(shader);
          else compiled.pixelShader = static_cast<IDirect3DPixelShader9*>(shader);
        }
        m_passes.back().push_back(compiled);
      }
    }
    return true;
  }

  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  // The handle is the address of the stored name, so it stays good as long as the effect does.
  // Members of a parent are not looked up: a non-null parent gives null.
  D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
    if (parent || !name) return nullptr;
    for (const EffectParameter& p : m_file.parameters)
      if (p.name == name) return p.name.c_str();
    return nullptr;
  }
  D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) override {
    if (parent || !semantic) return nullptr;
    for (const EffectParameter& p : m_file.parameters)
      if (!p.semantic.empty() && strcasecmp(p.semantic.c_str(), semantic) == 0) return p.name.c_str();
    return nullptr;
  }
  D3DXHANDLE GetTechniqueByName(LPCSTR name) override {
    for (const EffectTechnique& t : m_file.techniques)
      if (name && t.name == name) return t.name.c_str();
    return nullptr;
  }

  HRESULT SetFloat(D3DXHANDLE h, FLOAT value) override {
    const EffectParameter* p = Find(h);
    if (!p || p->texture) return D3DERR_INVALIDCALL;
    Write(*p, &value, 1, false);
    return D3D_OK;
  }
  HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* value) override {
    const EffectParameter* p = Find(h);
    if (!p || p->texture || !value) return D3DERR_INVALIDCALL;
    Write(*p, &value->x, std::min(4u, p->columns * p->rows), false);
    return D3D_OK;
  }
  HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* value) override {
    const EffectParameter* p = Find(h);
    if (!p || p->texture || !value) return D3DERR_INVALIDCALL;
    float m[16];
    for (UINT r = 0; r < 4; ++r)
      for (UINT c = 0; c < 4; ++c) m[r * 4 + c] = value->m[r][c];
    // The matrix goes in whole as rows of 4, and Write picks out what a smaller parameter has: one
    // of 4 rows and 3 columns takes the first 3 numbers of each row.
    Write(*p, m, 16, true);
    return D3D_OK;
  }
  HRESULT SetInt(D3DXHANDLE h, INT value) override { return SetIntArray(h, &value, 1); }
  HRESULT SetIntArray(D3DXHANDLE h, const INT* values, UINT count) override {
    const EffectParameter* p = Find(h);
    if (!p || p->texture || (!values && count)) return D3DERR_INVALIDCALL;
    Write(*p, values, count, false);
    return D3D_OK;
  }
  HRESULT SetBool(D3DXHANDLE h, BOOL value) override { return SetBoolArray(h, &value, 1); }
  HRESULT SetBoolArray(D3DXHANDLE h, const BOOL* values, UINT count) override {
    const EffectParameter* p = Find(h);
    if (!p || p->texture || (!values && count)) return D3DERR_INVALIDCALL;
    std::vector<INT> truth(values, values + count);
    for (INT& v : truth) v = v != 0;
    Write(*p, truth.data(), count, false);
    return D3D_OK;
  }
  HRESULT GetInt(D3DXHANDLE h, INT* value) override {
    const EffectParameter* p = Find(h);
    if (!p || p->texture || !value) return D3DERR_INVALIDCALL;
    *value = Convert<INT>(First(*p));
    return D3D_OK;
  }
  HRESULT GetBool(D3DXHANDLE h, BOOL* value) override {
    const EffectParameter* p = Find(h);
    if (!p || p->texture || !value) return D3DERR_INVALIDCALL;
    *value = First(*p) != 0;
    return D3D_OK;
  }
  HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* texture) override {
    const EffectParameter* p = Find(h);
    if (!p || !p->texture) return D3DERR_INVALIDCALL;
    IDirect3DBaseTexture9*& slot = m_textures[static_cast<size_t>(p - m_file.parameters.data())];
    // The new reference is taken before the old one is dropped: setting the texture already held
    // would otherwise destroy it if the slot had the last reference. The device sees the change at
    // the next CommitChanges.
    if (texture) texture->AddRef();
    if (slot) slot->Release();
    slot = texture;
    return D3D_OK;
  }
  // Choose the technique before Begin: the render states saved there are those of the technique
  // current at that time, while BeginPass reads m_technique afresh.
  HRESULT SetTechnique(D3DXHANDLE h) override {
    for (size_t i = 0; i < m_file.techniques.size(); ++i)
      if (h && (h == m_file.techniques[i].name.c_str() || m_file.techniques[i].name == h)) {
        m_technique = i;
        return D3D_OK;
      }
    return D3DERR_INVALIDCALL;
  }

  // Saves the render states of all the technique's passes, not just the first, as a pass does not
  // undo its own. Finish with End before another Begin, because the texture and shader references
  // taken here are released there.
  HRESULT Begin(UINT* passes, DWORD flags) override {
    const EffectTechnique& tech = m_file.techniques[m_technique];
    if (passes) *passes = static_cast<UINT>(tech.passes.size());
    m_saving = !(flags & D3DXFX_DONOTSAVESTATE);
    if (m_saving) {
      m_savedStates.clear();
      auto save = [&](D3DRENDERSTATETYPE state) {
        DWORD old = 0;
        m_device->GetRenderState(state, &old);
        m_savedStates.emplace(state, old);
      };
      for (const EffectPass& pass : tech.passes) {
        for (auto [state, value] : pass.states) save(state);
        for (auto [state, parameter] : pass.parameterStates) save(state);
      }
      m_savedSamplers.clear();
      for (const EffectSampler& s : m_file.samplers)
        for (auto [state, value] : s.states) {
          DWORD old = 0;
          m_device->GetSamplerState(s.unit, state, &old);
          m_savedSamplers.push_back({s.unit, state, old});
        }
      m_savedTextures.clear();
      for (const EffectSampler& s : m_file.samplers) {
        IDirect3DBaseTexture9* old = nullptr;
        m_device->GetTexture(s.unit, &old);
        m_savedTextures.emplace_back(s.unit, old);
      }
      m_device->GetVertexShader(&m_savedVertexShader);
      m_device->GetPixelShader(&m_savedPixelShader);
    }
    return D3D_OK;
  }
  HRESULT BeginPass(UINT index) override {
    const EffectTechnique& tech = m_file.techniques[m_technique];
    if (index >= tech.passes.size()) return D3DERR_INVALIDCALL;
    const EffectPass& pass = tech.passes[index];
    const CompiledPass& compiled = m_passes[m_technique][index];
    // Set before CommitChanges runs, which reads the pass's parameter-driven states through it.
    m_activePass = &pass;
    m_device->SetVertexShader(compiled.vertexShader);
    m_device->SetPixelShader(compiled.pixelShader);
    for (auto [state, value] : pass.states) m_device->SetRenderState(state, value);
    for (const EffectSampler& s : m_file.samplers)
      for (auto [state, value] : s.states) m_device->SetSamplerState(s.unit, state, value);
    return CommitChanges();
  }
  // Sends every register and texture again, not just the changed ones. A sampler whose texture
  // parameter is empty or not found gets a null texture, so none from before stays bound.
  HRESULT CommitChanges() override {
    for (const EffectSampler& s : m_file.samplers) {
      IDirect3DBaseTexture9* texture = nullptr;
      for (size_t i = 0; i < m_file.parameters.size(); ++i)
        if (m_file.parameters[i].texture && m_file.parameters[i].name == s.texture) texture = m_textures[i];
      m_device->SetTexture(s.unit, texture);
    }
    // States whose value is a parameter are worked out here, so a parameter changed inside a pass
    // takes effect with the next commit. A float value of 2.9 becomes state value 2.
    if (m_activePass)
      for (auto [state, parameter] : m_activePass->parameterStates)
        m_device->SetRenderState(state, static_cast<DWORD>(Convert<INT>(First(m_file.parameters[parameter]))));
    HRESULT hr = D3D_OK;
    // Keeps the first failure while the remaining uploads still go ahead.
    auto keep = [&hr](HRESULT r) { hr = FAILED(hr) ? hr : r; };
    if (UINT n = m_file.registerCount) {
      // Both stages get the same bank from register 0, so a parameter has one register number in
      // both. Each count is capped for its stage: with 240 registers the vertex shader gets 240
      // and the pixel shader 224.
      keep(m_device->SetVertexShaderConstantF(0, m_bank.data(), std::min(n, 256u)));
      keep(m_device->SetPixelShaderConstantF(0, m_bank.data(), std::min(n, 224u)));
    }
    if (UINT n = m_file.intRegisterCount) {
      keep(m_device->SetVertexShaderConstantI(0, m_ints.data(), n));
      keep(m_device->SetPixelShaderConstantI(0, m_ints.data(), n));
    }
    if (UINT n = m_file.boolRegisterCount) {
      keep(m_device->SetVertexShaderConstantB(0, m_bools.data(), n));
      keep(m_device->SetPixelShaderConstantB(0, m_bools.data(), n));
    }
    return hr;
  }
  HRESULT EndPass() override {
    m_activePass = nullptr;
    return D3D_OK;
  }
  HRESULT End() override {
    // After a Begin with D3DXFX_DONOTSAVESTATE nothing was saved, so the device keeps the effect's
    // states. A second End in a row also does nothing.
    if (!m_saving) return D3D_OK;
    for (auto [state, value] : m_savedStates) m_device->SetRenderState(state, value);
    for (const SavedSampler& s : m_savedSamplers) m_device->SetSamplerState(s.unit, s.state, s.value);
    for (auto [unit, texture] : m_savedTextures) {
      // The device takes its own reference in SetTexture before the saved one is let go.
      m_device->SetTexture(unit, texture);
      if (texture) texture->Release();
    }
    m_savedTextures.clear();
    m_device->SetVertexShader(m_savedVertexShader);
    m_device->SetPixelShader(m_savedPixelShader);
    if (m_savedVertexShader) m_savedVertexShader->Release();
    if (m_savedPixelShader) m_savedPixelShader->Release();
    m_savedVertexShader = nullptr;
    m_savedPixelShader = nullptr;
    m_saving = false;
    return D3D_OK;
  }
  HRESULT OnLostDevice() override { return D3D_OK; }
  HRESULT OnResetDevice() override { return D3D_OK; }

 private:
  struct SavedSampler {
    DWORD unit;
    D3DSAMPLERSTATETYPE state;
    DWORD value;
  };

  ~Effect() {
    for (IDirect3DBaseTexture9* t : m_textures)
      if (t) t->Release();
    for (IUnknown* s : m_shaders) s->Release();
    m_device->Release();
  }

  // A handle may be a pointer handed out by this effect or any string with the parameter's name;
  // the address test settles the first kind without comparing text. Null when neither fits, which
  // the callers taking a handle turn into D3DERR_INVALIDCALL.
  const EffectParameter* Find(D3DXHANDLE h) const {
    if (!h) return nullptr;
    for (const EffectParameter& p : m_file.parameters)
      if (h == p.name.c_str() || p.name == h) return &p;
    return nullptr;
  }

  // A number as another type: a float to an int truncated toward zero, clamped, NaN as 0.
  template <typename To, typename From>
  static To Convert(From v) {
    using Limits = std::numeric_limits<To>;
    // The clamp works in double because a float cannot hold 2147483647: clamped as a float, 1e10
    // would end at 2147483648 and overflow the cast. NaN is tested first, as clamp would pass it
    // on.
    if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>)
      return std::isnan(v) ? To{0} : static_cast<To>(std::clamp<double>(v, Limits::min(), Limits::max()));
    else
      return static_cast<To>(v);
  }

  // The parameter's first number as its registers hold it.
  double First(const EffectParameter& p) const {
    // Register 5 starts at m_ints[20] or m_bank[20] but is m_bools[5]. A double holds any value of
    // the three types exactly.
    switch (p.set) {
      case RegisterSet::Int: return m_ints[p.firstRegister * 4];
      case RegisterSet::Bool: return m_bools[p.firstRegister];
      default: return m_bank[p.firstRegister * 4];
    }
  }

  // Puts values (row by row for a matrix) into the parameter's registers, converted to its
  // type: a register holds a column of a column-major matrix, a row of a row-major one, or one
  // element otherwise (of a bool, only the one value).
  template <typename T>
  void Write(const EffectParameter& p, const T* values, UINT count, bool matrix4x4) {
    auto put = [&](UINT reg, UINT component, T v) {
      UINT at = (p.firstRegister + reg) * 4 + component;
      switch (p.set) {
        case RegisterSet::Int: m_ints[at] = Convert<INT>(v); break;
        case RegisterSet::Bool: m_bools[p.firstRegister + reg] = v != 0; break;
        default: m_bank[at] = static_cast<float>(v); break;
      }
    };
    // Each element of an array starts a new register: a float3[2] given 6 values fills x, y and z
    // of two registers and leaves w alone. With fewer values the rest keep what they had.
    if (p.rows == 1) {
      for (UINT e = 0, k = 0; e < p.elements; ++e)
        for (UINT c = 0; c < p.columns && k < count; ++c) put(e, c, values[k++]);
      return;
    }
    UINT stride = matrix4x4 ? 4 : p.columns;  // row length of the values given
    // For a float 4 x 4 at register 8, values[12] is r = 3, c = 0. Column-major puts it in
    // register 8, component 3, which is m_bank[35]; row-major in register 11, component 0, which
    // is m_bank[44].
    for (UINT r = 0; r < p.rows; ++r)
      for (UINT c = 0; c < p.columns; ++c) {
        if (r * stride + c >= count) continue;
        T v = values[r * stride + c];
        if (p.rowMajor) put(r, c, v);
        else put(c, r, v);
      }
  }

  std::atomic<ULONG> m_refs{1};
  IDirect3DDevice9* m_device;
  // Must stay unchanged after construction: handles and m_activePass point into it.
  EffectFile m_file;
  std::vector<std::vector<CompiledPass>> m_passes;  // per technique
  std::vector<IUnknown*> m_shaders;
  std::vector<float> m_bank;   // c registers
  std::vector<INT> m_ints;     // i registers, four numbers each
  std::vector<BOOL> m_bools;   // b registers
  std::vector<IDirect3DBaseTexture9*> m_textures;  // per parameter
  size_t m_technique = 0;
  const EffectPass* m_activePass = nullptr;  // between BeginPass and EndPass
  bool m_saving = false;
  std::map<D3DRENDERSTATETYPE, DWORD> m_savedStates;
  std::vector<SavedSampler> m_savedSamplers;
  std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>> m_savedTextures;  // references held
  IDirect3DVertexShader9* m_savedVertexShader = nullptr;
  IDirect3DPixelShader9* m_savedPixelShader = nullptr;
};

}  // namespace
}  // namespace platform::d3dx

// Refuses includes and pools, and ignores the flags. On success the caller owns the effect's one
// reference, and errors may still come back filled, with warnings.
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, LPCVOID srcData, UINT srcDataLen, const D3DXMACRO* defines,
                         LPD3DXINCLUDE include, DWORD, LPD3DXEFFECTPOOL pool, LPD3DXEFFECT* effect,
                         LPD3DXBUFFER* errors) {
  using namespace platform::d3dx;
  if (errors) *errors = nullptr;
  if (!device || !srcData || !effect || include || pool) return D3DERR_INVALIDCALL;
  *effect = nullptr;
  EffectFile file;
  std::string log;
  if (!ParseEffect(std::string(static_cast<const char*>(srcData), srcDataLen), defines, &file, &log)) {
    ErrorBuffer(log, errors);
    return D3DXERR_INVALIDDATA;
  }
  auto* made = new Effect(device, std::move(file));
  if (!made->Compile(defines, &log)) {
    // Dropping the one reference deletes the effect, along with the shaders made before the
    // failure.
    made->Release();
    ErrorBuffer(log, errors);
    return D3DXERR_INVALIDDATA;
  }
  if (!log.empty()) ErrorBuffer(log, errors);  // warnings
  *effect = made;
  return D3D_OK;
}
