#include "Platform/ShellFolders.h"

#include "Platform/Errors.h"
#include "Platform/Locations.h"
#include "Platform/Paths.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Folders below the home folder are empty when the user has none.
fs::path BelowHome(const fs::path& relative) {
  const fs::path home = platform::HomeFolder();
  return home.empty() ? fs::path() : home / relative;
}

fs::path ConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return config && *config ? fs::path(config) : BelowHome(".config");
}

// XDG_PICTURES_DIR of user-dirs.dirs ("$HOME/..." or an absolute path), else ~/Pictures.
fs::path Pictures() {
  const fs::path config = ConfigHome();
  std::ifstream dirs;
  if (!config.empty()) dirs.open(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=\"";
  while (std::getline(dirs, line)) {
    if (line.compare(0, key.size(), key) != 0 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.compare(0, 5, "$HOME") == 0) return BelowHome(fs::path(value.substr(5)).relative_path());
    if (!value.empty() && value[0] == '/') return value;
  }
  return BelowHome("Pictures");
}

// The Linux folder of a csidl (without CSIDL_FLAG_CREATE): nothing for one the layer lacks, an
// empty path for a folder below a home folder that the user does not have.
std::optional<fs::path> FolderOf(int csidl) {
  switch (csidl) {
    case CSIDL_APPDATA: return ConfigHome();
    case CSIDL_PROGRAM_FILES: return platform::DriveC() / "Program Files";
    case CSIDL_MYPICTURES: return Pictures();
    default: return std::nullopt;
  }
}

}  // namespace

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
  const std::optional<fs::path> known = FolderOf(csidl & ~CSIDL_FLAG_CREATE);
  if (!known || !pszPath) return E_INVALIDARG;
  const fs::path& folder = *known;
  if (folder.empty()) return E_FAIL;
  std::error_code ec;
  if (csidl & CSIDL_FLAG_CREATE) fs::create_directories(folder, ec);
  const std::string path = platform::WindowsPath(folder);
  if (path.size() >= MAX_PATH) return E_FAIL;
  std::memcpy(pszPath, path.c_str(), path.size() + 1);
  return fs::is_directory(folder, ec) ? S_OK : S_FALSE;
}

BOOL SHGetSpecialFolderPathA(HWND hwndOwner, LPSTR pszPath, int csidl, BOOL fCreate) {
  return SHGetFolderPathA(hwndOwner, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, pszPath) == S_OK;
}
