#pragma once
// The C runtime's file calls for the system's code, by the path rules of Paths.h.
//
// Redirection is by this header alone: after it, the name fopen (also written std::fopen or
// ::fopen) means fb_fopen, for the code that includes it (Platform/Win32.h does). Libraries
// compiled elsewhere and every other file keep glibc's fopen. A stream is an ordinary glibc
// FILE, so fread, fgets, fprintf, fseek, fclose and libraries that take a FILE work on it.
//
// Modes as the platform's runtime reads them: "r", "w", "a" with "+", "b" or "t" (text is the
// default), "x", and the platform's hint letters "c", "n", "N", "S", "R", "T", "D" (ignored).
// A text stream opened for reading only ("r", "rt") drops the CR of every CR LF; its positions
// (ftell, fseek) count the bytes it delivers, and it has no file descriptor (fileno gives -1).
// Writing never adds CRs: line ends stay LF. Text streams opened for update ("r+", "w+", "a+")
// behave as binary ones. No stream is inherited by a started process.
//
// remove and rename are not redirected (std::remove is also an algorithm): use DeleteFileA and
// MoveFileExA or _unlink for paths of the system's code. For C++ streams, open
// platform::HostPath(name).

#include <cstdio>
#include <cstdint>
#include <sys/stat.h>

// glibc names the seconds of the status times st_mtim.tv_sec and spells st_mtime as a macro for
// it; the records below follow that shape so that st_mtime reads the same on both.
#ifndef st_mtime
#error "sys/stat.h is expected to define st_mtime as st_mtim.tv_sec"
#endif

// Opens a file; null with errno (ENOENT, EACCES, EINVAL for a bad mode, ...) when it cannot.
std::FILE* fb_fopen(const char* filename, const char* mode);
namespace std {
using ::fb_fopen;
}
#define fopen fb_fopen

#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

// The file status of the runtime's _stat32: 32-bit times and size.
struct _stat32 {
  unsigned int st_dev;
  unsigned short st_ino;  // 0: the platform's runtime has no inode numbers either
  unsigned short st_mode;  // _S_IFDIR or _S_IFREG, with the user's read, write and execute bits
  short st_nlink;
  short st_uid;
  short st_gid;
  unsigned int st_rdev;
  std::int32_t st_size;
  struct { std::int32_t tv_sec; } st_atim, st_mtim, st_ctim;
};
// The file status of the runtime's _stat: 64-bit times, 32-bit size.
struct _stat {
  unsigned int st_dev;
  unsigned short st_ino;
  unsigned short st_mode;
  short st_nlink;
  short st_uid;
  short st_gid;
  unsigned int st_rdev;
  std::int32_t st_size;
  struct { std::int64_t tv_sec; } st_atim, st_mtim, st_ctim;
};

// Fills the status of a file or folder: 0, or -1 with errno ENOENT.
int _stat32(const char* path, struct _stat32* buffer);
int _stat(const char* path, struct _stat* buffer);
// Deletes a file: 0, or -1 with errno (EACCES for a folder or a read-only file, ENOENT).
int _unlink(const char* filename);
