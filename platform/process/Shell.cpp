/*
 * Carries out ShellExecuteA on Linux. An address such as "mailto:x" goes straight to xdg-open.
 * Other names are translated to a Linux path, with PATH as a fallback for bare names, and then
 * either started through Spawn, when they are executable files, or handed to xdg-open. Results
 * travel as INT_PTR codes until Result casts them to the handle type the API returns.
 */
#include "Platform/Errors.h"
#include "Platform/Shell.h"

#include "CommandLine.h"
#include "Platform/Paths.h"
#include "Spawn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <strings.h>

using namespace platform;

namespace {

HINSTANCE Result(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

// Callers of ShellExecute take a value above 32 as success.
constexpr INT_PTR kStarted = 42;

// "scheme:" with at least two characters, so that a drive letter is no scheme.
bool IsAddress(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  // "C:\x" stops at i = 1 and is a path; "mailto:x" stops at i = 6 and is an address.
  return i >= 2 && i < s.size() && s[i] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
}

INT_PTR ErrorResult(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY: return SE_ERR_OOM;
    default: return SE_ERR_NOASSOC;
  }
}

INT_PTR Open(const std::string& target) {
  // posix_spawnp reports a missing opener as ENOENT; for the caller that is "no association".
  return Spawn("xdg-open", {"xdg-open", target}, "", true) ? kStarted : SE_ERR_NOASSOC;
}

std::string InPath(const std::string& name) {
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      const std::string candidate = dir + "/" + name;
      if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return {};
}

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT) {
  // A null or empty operation counts as "open".
  if (operation && operation[0] && strcasecmp(operation, "open") != 0) return Result(SE_ERR_NOASSOC);
  if (!file || !file[0]) return Result(SE_ERR_FNF);
  const std::string name = file;
  if (IsAddress(name)) return Result(Open(name));

  std::string folder;
  if (directory && directory[0]) {
    folder = HostPath(directory);
    struct stat st{};
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Result(SE_ERR_PNF);
  }
  // A relative name lies in the given folder.
  const bool relative = name[0] != '/' && name[0] != '\\' && !(name.size() > 1 && name[1] == ':');
  // The join uses the folder's Windows form, because HostPath translates the joined name as a
  // whole.
  std::string host = HostPath(relative && !folder.empty() ? std::string(directory) + "\\" + name : name);
  if (host.empty()) return Result(SE_ERR_PNF);
  struct stat st{};
  if (stat(host.c_str(), &st) != 0) {
    const bool bare = name.find_first_of("\\/:") == std::string::npos;
    const std::string found = bare ? InPath(name) : std::string();
    if (found.empty()) {
      const std::filesystem::path parent = std::filesystem::path(host).parent_path();
      return Result(parent.empty() || std::filesystem::is_directory(parent) ? SE_ERR_FNF : SE_ERR_PNF);
    }
    host = found;
    // st still belongs to the failed lookup; the folder test below needs the file found in PATH.
    stat(host.c_str(), &st);
  }
  host = std::filesystem::absolute(host).string();
  // Folders and files without execute permission are documents to open, not programs to run.
  if (S_ISDIR(st.st_mode) || access(host.c_str(), X_OK) != 0) return Result(Open(host));

  // The quoted name becomes argv[0] even with blanks: a b.exe with parameters /x "c d" gives three
  // entries, the last being c d.
  std::string line = "\"" + name + "\"";
  if (parameters && parameters[0]) line += std::string(" ") + parameters;
  if (!Spawn(host, SplitCommandLine(line), folder, false)) return Result(ErrorResult(GetLastError()));
  return Result(kStarted);
}
