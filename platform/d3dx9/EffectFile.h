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

// Where a numeric parameter lives: int ones in i registers and bool ones in b registers
// whatever the shaders do with them, so loops count and branches turn on their values.
enum class RegisterSet { Float, Int, Bool };

struct EffectParameter {
  std::string name, semantic;
  bool texture = false;
  UINT rows = 1, columns = 1, elements = 1;  // shape of a numeric type
  bool rowMajor = false;
  RegisterSet set = RegisterSet::Float;
  UINT firstRegister = 0, registers = 0;  // in the parameter's set
  std::vector<double> initial;            // the initializer's numbers in order, ints exact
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
  std::vector<std::pair<D3DRENDERSTATETYPE, size_t>> parameterStates;  // value of parameters[index]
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
  UINT registerCount = 0, intRegisterCount = 0, boolRegisterCount = 0;
};

// Parses text under the macros; false with "memory(line): error: text" lines in errors.
bool ParseEffect(const std::string& text, const D3DXMACRO* defines, EffectFile* file, std::string* errors);

}  // namespace platform::d3dx
