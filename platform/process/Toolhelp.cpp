/*
 * Offers the Toolhelp process list from /proc. CreateToolhelp32Snapshot reads an entry for each
 * numbered folder at once, and Process32First and Process32Next then walk that fixed list through
 * Take, so processes started later do not show up. ReadEntry parses the stat file and ExeName
 * finds the program's name. ReadProcFile, which both use, returns an empty string on failure, and
 * they treat that as missing data.
 */
#include "Platform/Errors.h"
#include "Platform/Toolhelp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The entries are filled in before the handle exists and only read afterwards; lock guards the
// cursor next, which callers sharing the handle move together.
class Snapshot : public platform::KernelObject {
 public:
  std::vector<PROCESSENTRY32> entries;
  std::mutex lock;
  size_t next = 0;
};

std::string BaseName(const std::string& path) {
  // Both separators count, since argv[0] may be a Windows path.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's name: from its file when we may read the link, else from how it was started.
std::string ExeName(const std::filesystem::path& dir, const std::string& comm) {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink(dir / "exe", ec).string();
  if (!ec && !exe.empty()) {
    const std::string deleted = " (deleted)";
    // Linux adds this suffix to the link's target once the file has been removed: "/opt/a.exe
    // (deleted)" gives "a.exe".
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    return BaseName(exe);
  }
  const std::string cmdline = platform::ReadProcFile(dir / "cmdline");
  const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  return argv0.empty() ? comm : BaseName(argv0);
}

// One process's entry from /proc/<pid>/stat; false when it has gone meanwhile.
bool ReadEntry(const std::filesystem::path& dir, DWORD pid, PROCESSENTRY32& e) {
  const std::string stat = platform::ReadProcFile(dir / "stat");
  // For "12 (a) b) S 1" the first "(" and the last ")" give the name "a) b".
  const size_t open = stat.find('('), close = stat.rfind(')');  // the name may hold ')' itself
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  const std::string comm = stat.substr(open + 1, close - open - 1);
  std::vector<std::string> fields;  // from field 3 (state) on
  // Skips the ")" and the blank after it, so that fields[0] is field 3.
  size_t i = close + 2;
  while (i < stat.size()) {
    const size_t end = stat.find(' ', i);
    fields.push_back(stat.substr(i, end == std::string::npos ? std::string::npos : end - i));
    if (end == std::string::npos) break;
    i = end + 1;
  }
  // Field n lies at index n - 3: the parent id, field 4, at 1 and the thread count, field 20, at
  // 17, hence at least 18 fields.
  if (fields.size() < 18) return false;
  e = {};
  e.dwSize = sizeof(PROCESSENTRY32);
  e.th32ProcessID = pid;
  e.th32ParentProcessID = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
  e.cntThreads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
  e.pcPriClassBase = 8;  // normal priority
  const std::string name = ExeName(dir, comm);
  // e was zeroed above and the last byte is never written, so a name cut to MAX_PATH - 1
  // characters still ends in a zero.
  std::strncpy(e.szExeFile, name.c_str(), MAX_PATH - 1);
  return true;
}

BOOL Take(HANDLE h, LPPROCESSENTRY32 entry, bool first) {
  auto* s = platform::AcquireHandleAs<Snapshot>(h);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BOOL ok = FALSE;
  // The caller must fill in dwSize before the call; a smaller structure would be overrun by the
  // copy.
  if (!entry || entry->dwSize < sizeof(PROCESSENTRY32)) {
    SetLastError(ERROR_BAD_LENGTH);
  } else {
    std::lock_guard l(s->lock);
    if (first) s->next = 0;
    if (s->next < s->entries.size()) {
      *entry = s->entries[s->next++];
      ok = TRUE;
    } else {
      // The cursor stays at the end, so further calls give the same error until Process32First
      // rewinds it.
      SetLastError(ERROR_NO_MORE_FILES);
    }
  }
  s->Release();
  return ok;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto* snapshot = new Snapshot;
  std::error_code ec;
  // With ec, a /proc that cannot be opened gives an empty snapshot instead of an exception.
  for (const auto& item : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = item.path().filename().string();
    // Only names made of digits alone are process folders.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    PROCESSENTRY32 e;
    // A process that ended since the folder was listed is left out.
    if (ReadEntry(item.path(), static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10)), e))
      snapshot->entries.push_back(e);
  }
  return platform::MakeHandle(snapshot);
}

BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) { return Take(snapshot, entry, true); }

BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) { return Take(snapshot, entry, false); }

namespace platform {

// Plain reads: a stream's buffer throws from inside an iterator when the process behind the
// file has gone (ESRCH), which nothing here could catch.
std::string ReadProcFile(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char chunk[4096];
  // Files in /proc report no useful size, so reading goes on until read returns 0.
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      bytes.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A failure midway drops what was read, so callers never parse half a file.
    if (n < 0) bytes.clear();
    break;
  }
  close(fd);
  return bytes;
}

}  // namespace platform
