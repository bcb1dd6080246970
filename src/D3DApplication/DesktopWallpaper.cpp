/*
 * Swaps the user's desktop picture, picture style and desktop colour for the overlay's own, and
 * puts them back afterwards. SaveDesktopSettings has to run before RestoreDesktopSettings, which
 * refuses to work without m_bSaved. The saved values live both in the record and under kSavedKey
 * in the registry, and the registry copy outlasts the process. RestoreLeftSettings loads that copy
 * into a temporary record and runs the ordinary restore on it.
 */
#include "D3DApplication/DesktopWallpaper.h"

#include <cstdlib>
#include <cstring>

#include "Utils/Helpers.h"

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";
// Where the user's settings wait while the overlay has the desktop.
const char kSavedKey[] = "Software\\Quillmere\\Wallpaper saved desktop";

// A failed read gives empty text; pbRead lets a caller tell that from a value that is really
// empty.
std::string ReadStyle(bool* pbRead = nullptr) {
  std::string style;
  const bool bRead = SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", style, false));
  if (!bRead) style.clear();
  if (pbRead) *pbRead = bRead;
  return style;
}

// Writes a REG_SZ value of the desktop key without its terminating zero; the key is closed in
// every case.
void WriteDesktopText(const char* name, const std::string& text) {
  HKEY hKey = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
  RegFlushKey(hKey);
  RegCloseKey(hKey);
}

std::string CurrentWallpaper() {
  // Zeroed first, so a call that writes nothing yields an empty path.
  char path[260] = {};
  SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof path, path, 0);
  return path;
}

void SetWallpaper(const std::string& path) {
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(path.c_str()), SPIF_SENDCHANGE);
}

bool SetBackgroundColor(COLORREF color) {
  const INT element = COLOR_BACKGROUND;
  return SetSysColors(1, &element, &color) != FALSE;
}

// The settings kept in the store; false when none are.
bool ReadKept(std::string* pStyle, std::string* pWallpaper, COLORREF* pBackground) {
  std::string background;
  // Read first as the marker of a whole set: without it the style and picture outputs stay
  // untouched.
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kSavedKey, "Background", background, false))) return false;
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kSavedKey, "WallpaperStyle", *pStyle, false))) pStyle->clear();
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kSavedKey, "WallPaper", *pWallpaper, false))) pWallpaper->clear();
  *pBackground = static_cast<COLORREF>(std::strtoul(background.c_str(), nullptr, 10));
  return true;
}

void Keep(const std::string& style, const std::string& wallpaper, COLORREF background) {
  // The colour goes last: its presence says the set is whole.
  WriteRegistryString(HKEY_CURRENT_USER, kSavedKey, "WallpaperStyle", style, false);
  WriteRegistryString(HKEY_CURRENT_USER, kSavedKey, "WallPaper", wallpaper, false);
  // Stored as decimal text, which ReadKept parses in base 10: 0x00100010 is kept as "1048592".
  WriteRegistryString(HKEY_CURRENT_USER, kSavedKey, "Background", std::to_string(background), false);
}

void Forget() {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSavedKey, 0, KEY_SET_VALUE, &hKey) != ERROR_SUCCESS) return;
  // The marker goes first, so a removal cut short leaves a set that ReadKept treats as absent.
  RegDeleteValueA(hKey, "Background");
  RegDeleteValueA(hKey, "WallPaper");
  RegDeleteValueA(hKey, "WallpaperStyle");
  RegFlushKey(hKey);
  RegCloseKey(hKey);
}

}  // namespace

DesktopWallpaper::DesktopWallpaper() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  // Keeps the trailing backslash: "C:\A\b.exe" becomes "C:\A\". Without any backslash npos + 1
  // wraps to 0 and the whole text is erased, leaving a relative file name.
  folder.erase(folder.find_last_of('\\') + 1);
  m_strBackgroundPicture = folder + "Background.bmp";
}

DesktopWallpaper::~DesktopWallpaper() { delete m_pOverlayRenderer; }

HRESULT DesktopWallpaper::SaveDesktopSettings() {
  m_bSaved = false;
  // Settings left by a renderer that never gave them back are the user's; the current ones are
  // that renderer's own.
  if (!ReadKept(&m_strSavedStyle, &m_strSavedWallpaper, &m_savedBackground)) {
    m_savedBackground = GetSysColor(COLOR_BACKGROUND);
    m_strSavedStyle = ReadStyle();
    m_strSavedWallpaper = CurrentWallpaper();
    Keep(m_strSavedStyle, m_strSavedWallpaper, m_savedBackground);
  }
  m_bSaved = true;
  return S_OK;
}

HRESULT DesktopWallpaper::ApplyBackgroundWallpaper() {
  // "2" means stretched. It is written before the picture is set, because the system reads the
  // style at that moment.
  WriteDesktopText("WallpaperStyle", "2");
  SetWallpaper(m_strBackgroundPicture);
  InvalidateRect(nullptr, nullptr, TRUE);
  return S_OK;
}

bool DesktopWallpaper::IsWallpaperStyleChanged() {
  bool bRead = false;
  const std::string style = ReadStyle(&bRead);
  // An unreadable style counts as changed, so the restore leaves it alone.
  return !bRead || style != "2";
}

HRESULT DesktopWallpaper::RestoreDesktopSettings() {
  if (!m_bSaved) return E_FAIL;
  if (!IsWallpaperStyleChanged()) WriteDesktopText("WallpaperStyle", m_strSavedStyle);
  const std::string current = CurrentWallpaper();
  if (current == m_strBackgroundPicture) {
    SetWallpaper(m_strSavedWallpaper);
  } else if (!IsWallpaperStyleChanged()) {
    // The user chose another picture meanwhile: it stays, set once more for its style.
    SetWallpaper(CurrentWallpaper());
  }
  HRESULT hr = S_OK;
  // The desktop colour is put back only while it is still the key; any other colour was chosen
  // meanwhile and stays.
  if (m_bColorKeyMode && GetSysColor(COLOR_BACKGROUND) == m_colorKey &&
      !SetBackgroundColor(m_savedBackground))
    hr = E_FAIL;
  // After a failure the stored copy remains, so a later start can try again.
  if (SUCCEEDED(hr)) Forget();
  return hr;
}

HRESULT DesktopWallpaper::SetColorKey(COLORREF) {
  if (!m_pCurrentRenderer || !m_bActive) return E_FAIL;
  m_colorKey = kWallpaperColorKey;
  HRESULT hr = m_pCurrentRenderer->SetColorKey(m_colorKey);
  // The renderer takes the key first; the desktop is recoloured only when it answers exactly S_OK.
  if (hr == S_OK && m_bColorKeyMode && !SetBackgroundColor(m_colorKey)) hr = E_FAIL;
  return hr;
}

bool DesktopWallpaper::RestoreLeftSettings() {
  DesktopWallpaper left;
  if (!ReadKept(&left.m_strSavedStyle, &left.m_strSavedWallpaper, &left.m_savedBackground)) return false;
  // Set by hand to pass the checks in RestoreDesktopSettings, which otherwise returns early or
  // skips the colour.
  left.m_bSaved = true;
  left.m_bColorKeyMode = true;
  left.m_colorKey = kWallpaperColorKey;
  left.RestoreDesktopSettings();
  // True says that settings were found, not that giving them back succeeded.
  return true;
}
