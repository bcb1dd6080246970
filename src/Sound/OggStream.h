#pragma once
// Streamed Ogg Vorbis music: a decoder thread reads the track into a 3-second DirectSound ring
// that plays looping, and the ring's monitor thread stops it once everything written has been
// played. One critical section per stream guards the decoder, its chunk and the ring's write
// side; the main thread takes it to start, stop and release, the monitor for its stop.

#include "Sound/ThreadImpl.h"

#include "Platform/DSound.h"
#include "Platform/Synchronization.h"
#include "Platform/WaveFormat.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CSoundRead;

class DirectSoundStream : public CThreadImpl<DirectSoundStream, CThreadT<1>> {
public:
  enum State { StateNew = 0, StateReady = 1, StatePlaying = 2 };

  // pLock: the owner's lock, taken by the monitor around each of its steps.
  explicit DirectSoundStream(CRITICAL_SECTION* pLock);
  // Ends the monitor and releases the ring.
  ~DirectSoundStream() override;

  // Makes the ring on the device: 3 seconds of the format; false, logged, on failure.
  bool Create(const WAVEFORMATEX& wfx);
  // Bytes that may be written without overwriting what is still to be played.
  DWORD GetAvailableSize();
  // Copies the bytes in at the write position (across the wrap); false, logged, when they do
  // not fit or the ring cannot be locked.
  bool AddSoundData(const BYTE* pData, DWORD dwSize);
  // Plays the ring looping from its play cursor and wakes the monitor.
  bool Play();
  // Stops, rewinds and empties the ring; false unless it was playing.
  bool Stop();
  // Applies the volume law; while muted only stores the percent for unmuting.
  bool SetVolume(DWORD nPercent);
  // The ring's volume in percent; 0 without a ring.
  DWORD GetVolume();
  // Mutes, remembering the volume, or restores it.
  void ToggleMute();
  // Whether the ring reports playing.
  bool IsBufferPlaying();
  // The ring's size in bytes; 0 without a ring.
  DWORD GetRingSize() const { return m_dsbCaps.dwBufferBytes; }
  // Bytes written and bytes played since the ring last started empty.
  std::uint64_t GetTotalWritten() const { return m_nTotalWritten; }
  std::uint64_t GetPlayed() const { return m_nPlayed; }

  // The monitor thread.
  DWORD Run();

  LPDIRECTSOUNDBUFFER m_pSoundBuffer = nullptr;
  DSBCAPS m_dsbCaps{};
  DSBUFFERDESC m_dsbDesc{};
  WAVEFORMATEX m_wfx{};
  DWORD m_dwWritePosition = 0;
  DWORD m_nSavedVolume = 0;
  bool m_bMuted = false;
  // Set by the monitor when it stopped the ring at the end of the written data; cleared by Play.
  std::atomic<bool> m_bEnded{false};
  std::atomic<int> m_nState{StateNew};

private:
  // With the lock held: adds what the play cursor moved since the last look to the bytes played.
  void MeasurePlayed();

  CRITICAL_SECTION* m_pLock;
  // 64-bit and measured on the ring's own cursor: a long loop never wraps them, and the sound
  // card's clock is the one that counts.
  std::uint64_t m_nTotalWritten = 0;
  std::uint64_t m_nPlayed = 0;
  DWORD m_dwLastPlayCursor = 0;
};

class COggStream : public CThreadImpl<COggStream, CThreadT<1>> {
public:
  enum State { StateNew = 0, StateStopped = 1, StatePlayingOnce = 2, StateDraining = 3, StatePlayingLooped = 4 };
  // The largest decoding step, and the free space above which the decoder fills; a ring too
  // small for them (a low-rate mono track) uses a quarter and a half of itself instead.
  static constexpr DWORD kChunkSize = 40960;
  static constexpr DWORD kRefillFree = 81920;
  static constexpr int kMaxFailedFills = 10;  // over the decoder thread's life

  COggStream();
  // Stops, ends both threads and frees the decoder and the ring.
  ~COggStream() override;

  // Allocates the chunk and the lock; false, logged, on failure.
  bool Init();
  // Opens an Ogg Vorbis reader on the resource id (when not 0) or name and makes the ring on
  // the device; false, logged, on failure.
  bool Open(UINT nResourceId, const char* szName);
  // The same with a reader already open (owned from here on).
  bool OpenReader(std::unique_ptr<CSoundRead> pReader);
  // Rewinds, prefills two chunks and starts playing, looping the track when asked.
  void Play(bool bLoop);
  // Stops and rewinds; true.
  bool Stop();
  // One decoding step into the ring, under the lock; false when nothing could be added.
  bool Fill();
  // Playing once, draining or playing looped.
  bool IsPlaying() const;
  // The decoder's position and the track's length in seconds; 0 without a reader.
  double GetPosition();
  double GetDuration();

  // The decoder thread.
  DWORD Run();

  std::unique_ptr<CSoundRead> m_pOggStream;
  std::unique_ptr<DirectSoundStream> m_pStream;
  std::atomic<int> m_nState{StateNew};

private:
  void Rewind();
  // The decoding step (whole frames) and the refill level for this stream's ring.
  DWORD ChunkBytes() const;
  DWORD RefillFree() const;
  // The ring's free bytes, read under the lock: Play, Fill and Stop move its write position.
  DWORD FreeBytes();

  BYTE* m_pChunk = nullptr;
  HLOCAL m_hChunk = nullptr;
  CRITICAL_SECTION m_lock{};
  bool m_bLockMade = false;
};
