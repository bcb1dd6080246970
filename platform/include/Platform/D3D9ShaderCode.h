#pragma once
// The layer's shader function: the token stream the shader compilers hand to CreateVertexShader
// and CreatePixelShader. It opens with the platform's version token, carries one comment block
// ("FBGL") with the stage's GLSL and how it meets the pipeline, and ends with the end token.
//
// The GLSL is the stage without #version, main or interface declarations. It defines
// `void fb_main()`, reads float registers from `uniform vec4 fb_vc[bank]` (pixel: `fb_pc`),
// integer registers from `uniform ivec4 fb_vi[16]` and each boolean register as the x of
// `uniform uvec4 fb_vb[16]` (pixel: `fb_pi`, `fb_pb`), reads vertex attributes by the names in
// `attributes`, reads and writes varyings as the vec4s `v_color0..1`, `v_tex0..7`, `v_fog`,
// `v_psize` (listed in `varyings`), writes the platform's clip position to the vec4 `fb_pos`
// (vertex) and the colour to the vec4 `fb_color` (pixel).

#include "Platform/D3D9Types.h"

#include <string>
#include <vector>

namespace platform {

struct ShaderAttribute {
  BYTE usage = 0, usageIndex = 0;  // D3DDECLUSAGE and index of the declaration element it reads
  std::string name;
};

struct ShaderSampler {
  std::string name;
  int unit = 0;  // sampler register
};

struct ShaderCode {
  DWORD version = 0;  // D3DVS_VERSION or D3DPS_VERSION
  int bank = 0;       // float registers read
  std::vector<ShaderAttribute> attributes;
  std::vector<std::string> varyings;
  std::vector<ShaderSampler> samplers;
  std::string glsl;

  bool IsPixel() const { return (version >> 16) == 0xFFFF; }
};

// The token stream of a shader.
std::vector<DWORD> EncodeShaderCode(const ShaderCode& code);
// Reads a token stream made by EncodeShaderCode; false when the tokens are not one.
bool DecodeShaderCode(const DWORD* tokens, ShaderCode& code);
// Bytes of a token stream up to and including its end token, 0 when it has none.
UINT ShaderTokenBytes(const DWORD* tokens);
// The varying a D3DDECLUSAGE and index travel in between the stages, empty when none.
std::string VaryingName(BYTE usage, BYTE usageIndex);

}  // namespace platform
