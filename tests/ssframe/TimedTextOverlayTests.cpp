// The timed text overlay on the testing-mode clock (an eighth of a second per update, so every
// age is exact): the fade in and out of a line, its shadow, and its end exactly at its
// lifetime. In a child process, as testing mode must be on before any clock exists.

#include <gtest/gtest.h>

#include "D3DApplication/TimedTextOverlay.h"
#include "ForkedChild.h"
#include "Graphics/Font.h"
#include "Utils/Timer.h"

namespace {

TEST(TimedTextOverlay, FadesInAndOutAndEndsAtItsLifetime) {
  const fbtest::ChildEnd end = fbtest::RunInChild([] {
    SetTimerTestingMode(true);
    CTimer* pClock = GetGlobalTimer();
    pClock->SetSpeed(0.125f);
    CTimedTextOverlay& overlay = CTimedTextOverlay::Instance();
    overlay.m_fShadowShiftX = 1, overlay.m_fShadowShiftY = 2;
    Font font;  // no device: the texts are only queued
    // Starts a quarter second from now and lives 1 s, fading in and out over 0.25 s each.
    overlay.AddText("hint", 10, 20, D3DXCOLOR(1, 0.5f, 0, 0.8f), 2.0f, 0.25f, 1.0f);
    struct Step {
      int nItems;       // texts queued at this age: the shadow and the line
      int nAlpha;       // the line's alpha, 0..255
      size_t nEntries;  // entries kept
    };
    // Ages -0.25 and -0.125 (not started), 0 (not yet drawn), 0.125 (half faded in), 0.25 to 0.75
    // (full), 0.875 (half faded out), 1 (its lifetime: not drawn, still kept), 1.125 (gone).
    const Step steps[] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {2, 102, 1}, {2, 204, 1}, {2, 204, 1},
                          {2, 204, 1}, {2, 204, 1}, {2, 204, 1}, {2, 102, 1}, {0, 102, 1}, {0, 0, 0}};
    int nStep = 0;
    for (const Step& step : steps) {
      font.text.Clear();
      overlay.Draw(font);
      const int nAlpha = overlay.m_entries.empty() ? 0 : overlay.m_entries.front().nAlpha;
      if (static_cast<int>(font.text.items.size()) != step.nItems || nAlpha != step.nAlpha ||
          overlay.m_entries.size() != step.nEntries) {
        std::fprintf(stderr, "step %d: %zu texts, alpha %d, %zu entries\n", nStep, font.text.items.size(), nAlpha,
                     overlay.m_entries.size());
        std::_Exit(1);
      }
      if (step.nItems == 2) {
        const TextItem& shadow = font.text.items[0];
        const TextItem& line = font.text.items[1];
        const bool bOk = shadow.colour[0] == 0 && shadow.colour[3] == line.colour[3] && line.colour[0] == 1 &&
                         line.x + 1 == shadow.x && line.y + 2 == shadow.y && line.scale == 2.0f;
        if (!bOk) {
          std::fprintf(stderr, "step %d: shadow or line wrong\n", nStep);
          std::_Exit(1);
        }
      }
      pClock->Update();
      ++nStep;
    }
    std::_Exit(42);
  });
  EXPECT_EQ(end.nExitCode, 42) << end.stderrText;
}

}  // namespace
