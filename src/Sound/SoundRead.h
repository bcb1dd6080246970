#pragma once
// Sound readers: one sound asset as PCM for a DirectSound buffer. The input is the program's
// RT_RCDATA resource of the given id (when not 0) or name, else the file at that path. Each
// failure is logged (main log) and returned as E_FAIL; nothing throws.

#include "Platform/Errors.h"
#include "Platform/Mmio.h"
#include "Platform/Types.h"
#include "Platform/WaveFormat.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <cstdio>

class CSoundRead {
 public:
  virtual ~CSoundRead() = default;
  // Opens the input: resource id when not 0, else name (a resource name or a file path).
  virtual HRESULT Open(UINT nResourceId, const char* szName) = 0;
  // Rewinds to the first byte of PCM data.
  virtual HRESULT Reset() = 0;
  // Reads up to nMaxBytes into pDest; *pnRead gets the count (0 at the end, with S_OK).
  virtual HRESULT Read(UINT nMaxBytes, BYTE* pDest, UINT* pnRead) = 0;
  // Releases the input; later reads fail.
  virtual HRESULT Close() = 0;
  // Bytes of PCM data (the wave reader: what is left of the data chunk, all of it after Reset).
  virtual DWORD GetSize() = 0;
  // The data's format (18 bytes).
  virtual WAVEFORMATEX GetFormat() = 0;
  // Sample frames not yet read (the wave reader answers 0).
  virtual std::uint64_t RemainingSamples() = 0;
};

// RIFF/WAVE data through the multimedia file calls.
class CWaveSoundRead : public CSoundRead {
 public:
  CWaveSoundRead() = default;
  ~CWaveSoundRead() override;
  CWaveSoundRead(const CWaveSoundRead&) = delete;
  CWaveSoundRead& operator=(const CWaveSoundRead&) = delete;

  HRESULT Open(UINT nResourceId, const char* szName) override;
  HRESULT Reset() override;
  HRESULT Read(UINT nMaxBytes, BYTE* pDest, UINT* pnRead) override;
  HRESULT Close() override;
  DWORD GetSize() override { return m_ckIn.cksize; }
  WAVEFORMATEX GetFormat() override;
  std::uint64_t RemainingSamples() override { return 0; }

 private:
  HRESULT ReadMMIO();

  WAVEFORMATEX* m_pwfx = nullptr;  // with its cbSize extra bytes; owned
  MMCKINFO m_ckRiff{};             // the 'RIFF' chunk
  MMCKINFO m_ckIn{};               // the current 'data' chunk; its size counts down as it is read
  HMMIO m_hmmioIn = nullptr;
  HGLOBAL m_hResData = nullptr;
};

// Ogg Vorbis decoded by libvorbisfile into 16-bit little-endian signed PCM.
class COggSoundRead : public CSoundRead {
 public:
  COggSoundRead() = default;
  ~COggSoundRead() override;
  COggSoundRead(const COggSoundRead&) = delete;
  COggSoundRead& operator=(const COggSoundRead&) = delete;

  HRESULT Open(UINT nResourceId, const char* szName) override;
  HRESULT Reset() override;
  HRESULT Read(UINT nMaxBytes, BYTE* pDest, UINT* pnRead) override;
  HRESULT Close() override;
  DWORD GetSize() override { return m_dwSize; }
  WAVEFORMATEX GetFormat() override { return m_wfx; }
  std::uint64_t RemainingSamples() override;

  // The bytes of a resource as the decoder reads them.
  struct MemorySource {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
  };
  // The decoder's callbacks over a MemorySource: reads stop at the end, seeks outside the
  // data fail (-1) and leave the position.
  static ov_callbacks MemoryCallbacks();

 private:
  void Clear();

  OggVorbis_File m_vf{};
  bool m_bOpen = false;  // m_vf holds a stream to clear
  MemorySource m_memory;
  DWORD m_dwSize = 0;     // total samples x block align
  WAVEFORMATEX m_wfx{};
  HGLOBAL m_hResData = nullptr;
  std::FILE* m_pFile = nullptr;  // owned by m_vf once opened
};
