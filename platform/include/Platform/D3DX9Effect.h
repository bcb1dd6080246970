#pragma once
// Effects of the extension library: an effect file's parameters (with semantics and initial
// values), textures and sampler_state blocks, techniques and passes with render-state and
// sampler-state assignments and compiled shaders. Preprocessor conditionals see the given
// macros; shader bodies go through D3DXCompileShader. Every numeric parameter gets its own
// constant registers (the same ones in both stages) and every sampler its own unit, both in
// declaration order: float ones c registers, int and intN ones i registers and bool ones b
// registers, whether the shaders count and branch with them or compute. A render-state
// assignment may take its value from a parameter (`CullMode = <name>;`), read at each
// BeginPass and CommitChanges. Set* and Get* convert between a parameter's type and theirs.

#include "Platform/D3DX9Math.h"
#include "Platform/D3DX9Shader.h"

// A parameter, technique or pass: a handle from a Get* call, or a name.
using D3DXHANDLE = LPCSTR;

// Begin flag: leave the device state as the passes set it.
#define D3DXFX_DONOTSAVESTATE (1 << 0)

struct ID3DXEffectPool;
using LPD3DXEFFECTPOOL = ID3DXEffectPool*;

struct ID3DXEffect : IUnknown {
  // A top-level parameter (parent null) by name; null when there is none.
  virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) = 0;
  // The first top-level parameter whose semantic matches, ignoring case; null when none.
  virtual D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) = 0;
  // A technique by name; null when none.
  virtual D3DXHANDLE GetTechniqueByName(LPCSTR name) = 0;
  // Sets a scalar parameter (the first component of each of its registers' first).
  virtual HRESULT SetFloat(D3DXHANDLE parameter, FLOAT value) = 0;
  // Sets a vector parameter's components (as many as it has).
  virtual HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* value) = 0;
  // Sets a matrix parameter from a row-major matrix, as the shaders' mul(v, m) expects.
  virtual HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* value) = 0;
  // Sets a scalar parameter to an int (the first element of an array).
  virtual HRESULT SetInt(D3DXHANDLE parameter, INT value) = 0;
  // Sets the first count numbers of a parameter, component by component and element by element.
  virtual HRESULT SetIntArray(D3DXHANDLE parameter, const INT* values, UINT count) = 0;
  // Sets a scalar parameter to TRUE or FALSE (any nonzero value is TRUE).
  virtual HRESULT SetBool(D3DXHANDLE parameter, BOOL value) = 0;
  // As SetIntArray, each value TRUE or FALSE.
  virtual HRESULT SetBoolArray(D3DXHANDLE parameter, const BOOL* values, UINT count) = 0;
  // The parameter's first number as an int (a float truncated).
  virtual HRESULT GetInt(D3DXHANDLE parameter, INT* value) = 0;
  // Whether the parameter's first number is nonzero.
  virtual HRESULT GetBool(D3DXHANDLE parameter, BOOL* value) = 0;
  // Sets a texture parameter (a reference is held); samplers naming it draw from it.
  virtual HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) = 0;
  // Chooses the technique Begin uses (the first one until then).
  virtual HRESULT SetTechnique(D3DXHANDLE technique) = 0;
  // Starts the technique: *passes gets its pass count; the device state is saved unless
  // D3DXFX_DONOTSAVESTATE.
  virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
  // Sets pass's shaders, states, samplers, textures and constants on the device.
  virtual HRESULT BeginPass(UINT pass) = 0;
  // Sends parameters changed since BeginPass to the device.
  virtual HRESULT CommitChanges() = 0;
  // Ends a pass.
  virtual HRESULT EndPass() = 0;
  // Ends the technique and puts back the state Begin saved.
  virtual HRESULT End() = 0;
  // Nothing the effect holds depends on the device's reset: D3D_OK.
  virtual HRESULT OnLostDevice() = 0;
  // As OnLostDevice.
  virtual HRESULT OnResetDevice() = 0;

 protected:
  ~ID3DXEffect() = default;
};
using LPD3DXEFFECT = ID3DXEffect*;

// Compiles an effect from its text with the macros (ended by a null name). Include handlers and
// pools are not taken (D3DERR_INVALIDCALL). Failing: D3DXERR_INVALIDDATA for the effect's own
// syntax or the shader compiler's result, and *errors (when asked) holds lines
// "memory(line): error: text" or the shader compiler's lines.
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, LPCVOID srcData, UINT srcDataLen, const D3DXMACRO* defines,
                         LPD3DXINCLUDE include, DWORD flags, LPD3DXEFFECTPOOL pool, LPD3DXEFFECT* effect,
                         LPD3DXBUFFER* errors);
