#pragma once
// Shader objects and the GL programs made of a vertex and a pixel stage, either of which may be
// the fixed-function one.

#include "Backend.h"
#include "GLPrograms.h"
#include "Platform/D3D9ShaderCode.h"

#include <unordered_map>

namespace platform::d3d9 {

// A vertex or pixel shader: its tokens and what they decode to.
template <class I>
class Shader final : public I, public Counted {
 public:
  Shader(Device* device, std::vector<DWORD> tokens, ShaderCode code);
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return RefAdd(); }
  ULONG Release() override { return RefDrop(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetFunction(void* data, UINT* size) override;

  std::vector<DWORD> tokens;
  ShaderCode code;
  std::uint64_t serial;  // names the shader in program caches (addresses are reused)
};
using VertexShader = Shader<IDirect3DVertexShader9>;
using PixelShader = Shader<IDirect3DPixelShader9>;

// Decodes a function for a device whose caps allow `maxVersion` of the stage; D3DERR_INVALIDCALL
// for tokens that are not the stage's or a model above the caps.
HRESULT ReadShaderFunction(const DWORD* function, bool pixel, DWORD maxVersion, std::vector<DWORD>& tokens,
                           ShaderCode& code);

// GLSL of the vertex stage of a shader, with the pixel stage reading `pixelInputs`; it also writes
// the vec4 v_fog (oFog) and the float eye depth v_depth (the clip w) for the fog after the pixel stage.
std::string ShaderVertexSource(const ShaderCode& vs, const std::vector<std::string>& pixelInputs);
// GLSL of the pixel stage of a shader fed the varyings `vertexOutputs`, then the fog of `tail` for
// models below 3 (reading uniform vec4 fb_fog[2] as FillPixelTail fills them), its alpha test (against the
// reference in fb_alpha.x) and its sRGB write. The factor is
// v_fog.x when the vertex outputs list v_fog (a vertex shader), else the fixed stage's float v_fog.
std::string ShaderPixelSource(const ShaderCode& ps, const std::vector<std::string>& vertexOutputs, const PixelTail& tail);

struct ShaderProgram {
  unsigned name = 0;
  int fixedBank = -1;  // u_c of a fixed-function stage
  int vertexBank = -1, pixelBank = -1, vertexBankSize = 0, pixelBankSize = 0;
  int screen = -1, planes = -1, alpha = -1, fog = -1;
  int stage = -1;  // assembly: stage bump and projection states
  int vertexInts = -1, vertexBools = -1, pixelInts = -1, pixelBools = -1;
};

// The key of a program of two shaders: of the fixed-function states, only the alpha test, the fog
// and the sRGB write after the pixel shader reach it.
ProgramKey ShaderPairKey(const D3D9State& state);

// Programs by their two stages; needs a current GL context.
class ShaderProgramCache {
 public:
  ~ShaderProgramCache();
  // The program of the bound shaders (null for a fixed-function stage, which `key` then
  // describes; with both shaders, `key` is ShaderPairKey's); name 0 when it does not build.
  // The reference stays valid for the cache's life.
  const ShaderProgram& Get(const VertexShader* vs, const PixelShader* ps, const ProgramKey& key);
  // Uploads the registers and the conventions' uniforms from the state: all of them to a
  // program that last drew with other uniforms (`fresh`), else what `dirty` marks.
  static void Upload(const ShaderProgram& p, const D3D9State& state, const DirtyStates& dirty, bool fresh);

 private:
  struct Id {
    std::uint64_t vs, ps;
    ProgramKey key;
    bool operator==(const Id& o) const { return vs == o.vs && ps == o.ps && key == o.key; }
  };
  struct IdHash {
    size_t operator()(const Id& id) const;
  };
  std::unordered_map<Id, ShaderProgram, IdHash> m_programs;
};

}  // namespace platform::d3d9
