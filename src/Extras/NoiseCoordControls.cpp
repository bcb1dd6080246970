// The controls of the noise value, for code that sets one up by hand.

#include "Scene/NoiseMotion.h"

#include <cmath>

namespace {

// An axis is switched on only by a value larger than this in size, so zero and rounding residue
// leave its flag as it was.
constexpr float kEnableAbove = 0.000001f;

}  // namespace

void CNoiseCoord::SetPosition(float x, float y, float z) { m_base = D3DXVECTOR3(x, y, z); }

void CNoiseCoord::SetSpeed(float speed) { SetSpeed(speed, speed, speed); }

void CNoiseCoord::SetSpeed(const D3DXVECTOR3& speed) { SetSpeed(speed.x, speed.y, speed.z); }

void CNoiseCoord::SetSpeed(float x, float y, float z) {
  m_clockX.SetSpeed(x);
  m_clockY.SetSpeed(y);
  m_clockZ.SetSpeed(z);
}

D3DXVECTOR3 CNoiseCoord::GetSpeed() {
  return D3DXVECTOR3(static_cast<float>(m_clockX.GetSpeed()), static_cast<float>(m_clockY.GetSpeed()),
                     static_cast<float>(m_clockZ.GetSpeed()));
}

void CNoiseCoord::SetScale(float scale) { m_frequency = D3DXVECTOR3(scale, scale, scale); }

void CNoiseCoord::SetScale(const D3DXVECTOR3& scale) { m_frequency = scale; }

void CNoiseCoord::SetPhase(float phase) { m_startPhase = D3DXVECTOR3(phase, phase, phase); }

void CNoiseCoord::SetPhase(const D3DXVECTOR3& phase) { m_startPhase = phase; }

void CNoiseCoord::SetPhase(float x, float y, float z) { m_startPhase = D3DXVECTOR3(x, y, z); }

void CNoiseCoord::SetAmplitude(float amplitude) { SetAmplitude(amplitude, amplitude, amplitude); }

void CNoiseCoord::SetAmplitude(const D3DXVECTOR3& amplitude) { SetAmplitude(amplitude.x, amplitude.y, amplitude.z); }

// Amplitude and range share m_maximum, so the two mode flags are set together and the last call
// decides the mode. The axis flags are only raised here: after (1, 0, 0), a call with (0, 2, 0)
// leaves x and y both enabled, x with a maximum of 0.
void CNoiseCoord::SetAmplitude(float x, float y, float z) {
  m_maximum = D3DXVECTOR3(x, y, z);
  m_bSigned = true;
  m_bRanged = false;
  if (std::fabs(x) > kEnableAbove) m_bEnabledX = true;
  if (std::fabs(y) > kEnableAbove) m_bEnabledY = true;
  if (std::fabs(z) > kEnableAbove) m_bEnabledZ = true;
}

// The ends are stored as given, without sorting. One end away from zero is enough to enable an
// axis.
void CNoiseCoord::SetRange(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  m_maximum = a;
  m_minimum = b;
  m_bSigned = false;
  m_bRanged = true;
  if (std::fabs(a.x) > kEnableAbove || std::fabs(b.x) > kEnableAbove) m_bEnabledX = true;
  if (std::fabs(a.y) > kEnableAbove || std::fabs(b.y) > kEnableAbove) m_bEnabledY = true;
  if (std::fabs(a.z) > kEnableAbove || std::fabs(b.z) > kEnableAbove) m_bEnabledZ = true;
}

void CNoiseCoord::SetFade(float target, float seconds) {
  if (seconds < 1.1920929e-7f) {
    m_scale = target;
    m_bFading = false;  // a fade still running would overwrite the target at the next evaluation
    return;
  }
  // Starting from the current scale avoids a jump when a fade is replaced midway. The clock
  // restarts at 0 and runs at 1 / seconds, so a fade of 4 seconds runs at 0.25 and reaches 1 when
  // it is over.
  m_fadeFrom = m_scale;
  m_fadeTo = target;
  m_bFading = true;
  m_fadeClock.SetSpeed(1.0f / seconds);
  m_fadeClock.SetTime(0);
}
