/*
 * Gives read-only access to RIFF data held in a disk file or in the caller's memory. Opening
 * allocates an MmioFile whose address is the handle; the other calls turn the handle back into it,
 * and closing deletes it. Reads and seeks go through ReadBytes and SeekTo, which hide whether a
 * file is in memory, buffered or unbuffered, and the chunk calls are built on those two. With a
 * buffer, the pointers in MMIOINFO are the file position, so a caller may copy them out, consume
 * bytes directly and hand them back.
 */
#include "Platform/Mmio.h"

#include "Platform/Stdio.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// One open file. A buffered file reads through `buffer`; a memory file's buffer is the
// caller's bytes; an unbuffered file reads at `position`.
struct MmioFile {
  MMIOINFO info{};
  std::FILE* file = nullptr;  // null for a memory file
  std::vector<char> buffer;
  LONG position = 0;          // unbuffered files only

  bool Memory() const { return file == nullptr; }
  bool Buffered() const { return info.pchBuffer != nullptr; }
  // With lBufOffset 4096 and pchNext 100 bytes into the buffer the position is 4196. A memory file
  // keeps lBufOffset at 0.
  LONG Position() const {
    return Buffered() ? info.lBufOffset + static_cast<LONG>(info.pchNext - info.pchBuffer) : position;
  }
  // Fills the I/O buffer from `at`; false on a read error.
  bool Fill(LONG at) {
    if (std::fseek(file, at, SEEK_SET) != 0) return false;
    const size_t n = std::fread(info.pchBuffer, 1, static_cast<size_t>(info.cchBuffer), file);
    // Reaching the end of the file is no error: the buffer is then empty, with pchNext equal to
    // pchEndRead.
    if (n == 0 && std::ferror(file)) return false;
    info.lBufOffset = at;
    info.pchNext = info.pchBuffer;
    info.pchEndRead = info.pchBuffer + n;
    info.lDiskOffset = at + static_cast<LONG>(n);
    return true;
  }
  LONG Size() {
    if (Memory()) return info.cchBuffer;
    const long here = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return static_cast<LONG>(size);
  }
};

MmioFile* File(HMMIO h) { return reinterpret_cast<MmioFile*>(h); }

LONG ReadBytes(MmioFile& f, char* out, LONG bytes) {
  if (!f.Buffered()) {
    // SeekTo only records the position of an unbuffered file, so the stream has to be moved here
    // before each read.
    if (std::fseek(f.file, f.position, SEEK_SET) != 0) return -1;
    const size_t n = std::fread(out, 1, static_cast<size_t>(bytes), f.file);
    if (n < static_cast<size_t>(bytes) && std::ferror(f.file)) return -1;
    f.position += static_cast<LONG>(n);
    return static_cast<LONG>(n);
  }
  LONG done = 0;
  while (done < bytes) {
    LONG available = static_cast<LONG>(f.info.pchEndRead - f.info.pchNext);
    // With 30 bytes left and 100 wanted, the first pass copies 30 and the second refills.
    // Position() is then the byte just after the old buffer, so nothing is skipped or read twice.
    if (available == 0) {
      if (f.Memory()) break;
      if (!f.Fill(f.Position())) return -1;
      available = static_cast<LONG>(f.info.pchEndRead - f.info.pchNext);
      if (available == 0) break;
    }
    const LONG n = std::min(available, bytes - done);
    std::memcpy(out + done, f.info.pchNext, static_cast<size_t>(n));
    f.info.pchNext += n;
    done += n;
  }
  return done;
}

// Moves the position without touching the disk. A memory file accepts targets up to and including
// its size; a disk file accepts any target that is not negative.
bool SeekTo(MmioFile& f, LONG target) {
  if (target < 0) return false;
  if (f.Memory()) {
    if (target > f.info.cchBuffer) return false;
    f.info.pchNext = f.info.pchBuffer + target;
    return true;
  }
  if (!f.Buffered()) {
    f.position = target;
    return true;
  }
  const LONG valid = static_cast<LONG>(f.info.pchEndRead - f.info.pchBuffer);
  // The end itself counts as inside: a buffer from 100 with 50 valid bytes serves targets 100 to
  // 150, and at 150 the next read refills.
  if (target >= f.info.lBufOffset && target <= f.info.lBufOffset + valid) {
    f.info.pchNext = f.info.pchBuffer + (target - f.info.lBufOffset);
  } else {
    f.info.lBufOffset = target;
    f.info.pchNext = f.info.pchEndRead = f.info.pchBuffer;  // filled on the next read
  }
  return true;
}

DWORD Dword(const char* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

HMMIO mmioOpenA(LPSTR path, LPMMIOINFO info, DWORD flags) {
  auto fail = [&](UINT why) -> HMMIO {
    if (info) info->wErrorRet = why;
    return nullptr;
  };
  auto* f = new MmioFile;
  // A null path with FOURCC_MEM selects a memory file; write flags are refused for disk files
  // only.
  if (!path && info && info->fccIOProc == FOURCC_MEM) {
    if (!info->pchBuffer || info->cchBuffer < 0) {
      delete f;
      return fail(MMIOERR_CANNOTOPEN);
    }
    f->info.fccIOProc = FOURCC_MEM;
    // The bytes are not copied, so the caller's block must outlive the handle. All of it counts as
    // already read.
    f->info.pchBuffer = f->info.pchNext = info->pchBuffer;
    f->info.cchBuffer = info->cchBuffer;
    f->info.pchEndRead = info->pchBuffer + info->cchBuffer;
  } else {
    if (!path || (flags & (MMIO_WRITE | MMIO_READWRITE | MMIO_CREATE))) {
      delete f;
      return fail(path ? MMIOERR_CANNOTWRITE : MMIOERR_CANNOTOPEN);
    }
    f->file = std::fopen(path, "rb");
    if (!f->file) {
      // errno is looked at before the delete, which could change it.
      const bool missing = errno == ENOENT;
      delete f;
      return fail(missing ? MMIOERR_FILENOTFOUND : MMIOERR_CANNOTOPEN);
    }
    if (flags & MMIO_ALLOCBUF) {
      f->buffer.resize(MMIO_DEFAULTBUFFER);
      // Three equal pointers mean an empty buffer at offset 0, so the first read fills it.
      f->info.pchBuffer = f->info.pchNext = f->info.pchEndRead = f->buffer.data();
      f->info.cchBuffer = MMIO_DEFAULTBUFFER;
    }
  }
  f->info.dwFlags = flags;
  f->info.hmmio = reinterpret_cast<HMMIO>(f);
  if (info) info->wErrorRet = MMSYSERR_NOERROR;
  return f->info.hmmio;
}

MMRESULT mmioClose(HMMIO h, UINT) {
  MmioFile* f = File(h);
  if (!f) return MMIOERR_CANNOTCLOSE;
  if (f->file) std::fclose(f->file);
  delete f;
  return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO h, HPSTR data, LONG bytes) {
  MmioFile* f = File(h);
  if (!f || bytes < 0 || (!data && bytes > 0)) return -1;
  return ReadBytes(*f, data, bytes);
}

LONG mmioSeek(HMMIO h, LONG offset, int origin) {
  MmioFile* f = File(h);
  if (!f) return -1;
  LONG base = 0;
  if (origin == SEEK_CUR) base = f->Position();
  else if (origin == SEEK_END) base = f->Size();
  else if (origin != SEEK_SET) return -1;
  // Added in 64 bits, because base plus offset can exceed a LONG.
  const long long target = static_cast<long long>(base) + offset;
  if (target > 0x7FFFFFFF || !SeekTo(*f, static_cast<LONG>(target))) return -1;
  return static_cast<LONG>(target);
}

MMRESULT mmioGetInfo(HMMIO h, LPMMIOINFO info, UINT) {
  MmioFile* f = File(h);
  if (!f || !info) return MMIOERR_INVALIDFILE;
  *info = f->info;
  return MMSYSERR_NOERROR;
}

MMRESULT mmioSetInfo(HMMIO h, LPCMMIOINFO info, UINT) {
  MmioFile* f = File(h);
  if (!f || !info) return MMIOERR_INVALIDFILE;
  // Only pchNext is taken back, and only when it points into the valid bytes or at their end.
  if (f->Buffered() && info->pchNext >= f->info.pchBuffer && info->pchNext <= f->info.pchEndRead) {
    f->info.pchNext = info->pchNext;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT mmioAdvance(HMMIO h, LPMMIOINFO info, UINT flags) {
  MmioFile* f = File(h);
  if (!f) return MMIOERR_INVALIDFILE;
  if (!f->Buffered()) return MMIOERR_UNBUFFERED;
  if (flags & MMIO_WRITE) return MMIOERR_CANNOTWRITE;
  // The caller's pchNext is adopted first, so the refill starts at the byte where the caller
  // stopped.
  if (info) mmioSetInfo(h, info, 0);
  // A memory file has nothing more to load and succeeds unchanged; callers detect the end by
  // comparing pchNext with pchEndRead.
  if (!f->Memory() && !f->Fill(f->Position())) return MMIOERR_CANNOTREAD;
  if (info) *info = f->info;
  return MMSYSERR_NOERROR;
}

// chunk is both request and result: the wanted ids are copied out before a match overwrites it.
MMRESULT mmioDescend(HMMIO h, LPMMCKINFO chunk, LPCMMCKINFO parent, UINT flags) {
  MmioFile* f = File(h);
  if (!f || !chunk) return MMIOERR_INVALIDFILE;
  const UINT find = flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST);
  const FOURCC wantId = find == MMIO_FINDRIFF ? FOURCC_RIFF : find == MMIO_FINDLIST ? FOURCC_LIST : chunk->ckid;
  const FOURCC wantType = chunk->fccType;
  const long long end = parent ? static_cast<long long>(parent->dwDataOffset) + parent->cksize : -1;
  for (;;) {
    const LONG at = f->Position();
    // A parent with data at 8 and size 100 ends at 108: a header at 100 still fits, one at 101
    // does not.
    if (end >= 0 && at + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    char header[8];
    if (ReadBytes(*f, header, 8) != 8) return find ? MMIOERR_CHUNKNOTFOUND : MMIOERR_CANNOTREAD;
    MMCKINFO found{Dword(header), Dword(header + 4), 0, static_cast<DWORD>(at + 8), 0};
    const bool container = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
    if (container) {
      char type[4];
      if (ReadBytes(*f, type, 4) != 4) return find ? MMIOERR_CHUNKNOTFOUND : MMIOERR_CANNOTREAD;
      found.fccType = Dword(type);
    }
    const bool match = !find || (found.ckid == wantId && (find == MMIO_FINDCHUNK || found.fccType == wantType));
    if (match) {
      *chunk = found;
      return MMSYSERR_NOERROR;
    }
    // Chunks are padded to even length: 3 bytes at 20 put the next header at 24. Counting from
    // dwDataOffset also skips a container's contents, so nested chunks are not searched.
    const long long next = static_cast<long long>(found.dwDataOffset) + found.cksize + (found.cksize & 1);
    if (next > 0x7FFFFFFF || !SeekTo(*f, static_cast<LONG>(next))) return MMIOERR_CHUNKNOTFOUND;
  }
}

MMRESULT mmioAscend(HMMIO h, LPMMCKINFO chunk, UINT) {
  MmioFile* f = File(h);
  if (!f || !chunk) return MMIOERR_INVALIDFILE;
  // Worked out from the chunk alone, so it does not matter how much of it was read.
  const long long next = static_cast<long long>(chunk->dwDataOffset) + chunk->cksize + (chunk->cksize & 1);
  if (next > 0x7FFFFFFF || !SeekTo(*f, static_cast<LONG>(next))) return MMIOERR_CANNOTSEEK;
  return MMSYSERR_NOERROR;
}
