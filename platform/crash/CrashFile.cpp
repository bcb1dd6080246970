#include "CrashFile.h"

#include "Platform/DbgHelp.h"
#include "Platform/Modules.h"
#include "Platform/Paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// Every program that dumps prepares its file first, so the module is registered with it.
const bool g_registered = platform::RegisterModule("dbghelp.dll", {{"MiniDumpWriteDump", &MiniDumpWriteDump}});

constexpr size_t kMaxName = 256;

// The prepared folder and name; set before any crash, read in the handler.
std::atomic<int> g_folder{-1};
char g_name[kMaxName] = {};

// The open crash file; its address is the handle.
struct CrashFile {
  int fd = -1;
} g_file;

}  // namespace

namespace platform {

bool PrepareCrashFile(const char* path) {
  (void)g_registered;
  std::string host = path && *path == '/' ? std::string(path) : HostPath(path ? path : "");
  const size_t slash = host.find_last_of('/');
  if (host.empty() || slash == std::string::npos || host.size() - slash - 1 >= kMaxName || slash + 1 == host.size())
    return false;
  const std::string folder = slash == 0 ? "/" : host.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const int old = g_folder.exchange(-1);
  if (old >= 0) close(old);
  std::memset(g_name, 0, sizeof g_name);
  std::memcpy(g_name, host.c_str() + slash + 1, host.size() - slash - 1);
  g_folder = fd;
  return true;
}

HANDLE CreateCrashFile() {
  const int folder = g_folder.load();
  if (folder < 0 || g_file.fd >= 0) return INVALID_HANDLE_VALUE;
  // Removed first, so that O_EXCL refuses anything made in its place meanwhile, link or file.
  unlinkat(folder, g_name, 0);
  const int fd = openat(folder, g_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  g_file.fd = fd;
  return &g_file;
}

BOOL CloseCrashFile(HANDLE hFile) {
  if (hFile != &g_file || g_file.fd < 0) return FALSE;
  close(g_file.fd);
  g_file.fd = -1;
  return TRUE;
}

void DeleteCrashFile() {
  const int folder = g_folder.load();
  if (folder >= 0) unlinkat(folder, g_name, 0);
}

namespace crash {

int CrashFileDescriptor(HANDLE hFile) { return hFile == &g_file ? g_file.fd : -1; }

}  // namespace crash

}  // namespace platform
