#pragma once
// The settings dialog of the screensaver file and the front end's settings model it holds: the
// settings tree, adapter 0's capabilities and identifier, and the monitor table of the adapters
// that can run the renderer with their full-screen modes.

#include <memory>
#include <string>
#include <vector>

#include "Platform/Atl.h"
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

  UINT nAdapterOrdinal = 0;  // the adapter's Direct3D ordinal (not always the table index)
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
  END_MSG_MAP()

  // Fills the tree: adapter 0's capabilities and identifier (zero without Direct3D), the
  // hardware-dependent defaults, then the settings key's values over them. 0.
  int LoadSettings();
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

  Node m_settings;
  D3DCAPS9 m_d3dCaps;  // adapter 0's hardware device
  MonitorEntry m_monitors[kMaxMonitors];
  DWORD m_dwNumMonitors = 0;

 private:
  // The front end's session: the client with its user properties and the dialog's page view;
  // nothing when analytics are off or no client id can be had.
  void StartAnalyticsSession();
};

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

// The front end's analytics client, made by InitDisplayModel unless analytics are off; it sends
// the session's end when the process ends.
std::shared_ptr<GoogleAnalytics4>& FrontendAnalytics();
