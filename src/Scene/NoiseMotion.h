#pragma once
// Smooth pseudo-random motion: gradient noise sampled along clocks, and the modifier that makes
// an object wander around its animated position.

#include "Platform/D3DX9Math.h"
#include "Scene/ObjectModifier.h"
#include "Utils/Timer.h"

#include <array>
#include <cstdint>
#include <utility>

// The table behind the noise function of the same name below.
struct PerlinNoise {
  // Fills s_permutation from s_reference, each entry at i and at i + 256.
  static void InitPermutation();

  static const std::array<std::uint8_t, 256> s_reference;  // the improved-noise reference permutation
  static std::array<int, 512> s_permutation;  // what the noise samples; filled before any sample
};

// Improved gradient noise at (x, y, z), about -1..1; 0 on every lattice point.
float PerlinNoise(float x, float y, float z);

// A three-axis noise value driven by three clocks, with range mapping and a fading scale.
class CNoiseCoord {
 public:
  CNoiseCoord();

  // The current offset. Held in one process-wide vector: use it before the next evaluation
  // of any CNoiseCoord.
  const D3DXVECTOR3& Evaluate();

  // Controls. Uniform forms set all three components. Enabling is one-way: an amplitude or
  // range of no size leaves a component's switch as it was.
  void SetPosition(float x, float y, float z);
  void SetSpeed(float speed);
  void SetSpeed(const D3DXVECTOR3& speed);
  void SetSpeed(float x, float y, float z);
  // The speeds of the three clocks.
  D3DXVECTOR3 GetSpeed();
  void SetScale(float scale);
  void SetScale(const D3DXVECTOR3& scale);
  const D3DXVECTOR3& GetScale() const { return m_frequency; }
  // Taken into the phase at the first evaluation only.
  void SetPhase(float phase);
  void SetPhase(const D3DXVECTOR3& phase);
  void SetPhase(float x, float y, float z);
  // Signed noise times the amplitude; components above 0.000001 in size are enabled.
  void SetAmplitude(float amplitude);
  void SetAmplitude(const D3DXVECTOR3& amplitude);
  void SetAmplitude(float x, float y, float z);
  const D3DXVECTOR3& GetAmplitude() const { return m_maximum; }
  // Noise 0..1 mapped from b to a; components where either end is above 0.000001 in size are
  // enabled.
  void SetRange(const D3DXVECTOR3& a, const D3DXVECTOR3& b);
  // End b, then end a.
  std::pair<D3DXVECTOR3, D3DXVECTOR3> GetRange() const { return {m_minimum, m_maximum}; }
  // Fades the overall factor to target over seconds, linearly, as the value is evaluated; at
  // once (ending a running fade) below 2^-23 s.
  void SetFade(float target, float seconds);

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
