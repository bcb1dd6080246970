#include "Platform/ShellFolders.h"

#include "Platform/Errors.h"
#include "Platform/Paths.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

fs::path ConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return config && *config ? fs::path(config) : Home() / ".config";
}

// XDG_PICTURES_DIR of user-dirs.dirs ("$HOME/..." or an absolute path), else ~/Pictures.
fs::path Pictures() {
  std::ifstream dirs(ConfigHome() / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=\"";
  while (std::getline(dirs, line)) {
    if (line.compare(0, key.size(), key) != 0 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.compare(0, 5, "$HOME") == 0) return Home() / fs::path(value.substr(5)).relative_path();
    if (!value.empty() && value[0] == '/') return value;
  }
  return Home() / "Pictures";
}

// The Linux folder of a csidl (without CSIDL_FLAG_CREATE); empty for one the layer lacks.
fs::path FolderOf(int csidl) {
  switch (csidl) {
    case CSIDL_APPDATA: return ConfigHome();
    case CSIDL_PROGRAM_FILES: return platform::DriveC() / "Program Files";
    case CSIDL_MYPICTURES: return Pictures();
    default: return {};
  }
}

}  // namespace

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
  const fs::path folder = FolderOf(csidl & ~CSIDL_FLAG_CREATE);
  if (folder.empty() || !pszPath) return E_INVALIDARG;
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
