#pragma once
// Timed text lines that fade in and out over the frame: the hotkey hints. Each line has its
// own start and lifetime on a clock over the global frame clock (so testing mode times them by
// frames), and is drawn with a black shadow under it. One process-wide instance; render thread
// only.

#include <list>
#include <string>

#include "Platform/D3DX9Math.h"
#include "Utils/Timer.h"

class Font;

class CTimedTextOverlay {
public:
  struct Entry {
    std::string text;
    float fStart = 0;     // seconds of the overlay's clock
    float fLifetime = 0;  // seconds
    float x = 0, y = 0;   // pixels
    D3DXCOLOR colour{0, 0, 0, 0};
    float fScale = 1;
    int nAlpha = 0;  // 0..255 at the last draw
  };

  static constexpr float kFadeInTime = 0.25f;
  static constexpr float kFadeOutTime = 0.25f;

  // The process's overlay, made on first use.
  static CTimedTextOverlay& Instance();

  // Appends a line shown from delay seconds from now for lifetime seconds.
  void AddText(const std::string& text, float x, float y, const D3DXCOLOR& colour, float fScale, float fDelay,
               float fLifetime);
  // Drops the lines past their lifetime and queues the others on font's text, faded in and
  // out: the shadow in black at their position, the text in its colour shifted back by the
  // shadow shift.
  void Draw(Font& font);
  // Seconds of the overlay's clock.
  float Now();

  std::list<Entry> m_entries;  // in insertion order
  float m_fShadowShiftX = 0.8f, m_fShadowShiftY = 0.9f;

private:
  CTimedTextOverlay();
  CLocalTimer m_timer;
};
