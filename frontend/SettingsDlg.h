#pragma once
// The settings dialog of the screensaver file and the front end's settings model it holds: the
// settings tree, adapter 0's capabilities and identifier, and the monitor table of the adapters
// that can run the renderer with their full-screen modes.

#include <memory>
#include <string>
#include <vector>

#include "Platform/Atl.h"
#include "Platform/CommonControls.h"
#include "Platform/D3D9.h"
#include "Platform/DisplayDevices.h"
#include "Settings/Node.h"

class GoogleAnalytics4;

// One full-screen mode the renderer can run in.
struct VideoModeEntry {
  UINT Width;
  UINT Height;
  D3DFORMAT Format;
  DWORD dwBehavior;                // D3DCREATE_HARDWARE_VERTEXPROCESSING or _SOFTWARE_
  D3DFORMAT DepthStencilFormat;
};

// One adapter with at least one usable mode, and the monitor it drives.
struct MonitorEntry {
  static constexpr size_t kMaxModes = 100;

  int nAdapterOrdinal = 0;  // the adapter's Direct3D ordinal (not always the table index); -1: none
  D3DADAPTER_IDENTIFIER9 AdapterIdentifier{};
  D3DDISPLAYMODE DesktopMode{};
  D3DDEVTYPE DeviceType = D3DDEVTYPE_HAL;
  D3DCAPS9 Caps{};
  std::vector<VideoModeEntry> Modes;  // at most kMaxModes, in CompareDisplayModes order
  DWORD dwCurrentMode = 0;            // the remembered index into Modes
  char szAdapterDescription[128] = {};
  char szDisplayName[128] = {};  // friendly name, else the monitor device's text, else \\.\DISPLAYn
  HMONITOR hMonitor = nullptr;
  RECT rcMonitor{};  // desktop coordinates
};

// The settings dialog (template 2003): every setting of the settings key on one page, in the
// installer's language. Its controls edit the tree at once; OK writes to the key what changed and
// what the key lacked, and tells running renderers to reload; Cancel and the close button discard
// the changes. "Run at Windows startup" and the playlist dialog write their values at once.
class CSettingsDlg : public ATL::CDialogImpl<CSettingsDlg> {
 public:
  enum { IDD = 2003 };
  static constexpr DWORD kMaxMonitors = 9;

  // Every member zero or empty.
  CSettingsDlg();
  ~CSettingsDlg() override;
  CSettingsDlg(const CSettingsDlg&) = delete;
  CSettingsDlg& operator=(const CSettingsDlg&) = delete;

  BEGIN_MSG_MAP(CSettingsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    MESSAGE_HANDLER(WM_HSCROLL, OnSliderScroll)
    COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
    COMMAND_HANDLER(IDOK, BN_CLICKED, OnOK)
    COMMAND_HANDLER(1023, BN_CLICKED, OnExitOnMouseMove)
    COMMAND_HANDLER(1013, BN_CLICKED, OnShowBlackScreens)
    COMMAND_HANDLER(1059, BN_CLICKED, OnWidescreenEmulation)
    COMMAND_HANDLER(1069, BN_CLICKED, OnPlayMyMusic)
    COMMAND_HANDLER(1073, BN_CLICKED, OnHighQualityGraphics)
    COMMAND_HANDLER(1076, BN_CLICKED, OnAntialiasing)
    COMMAND_HANDLER(1022, BN_CLICKED, OnEnableSound)
    COMMAND_HANDLER(1032, BN_CLICKED, OnEnableMusic)
    COMMAND_HANDLER(1072, BN_CLICKED, OnRunAtStartup)
    COMMAND_HANDLER(6, BN_CLICKED, OnVisitWebsite)
    COMMAND_HANDLER(4, BN_CLICKED, OnEditPlaylist)
    COMMAND_HANDLER(1012, BN_CLICKED, OnUseDesktopRes)
    COMMAND_HANDLER(1001, CBN_SELENDOK, OnVideoModeChanged)
    COMMAND_HANDLER(1002, CBN_SELENDOK, OnMonitorChanged)
    COMMAND_HANDLER(1058, CBN_SELENDOK, OnAspectRatioChosen)
    COMMAND_HANDLER(1058, CBN_SELCHANGE, OnAspectRatioSelChange)
  END_MSG_MAP()

  // Fills the tree: adapter 0's capabilities and identifier (zero without Direct3D), the
  // hardware-dependent defaults, then the settings key's values over them; remembers what the
  // key held, for the save. 0.
  int LoadSettings();
  // Writes the tree to the settings key: the values that changed since LoadSettings and those
  // the key lacked then; on failure shows the translated registry error box owned by the dialog.
  // 0.
  int SaveSettings();
  // Writes the default of every setting the dialog edits into the tree as an integer; the
  // quality, desktop-resolution, mode and antialiasing defaults follow adapter 0's pixel-shader
  // version and vendor and GetVideoMemory.
  void ApplyHardwareDefaults();
  // Builds the monitor table from Direct3D's adapters and modes, puts a "CurMonitor" outside it
  // back to 0 and starts the front end's analytics session. E_FAIL, with an empty table and no
  // session, without Direct3D or without an adapter that has a usable mode.
  HRESULT InitDisplayModel();
  // The index of monitor m's first mode of that size and format; 0 when there is none (or no
  // such monitor).
  DWORD FindModeIndex(DWORD m, UINT nWidth, UINT nHeight, D3DFORMAT format) const;
  // Builds the monitor table from the display devices instead (the dialog does not): mirroring
  // drivers skipped, each device's first monitor, its adapter by equal device name
  // (FindAdapterByDeviceName), and for a device attached to the desktop its rectangle from the
  // current settings (the primary at (0, 0)) and the monitor there; at most kMaxMonitors
  // entries, each with names and rectangle only.
  void EnumMonitors();

  // The display controls. The monitor list: one item per monitor (item data m) and, with more
  // than one monitor on a multi-head adapter, one "Multi-monitor: %s master" item per monitor
  // (1000 + m); the blank-screen box only for one monitor of several.
  void FillMonitorCombo();
  // The video-mode list of "CurMonitor" with its "Use desktop settings" box, read under the
  // per-monitor names ("ModeWidth1", ...; plain names as fallback); the desktop mode is the one
  // the monitor's adapter shows now.
  void FillVideoModeCombo();
  // The six aspect-ratio items, the stored code selected (the first item for a code none has).
  void FillAspectRatioCombo(HWND hCombo);
  // Enables "Widescreen emulation" for aspect code a: 5:4 and 4:3, Autodetect on a desktop
  // narrower than 1.59; never for the wide codes or a code outside 0 to 5.
  void ApplyWidescreenRule(int a);

  // The startup command from the installation directory ("AppPath", else the installer's
  // "InstallLocation"): the quoted renderer path with one backslash before its name, then " /w";
  // empty when no directory is known.
  static std::string GetStartupCommand();

  Node m_settings;
  D3DCAPS9 m_d3dCaps;  // adapter 0's hardware device
  MonitorEntry m_monitors[kMaxMonitors];
  DWORD m_dwNumMonitors = 0;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSliderScroll(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnOK(WORD, WORD, HWND, BOOL&);
  LRESULT OnExitOnMouseMove(WORD, WORD, HWND, BOOL&);
  LRESULT OnShowBlackScreens(WORD, WORD, HWND, BOOL&);
  LRESULT OnWidescreenEmulation(WORD, WORD, HWND, BOOL&);
  LRESULT OnPlayMyMusic(WORD, WORD, HWND, BOOL&);
  LRESULT OnHighQualityGraphics(WORD, WORD, HWND, BOOL&);
  LRESULT OnAntialiasing(WORD, WORD, HWND, BOOL&);
  LRESULT OnEnableSound(WORD, WORD, HWND, BOOL&);
  LRESULT OnEnableMusic(WORD, WORD, HWND, BOOL&);
  LRESULT OnRunAtStartup(WORD, WORD, HWND, BOOL&);
  LRESULT OnVisitWebsite(WORD, WORD, HWND, BOOL&);
  LRESULT OnEditPlaylist(WORD, WORD, HWND, BOOL&);
  LRESULT OnUseDesktopRes(WORD, WORD, HWND, BOOL&);
  LRESULT OnVideoModeChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnMonitorChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnAspectRatioChosen(WORD, WORD, HWND, BOOL&);
  LRESULT OnAspectRatioSelChange(WORD, WORD, HWND, BOOL&);

  // The integer setting (0 when absent or of another kind), and an integer written into the tree.
  int Setting(const char* name) { return m_settings.Get(name).GetInt(); }
  void SetSetting(const std::string& name, int value) { m_settings.Get(name) = NodeValue(value); }
  // The per-monitor setting of monitor m: "<name><m>", else the plain name.
  int MonitorSetting(const char* name, int m);
  // Writes a per-monitor setting: the plain name for monitor 0, "<name><m>" from 1 up.
  void SetMonitorSetting(const char* name, int m, int value);
  // The item data of a drop-down list's chosen item; false when none is chosen.
  static bool ChosenItemData(HWND hCombo, LRESULT* pData);
  // Rewrites a volume or gamma label from its slider's position.
  void UpdateSliderLabel(HWND hLabel, const char* format, int position, bool bGamma);
  // The enabling that follows the sound and music switches and "UsePlaylist".
  void ApplySoundEnabling();

  // The front end's session: the client with its user properties and the dialog's page view;
  // nothing when analytics are off or no client id can be had.
  void StartAnalyticsSession();

  Node m_storedSettings;  // the settings key as LoadSettings found it
  HWND m_hMonitorCombo = nullptr, m_hBlackScreens = nullptr, m_hVideoModeCombo = nullptr, m_hUseDesktop = nullptr;
  HWND m_hGammaSlider = nullptr, m_hGammaLabel = nullptr;
  HWND m_hEnableSound = nullptr, m_hSoundsSlider = nullptr, m_hSoundsLabel = nullptr;
  HWND m_hEnableMusic = nullptr, m_hMusicSlider = nullptr, m_hMusicLabel = nullptr;
  HWND m_hWidescreen = nullptr, m_hAspectCombo = nullptr, m_hQuality = nullptr, m_hAntialiasing = nullptr;
  HWND m_hExitOnMouse = nullptr, m_hRunAtStartup = nullptr, m_hPlayMyMusic = nullptr, m_hEditPlaylist = nullptr;
  HICON m_hIcon = nullptr;
};

// Tests: called with adapter 0's capabilities each time the settings model has read them, to
// stand for another adapter (no full-screen gamma, an adapter group of one). Null: none.
extern void (*g_pfnAdapterCapsHook)(D3DCAPS9& caps);

// The hardware-dependent defaults for pixel-shader version nPixelShader (major x 10 + minor),
// vendor id dwVendor and dwVideoMemoryMiB of video memory, written into the tree as integers.
void ApplyHardwareDefaults(Node& settings, int nPixelShader, DWORD dwVendor, DWORD dwVideoMemoryMiB);

// The first of D32, D24X8, D24S8, D24X4S4, D16 that the adapter takes as a depth-stencil surface
// matching the adapter format as render target; false when none.
bool ChooseDepthStencilFormat(IDirect3D9* pD3D, UINT nAdapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                              D3DFORMAT* pFormat);
// The mode order: larger width first, then larger height, then the smaller format number.
bool CompareDisplayModes(const VideoModeEntry& a, const VideoModeEntry& b);
// The friendly name of the monitor device (WMI's WmiMonitorID whose instance carries the same
// plug-and-play id), at most 63 characters; empty when there is none.
std::string QueryMonitorFriendlyNames(const DISPLAY_DEVICEA& monitor);
// The video memory in bytes of the monitor in the raw "CurMonitor" (WMI), else DirectDraw's
// total; 0 when unknown.
DWORD GetVideoMemory();
// The Direct3D adapter whose identifier carries the display device name; -1 when none does or
// Direct3D cannot be made.
int FindAdapterByDeviceName(const char* deviceName);
// 32 for D3DFMT_A8R8G8B8 and D3DFMT_X8R8G8B8, 16 for D3DFMT_R5G6B5 and D3DFMT_X1R5G5B5, else 0.
UINT BitsPerPixelOfFormat(D3DFORMAT format);

// The system's version as ntdll's RtlGetVersion reports it.
struct OsVersion {
  DWORD dwMajor = 0, dwMinor = 0, dwBuild = 0, dwPlatform = 0;
  std::string servicePack;
};
// All 0 and an empty text when the library or its entry is unavailable.
OsVersion GetOsVersion();

// The front end's analytics client, made by InitDisplayModel unless analytics are off; it sends
// the session's end when the process ends.
std::shared_ptr<GoogleAnalytics4>& FrontendAnalytics();
