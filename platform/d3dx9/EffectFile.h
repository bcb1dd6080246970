#pragma once
// The effect-file language as the system's effects use it: preprocessor conditionals,
// parameters, textures, samplers with sampler_state blocks and techniques of passes. What is
// left is the shader text the HLSL compiler takes, with every parameter and sampler given its
// register and each line where it was.

#include "Platform/D3DX9Shader.h"

#include <string>
#include <utility>
#include <vector>

namespace platform::d3dx {

struct EffectParameter {
  std::string name, semantic;
  bool texture = false;
  UINT rows = 1, columns = 1, elements = 1;  // shape of a numeric type
  bool rowMajor = false;
  UINT firstRegister = 0, registers = 0;
  std::vector<float> initial;  // the initializer's numbers in order
};

struct EffectSampler {
  std::string name, texture;  // texture: the parameter named by Texture = <...>
  UINT unit = 0;
  std::vector<std::pair<D3DSAMPLERSTATETYPE, DWORD>> states;
};

struct EffectShader {
  std::string profile, function;  // empty function: no shader
};

struct EffectPass {
  std::string name;
  std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
  EffectShader vertexShader, pixelShader;
};

struct EffectTechnique {
  std::string name;
  std::vector<EffectPass> passes;
};

struct EffectFile {
  std::vector<EffectParameter> parameters;
  std::vector<EffectSampler> samplers;
  std::vector<EffectTechnique> techniques;
  std::string shaderText;
  UINT registerCount = 0;
};

// Parses text under the macros; false with "memory(line): error: text" lines in errors.
bool ParseEffect(const std::string& text, const D3DXMACRO* defines, EffectFile* file, std::string* errors);

}  // namespace platform::d3dx
