/*
 * Translates between Windows-style paths and Linux ones. Parse turns a path into a host root and a
 * list of components without looking them up; Resolve then walks those components on disk,
 * ignoring case where the exact name is missing, and records how far it got. WindowsPath goes the
 * other way, showing what lies under the drive C folder as C: and the rest as Z:. The current
 * directory is the process's own, so relative paths depend on state that SetCurrentDirectoryA
 * changes.
 */
#include "Platform/Paths.h"

#include "Platform/Errors.h"
#include "Platform/Locations.h"
#include "Platform/Strings.h"
#include "Resolve.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A drive letter's Linux folder; empty for a drive the layer does not have.
std::string DriveRoot(char letter) {
  switch (letter) {
    case 'C': case 'c': return DriveC().string();
    case 'Z': case 'z': return "/";
    default: return {};
  }
}

std::string CurrentHostDirectory() {
  // The current directory may have been deleted; the root then stands in, so callers get an
  // absolute path in any case.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

// The real name in folder that equals name ignoring case (the first in byte order when several
// do); empty when none does.
std::string MatchIgnoringCase(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  const std::u32string wanted = FoldCase(name);
  std::string best;
  while (dirent* e = readdir(dir)) {
    std::string_view candidate = e->d_name;
    if (candidate == "." || candidate == "..") continue;
    // Taking the smallest name in byte order makes the choice independent of the order readdir
    // delivers. The cheap comparison runs first and saves folding names that could not win.
    if ((best.empty() || candidate < best) && FoldCase(candidate) == wanted) best = candidate;
  }
  closedir(dir);
  return best;
}

std::string Join(const std::string& folder, const std::string& name) {
  // Avoids a double slash below "/". The folder must not be empty, because back() is called on it.
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The host root and the components below it that path names, before any look-up.
struct Parsed {
  std::string root;
  std::vector<std::string> parts;
  // When this is not ERROR_SUCCESS, root and parts must not be used.
  DWORD error = ERROR_SUCCESS;
};

void AppendComponents(std::string_view rest, std::vector<std::string>& parts) {
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (part == "..") {
      // At the root ".." has no effect: with parts holding "dir", the rest "..\..\x" leaves only
      // "x". This is done on the text, before any link is followed.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
}

// The current directory as a drive root and components below it.
Parsed CurrentDirectory() {
  Parsed p;
  const std::string cwd = CurrentHostDirectory();
  // Going through the Windows form splits a directory inside drive C into that drive's root and
  // the components below it. Without this ".." could climb out of the drive, and Parse could not
  // compare roots.
  const std::string windows = WindowsPath(cwd);
  p.root = DriveRoot(windows[0]);
  AppendComponents(std::string_view(windows).substr(2), p.parts);
  return p;
}

// Chooses the root and starting components from the form of the path, then appends the rest.
Parsed Parse(std::string_view path) {
  Parsed p;
  if (path.empty()) {
    p.error = ERROR_PATH_NOT_FOUND;
    return p;
  }
  // The long-path prefix changes nothing here.
  if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\") path.remove_prefix(4);
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\.\device" or "\\server\share": neither exists on this system.
    p.error = path.size() >= 3 && path[2] == '.' ? ERROR_FILE_NOT_FOUND : ERROR_BAD_NETPATH;
    return p;
  }
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    p.root = DriveRoot(path[0]);
    if (p.root.empty()) {
      p.error = ERROR_PATH_NOT_FOUND;
      return p;
    }
    rest = path.substr(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // "C:name" is relative to the current directory when that lies on the same drive.
      Parsed cwd = CurrentDirectory();
      // For another drive the parts stay empty, so "Z:name" starts at the root of Z: while the
      // current directory is on C:.
      if (cwd.root == p.root) p.parts = cwd.parts;
    }
  } else if (path[0] == '/') {
    // A leading slash is a Linux path and is taken from the host root, not from the current drive.
    p.root = "/";
  } else if (path[0] == '\\') {
    // A leading backslash means the root of the current drive.
    p.root = CurrentDirectory().root;
  } else {
    p = CurrentDirectory();
  }
  AppendComponents(rest, p.parts);
  return p;
}

}  // namespace

namespace file {

// With an existing folder "temp", "C:\Temp\New.txt" first misses "Temp", finds "temp" by ignoring
// case, then misses "New.txt". That is the last component, so the result is Leaf with a host path
// ending in "temp/New.txt", ready for a call that creates it.
Resolved Resolve(std::string_view path) {
  Parsed p = Parse(path);
  if (p.error != ERROR_SUCCESS) return {{}, Found::Invalid, p.error};
  Resolved r{p.root, Found::All, ERROR_SUCCESS};
  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    const bool last = i + 1 == p.parts.size();
    // Once a component is missing nothing below it can be looked up, so the rest is appended as
    // written.
    if (r.found != Found::All) {
      r.host = Join(r.host, p.parts[i]);
      continue;
    }
    struct stat st;
    std::string candidate = Join(r.host, p.parts[i]);
    // The exact spelling is tried first, so it wins over other spellings and saves reading the
    // folder. lstat lets a link count as present even when its target is gone.
    if (lstat(candidate.c_str(), &st) != 0) {
      if (std::string real = MatchIgnoringCase(r.host, p.parts[i]); !real.empty()) {
        candidate = Join(r.host, real);
        if (lstat(candidate.c_str(), &st) != 0) st.st_mode = 0;
      } else {
        // Leaf means only the last name is missing; None means a folder on the way is.
        r.found = last ? Found::Leaf : Found::None;
        r.host = candidate;
        continue;
      }
    }
    r.host = candidate;
    // A file in the middle of a path: what follows cannot exist.
    if (!last && stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) r.found = Found::None;
  }
  return r;
}

// Separates a missing file from a missing folder, which callers can tell apart by the last error.
bool RequireAll(const Resolved& r) {
  switch (r.found) {
    case Found::All: return true;
    case Found::Leaf: SetLastError(ERROR_FILE_NOT_FOUND); return false;
    case Found::None: SetLastError(ERROR_PATH_NOT_FOUND); return false;
    case Found::Invalid: SetLastError(r.error); return false;
  }
  return false;
}

bool RequireFolder(const Resolved& r) {
  // A missing last name is accepted without touching the last error; the other failures are left
  // to RequireAll.
  return r.found == Found::Leaf || RequireAll(r);
}

// The general table. Callers that need another code for one errno test for it before coming here,
// as CreateDirectoryA does with EEXIST.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY: return ERROR_BUSY;
    case ELOOP: return ERROR_CANTOPEN;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// Reads errno, so it must follow the failed call directly.
void SetErrorFromErrno() { SetLastError(ErrorFromErrno(errno)); }

FILETIME FileTimeOf(const timespec& t) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  // Counts steps of 100 nanoseconds from 1601. The start of 1970 gives 116444736000000000, and 250
  // nanoseconds add 2, as the remainder is dropped.
  const std::uint64_t units = static_cast<std::uint64_t>((t.tv_sec + kSecondsFrom1601To1970) * 10000000 + t.tv_nsec / 100);
  return {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

}  // namespace file

// A path whose end does not exist still gets a host path; only one that cannot be parsed gives an
// empty string.
std::string HostPath(std::string_view path) {
  file::Resolved r = file::Resolve(path);
  return r.found == file::Found::Invalid ? std::string() : r.host;
}

std::string WindowsPath(const fs::path& hostPath) {
  fs::path absolute = hostPath.is_absolute() ? hostPath : fs::path(CurrentHostDirectory()) / hostPath;
  std::string host = absolute.lexically_normal().string();
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  const fs::path driveC = DriveC();
  std::error_code ec;
  const fs::path canonicalC = fs::weakly_canonical(driveC, ec);
  std::string drive = "Z:";
  // The drive folder is tried both as configured and with links resolved, because the current
  // directory is reported with links resolved and would otherwise show up under Z:.
  for (const fs::path& c : {driveC, canonicalC}) {
    const std::string prefix = c.string();
    // The match must end at a component boundary, so "drive_c2" is not taken for "drive_c".
    if (!prefix.empty() && host.compare(0, prefix.size(), prefix) == 0 &&
        (host.size() == prefix.size() || host[prefix.size()] == '/')) {
      drive = "C:";
      host.erase(0, prefix.size());
      break;
    }
  }
  // The drive folder itself leaves host empty and becomes "C:\". Outside it, "/etc/hosts" becomes
  // "Z:\etc\hosts".
  std::string out = drive + (host.empty() ? "/" : host);
  for (char& c : out) if (c == '/') c = '\\';
  return out;
}

fs::path DriveC() {
  // Absolute and normalised because WindowsPath compares it as text with other paths.
  const fs::path driveC = fs::absolute(QuillmereRoot() / "drive_c").lexically_normal();
  // Made once per root: tests switch roots, the programs do not.
  static std::mutex lock;
  static std::string made;
  // Guards made, which is shared by all threads, and makes others wait while the folders are being
  // created.
  std::lock_guard guard(lock);
  if (made != driveC.string()) {
    std::error_code ec;
    for (const char* folder : {"Windows/System32", "Program Files", "temp"}) fs::create_directories(driveC / folder, ec);
    made = driveC.string();
  }
  return driveC;
}

}  // namespace platform

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  // Lexical only: the platform's call does not look at the disk.
  platform::Parsed p = platform::Parse(lpFileName);
  if (p.error != ERROR_SUCCESS) {
    SetLastError(p.error);
    return 0;
  }
  std::string host = p.root;
  for (const std::string& part : p.parts) host = platform::Join(host, part);
  // The detour over the host path gives one standard form, so a Z: path that lies inside the drive
  // C folder comes back as a C: path.
  std::string full = platform::WindowsPath(host);
  const bool endsInSeparator = platform::IsSeparator(lpFileName[std::strlen(lpFileName) - 1]);
  // Parse drops a trailing separator, so it is put back; a drive root already ends in one.
  if (endsInSeparator && full.back() != '\\') full += '\\';
  const DWORD n = platform::CopyText(full, lpBuffer, nBufferLength);
  // The file part points into lpBuffer, so it is set only when the text fitted. A path ending in a
  // separator has no file part and gives null.
  if (n < nBufferLength && lpFilePart) {
    const std::size_t cut = full.find_last_of('\\');
    *lpFilePart = cut + 1 < full.size() ? lpBuffer + cut + 1 : nullptr;
  }
  return n;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return platform::CopyText(platform::WindowsPath(platform::CurrentHostDirectory()), lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::file::Resolved r = platform::file::Resolve(lpPathName);
  if (!platform::file::RequireAll(r)) return FALSE;
  if (chdir(r.host.c_str()) != 0) {
    // A path that names a file is reported as ERROR_DIRECTORY here, where the general table would
    // say that the path was not found.
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : platform::file::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  return platform::CopyText(platform::WindowsPath(platform::DriveC() / "temp") + "\\", lpBuffer, nBufferLength);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return platform::CopyText(platform::WindowsPath(platform::DriveC() / "Windows/System32"), lpBuffer, uSize);
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return platform::CopyText(platform::WindowsPath(platform::DriveC() / "Windows"), lpBuffer, uSize);
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string folder(lpPathName);
  if (!folder.empty() && !platform::IsSeparator(folder.back())) folder += '\\';
  // At most three characters of the prefix are used.
  const std::string prefix = std::string(lpPrefixString ? lpPrefixString : "").substr(0, 3);
  // Reserves four hex digits, four characters for ".TMP" and the terminator. With a prefix of
  // three, a folder of 248 characters just fits into 260.
  if (folder.size() + prefix.size() + 4 + 4 + 1 > MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  auto nameOf = [&](UINT number) {
    char hex[8];
    // Only the low 16 bits count and there is no padding: 26 with prefix "abc" in "C:\temp\" gives
    // "C:\temp\abc1A.TMP".
    std::snprintf(hex, sizeof hex, "%X", number & 0xFFFF);
    return folder + prefix + hex + ".TMP";
  };
  // With a number from the caller the name is only built; no file is created and the folder is not
  // checked.
  if (uUnique != 0) {
    const std::string name = nameOf(uUnique);
    std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
    return uUnique & 0xFFFF;
  }
  platform::file::Resolved dir = platform::file::Resolve(folder);
  struct stat st;
  if (dir.found != platform::file::Found::All || stat(dir.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // Start from the clock, as the platform does, and take the first number whose file can be
  // created exclusively: another process creating at the same time gets another number.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Mixing in the process id makes it less likely that two processes start from the same number.
  UINT number = static_cast<UINT>((now.tv_nsec / 1000) ^ getpid()) & 0xFFFF;
  for (int attempt = 0; attempt < 0x10000; ++attempt, number = (number + 1) & 0xFFFF) {
    // Zero is this function's failure result, so it cannot be handed out as a number.
    if (number == 0) continue;
    const std::string name = nameOf(number);
    // Resolving each name finds an existing file in another case, which the exclusive open then
    // refuses.
    const std::string host = platform::file::Resolve(name).host;
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // The empty file stays behind on purpose: it reserves the name for the caller.
      close(fd);
      std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
      return number;
    }
    // Any other error, such as missing permission, would only repeat for each further number, so
    // the search stops.
    if (errno != EEXIST) {
      platform::file::SetErrorFromErrno();
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}
