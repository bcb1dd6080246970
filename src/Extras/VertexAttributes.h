#pragma once
// Where each part of a fixed-function vertex lies and how many floats it holds, for the CPU tools
// that copy and blend vertices: the scene layout of GetFvfLayout, both colours whether or not
// texture coordinates follow, and every texture-coordinate set at its own size.

#include "Platform/D3D9Types.h"
#include "Scene/GeometryHelpers.h"

#include <cstdint>

struct FvfAttributes {
  FvfLayout layout{};
  bool hasDiffuse = false;
  bool hasSpecular = false;
  std::uint32_t specularOffset = 0;
  std::uint32_t texOffset[8]{};  // layout.texCoordCount of them are used
  std::uint32_t texFloats[8]{};  // 1 to 4, from D3DFVF_TEXCOORDSIZEn
  std::uint32_t stride = 0;
};

// Fills the attributes of a code; false for codes the layout does not describe (a position other
// than x, y, z, or a point size), which the tools leave alone.
bool GetFvfAttributes(FvfAttributes& attributes, DWORD fvf);
