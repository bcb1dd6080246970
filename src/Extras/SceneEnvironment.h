#pragma once
// The environment record of a scene file: its ambient colour and the objects it leaves out.

#include "Platform/D3DX9Math.h"

#include <string>
#include <vector>

namespace ScenePack {
class Environment;
}

struct SceneEnvironment {
  // The record's colour with alpha 1 when it has one; the names in the record's order.
  explicit SceneEnvironment(const ScenePack::Environment& record);

  bool m_bHasAmbient = false;
  D3DXCOLOR m_ambient{0.f, 0.f, 0.f, 0.f};  // zero without one
  std::vector<std::string> m_excludedObjects;  // left without the ambient colour
};
