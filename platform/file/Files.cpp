/*
 * Implements Win32-style file calls on top of POSIX ones. A call that takes a path turns it into a
 * host path with Resolve, lets RequireAll or RequireFolder report what is missing, and then works
 * on r.host. A call that takes a handle borrows the open descriptor through HeldFile, which gives
 * it back on each return path. Failures leave a Win32 code in the last error, mostly translated
 * from errno, so the translation has to come before another system call can change errno.
 */
#include "Platform/Files.h"

#include "Platform/Errors.h"
#include "Platform/Paths.h"
#include "Platform/Strings.h"
#include "Resolve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <sstream>

using platform::file::Found;
using platform::file::Resolve;
using platform::file::Resolved;
using platform::file::SetErrorFromErrno;

namespace {

// Owns the descriptor: the destructor closes it, so nothing else may close the same number. Handle
// calls reach it through HeldFile.
class FileObject : public platform::KernelObject {
 public:
  explicit FileObject(int fd) : m_fd(fd) {}
  ~FileObject() override { close(m_fd); }
  int Fd() const { return m_fd; }

 private:
  int m_fd;
};

// The open file behind a handle, released at the end of the call.
class HeldFile {
 public:
  // A handle that is stale or of another kind gives a null m_file and sets the last error here, so
  // callers only test the object and return. Fd() dereferences m_file and must come after that
  // test.
  explicit HeldFile(HANDLE h) : m_file(platform::AcquireHandleAs<FileObject>(h)) {
    if (!m_file) SetLastError(ERROR_INVALID_HANDLE);
  }
  ~HeldFile() {
    if (m_file) m_file->Release();
  }
  // A copy would release the same reference twice.
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  explicit operator bool() const { return m_file != nullptr; }
  int Fd() const { return m_file->Fd(); }

 private:
  FileObject* m_file;
};

// A read or write on a handle opened without that access is refused as the platform refuses it.
void SetIoError() { SetLastError(errno == EBADF || errno == EISDIR ? ERROR_ACCESS_DENIED : platform::file::ErrorFromErrno(errno)); }

// The last component of a path as written, without trailing separators.
std::string LastWritten(std::string_view path) {
  // For "C:\dir\New\" the last character that is no separator is at 9, the separator before it at
  // 6, so three characters from 7 on give "New". The colon counts as a separator too, so "C:New"
  // also gives "New". A path of separators alone gives an empty string.
  std::size_t end = path.find_last_not_of("\\/");
  if (end == std::string_view::npos) return {};
  std::size_t start = path.find_last_of("\\/:", end);
  start = start == std::string_view::npos ? 0 : start + 1;
  return std::string(path.substr(start, end + 1 - start));
}

// Compares device and inode, so two spellings or a symbolic link to the same file count as equal.
// If either path cannot be examined the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Copies the regular file from to the new file to (which must not be from).
bool CopyContents(const std::string& from, const std::string& to, bool failIfExists) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetErrorFromErrno();
    return false;
  }
  struct stat st;
  fstat(in, &st);
  // With failIfExists, O_EXCL makes the kernel refuse an existing target in the same step that
  // creates it. Without it an existing target is emptied here, which is why the source must be a
  // different file.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0), st.st_mode & 0777);
  if (out < 0) {
    SetErrorFromErrno();
    close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read of 0 is the end of the file and ends the copy well; a negative one is an error. An
      // interrupted read has already been retried above.
      ok = n == 0;
      break;
    }
    // write may take fewer bytes than asked. If 40000 of 65536 are taken, the next round writes
    // the remaining 25536 from buffer + 40000.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  // Has to come before futimens, fchmod and close, which may overwrite errno.
  if (!ok) SetErrorFromErrno();
  // The times are set after the last write, since writing would move the modification time again.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out, times);
  // The mode given to open is reduced by the umask and ignored for a file that already exists, so
  // the permissions are set again explicitly.
  fchmod(out, st.st_mode & 0777);
  // Some file systems report a failed write only on close, so this result counts as well. An
  // earlier error is kept rather than replaced.
  if (close(out) != 0 && ok) {
    SetErrorFromErrno();
    ok = false;
  }
  close(in);
  return ok;
}

// The file-system type of the mount that holds host, from /proc/self/mountinfo.
std::string FileSystemType(const std::string& host) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, best, type;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    fields >> id >> parent >> device >> root >> point;
    // A varying number of optional fields follows the mount point; a lone "-" ends them and the
    // type comes next.
    while (fields >> field && field != "-") {
    }
    std::string fsType;
    fields >> fsType;
    // Mount points escape blanks and other bytes as \ooo.
    std::string unescaped;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        // The three digits are octal: "\040" becomes 32, a blank.
        unescaped += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        unescaped += point[i];
      }
    }
    // The prefix must end at a component boundary, so "/home" holds "/home/u" but not "/home2".
    // The root mount is tested apart because its own name already ends in the slash.
    const bool inside = host.compare(0, unescaped.size(), unescaped) == 0 &&
                        (unescaped == "/" || host.size() == unescaped.size() || host[unescaped.size()] == '/');
    // The longest mount point wins: for "/home/u", "/home" beats "/". With equal length the later
    // line wins, because a later mount on the same point covers the earlier one.
    if (inside && unescaped.size() >= best.size()) {
      best = unescaped;
      type = fsType;
    }
  }
  return type;
}

}  // namespace

// Translates access and disposition into open flags, settles the special cases of device and
// folder, and only then opens the host file. The result on failure is INVALID_HANDLE_VALUE, not
// null.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool read = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL);
  const bool write = dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL);
  // A request with neither read nor write access also ends up as O_RDONLY, since the flags need
  // some access mode.
  int flags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // Descriptors survive exec unless told otherwise, so close-on-exec is set except when the caller
  // asked for an inheritable handle.
  if (!(lpSecurityAttributes && lpSecurityAttributes->bInheritHandle)) flags |= O_CLOEXEC;
  // The monitor device: an open handle whose power GetDevicePowerState answers; nothing to read.
  if (strcasecmp(lpFileName, "\\\\.\\LCD") == 0) {
    // Only the close-on-exec choice is carried over; the create and truncate flags have no
    // business with the device.
    const int fd = open("/dev/null", O_RDONLY | (flags & O_CLOEXEC));
    if (fd < 0) {
      SetErrorFromErrno();
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::MakeHandle(new FileObject(fd));
  }
  const Resolved r = Resolve(lpFileName);
  const bool creates = flags & O_CREAT;
  // A disposition that may create needs only the folder to exist, while the others need the file
  // itself. Both checks set the last error, so nothing is added here.
  if (!(creates ? platform::file::RequireFolder(r) : platform::file::RequireAll(r))) return INVALID_HANDLE_VALUE;
  // Noted before open, because afterwards a file just created looks like one that was there.
  const bool existed = r.found == Found::All;
  struct stat st;
  if (existed && stat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // A folder opens only when the caller asks for backup semantics and no write access.
    if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || write) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    flags = O_RDONLY | O_DIRECTORY | (flags & O_CLOEXEC);
  }
  // The read-only attribute is kept as missing write permission, which GetFileAttributesA and
  // DeleteFileA read back. The mode matters only when open creates the file, and the umask still
  // reduces it.
  const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd;
  do {
    fd = open(r.host.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = platform::MakeHandle(new FileObject(fd));
  const bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  // ERROR_ALREADY_EXISTS comes with a valid handle here: it tells the caller that the file was
  // opened or emptied rather than created. It is set last so that no earlier step can replace it.
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

namespace {
// An OVERLAPPED record on a synchronous handle only names the offset to start at.
bool SeekToOverlapped(int fd, const OVERLAPPED* overlapped) {
  if (!overlapped) return true;
  // The halves join into one 64-bit offset: OffsetHigh 1 and Offset 16 give 4294967312. Widening
  // before the shift keeps the high half from being lost. The seek moves the handle's own
  // position, so a later call without a record goes on from where this one ended.
  const off_t offset = static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
  if (lseek(fd, offset, SEEK_SET) >= 0) return true;
  SetIoError();
  return false;
}
}  // namespace

// Reads until the request is filled or the file ends. Reaching the end is a success with a smaller
// count, zero included, so callers detect the end by the count and not by the result.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  // Cleared before any check, so a failing call reports zero bytes.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  HeldFile file(hFile);
  if (!file) return FALSE;
  // A null buffer is accepted when no bytes are asked for, since it is then never touched.
  if (!lpBuffer && nNumberOfBytesToRead) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (!SeekToOverlapped(file.Fd(), lpOverlapped)) return FALSE;
  auto* out = static_cast<char*>(lpBuffer);
  DWORD total = 0;
  while (total < nNumberOfBytesToRead) {
    ssize_t n = read(file.Fd(), out + total, nNumberOfBytesToRead - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetIoError();
      return FALSE;
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = total;
  if (lpOverlapped) lpOverlapped->Internal = 0, lpOverlapped->InternalHigh = total;
  return TRUE;
}

// Repeats write until the whole buffer is out, as one call may take only part of it.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  HeldFile file(hFile);
  if (!file) return FALSE;
  if (!lpBuffer && nNumberOfBytesToWrite) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (!SeekToOverlapped(file.Fd(), lpOverlapped)) return FALSE;
  const auto* in = static_cast<const char*>(lpBuffer);
  DWORD total = 0;
  while (total < nNumberOfBytesToWrite) {
    ssize_t n = write(file.Fd(), in + total, nNumberOfBytesToWrite - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetIoError();
      // Unlike ReadFile, a failure here still reports the bytes that went out before it, for
      // example when the disk fills halfway.
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
      return FALSE;
    }
    total += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
  if (lpOverlapped) lpOverlapped->Internal = 0, lpOverlapped->InternalHigh = total;
  return TRUE;
}

// Works out the absolute target first and seeks once. From position 100, a FILE_CURRENT move of
// -150 gives -50 and is refused with ERROR_NEGATIVE_SEEK while the position stays at 100.
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  HeldFile file(hFile);
  if (!file) return FALSE;
  off_t base;
  switch (dwMoveMethod) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = lseek(file.Fd(), 0, SEEK_CUR); break;
    case FILE_END: {
      struct stat st;
      // The size comes from fstat instead of a seek to the end, so a refused move leaves the
      // position alone.
      base = fstat(file.Fd(), &st) == 0 ? st.st_size : -1;
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  if (base < 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  const off_t target = base + static_cast<off_t>(liDistanceToMove.QuadPart);
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  if (lseek(file.Fd(), target, SEEK_SET) < 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = target;
  // SetFilePointer depends on this: its low half can equal INVALID_SET_FILE_POINTER for a valid
  // position, and only the cleared last error tells the two apart.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  LARGE_INTEGER distance;
  // With a high half the two parts form one signed number: high -1 and low -10 give -10. The low
  // part passes through DWORD so that its sign does not spread over the high half. Without a high
  // half the 32-bit distance keeps its own sign.
  distance.QuadPart = lpDistanceToMoveHigh
                          ? static_cast<LONGLONG>((static_cast<std::uint64_t>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                                  static_cast<DWORD>(lDistanceToMove))
                          : lDistanceToMove;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(hFile, distance, &position, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = position.HighPart;
  return position.LowPart;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  HeldFile file(hFile);
  if (!file) return FALSE;
  struct stat st;
  if (fstat(file.Fd(), &st) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.HighPart);
  // A low half of 0xFFFFFFFF is also INVALID_FILE_SIZE, so success clears the last error. A size
  // of 5368709120 is returned as high 1 and low 1073741824.
  SetLastError(ERROR_SUCCESS);
  return size.LowPart;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  HeldFile file(hFile);
  if (!file) return FALSE;
  // fsync answers EINVAL for special files that cannot be synchronised; that counts as nothing to
  // flush.
  if (fsync(file.Fd()) != 0 && errno != EINVAL) {
    SetErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  const Resolved r = Resolve(lpFileName);
  if (!platform::file::RequireAll(r)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // Follows links, so the target's attributes are reported. A link whose target is gone passes
  // RequireAll but fails here with ERROR_FILE_NOT_FOUND.
  if (stat(r.host.c_str(), &st) != 0) {
    SetErrorFromErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Resolved r = Resolve(lpPathName);
  // Resolve ignores case, so "DATA" is refused where "data" exists, although Linux would hold
  // both.
  if (r.found == Found::All) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // Only the last component may be missing; parents are not created.
  if (r.found != Found::Leaf) {
    SetLastError(r.found == Found::Invalid ? r.error : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (mkdir(r.host.c_str(), 0777) != 0) {
    // The general table turns EEXIST into ERROR_FILE_EXISTS, but this call reports
    // ERROR_ALREADY_EXISTS, also when another process makes the folder after the look-up.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : platform::file::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Resolved r = Resolve(lpFileName);
  if (!platform::file::RequireAll(r)) return FALSE;
  struct stat st;
  // A folder, or a file without write permission (the platform's read-only file), stays.
  if (lstat(r.host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(r.host.c_str()) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

// Tries a rename first and falls back to copy and delete only across file systems, and only when
// the caller allows it.
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (!lpExistingFileName || !lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Resolved from = Resolve(lpExistingFileName);
  if (!platform::file::RequireAll(from)) return FALSE;
  Resolved to = Resolve(lpNewFileName);
  if (!platform::file::RequireFolder(to)) return FALSE;
  if (to.found == Found::All && SameFile(from.host, to.host)) {
    // The same file under another case: rename to the case as written.
    to.host = to.host.substr(0, to.host.find_last_of('/') + 1) + LastWritten(lpNewFileName);
    if (to.host == from.host) return TRUE;
    // Both names lead to the same existing file, so the target cannot be treated as an obstacle.
    // Moving "a.txt" to "A.TXT" resolves both to "a.txt", and the line above restores the written
    // "A.TXT".
    dwFlags |= MOVEFILE_REPLACE_EXISTING;
  } else if (to.found == Found::All && !(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  int result;
  if (dwFlags & MOVEFILE_REPLACE_EXISTING) {
    result = rename(from.host.c_str(), to.host.c_str());
  } else {
    // No check-then-rename race: the kernel refuses an existing target itself.
    result = renameat2(AT_FDCWD, from.host.c_str(), AT_FDCWD, to.host.c_str(), RENAME_NOREPLACE);
  }
  if (result == 0) return TRUE;
  if (errno == EEXIST || errno == ENOTEMPTY) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (errno == EXDEV && (dwFlags & MOVEFILE_COPY_ALLOWED)) {
    struct stat st;
    // The fallback copies one regular file only; a folder cannot move across file systems.
    if (stat(from.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!CopyContents(from.host, to.host, !(dwFlags & MOVEFILE_REPLACE_EXISTING))) return FALSE;
    // The source goes only after the copy has succeeded, so a failed copy leaves it in place.
    unlink(from.host.c_str());
    return TRUE;
  }
  SetErrorFromErrno();
  return FALSE;
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Resolved from = Resolve(lpExistingFileName);
  if (!platform::file::RequireAll(from)) return FALSE;
  struct stat st;
  if (stat(from.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const Resolved to = Resolve(lpNewFileName);
  if (!platform::file::RequireFolder(to)) return FALSE;
  if (to.found == Found::All) {
    if (bFailIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    // Truncating the target first would destroy the source.
    if (SameFile(from.host, to.host)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  // The flag is passed on although the target was checked above: a file that appears in between is
  // then refused by open, with the same ERROR_FILE_EXISTS.
  return CopyContents(from.host, to.host, bFailIfExists) ? TRUE : FALSE;
}

BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  std::string root;
  if (lpRootPathName) {
    root = lpRootPathName;
  } else {
    char cwd[4096];
    // A result that reaches the buffer size means the path did not fit, so cwd must not be used.
    if (GetCurrentDirectoryA(sizeof cwd, cwd) >= sizeof cwd) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
    // The first three characters are the drive root: "C:\temp" gives "C:\".
    root = std::string(cwd, 3);
  }
  // Exactly a letter, a colon and a separator: "C:\" passes, while "C:" and "C:\temp" are refused.
  // The cast keeps isalpha within its range for bytes above 127.
  const bool isRoot = root.size() == 3 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':' &&
                      (root[2] == '\\' || root[2] == '/');
  if (!isRoot) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  const Resolved r = Resolve(root);
  if (!platform::file::RequireAll(r)) return FALSE;
  struct statvfs vfs;
  if (statvfs(r.host.c_str(), &vfs) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  std::error_code ec;
  // Mount points are listed with links resolved, so the host path must be too before the prefixes
  // are compared.
  const std::string type = FileSystemType(std::filesystem::weakly_canonical(r.host, ec).string());
  // Both buffers are checked before the first output is written, so this failure leaves the
  // caller's variables unchanged. The type "ext4" needs 5 bytes with its terminator.
  if ((lpVolumeNameBuffer && nVolumeNameSize < 1) ||
      (lpFileSystemNameBuffer && nFileSystemNameSize < type.size() + 1)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (lpVolumeNameBuffer) lpVolumeNameBuffer[0] = '\0';
  if (lpVolumeSerialNumber) *lpVolumeSerialNumber = static_cast<DWORD>(vfs.f_fsid);
  if (lpMaximumComponentLength) *lpMaximumComponentLength = static_cast<DWORD>(vfs.f_namemax);
  if (lpFileSystemFlags) *lpFileSystemFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
  if (lpFileSystemNameBuffer) platform::CopyText(type, lpFileSystemNameBuffer, nFileSystemNameSize);
  return TRUE;
}
