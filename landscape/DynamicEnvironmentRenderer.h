#pragma once
// What an environment map's renderer asks of its owner: the scene drawn once for it.

class CDynamicEnvironmentRenderer {
public:
  virtual ~CDynamicEnvironmentRenderer() = default;
  // Draws the scene through the view and projection the device holds.
  virtual void RenderDynamicEnvironment() = 0;
};
