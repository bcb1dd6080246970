// Adapters, modes, monitors, the main window and device creation of CD3DApplication.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "D3DApplication/StateManager.h"
#include "D3DApplication/d3dapp.h"
#include "Scene/DirectInputMouse.h"
#include "Utils/Log.h"

namespace {

const char kWindowClass[] = "Direct3D Window";

// True for 50, 75 and 100 Hz, false for 60 (remainder 10); 0 passes as well. CreateMainWindow
// picks the frame cap by it.
bool IsMultipleOf25(DWORD dwRefreshRate) { return dwRefreshRate % 25 == 0; }

}  // namespace

// Fills m_adapters with the adapters that offer at least one usable full-screen mode, each with a
// single HAL device. For each adapter it collects modes, finds out which pixel formats the device
// can work with, then joins the two into the mode list.
HRESULT CD3DApplication::EnumerateAdapters() {
  const UINT nOrdinals = m_pD3D->GetAdapterCount();
  for (UINT ordinal = 0; ordinal < nOrdinals && m_dwNumAdapters < kMaxAdapters; ++ordinal) {
    // The slot advances only when an adapter is accepted at the end of the loop, so the record of
    // a rejected one is cleared and reused by the next.
    D3DAdapterInfo& adapter = m_adapters[m_dwNumAdapters];
    std::memset(&adapter, 0, sizeof adapter);
    m_pD3D->GetAdapterIdentifier(ordinal, 0, &adapter.d3dAdapterIdentifier);
    m_pD3D->GetAdapterDisplayMode(ordinal, &adapter.d3ddmDesktop);

    // The desktop format stays at index 0, which the windowed check on bUsable[0] relies on. Three
    // places suffice: the desktop format and the two asked for below.
    D3DFORMAT formats[3] = {adapter.d3ddmDesktop.Format};
    int nFormats = 1;
    D3DDISPLAYMODE modes[kMaxCollectedModes];
    int nModes = 0;
    for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}) {
      const UINT nAdapterModes = m_pD3D->GetAdapterModeCount(ordinal, format);
      for (UINT i = 0; i < nAdapterModes; ++i) {
        D3DDISPLAYMODE mode{};
        if (FAILED(m_pD3D->EnumAdapterModes(ordinal, format, i, &mode))) continue;
        if (mode.Width < 640 || mode.Height < 480) continue;
        // The refresh rate is left out of the comparison, so 1024x768 at 60 and at 75 Hz in one
        // format becomes a single entry, the first reported.
        const bool bKnown = std::any_of(modes, modes + nModes, [&](const D3DDISPLAYMODE& m) {
          return m.Width == mode.Width && m.Height == mode.Height && m.Format == mode.Format;
        });
        if (bKnown || nModes >= kMaxCollectedModes) continue;
        modes[nModes++] = mode;
        // A format joins the list only once a mode uses it, so no device checks are spent on
        // formats without modes.
        if (std::find(formats, formats + nFormats, mode.Format) == formats + nFormats) formats[nFormats++] = mode.Format;
      }
    }
    // Orders by width, then height, both ascending. For equal sizes the higher format value comes
    // first, which puts D3DFMT_R5G6B5 (23) ahead of D3DFMT_X8R8G8B8 (22).
    std::sort(modes, modes + nModes, [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
      if (a.Width != b.Width) return a.Width < b.Width;
      if (a.Height != b.Height) return a.Height < b.Height;
      return a.Format > b.Format;
    });

    D3DDeviceInfo& device = adapter.devices[0];
    device.DeviceType = D3DDEVTYPE_HAL;
    m_pD3D->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &device.d3dCaps);
    device.strDesc = "HAL";
    // Major and minor version become one number for the comparison: shader model 2.0 gives 20, 3.0
    // gives 30. The required minimum must be in the same form.
    const int nPixelShader = static_cast<int>(D3DSHADER_VERSION_MAJOR(device.d3dCaps.PixelShaderVersion) * 10 +
                                              D3DSHADER_VERSION_MINOR(device.d3dCaps.PixelShaderVersion));
    if (nPixelShader < m_nMinPixelShaderVersion) continue;

    // These three arrays run parallel to formats; an entry of the other two counts only where
    // bUsable is true.
    bool bUsable[3] = {};
    DWORD dwBehavior[3] = {};
    D3DFORMAT depthFormat[3] = {};
    for (int f = 0; f < nFormats; ++f) {
      // FALSE asks about full-screen use, with the same format for display and back buffer.
      if (FAILED(m_pD3D->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, formats[f], formats[f], FALSE))) continue;
      // Hardware vertex processing needs the transform capability, a vertex shader version of at
      // least 1 if one is required, and the consent of AcceptDevice. Failing any of these,
      // AcceptDevice is asked again for software processing, and a second refusal drops the
      // format.
      const bool bHardware = (device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
                             (!m_bRequireVertexShaderForHwVp ||
                              D3DSHADER_VERSION_MAJOR(device.d3dCaps.VertexShaderVersion) >= 1) &&
                             SUCCEEDED(AcceptDevice(&device.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, formats[f]));
      if (bHardware) {
        dwBehavior[f] = D3DCREATE_HARDWARE_VERTEXPROCESSING;
      } else if (SUCCEEDED(AcceptDevice(&device.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, formats[f]))) {
        dwBehavior[f] = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
      } else {
        continue;
      }
      depthFormat[f] = D3DFMT_UNKNOWN;
      // When a depth buffer is wanted, a format with no matching depth format stays unusable.
      if (m_bWantDepthBuffer && !ChooseDepthFormat(ordinal, D3DDEVTYPE_HAL, formats[f], &depthFormat[f])) continue;
      bUsable[f] = true;
    }

    // Modes form the outer loop so that the list keeps the sorted order. Each mode takes the
    // vertex processing and depth format found for its pixel format; modes beyond kMaxModes are
    // dropped.
    for (int m = 0; m < nModes; ++m) {
      for (int f = 0; f < nFormats; ++f) {
        if (!bUsable[f] || modes[m].Format != formats[f] || device.dwNumModes >= kMaxModes) continue;
        device.modes[device.dwNumModes++] = {modes[m].Width, modes[m].Height, modes[m].Format, dwBehavior[f],
                                             depthFormat[f]};
      }
    }
    // A window shares the desktop's format, so windowed use depends on entry 0 alone.
    if (bUsable[0]) device.bCanDoWindowed = TRUE;
    if (device.dwNumModes > 0) {
      adapter.dwNumDevices = 1;
      ++m_dwNumAdapters;
    }
  }

  if (m_dwNumAdapters == 0) return D3DAPPERR_NOCOMPATIBLEDEVICES;
  m_adapters[0].dwCurrentDevice = 0;
  const D3DDISPLAYMODE& desktop = m_adapters[0].d3ddmDesktop;
  // Starts on the desktop's own mode, or on mode 0 if it is not in the list. The other adapters
  // are still at mode 0 from the clearing above.
  m_adapters[0].devices[0].dwCurrentMode = FindModeIndex(0, desktop.Width, desktop.Height, desktop.Format);
  m_bWindowedDevice = TRUE;
  return S_OK;
}

// Takes the first candidate that has enough depth and stencil bits and that the adapter supports.
// For 24 depth and 8 stencil bits, D32 and D24X8 fall out for lack of stencil and D24S8 is the
// first one tested. A request for 16 and 0 tests D32 first, so the result can be deeper than
// asked. On failure the output is left unwritten.
bool CD3DApplication::ChooseDepthFormat(UINT nAdapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                        D3DFORMAT* pDepthFormat) {
  const struct {
    D3DFORMAT format;
    DWORD dwDepth, dwStencil;  // the most bits of each it serves
  } candidates[] = {{D3DFMT_D32, 32, 0},    {D3DFMT_D24X8, 24, 0}, {D3DFMT_D24S8, 24, 8},
                    {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D16, 16, 0},   {D3DFMT_D15S1, 15, 1}};
  for (const auto& c : candidates) {
    if (m_nDepthBitsWanted > c.dwDepth || m_nStencilBitsWanted > c.dwStencil) continue;
    // Both checks are needed: the first says that the format can be a depth surface at all, the
    // second that it works together with a render target of this adapter format.
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(nAdapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                            D3DRTYPE_SURFACE, c.format)) &&
        SUCCEEDED(m_pD3D->CheckDepthStencilMatch(nAdapter, deviceType, adapterFormat, adapterFormat, c.format))) {
      *pDepthFormat = c.format;
      return true;
    }
  }
  return false;
}

// The index counts within the matching device's mode list. 0 means either the first mode or no
// match, and the caller cannot tell which.
DWORD CD3DApplication::FindModeIndex(DWORD nAdapter, UINT nWidth, UINT nHeight, D3DFORMAT format) {
  const D3DAdapterInfo& adapter = m_adapters[nAdapter];
  for (DWORD d = 0; d < adapter.dwNumDevices; ++d)
    for (DWORD m = 0; m < adapter.devices[d].dwNumModes; ++m) {
      const D3DModeInfo& mode = adapter.devices[d].modes[m];
      if (mode.Width == nWidth && mode.Height == nHeight && mode.Format == format) return m;
    }
  return 0;
}

// Records the displays attached to the desktop. It has to follow EnumerateAdapters, because each
// display is linked to its adapter by searching m_adapters.
void CD3DApplication::EnumerateMonitors() {
  DISPLAY_DEVICEA display{};
  display.cb = sizeof display;
  for (DWORD i = 0; m_dwNumMonitors < kMaxMonitors && EnumDisplayDevicesA(nullptr, i, &display, 0);
       ++i, display.cb = sizeof display) {
    if (display.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    DISPLAY_DEVICEA monitor{};
    // The API requires the structure size before the call, which is also why the loop sets
    // display.cb again on each pass.
    monitor.cb = sizeof monitor;
    // Given a display's name instead of null, the same function describes the monitor connected to
    // it; only the first one is asked for.
    EnumDisplayDevicesA(display.DeviceName, 0, &monitor, 0);

    MonitorInfo& info = m_monitors[m_dwNumMonitors];
    std::memset(&info, 0, sizeof info);
    std::snprintf(info.strDeviceName, sizeof info.strDeviceName, "%s", display.DeviceString);
    std::snprintf(info.strMonitorName, sizeof info.strMonitorName, "%s", monitor.DeviceString);
    // Stays -1 when no accepted adapter has this device name; such a monitor never matches
    // m_nCurMonitor in CreateMainWindow.
    info.iAdapter = -1;
    for (DWORD a = 0; a < m_dwNumAdapters; ++a)
      if (std::strcmp(m_adapters[a].d3dAdapterIdentifier.DeviceName, display.DeviceName) == 0) {
        info.iAdapter = static_cast<int32_t>(a);
        break;
      }
    // A detached display leaves the count alone, so the next display overwrites this record.
    if (!(display.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;

    DEVMODEA settings{};
    settings.dmSize = sizeof settings;
    EnumDisplaySettingsA(display.DeviceName, ENUM_CURRENT_SETTINGS, &settings);
    const bool bPrimary = display.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE;
    // The primary display defines the origin of the virtual desktop. The others take their
    // configured position: one at x = 1920 that is 1280 wide spans 1920 to 3200, and positions can
    // be negative.
    info.rcScreen.left = bPrimary ? 0 : settings.dmPosition.x;
    info.rcScreen.top = bPrimary ? 0 : settings.dmPosition.y;
    info.rcScreen.right = info.rcScreen.left + static_cast<LONG>(settings.dmPelsWidth);
    info.rcScreen.bottom = info.rcScreen.top + static_cast<LONG>(settings.dmPelsHeight);
    // Null when the rectangle touches no monitor. The code that makes windows skips records
    // without a handle.
    info.hMonitor = MonitorFromRect(&info.rcScreen, MONITOR_DEFAULTTONULL);
    info.dwRefreshRate = settings.dmDisplayFrequency;
    CLog::Print(GetMainLog(), "Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", m_dwNumMonitors,
                static_cast<int>(info.rcScreen.left), static_cast<int>(info.rcScreen.right),
                static_cast<int>(info.rcScreen.top), static_cast<int>(info.rcScreen.bottom), info.dwRefreshRate);
    ++m_dwNumMonitors;
  }
}

// Makes the main window on the monitor of the current adapter. Depending on the mode it is a plain
// popup, a topmost full-screen window or a child of the desktop's worker window. EnumerateMonitors
// must have filled the records, since without a matching one no window is made.
HRESULT CD3DApplication::CreateMainWindow() {
  HICON hIcon = LoadIconA(g_hInstance, MAKEINTRESOURCEA(100));
  WNDCLASSA wc{};
  wc.lpfnWndProc = StaticWindowProc;
  wc.hInstance = g_hInstance;
  wc.hIcon = hIcon;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kWindowClass;
  RegisterClassA(&wc);

  // Wallpaper mode without composition starts with a hidden window; otherwise the window is
  // visible at once.
  const DWORD dwStyle = (m_bWallpaperMode && !m_bDesktopComposition) ? WS_POPUP : (WS_POPUP | WS_VISIBLE);
  RECT frame{0, 0, static_cast<LONG>(m_nWindowedWidth), static_cast<LONG>(m_nWindowedHeight)};
  // Turns the wanted client size into a window size. Later code uses only the differences of the
  // edges, because the top left corner may move as well.
  AdjustWindowRect(&frame, dwStyle, FALSE);

  // Top left corner of the virtual desktop, never above 0. A child window is placed relative to
  // its parent, so with a monitor at x = -1280 the origin is -1280: that monitor lands at 0 and
  // the primary one at 1280. Without composition it stays at 0, 0.
  POINT origin{0, 0};
  if (m_bDesktopComposition)
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
      if (m_monitors[i].hMonitor) {
        origin.x = std::min(origin.x, m_monitors[i].rcScreen.left);
        origin.y = std::min(origin.y, m_monitors[i].rcScreen.top);
      }

  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    MonitorInfo& monitor = m_monitors[i];
    if (!monitor.hMonitor || monitor.iAdapter != static_cast<int32_t>(m_nCurMonitor)) continue;
    RECT rc = monitor.rcScreen;
    // Only an ordinary window on the first adapter takes the windowed size; otherwise the window
    // covers the whole monitor.
    if (monitor.iAdapter == 0 && m_bWindowedDevice && !m_bWallpaperMode) {
      rc.right = rc.left + (frame.right - frame.left);
      rc.bottom = rc.top + (frame.bottom - frame.top);
    }
    // The cap divides the refresh rate evenly in the common cases: 50, 75 or 100 Hz give 25, while
    // 60 Hz gives 30.
    m_fFrameCap = IsMultipleOf25(monitor.dwRefreshRate) ? 25.0f : 30.0f;
    m_fFallbackRefreshRate = static_cast<float>(monitor.dwRefreshRate);

    DWORD dwExStyle = 0;
    DWORD dwWindowStyle = dwStyle;
    HWND hParent = nullptr;
    if (!m_bWindowedDevice) {
      dwExStyle = WS_EX_TOPMOST;
    } else if (m_bDesktopComposition) {
      // The worker window becomes the parent, so it has to be found before the window is created;
      // without it the set-up ends here with an error box.
      FindDesktopWorkerWindow(false);
      if (!m_hDesktopWorker) return ShowErrorBox(D3DAPPERR_NOWALLPAPERWORKER), E_FAIL;
      dwWindowStyle = WS_CHILD | WS_VISIBLE;
      if (m_bLayeredWindow) dwExStyle = WS_EX_LAYERED;
      hParent = m_hDesktopWorker;
      rc = {rc.left - origin.x, rc.top - origin.y, rc.right - origin.x, rc.bottom - origin.y};
    }
    monitor.hWnd = CreateWindowExA(dwExStyle, kWindowClass, m_pszTitle, dwWindowStyle, rc.left, rc.top,
                                   rc.right - rc.left, rc.bottom - rc.top, hParent, nullptr, g_hInstance, nullptr);
    m_hMainWnd = monitor.hWnd;
    if (m_hMainWnd && m_bDesktopComposition && m_bLayeredWindow) {
      // A layered window does not appear until its attributes are set; alpha 255 makes it fully
      // opaque.
      SetLayeredWindowAttributes(m_hMainWnd, 0, 255, LWA_ALPHA);
      // Inserting the window after the icon view in the Z order puts it directly behind the
      // desktop icons, which stay visible on top.
      if (HWND hIconView = FindWindowExA(m_hDesktopWorker, nullptr, "SHELLDLL_DefView", nullptr))
        SetWindowPos(m_hMainWnd, hIconView, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
      RedrawWindow(nullptr, nullptr, nullptr, 0x0587);
    }
    if (m_hMainWnd) SendMessageA(m_hMainWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hIcon));
    DWORD dwAdapterRam = 0;
    GetAdapterMemoryFromWmi(monitor.hMonitor, &dwAdapterRam);
    m_nAdapterRam = static_cast<int32_t>(dwAdapterRam);
  }
  return S_OK;
}

HRESULT CD3DApplication::CreateDevice(UINT nAdapter, D3DDEVTYPE type, HWND hFocus, DWORD dwBehavior,
                                      D3DPRESENT_PARAMETERS* pParams) {
  // Every device of this file is made through this call, so the flag holds for all the fallbacks.
  // Without D3DCREATE_FPU_PRESERVE, Direct3D 9 may switch the calling thread's floating-point unit
  // to single precision, and calculations in double would lose accuracy.
  return m_pD3D->CreateDevice(nAdapter, type, hFocus, dwBehavior | D3DCREATE_FPU_PRESERVE, pParams, &m_pd3dDevice);
}

// Creates the device for the current adapter and mode, then everything that depends on it. In
// multi-monitor mode it tries one device for the adapter group, then a windowed device with extra
// swap chains, then a single device. After that come windowed mode and finally 640x480 in 16 bits.
// D3DERR_DEVICELOST skips the remaining attempts and is returned to the caller.
HRESULT CD3DApplication::CreateDeviceWithFallbacks() {
  const UINT a = m_nCurMonitor;
  D3DAdapterInfo& adapter = m_adapters[a];
  D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
  D3DModeInfo& mode = device.modes[device.dwCurrentMode];
  const bool bMultiHead = m_bEnableMultiMonitorMode;

  BeforeCreateDevice();
  if (bMultiHead) m_bVSync = false;

  m_presentParams = D3DPRESENT_PARAMETERS{};
  m_presentParams.Windowed = m_bWindowedDevice;
  m_presentParams.BackBufferCount = 1;
  m_presentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
  // With several monitors FinishDeviceCreation makes the depth surface itself, so the automatic
  // one is off.
  m_presentParams.EnableAutoDepthStencil = m_bWantDepthBuffer && !bMultiHead;
  m_presentParams.AutoDepthStencilFormat = mode.DepthStencilFormat;
  m_presentParams.hDeviceWindow = m_hMainWnd;
  if (m_nMultiSampleMode == 1) {
    DWORD dwLevels = 0;
    m_pD3D->CheckDeviceMultiSampleType(a, device.DeviceType, adapter.d3ddmDesktop.Format, m_bWindowedDevice,
                                       D3DMULTISAMPLE_NONMASKABLE, &dwLevels);
    m_presentParams.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    // Quality runs from 0 to the number of levels minus 1: with 4 levels a setting of 5 becomes 3.
    // If the check reports 0 levels the maximum is -1, and the outer max brings the result back to
    // 0.
    const int nMaxQuality = static_cast<int>(dwLevels) - 1;
    m_presentParams.MultiSampleQuality = static_cast<DWORD>(std::max(0, std::min(m_nMultiSampleLevel, nMaxQuality)));
  } else if (m_nMultiSampleMode == 2) {
    // Here the level selects a sample count: 1, 2 and 3 or more give 2, 4 and 8 samples, 0 or less
    // gives none.
    m_presentParams.MultiSampleType = m_nMultiSampleLevel <= 0   ? D3DMULTISAMPLE_NONE
                                      : m_nMultiSampleLevel == 1 ? D3DMULTISAMPLE_2_SAMPLES
                                      : m_nMultiSampleLevel == 2 ? D3DMULTISAMPLE_4_SAMPLES
                                                                 : D3DMULTISAMPLE_8_SAMPLES;
  }
  m_presentParams.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
  // The flag is set in FinishDeviceCreation under composition, so a first device there still takes
  // the window's client size and a later one the desktop's.
  if (m_bWallpaperMode && m_bWallpaperTargetReady) {
    m_presentParams.BackBufferWidth = adapter.d3ddmDesktop.Width;
    m_presentParams.BackBufferHeight = adapter.d3ddmDesktop.Height;
    m_presentParams.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else if (m_bWindowedDevice) {
    m_presentParams.BackBufferWidth = static_cast<UINT>(m_rcWindowClient.right - m_rcWindowClient.left);
    m_presentParams.BackBufferHeight = static_cast<UINT>(m_rcWindowClient.bottom - m_rcWindowClient.top);
    m_presentParams.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else {
    m_presentParams.BackBufferWidth = mode.Width;
    m_presentParams.BackBufferHeight = mode.Height;
    m_presentParams.BackBufferFormat = mode.Format;
  }

  UINT nAdapter = a;
  D3DDEVTYPE type = device.DeviceType;
  DWORD dwBehavior = mode.dwBehavior;
  // An adapter with this text in its description replaces the chosen one and is opened with the
  // reference type. The 640x480 attempt goes back to the selected adapter and type.
  for (DWORD i = 0; i < m_dwNumAdapters; ++i)
    if (std::strstr(m_adapters[i].d3dAdapterIdentifier.Description, "PerfHUD")) {
      nAdapter = i;
      type = D3DDEVTYPE_REF;
      dwBehavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
      break;
    }

  // The main window was made before the quality settings chose full screen, at the windowed
  // frame's size; a full-screen device does not resize it on this platform, so it is made to
  // cover its monitor here.
  if (!m_bWindowedDevice && !m_bWallpaperMode)
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
      if (m_monitors[i].hWnd && m_monitors[i].hWnd == m_hMainWnd) {
        const RECT& rc = m_monitors[i].rcScreen;
        SetWindowPos(m_hMainWnd, HWND_TOPMOST, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_NOACTIVATE);
        // Read again after the resize, because the multi-monitor fallback below takes its back
        // buffer size from the client rectangle.
        GetWindowRect(m_hMainWnd, &m_rcWindowBounds);
        GetClientRect(m_hMainWnd, &m_rcWindowClient);
      }

  // Gives each remaining monitor a window of its own; one that already has a window, such as the
  // main window's monitor, is passed over. FinishDeviceCreation shows them.
  if (m_bShowBlackScreens || bMultiHead)
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      MonitorInfo& monitor = m_monitors[i];
      if (!monitor.hMonitor || monitor.hWnd) continue;
      const RECT& rc = monitor.rcScreen;
      monitor.hWnd = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", m_pszTitle, m_windowStyle, rc.left, rc.top,
                                     rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, g_hInstance, nullptr);
    }

  // The monitor record whose adapter index is nIndex.
  auto windowOfAdapter = [this](DWORD nIndex) -> HWND {
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
      if (m_monitors[i].iAdapter == static_cast<int32_t>(nIndex)) return m_monitors[i].hWnd;
    // Null when no monitor belongs to the adapter, so window handles taken from here need a check
    // before they are moved.
    return nullptr;
  };

  // The capability is 0 for an adapter that is not the master of its group; the array below still
  // needs one entry.
  const DWORD nGroup = std::max<DWORD>(1, m_deviceCaps.NumberOfAdaptersInGroup);
  HRESULT hr;
  bool bGroupDevice = false;  // made from the per-adapter parameters
  if (bMultiHead) {
    // A group device takes an array with one set of parameters per adapter. The current adapter's
    // entry stays a plain copy of m_presentParams, while the others get their own window and mode.
    m_pPresentParams = new D3DPRESENT_PARAMETERS[nGroup];
    for (DWORD i = 0; i < nGroup; ++i) {
      m_pPresentParams[i] = m_presentParams;
      if (i == a) continue;
      // Has to come first, since the lines below read the current mode of that adapter.
      SelectDisplayMode(i);
      const D3DDeviceInfo& other = m_adapters[i].devices[m_adapters[i].dwCurrentDevice];
      const D3DModeInfo& otherMode = other.modes[other.dwCurrentMode];
      m_pPresentParams[i].hDeviceWindow = windowOfAdapter(i);
      m_pPresentParams[i].BackBufferWidth = otherMode.Width;
      m_pPresentParams[i].BackBufferHeight = otherMode.Height;
      m_pPresentParams[i].BackBufferFormat = otherMode.Format;
    }
    m_hFocusWindow = windowOfAdapter(0);
    hr = CreateDevice(nAdapter, type, m_hFocusWindow, dwBehavior | D3DCREATE_ADAPTERGROUP_DEVICE, m_pPresentParams);
    // Remembers that the device depends on the array, which then must not be freed further down.
    bGroupDevice = SUCCEEDED(hr);
  } else {
    hr = CreateDevice(nAdapter, type, m_hFocusWindow, dwBehavior, &m_presentParams);
  }

  // A lost device is not a matter of the parameters, so other ones are not tried for it.
  if (FAILED(hr) && hr != D3DERR_DEVICELOST && bMultiHead) {
    CLog::Print(GetMainLog(), "ERROR: Failed to create multihead device %s\n", DXGetErrorStringA(hr));
    m_bWindowedDevice = TRUE;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    for (DWORD i = 0; i < nGroup; ++i) {
      const D3DDeviceInfo& d = m_adapters[i].devices[m_adapters[i].dwCurrentDevice];
      const D3DModeInfo& m = d.modes[d.dwCurrentMode];
      if (m_pPresentParams[i].hDeviceWindow)
        SetWindowPos(m_pPresentParams[i].hDeviceWindow, nullptr, 0, 0, static_cast<int>(m.Width),
                     static_cast<int>(m.Height),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                         SWP_NOSENDCHANGING);
      // From here the entries describe windowed swap chains, each the size of its adapter's mode,
      // instead of heads of a group device.
      m_pPresentParams[i].Windowed = TRUE;
      m_pPresentParams[i].BackBufferWidth = m.Width;
      m_pPresentParams[i].BackBufferHeight = m.Height;
      m_pPresentParams[i].BackBufferFormat = m.Format;
      m_pPresentParams[i].PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    }
    // The device itself presents to the current adapter's window, without multisampling and with
    // automatic depth again. The other adapters are served by additional swap chains.
    D3DPRESENT_PARAMETERS single = m_presentParams;
    single.EnableAutoDepthStencil = m_bWantDepthBuffer;
    single.BackBufferWidth = static_cast<UINT>(m_rcWindowClient.right - m_rcWindowClient.left);
    single.BackBufferHeight = static_cast<UINT>(m_rcWindowClient.bottom - m_rcWindowClient.top);
    single.Windowed = TRUE;
    single.BackBufferFormat = adapter.d3ddmDesktop.Format;
    single.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    single.MultiSampleType = D3DMULTISAMPLE_NONE;
    single.MultiSampleQuality = 0;
    m_presentParams = single;
    m_hFocusWindow = windowOfAdapter(a);
    hr = CreateDevice(nAdapter, type, m_hFocusWindow, dwBehavior, &m_presentParams);
    if (SUCCEEDED(hr)) {
      for (DWORD i = 0; i < nGroup && SUCCEEDED(hr); ++i) {
        // The current adapter is left out because the device's own swap chain already serves it.
        if (i == a || m_nAdditionalSwapChains >= kMaxSwapChains) continue;
        hr = m_pd3dDevice->CreateAdditionalSwapChain(&m_pPresentParams[i],
                                                     &m_pAdditionalSwapChains[m_nAdditionalSwapChains]);
        if (SUCCEEDED(hr)) ++m_nAdditionalSwapChains;
      }
      // All the chains or none: those already made are released before the device they belong to.
      // hr still holds the failure, so the attempt below follows.
      if (FAILED(hr)) {
        CLog::Print(GetMainLog(), "ERROR: Failed to create additional swap chain\n");
        for (uint16_t i = 0; i < m_nAdditionalSwapChains; ++i) m_pAdditionalSwapChains[i]->Release();
        m_nAdditionalSwapChains = 0;
        ReleaseDevice();
      }
    }
    if (FAILED(hr) && hr != D3DERR_DEVICELOST) {
      CLog::Print(GetMainLog(), "ERROR: Failed to create device in multi head mode: %s\n", DXGetErrorStringA(hr));
      CLog::Print(GetMainLog(), "       Trying to create device when multi head mode is disabled\n");
      // FinishDeviceCreation reads this flag; once it is cleared no depth surface is made there,
      // so the automatic one has to be on.
      m_bEnableMultiMonitorMode = FALSE;
      m_presentParams.EnableAutoDepthStencil = m_bWantDepthBuffer;
      m_hFocusWindow = windowOfAdapter(a);
      hr = CreateDevice(nAdapter, type, m_hFocusWindow, dwBehavior, &m_presentParams);
    }
  }
  // Passed over when the parameters are windowed already, as they are after the multi-monitor
  // fallback.
  if (FAILED(hr) && hr != D3DERR_DEVICELOST && !m_presentParams.Windowed) {
    CLog::Print(GetMainLog(), "ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
    CLog::Print(GetMainLog(), "       Trying to create device in windowed mode\n");
    m_presentParams.Windowed = TRUE;
    hr = CreateDevice(nAdapter, type, m_hFocusWindow, dwBehavior, &m_presentParams);
  }
  if (FAILED(hr) && hr != D3DERR_DEVICELOST) {
    CLog::Print(GetMainLog(), "ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
    CLog::Print(GetMainLog(), "       Trying to create device in 640x480x16 mode\n");
    m_presentParams.BackBufferWidth = 640;
    m_presentParams.BackBufferHeight = 480;
    m_presentParams.BackBufferFormat = D3DFMT_R5G6B5;
    // D3DSWAPEFFECT_COPY permits only one back buffer, which is the count set above.
    m_presentParams.SwapEffect = D3DSWAPEFFECT_COPY;
    hr = CreateDevice(m_nCurMonitor, device.DeviceType, m_hFocusWindow, mode.dwBehavior, &m_presentParams);
    // Keeps the recorded mode in step with the device; it becomes 0 if the list has no such mode.
    if (SUCCEEDED(hr)) adapter.devices[0].dwCurrentMode = FindModeIndex(a, 640, 480, D3DFMT_R5G6B5);
  }
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "Can't CreateDevice: %s!\n", DXGetErrorStringA(hr));
    return hr;
  }
  // Later resets pass what the device was made with; the extra swap chains keep their own copies.
  if (!bGroupDevice) {
    // The pointer may refer to the member m_presentParams, which must not be deleted; only an
    // array from new[] is freed.
    if (m_pPresentParams != &m_presentParams) delete[] m_pPresentParams;
    m_pPresentParams = &m_presentParams;
  }

  // Must precede InitDeviceObjects, because it hands the new device to the state cache and
  // refreshes the capabilities, the back buffer description and the screen scale.
  FinishDeviceCreation(a, device, mode);

  const HRESULT hrInit = InitDeviceObjects();
  // Reset after the objects are made, so the time spent making them does not count, and left
  // paused for other code to resume.
  m_pGlobalTimer->SetTime(0.0f);
  m_pGlobalTimer->Pause();
  CLog::Print(GetMainLog(), "Available texture memory: %.2f MB\n",
              m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  if (FAILED(hrInit)) {
    GetMainLog().Write("Error: InitDeviceObjects FAILED!\n");
    // The device goes last, since the objects and resources released before it were made on it.
    ReleaseDeviceObjects();
    DeleteResources();
    ReleaseDevice();
    return hrInit;
  }
  m_bDeviceObjectsReady = TRUE;
  return S_OK;
}

// Brings the application's state in line with the device just made: windows, state cache, mouse,
// capabilities, description, depth surface, render target, wallpaper and cursor. It returns
// nothing; a failed depth surface or wallpaper set-up ends the process, while a failed render
// target is only logged.
void CD3DApplication::FinishDeviceCreation(UINT a, const D3DDeviceInfo& device, const D3DModeInfo& mode) {
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_monitors[i].hWnd && m_monitors[i].hWnd != m_hMainWnd) ShowWindow(m_monitors[i].hWnd, SW_SHOWMAXIMIZED);

  CStateManager::Instance()->Initialise(m_pd3dDevice);

  if (IDirectInputDevice8A* pMouse = GetDirectInputMouse().m_pDevice) {
    // DirectInput needs the data format before the mouse can be acquired.
    pMouse->SetDataFormat(&c_dfDIMouse);
    pMouse->Acquire();
  }

  // Replaces the earlier capabilities with those of the real device; the next creation reads its
  // group size from here.
  m_pd3dDevice->GetDeviceCaps(&m_deviceCaps);
  IDirect3DSurface9* pBackBuffer = nullptr;
  if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer))) {
    pBackBuffer->GetDesc(&m_backBufferDesc);
    // GetBackBuffer adds a reference, and one left open would make a later device reset fail.
    pBackBuffer->Release();
  }
  // Factors from a 1024x768 layout to the real back buffer: 1920x1080 gives 1.875 and 1.40625.
  m_fScreenScaleX = m_backBufferDesc.Width / 1024.0f;
  m_fScreenScaleY = m_backBufferDesc.Height / 768.0f;

  const bool bHal = device.DeviceType == D3DDEVTYPE_HAL;
  std::string description = device.DeviceType == D3DDEVTYPE_REF ? "REF" : bHal ? "HAL" : "SW";
  const DWORD dwBehavior = mode.dwBehavior;
  // The pure case is tested first because it carries the hardware flag too and would otherwise
  // match the next branch.
  if ((dwBehavior & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (dwBehavior & D3DCREATE_PUREDEVICE))
    description += bHal ? " (pure hw vp)" : " (simulated pure hw vp)";
  else if (dwBehavior & D3DCREATE_HARDWARE_VERTEXPROCESSING)
    description += bHal ? " (hw vp)" : " (simulated hw vp)";
  else if (dwBehavior & D3DCREATE_MIXED_VERTEXPROCESSING)
    description += bHal ? " (mixed vp)" : " (simulated mixed vp)";
  else
    description += " (sw vp)";
  if (bHal) {
    description += ": ";
    description += m_adapters[a].d3dAdapterIdentifier.Description;
  }
  // Adapter descriptions run to 512 characters; the field keeps what fits.
  std::snprintf(m_deviceDescription, sizeof m_deviceDescription, "%s", description.c_str());
  CLog::Print(GetMainLog(), "Using device: %s\n", m_deviceDescription);
  CLog::Print(GetMainLog(), "Available texture memory: %.2f MB\n",
              m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  CLog::Print(GetMainLog(), "\n");

  if (m_bEnableMultiMonitorMode) {
    if (m_bWantDepthBuffer) {
      for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
        if (m_monitors[i].iAdapter != static_cast<int32_t>(a)) continue;
        IDirect3DSurface9* pDepth = nullptr;
        const RECT& r = m_monitors[i].rcScreen;
        // Sized to the current adapter's monitor. The multisampling settings must equal those of
        // the render target, so they come from the parameters the device was made with.
        HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(
            static_cast<UINT>(r.right - r.left), static_cast<UINT>(r.bottom - r.top), mode.DepthStencilFormat,
            m_pPresentParams[0].MultiSampleType, m_pPresentParams[0].MultiSampleQuality, TRUE, &pDepth, nullptr);
        if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(pDepth);
        // The device holds its own reference once the surface is set, so the local one is dropped
        // on success and failure alike.
        if (pDepth) pDepth->Release();
        if (FAILED(hr)) {
          CLog::Print(GetMainLog(), "ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorStringA(hr));
          ExitProcess(0);
        }
        break;
      }
    }
    if (a != 0) {
      IDirect3DSwapChain9* pChain = nullptr;
      IDirect3DSurface9* pBack = nullptr;
      // Drawing goes to swap chain 0 by default. On a group device the chains follow the adapters,
      // so adapter 1 needs chain 1. With additional chains the device was made for the current
      // adapter itself, whose chain is then 0.
      HRESULT hr = m_pd3dDevice->GetSwapChain(m_nAdditionalSwapChains ? 0 : a, &pChain);
      if (FAILED(hr)) {
        CLog::Print(GetMainLog(), "ERROR: Failed to get main swap chain: %s\n", DXGetErrorStringA(hr));
      } else if (FAILED(hr = pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pBack))) {
        CLog::Print(GetMainLog(), "ERROR: Failed to get main swap chain back buffer: %s\n", DXGetErrorStringA(hr));
      } else if (FAILED(hr = m_pd3dDevice->SetRenderTarget(0, pBack))) {
        CLog::Print(GetMainLog(), "ERROR: Failed to set render target for main chain: %s\n", DXGetErrorStringA(hr));
      }
      if (pBack) pBack->Release();
      if (pChain) pChain->Release();
    }
  }

  if (m_bWallpaperMode && m_bDesktopComposition) {
    // Under composition the window already sits in the desktop, so nothing more is set up; without
    // it InitWallpaperTarget does the work.
    m_bWallpaperTargetReady = true;
  } else if (m_bWallpaperMode && FAILED(InitWallpaperTarget())) {
    MessageBoxA(nullptr, "Failed to setup wallpaper", "Error", MB_ICONERROR);
    ExitProcess(0);
  }

  if (m_bCursorInFullscreen && !m_presentParams.Windowed) {
    // A full-screen device draws its own cursor, so it gets the picture of the window class's
    // cursor before it is shown.
    SetDeviceCursorFromIcon(m_pd3dDevice, reinterpret_cast<HCURSOR>(GetClassLongPtrA(m_hMainWnd, GCLP_HCURSOR)));
    m_pd3dDevice->ShowCursor(TRUE);
  }

}
