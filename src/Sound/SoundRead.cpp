/*
 * Turns a sound asset into PCM in two ways: wave data is walked chunk by chunk through the mmio
 * calls, while Ogg Vorbis is decoded by libvorbisfile. Opening parses the headers and fixes the
 * format; reads then move forward through the data until a reset takes them back to its start. The
 * wave reader uses the data chunk's size field as its count of bytes left. In the Ogg reader the
 * decoder keeps the position, over either a stdio file or the bytes of a resource, so those must
 * outlive the decoder's use of them.
 */
#include "Sound/SoundRead.h"

#include "Platform/Errors.h"
#include "Platform/Resources.h"
#include "Platform/Stdio.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The program's RT_RCDATA resource of the id (when not 0) or the name, or null.
HRSRC FindSoundResource(UINT nResourceId, const char* szName) {
  // A non-zero id settles the lookup: when it finds nothing, the name is not tried as a resource,
  // though both Open methods then try it as a file path.
  if (nResourceId != 0) return FindResourceA(nullptr, MAKEINTRESOURCEA(nResourceId), RT_RCDATA);
  if (!szName || !*szName) return nullptr;
  return FindResourceA(nullptr, szName, RT_RCDATA);
}

void Log(const char* text) { CLog::Print(GetMainLog(), "%s", text); }

}  // namespace

// ---- wave reader ----

CWaveSoundRead::~CWaveSoundRead() {
  Close();
  std::free(m_pwfx);
}

HRESULT CWaveSoundRead::Open(UINT nResourceId, const char* szName) {
  // Close leaves the format alone, so that GetFormat still answers after it; a new Open has to
  // free it here.
  std::free(m_pwfx);
  m_pwfx = nullptr;
  Close();
  HMMIO hmmio = nullptr;
  if (HRSRC res = FindSoundResource(nResourceId, szName)) {
    m_hResData = LoadResource(nullptr, res);
    MMIOINFO info{};
    // FOURCC_MEM makes mmio work directly on the resource's bytes, so m_hResData is kept until
    // Close.
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = static_cast<HPSTR>(LockResource(m_hResData));
    info.cchBuffer = static_cast<LONG>(SizeofResource(nullptr, res));
    hmmio = mmioOpenA(nullptr, &info, MMIO_READWRITE);
  } else if (szName) {
    // Read works on the mmio buffer itself, so a file needs MMIO_ALLOCBUF to have one.
    hmmio = mmioOpenA(const_cast<LPSTR>(szName), nullptr, MMIO_ALLOCBUF);
  }
  if (!hmmio) {
    Log("  WaveOpenFile error: mmioOpen returned NULL\n");
    return E_FAIL;
  }
  m_hmmioIn = hmmio;
  const HRESULT hr = ReadMMIO();
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  // Reset completes the opening: it enters the data chunk, which gives GetSize and Read their byte
  // count.
  return Reset();
}

// Enters the RIFF chunk, copies the 'fmt ' chunk into a new m_pwfx and steps out again. Expects
// m_pwfx to be null, as Open leaves it, and leaves it null on each failure.
HRESULT CWaveSoundRead::ReadMMIO() {
  CLog& log = GetMainLog();
  MMRESULT mr = mmioDescend(m_hmmioIn, &m_ckRiff, nullptr, 0);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Print(log, "  ReadMMIO error: mmioDescend returned %x\n", mr);
    return E_FAIL;
  }
  if (m_ckRiff.ckid != FOURCC_RIFF || m_ckRiff.fccType != mmioFOURCC('W', 'A', 'V', 'E')) {
    Log("  ReadMMIO error: not RIFF/WAVE format\n");
    return E_FAIL;
  }
  MMCKINFO ckIn{};
  ckIn.ckid = mmioFOURCC('f', 'm', 't', ' ');
  mr = mmioDescend(m_hmmioIn, &ckIn, &m_ckRiff, MMIO_FINDCHUNK);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Print(log, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", mr);
    return E_FAIL;
  }
  // PCMWAVEFORMAT is 16 bytes, WAVEFORMATEX 18: a plain PCM chunk may end before cbSize, so only
  // the shorter form is required.
  if (ckIn.cksize < sizeof(PCMWAVEFORMAT)) {
    Log("  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  PCMWAVEFORMAT pcm{};
  if (mmioRead(m_hmmioIn, reinterpret_cast<HPSTR>(&pcm), sizeof pcm) != sizeof pcm) {
    Log("  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  if (pcm.wf.wFormatTag == WAVE_FORMAT_PCM) {
    m_pwfx = static_cast<WAVEFORMATEX*>(std::calloc(1, sizeof(WAVEFORMATEX)));
    std::memcpy(m_pwfx, &pcm, sizeof pcm);
    m_pwfx->cbSize = 0;
  } else {
    WORD cbExtraBytes = 0;
    if (mmioRead(m_hmmioIn, reinterpret_cast<HPSTR>(&cbExtraBytes), sizeof cbExtraBytes) != sizeof cbExtraBytes) {
      Log("  ReadMMIO error: mmioRead returned != size of WORD\n");
      return E_FAIL;
    }
    // The extra bytes lie directly behind the structure: with cbExtraBytes 32 the block is 18 + 32
    // = 50 bytes, and m_pwfx + 1 points at byte 18.
    m_pwfx = static_cast<WAVEFORMATEX*>(std::calloc(1, sizeof(WAVEFORMATEX) + cbExtraBytes));
    std::memcpy(m_pwfx, &pcm, sizeof pcm);
    m_pwfx->cbSize = cbExtraBytes;
    if (mmioRead(m_hmmioIn, reinterpret_cast<HPSTR>(m_pwfx + 1), cbExtraBytes) != cbExtraBytes) {
      Log("  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
      std::free(m_pwfx);
      m_pwfx = nullptr;
      return E_FAIL;
    }
  }
  // Ascending goes to the end of the chunk however much of it was read, so surplus bytes in a PCM
  // header do no harm.
  mr = mmioAscend(m_hmmioIn, &ckIn, 0);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Print(log, "  ReadMMIO error: mmioAscend returned %x\n", mr);
    std::free(m_pwfx);
    m_pwfx = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CWaveSoundRead::Reset() {
  // The RIFF chunk's data begins with the four-byte form type 'WAVE', and the first inner chunk
  // follows it. For a RIFF header at offset 0 the data offset is 8 and the seek goes to 12.
  if (mmioSeek(m_hmmioIn, static_cast<LONG>(m_ckRiff.dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
    Log("  WaveStartDataRead error: mmioSeek returned -1\n");
    return E_FAIL;
  }
  m_ckIn.ckid = mmioFOURCC('d', 'a', 't', 'a');
  // Descending also refills m_ckIn.cksize with the chunk's full size, which undoes the countdown
  // done by Read.
  const MMRESULT mr = mmioDescend(m_hmmioIn, &m_ckIn, &m_ckRiff, MMIO_FINDCHUNK);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Print(GetMainLog(), "  WaveStartDataRead error: mmioDescend returned %x\n", mr);
    return E_FAIL;
  }
  return S_OK;
}

// Copies straight out of the mmio buffer: mmioGetInfo lends the buffer pointers, the loop moves
// pchNext, and mmioSetInfo gives them back.
HRESULT CWaveSoundRead::Read(UINT nMaxBytes, BYTE* pDest, UINT* pnRead) {
  CLog& log = GetMainLog();
  *pnRead = 0;
  MMIOINFO info{};
  MMRESULT mr = mmioGetInfo(m_hmmioIn, &info, 0);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Print(log, "  WaveReadFile error: mmioGetInfo returned %x\n", mr);
    return E_FAIL;
  }
  // With 1000 bytes left and 4096 asked for, n is 1000 and the count drops to 0; the next call
  // then copies nothing and returns S_OK.
  const UINT n = std::min<UINT>(nMaxBytes, m_ckIn.cksize);
  m_ckIn.cksize -= n;
  for (UINT i = 0; i < n; ++i) {
    if (info.pchNext == info.pchEndRead) {
      mr = mmioAdvance(m_hmmioIn, &info, MMIO_READ);
      if (mr != MMSYSERR_NOERROR) {
        CLog::Print(log, "  WaveReadFile error: mmioAdvance returned %x\n", mr);
        return E_FAIL;
      }
      // Still nothing after a refill means that the file ends before the size its data chunk
      // declares.
      if (info.pchNext == info.pchEndRead) {
        Log("  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
        return E_FAIL;
      }
    }
    pDest[i] = static_cast<BYTE>(*info.pchNext++);
  }
  // Without this the handle would keep its old pchNext and the next Read would deliver the same
  // bytes again.
  mr = mmioSetInfo(m_hmmioIn, &info, 0);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Print(log, "  WaveReadFile error: mmioSetInfo returned %x\n", mr);
    return E_FAIL;
  }
  *pnRead = n;
  return S_OK;
}

HRESULT CWaveSoundRead::Close() {
  // The handle goes before the resource, because a memory file reads from the resource's bytes.
  if (m_hmmioIn) mmioClose(m_hmmioIn, 0);
  m_hmmioIn = nullptr;
  if (m_hResData) FreeResource(m_hResData);
  m_hResData = nullptr;
  return S_OK;
}

// Copies only the fixed part: cbSize may be non-zero, but the extra bytes it counts do not follow
// the copy. All zero before a format has been read.
WAVEFORMATEX CWaveSoundRead::GetFormat() {
  WAVEFORMATEX wfx{};
  if (m_pwfx) wfx = *m_pwfx;
  return wfx;
}

// ---- Ogg Vorbis reader ----

namespace {

using Source = COggSoundRead::MemorySource;

size_t MemoryRead(void* ptr, size_t size, size_t count, void* source) {
  auto* m = static_cast<Source*>(source);
  const size_t left = m->size - m->position;  // the position never passes the size
  // Dividing instead of multiplying keeps size * count from overflowing. With size 1, count 8500
  // and 3000 bytes left, wanted is 3000.
  const size_t wanted = size != 0 && count > left / size ? left : size * count;
  const size_t n = std::min(left, wanted);
  std::memcpy(ptr, m->data + m->position, n);
  m->position += n;
  // This is a count of bytes, which equals fread's count of items because the decoder reads with
  // size 1.
  return n;
}

// The end of the data whatever the offset; other seeks outside the data are refused, so no read
// can start beyond its end.
int MemorySeek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<Source*>(source);
  if (whence == SEEK_END) {
    m->position = m->size;
    return static_cast<int>(m->position);
  }
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<ogg_int64_t>(m->position);
  else if (whence != SEEK_SET) return -1;
  // Both limits are tested before adding, so the sum cannot overflow. With size 100 and position
  // 40, SEEK_CUR accepts offsets from -40 to 60.
  if (offset > static_cast<ogg_int64_t>(m->size) - base || offset < -base) return -1;
  m->position = static_cast<size_t>(base + offset);
  return static_cast<int>(m->position);
}

// Nothing to release here: Clear frees the resource.
int MemoryClose(void*) { return 0; }

long MemoryTell(void* source) { return static_cast<long>(static_cast<Source*>(source)->position); }

}  // namespace

ov_callbacks COggSoundRead::MemoryCallbacks() { return {MemoryRead, MemorySeek, MemoryClose, MemoryTell}; }

COggSoundRead::~COggSoundRead() { Clear(); }

void COggSoundRead::Clear() {
  // The decoder is cleared first, while the source it points to is still in place.
  if (m_bOpen) ov_clear(&m_vf);  // also closes a file source
  m_bOpen = false;
  m_pFile = nullptr;
  if (m_hResData) FreeResource(m_hResData);
  m_hResData = nullptr;
  m_memory = {};
}

HRESULT COggSoundRead::Open(UINT nResourceId, const char* szName) {
  Clear();
  CLog& log = GetMainLog();
  if (HRSRC res = FindSoundResource(nResourceId, szName)) {
    m_hResData = LoadResource(nullptr, res);
    const void* bytes = LockResource(m_hResData);
    if (!bytes) {
      Log("  CCOggSoundRead::LockResource error: returned NULL\n");
      return E_FAIL;
    }
    // The decoder keeps the address of m_memory, so the source has to be a member and not a local.
    m_memory = {static_cast<const char*>(bytes), SizeofResource(nullptr, res), 0};
    const int result = ov_open_callbacks(&m_memory, &m_vf, nullptr, 0, MemoryCallbacks());
    if (result < 0) {
      CLog::Print(log, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", result);
      return E_FAIL;
    }
  } else {
    std::FILE* file = szName && *szName ? std::fopen(szName, "rb") : nullptr;
    if (!file) {
      Log("  CCOggSoundRead::Open error: fopen call failed\n");
      return E_FAIL;
    }
    const int result = ov_open(file, &m_vf, nullptr, 0);
    if (result < 0) {
      std::fclose(file);  // a failed ov_open leaves the file to its caller
      CLog::Print(log, "  CCOggSoundRead::Open error: ov_open returned %i\n", result);
      return E_FAIL;
    }
    m_pFile = file;
  }
  // Set only after a successful open, so Clear never hands ov_clear a stream that failed to open.
  m_bOpen = true;
  const vorbis_info* info = ov_info(&m_vf, -1);
  const WORD channels = static_cast<WORD>(info->channels);
  const DWORD rate = static_cast<DWORD>(info->rate);
  // 16-bit samples take two bytes per channel: 44100 Hz stereo gives a block align of 4 and 176400
  // bytes per second.
  m_wfx = {WAVE_FORMAT_PCM, channels, rate, rate * channels * 2u, static_cast<WORD>(channels * 2), 16, 0};
  const ogg_int64_t total = ov_pcm_total(&m_vf, -1);
  // ov_pcm_total counts sample frames, or is negative on failure, which becomes size 0. In stereo,
  // 44100 frames make 176400 bytes.
  m_dwSize = total > 0 ? static_cast<DWORD>(total * m_wfx.nBlockAlign) : 0;
  return S_OK;
}

HRESULT COggSoundRead::Reset() {
  m_memory.position = 0;
  if (m_pFile) std::fseek(m_pFile, 0, SEEK_SET);
  if (m_bOpen) ov_pcm_seek(&m_vf, 0);
  return S_OK;
}

HRESULT COggSoundRead::Read(UINT nMaxBytes, BYTE* pDest, UINT* pnRead) {
  *pnRead = 0;
  UINT wanted = nMaxBytes;
  // One ov_read may return far less than asked for, so the loop goes on until the request is
  // filled or the stream ends.
  while (wanted > 0) {
    int bitstream = 0;
    // The arguments 0, 2 and 1 select little-endian, 16-bit and signed output, matching m_wfx.
    const long n = ov_read(&m_vf, reinterpret_cast<char*>(pDest), static_cast<int>(std::min<UINT>(wanted, 4096)), 0,
                           2, 1, &bitstream);
    if (n == 0) break;
    // *pnRead keeps the count of bytes decoded before the error.
    if (n < 0) {
      Log("  COggSoundRead::Read error: error in the stream\n");
      return E_FAIL;
    }
    *pnRead += static_cast<UINT>(n);
    pDest += n;
    wanted -= static_cast<UINT>(n);
  }
  return S_OK;
}

HRESULT COggSoundRead::Close() {
  Clear();
  return S_OK;
}

std::uint64_t COggSoundRead::RemainingSamples() {
  if (!m_bOpen) return 0;
  const ogg_int64_t total = ov_pcm_total(&m_vf, -1);
  const ogg_int64_t at = ov_pcm_tell(&m_vf);
  // With 1000 frames in total and the decoder at 400 the answer is 600; a negative result from
  // either call gives 0.
  return total > at && at >= 0 ? static_cast<std::uint64_t>(total - at) : 0;
}
