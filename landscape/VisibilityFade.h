#pragma once
// A visibility that fades linearly between hidden (0) and shown (1) as the answers of a
// visibility test come in, one a frame: the first answer decides at once, without a fade; an
// answer that reverses a fade carries on from the visibility reached.

#include "Utils/Timer.h"

class VisibilityFade {
public:
  // Advances the fade by one answer; the visibility 0..1.
  float Update(bool visible);

  float m_hideTime = 0, m_showTime = 0;  // seconds from shown to hidden and back; 0 switches at once
  CLocalTimer m_clock;                   // time into the current fade
  bool m_bFirstTest = true;
  bool m_bFadingOut = false, m_bFadingIn = false;
  float m_visibility = 1.0f;
};
