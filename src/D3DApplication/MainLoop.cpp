// The running half of CD3DApplication: loop, testing loop, render step, present, limiter,
// window messages, clean-up and power handling.

#include <cmath>
#include <cstring>

#include "D3DApplication/DXUtil.h"
#include "D3DApplication/StateManager.h"
#include "D3DApplication/d3dapp.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/RenderToTexture.h"
#include "Reporting/Screenshots.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

// False while a rendered frame still waits for its slot. IdleTurn then skips RenderFrame, so the
// scene advances once per presented frame and not once per loop turn.
bool g_bFramePresented = true;
bool g_bFirstFrame = true;
// Kept apart from the FPS clock because IsFrameDue sets it back at each due frame, while the FPS
// count needs a clock that runs on undisturbed.
CMultimediaTimer* g_pLimiterClock = nullptr;
CMultimediaTimer* g_pFpsClock = nullptr;
uint32_t g_nFpsFrames = 0;
float g_fFpsLastTime = 0.0f;
// Without an earlier reading there is nothing to subtract from, so MonitorCountdown takes its
// first reading as the baseline and charges no time for that turn.
bool g_bCountdownStarted = false;
float g_fCountdownLastTime = 0.0f;
bool g_bSuspendTickTaken = false;
DWORD g_dwSuspendLastTick = 0;
// Set while the global clock is held for a lost device: the first good step after the reset
// must start it again, or the scene would stand still for the rest of the run.
bool g_bClockHeldForLoss = false;

// A cap taken from a refresh rate that is unknown (0) or nonsense must not stop the limiter.
float UsableCap(float fCap) { return fCap > 0.0f ? fCap : 30.0f; }

}  // namespace

// timeBeginPeriod must be matched by timeEndPeriod with the same value. The finer period is held
// just for the wait, so that a 1 ms sleep does not stretch to a whole default timer tick.
void CD3DApplication::SleepBracketed(DWORD dwMs) {
  timeBeginPeriod(m_nTimerResolution);
  Sleep(dwMs);
  timeEndPeriod(m_nTimerResolution);
}

// Handles one queued message per turn and calls IdleTurn when the queue is empty, so input goes
// ahead of rendering. WM_QUIT ends the loop and its wParam, 0 when posted by CloseApplication, is
// the result.
INT CD3DApplication::Run() {
  if (m_bTestingMode) return RunTestingMode();
  MSG msg{};
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  // The peek leaves its message in the queue but copies it to msg. Clearing the copy lets the loop
  // start even if that was WM_QUIT, which is then removed inside.
  msg.message = 0;
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      IdleTurn();
    }
    // Applies after messages as well as idle turns. With a suspend timeout set, an idle turn while
    // the monitor is off waits about 1.1 s: 100 ms in IdleTurn, 500 in SuspendCountdown and 500
    // here.
    if (m_bMonitorOff) SleepBracketed(500);
  }
  return static_cast<INT>(msg.wParam);
}

// Monitor power is polled before rendering, so a screen found off stops the drawing in the same
// turn. Drawing and presenting are separate steps: a frame is drawn early and then held until the
// limiter lets it out.
void CD3DApplication::IdleTurn() {
  ServiceFrame();
  CheckMonitorPower();
  if (m_pAnalytics) AnalyticsKeepAlive();
  if (m_bDeviceObjectsReady && m_bRunning) {
    // A lost device does not count as a failure, since RenderFrame reports it as S_OK. For real
    // failures WM_CLOSE is posted, so that shutdown takes the normal path through HandleMessage
    // and CloseApplication.
    if (g_bFramePresented && FAILED(RenderFrame())) {
      m_bDeviceObjectsReady = FALSE;
      PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    }
    // IsFrameDue restarts its clock when it says yes, so it must be asked once per turn. Asking it
    // first also spares the screen saver query in CanRender on turns that come too early.
    if (IsFrameDue() && CanRender()) {
      PresentFrame();
      g_bFramePresented = true;
    } else {
      SleepBracketed(1);
      g_bFramePresented = false;
    }
    MonitorCountdown();
  } else {
    SleepBracketed(100);
  }
  // Stands outside the branch above because SwitchMonitorOff clears m_bDeviceObjectsReady: the
  // suspend timeout must go on running while the screen is dark.
  SuspendCountdown();
}

void CD3DApplication::MonitorCountdown() {
  if (m_nMonitorPowerOffTimeOut == 0) return;
  const float fNow = DXUtil::Timer(DXUtil::TIMER_GETAPPTIME);
  if (!g_bCountdownStarted) {
    g_bCountdownStarted = true;
    g_fCountdownLastTime = fNow;
  }
  // With the event, the remainder is just a sign: -1 for expired, 1 for not yet, and the zero wait
  // keeps the loop from blocking. Without it the field holds seconds: 600 left and a turn of 0.02
  // s give 599.98.
  if (m_hMonitorPowerOffEvent) {
    if (WaitForSingleObject(m_hMonitorPowerOffEvent, 0) == WAIT_OBJECT_0) {
      m_fMonitorPowerOffRemaining = -1.0f;
      CLog::Print(GetMainLog(), "PM: m_hMonitorPowerOffEvent is signaling\n");
    } else {
      m_fMonitorPowerOffRemaining = 1.0f;
    }
  } else {
    m_fMonitorPowerOffRemaining -= fNow - g_fCountdownLastTime;
  }
  g_fCountdownLastTime = fNow;
  if (!m_bMonitorOff && m_fMonitorPowerOffRemaining < 0.0f) SwitchMonitorOff();
}

// Counts seconds down to system suspend with timeGetTime, because SwitchMonitorOff stops the
// DXUtil timer long before this countdown may be over. A timeout of 0 turns it off.
void CD3DApplication::SuspendCountdown() {
  if (m_nIdleTimeOut == 0) return;
  if (m_bMonitorOff) SleepBracketed(500);
  const DWORD dwNow = timeGetTime();
  if (!g_bSuspendTickTaken) {
    g_bSuspendTickTaken = true;
    g_dwSuspendLastTick = dwNow;
  }
  // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
  // 0x00000010 it is 32, so 0.032 s are taken off.
  m_fIdleRemaining -= static_cast<float>((dwNow - g_dwSuspendLastTick) * 0.001);
  g_dwSuspendLastTick = dwNow;
  if (m_fIdleRemaining >= 0.0f) return;
  m_bDeviceObjectsReady = FALSE;
  // Posted, not sent: the close waits in the queue until this function has returned to the loop,
  // so the device is not torn down in the middle of the suspend request.
  PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
  CLog::Print(GetMainLog(), "PM: executing SetSuspendState\n");
  if (!SetSuspendState(FALSE, FALSE, FALSE)) {
    CLog::Print(GetMainLog(), "PM: SetSuspendState call failed! Error code: %u\n", GetLastError());
    if (!SetSystemPowerState(FALSE, FALSE)) {
      CLog::Print(GetMainLog(), "PM: SetSystemPowerState call failed! Error code: %u\n", GetLastError());
      // Both ways to suspend were refused. A zero timeout ends the countdown, so the request is
      // not repeated on later turns.
      m_nIdleTimeOut = 0;
    }
  }
}

// Blacks out the picture, stops the clocks and then asks Windows to power the display down.
// OnUserActivity is the counterpart that restores the flags and clocks set here, so the two must
// be changed together.
void CD3DApplication::SwitchMonitorOff() {
  CLog::Print(GetMainLog(), "PM: sending SC_MONITORPOWER\n");
  m_bMonitorOff = TRUE;
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  if (m_bEnableMultiMonitorMode) CopyToOtherHeads();
  IDirect3DSwapChain9* pChain = nullptr;
  if (SUCCEEDED(m_pd3dDevice->GetSwapChain(0, &pChain))) {
    // Only D3DERR_WASSTILLDRAWING repeats the present. Success or another error leaves the loop,
    // so a lost device cannot keep it spinning.
    while (pChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT) == D3DERR_WASSTILLDRAWING)
      SleepBracketed(1);
    pChain->Release();
  }
  SendMessageA(m_hMainWnd, WM_USER, 1, 0);
  DXUtil::Timer(DXUtil::TIMER_STOP);
  m_pGlobalTimer->Pause();
  // The notify form does not wait for windows of other threads, so a hung program cannot block the
  // switch. The broadcast reaches this window too; m_bMonitorOff is already set, which keeps
  // MonitorCountdown from switching off twice.
  SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  m_bDeviceObjectsReady = FALSE;
  if (m_hMonitorPowerTimerStopEvent) SetEvent(m_hMonitorPowerTimerStopEvent);
  OnMonitorPowerChange(0);
}

// Checks the device, advances the scene, draws it and lays the fade on top, without presenting.
// S_OK also covers a device that is lost or was just restored, so that IdleTurn keeps trying
// instead of closing the application.
HRESULT CD3DApplication::RenderFrame() {
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (hr == D3DERR_DEVICELOST) {
    m_pGlobalTimer->Pause();
    g_bClockHeldForLoss = true;
    SleepBracketed(100);
    return S_OK;
  }
  // Nothing is drawn in this step; the next call tests the device again before it touches the
  // restored objects.
  if (hr == D3DERR_DEVICENOTRESET) {
    RestoreDeviceObjects();
    return S_OK;
  }
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "TestCooperativeLevel FAILED: %s\n", DXGetErrorStringA(hr));
    return hr;
  }

  if (g_bClockHeldForLoss) {
    g_bClockHeldForLoss = false;
    m_pGlobalTimer->Resume();
  }
  m_pGlobalTimer->Update();
  if (FAILED(hr = Update())) return hr;
  // Bound after Update and right before Render, so the scene's drawing lands in the wallpaper
  // texture.
  if (m_bWallpaperMode && m_bWallpaperTargetReady && m_pDesktopWallpaper) UseWallpaperTarget();
  if (FAILED(hr = Render())) return hr;

  // The limit is one step of an 8-bit channel below full visibility; from there on the overlay
  // would hardly show. At a visibility of 0.25 the splash is drawn with alpha 0.75 * 255, cut to
  // 191.
  if (m_fSceneVisibility < 254.0f / 255.0f) {
    m_overlayColor[3] = 1.0f - m_fSceneVisibility;
    // The splash texture is lost with the device; it comes back blank and the fade goes on.
    if (m_pSplash && m_pSplash->created && !m_pSplash->texture) m_pSplash->CreateTexture();
    if (m_pSplash && m_pSplash->created && m_pSplash->texture) {
      D3DVIEWPORT9 viewport{};
      m_pd3dDevice->GetViewport(&viewport);
      const RECT rect{0, 0, static_cast<LONG>(viewport.Width - viewport.X), static_cast<LONG>(viewport.Height - viewport.Y)};
      m_pd3dDevice->BeginScene();
      DXUtil::DrawTexturedRectAlpha(m_pd3dDevice, rect, m_pSplash->texture,
                                    static_cast<DWORD>((1.0f - m_fSceneVisibility) * 255.0f), TRUE);
      m_pd3dDevice->EndScene();
    } else {
      DrawFadeOverlay(m_pd3dDevice, m_overlayColor, m_backBufferDesc.Width, m_backBufferDesc.Height);
    }
  } else if (m_pSplash) {
    // Reached once the scene is fully visible. A later fade finds m_pSplash null and uses the
    // plain colour overlay.
    CLog::Print(GetMainLog(), "Deleting splash screen\n");
    delete m_pSplash;
    m_pSplash = nullptr;
  }

  AfterRender();

  ++m_nFrameCount;
  if (!g_pFpsClock) g_pFpsClock = new CMultimediaTimer();
  ++g_nFpsFrames;
  const float fNow = static_cast<float>(g_pFpsClock->GetTime());
  // Averages over a little more than a second: 61 frames in 1.02 s give 59.8. Rendered frames are
  // counted here, whether or not they have been presented yet.
  if (fNow - g_fFpsLastTime > 1.0f) {
    m_fMeasuredFps = g_nFpsFrames / (fNow - g_fFpsLastTime);
    g_nFpsFrames = 0;
    g_fFpsLastTime = fNow;
  }

  // The global clock is started after the first complete frame, so the time that frame takes to
  // draw does not cut into the opening of the scene.
  if (g_bFirstFrame) {
    g_bFirstFrame = false;
    m_pGlobalTimer->Resume();
    m_pAppTimer->SetTime(0.0f);
  }
  return S_OK;
}

// Each step runs only if the one before succeeded, and a missing texture counts as a failure. On
// failure the ready flag is dropped, which sends PresentFrame down its normal path as well.
void CD3DApplication::UseWallpaperTarget() {
  IDirect3DTexture9* pTexture = m_pWallpaperTarget ? m_pWallpaperTarget->GetTexture() : nullptr;
  IDirect3DSurface9* pTarget = nullptr;
  IDirect3DSurface9* pDepth = nullptr;
  HRESULT hr = pTexture ? pTexture->GetSurfaceLevel(0, &pTarget) : E_FAIL;
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->GetDepthStencilSurface(&pDepth);
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetRenderTarget(0, pTarget);
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(pDepth);
  // Both getters added a reference. The device holds its own on bound surfaces, so these are given
  // back on success and failure alike.
  if (pTarget) pTarget->Release();
  if (pDepth) pDepth->Release();
  if (FAILED(hr)) {
    m_bWallpaperTargetReady = false;
    CLog::Print(GetMainLog(), "Failed to set render target: %s\n", DXGetErrorStringA(hr));
  }
}

// The result of Present is not passed on; a lost device is noticed by TestCooperativeLevel in the
// next RenderFrame. Copying to the other heads comes first because Present may leave the back
// buffer's content undefined.
HRESULT CD3DApplication::PresentFrame() {
  if (m_bWallpaperMode && m_bWallpaperTargetReady && m_pDesktopWallpaper) return PresentToDesktop();
  if (m_bEnableMultiMonitorMode) CopyToOtherHeads();
  timeBeginPeriod(m_nTimerResolution);
  m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  timeEndPeriod(m_nTimerResolution);
  return S_OK;
}

// Answers whether a frame interval has passed and, if so, starts the next one. With a cap of 50
// the interval is 0.02 s: at t = 0.047 a frame is due, the clock restarts at 0.007 and the next is
// due 0.013 s later.
bool CD3DApplication::IsFrameDue() {
  if (!g_pLimiterClock) g_pLimiterClock = new CMultimediaTimer();
  const double t = g_pLimiterClock->GetTime();
  const double interval = 1.0 / UsableCap(m_fFrameCap);
  if (t < interval) return false;
  // The clock restarts now with only the phase; whole intervals missed are dropped.
  g_pLimiterClock->SetTime(static_cast<float>(std::fmod(t, interval)));
  return true;
}

// Holds frames back in wallpaper mode while the monitor is off or a screen saver covers the
// desktop. If the query fails, no screen saver is assumed and drawing goes on.
bool CD3DApplication::CanRender() {
  if (!m_bWallpaperMode) return true;
  if (!m_bMonitorOn) return false;
  BOOL bRunning = FALSE;
  if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &bRunning, 0)) return true;
  return !bRunning;
}

// Polling stands in for power notifications when registering for them failed. It acts on changes
// against m_bMonitorOn, so the clocks are stopped and restarted once per change and not on each
// turn.
void CD3DApplication::CheckMonitorPower() {
  // The monitor device is opened only by the wallpaper host; without it there is nothing to poll.
  if (m_hPowerNotify || m_hMonitorDevice == INVALID_HANDLE_VALUE) return;
  BOOL bOn = TRUE;
  if (!GetDevicePowerState(m_hMonitorDevice, &bOn)) return;
  if (!bOn && m_bMonitorOn) {
    m_bMonitorOn = false;
    DXUtil::Timer(DXUtil::TIMER_STOP);
    m_pGlobalTimer->Pause();
    m_bDeviceObjectsReady = FALSE;
    CLog::Print(GetMainLog(), "GetDevicePowerState: Monitor Off\n");
  } else if (bOn && !m_bMonitorOn) {
    m_bMonitorOn = true;
    DXUtil::Timer(DXUtil::TIMER_START);
    m_pGlobalTimer->Resume();
    m_bDeviceObjectsReady = TRUE;
    CLog::Print(GetMainLog(), "GetDevicePowerState: Monitor On\n");
  }
}

// Wallpaper mode just watches the monitor's state and returns early. Otherwise the system's
// timeouts are read to drive both countdowns, as the application takes over switching off and
// suspending.
void CD3DApplication::SetupPowerManagement(float fIdleSeconds) {
  if (m_bWallpaperMode) {
    m_hPowerNotify = RegisterPowerSettingNotification(m_hMainWnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
    CLog::Print(GetMainLog(), m_hPowerNotify ? "Register power setting notifications SUCCESSFUL\n"
                                             : "Register power setting notifications FAILED\n");
    if (!m_hPowerNotify) {
      m_hMonitorDevice = CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      CLog::Print(GetMainLog(), m_hMonitorDevice != INVALID_HANDLE_VALUE ? "Get monitor device handle SUCCESSFUL\n"
                                                                         : "Get monitor device handle FAILED\n");
    }
    return;
  }
  // Tells Windows that a screen saver is running; CloseApplication takes it back.
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
  UINT nPowerOff = 0;
  SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &nPowerOff, 0);
  m_nMonitorPowerOffTimeOut = static_cast<int32_t>(nPowerOff);
  // Idle time already spent counts: a timeout of 600 s after 45 idle seconds leaves 555. If more
  // time has passed than allowed, the result is negative and the countdown expires at once. Zero
  // means disabled and stays zero.
  auto remaining = [fIdleSeconds](int32_t nTimeOut) { return nTimeOut == 0 ? 0.0f : nTimeOut - fIdleSeconds; };
  m_fMonitorPowerOffRemaining = remaining(m_nMonitorPowerOffTimeOut);
  CLog::Print(GetMainLog(), "PM: current idle timeout: %f\n", fIdleSeconds);
  CLog::Print(GetMainLog(), "PM: MonitorPowerOffTimeOut: %i\n", m_nMonitorPowerOffTimeOut);
  if (m_hMonitorPowerTimerStopEvent) CLog::Print(GetMainLog(), "PM: Found m_hMonitorPowerTimerStopEvent\n");
  if (m_hMonitorPowerTimerStartEvent) CLog::Print(GetMainLog(), "PM: Found m_hMonitorPowerTimerStartEvent\n");
  if (m_hMonitorPowerTimerRestartEvent) CLog::Print(GetMainLog(), "PM: Found m_hMonitorPowerTimerRestartEvent\n");
  if (m_hMonitorPowerOffEvent) CLog::Print(GetMainLog(), "PM: Found m_hMonitorPowerOffEvent\n");

  GLOBAL_POWER_POLICY global{};
  POWER_POLICY policy{};
  if (GetCurrentPowerPolicies(&global, &policy)) {
    const USER_POWER_POLICY& u = policy.user;
    CLog::Print(GetMainLog(), "PM: IdleAc.Action: %u\n", static_cast<unsigned>(u.IdleAc.Action));
    CLog::Print(GetMainLog(), "PM: IdleDc.Action: %u\n", static_cast<unsigned>(u.IdleDc.Action));
    CLog::Print(GetMainLog(), "PM: IdleAc.Flags: %u\n", static_cast<unsigned>(u.IdleAc.Flags));
    CLog::Print(GetMainLog(), "PM: IdleDc.Flags: %u\n", static_cast<unsigned>(u.IdleDc.Flags));
    CLog::Print(GetMainLog(), "PM: IdleAc.EventCode: %u\n", static_cast<unsigned>(u.IdleAc.EventCode));
    CLog::Print(GetMainLog(), "PM: IdleDc.EventCode: %u\n", static_cast<unsigned>(u.IdleDc.EventCode));
    CLog::Print(GetMainLog(), "PM: IdleTimeoutAc: %u\n", static_cast<unsigned>(u.IdleTimeoutAc));
    CLog::Print(GetMainLog(), "PM: IdleTimeoutDc: %u\n", static_cast<unsigned>(u.IdleTimeoutDc));
    CLog::Print(GetMainLog(), "PM: VideoTimeoutAc: %u\n", static_cast<unsigned>(u.VideoTimeoutAc));
    CLog::Print(GetMainLog(), "PM: VideoTimeoutDc: %u\n", static_cast<unsigned>(u.VideoTimeoutDc));
    // The mains values are the default and are replaced only when the line status says 0, battery.
    // An unknown status or a failed query keeps them.
    m_nMonitorPowerOffTimeOut = static_cast<int32_t>(u.VideoTimeoutAc);
    m_nIdleTimeOut = static_cast<int32_t>(u.IdleTimeoutAc);
    SYSTEM_POWER_STATUS status{};
    if (GetSystemPowerStatus(&status)) {
      CLog::Print(GetMainLog(), "PM: ACLineStatus: %u\n", static_cast<unsigned>(status.ACLineStatus));
      if (status.ACLineStatus == 0) {
        m_nMonitorPowerOffTimeOut = static_cast<int32_t>(u.VideoTimeoutDc);
        m_nIdleTimeOut = static_cast<int32_t>(u.IdleTimeoutDc);
      }
    } else {
      CLog::Print(GetMainLog(), "PM: GetSystemPowerStatus call failed! Error code: %u\n", GetLastError());
    }
    // Computed again because the policy may have replaced the timeout read earlier.
    m_fMonitorPowerOffRemaining = remaining(m_nMonitorPowerOffTimeOut);
    m_fIdleRemaining = remaining(m_nIdleTimeOut);
  } else {
    CLog::Print(GetMainLog(), "PM: GetCurrentPowerPolicies call failed! Error code: %u\n", GetLastError());
  }
  // Comes last so that it overrides both sources of the timeout. The suspend countdown is left as
  // it is.
  if (m_bDisableMonitorSleep) {
    m_nMonitorPowerOffTimeOut = 0;
    m_fMonitorPowerOffRemaining = 0.0f;
    CLog::Print(GetMainLog(), "PM: Disabling monitor sleep mode\n");
  }
}

// Refills both countdowns in full. If SwitchMonitorOff had run, its steps are undone and the start
// event is set to match its stop event; otherwise the restart event is set.
void CD3DApplication::OnUserActivity() {
  m_fIdleRemaining = static_cast<float>(m_nIdleTimeOut);
  m_fMonitorPowerOffRemaining = static_cast<float>(m_nMonitorPowerOffTimeOut);
  if (m_bMonitorOff) {
    CLog::Print(GetMainLog(), "PM: monitor power on\n");
    m_bDeviceObjectsReady = TRUE;
    m_bMonitorOff = FALSE;
    SendMessageA(m_hMainWnd, WM_USER, 0, 0);
    DXUtil::Timer(DXUtil::TIMER_START);
    m_pGlobalTimer->Resume();
    if (m_hMonitorPowerTimerStartEvent) SetEvent(m_hMonitorPowerTimerStartEvent);
  } else if (m_hMonitorPowerTimerRestartEvent) {
    SetEvent(m_hMonitorPowerTimerRestartEvent);
  }
}

// Cleanup must come first, since it hides the window and releases the device while the window
// handle is still valid. The quit message then ends Run.
void CD3DApplication::CloseApplication() {
  Cleanup();
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
  DestroyWindow(m_hMainWnd);
  m_hMainWnd = nullptr;
  PostQuitMessage(0);
}

LRESULT CD3DApplication::HandleMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Here the window sits behind the desktop's content, so it declines focus, activation, changes
  // of z-order and mouse hits. Every case returns, which is why WM_CLOSE is handled in this switch
  // too.
  if (m_bWallpaperMode && m_bDesktopComposition) {
    switch (uMsg) {
      case WM_ACTIVATE:
      case WM_SETFOCUS:
      case WM_NCACTIVATE:
        return 0;
      case WM_PAINT:
        // Without validation the update region would stay dirty and Windows would keep producing
        // WM_PAINT.
        ValidateRect(hWnd, nullptr);
        return 0;
      case WM_ERASEBKGND:
        return 1;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_WINDOWPOSCHANGING:
        reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
        return 0;
      case WM_NCHITTEST:
        return HTTRANSPARENT;
      case WM_CLOSE:
        CloseApplication();
        return 0;
      default:
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
  }
  switch (uMsg) {
    case WM_SETCURSOR:
      if (m_bDeviceObjectsReady && m_bRunning && !m_presentParams.Windowed) {
        if (!m_bWallpaperMode && !m_bCursorInFullscreen) SetCursor(nullptr);
        return TRUE;
      }
      break;
    case WM_NCHITTEST:
      if (!m_presentParams.Windowed) return HTCLIENT;
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits itself: dragging a caption sends 0xF012, which the mask
      // turns into SC_MOVE, 0xF010.
      switch (wParam & 0xFFF0) {
        case SC_SIZE:
        case SC_MOVE:
        case SC_KEYMENU:
          if (!m_presentParams.Windowed) return TRUE;
          break;
        case SC_MONITORPOWER:
          CLog::Print(GetMainLog(), "SC_MONITORPOWER received.\n");
          m_fMonitorPowerOffRemaining = -1.0f;
          break;
      }
      break;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      OnUserActivity();
      break;
    case WM_MOUSEMOVE: {
      // Going through short keeps the sign of coordinates left of or above the client area: 0xFFFB
      // becomes -5, not 65531.
      const POINT position{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      // Windows can send a mouse move without any motion, for instance when a window appears. The
      // first position is therefore just recorded, and later ones count as activity only if they
      // differ.
      if (!m_bMousePositionKnown) {
        m_bMousePositionKnown = true;
        m_firstMousePosition = position;
      } else if (position.x != m_firstMousePosition.x || position.y != m_firstMousePosition.y) {
        m_firstMousePosition = position;
        OnUserActivity();
      }
      break;
    }
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMQUERYSUSPEND) return TRUE;
      if (wParam == PBT_APMRESUMESUSPEND) {
        OnResumeFromSuspend();
        return TRUE;
      }
      if (wParam == PBT_POWERSETTINGCHANGE) {
        const auto* pSetting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
        if (pSetting && std::memcmp(&pSetting->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) == 0) {
          const DWORD dwOn = *reinterpret_cast<const DWORD*>(pSetting->Data);
          // Comparing with m_bMonitorOn makes a repeated report harmless, such as the current
          // state that Windows sends right after registration.
          if (dwOn == 0 && m_bMonitorOn) {
            CLog::Print(GetMainLog(), "PBT_POWERSETTINGCHANGE received: Monitor Off\n");
            m_bMonitorOn = false;
            DXUtil::Timer(DXUtil::TIMER_STOP);
            m_pGlobalTimer->Pause();
            m_bDeviceObjectsReady = FALSE;
            OnMonitorPowerChange(0);
          } else if (dwOn == 1 && !m_bMonitorOn) {
            CLog::Print(GetMainLog(), "PBT_POWERSETTINGCHANGE received: Monitor On\n");
            m_bMonitorOn = true;
            DXUtil::Timer(DXUtil::TIMER_START);
            m_pGlobalTimer->Resume();
            m_bDeviceObjectsReady = TRUE;
            OnMonitorPowerChange(1);
          }
        }
      }
      break;
    case WM_CLOSE:
      CloseApplication();
      // Returning here keeps DefWindowProcA from destroying the window a second time.
      return 0;
  }
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// Windows needs a plain function as callback, so messages are forwarded to the global application
// object. Those that arrive while there is none get default handling.
LRESULT CALLBACK StaticWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (g_pD3DApp) return g_pD3DApp->HandleMessage(hWnd, uMsg, wParam, lParam);
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// Clears the flags so that no further frame is drawn, then releases from the inside out: device
// objects, resources, device, Direct3D. Without a device only the final step runs.
void CD3DApplication::Cleanup() {
  GetMainLog().SetLineLimit(-1);
  m_bDeviceObjectsReady = FALSE;
  m_bRunning = FALSE;
  if (m_pd3dDevice) {
    ReleaseDeviceObjects();
    DeleteResources();
    // Direct3D 9 refuses a reset while default-pool resources exist, so this has to follow their
    // release.
    if (m_bResetBeforeRelease) m_pd3dDevice->Reset(&m_presentParams);
    if (m_hMainWnd) {
      ShowWindow(m_hMainWnd, SW_HIDE);
      UpdateWindow(m_hMainWnd);
    }
    CLog::Print(GetMainLog(), "Release m_pd3dDevice\n");
    ReleaseDevice();
    CLog::Print(GetMainLog(), "Release m_pD3D\n");
    ReleaseD3D();
  }
  CLog::Print(GetMainLog(), "FinalCleanup\n");
  FinalCleanup();
}

// Renders a fixed number of frames before each screenshot, without the limiter: 25 per requested
// second, so a first wait of 4 s means 100 frames. Returns 0 after all shots and 1 if WM_QUIT cuts
// the run short.
INT CD3DApplication::RunTestingMode() {
  m_pGlobalTimer->SetSpeed(0.04f);
  int32_t nFrames = m_nTestFirstSeconds * 25;
  for (int32_t shot = 1; shot <= m_nTestShots; ++shot) {
    for (int32_t f = 0; f < nFrames; ++f) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return 1;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      RenderFrame();
      PresentFrame();
    }
    PresentFrame();
    PresentFrame();
    // A standard exception while saving costs just that one picture. The number is padded to two
    // digits, so the third shot's name ends in 03.jpg.
    try {
      SaveScreenshot(m_nCurMonitor, m_bEnableMultiMonitorMode, m_pd3dDevice, nullptr,
                     FormatString("%s%.2i.jpg", GetProductName(), shot).c_str());
    } catch (const std::exception&) {
    }
    nFrames = m_nTestIntervalSeconds * 25;
  }
  Cleanup();
  return 0;
}

// Blends one colour over the whole back buffer. The colour comes as red, green, blue, alpha; with
// alpha 0.25 the scene keeps 75 percent of its brightness under black.
void DrawFadeOverlay(IDirect3DDevice9* pDevice, const float color[4], UINT nWidth, UINT nHeight) {
  // Clamps before converting, so values outside 0 to 1 cannot spill into a neighbouring channel,
  // and rounds to nearest: 0.5 becomes 128.
  auto channel = [](float v) -> DWORD { return v >= 1.0f ? 255u : v <= 0.0f ? 0u : static_cast<DWORD>(v * 255.0f + 0.5f); };
  const D3DCOLOR argb = D3DCOLOR_ARGB(channel(color[3]), channel(color[0]), channel(color[1]), channel(color[2]));
  CStateManager* pStates = CStateManager::Instance();
  pStates->PushStates();
  pStates->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pStates->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pStates->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  pStates->SetRenderState(D3DRS_ZENABLE, FALSE);
  pStates->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pStates->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  // These calls go straight to the device, while the render and texture stage states run through
  // CStateManager between the push and the pop.
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  pDevice->SetTexture(0, nullptr);
  // XYZRHW vertices are already in screen space, so the quad below is given in pixels and the
  // scene's matrices have no effect on it.
  pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  pStates->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pStates->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  pStates->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pStates->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  pStates->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pStates->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  D3DVIEWPORT9 viewport{0, 0, nWidth, nHeight, 0.0f, 1.0f};
  pDevice->SetViewport(&viewport);
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
  };
  const float w = static_cast<float>(nWidth), h = static_cast<float>(nHeight);
  // Starting at -1 covers the first row and column whatever the half-pixel offset of Direct3D 9.
  // Both triangles run clockwise on screen, which the default culling keeps; the cull mode is not
  // set here.
  const Vertex quad[4] = {{-1, -1, 0, 1, argb}, {w, -1, 0, 1, argb}, {w, h, 0, 1, argb}, {-1, h, 0, 1, argb}};
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};
  pDevice->BeginScene();
  pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, quad, sizeof(Vertex));
  pDevice->EndScene();
  pStates->PopStates();
}
