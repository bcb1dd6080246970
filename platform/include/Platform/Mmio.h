#pragma once
// The multimedia file calls for reading RIFF files: files by path (the path rules of Paths.h)
// and memory files (FOURCC_MEM over the caller's bytes), read through the I/O buffer or
// directly, with RIFF chunk descent and ascent. Writing is not offered: a file opened for
// writing fails with MMIOERR_CANNOTWRITE, and a memory file opened for read-write reads only.

#include "Platform/Types.h"

using FOURCC = DWORD;
using HPSTR = char*;
using MMRESULT = UINT;
FB_DECLARE_HANDLE(HMMIO);
using LPMMIOPROC = LRESULT(CALLBACK*)(LPSTR info, UINT message, LPARAM param1, LPARAM param2);

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<BYTE>(a)) | (static_cast<FOURCC>(static_cast<BYTE>(b)) << 8) |
         (static_cast<FOURCC>(static_cast<BYTE>(c)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(d)) << 24);
}
#define FOURCC_RIFF mmioFOURCC('R', 'I', 'F', 'F')
#define FOURCC_LIST mmioFOURCC('L', 'I', 'S', 'T')
#define FOURCC_DOS mmioFOURCC('D', 'O', 'S', ' ')
#define FOURCC_MEM mmioFOURCC('M', 'E', 'M', ' ')

#define MMSYSERR_NOERROR 0u
#define MMIOERR_BASE 256u
#define MMIOERR_FILENOTFOUND (MMIOERR_BASE + 1)
#define MMIOERR_OUTOFMEMORY (MMIOERR_BASE + 2)
#define MMIOERR_CANNOTOPEN (MMIOERR_BASE + 3)
#define MMIOERR_CANNOTCLOSE (MMIOERR_BASE + 4)
#define MMIOERR_CANNOTREAD (MMIOERR_BASE + 5)
#define MMIOERR_CANNOTWRITE (MMIOERR_BASE + 6)
#define MMIOERR_CANNOTSEEK (MMIOERR_BASE + 7)
#define MMIOERR_CANNOTEXPAND (MMIOERR_BASE + 8)
#define MMIOERR_CHUNKNOTFOUND (MMIOERR_BASE + 9)
#define MMIOERR_UNBUFFERED (MMIOERR_BASE + 10)
#define MMIOERR_INVALIDFILE (MMIOERR_BASE + 16)

// mmioOpen modes and flags.
#define MMIO_READ 0x00000000u
#define MMIO_WRITE 0x00000001u
#define MMIO_READWRITE 0x00000002u
#define MMIO_CREATE 0x00001000u
#define MMIO_ALLOCBUF 0x00010000u
// mmioDescend search flags.
#define MMIO_FINDCHUNK 0x0010u
#define MMIO_FINDRIFF 0x0020u
#define MMIO_FINDLIST 0x0040u
// MMCKINFO::dwFlags.
#define MMIO_DIRTY 0x10000000u
// The I/O buffer of a file opened with MMIO_ALLOCBUF.
#define MMIO_DEFAULTBUFFER 8192u

struct MMIOINFO {
  DWORD dwFlags;
  FOURCC fccIOProc;  // FOURCC_MEM for a memory file, else 0
  LPMMIOPROC pIOProc;
  UINT wErrorRet;  // why mmioOpen failed
  HANDLE htask;
  LONG cchBuffer;  // memory file: the size of the bytes at pchBuffer
  HPSTR pchBuffer;
  HPSTR pchNext;     // next byte to read from the I/O buffer
  HPSTR pchEndRead;  // end of the valid bytes of the I/O buffer
  HPSTR pchEndWrite;
  LONG lBufOffset;   // file offset of the I/O buffer's first byte
  LONG lDiskOffset;  // file offset of the next read from the file
  DWORD adwInfo[3];
  DWORD dwReserved1;
  DWORD dwReserved2;
  HMMIO hmmio;
};
using LPMMIOINFO = MMIOINFO*;
using LPCMMIOINFO = const MMIOINFO*;

struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;         // bytes of the chunk's data
  FOURCC fccType;       // form or list type of a 'RIFF' or 'LIST' chunk
  DWORD dwDataOffset;   // file offset of the chunk's data (the form type for 'RIFF'/'LIST')
  DWORD dwFlags;
};
using LPMMCKINFO = MMCKINFO*;
using LPCMMCKINFO = const MMCKINFO*;

// Opens a file for reading by path, or with null and info->fccIOProc FOURCC_MEM the memory
// file over info->pchBuffer (info->cchBuffer bytes, which stay the caller's). MMIO_ALLOCBUF
// gives a file an I/O buffer of MMIO_DEFAULTBUFFER bytes; a memory file's buffer is its bytes.
// Null on failure, with the reason in info->wErrorRet when info is given
// (MMIOERR_FILENOTFOUND, MMIOERR_CANNOTOPEN, MMIOERR_CANNOTWRITE).
HMMIO mmioOpenA(LPSTR path, LPMMIOINFO info, DWORD flags);
#define mmioOpen mmioOpenA
// Closes the file; MMSYSERR_NOERROR.
MMRESULT mmioClose(HMMIO file, UINT flags);
// Reads up to bytes bytes; the number read (0 at the end), -1 on a read error.
LONG mmioRead(HMMIO file, HPSTR data, LONG bytes);
// Moves to offset from SEEK_SET, SEEK_CUR or SEEK_END; the new position, or -1 when it would
// fall before the start (or beyond the end of a memory file).
LONG mmioSeek(HMMIO file, LONG offset, int origin);
// Copies the file's state, with its I/O buffer pointers, into info.
MMRESULT mmioGetInfo(HMMIO file, LPMMIOINFO info, UINT flags);
// Takes back the buffer pointers of info (the reader advanced pchNext).
MMRESULT mmioSetInfo(HMMIO file, LPCMMIOINFO info, UINT flags);
// Refills the I/O buffer from the position at info->pchNext and updates info; at the end of
// the file pchNext equals pchEndRead afterwards. MMIOERR_UNBUFFERED for a file without a
// buffer, MMIOERR_CANNOTWRITE for MMIO_WRITE, MMIOERR_CANNOTREAD on a read error.
MMRESULT mmioAdvance(HMMIO file, LPMMIOINFO info, UINT flags);
// Reads the chunk header at the position into chunk (for 'RIFF' and 'LIST' also the form
// type) and stays at its data; with MMIO_FINDCHUNK, MMIO_FINDRIFF or MMIO_FINDLIST first skips
// chunks until one of chunk->ckid (or a 'RIFF'/'LIST' of type chunk->fccType) is found, not
// beyond the end of parent when given. MMIOERR_CHUNKNOTFOUND when the end comes first,
// MMIOERR_CANNOTSEEK or MMIOERR_CANNOTREAD otherwise.
MMRESULT mmioDescend(HMMIO file, LPMMCKINFO chunk, LPCMMCKINFO parent, UINT flags);
// Moves past the end of the chunk (its size padded to an even count); MMIOERR_CANNOTSEEK
// when that fails.
MMRESULT mmioAscend(HMMIO file, LPMMCKINFO chunk, UINT flags);
