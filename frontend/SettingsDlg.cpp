// The settings dialog: its controls over the settings tree, the load and the save, the startup
// box, the web-site button and the playlist button.

#include "SettingsDlg.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "FrontendLanguages.h"
#include "PlaylistDlg.h"
#include "ProductNames.h"
#include "SettingsReload.h"
#include "Platform/Icons.h"
#include "Platform/Registry.h"
#include "Platform/Shell.h"
#include "Reporting/GoogleAnalytics4.h"
#include "Utils/Helpers.h"

void (*g_pfnAdapterCapsHook)(D3DCAPS9& caps) = nullptr;

namespace {

constexpr char kRegistryError[] =
    "Error writing to the system registry. Please NOTE: You need to have sufficient administrative rights to run this "
    "program successfully.";

// Compares byte by byte; the casts matter because tolower is undefined for negative char values.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void Check(HWND hBox, bool bChecked) { SendMessageA(hBox, BM_SETCHECK, bChecked ? BST_CHECKED : BST_UNCHECKED, 0); }
// Any state other than checked, the indeterminate one included, counts as 0.
int CheckState(HWND hBox) { return SendMessageA(hBox, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0; }
void Enable(HWND hWnd, bool bEnabled) { EnableWindow(hWnd, bEnabled ? TRUE : FALSE); }

void SetUpSlider(HWND hSlider, int position) {
  SendMessageA(hSlider, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
  // A position outside 0 to 100 is shown at the nearer end, while the tree keeps the stored number
  // until the slider is moved.
  SendMessageA(hSlider, TBM_SETPOS, TRUE, position);
}

}  // namespace

// The capabilities are a plain structure without an initializer. Zeroed, they read as "no feature"
// if Direct3D cannot be created, which for instance disables the gamma slider.
CSettingsDlg::CSettingsDlg() { std::memset(&m_d3dCaps, 0, sizeof m_d3dCaps); }

CSettingsDlg::~CSettingsDlg() = default;

int CSettingsDlg::LoadSettings() {
  if (IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION)) {
    pD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_d3dCaps);
    // The hook may alter the capabilities in place, so it runs before the defaults and the dialog
    // make use of them.
    if (g_pfnAdapterCapsHook) g_pfnAdapterCapsHook(m_d3dCaps);
    pD3D->GetAdapterIdentifier(0, 0, &m_monitors[0].AdapterIdentifier);
    pD3D->Release();
  }
  // The order matters: the defaults depend on the capabilities read above, and the registry values
  // must come afterwards to replace them.
  ApplyHardwareDefaults();
  // This copy gets no defaults. SaveSettings compares against it, so a setting that has only its
  // default counts as lacking in the key and is written.
  m_storedSettings.LoadFromRegistry(HKEY_LOCAL_MACHINE, kSettingsKey);
  m_settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, kSettingsKey);
  return 0;
}

int CSettingsDlg::SaveSettings() {
  // Values carried through unchanged are left to whoever wrote them last (the renderer writes
  // "ShowFPS" and the wallpaper's sound switches while the dialog may be open).
  if (!m_settings.SaveToRegistry(HKEY_LOCAL_MACHINE, kSettingsKey, &m_storedSettings)) {
    const CLanguages& languages = GetFrontendLanguages();
    MessageBoxA(m_hWnd, languages.TranslateText(kRegistryError).c_str(), languages.TranslateText("Error!").c_str(),
                MB_ICONERROR);
  }
  // The result is 0 after a failed write too; the message box is the only sign of it, and OnOK
  // goes on to close the dialog.
  return 0;
}

std::string CSettingsDlg::GetStartupCommand() {
  std::string directory;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "AppPath", directory, true);
  if (directory.empty()) ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation", directory, true);
  // The tray compares its own path with this command, so there is exactly one separator.
  while (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) directory.pop_back();
  // A value made of nothing but separators has become empty above and also counts as no directory.
  // Otherwise "C:\Saver\" and "C:\Saver" both give "C:\Saver\Fellbrook 3D Screensaver.exe" in
  // quotes, followed by /w.
  if (directory.empty()) return {};
  return "\"" + directory + "\\" + kRendererFileName + "\" /w";
}

int CSettingsDlg::MonitorSetting(const char* name, int m) {
  // For monitor 2, "ModeWidth" is looked up as "ModeWidth2" and then as "ModeWidth".
  return m_settings.GetOr(FormatString("%s%i", name, m), name).GetInt();
}

// The plain name belongs to monitor 0 but is also what MonitorSetting falls back to, so a change
// for monitor 0 shows on every monitor that has no value of its own.
void CSettingsDlg::SetMonitorSetting(const char* name, int m, int value) {
  SetSetting(m < 1 ? std::string(name) : FormatString("%s%i", name, m), value);
}

void CSettingsDlg::UpdateSliderLabel(HWND hLabel, const char* format, int position, bool bGamma) {
  // The translated text is itself the format string, so a translation must keep exactly one
  // conversion of the same kind: a floating-point one for gamma, an integer one for the volumes.
  const std::string translated = GetFrontendLanguages().TranslateText(format);
  char text[256];
  if (bGamma)
    std::snprintf(text, sizeof text, translated.c_str(), static_cast<double>(static_cast<float>(position) / 100.0f + 0.5f));
  else
    std::snprintf(text, sizeof text, translated.c_str(), position);
  SetWindowTextA(hLabel, text);
}

// Reads the tree and not the check boxes, so a handler must store its setting before calling this.
// An absent switch reads as 0 and leaves sound or music enabled. The playlist button needs both
// music and "UsePlaylist".
void CSettingsDlg::ApplySoundEnabling() {
  const bool bSound = Setting("DisableSound") == 0;
  Enable(m_hSoundsSlider, bSound);
  Enable(m_hSoundsLabel, bSound);
  const bool bMusic = Setting("DisableMusic") == 0;
  Enable(m_hMusicSlider, bMusic);
  Enable(m_hMusicLabel, bMusic);
  Enable(m_hPlayMyMusic, bMusic);
  Enable(m_hEditPlaylist, bMusic && Setting("UsePlaylist") != 0);
}

LRESULT CSettingsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CLanguages& languages = GetFrontendLanguages();
  // The language and text block come first because the slider labels and the caption below are
  // translated with them as well.
  languages.SetLanguage(GetInstallerLanguage());
  languages.SetTextBlock(kFrontendTextBlock);
  languages.TranslateWindow(m_hWnd);

  m_hMonitorCombo = GetDlgItem(1002);
  m_hBlackScreens = GetDlgItem(1013);
  m_hVideoModeCombo = GetDlgItem(1001);
  m_hUseDesktop = GetDlgItem(1012);
  m_hGammaSlider = GetDlgItem(1043);
  m_hGammaLabel = GetDlgItem(1042);
  m_hEnableSound = GetDlgItem(1022);
  m_hSoundsSlider = GetDlgItem(1047);
  m_hSoundsLabel = GetDlgItem(1046);
  m_hEnableMusic = GetDlgItem(1032);
  m_hMusicSlider = GetDlgItem(1044);
  m_hMusicLabel = GetDlgItem(1045);
  m_hWidescreen = GetDlgItem(1059);
  m_hAspectCombo = GetDlgItem(1058);
  m_hQuality = GetDlgItem(1073);
  m_hAntialiasing = GetDlgItem(1076);
  m_hExitOnMouse = GetDlgItem(1023);
  m_hRunAtStartup = GetDlgItem(1072);
  m_hPlayMyMusic = GetDlgItem(1069);
  m_hEditPlaylist = GetDlgItem(4);

  // The control handles must be known by now, since the steps below send messages to them. The
  // settings come before the display model, which checks "CurMonitor" in the tree.
  LoadSettings();
  InitDisplayModel();

  // The setting is the opposite of the box: 0 means that the mouse ends the screensaver and the
  // box is checked. The sound and music boxes are reversed in the same way.
  Check(m_hExitOnMouse, Setting("DisableOnMouseActivate") == 0);

  // Without full-screen gamma support the slider is greyed but still shows the stored value.
  const bool bGamma = (m_d3dCaps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) != 0;
  Enable(m_hGammaSlider, bGamma);
  Enable(m_hGammaLabel, bGamma);
  SetUpSlider(m_hGammaSlider, Setting("GammaControl"));
  UpdateSliderLabel(m_hGammaLabel, "Gamma control: %.2f", Setting("GammaControl"), true);

  Check(m_hWidescreen, Setting("WidescreenMode") != 0);
  ApplyWidescreenRule(Setting("MonitorAspectRatio"));
  FillAspectRatioCombo(m_hAspectCombo);

  Check(m_hEnableSound, Setting("DisableSound") == 0);
  SetUpSlider(m_hSoundsSlider, Setting("SoundsVolumePercentage"));
  UpdateSliderLabel(m_hSoundsLabel, "Sounds volume: %.01i%%", Setting("SoundsVolumePercentage"), false);

  // Checked exactly when the renderer's tray would show it checked; without an installation
  // directory there is nothing the box could start.
  const std::string command = GetStartupCommand();
  std::string autorun;
  ReadRegistryString(HKEY_CURRENT_USER, kRunKey, kAutorunValue, autorun, true);
  // The test for an empty command is needed: a missing autorun value also reads as empty, and two
  // empty texts would compare as equal and check the box.
  Check(m_hRunAtStartup, !command.empty() && EqualIgnoringCase(autorun, command));
  Enable(m_hRunAtStartup, !command.empty());

  Check(m_hEnableMusic, Setting("DisableMusic") == 0);
  Check(m_hPlayMyMusic, Setting("UsePlaylist") != 0);
  SetUpSlider(m_hMusicSlider, Setting("MusicVolumePercentage"));
  UpdateSliderLabel(m_hMusicLabel, "Music volume: %.01i%%", Setting("MusicVolumePercentage"), false);
  ApplySoundEnabling();

  // Only level 4 counts as high quality. Any other stored level shows as unchecked and is kept
  // unless the box is clicked, which writes 4 or 0.
  Check(m_hQuality, Setting("GraphicsQuality") == 4);
  Check(m_hAntialiasing, Setting("EnableAntialiasing") != 0);

  // Both lists are built from the monitor table, so they are filled only after InitDisplayModel.
  FillMonitorCombo();
  FillVideoModeCombo();

  char caption[512];
  // A translation must keep both placeholders in this order, the product name first and then the
  // version.
  std::snprintf(caption, sizeof caption, languages.TranslateText("%s %s Configuration").c_str(), kProductDisplayName,
                kProductVersion);
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(caption));
  ShowWindow(SW_SHOWNORMAL);
  m_hIcon = LoadIconA(ATL::detail::ResourceInstance(), MAKEINTRESOURCEA(100));
  if (m_hIcon) SetIcon(m_hIcon, TRUE);
  return TRUE;
}

LRESULT CSettingsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_hIcon) DestroyIcon(m_hIcon);
  m_hIcon = nullptr;
  PostQuitMessage(0);
  return 0;
}

LRESULT CSettingsDlg::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  EndDialog(0);
  return 0;
}

LRESULT CSettingsDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(0);
  return 0;
}

LRESULT CSettingsDlg::OnOK(WORD, WORD, HWND, BOOL&) {
  SaveSettings();
  // Posted after the save, because renderers that reload earlier would still read the old values
  // from the key.
  PostSettingsReload();
  EndDialog(0);
  return 0;
}

LRESULT CSettingsDlg::OnSliderScroll(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // All sliders report through this one message, and lParam says which one moved; it is null for a
  // window's own scroll bar. The position is asked from the slider because the message itself
  // carries it only while the thumb is being dragged or dropped.
  const HWND hSlider = reinterpret_cast<HWND>(lParam);
  if (!hSlider) return 0;
  const int position = static_cast<int>(SendMessageA(hSlider, TBM_GETPOS, 0, 0));
  if (hSlider == m_hSoundsSlider) {
    SetSetting("SoundsVolumePercentage", position);
    UpdateSliderLabel(m_hSoundsLabel, "Sounds volume: %.01i%%", position, false);
  } else if (hSlider == m_hMusicSlider) {
    SetSetting("MusicVolumePercentage", position);
    UpdateSliderLabel(m_hMusicLabel, "Music volume: %.01i%%", position, false);
  } else if (hSlider == m_hGammaSlider) {
    SetSetting("GammaControl", position);
    UpdateSliderLabel(m_hGammaLabel, "Gamma control: %.2f", position, true);
  }
  return 0;
}

LRESULT CSettingsDlg::OnExitOnMouseMove(WORD, WORD, HWND, BOOL&) {
  SetSetting("DisableOnMouseActivate", CheckState(m_hExitOnMouse) ? 0 : 1);
  return 0;
}

LRESULT CSettingsDlg::OnShowBlackScreens(WORD, WORD, HWND, BOOL&) {
  SetSetting("ShowBlackScreens", CheckState(m_hBlackScreens));
  return 0;
}

LRESULT CSettingsDlg::OnWidescreenEmulation(WORD, WORD, HWND, BOOL&) {
  SetSetting("WidescreenMode", CheckState(m_hWidescreen));
  return 0;
}

LRESULT CSettingsDlg::OnPlayMyMusic(WORD, WORD, HWND, BOOL&) {
  SetSetting("UsePlaylist", CheckState(m_hPlayMyMusic));
  // The playlist button depends on the value just stored, so the enabling is worked out again.
  ApplySoundEnabling();
  return 0;
}

LRESULT CSettingsDlg::OnHighQualityGraphics(WORD, WORD, HWND, BOOL&) {
  SetSetting("GraphicsQuality", CheckState(m_hQuality) ? 4 : 0);
  return 0;
}

LRESULT CSettingsDlg::OnAntialiasing(WORD, WORD, HWND, BOOL&) {
  SetSetting("EnableAntialiasing", CheckState(m_hAntialiasing));
  return 0;
}

LRESULT CSettingsDlg::OnEnableSound(WORD, WORD, HWND, BOOL&) {
  SetSetting("DisableSound", CheckState(m_hEnableSound) ? 0 : 1);
  ApplySoundEnabling();
  return 0;
}

LRESULT CSettingsDlg::OnEnableMusic(WORD, WORD, HWND, BOOL&) {
  SetSetting("DisableMusic", CheckState(m_hEnableMusic) ? 0 : 1);
  ApplySoundEnabling();
  return 0;
}

LRESULT CSettingsDlg::OnRunAtStartup(WORD, WORD, HWND, BOOL&) {
  const std::string command = GetStartupCommand();
  // The box is disabled when no directory is known at the start; this covers one that has gone
  // since then, and leaves the autorun value alone.
  if (command.empty()) return 0;
  // Unchecking stores an empty text and does not delete the value; OnInitDialog reads that as
  // unchecked.
  WriteRegistryString(HKEY_CURRENT_USER, kRunKey, kAutorunValue, CheckState(m_hRunAtStartup) ? command : std::string(),
                      true);
  return 0;
}

LRESULT CSettingsDlg::OnVisitWebsite(WORD, WORD, HWND, BOOL&) {
  // The session is empty when analytics are off or could not start; the web site opens all the
  // same.
  if (const std::shared_ptr<GoogleAnalytics4>& pAnalytics = FrontendAnalytics()) pAnalytics->SendEvent("VisitWebsiteClicked");
  const std::string tag = GetFrontendLanguages().GetLanguageTag();
  // Any language other than these three leads to the default site. Each address ends in a slash,
  // so the query can be appended directly.
  const char* site = tag == "de" ? kWebSiteGerman : tag == "fr" ? kWebSiteFrench : tag == "ru" ? kWebSiteRussian : kWebSite;
  const std::string address = std::string(site) + kWebSiteQuery;
  ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return 0;
}

LRESULT CSettingsDlg::OnEditPlaylist(WORD, WORD, HWND, BOOL&) {
  // A new dialog object is made for each click, so it starts from the stored list and not from an
  // earlier, cancelled edit. Its result is ignored because it saves the list itself.
  CPlaylistDlg playlist(kProductDisplayName);
  playlist.DoModal(GetActiveWindow(), 0);
  return 0;
}

// Returns a reference to the one shared slot, so that the client can be put into it later. Until
// then it is null, and callers must test it.
std::shared_ptr<GoogleAnalytics4>& FrontendAnalytics() {
  static std::shared_ptr<GoogleAnalytics4> pAnalytics;
  return pAnalytics;
}
