/*
 * Keeps timed text lines in a list and fades them by age. AddText stamps a line with its start on
 * the overlay's clock, and Draw compares that with the current time, erases what has expired and
 * queues what is visible. Expired lines go away only in Draw, so without it the list keeps
 * growing.
 */
#include "D3DApplication/TimedTextOverlay.h"

#include "Graphics/Font.h"

CTimedTextOverlay& CTimedTextOverlay::Instance() {
  // Deliberately has no delete, so it stays usable while other statics are destroyed at exit.
  static auto* overlay = new CTimedTextOverlay;
  return *overlay;
}

CTimedTextOverlay::CTimedTextOverlay() : m_timer(GetGlobalTimer(), 1.0f) {}

float CTimedTextOverlay::Now() { return static_cast<float>(m_timer.GetTime()); }

void CTimedTextOverlay::AddText(const std::string& text, float x, float y, const D3DXCOLOR& colour, float fScale,
                                float fDelay, float fLifetime) {
  Entry entry;
  entry.text = text;
  entry.fStart = Now() + fDelay;
  entry.fLifetime = fLifetime;
  entry.x = x, entry.y = y;
  entry.colour = colour;
  entry.fScale = fScale;
  m_entries.push_back(entry);
}

void CTimedTextOverlay::Draw(Font& font) {
  const float fNow = Now();
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    Entry& e = *it;
    const float fAge = fNow - e.fStart;
    if (fAge > e.fLifetime) {
      it = m_entries.erase(it);
      continue;
    }
    if (fAge > 0 && fAge < e.fLifetime) {
      float fAlpha = e.colour.a;
      if (fAge < kFadeInTime) fAlpha *= fAge / kFadeInTime;
      // With a lifetime of 2 s and an age of 1.9 s the factor is 0.4. Both fades multiply when
      // they overlap, as in lines shorter than 0.5 s.
      if (fAge > e.fLifetime - kFadeOutTime) fAlpha *= (e.fLifetime - fAge) / kFadeOutTime;
      e.nAlpha = static_cast<int>(fAlpha * 255.0f);
      font.text.AddText(e.text, D3DXVECTOR2(e.x, e.y), D3DXCOLOR(0, 0, 0, fAlpha), e.fScale);
      font.text.AddText(e.text, D3DXVECTOR2(e.x - m_fShadowShiftX, e.y - m_fShadowShiftY),
                        D3DXCOLOR(e.colour.r, e.colour.g, e.colour.b, fAlpha), e.fScale);
    }
    ++it;
  }
}
