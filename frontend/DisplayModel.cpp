// The display and hardware model of the settings dialog: adapters, their usable full-screen
// modes, their monitors and names, the video memory, and the analytics session that starts once
// the model stands.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "FrontendLanguages.h"
#include "ProductNames.h"
#include "SettingsDlg.h"
#include "D3DApplication/d3dapp.h"
#include "Platform/Modules.h"
#include "Platform/Monitors.h"
#include "Platform/Registry.h"
#include "Platform/SystemInfo.h"
#include "Platform/SystemMetrics.h"
#include "Platform/Wmi.h"
#include "Reporting/AnalyticsIds.h"
#include "Reporting/AnalyticsProperties.h"
#include "Reporting/AnalyticsSwitch.h"
#include "Reporting/GoogleAnalytics4.h"
#include "Utils/Helpers.h"

namespace {

// Only modes in these two formats, one of 32 bits and one of 16, can enter a monitor's mode table.
constexpr D3DFORMAT kAllowedFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};

// Releases the Direct3D object on every path out.
struct D3DReference {
  // Takes over the caller's reference without adding one, so the caller must not release the
  // pointer itself.
  explicit D3DReference(IDirect3D9* p) : pD3D(p) {}
  ~D3DReference() {
    if (pD3D) pD3D->Release();
  }
  // A copy would release the same reference a second time.
  D3DReference(const D3DReference&) = delete;
  D3DReference& operator=(const D3DReference&) = delete;
  IDirect3D9* pD3D;
};

// The second "\"-separated part of a device id or instance name.
std::string SecondPart(const std::string& text) {
  // "MONITOR\ABC1234\0001" gives "ABC1234". Text without a backslash gives an empty string, and
  // with just one backslash everything after it is returned.
  const size_t first = text.find('\\');
  if (first == std::string::npos) return {};
  const size_t second = text.find('\\', first + 1);
  return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Copies at most size - 1 characters and a zero.
void CopyText(char* target, size_t size, const char* source) {
  // The size must be at least 1, since 0 would wrap around in the subtraction. The limit also
  // bounds the read, so a longer source is cut and still gets its closing zero.
  const size_t n = strnlen(source, size - 1);
  std::memcpy(target, source, n);
  target[n] = '\0';
}

// The app name: the product's short name with its blanks as underscores.
std::string AnalyticsAppName() {
  std::string name = "Fellbrook";
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

}  // namespace

// Sorts the widest mode first, then the tallest, then by format number, so 1920 x 1080 comes
// before 1280 x 1024. Index 0 is therefore the largest mode, which is what FindModeIndex falls
// back to.
bool CompareDisplayModes(const VideoModeEntry& a, const VideoModeEntry& b) {
  if (a.Width != b.Width) return a.Width > b.Width;
  if (a.Height != b.Height) return a.Height > b.Height;
  return a.Format < b.Format;
}

// Tries the depth formats in the listed order and takes the first that the adapter supports and
// that fits a render target of the adapter's own format. *pFormat is written only on success.
bool ChooseDepthStencilFormat(IDirect3D9* pD3D, UINT nAdapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                              D3DFORMAT* pFormat) {
  for (D3DFORMAT format : {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16}) {
    if (SUCCEEDED(pD3D->CheckDeviceFormat(nAdapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                          format)) &&
        SUCCEEDED(pD3D->CheckDepthStencilMatch(nAdapter, deviceType, adapterFormat, adapterFormat, format))) {
      *pFormat = format;
      return true;
    }
  }
  return false;
}

// Joins the Windows display device to the monitor records through the second part of both ids. An
// empty result means no name was found, and the caller then uses the device's own description.
std::string QueryMonitorFriendlyNames(const DISPLAY_DEVICEA& monitor) {
  const std::string key = SecondPart(monitor.DeviceID);
  if (key.empty()) return {};
  std::string name;
  for (const platform::MonitorID& id : platform::MonitorIDs()) {
    // The loop does not stop at a match, so when several records share the key the last one
    // supplies the name.
    if (SecondPart(id.InstanceName) != key) continue;
    // Never past the name's own length, and at most 63 characters.
    name = id.UserFriendlyName.substr(0, 63);
  }
  return name;
}

// Returns bytes, which ApplyHardwareDefaults shifts down to MiB. The adapter's memory as reported
// by WMI is preferred; the total from the video memory query is the fallback, and 0 means neither
// gave a figure.
DWORD GetVideoMemory() {
  if (IDirect3D9* pCreated = Direct3DCreate9(D3D_SDK_VERSION)) {
    D3DReference d3d(pCreated);
    std::string raw;
    ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "CurMonitor", raw, true);
    // The raw registry text has two characters before the number, and atoi skips a blank after
    // them: "3: 2" gives 2. Shorter text gives 0, and a number beyond the adapters, or a negative
    // one turned huge by the cast, is set to 0 below.
    UINT nMonitor = raw.size() >= 2 ? static_cast<UINT>(std::atoi(raw.c_str() + 2)) : 0;
    if (nMonitor >= d3d.pD3D->GetAdapterCount()) nMonitor = 0;
    DWORD dwAdapterRam = 0;
    GetAdapterMemoryFromWmi(d3d.pD3D->GetAdapterMonitor(nMonitor), &dwAdapterRam);
    if (dwAdapterRam != 0) return dwAdapterRam;
  }
  DWORD dwTotal = 0;
  return SUCCEEDED(platform::GetAvailableVidMem(DDSCAPS_VIDEOMEMORY, &dwTotal)) ? dwTotal : 0;
}

// Links a Windows display device to its Direct3D ordinal by comparing device names. The result is
// -1 both when Direct3D is unavailable and when no adapter has that name, so it must be tested
// before use as an ordinal.
int FindAdapterByDeviceName(const char* deviceName) {
  IDirect3D9* pCreated = Direct3DCreate9(D3D_SDK_VERSION);
  if (!pCreated) return -1;
  D3DReference d3d(pCreated);
  const UINT nAdapters = d3d.pD3D->GetAdapterCount();
  for (UINT a = 0; a < nAdapters; ++a) {
    D3DADAPTER_IDENTIFIER9 identifier{};
    if (SUCCEEDED(d3d.pD3D->GetAdapterIdentifier(a, 0, &identifier)) && std::strcmp(identifier.DeviceName, deviceName) == 0)
      return static_cast<int>(a);
  }
  return -1;
}

// Formats outside the four listed give 0, so a caller must not divide by the result untested.
UINT BitsPerPixelOfFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
      return 16;
    default:
      return 0;
  }
}

// Asks RtlGetVersion, which is not subject to the compatibility answers GetVersionEx gives to
// programs without a matching manifest. If the library, the function or the call fails, the
// default-constructed OsVersion is returned.
OsVersion GetOsVersion() {
  using RtlGetVersionFn = NTSTATUS (*)(PRTL_OSVERSIONINFOW);
  OsVersion version;
  HMODULE hNtdll = LoadLibraryA("ntdll.dll");
  if (!hNtdll) return version;
  auto pfn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(hNtdll, "RtlGetVersion")));
  RTL_OSVERSIONINFOW info{};
  // The structure's size has to be filled in before the call.
  info.dwOSVersionInfoSize = sizeof info;
  if (pfn && pfn(&info) == STATUS_SUCCESS) {
    version.dwMajor = info.dwMajorVersion;
    version.dwMinor = info.dwMinorVersion;
    version.dwBuild = info.dwBuildNumber;
    version.dwPlatform = info.dwPlatformId;
    for (const WCHAR* p = info.szCSDVersion; *p && p != std::end(info.szCSDVersion); ++p)
      version.servicePack += *p < 0x80 ? static_cast<char>(*p) : '?';
  }
  FreeLibrary(hNtdll);
  return version;
}

// Fills the table from the Windows display devices instead of Direct3D. The entries have names,
// rectangles and adapter ordinals but no modes, and FillMonitorCombo passes over entries without
// modes.
void CSettingsDlg::EnumMonitors() {
  m_dwNumMonitors = 0;
  DISPLAY_DEVICEA display{};
  display.cb = sizeof display;
  // The size member is set again before each call, as EnumDisplayDevices requires it. Skipped
  // devices advance i but not the table count, so the table has no gaps.
  for (DWORD i = 0; m_dwNumMonitors < kMaxMonitors && EnumDisplayDevicesA(nullptr, i, &display, 0);
       ++i, display.cb = sizeof display) {
    if (display.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    // A device off the desktop drives no monitor of the table.
    if (!(display.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    DISPLAY_DEVICEA monitor{};
    monitor.cb = sizeof monitor;
    // Asks for the first monitor on this device. If there is none, the zeroed structure leaves the
    // display name empty.
    EnumDisplayDevicesA(display.DeviceName, 0, &monitor, 0);

    MonitorEntry& entry = m_monitors[m_dwNumMonitors];
    // Clears whatever an earlier enumeration left in this slot, including its modes.
    entry = MonitorEntry();
    CopyText(entry.szAdapterDescription, sizeof entry.szAdapterDescription, display.DeviceString);
    CopyText(entry.szDisplayName, sizeof entry.szDisplayName, monitor.DeviceString);
    entry.nAdapterOrdinal = FindAdapterByDeviceName(display.DeviceName);
    DEVMODEA settings{};
    settings.dmSize = sizeof settings;
    EnumDisplaySettingsA(display.DeviceName, ENUM_CURRENT_SETTINGS, &settings);
    const bool bPrimary = display.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE;
    // The primary display's top left corner is the origin of the virtual desktop; other displays
    // take their position from the current settings, which can be negative to the left of it or
    // above.
    entry.rcMonitor.left = bPrimary ? 0 : settings.dmPosition.x;
    entry.rcMonitor.top = bPrimary ? 0 : settings.dmPosition.y;
    entry.rcMonitor.right = entry.rcMonitor.left + static_cast<LONG>(settings.dmPelsWidth);
    entry.rcMonitor.bottom = entry.rcMonitor.top + static_cast<LONG>(settings.dmPelsHeight);
    // Gives null when the rectangle touches no monitor, instead of silently choosing the nearest
    // one.
    entry.hMonitor = MonitorFromRect(&entry.rcMonitor, MONITOR_DEFAULTTONULL);
    ++m_dwNumMonitors;
  }
}

// Width, height and format must all match. The result 0 can mean the first mode, no match or a bad
// monitor index, so callers cannot detect a miss; they get the largest mode instead.
DWORD CSettingsDlg::FindModeIndex(DWORD m, UINT nWidth, UINT nHeight, D3DFORMAT format) const {
  if (m >= m_dwNumMonitors) return 0;
  const std::vector<VideoModeEntry>& modes = m_monitors[m].Modes;
  for (size_t i = 0; i < modes.size(); ++i)
    if (modes[i].Width == nWidth && modes[i].Height == nHeight && modes[i].Format == format) return static_cast<DWORD>(i);
  return 0;
}

// Builds one table entry per adapter in steps: collect modes, sort and cap them, test their
// formats, drop what cannot be used, then name the monitor and find its remembered mode. It fails
// when Direct3D is missing or no adapter keeps a mode.
HRESULT CSettingsDlg::InitDisplayModel() {
  IDirect3D9* pCreated = Direct3DCreate9(D3D_SDK_VERSION);
  if (!pCreated) return E_FAIL;
  {
    D3DReference d3d(pCreated);
    IDirect3D9* pD3D = d3d.pD3D;
    // The first adapter's capabilities stand for the whole machine: FillMonitorCombo reads the
    // group size from them and ApplyHardwareDefaults the pixel shader version.
    pD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_d3dCaps);
    if (g_pfnAdapterCapsHook) g_pfnAdapterCapsHook(m_d3dCaps);
    m_dwNumMonitors = 0;
    const UINT nAdapters = pD3D->GetAdapterCount();
    // The adapter number and the table index part ways once an adapter is left out, which is why
    // each entry records its own ordinal.
    for (UINT a = 0; a < nAdapters && m_dwNumMonitors < kMaxMonitors; ++a) {
      MonitorEntry entry;
      entry.nAdapterOrdinal = static_cast<int>(a);
      pD3D->GetAdapterIdentifier(a, 0, &entry.AdapterIdentifier);
      pD3D->GetAdapterDisplayMode(a, &entry.DesktopMode);
      pD3D->GetDeviceCaps(a, D3DDEVTYPE_HAL, &entry.Caps);

      // Each size and format once, whatever the refresh rate; the cap applies to the sorted
      // list, so the largest modes are the ones kept.
      std::vector<VideoModeEntry> modes;
      for (D3DFORMAT format : kAllowedFormats) {
        const UINT nModes = pD3D->GetAdapterModeCount(a, format);
        for (UINT i = 0; i < nModes; ++i) {
          D3DDISPLAYMODE mode{};
          if (FAILED(pD3D->EnumAdapterModes(a, format, i, &mode))) continue;
          // Modes narrower than 640 or lower than 480 are not offered.
          if (mode.Width < 640 || mode.Height < 480) continue;
          const bool bListed = std::any_of(modes.begin(), modes.end(), [&](const VideoModeEntry& e) {
            return e.Width == mode.Width && e.Height == mode.Height && e.Format == format;
          });
          // The behaviour 0 and the unknown depth format are placeholders until the format tests
          // below fill them in.
          if (!bListed) modes.push_back({mode.Width, mode.Height, format, 0, D3DFMT_UNKNOWN});
        }
      }
      std::sort(modes.begin(), modes.end(), CompareDisplayModes);
      if (modes.size() > MonitorEntry::kMaxModes) modes.resize(MonitorEntry::kMaxModes);

      // Gathers the distinct formats so that the device is tested once per format rather than once
      // per mode. The desktop's format is tested too, but affects the table only if a listed mode
      // uses it.
      std::vector<D3DFORMAT> formats{entry.DesktopMode.Format};
      for (const VideoModeEntry& mode : modes)
        if (std::find(formats.begin(), formats.end(), mode.Format) == formats.end()) formats.push_back(mode.Format);
      // Adapters with hardware transform and lighting get hardware vertex processing, the others
      // software. The choice is the same for every mode of the adapter.
      const DWORD dwBehavior = (entry.Caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                                                      : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
      struct Usable {
        D3DFORMAT format;
        D3DFORMAT depthStencil;
      };
      std::vector<Usable> usable;
      for (D3DFORMAT format : formats) {
        D3DFORMAT depthStencil = D3DFMT_UNKNOWN;
        // FALSE asks about full-screen use. A format counts as usable only if the device accepts
        // it for both display and back buffer and a depth format goes with it.
        if (SUCCEEDED(pD3D->CheckDeviceType(a, D3DDEVTYPE_HAL, format, format, FALSE)) &&
            ChooseDepthStencilFormat(pD3D, a, D3DDEVTYPE_HAL, format, &depthStencil))
          usable.push_back({format, depthStencil});
      }
      // Copies in sorted order, so the final table keeps the largest mode first.
      for (VideoModeEntry& mode : modes) {
        auto it = std::find_if(usable.begin(), usable.end(), [&](const Usable& u) { return u.format == mode.Format; });
        if (it == usable.end()) continue;
        mode.dwBehavior = dwBehavior;
        mode.DepthStencilFormat = it->depthStencil;
        entry.Modes.push_back(mode);
      }
      // Leaving here does not use up a table slot; the next adapter gets the same index.
      if (entry.Modes.empty()) continue;

      entry.hMonitor = pD3D->GetAdapterMonitor(a);
      MONITORINFOEXA info{};
      info.cbSize = sizeof info;
      GetMonitorInfoA(entry.hMonitor, &info);
      entry.rcMonitor = info.rcMonitor;
      CopyText(entry.szAdapterDescription, sizeof entry.szAdapterDescription, entry.AdapterIdentifier.Description);
      // The device name is only a first value. The loop below replaces it with the first active
      // monitor's friendly name, or with its device description if there is no friendly name.
      CopyText(entry.szDisplayName, sizeof entry.szDisplayName, info.szDevice);
      DISPLAY_DEVICEA device{};
      device.cb = sizeof device;
      for (DWORD i = 0; EnumDisplayDevicesA(info.szDevice, i, &device, 0); ++i) {
        if (!(device.StateFlags & DISPLAY_DEVICE_ACTIVE)) continue;
        const std::string friendly = QueryMonitorFriendlyNames(device);
        CopyText(entry.szDisplayName, sizeof entry.szDisplayName, friendly.empty() ? device.DeviceString : friendly.c_str());
        break;
      }

      // The remembered mode: this monitor's own saved mode under the per-monitor name rule.
      const DWORD m = m_dwNumMonitors;
      m_monitors[m] = std::move(entry);
      // The count must grow before the FindModeIndex call below, which answers 0 for any index not
      // yet below the count. The moved-from entry must not be read after this point.
      ++m_dwNumMonitors;
      // For monitor 1 this asks for "ModeWidth1" and passes the plain "ModeWidth" as the second
      // name.
      const auto saved = [&](const char* name) {
        return m_settings.GetOr(FormatString("%s%i", name, static_cast<int>(m)), name).GetInt();
      };
      m_monitors[m].dwCurrentMode = FindModeIndex(m, static_cast<UINT>(saved("ModeWidth")),
                                                  static_cast<UINT>(saved("ModeHeight")),
                                                  static_cast<D3DFORMAT>(saved("ModeFormat")));
    }
  }
  if (m_dwNumMonitors == 0) return E_FAIL;
  const int nCurMonitor = m_settings.Get("CurMonitor").GetInt();
  // A saved choice can point past the table when fewer monitors are present: index 2 with two
  // monitors becomes 0. This also guards the later lookups that use the setting as an index.
  if (nCurMonitor < 0 || static_cast<DWORD>(nCurMonitor) >= m_dwNumMonitors) m_settings.Get("CurMonitor") = NodeValue(0);
  StartAnalyticsSession();
  return S_OK;
}

// Runs only after the table is complete, because the screen count and sizes are read from it.
void CSettingsDlg::StartAnalyticsSession() {
  if (IsAnalyticsDisabled()) return;
  const std::string appName = AnalyticsAppName();
  bool bNew = false;
  const std::string clientId = GetClientGuid(bNew);
  // Without a client id no session object is created, and the shared pointer keeps what it held.
  if (clientId.empty()) return;
  std::shared_ptr<GoogleAnalytics4>& pAnalytics = FrontendAnalytics();
  // The pointer is a reference to the shared one, so this assignment makes the session available
  // to the rest of the front end.
  pAnalytics = std::make_shared<GoogleAnalytics4>(NextSessionCount(), bNew, clientId);
  pAnalytics->SetAppName(appName);
  pAnalytics->SetAppVersion("1.1.6");
  char text[64];
  std::snprintf(text, sizeof text, "%ux%u", static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN)),
                static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN)));
  pAnalytics->SetScreenResolution(text);
  const std::string language = GetInstallerLanguage();
  pAnalytics->SetLanguage(language);
  pAnalytics->SetUserProperty("language", language);
  std::string property;
  // The text is sent only when the call reports success; the same buffer is reused for the country
  // and the system language below.
  if (OsVersionText(property)) pAnalytics->SetUserProperty("os_version", property);
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(m_dwNumMonitors));
  pAnalytics->SetUserProperty("screen_count", text);
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    // The first monitor's property has no number and the second starts at 2: the names run
    // "screen_size", "screen_size2", "screen_size3".
    const std::string name = i == 0 ? std::string("screen_size") : FormatString("screen_size%i", static_cast<int>(i + 1));
    const RECT& rc = m_monitors[i].rcMonitor;
    std::snprintf(text, sizeof text, "%ix%i", static_cast<int>(rc.right - rc.left), static_cast<int>(rc.bottom - rc.top));
    pAnalytics->SetUserProperty(name, text);
  }
  if (CountryText(property)) pAnalytics->SetUserProperty("country", property);
  if (OsLanguageText(property)) pAnalytics->SetUserProperty("os_language", property);
  // Sent last, after the session has been given its names and properties.
  pAnalytics->SendScreenView(appName + "/Settings");
}
