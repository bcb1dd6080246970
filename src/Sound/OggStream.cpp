/*
 * Streams a decoded sound through a looping DirectSound buffer used as a ring. COggStream's Run
 * loop reads chunks from the reader and writes them behind the play cursor, and
 * DirectSoundStream's Run loop counts the bytes played and stops the ring once it has caught up
 * with the bytes written. Catching up means either the end of the track or an underrun; the
 * decoder tells them apart by the samples left in the reader and restarts the ring after an
 * underrun. Both loops and the callers share one critical section, owned by COggStream, so the
 * stream object must be gone before the lock is deleted.
 */
#include "Sound/OggStream.h"

#include "Sound/DirectSound.h"
#include "Sound/SoundObject.h"
#include "Sound/SoundRead.h"
#include "Utils/Log.h"

#include "Platform/Memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// The monitor looks every 50 ms while the end of the written data is near, and otherwise
// sleeps until shortly before it, at most a second (the cursor then moves far less than a
// ring between looks, so its moves are never ambiguous).
constexpr DWORD kLookMs = 50;
constexpr DWORD kLookAheadMs = 100;
constexpr DWORD kLongestLookMs = 1000;

// Holds the lock for one scope.
class CLockHold {
public:
  // A critical section may be entered again by the thread that holds it. The code relies on this:
  // Play holds the lock and calls Fill, which takes it once more.
  explicit CLockHold(CRITICAL_SECTION* pLock) : m_pLock(pLock) { EnterCriticalSection(m_pLock); }
  ~CLockHold() { LeaveCriticalSection(m_pLock); }
  CLockHold(const CLockHold&) = delete;
  CLockHold& operator=(const CLockHold&) = delete;

private:
  CRITICAL_SECTION* m_pLock;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// DirectSoundStream

DirectSoundStream::DirectSoundStream(CRITICAL_SECTION* pLock) : m_pLock(pLock) {
  m_dsbCaps.dwSize = sizeof(DSBCAPS);
  m_dsbDesc.dwSize = sizeof(DSBUFFERDESC);
}

DirectSoundStream::~DirectSoundStream() {
  // The monitor's loop uses the buffer, so it has to end before the buffer is released.
  Finish();
  if (m_pSoundBuffer) m_pSoundBuffer->Release();
  m_pSoundBuffer = nullptr;
}

bool DirectSoundStream::Create(const WAVEFORMATEX& wfx) {
  m_wfx = wfx;
  if (!g_pDS) return false;
  m_dsbDesc.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
  // Three seconds of sound: at 176400 bytes a second the ring has 529200 bytes.
  m_dsbDesc.dwBufferBytes = 3 * m_wfx.nAvgBytesPerSec;
  m_dsbDesc.lpwfxFormat = &m_wfx;
  m_dsbDesc.guid3DAlgorithm = GUID_NULL;
  HRESULT hr = g_pDS->CreateSoundBuffer(&m_dsbDesc, &m_pSoundBuffer, nullptr);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "pDirectSound->CreateSoundBuffer FAILED: %x\n", Hex(hr));
    m_pSoundBuffer = nullptr;
    return false;
  }
  // The size used for the ring arithmetic is the one DirectSound reports, not the one requested.
  if (FAILED(hr = m_pSoundBuffer->GetCaps(&m_dsbCaps))) {
    CLog::Print(GetMainLog(), "m_pSoundBuffer->GetCaps FAILED: %x\n", Hex(hr));
    return false;
  }
  m_nState = StateReady;
  return true;
}

DWORD DirectSoundStream::GetAvailableSize() {
  if (!m_pSoundBuffer) return 0;
  DWORD play = 0;
  const HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&play, nullptr);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", Hex(hr));
    return 0;
  }
  // Free space runs from the write position forward to the play cursor. In a ring of 529200 with
  // the write position at 400000 and the cursor at 100000, 229200 bytes are free. Equal positions
  // are taken as an empty ring.
  const DWORD ring = m_dsbCaps.dwBufferBytes;
  if (play < m_dwWritePosition) return ring + play - m_dwWritePosition;
  if (play > m_dwWritePosition) return play - m_dwWritePosition;
  return ring;
}

bool DirectSoundStream::AddSoundData(const BYTE* pData, DWORD dwSize) {
  if (!m_pSoundBuffer || !pData || dwSize == 0) return false;
  CLog& log = GetMainLog();
  // Refuses the whole block rather than writing over sound that has not been played.
  if (GetAvailableSize() < dwSize) {
    CLog::Print(log, "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
    return false;
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  HRESULT hr = m_pSoundBuffer->Lock(m_dwWritePosition, dwSize, &p1, &n1, &p2, &n2, 0);
  if (hr == DSERR_BUFFERLOST) {
    m_pSoundBuffer->Restore();
    hr = m_pSoundBuffer->Lock(m_dwWritePosition, dwSize, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR);
  }
  if (FAILED(hr)) {
    CLog::Print(log, "m_pSoundBuffer->Lock FAILED: %x\n", Hex(hr));
    return false;
  }
  // A block that crosses the end of the ring comes back as two spans: 16000 bytes at 520000 in a
  // ring of 529200 are split into 9200 and 6800, and the second span starts at byte 0.
  std::memcpy(p1, pData, n1);
  if (p2 && n2) std::memcpy(p2, pData + n1, n2);
  if (FAILED(hr = m_pSoundBuffer->Unlock(p1, n1, p2, n2))) {
    CLog::Print(log, "m_pSoundBuffer->Unlock FAILED: %x\n", Hex(hr));
    return false;
  }
  // The total keeps growing until Stop, to be compared with the bytes played, while the write
  // position wraps: 520000 plus 16000 becomes 6800.
  m_nTotalWritten += dwSize;
  m_dwWritePosition = (m_dwWritePosition + dwSize) % m_dsbCaps.dwBufferBytes;
  return true;
}

bool DirectSoundStream::Play() {
  if (!m_pSoundBuffer) {
    CLog::Print(GetMainLog(), "DirectSoundStream == Can't play!\n");
    return false;
  }
  CLockHold hold(m_pLock);
  // Looping makes the buffer a ring. It would repeat old sound for ever if data ran out, which is
  // why the monitor has to stop it.
  const HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pSoundBuffer->Play FAILED: %x\n", Hex(hr));
    return false;
  }
  m_bEnded = false;
  // The monitor counts from this cursor. The state is set before Wake, since a monitor that still
  // found the stream not playing would doze again.
  m_pSoundBuffer->GetCurrentPosition(&m_dwLastPlayCursor, nullptr);
  m_nState = StatePlaying;
  Wake();
  return true;
}

bool DirectSoundStream::Stop() {
  if (!m_pSoundBuffer || m_nState != StatePlaying) return false;
  CLockHold hold(m_pLock);
  HRESULT hr = m_pSoundBuffer->Stop();
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pSoundBuffer->Stop FAILED: %x\n", Hex(hr));
    return false;
  }
  if (FAILED(hr = m_pSoundBuffer->SetCurrentPosition(0))) {
    CLog::Print(GetMainLog(), "m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", Hex(hr));
    return false;
  }
  // Cursor, write position and both counts go back to zero together, so the ring reads as empty
  // and the next data lands where playing starts. m_bEnded is left alone, because COggStream::Run
  // still needs it to recognise an underrun.
  m_dwWritePosition = 0;
  m_nTotalWritten = 0;
  m_nPlayed = 0;
  m_dwLastPlayCursor = 0;
  m_nState = StateReady;
  return true;
}

bool DirectSoundStream::SetVolume(DWORD nPercent) {
  if (!m_pSoundBuffer) return false;
  // While muted the new volume is just remembered; ToggleMute applies it later.
  if (m_bMuted) {
    m_nSavedVolume = nPercent;
    return true;
  }
  const HRESULT hr = m_pSoundBuffer->SetVolume(PercentToHundredthsOfDecibel(nPercent));
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pSoundBuffer->SetVolume FAILED: %x\n", Hex(hr));
    return false;
  }
  return true;
}

DWORD DirectSoundStream::GetVolume() {
  if (!m_pSoundBuffer) return 0;
  LONG volume = 0;
  const HRESULT hr = m_pSoundBuffer->GetVolume(&volume);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pSoundBuffer->GetVolume FAILED: %x\n", Hex(hr));
    return 0;
  }
  return HundredthsOfDecibelToPercent(volume);
}

void DirectSoundStream::ToggleMute() {
  if (!m_bMuted) {
    // Has to be read before the buffer is silenced, or the minimum would be saved as the volume to
    // restore.
    m_nSavedVolume = GetVolume();
    if (m_pSoundBuffer) {
      const HRESULT hr = m_pSoundBuffer->SetVolume(DSBVOLUME_MIN);
      if (FAILED(hr)) CLog::Print(GetMainLog(), "m_pSoundBuffer->SetVolume FAILED: %x\n", Hex(hr));
    }
    m_bMuted = true;
    return;
  }
  m_bMuted = false;
  if (m_pSoundBuffer) {
    const HRESULT hr = m_pSoundBuffer->SetVolume(PercentToHundredthsOfDecibel(m_nSavedVolume));
    if (FAILED(hr)) CLog::Print(GetMainLog(), "m_pSoundBuffer->SetVolume FAILED: %x\n", Hex(hr));
  }
}

bool DirectSoundStream::IsBufferPlaying() {
  DWORD status = 0;
  return m_pSoundBuffer && SUCCEEDED(m_pSoundBuffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

void DirectSoundStream::MeasurePlayed() {
  DWORD play = 0;
  if (FAILED(m_pSoundBuffer->GetCurrentPosition(&play, nullptr))) return;
  const DWORD ring = m_dsbCaps.dwBufferBytes;
  // Adding the ring's size before the modulo handles a cursor that has wrapped: from 500000 to
  // 20000 in a ring of 529200 is 49200 bytes. A full turn between two calls would go uncounted, so
  // calls must be less than a ring's length apart.
  m_nPlayed += (play + ring - m_dwLastPlayCursor) % ring;
  m_dwLastPlayCursor = play;
}

DWORD DirectSoundStream::Run() {
  if (!m_pSoundBuffer) return 1;
  while (!Quitting()) {
    if (m_nState != StatePlaying) {
      Doze();
      continue;
    }
    DWORD dwNextLook = kLookMs;
    {
      CLockHold hold(m_pLock);
      // Checked again under the lock, because Stop may have run since the look above.
      if (m_nState == StatePlaying) {
        MeasurePlayed();
        if (!m_bEnded && m_nPlayed >= m_nTotalWritten) {
          // Stop resets the counts but not this flag, which tells the decoder that the ring ran
          // dry rather than being stopped by a caller.
          m_bEnded = true;
          Stop();
        } else if (m_nTotalWritten > m_nPlayed && m_wfx.nAvgBytesPerSec) {
          // Nothing can end before the written data has played: look again shortly before.
          const std::uint64_t ms = (m_nTotalWritten - m_nPlayed) * 1000 / m_wfx.nAvgBytesPerSec;
          // With 600 ms left the next look comes after 500 ms, with 2000 ms left after the longest
          // sleep of 1000, and with 150 ms or less after 50.
          if (ms > kLookMs + kLookAheadMs) dwNextLook = static_cast<DWORD>(std::min<std::uint64_t>(ms - kLookAheadMs, kLongestLookMs));
        }
      }
    }
    // Sleeps with the lock released, so that the decoder can go on writing.
    DozeFor(dwNextLook);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// COggStream

COggStream::COggStream() = default;

COggStream::~COggStream() {
  if (m_bLockMade) {
    EnterCriticalSection(&m_lock);
    m_nState = StateNew;
    if (m_pStream) m_pStream->Stop();
    Rewind();
    m_nState = StateStopped;
    LeaveCriticalSection(&m_lock);
  }
  // Called without the lock, which the decoder's loop may need on its way out. The reader, the
  // ring and the chunk it uses are freed after this.
  Finish();  // the decoder returns at its next look at the state
  if (m_pOggStream) m_pOggStream->Close();
  m_pOggStream.reset();
  m_pStream.reset();  // ends the monitor and releases the ring
  if (m_hChunk) {
    LocalUnlock(m_hChunk);
    LocalFree(m_hChunk);
  }
  // Comes last, since the monitor takes this lock until m_pStream is gone.
  if (m_bLockMade) DeleteCriticalSection(&m_lock);
}

// May be called again: the chunk and the lock are made once and kept.
bool COggStream::Init() {
  if (!m_hChunk) {
    m_hChunk = LocalAlloc(LMEM_FIXED, kChunkSize);
    if (!m_hChunk) {
      CLog::Print(GetMainLog(), "m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
      return false;
    }
    m_pChunk = static_cast<BYTE*>(LocalLock(m_hChunk));
    if (!m_pChunk) {
      CLog::Print(GetMainLog(), "m_pOggStream->Init FAILED, LocalLock returned NULL\n");
      return false;
    }
  }
  if (!m_bLockMade) {
    InitializeCriticalSection(&m_lock);
    m_bLockMade = true;
  }
  m_nState = StateStopped;
  return true;
}

bool COggStream::Open(UINT nResourceId, const char* szName) {
  auto pReader = std::make_unique<COggSoundRead>();
  const HRESULT hr = pReader->Open(nResourceId, szName);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pOggStream->Open %u %s FAILED: %x\n", nResourceId, szName ? szName : "", Hex(hr));
    return false;
  }
  return OpenReader(std::move(pReader));
}

bool COggStream::OpenReader(std::unique_ptr<CSoundRead> pReader) {
  if (!m_bLockMade && !Init()) return false;
  m_pOggStream = std::move(pReader);
  const WAVEFORMATEX wfx = m_pOggStream->GetFormat();
  // The ring borrows this object's lock, so decoder, monitor and callers exclude one another.
  m_pStream = std::make_unique<DirectSoundStream>(&m_lock);
  return m_pStream->Create(wfx);
}

void COggStream::Rewind() {
  if (!m_pOggStream) return;
  const HRESULT hr = m_pOggStream->Reset();
  if (FAILED(hr)) CLog::Print(GetMainLog(), "m_pOggStream->Reset FAILED: %x\n", Hex(hr));
}

DWORD COggStream::ChunkBytes() const {
  const DWORD ring = m_pStream ? m_pStream->GetRingSize() : 0;
  const DWORD align = m_pStream ? std::max<DWORD>(m_pStream->m_wfx.nBlockAlign, 1) : 1;
  // Limits a chunk to a quarter of the ring, rounded down to whole sample frames. At 11025 Hz mono
  // 16-bit the ring has 66150 bytes, a quarter is 16537, and 2-byte frames make that 16536. The
  // outer max keeps the result at one frame or more.
  return std::max(std::min(kChunkSize, ring / 4 / align * align), align);
}

DWORD COggStream::RefillFree() const { return std::min(kRefillFree, m_pStream ? m_pStream->GetRingSize() / 2 : 0); }

DWORD COggStream::FreeBytes() {
  CLockHold hold(&m_lock);
  return m_pStream->GetAvailableSize();
}

bool COggStream::Fill() {
  if (!m_pOggStream || !m_pStream || !m_pChunk) return false;
  CLockHold hold(&m_lock);
  const DWORD dwChunk = ChunkBytes();
  // False here means there is no room for a chunk; Run counts it as a failed fill like a read
  // error.
  if (m_pStream->GetAvailableSize() < dwChunk) return false;
  if (m_pOggStream->RemainingSamples() == 0) {
    if (m_nState != StatePlayingLooped) {
      // A tenth of a second of silence follows the end, so the ring's overrun plays nothing.
      const DWORD dwSilence = static_cast<DWORD>(m_pStream->m_wfx.nAvgBytesPerSec * 0.1);
      if (void* pSilence = std::calloc(dwSilence, 1)) {
        m_pStream->AddSoundData(static_cast<const BYTE*>(pSilence), dwSilence);
        std::free(pSilence);
      } else {
        CLog::Print(GetMainLog(), "AddSilence::malloc FAILED\n");
      }
      // The reader is exhausted but the ring still holds sound. This state stops further writes
      // while IsPlaying stays true.
      m_nState = StateDraining;
      return true;
    }
    // A looped track goes on from its start within the same call, so the beginning follows the end
    // in the ring without a gap.
    Rewind();
  }
  UINT nRead = 0;
  const HRESULT hr = m_pOggStream->Read(dwChunk, m_pChunk, &nRead);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pOggStream->Read FAILED: %x\n", Hex(hr));
    return false;
  }
  if (nRead == 0) return false;
  return m_pStream->AddSoundData(m_pChunk, nRead);
}

bool COggStream::IsPlaying() const {
  // Reads the state once, because another thread may change it between the comparisons.
  const int state = m_nState;
  return state == StatePlayingOnce || state == StateDraining || state == StatePlayingLooped;
}

double COggStream::GetPosition() {
  if (!m_pOggStream) return 0.0;
  const WAVEFORMATEX wfx = m_pOggStream->GetFormat();
  if (!wfx.nAvgBytesPerSec) return 0.0;
  // Counts what has been decoded, which runs ahead of what is heard by the sound waiting in the
  // ring. At 176400 bytes a second, a size of 1764000 with 220500 frames of 4 bytes left gives 5
  // seconds.
  const double left = static_cast<double>(m_pOggStream->RemainingSamples()) * wfx.nBlockAlign;
  return (static_cast<double>(m_pOggStream->GetSize()) - left) / wfx.nAvgBytesPerSec;
}

double COggStream::GetDuration() {
  if (!m_pOggStream) return 0.0;
  const WAVEFORMATEX wfx = m_pOggStream->GetFormat();
  return wfx.nAvgBytesPerSec ? static_cast<double>(m_pOggStream->GetSize()) / wfx.nAvgBytesPerSec : 0.0;
}

void COggStream::Play(bool bLoop) {
  if (!m_bLockMade) return;
  // Held for the whole restart, so that the decoder cannot write between the rewind and the new
  // start.
  CLockHold hold(&m_lock);
  if (!m_pOggStream || !m_pStream) return;
  if (IsPlaying()) {
    m_pStream->Stop();
    Rewind();
    m_nState = StateStopped;
  }
  Rewind();
  // Puts sound into the ring before it starts; with nothing written, the monitor would take the
  // track as ended at its first look.
  Fill();
  Fill();
  m_nState = bLoop ? StatePlayingLooped : StatePlayingOnce;
  m_pStream->Play();
  Wake();
}

bool COggStream::Stop() {
  if (!m_bLockMade) return true;
  CLockHold hold(&m_lock);
  if (m_pStream) m_pStream->Stop();
  Rewind();
  m_nState = StateStopped;
  return true;
}

DWORD COggStream::Run() {
  if (!m_pOggStream || !m_pStream) return 1;
  int nFails = 0;  // over the thread's life
  // Read once, as the ring keeps its size while the loop runs.
  const DWORD dwRefillFree = RefillFree();
  while (nFails < kMaxFailedFills) {
    if (Quitting()) return 0;
    const int state = m_nState;
    if (state == StateStopped || state == StateNew) {
      Doze();
      continue;
    }
    const DWORD dwFree = FreeBytes();
    if (state == StateDraining) {
      // Nothing is left to write; the loop just waits for the monitor to stop the ring, and the
      // check at the bottom then marks the track as stopped.
      DozeFor(10);
    } else if (dwFree > dwRefillFree) {
      // Once draining, the silence after the end has been written: nothing more goes in.
      while (FreeBytes() > dwRefillFree && nFails < kMaxFailedFills &&
             (m_nState == StatePlayingOnce || m_nState == StatePlayingLooped)) {
        // Failures add up and are not reset by a success; reaching the limit ends the loop.
        if (!Fill()) ++nFails;
        // An underrun stopped the ring: start it again once there is enough to play.
        CLockHold hold(&m_lock);
        // m_bEnded with the buffer silent and the track still playing means an underrun. Waiting
        // for more than dwRefillFree bytes keeps the ring from running dry again at once.
        if (m_pStream->m_bEnded && !m_pStream->IsBufferPlaying() && IsPlaying() &&
            m_pStream->GetRingSize() - m_pStream->GetAvailableSize() > dwRefillFree)
          m_pStream->Play();
      }
    } else {
      DozeFor(10);
    }
    CLockHold hold(&m_lock);
    // A silent ring means the track is over, unless samples remain and the monitor ended it: that
    // is an underrun, and the state must stay playing for the refill above to restart it.
    if (IsPlaying() && !m_pStream->IsBufferPlaying() &&
        !(m_pOggStream->RemainingSamples() > 0 && m_pStream->m_bEnded))
      m_nState = StateStopped;
  }
  CLog::Print(GetMainLog(), "OggStream::Run NumFails >= 10\n");
  CLockHold hold(&m_lock);
  // Giving up leaves the track stopped, so IsPlaying turns false and a music player waiting on it
  // can move on.
  m_pStream->Stop();
  Rewind();
  m_nState = StateStopped;
  return 0;
}
