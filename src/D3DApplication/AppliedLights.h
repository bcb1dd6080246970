#pragma once
// The lights a scene loaded into the device's slots, as the effects read them beyond the slots'
// fixed-function records: world position, shader range and smoothing. The scene fills it; the
// state cache points at the set applied last.

#include <cstddef>
#include <cstdint>

#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"

class AppliedLights {
 public:
  // How many lights the last application loaded.
  virtual std::size_t GetAppliedCount() const = 0;
  // Light k's fixed-function record, k < GetAppliedCount().
  virtual const D3DLIGHT9& GetAppliedLight(std::size_t k) const = 0;
  // Light k's world matrix; its fourth row is the light's position.
  virtual const D3DXMATRIX& GetAppliedWorld(std::size_t k) const = 0;
  // Light k's device slot at the last application.
  virtual std::int32_t GetAppliedSlot(std::size_t k) const = 0;
  // Light k's range and attenuation smoothing for the shaders.
  virtual float GetAppliedShaderRange(std::size_t k) const = 0;
  virtual float GetAppliedShaderSmooth(std::size_t k) const = 0;

 protected:
  ~AppliedLights() = default;
};
