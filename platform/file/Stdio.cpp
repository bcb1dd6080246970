/*
 * Gives the system's code its C library file calls on Linux: paths go through Resolve, and
 * failures are told in errno. Opening a file for plain text reading yields a glibc cookie stream
 * whose callbacks share one TextReader, holding the descriptor and the translated position; other
 * modes go to glibc's own fopen. The status calls share FillStatus, which fills either record from
 * one stat, and unlinking checks the same status first.
 */
#include "Platform/Stdio.h"

#include "Platform/Paths.h"
#include "Resolve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// This file calls glibc's fopen itself.
#undef fopen

namespace {

// A read-only text stream: the bytes of the file with the CR of every CR LF dropped. Positions
// count delivered bytes.
struct TextReader {
  int fd;
  off64_t position = 0;  // of the next byte delivered
};

// Reads raw bytes into out, translated; 0 at the end, -1 on error.
ssize_t ReadTranslated(TextReader& t, char* out, std::size_t size) {
  if (size == 0) return 0;
  char raw[4096];
  for (;;) {
    // Asking for no more raw bytes than size keeps out from overflowing, since the translation can
    // drop bytes but adds none.
    ssize_t n = read(t.fd, raw, std::min(size, sizeof raw));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    std::size_t delivered = 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (raw[i] == '\r') {
        if (i + 1 < n) {
          if (raw[i + 1] == '\n') continue;
        } else {
          // A CR at the end of the chunk: look at the next byte without consuming it.
          char next;
          ssize_t m;
          do {
            m = read(t.fd, &next, 1);
          } while (m < 0 && errno == EINTR);
          // The byte looked at goes back whatever it is, so the next round judges it afresh: in CR
          // CR LF the second CR has to be dropped itself.
          if (m == 1) lseek64(t.fd, -1, SEEK_CUR);
          if (m == 1 && next == '\n') continue;
        }
      }
      out[delivered++] = raw[i];
    }
    // A round can drop all it read: with size 1, the CR of a CR LF is read alone and leaves
    // nothing. Returning 0 then would look like the end of the file, so the loop reads on.
    if (delivered > 0) {
      t.position += static_cast<off64_t>(delivered);
      return static_cast<ssize_t>(delivered);
    }
  }
}

ssize_t TextRead(void* cookie, char* buffer, std::size_t size) {
  return ReadTranslated(*static_cast<TextReader*>(cookie), buffer, size);
}

// Skips forward count delivered bytes; false on error.
bool Skip(TextReader& t, off64_t count) {
  char scratch[4096];
  while (count > 0) {
    ssize_t n = ReadTranslated(t, scratch, static_cast<std::size_t>(std::min<off64_t>(count, sizeof scratch)));
    if (n < 0) return false;
    if (n == 0) break;
    count -= n;
  }
  return true;
}

// Delivered positions have no fixed relation to raw offsets, so a seek backwards starts again at
// the first byte and reads forward. In the file a CR LF b, seeking to -1 from the end finds the
// length 3, takes 2 as the target, rewinds and skips a and LF.
int TextSeek(void* cookie, off64_t* offset, int whence) {
  TextReader& t = *static_cast<TextReader*>(cookie);
  off64_t target;
  if (whence == SEEK_SET) {
    target = *offset;
  } else if (whence == SEEK_CUR) {
    target = t.position + *offset;
  } else if (whence == SEEK_END) {
    // The translated length is known only after reading to the end.
    if (!Skip(t, INT64_MAX)) return -1;
    target = t.position + *offset;
  } else {
    errno = EINVAL;
    return -1;
  }
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  if (target < t.position) {
    if (lseek64(t.fd, 0, SEEK_SET) < 0) return -1;
    t.position = 0;
  }
  if (!Skip(t, target - t.position)) return -1;
  *offset = t.position;
  return 0;
}

// Frees the reader with its descriptor. It runs at fclose, or directly from fb_fopen when no
// stream could be made to own them.
int TextClose(void* cookie) {
  auto* t = static_cast<TextReader*>(cookie);
  int result = close(t->fd);
  delete t;
  return result;
}

// The status of a path of the system's code, or -1 with errno.
int StatusOf(const char* path, struct stat& st, unsigned int& drive) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  const platform::file::Resolved r = platform::file::Resolve(path);
  if (r.found != platform::file::Found::All || stat(r.host.c_str(), &st) != 0) {
    errno = ENOENT;
    return -1;
  }
  // Counted from A: 2 for a file on C:, 25 for one on Z:.
  drive = static_cast<unsigned int>(platform::WindowsPath(r.host)[0] - 'A');
  return 0;
}

template <class Record>
int FillStatus(const char* path, Record* out, bool wideTimes) {
  struct stat st;
  unsigned int drive;
  if (!out) {
    errno = EINVAL;
    return -1;
  }
  if (StatusOf(path, st, drive) != 0) return -1;
  // Both records hold the size in 32 bits, so 2 GiB and more is refused rather than cut; the time
  // matters just for the narrow record.
  if (st.st_size > INT32_MAX || (!wideTimes && (st.st_mtim.tv_sec > INT32_MAX || st.st_mtim.tv_sec < INT32_MIN))) {
    errno = EOVERFLOW;
    return -1;
  }
  std::memset(out, 0, sizeof *out);
  const bool folder = S_ISDIR(st.st_mode);
  unsigned short perm = _S_IREAD;
  if (st.st_mode & S_IWUSR) perm |= _S_IWRITE;
  if (folder || (st.st_mode & S_IXUSR)) perm |= _S_IEXEC;
  // The owner's bits are repeated for group and others: read and write, 0600, becomes 0666.
  out->st_mode = static_cast<unsigned short>((folder ? _S_IFDIR : _S_IFREG) | perm | (perm >> 3) | (perm >> 6));
  out->st_dev = out->st_rdev = drive;
  out->st_nlink = static_cast<short>(st.st_nlink);
  out->st_size = static_cast<std::int32_t>(st.st_size);
  out->st_atim.tv_sec = static_cast<decltype(out->st_atim.tv_sec)>(st.st_atim.tv_sec);
  out->st_mtim.tv_sec = static_cast<decltype(out->st_mtim.tv_sec)>(st.st_mtim.tv_sec);
  out->st_ctim.tv_sec = static_cast<decltype(out->st_ctim.tv_sec)>(st.st_ctim.tv_sec);
  return 0;
}

}  // namespace

std::FILE* fb_fopen(const char* filename, const char* mode) {
  if (!filename || !mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  bool update = false, binary = false, text = false, exclusive = false;
  for (const char* m = mode + 1; *m; ++m) {
    switch (*m) {
      case '+': update = true; break;
      case 'b': binary = true; break;
      case 't': text = true; break;
      case 'x': exclusive = true; break;
      case 'c': case 'n': case 'N': case 'S': case 'R': case 'T': case 'D': break;
      default: errno = EINVAL; return nullptr;
    }
  }
  if ((binary && text) || (exclusive && mode[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  const platform::file::Resolved r = platform::file::Resolve(filename);
  // Reading needs the file itself; w and a may create it, so its folder is enough.
  const bool reads = mode[0] == 'r';
  if (r.found == platform::file::Found::Invalid ||
      (reads ? r.found != platform::file::Found::All : r.found == platform::file::Found::None)) {
    errno = ENOENT;
    return nullptr;
  }
  struct stat st;
  // glibc would open a folder for reading and fail at the first read; here the open itself fails.
  if (r.found == platform::file::Found::All && stat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EACCES;
    return nullptr;
  }
  if (reads && !update && !binary) {
    int fd = open(r.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* reader = new TextReader{fd};
    std::FILE* stream = fopencookie(reader, "r", {TextRead, nullptr, TextSeek, TextClose});
    if (!stream) TextClose(reader);
    return stream;
  }
  std::string glibcMode(1, mode[0]);
  if (update) glibcMode += '+';
  if (exclusive) glibcMode += 'x';
  glibcMode += 'e';
  return std::fopen(r.host.c_str(), glibcMode.c_str());
}

int _stat32(const char* path, struct _stat32* buffer) { return FillStatus(path, buffer, false); }

int _stat(const char* path, struct _stat* buffer) { return FillStatus(path, buffer, true); }

int _unlink(const char* filename) {
  struct stat st;
  unsigned int drive;
  if (StatusOf(filename, st, drive) != 0) return -1;
  // Linux asks for write permission on the folder, not on the file, so a read-only file has to be
  // refused here.
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) {
    errno = EACCES;
    return -1;
  }
  const platform::file::Resolved r = platform::file::Resolve(filename);
  return unlink(r.host.c_str());
}
