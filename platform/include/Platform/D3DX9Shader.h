#pragma once
// Shaders of the extension library: HLSL compiled through glslang and SPIRV-Cross, and the
// platform's shader assembly translated by our own assembler, both into the layer's shader
// function (Platform/D3D9ShaderCode.h) that CreateVertexShader and CreatePixelShader take.

#include "Platform/D3D9.h"

struct D3DXMACRO {
  LPCSTR Name;
  LPCSTR Definition;
};
using LPD3DXMACRO = D3DXMACRO*;

// #include handlers are not taken: every D3DX shader call answers D3DERR_INVALIDCALL for one.
struct ID3DXInclude;
using LPD3DXINCLUDE = ID3DXInclude*;
// Constant tables are not made: the compile call answers D3DERR_INVALIDCALL when asked for one.
struct ID3DXConstantTable;
using LPD3DXCONSTANTTABLE = ID3DXConstantTable*;

struct ID3DXBuffer : IUnknown {
  // The bytes (stable for the buffer's life).
  virtual LPVOID GetBufferPointer() = 0;
  // Their number.
  virtual DWORD GetBufferSize() = 0;

 protected:
  ~ID3DXBuffer() = default;
};
using LPD3DXBUFFER = ID3DXBuffer*;

// A zeroed buffer of size bytes.
HRESULT D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer);

// Compiles HLSL for a profile (vs_1_1 .. vs_3_0, ps_2_0 .. ps_3_0) from entry `function`, with
// the macros (ended by a null name). Failing: E_FAIL, and *errors (when asked) holds lines
// "memory(line,column): error: text" counted in srcData.
HRESULT D3DXCompileShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                          LPCSTR function, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors,
                          LPD3DXCONSTANTTABLE* constantTable);

// Assembles vs_1_1, vs_2_0, ps_1_1 .. ps_1_4 or ps_2_0 text (model from its version
// instruction), with the macros. Failing: D3DXERR_INVALIDDATA, and *errors holds lines
// "memory(line): error: text".
HRESULT D3DXAssembleShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                           DWORD flags, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors);
// As D3DXAssembleShader on a file's text (error lines name the file); D3DXERR_INVALIDDATA
// without errors text when it cannot be read.
HRESULT D3DXAssembleShaderFromFileA(LPCSTR srcFile, const D3DXMACRO* defines, LPD3DXINCLUDE include, DWORD flags,
                                    LPD3DXBUFFER* shader, LPD3DXBUFFER* errors);
// As D3DXAssembleShader on a module's RT_RCDATA resource by name; D3DXERR_INVALIDDATA when
// there is none.
HRESULT D3DXAssembleShaderFromResourceA(HMODULE module, LPCSTR resource, const D3DXMACRO* defines,
                                        LPD3DXINCLUDE include, DWORD flags, LPD3DXBUFFER* shader,
                                        LPD3DXBUFFER* errors);
