#pragma once
// Smooth pseudo-random motion: gradient noise sampled along clocks, and the modifier that makes
// an object wander around its animated position.

#include "Platform/D3DX9Math.h"
#include "Scene/ObjectModifier.h"
#include "Utils/Timer.h"

// Improved gradient noise at (x, y, z), about -1..1; 0 on every lattice point.
float PerlinNoise(float x, float y, float z);

// A three-axis noise value driven by three clocks, with range mapping and a fading scale.
class CNoiseCoord {
 public:
  CNoiseCoord();

  // The current offset. Held in one process-wide vector: use it before the next evaluation
  // of any CNoiseCoord.
  const D3DXVECTOR3& Evaluate();

  CLocalTimer m_clockX, m_clockY, m_clockZ;  // their speeds set how fast each axis varies
  D3DXVECTOR3 m_phase;       // added to the clock times; unset until the first evaluation
  D3DXVECTOR3 m_base{0, 0, 0};       // fixed noise coordinates
  D3DXVECTOR3 m_frequency{0, 0, 0};  // multiplies the base coordinates
  D3DXVECTOR3 m_startPhase{0, 0, 0};  // copied into the phase on the first evaluation
  D3DXVECTOR3 m_maximum{0, 0, 0};     // amplitude, or upper end of the range
  D3DXVECTOR3 m_minimum{0, 0, 0};     // lower end of the range
  bool m_bSigned = true;   // noise in -1..1, else mapped to 0..1
  bool m_bRanged = false;  // map to minimum..maximum instead of multiplying by maximum
  bool m_bEnabledX = false, m_bEnabledY = false, m_bEnabledZ = false;
  float m_scale = 1;  // overall factor, faded
  bool m_bFading = false;
  CLocalTimer m_fadeClock;
  float m_fadeFrom = 0, m_fadeTo = 0;
};

// Adds the noise offset to the object's world matrix, in world space, every frame.
class CNoiseTranslation : public ObjectModifier, public CNoiseCoord {
 public:
  void Apply(Object& object) override;
  std::string GetName() const override { return "NoiseTranslation"; }
};
