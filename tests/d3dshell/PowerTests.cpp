// The renderer's own power handling in screensaver mode under Xvfb: the monitor power-off
// countdown with the screensaver manager's four named events, user activity switching the
// monitor back on, and the suspend countdown that closes the program. The power control is
// replaced, so nothing is ever powered down; each run is a child process.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "D3DApplication/d3dapp.h"
#include "Platform/Errors.h"
#include "Platform/Power.h"
#include "Platform/Synchronization.h"
#include "ShellChild.h"
#include "SurfacePixels.h"
#include "TestRoot.h"
#include "Utils/Log.h"

namespace {

using namespace shelltest;

// Records what would have been powered down.
class CFakePower : public platform::PowerControl {
public:
  bool MonitorsOn() override { return m_bOn; }
  bool SwitchMonitors(bool bOn) override {
    m_switches.push_back(bOn);
    m_bOn = bOn;
    return true;
  }
  bool Suspend(bool bHibernate) override {
    m_suspends.push_back(bHibernate);
    if (!m_bSuspendWorks) SetLastError(ERROR_NOT_SUPPORTED);
    return m_bSuspendWorks;
  }
  bool m_bOn = true;
  bool m_bSuspendWorks = true;
  std::vector<bool> m_switches, m_suspends;
};

// The four events as the screensaver manager makes them: manual reset, not signalled.
struct ManagerEvents {
  explicit ManagerEvents(bool bPowerOff) {
    stop = CreateEventA(nullptr, TRUE, FALSE, "Quillmere screensaver manager event stop timer");
    start = CreateEventA(nullptr, TRUE, FALSE, "Quillmere screensaver manager event start timer");
    restart = CreateEventA(nullptr, TRUE, FALSE, "Quillmere screensaver manager event restart timer");
    if (bPowerOff) powerOff = CreateEventA(nullptr, TRUE, FALSE, "Quillmere screensaver manager event monitor power off");
  }
  static bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
  HANDLE stop, start, restart, powerOff = nullptr;
};

// Red frames, counted; the tests act through the hooks. It closes itself after 400 frames, so
// that a countdown that never ends fails instead of hanging.
class CPowerApp : public CD3DApplication {
public:
  CPowerApp() : CD3DApplication("\"renderer\"") {}
  HRESULT Render() override {
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    return S_OK;
  }
  void AfterRender() override {
    ++m_nFrames;
    if (m_onFrame) m_onFrame(m_nFrames);
    if (m_nFrames == 400) {
      m_bRanOut = true;
      PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    }
  }
  void OnMonitorPowerChange(int nOn) override {
    m_powerChanges.push_back(nOn);
    if (m_onPowerChange) m_onPowerChange(nOn);
  }
  LRESULT HandleMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = CD3DApplication::HandleMessage(hWnd, uMsg, wParam, lParam);
    if (uMsg == WM_USER) m_userMessages.push_back(static_cast<int>(wParam));
    if (uMsg == WM_MOUSEMOVE && m_bWatchMoves) {
      m_offAfterMove.push_back(m_bMonitorOff);
      // The queue keeps only the newest of waiting moves, so the next one goes after this one.
      if (m_offAfterMove.size() == 1) Post(WM_MOUSEMOVE, 0, (LOWORD(lParam) + 1) | (lParam & 0xFFFF0000));
    }
    return result;
  }
  // Where the power set-up found no time-outs (no DPMS here), the test sets them.
  void Countdowns(int nMonitorTimeOut, float fMonitorLeft, int nIdleTimeOut, float fIdleLeft) {
    m_nMonitorPowerOffTimeOut = nMonitorTimeOut;
    m_fMonitorPowerOffRemaining = fMonitorLeft;
    m_nIdleTimeOut = nIdleTimeOut;
    m_fIdleRemaining = fIdleLeft;
  }
  void Post(UINT uMsg, WPARAM wParam, LPARAM lParam) { PostMessageA(m_hMainWnd, uMsg, wParam, lParam); }

  int m_nFrames = 0;
  bool m_bRanOut = false;
  bool m_bWatchMoves = false;
  std::function<void(int)> m_onFrame, m_onPowerChange;
  std::vector<int> m_powerChanges, m_userMessages;
  std::vector<bool> m_offAfterMove;
};

// One monitor, the fake power control, the app made: what every run starts with.
void Start(CFakePower& power, CPowerApp& app, Failures& f) {
  WriteMonitors(fbtest::FreshDir("power") / "monitors.txt", "monitor A 0 0 640 480 50 primary\n");
  platform::SetPowerControl(&power);
  if (FAILED(app.Create(nullptr))) f.Check(false, "Create failed").Finish();
}

LPARAM At(int x, int y) { return static_cast<LPARAM>(static_cast<WORD>(x) | static_cast<DWORD>(static_cast<WORD>(y)) << 16); }

// No power-off event: the countdown runs on the frame clock and switches the monitor off with a
// black frame, the stop event and WM_USER 1; activity while on restarts it; a mouse that moves
// nowhere does not wake the monitor, one that moves does, with WM_USER 0 and the start event.
void RunOwnCountdown() {
  CFakePower power;
  ManagerEvents events(false);
  CPowerApp app;
  Failures f;
  Start(power, app, f);
  app.Countdowns(60, 60.0f, 0, 0.0f);
  int nWokenAt = 0;
  std::chrono::steady_clock::time_point countdownFrom;
  app.m_onFrame = [&](int n) {
    if (n == 1) app.Post(WM_MOUSEMOVE, 0, At(10, 10));
    if (n == 3) app.Post(WM_KEYDOWN, 'A', 0);
    if (n == 5) {
      f.Check(ManagerEvents::Signalled(events.restart), "activity did not set the restart event");
      f.Check(app.m_fMonitorPowerOffRemaining > 55.0f && app.m_fMonitorPowerOffRemaining <= 60.0f,
              "activity left " + std::to_string(app.m_fMonitorPowerOffRemaining) + " s");
      ResetEvent(events.restart);
      app.m_fMonitorPowerOffRemaining = 0.3f;
      countdownFrom = std::chrono::steady_clock::now();
    }
    if (n > 1 && n < 8) f.Check(!app.m_bMonitorOff, "monitor off at frame " + std::to_string(n));
    if (nWokenAt && n == nWokenAt + 1) f.Check(ManagerEvents::Signalled(events.start), "no start event on waking");
    if (nWokenAt && n == nWokenAt + 3) app.Post(WM_CLOSE, 0, 0);
  };
  app.m_onPowerChange = [&](int nOn) {
    f.Check(nOn == 0 && app.m_bMonitorOff && !app.m_bDeviceObjectsReady, "not off when told");
    const std::chrono::duration<double> counted = std::chrono::steady_clock::now() - countdownFrom;
    f.Check(counted.count() >= 0.29, "off after " + std::to_string(counted.count()) + " s of 0.3");
    f.Check(ManagerEvents::Signalled(events.stop), "no stop event");
    f.Check(app.m_userMessages == std::vector<int>{1}, "WM_USER 1 not sent before");
    UINT nWidth = 0;
    const std::vector<DWORD> screen = ReadFront(app.m_pd3dDevice, &nWidth);
    f.Check(Near(screen[100 * nWidth + 100], 0, 0), "the screen is not black");
    app.m_bWatchMoves = true;
    app.Post(WM_MOUSEMOVE, 0, At(10, 10));  // where it was; then one pixel to the right
    nWokenAt = app.m_nFrames;
  };
  f.Check(app.Run() == 0, "Run did not end with 0");
  f.Check(!app.m_bRanOut, "the monitor never went off and on");
  f.Check(app.m_powerChanges == std::vector<int>{0}, "power changes told: " + std::to_string(app.m_powerChanges.size()));
  std::string moves;
  for (bool bOff : app.m_offAfterMove) moves += bOff ? " off" : " on";
  f.Check(app.m_offAfterMove == std::vector<bool>{true, false}, "monitor after each move:" + moves);
  f.Check(app.m_userMessages == std::vector<int>{1, 0}, "WM_USER messages");
  f.Check(power.m_switches == std::vector<bool>{false}, "the monitor was not asked to power off once");
  for (const char* line : {"PM: Found m_hMonitorPowerTimerStopEvent\n", "PM: Found m_hMonitorPowerTimerStartEvent\n",
                           "PM: Found m_hMonitorPowerTimerRestartEvent\n", "PM: sending SC_MONITORPOWER\n",
                           "SC_MONITORPOWER received.\n", "PM: monitor power on\n"})
    f.Check(Logged(line), std::string("not logged: ") + line);
  f.Check(!Logged("PM: Found m_hMonitorPowerOffEvent"), "a power-off event found that does not exist");
  f.Finish();
}

// With the power-off event present and not signalled the remaining time stays 1 and the monitor
// stays on however long the frames run; once the event is signalled, the monitor goes off.
void RunManagersCountdown() {
  CFakePower power;
  ManagerEvents events(true);
  CPowerApp app;
  Failures f;
  Start(power, app, f);
  app.Countdowns(60, 0.05f, 0, 0.0f);
  app.m_onFrame = [&](int n) {
    if (n < 2) return;
    f.Check(app.m_fMonitorPowerOffRemaining == 1.0f && !app.m_bMonitorOff,
            "frame " + std::to_string(n) + ": " + std::to_string(app.m_fMonitorPowerOffRemaining) + " s left");
    if (n == 20) SetEvent(events.powerOff);
  };
  app.m_onPowerChange = [&](int) {
    ResetEvent(events.powerOff);
    app.Post(WM_CLOSE, 0, 0);
  };
  f.Check(app.Run() == 0, "Run did not end with 0");
  f.Check(app.m_nFrames == 20, "frames: " + std::to_string(app.m_nFrames));
  f.Check(app.m_powerChanges == std::vector<int>{0}, "the monitor did not go off once");
  f.Check(ManagerEvents::Signalled(events.stop), "no stop event");
  for (const char* line : {"PM: Found m_hMonitorPowerTimerStopEvent\n", "PM: Found m_hMonitorPowerTimerStartEvent\n",
                           "PM: Found m_hMonitorPowerTimerRestartEvent\n", "PM: Found m_hMonitorPowerOffEvent\n",
                           "PM: m_hMonitorPowerOffEvent is signaling\n"})
    f.Check(Logged(line), std::string("not logged: ") + line);
  f.Finish();
}

// Without a power-off time-out SC_MONITORPOWER is logged and changes nothing.
void RunNoTimeOut() {
  CFakePower power;
  CPowerApp app;
  Failures f;
  Start(power, app, f);
  app.Countdowns(0, 0.0f, 0, 0.0f);
  app.m_onFrame = [&](int n) {
    if (n == 2) app.Post(WM_SYSCOMMAND, SC_MONITORPOWER, 1);
    if (n == 15) app.Post(WM_CLOSE, 0, 0);
  };
  f.Check(app.Run() == 0, "Run did not end with 0");
  f.Check(Logged("SC_MONITORPOWER received.\n"), "SC_MONITORPOWER not logged");
  f.Check(app.m_nFrames == 15 && app.m_powerChanges.empty() && !app.m_bMonitorOff, "the monitor went off");
  f.Finish();
}

TEST(Power, MonitorCountdownWithTheManagersEvents) {
  EXPECT_EXIT(RunOwnCountdown(), ::testing::ExitedWithCode(kPassed), "");
  EXPECT_EXIT(RunManagersCountdown(), ::testing::ExitedWithCode(kPassed), "");
  EXPECT_EXIT(RunNoTimeOut(), ::testing::ExitedWithCode(kPassed), "");
}

// The idle countdown closes the program and suspends; a failed suspend falls back to the system
// power state, and when that fails too the countdown stops for good.
void RunSuspend(bool bSuspendWorks) {
  CFakePower power;
  power.m_bSuspendWorks = bSuspendWorks;
  CPowerApp app;
  Failures f;
  Start(power, app, f);
  app.Countdowns(0, 0.0f, 30, 0.2f);
  const auto started = std::chrono::steady_clock::now();
  f.Check(app.Run() == 0, "Run did not end with 0");
  const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - started;
  f.Check(!app.m_bRanOut, "no suspend");
  f.Check(ran.count() >= 0.19, "closed after " + std::to_string(ran.count()) + " s");
  f.Check(!app.m_bDeviceObjectsReady && app.m_pd3dDevice == nullptr, "not closed");
  f.Check(Logged("PM: executing SetSuspendState\n"), "suspend not logged");
  if (bSuspendWorks) {
    f.Check(power.m_suspends == std::vector<bool>{false}, "not suspended once");
    f.Check(!Logged("call failed"), "a failure logged");
    f.Check(app.m_nIdleTimeOut == 30, "idle time-out changed");
  } else {
    f.Check(power.m_suspends == std::vector<bool>{false, true}, "not suspend, then hibernate");
    f.Check(Logged("PM: SetSuspendState call failed! Error code: 50\n"), "suspend failure not logged");
    f.Check(Logged("PM: SetSystemPowerState call failed! Error code: 50\n"), "power state failure not logged");
    f.Check(app.m_nIdleTimeOut == 0, "the countdown goes on");
  }
  f.Finish();
}

TEST(Power, SuspendCountdownClosesTheProgram) {
  for (bool bWorks : {true, false}) {
    SCOPED_TRACE(bWorks ? "suspend works" : "suspend fails");
    EXPECT_EXIT(RunSuspend(bWorks), ::testing::ExitedWithCode(kPassed), "");
  }
}

}  // namespace
