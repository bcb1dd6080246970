#pragma once
// The Direct3D 9 application object: window, Direct3D object and device on the chosen monitor
// (covering windows or a device group for the others), the frame loop with its limiter, the
// testing loop, power handling and the start-up diagnostics. Derived classes fill the hooks.
// One instance per process; main thread only.

#include <memory>
#include <string>

#include "Platform/D3D9.h"
#include "Platform/Win32.h"
#include "Reporting/CrashReport.h"  // g_pfnFatalErrorHook
#include "Utils/Timer.h"

class CManagedTexture;
class CRenderToTexture;
class GoogleAnalytics4;
struct DesktopWallpaper;

// Results of the shell that pick an error box.
#define D3DAPPERR_NODIRECT3D static_cast<HRESULT>(0x82000001)
#define D3DAPPERR_NOCOMPATIBLEDEVICES static_cast<HRESULT>(0x82000003)
#define D3DAPPERR_NOHARDWAREDEVICE static_cast<HRESULT>(0x82000005)
#define D3DAPPERR_NOWALLPAPERWORKER static_cast<HRESULT>(0x8200000D)

// The module instance Create was given.
extern HINSTANCE g_hInstance;

class CD3DApplication {
public:
  static constexpr int kMaxAdapters = 10;
  static constexpr int kMaxDevices = 5;
  static constexpr int kMaxModes = 150;
  static constexpr int kMaxCollectedModes = 100;
  static constexpr int kMaxMonitors = 9;
  static constexpr int kMaxSwapChains = 10;

  struct D3DModeInfo {
    UINT Width;
    UINT Height;
    D3DFORMAT Format;
    DWORD dwBehavior;          // D3DCREATE_HARDWARE_ or D3DCREATE_SOFTWARE_VERTEXPROCESSING
    D3DFORMAT DepthStencilFormat;  // D3DFMT_UNKNOWN without a depth buffer
  };
  struct D3DDeviceInfo {
    D3DDEVTYPE DeviceType;
    D3DCAPS9 d3dCaps;
    const char* strDesc;
    BOOL bCanDoWindowed;
    DWORD dwNumModes;
    D3DModeInfo modes[kMaxModes];
    DWORD dwCurrentMode;
  };
  struct D3DAdapterInfo {
    D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
    D3DDISPLAYMODE d3ddmDesktop;
    DWORD dwNumDevices;
    D3DDeviceInfo devices[kMaxDevices];
    DWORD dwCurrentDevice;
  };
  struct MonitorInfo {
    char strDeviceName[128];   // the adapter's description
    char strMonitorName[128];
    HMONITOR hMonitor;         // null when none was found
    RECT rcScreen;             // virtual-screen coordinates
    int32_t iAdapter;          // adapter record with the same device name, -1 for none
    HWND hWnd;                 // null until a window is made for it
    DWORD dwRefreshRate;       // Hz
  };

  // Reads /TESTINGMODE=shots,first,interval from the command line, takes the clocks and opens
  // the screensaver manager's events that exist.
  explicit CD3DApplication(std::string commandLine);
  // Closes what the constructor and power set-up opened.
  virtual ~CD3DApplication();

  // Hooks, called by the shell; the base versions do nothing and succeed.
  virtual void AfterRender() {}
  virtual HRESULT BeforeCreateDevice() { return S_OK; }
  virtual HRESULT AcceptDevice(D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }
  virtual HRESULT SetupGraphicsQuality() { return S_OK; }
  virtual HRESULT InitDeviceObjects() { return S_OK; }
  // Called when the device can be reset after a loss.
  virtual HRESULT RestoreDeviceObjects() { return S_OK; }
  virtual HRESULT Update() { return S_OK; }
  virtual HRESULT Render() { return S_OK; }
  virtual HRESULT ReleaseDeviceObjects() { return S_OK; }
  virtual HRESULT DeleteResources() { return S_OK; }
  virtual HRESULT FinalCleanup() { return S_OK; }
  // The frame limiter: true once per interval of 1 / m_fFrameCap, carrying only the phase.
  virtual bool IsFrameDue();
  // False in wallpaper mode while the monitor is off or a system screensaver runs.
  virtual bool CanRender();
  // Polls the monitor device in wallpaper mode without power notifications.
  virtual void CheckMonitorPower();
  virtual void ServiceFrame() {}
  virtual void SelectDisplayMode(DWORD) {}

  // Opens log blocks, Direct3D, the window and the device; S_OK leaves the object running.
  // Fatal start-up failures end the process.
  virtual HRESULT Create(HINSTANCE hInstance);
  // The message loop until WM_QUIT; its wParam. Runs the testing loop in testing mode.
  virtual INT Run();
  // Renders at 25 frames of scene time per second and saves the numbered screenshots; 0, or 1
  // when WM_QUIT arrives first.
  virtual INT RunTestingMode();
  // The window messages of the "Direct3D Window" class.
  virtual LRESULT HandleMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // The text unchanged; translated by derived classes.
  virtual std::string GetLocalizedText(const char* text) { return text; }
  virtual void OnMonitorPowerChange(int) {}
  virtual void OnResumeFromSuspend() {}
  virtual const char* GetProductName() { return "Undefined"; }
  virtual const char* GetProductId() { return "Undefined"; }
  virtual const char* GetVersion() { return "0.0.0"; }
  virtual const char* GetLanguage() { return "en"; }
  virtual const char* GetBuildHash() { return ""; }

  // One render step: tests the device, restores it when it can be reset, updates, renders,
  // fades and counts the frame.
  HRESULT RenderFrame();
  // Hands the frame to the desktop in overlay mode; else copies to the other heads and
  // presents. S_OK, or the hand-off's result.
  HRESULT PresentFrame();
  // Releases everything device-related and calls FinalCleanup.
  void Cleanup();
  // Release the device (with its additional swap chains) and the Direct3D object once each;
  // the pointers are cleared.
  void ReleaseDevice();
  void ReleaseD3D();
  // Shows the error box for hr and asks the main window to close; returns hr.
  HRESULT ShowErrorBox(HRESULT hr);

  // Fills the adapter table; D3DAPPERR_NOCOMPATIBLEDEVICES when no adapter qualifies.
  HRESULT EnumerateAdapters();
  // The first depth format of the wanted depth and stencil bits that the adapter offers.
  bool ChooseDepthFormat(UINT nAdapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, D3DFORMAT* pDepthFormat);
  // Index of the mode of that size and format in its device record, 0 when none.
  DWORD FindModeIndex(DWORD nAdapter, UINT nWidth, UINT nHeight, D3DFORMAT format);
  // Fills the monitor table from the display devices attached to the desktop.
  void EnumerateMonitors();
  // Composition mode: finds the desktop worker window behind the icon view into
  // m_hDesktopWorker (searching up to 5 s); force (or no worker found) takes Program Manager as
  // the parent of a layered window. Without Program Manager the worker stays null.
  void FindDesktopWorkerWindow(bool bForce);
  // Overlay mode: the off-screen and read-back targets, the desktop record with the user's
  // settings saved, the overlay renderer and the conversion shader. A failure is logged and
  // returned (the overlay renderer's ends the program at device creation).
  HRESULT InitWallpaperTarget();
  // Overlay mode: hands the finished frame to the desktop renderer (converted by the shader when
  // there is one), and gives it the colour key on the second hand-off; the last result, each
  // kind of failure logged once.
  HRESULT PresentToDesktop();
  // Registers the window class and opens the main window on the chosen monitor.
  HRESULT CreateMainWindow();
  // Creates the device, trying windowed and 640x480x16 after the requested mode, then runs the
  // one-time initialisation of the device objects.
  HRESULT CreateDeviceWithFallbacks();

  // Writes the adapter block of one identifier.
  void LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& identifier);
  // Writes every logged field of m_deviceCaps.
  void LogDeviceCaps();
  // Writes the texture formats of usage the device offers on adapter 0; their number.
  int LogTextureFormats(DWORD dwUsage, D3DFORMAT adapterFormat);
  // Writes the depth formats the device offers on adapter 0; their number.
  int LogDepthFormats(D3DFORMAT adapterFormat);

  // Copies the main head's back buffer, cropped to each head's aspect, to every other head;
  // the result of the last copy.
  HRESULT CopyToOtherHeads();
  // Bytes of video memory: the adapter memory found for the monitor, else the layer's total
  // video memory; 0 when unknown.
  UINT GetVideoMemorySize();

  // Mode flags.
  bool m_bWallpaperMode = false;
  bool m_bWallpaperTargetReady = false;
  bool m_bDesktopComposition = false;
  bool m_bLayeredWindow = false;

  // Wallpaper host resources.
  HWND m_hDesktopWorker = nullptr;
  CManagedTexture* m_pWallpaperTarget = nullptr;      // a reference: the scene's target in overlay mode
  IDirect3DTexture9* m_pWallpaperReadback = nullptr;  // system memory: the finished picture
  DesktopWallpaper* m_pDesktopWallpaper = nullptr;    // owned
  CManagedTexture* m_pOverlayTarget = nullptr;        // a reference: the picture after colour conversion
  IDirect3DPixelShader9* m_pOverlayShader = nullptr;  // the conversion shader; null when it did not build
  bool m_bWallpaperErrorLogged = false;               // later hand-off errors are not logged again
  bool m_bColorKeySet = false;                        // the desktop renderer has the colour key

  // Frame pacing.
  uint32_t m_nFrameCount = 0;
  float m_fFallbackRefreshRate = 30.0f;
  float m_fFrameCap = 100000.0f;
  bool m_bVSync = true;
  int32_t m_nMinPixelShaderVersion = 0;   // major x 10 + minor
  int32_t m_nMultiSampleMode = 0;         // 0 none, 1 non-maskable with a level, 2 a sample count
  int32_t m_nMultiSampleLevel = 0;

  // Clocks.
  CTimer* m_pGlobalTimer = nullptr;      // not owned
  CMultimediaTimer* m_pAppTimer = nullptr;

  // Adapters and monitors.
  D3DAdapterInfo m_adapters[kMaxAdapters];
  DWORD m_dwNumAdapters = 0;
  BOOL m_bDeviceObjectsReady = FALSE;
  BOOL m_bRunning = FALSE;
  BOOL m_bWindowedDevice = FALSE;
  MonitorInfo m_monitors[kMaxMonitors];
  DWORD m_dwNumMonitors = 0;
  DWORD m_nCurMonitor = 0;
  BOOL m_bShowBlackScreens = TRUE;
  BOOL m_bEnableMultiMonitorMode = FALSE;
  int32_t m_nAdapterRam = -1;             // -1 unknown

  // Loop and power state.
  int32_t m_nMonitorPowerOffTimeOut = 0;  // seconds
  float m_fMonitorPowerOffRemaining = 0.0f;
  BOOL m_bMonitorOff = FALSE;
  HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
  HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
  HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
  HANDLE m_hMonitorPowerOffEvent = nullptr;
  HPOWERNOTIFY m_hPowerNotify = nullptr;
  HANDLE m_hMonitorDevice = INVALID_HANDLE_VALUE;
  bool m_bMonitorOn = true;
  int32_t m_nIdleTimeOut = 0;             // seconds
  float m_fIdleRemaining = 0.0f;
  bool m_bResetBeforeRelease = false;
  UINT m_nTimerResolution = 0;            // ms

  // Testing mode.
  bool m_bTestingMode = false;
  int32_t m_nTestShots = 0;
  int32_t m_nTestFirstSeconds = 0;
  int32_t m_nTestIntervalSeconds = 0;

  // Device.
  D3DPRESENT_PARAMETERS m_presentParams{};
  D3DPRESENT_PARAMETERS* m_pPresentParams = &m_presentParams;
  HWND m_hMainWnd = nullptr;
  HWND m_hFocusWindow = nullptr;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  D3DCAPS9 m_deviceCaps{};
  D3DSURFACE_DESC m_backBufferDesc{};
  DWORD m_windowStyle = 0;
  RECT m_rcWindowBounds{};
  RECT m_rcWindowClient{};
  uint16_t m_nAdditionalSwapChains = 0;
  IDirect3DSwapChain9* m_pAdditionalSwapChains[kMaxSwapChains] = {};
  float m_fMeasuredFps = 0.0f;
  char m_deviceDescription[90] = {};
  float m_fScreenScaleX = 1.0f;
  float m_fScreenScaleY = 1.0f;

  // Window creation settings.
  DWORD m_nWindowedWidth = 400;
  DWORD m_nWindowedHeight = 300;
  const char* m_pszTitle = "D3D9 Application";
  BOOL m_bWantDepthBuffer = TRUE;
  DWORD m_nDepthBitsWanted = 16;
  DWORD m_nStencilBitsWanted = 0;
  BOOL m_bCursorInFullscreen = FALSE;
  BOOL m_bRequireVertexShaderForHwVp = TRUE;
  BOOL m_bDisableMonitorSleep = FALSE;

  // Splash and fade.
  CRenderToTexture* m_pSplash = nullptr;
  float m_overlayColor[4] = {};
  float m_fSceneVisibility = 1.0f;

  // Starts the analytics session: the client with its user properties, the start-up timing and
  // the screen view. No client when no client id can be stored.
  void StartAnalytics();
  // The main loop's idle step while a client exists: a keep-alive after 300 s of the start clock
  // without a hit, a fresh screen view after 1800 s.
  void AnalyticsKeepAlive();

  // Analytics.
  std::shared_ptr<GoogleAnalytics4> m_pAnalytics;
  float m_fLastAnalyticsHit = 0.0f;
  std::string m_strScreenViewName;

  CD3DApplication(const CD3DApplication&) = delete;
  CD3DApplication& operator=(const CD3DApplication&) = delete;

private:
  void SetupPowerManagement(float fIdleSeconds);
  void IdleTurn();
  void MonitorCountdown();
  void SuspendCountdown();
  void SwitchMonitorOff();
  void OnUserActivity();
  void CloseApplication();
  void SleepBracketed(DWORD dwMs);
  // Overlay mode: the wallpaper target with the device's own depth buffer becomes render target
  // 0; a failure is logged and ends the hand-off to the desktop.
  void UseWallpaperTarget();
  HRESULT CreateDevice(UINT nAdapter, D3DDEVTYPE type, HWND hFocus, DWORD dwBehavior, D3DPRESENT_PARAMETERS* pParams);
  void FinishDeviceCreation(UINT nAdapter, const D3DDeviceInfo& device, const D3DModeInfo& mode);

  bool m_bMousePositionKnown = false;
  POINT m_firstMousePosition{};
};

// The process's application object; set by the constructor.
extern CD3DApplication* g_pD3DApp;

// The window procedure of "Direct3D Window": the application object's HandleMessage.
LRESULT CALLBACK StaticWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// The renderer's entry sequence for an application object: Create, Run, then releases what
// remains and destroys the window; the exit code (0 when Create fails).
INT RunApplication(CD3DApplication& app, HINSTANCE hInstance);

// Asks Program Manager to repaint the desktop behind the wallpaper window (after hiding it).
void RefreshDesktopWorker();

// True when text is non-empty and all decimal digits.
bool IsDigits(const char* text);

// Covers the back buffer with colour (r, g, b, a in 0..1) through the render-state cache.
void DrawFadeOverlay(IDirect3DDevice9* pDevice, const float color[4], UINT nWidth, UINT nHeight);

// Writes the system block: date, processor, cores, system version, rights, screensaver settings.
void LogSystemInformation();
// What CPUID tells of the processor's features.
struct CpuFeatureFacts {
  bool bIntel, bAmd;
  unsigned nMaxExtended;  // the highest extended leaf
  unsigned leaf1Ecx, leaf1Edx, extended1Edx;
};
// The features the system block lists, each followed by a blank; empty when none.
std::string CpuFeatureList(const CpuFeatureFacts& facts);
// What the system description is made of.
struct WindowsVersionFacts {
  OSVERSIONINFOEXA version;
  WORD wProcessorArchitecture;
  DWORD dwProductType;  // from GetProductInfo; 0 when not asked
  int nServerR2;        // GetSystemMetrics(SM_SERVERR2)
};
// The description of those facts into text (at most 256 chars); false for an unsupported system.
bool DescribeWindowsVersion(const WindowsVersionFacts& facts, char* text);
// The description of the running system; false when its version is unsupported.
bool GetWindowsVersionText(char* text);
// The system description, or "Unsupported Windows version".
std::string GetWindowsVersionString();

// Makes the cursor (colour or monochrome) the device's cursor, transparent where its mask is
// set; the result of SetCursorProperties, E_FAIL when the cursor cannot be read.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* pDevice, HICON hCursor);

// The adapter memory reported for the monitor's video controller; E_FAIL (and 0) when unknown.
HRESULT GetAdapterMemoryFromWmi(HMONITOR hMonitor, DWORD* pdwAdapterRam);
// The device ID of the display device that drives the monitor (512 characters); E_FAIL when none.
HRESULT DirectDrawDeviceForMonitor(HMONITOR hMonitor, WCHAR* wszDeviceId);
