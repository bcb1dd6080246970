// Frames of the screensaver under Xvfb, each run on a fresh root: the frame-rate text in the
// logo colour over its shadow, the tuning panel only with both of its switches on, the hotkey
// hints' timing in testing mode (25 frames of clock time per second), and the once-only
// video-memory lines and the frame statistics in the log.

#include "SurfacePixels.h"
#include "TestSaver.h"

#include "D3DApplication/TimedTextOverlay.h"

namespace {

using namespace ssframe;

Pixels Back(CTestSaver& app) {
  IDirect3DSurface9* surface = nullptr;
  app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface);
  Pixels p;
  p.width = app.m_backBufferDesc.Width, p.height = app.m_backBufferDesc.Height;
  p.px = Read(app.m_pd3dDevice, surface);
  surface->Release();
  return p;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Pixels in the tuning text's logo colour ("LogoColorR", "LogoColorG", "LogoColorB").
std::function<bool(DWORD)> LogoColoured(CTestSaver& app) {
  const int r = static_cast<int>(*app.m_Tuning.GetValuePtr("LogoColorR")) & 255;
  const int g = static_cast<int>(*app.m_Tuning.GetValuePtr("LogoColorG")) & 255;
  const int b = static_cast<int>(*app.m_Tuning.GetValuePtr("LogoColorB")) & 255;
  return [=](DWORD c) { return Near(c, r, g, b, 14); };
}

TEST(FrameOverlays, FrameRateTextInTheLogoColourOverItsShadowAndTheLogLines) {
  for (bool bShow : {true, false}) {
    SCOPED_TRACE(bShow);
    const fbtest::ChildEnd end = RunSaver(
        fbtest::FreshDir("fps"),
        [&] {
          SetMakerValue("EnableShowFPS", "1");
          SetSetting("ShowFPS", bShow ? "2: 1" : "2: 0");
        },
        [&] {
          TestSaverSetup setup;
          setup.afterFrame = [&](CTestSaver& app, uint32_t nFrame) {
            if (nFrame == 1) {
              Failures f;
              const Pixels p = Back(app);
              const RECT corner{0, 0, 400, 120};
              const RECT text = Bounds(p, corner, LogoColoured(app));
              const RECT shadow = Bounds(p, corner, [](DWORD c) { return Near(c, 0, 0, 0, 24); });
              if (bShow) {
                f.Check(text.right > text.left && shadow.right > shadow.left, "no frame-rate text or shadow");
                // The shadow at (8, 8) reference pixels, the text moved back by the shadow shift.
                const LONG dx = shadow.left - text.left, dy = shadow.top - text.top;
                f.Check(dx >= 1 && dx <= 2 && dy >= 1 && dy <= 2,
                        "shadow " + Describe(shadow) + " against text " + Describe(text));
                // The text's pen at 8 reference pixels less the shadow shift (1, 1), snapped.
                const float fPen = std::floor(8 * app.m_fScreenScaleX - app.m_fScreenScaleX) + 0.5f;
                const auto [inkLeft, inkRight] = InkSpan(app.m_Font, "FPS:  0.0", app.m_fTextScale);
                f.Check(std::abs(text.left - (fPen + inkLeft)) <= 2 && std::abs(text.right - (fPen + inkRight)) <= 2,
                        "text ink " + Describe(text) + ", expected from " + std::to_string(fPen + inkLeft) + " to " +
                            std::to_string(fPen + inkRight));
              } else {
                f.Check(text.right == text.left && shadow.right == shadow.left, "frame-rate text shown while off");
              }
              if (!f.Empty()) f.Finish();
            }
            if (nFrame == 3) app.RequestClose();
          };
          return setup;
        },
        [](CTestSaver&, Failures& f) {
          const std::string log = GetMainLog().GetText();
          for (const char* line : {"Total video memory used: ", " vertex buffers: ", " index buffers: ",
                                   " created textures: ", " loaded textures: "})
            f.Check(Count(log, line) == 1, std::string("not logged once: ") + line);
          f.Check(log.find(" - Average FPS: ") != std::string::npos, "no average frame rate");
          f.Check(log.find("(lowest: ") != std::string::npos, "no lowest frame rate");
        });
    EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
  }
}

TEST(FrameOverlays, TuningPanelOnlyWithBothSwitchesOn) {
  struct Row {
    float fEnableDraw, fEnableControl;
    bool bPanel;
  } rows[] = {{1, 1, true}, {0, 1, false}, {1, 0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.fEnableDraw) + " " + std::to_string(row.fEnableControl));
    const fbtest::ChildEnd end = RunSaver(fbtest::FreshDir("panel"), nullptr, [&] {
      TestSaverSetup setup;
      setup.afterStep = [&](CTestSaver& app, UINT) {
        *app.m_Tuning.GetValuePtr("Tuning.EnableDraw") = row.fEnableDraw;
        *app.m_Tuning.GetValuePtr("EnableControl") = row.fEnableControl;
      };
      setup.afterFrame = [&](CTestSaver& app, uint32_t) {
        Failures f;
        const Pixels p = Back(app);
        const RECT drawn = Bounds(p, {0, 0, static_cast<LONG>(p.width), static_cast<LONG>(p.height)},
                                  [](DWORD c) { return !Near(c, 128, 128, 128, 4); });
        if (row.bPanel) {
          // Around the style's position (10, 240), with its black background.
          f.Check(drawn.right > drawn.left && drawn.left < 40 && drawn.top < 240 && drawn.bottom > 240,
                  "panel at " + Describe(drawn));
        } else {
          f.Check(drawn.right == drawn.left, "something drawn at " + Describe(drawn));
        }
        if (!f.Empty()) f.Finish();
        app.RequestClose();
      };
      return setup;
    }, [](CTestSaver&, Failures&) {});
    EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
  }
}

// Presses the help key through the window's message handler, as a key of the user would.
void PressHelp(CTestSaver& app) { app.HandleMessage(app.m_hMainWnd, WM_KEYDOWN, VK_F1, 0); }

std::vector<float> Starts() {
  std::vector<float> starts;
  for (const auto& e : CTimedTextOverlay::Instance().m_entries) starts.push_back(e.fStart);
  return starts;
}

TEST(FrameOverlays, HotkeyHintsFollowTheHelpKey) {
  // Frames are 0.04 s apart. Four hotkeys (F1, M, P, S): D = 0.4 s of delays, the shortest
  // lifetime S = 6.0 s; a press while all lines show sends them away, bottom line first, one
  // every 0.15 s.
  constexpr uint32_t kFirst = 10;
  const fbtest::ChildEnd end = RunSaver(fbtest::FreshDir("hints"), nullptr, [&] {
    TestSaverSetup setup;
    setup.commandLine += " /TESTINGMODE=1,11,1";
    setup.afterFrame = [&](CTestSaver& app, uint32_t n) {
      static Failures f;
      static std::vector<float> s_before;
      CTimedTextOverlay& hints = CTimedTextOverlay::Instance();
      const auto lines = hints.m_entries.size();
      auto shown = [&] {
        const Pixels p = Back(app);
        const RECT r = Bounds(p, {0, 0, static_cast<LONG>(p.width / 2), static_cast<LONG>(p.height / 2)}, LogoColoured(app));
        return r.right > r.left && std::abs(r.left - static_cast<LONG>(37 * app.m_fScreenScaleX)) <= 4;
      };
      const std::string at = " at frame " + std::to_string(n);
      if (n == kFirst) {
        f.Check(lines == 0 && app.GetHintsAlpha() == 0, "hints before the key" + at);
        PressHelp(app);
        f.Check(hints.m_entries.size() == 8, std::to_string(hints.m_entries.size()) + " hint entries" + at);
      } else if (n == kFirst + 2) {
        f.Check(app.GetHintsAlpha() > 0 && app.GetHintsAlpha() < 255, "first line not fading in" + at);
      } else if (n == kFirst + 12) {
        // 0.48 s after the showing the last line is still fading in: the key does nothing.
        s_before = Starts();
        PressHelp(app);
        f.Check(Starts() == s_before, "a press while the lines fade in moved them" + at);
      } else if (n == kFirst + 40) {
        bool bAllFull = lines == 8;
        for (const auto& e : hints.m_entries) bAllFull &= e.nAlpha == 255;
        f.Check(bAllFull, "not every line fully shown" + at);
        f.Check(shown(), "hints not in the picture" + at);
        PressHelp(app);
      } else if (n == kFirst + 45) {
        // 0.2 s on: the bottom line (0.15 s) is gone, the three above it remain.
        float fTop = 1e9f, fBottom = 0;
        for (const auto& e : hints.m_entries) fTop = std::min(fTop, e.y), fBottom = std::max(fBottom, e.y);
        f.Check(lines == 6, std::to_string(lines) + " entries 0.2 s after sending them away" + at);
        f.Check(fTop < fBottom && fBottom < 100 * app.m_fScreenScaleY + 3 * (15 * app.m_fScreenScaleY + 3),
                "the lines do not leave bottom first" + at);
      } else if (n == kFirst + 52) {
        f.Check(lines == 2, std::to_string(lines) + " entries 0.48 s after sending them away" + at);
      } else if (n == kFirst + 58) {
        f.Check(lines == 0 && app.GetHintsAlpha() == 0, "lines left 0.72 s after sending them away" + at);
        f.Check(!shown(), "hints still in the picture" + at);
      } else if (n == kFirst + 60) {
        PressHelp(app);
        f.Check(hints.m_entries.size() == 8, "not shown again" + at);
      } else if (n == kFirst + 60 + 170) {
        // 6.8 s after that showing: too late to send them away, too early to show them again.
        s_before = Starts();
        const auto before = hints.m_entries.size();
        PressHelp(app);
        f.Check(Starts() == s_before && hints.m_entries.size() == before, "a press at 6.8 s changed the hints" + at);
      } else if (n == kFirst + 60 + 180) {
        PressHelp(app);
        f.Check(hints.m_entries.size() == 8, "not shown again more than 7 s after a showing" + at);
        f.Check(app.GetHintsAlpha() == 0, "a new line visible before its fade-in" + at);
      }
      if (!f.Empty()) f.Finish();
    };
    return setup;
  }, [](CTestSaver& app, Failures& f) {
    f.Check(app.m_nFramesSeen >= kFirst + 60 + 180, "run ended after " + std::to_string(app.m_nFramesSeen) + " frames");
  });
  EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
}

}  // namespace
