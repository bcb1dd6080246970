/*
 * Starts and tears down a Direct3D 9 program around one application object. The constructor
 * publishes the object in g_pD3DApp and takes clocks and events; Create then builds Direct3D, the
 * adapter and monitor tables, the window and the device, each step relying on the earlier ones.
 * RunApplication calls Create and the message loop, then releases the device, the Direct3D object
 * and the window in that order. Create fails in two ways: some errors are returned, so that this
 * release still runs, while others end the process on the spot.
 */
#include "D3DApplication/d3dapp.h"

#include <cstdlib>
#include <cstring>
#include <regex>

#include "D3DApplication/DXUtil.h"
#include "D3DApplication/DesktopWallpaper.h"
#include "Graphics/ManagedTexture.h"
#include "Reporting/AnalyticsSwitch.h"
#include "Utils/Log.h"

CD3DApplication* g_pD3DApp = nullptr;
HINSTANCE g_hInstance = nullptr;

namespace {

const char kSourcePath[] = "src/D3DApplication/d3dapp";

// Logs the source position and hands over to the crash relaunch, which does not return.
void FatalError(unsigned nLine) {
  CLog::Print(GetMainLog(), "Error in %s, line %u\n", kSourcePath, nLine);
  // Without a hook the function returns, so callers still need their own error return or exit
  // after it.
  if (g_pfnFatalErrorHook) g_pfnFatalErrorHook();
}

HANDLE OpenManagerEvent(DWORD dwAccess, const char* name) { return OpenEventA(dwAccess, FALSE, name); }

}  // namespace

// Signs, blanks and decimal points are refused: "12" passes, "-1" and "1 " do not. The length is
// not limited, so a pass does not mean the number fits an int.
bool IsDigits(const char* text) {
  if (!text || !*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

CD3DApplication::CD3DApplication(std::string commandLine) {
  // The two tables have no initialisers in the class and would otherwise hold random bytes.
  std::memset(m_adapters, 0, sizeof m_adapters);
  std::memset(m_monitors, 0, sizeof m_monitors);
  g_pD3DApp = this;

  std::smatch match;
  // The option may stand anywhere in the command line. "/TESTINGMODE=3,10,5" gives 3 shots, 10 as
  // the first second and 5 as the interval; with fewer than three numbers nothing matches and
  // testing mode stays off.
  if (std::regex_search(commandLine, match, std::regex("/TESTINGMODE=(\\d+),(\\d+),(\\d+)"))) {
    m_bTestingMode = true;
    m_nTestShots = std::atoi(match[1].str().c_str());
    m_nTestFirstSeconds = std::atoi(match[2].str().c_str());
    m_nTestIntervalSeconds = std::atoi(match[3].str().c_str());
    SetTimerTestingMode(true);
  }

  m_pGlobalTimer = GetGlobalTimer();
  m_pAppTimer = new CMultimediaTimer();

  // Opening never creates an event, so without the manager these handles are null. The first three
  // are opened to be signalled, the last one only to be waited on.
  m_hMonitorPowerTimerStopEvent =
      OpenManagerEvent(EVENT_MODIFY_STATE, "Quillmere screensaver manager event stop timer");
  m_hMonitorPowerTimerStartEvent =
      OpenManagerEvent(EVENT_MODIFY_STATE, "Quillmere screensaver manager event start timer");
  m_hMonitorPowerTimerRestartEvent =
      OpenManagerEvent(EVENT_MODIFY_STATE, "Quillmere screensaver manager event restart timer");
  m_hMonitorPowerOffEvent = OpenManagerEvent(SYNCHRONIZE, "Quillmere screensaver manager event monitor power off");
}

CD3DApplication::~CD3DApplication() {
  for (HANDLE h : {m_hMonitorPowerTimerStopEvent, m_hMonitorPowerTimerStartEvent, m_hMonitorPowerTimerRestartEvent,
                   m_hMonitorPowerOffEvent})
    if (h) CloseHandle(h);
  if (m_hPowerNotify) UnregisterPowerSettingNotification(m_hPowerNotify);
  // This handle marks "none" with INVALID_HANDLE_VALUE, unlike the events above, which use null.
  if (m_hMonitorDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hMonitorDevice);
  m_pAnalytics.reset();
  delete m_pAppTimer;
  if (m_pWallpaperReadback) m_pWallpaperReadback->Release();
  if (m_pWallpaperTarget) m_pWallpaperTarget->Release();
  if (m_pOverlayTarget) m_pOverlayTarget->Release();
  if (m_pOverlayShader) m_pOverlayShader->Release();
  delete m_pDesktopWallpaper;
  // The pointer starts at the built-in member, which must not be deleted; any other value is taken
  // to be an array from new[].
  if (m_pPresentParams != &m_presentParams) delete[] m_pPresentParams;
  if (g_pD3DApp == this) g_pD3DApp = nullptr;
}

// The additional swap chains go before the device that made them. Clearing the count and the
// pointer makes a second call do nothing.
void CD3DApplication::ReleaseDevice() {
  if (!m_pd3dDevice) return;
  for (uint16_t i = 0; i < m_nAdditionalSwapChains; ++i) m_pAdditionalSwapChains[i]->Release();
  m_nAdditionalSwapChains = 0;
  m_pd3dDevice->Release();
  m_pd3dDevice = nullptr;
}

void CD3DApplication::ReleaseD3D() {
  if (!m_pD3D) return;
  m_pD3D->Release();
  m_pD3D = nullptr;
}

// An unlisted code shows only the closing sentence. The window is asked to close by a posted
// message, so the caller gets hr back before WM_CLOSE is handled; before a window exists, only the
// box appears.
HRESULT CD3DApplication::ShowErrorBox(HRESULT hr) {
  std::string text;
  switch (hr) {
    case D3DAPPERR_NODIRECT3D:
      text = "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
             "installed on your\nsystem";
      break;
    case D3DAPPERR_NOHARDWAREDEVICE:
      text = GetLocalizedText(
          "No hardware-accelerated Direct3D devices were found.\nPlease refer to https://quillmere.example/help");
      break;
    case D3DAPPERR_NOWALLPAPERWORKER:
      text = GetLocalizedText("Could not initialize wallpaper mode. Please write us at support@quillmere.example");
      break;
    case D3DERR_OUTOFVIDEOMEMORY:
      text = GetLocalizedText("Not enough video memory for selected mode.");
      break;
    case E_OUTOFMEMORY:
      text = GetLocalizedText("Not enough memory.");
      break;
    default:
      break;
  }
  text += "\n\n";
  text += GetLocalizedText("This screensaver will now exit.");
  MessageBoxA(nullptr, text.c_str(), m_pszTitle, MB_ICONERROR);
  if (m_hMainWnd) {
    m_bDeviceObjectsReady = FALSE;
    PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
  }
  return hr;
}

HRESULT CD3DApplication::Create(HINSTANCE hInstance) {
  g_hInstance = hInstance;

  float fIdleSeconds = 0.0f;
  LASTINPUTINFO lastInput{sizeof(LASTINPUTINFO), 0};
  if (GetLastInputInfo(&lastInput)) {
    // The unsigned subtraction stays right when the tick count wraps after about 49.7 days: a last
    // input at 0xFFFFFF00 and a present count of 0x100 give 0x200, that is 512 ms or 0.512 s.
    fIdleSeconds = static_cast<float>(static_cast<DWORD>(GetTickCount() - lastInput.dwTime) * 0.001);
  } else {
    CLog::Print(GetMainLog(), "PM: GetLastInputInfo call failed! Error code: %u\n", GetLastError());
  }

  TIMECAPS caps{};
  if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) {
    m_nTimerResolution = caps.wPeriodMin;
    CLog::Print(GetMainLog(), "Multimedia timer resolution: %u\n", m_nTimerResolution);
  } else {
    m_nTimerResolution = 0;
  }

  LogSystemInformation();

  m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  // The comma discards the box's result, so the caller gets E_FAIL.
  if (!m_pD3D) return ShowErrorBox(D3DAPPERR_NODIRECT3D), E_FAIL;

  HRESULT hr = EnumerateAdapters();
  if (hr == D3DAPPERR_NOCOMPATIBLEDEVICES) {
    CLog::Print(GetMainLog(), "\nNo hardware-accelerated Direct3D devices");
    // The adapters are listed from the live Direct3D object, so this has to finish before
    // ReleaseD3D.
    for (UINT i = 0; i < m_pD3D->GetAdapterCount(); ++i) {
      D3DADAPTER_IDENTIFIER9 identifier{};
      m_pD3D->GetAdapterIdentifier(i, 0, &identifier);
      CLog::Print(GetMainLog(), "\n");
      CLog::Print(GetMainLog(), "\nDevice %u:", i);
      CLog::Print(GetMainLog(), "\n");
      LogAdapterIdentifier(identifier);
    }
    ReleaseD3D();
    ShowErrorBox(D3DAPPERR_NOHARDWAREDEVICE);
    // ExitProcess does not unwind the stack, so neither the release steps in RunApplication nor
    // the application's destructor run.
    ExitProcess(0);
  }
  if (FAILED(hr)) {
    FatalError(1397);
    return hr;
  }

  EnumerateMonitors();
  // Adapter 0 and its first device can be read here because both enumeration failures have already
  // left the function.
  m_deviceCaps = m_adapters[0].devices[0].d3dCaps;

  if (m_bWallpaperMode) {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    BOOL bComposition = FALSE;
    // Major and minor version are joined into one number: 6.1 gives 601 and passes, 6.0 gives 600
    // and does not. The tests run from left to right, so composition is queried only on a system
    // that is new enough.
    m_bDesktopComposition = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                            version.dwMajorVersion * 100 + version.dwMinorVersion >= 601 &&
                            SUCCEEDED(DwmIsCompositionEnabled(&bComposition)) && bComposition;
    // Without composition the wallpaper is tied to the first monitor. Device groups and black
    // covering windows are off in either case.
    if (!m_bDesktopComposition) m_nCurMonitor = 0;
    m_bEnableMultiMonitorMode = FALSE;
    m_bShowBlackScreens = FALSE;
  }
  if (m_deviceCaps.NumberOfAdaptersInGroup < 2) m_bEnableMultiMonitorMode = FALSE;
  // The chosen index may exceed the monitors present now: index 2 with two monitors falls back to
  // 0.
  if (m_nCurMonitor >= m_dwNumMonitors) m_nCurMonitor = 0;

  if (!m_hMainWnd && FAILED(CreateMainWindow())) return E_FAIL;

  if (m_pD3D) {
    CLog::Print(GetMainLog(), "\n");
    LogAdapterIdentifier(m_adapters[0].d3dAdapterIdentifier);
    CLog::Print(GetMainLog(), "\n");
    LogDeviceCaps();
  }
  if (!m_hFocusWindow) m_hFocusWindow = m_hMainWnd;
  if (!m_hMainWnd) {
    CLog::Print(GetMainLog(), "Failed to create window.\n");
    ExitProcess(0);
  }

  // Style and rectangles are recorded before device creation, since a full-screen device can alter
  // the window.
  m_windowStyle = static_cast<DWORD>(GetWindowLongA(m_hMainWnd, GWL_STYLE));
  GetWindowRect(m_hMainWnd, &m_rcWindowBounds);
  GetClientRect(m_hMainWnd, &m_rcWindowClient);

  if (FAILED(SetupGraphicsQuality())) {
    ReleaseD3D();
    FatalError(1553);
    return E_FAIL;
  }

  hr = CreateDeviceWithFallbacks();
  if (FAILED(hr)) {
    // Going back to windowed mode gives up the full screen, which could otherwise hide the error
    // box.
    m_presentParams.Windowed = TRUE;
    if (m_pd3dDevice) m_pd3dDevice->Reset(&m_presentParams);
    // Despite its name, CloseWindow only minimises the window.
    CloseWindow(m_hMainWnd);
    if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) {
      ShowErrorBox(hr);
    } else if (hr != D3DERR_DEVICELOST) {
      FatalError(1569);
    }
    ExitProcess(0);
  }

  if (!IsAnalyticsDisabled()) StartAnalytics();

  SetupPowerManagement(fIdleSeconds);
  DXUtil::Timer(DXUtil::TIMER_START);
  // Set last, so the flag is true only after every start-up step has succeeded.
  m_bRunning = TRUE;
  return S_OK;
}

INT RunApplication(CD3DApplication& app, HINSTANCE hInstance) {
  INT nExitCode = 0;
  if (SUCCEEDED(app.Create(hInstance))) nExitCode = app.Run();
  // Has to come before ReleaseDevice, which clears the pointer.
  if (app.m_pd3dDevice && app.m_bResetBeforeRelease) app.m_pd3dDevice->Reset(app.m_pPresentParams);
  if (app.m_hMainWnd) {
    ShowWindow(app.m_hMainWnd, SW_HIDE);
    UpdateWindow(app.m_hMainWnd);
  }
  if (app.m_bWallpaperMode && app.m_bDesktopComposition) {
    // Sent after the window is hidden and skipped if Program Manager is not found. SendMessage
    // waits until the message has been handled.
    if (HWND hProgman = FindWindowA("Progman", "Program Manager")) SendMessageA(hProgman, 0x052C, 13, 1);
  }
  CLog::Print(GetMainLog(), "Release m_pd3dDevice\n");
  // Both release calls accept a null pointer, so this also works after a Create that stopped
  // halfway.
  app.ReleaseDevice();
  CLog::Print(GetMainLog(), "Release m_pD3D\n");
  app.ReleaseD3D();
  // The window may already be gone by now, which IsWindow detects. It outlives the device, which
  // was created on it.
  if (app.m_hMainWnd && IsWindow(app.m_hMainWnd)) DestroyWindow(app.m_hMainWnd);
  app.m_hMainWnd = nullptr;
  return nExitCode;
}
