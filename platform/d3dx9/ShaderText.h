#pragma once
// What the HLSL compiler and the assembler share: buffers, macro preambles, results.

#include "Platform/D3D9ShaderCode.h"
#include "Platform/D3DX9Shader.h"

#include <string>

namespace platform {

// A buffer holding a copy of size bytes of data, or size zero bytes when data is null.
ID3DXBuffer* MakeBuffer(const void* data, size_t size);

// "#define NAME DEFINITION" lines of a macro list ended by a null name.
std::string MacroLines(const D3DXMACRO* defines);

// Hands back the encoded code (on success) and the message text (when not empty; NUL ended).
void Deliver(const ShaderCode* code, const std::string& messages, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors);

}  // namespace platform
