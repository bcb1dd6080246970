/*
 * Turns one yes-or-no answer per call into a value that ramps over m_showTime or m_hideTime
 * seconds. The clock holds the time into the current ramp, and a change of direction moves the
 * clock, not the value, so the next call reads the same visibility back from it. The two flags
 * tell a running ramp from a settled state.
 */
#include "VisibilityFade.h"

#include <algorithm>

float VisibilityFade::Update(bool visible) {
  if (m_bFirstTest) {
    if (visible) {
      m_clock.SetTime(m_showTime);
    } else {
      m_clock.SetTime(m_hideTime);
      // Besides hiding at once, 0 keeps the fade-out test below from starting a fade from the
      // initial 1.
      m_visibility = 0;
    }
    m_bFirstTest = false;
  }
  const float clock = static_cast<float>(m_clock.GetTime());
  if (visible) {
    if (!(m_showTime > 0)) {  // no fade-in: shown at once
      m_bFadingIn = m_bFadingOut = false;
      return m_visibility = 1;
    }
    if (m_bFadingOut) {
      m_bFadingOut = false;
      m_bFadingIn = true;
      // The hide time may have changed since the fade began: 0 leaves the visibility reached.
      const float reached = m_hideTime > 0 ? 1 - std::clamp(clock / m_hideTime, 0.0f, 1.0f) : m_visibility;
      // With m_hideTime 2, m_showTime 4 and the clock at 0.5, 0.75 is still visible, so the clock
      // moves to 3 and the next call continues near 3 / 4.
      m_clock.SetTime(reached * m_showTime);
      return m_visibility;
    }
    if (!m_bFadingIn && m_visibility < 0.01f) {
      m_bFadingIn = true;
      m_clock.SetTime(0);
      return m_visibility;
    }
    if (clock <= m_showTime) {
      m_visibility = clock / m_showTime;
    } else {
      m_visibility = 1;
      m_bFadingIn = false;
    }
    return m_visibility;
  }
  if (!(m_hideTime > 0)) {  // no fade-out: hidden at once
    m_bFadingIn = m_bFadingOut = false;
    return m_visibility = 0;
  }
  if (m_bFadingIn) {
    m_bFadingIn = false;
    m_bFadingOut = true;
    const float reached = m_showTime > 0 ? std::clamp(clock / m_showTime, 0.0f, 1.0f) : m_visibility;
    m_clock.SetTime((1 - reached) * m_hideTime);
    return m_visibility;
  }
  if (!m_bFadingOut && m_visibility > 0.01f) {
    m_bFadingOut = true;
    m_clock.SetTime(0);
    return m_visibility;
  }
  if (clock <= m_hideTime) {
    m_visibility = 1 - clock / m_hideTime;
  } else {
    m_visibility = 0;
    m_bFadingOut = false;
  }
  return m_visibility;
}
