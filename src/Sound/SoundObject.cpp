/*
 * Plays whole sounds from static DirectSound buffers and keeps their position, play count and
 * volume current frame by frame. Create opens a reader, sizes the buffer from it and has
 * FillBuffer copy the decoded data in; PlayBuffer starts the sound, and Update follows it from
 * there. SetVolume carries the stored percent to the buffer through the range, the distance factor
 * and the decibel law. Update stops a sound whose distance factor falls to zero and later resumes
 * it where it would have been by then. Constructor and destructor maintain the shared list, which
 * is walked without a lock.
 */
#include "Sound/SoundObject.h"

#include "Platform/ErrorString.h"
#include "Platform/Threads.h"
#include "Platform/Time.h"
#include "Scene/Object.h"
#include "Sound/DirectSound.h"
#include "Sound/SoundRead.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

SoundObject::CLoadingProgressHandler* SoundObject::s_pLoadingProgressHandler = nullptr;
SoundObject::CDistanceVolumeFunction* SoundObject::s_pDefaultDistanceFunction = nullptr;

namespace {

// A function-local static exists from its first use, so a sound constructed during static
// initialization already finds the list.
std::vector<SoundObject*>& SoundList() {
  static std::vector<SoundObject*> list;
  return list;
}

const char* Name(const std::string& name) { return name.c_str(); }

constexpr DWORD kFillChunk = 100000;  // bytes read between two loading-progress calls

}  // namespace

// For example 50 gives floor(-1505.15 + 0.5) = -1505, and 100 gives 0. Zero needs its own case
// because its logarithm is not finite; 1 also lands on -10000, so it reads back as 0.
LONG PercentToHundredthsOfDecibel(DWORD percent) {
  if (percent == 0) return DSBVOLUME_MIN;
  const float fraction = static_cast<float>(percent) * 0.01f;
  return static_cast<LONG>(std::floor(5000.0f * std::log10(fraction) + 0.5f));
}

DWORD HundredthsOfDecibelToPercent(LONG value) {
  if (value == DSBVOLUME_MIN) return 0;
  return static_cast<DWORD>(std::floor(100.0f * std::pow(10.0f, static_cast<float>(value) * 0.0002f) + 0.5f));
}

// The loop iterates the live list, so nothing called from Update, a distance function included,
// may construct or destroy a sound.
void SoundObject::UpdateAll() {
  for (SoundObject* sound : SoundList()) sound->Update();
}

std::size_t SoundObject::ToggleMuteAll() {
  for (SoundObject* sound : SoundList()) {
    if (sound->m_bMuted) {
      // Cleared before the call, because SetVolume returns without touching the buffer while the
      // flag is set.
      sound->m_bMuted = 0;
      sound->SetVolume(sound->m_nVolume);
    } else {
      // Goes straight to the buffer so that m_nVolume keeps the percent to restore.
      if (sound->m_pDSBuffer) sound->m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
      sound->m_bMuted = 1;
    }
  }
  return SoundList().size();
}

std::size_t SoundObject::Count() { return SoundList().size(); }

SoundObject::SoundObject() { SoundList().push_back(this); }

SoundObject::~SoundObject() {
  delete m_pWaveFile;
  if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
  if (m_pDSBuffer) m_pDSBuffer->Release();
  std::erase(SoundList(), this);
}

HRESULT SoundObject::Create(UINT nResourceId, const char* szName, int nReaderKind, bool b3D, bool bFrequencyControl) {
  if (!g_pDS) {
    CLog::Print(GetMainLog(), "  SoundObject error: No DirectSound interface\n");
    return E_FAIL;
  }
  const HRESULT hr = CreateStaticBuffer(nResourceId, szName, nReaderKind, b3D, bFrequencyControl);
  if (FAILED(hr)) return hr;
  FillBuffer();
  DSBCAPS caps{};
  caps.dwSize = sizeof caps;
  m_pDSBuffer->GetCaps(&caps);
  m_pWaveFile->Close();
  if (szName && *szName) {
    m_strName = szName;
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "Sound id %u", nResourceId);
    m_strName = text;
  }
  return S_OK;
}

// Can be called again on the same object: the earlier reader and buffers are released first. A
// failure after that may leave a reader without a buffer, which the destructor or the next call
// frees.
HRESULT SoundObject::CreateStaticBuffer(UINT nResourceId, const char* szName, int nReaderKind, bool b3D,
                                        bool bFrequencyControl) {
  CLog& log = GetMainLog();
  // The object's own name, which Create gives it only once the buffer is made.
  const char* name = Name(m_strName);
  if (!g_pDS || !g_pDSListener) {
    CLog::Print(log, "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
    return E_FAIL;
  }
  delete m_pWaveFile;
  m_pWaveFile = nullptr;
  if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
  m_pDS3DBuffer = nullptr;
  if (m_pDSBuffer) m_pDSBuffer->Release();
  m_pDSBuffer = nullptr;

  if (nReaderKind == 0) m_pWaveFile = new CWaveSoundRead;
  else if (nReaderKind == 1) m_pWaveFile = new COggSoundRead;
  else return E_FAIL;
  HRESULT hr = m_pWaveFile->Open(nResourceId, szName);
  if (FAILED(hr)) return hr;

  WAVEFORMATEX format = m_pWaveFile->GetFormat();
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  // Volume control is required by SetVolume, and the 3-D flag by the interface query further down.
  // Global focus keeps the sound audible when another window is active.
  desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | (b3D ? DSBCAPS_CTRL3D : 0) |
                 (bFrequencyControl ? DSBCAPS_CTRLFREQUENCY : 0);
  desc.dwBufferBytes = m_pWaveFile->GetSize();
  desc.lpwfxFormat = &format;
  desc.guid3DAlgorithm = GUID_NULL;
  hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
  if (FAILED(hr)) {
    m_pDSBuffer = nullptr;
    CLog::Print(log, "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n", name,
                DXGetErrorStringA(hr));
    return hr;
  }
  m_dwDSBufferSize = desc.dwBufferBytes;
  // For example 88200 bytes at 44100 bytes per second last 2 seconds. SetPlayPosition and the
  // pause code convert between bytes and seconds with this pair.
  m_fDuration = static_cast<float>(m_dwDSBufferSize) / static_cast<float>(format.nAvgBytesPerSec);
  m_pDSBuffer->GetFrequency(&m_dwFrequency);

  if (b3D) {
    // This is a success code, so it passes the FAILED test above; it must be looked at before hr
    // is overwritten by the query.
    if (hr == DS_NO_VIRTUALIZATION) {
      CLog::Print(log, "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
    }
    hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_pDS3DBuffer));
    if (FAILED(hr)) {
      m_pDS3DBuffer = nullptr;
      CLog::Print(log, "  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n", name,
                  DXGetErrorStringA(hr));
      return hr;
    }
    // DirectSound requires the size field to be set before it fills the block.
    m_dsBufferParams.dwSize = sizeof m_dsBufferParams;
    hr = m_pDS3DBuffer->GetAllParameters(&m_dsBufferParams);
    if (FAILED(hr)) {
      CLog::Print(log, "  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n", name,
                  DXGetErrorStringA(hr));
    }
    m_dsBufferParams.dwMode = DS3DMODE_NORMAL;
    hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
    if (FAILED(hr)) {
      CLog::Print(log, "  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n", name,
                  DXGetErrorStringA(hr));
    }
    if (s_pDefaultDistanceFunction) m_pDistanceFunction = s_pDefaultDistanceFunction;
  }
  return S_OK;
}

// Decodes everything into memory before locking, so the buffer is locked just for the copy and
// stays untouched when a read fails.
HRESULT SoundObject::FillBuffer() {
  const DWORD size = m_pWaveFile->GetSize();
  std::vector<BYTE> data(size);
  DWORD filled = 0;
  // With full reads, 250000 bytes arrive as 100000, 100000 and 50000, with a progress call after
  // each.
  while (filled < size) {
    UINT read = 0;
    const HRESULT hr = m_pWaveFile->Read(std::min(kFillChunk, size - filled), data.data() + filled, &read);
    if (s_pLoadingProgressHandler) s_pLoadingProgressHandler->HandleLoadingProgress(0, 0);
    if (FAILED(hr)) return hr;
    // An input that ends early would otherwise loop forever; the remainder of the data stays zero.
    if (read == 0) break;
    filled += read;
  }
  m_pWaveFile->Reset();

  void* part1 = nullptr;
  void* part2 = nullptr;
  DWORD bytes1 = 0, bytes2 = 0;
  // Locking the whole buffer from offset 0 cannot wrap, so the first part covers it all.
  const HRESULT hr = m_pDSBuffer->Lock(0, m_dwDSBufferSize, &part1, &bytes1, &part2, &bytes2, 0);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n",
                Name(m_strName), DXGetErrorStringA(hr));
    return hr;
  }
  std::memcpy(part1, data.data(), std::min<size_t>(bytes1, data.size()));
  m_pDSBuffer->Unlock(part1, bytes1, part2, bytes2);
  return S_OK;
}

// Restoring gives back the memory but not its contents, hence the refill. While DirectSound still
// reports the buffer lost, this blocks the caller, retrying every 10 ms.
HRESULT SoundObject::RestoreBuffers() {
  if (!m_pDSBuffer) return S_OK;
  DWORD status = 0;
  HRESULT hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n",
                Name(m_strName), DXGetErrorStringA(hr));
    return hr;
  }
  if (!(status & DSBSTATUS_BUFFERLOST)) return S_OK;
  while ((hr = m_pDSBuffer->Restore()) == DSERR_BUFFERLOST) Sleep(10);
  if (FAILED(hr)) return hr;
  return FillBuffer();
}

HRESULT SoundObject::SetVolume(DWORD nPercent) {
  // Keeps the percent as asked for, before scaling: Update and ToggleMuteAll pass it in again, and
  // a scaled value would shrink on every pass.
  m_nVolume = nPercent;
  if (!m_pDSBuffer) return E_FAIL;
  // With a range of 20 to 80, 25 percent becomes 0.25 * 60 + 20 = 35; a distance factor of 0.5
  // then makes it 17, truncated.
  if (m_nVolumeMin != 0 || m_nVolumeMax != 100) {
    const float mapped = static_cast<float>(nPercent) * 0.01f * static_cast<float>(m_nVolumeMax - m_nVolumeMin) +
                         static_cast<float>(m_nVolumeMin);
    nPercent = mapped > 0 ? static_cast<DWORD>(mapped) : 0;  // truncated; a range below 0 is silence
  }
  if (m_pDistanceFunction) nPercent = static_cast<DWORD>(static_cast<float>(nPercent) * m_fDistanceFactor);
  if (m_bMuted) return E_FAIL;
  const HRESULT hr = m_pDSBuffer->SetVolume(PercentToHundredthsOfDecibel(nPercent));
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "  SoundObject::SetVolume error: SetVolume for %s returned %s\n", Name(m_strName),
                DXGetErrorStringA(hr));
  }
  return hr;
}

// Reports the level after range and distance factor, so it can differ from m_nVolume, and is 0
// while muted.
DWORD SoundObject::GetVolume() {
  if (!m_pDSBuffer) return 0;
  LONG volume = 0;
  const HRESULT hr = m_pDSBuffer->GetVolume(&volume);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "  SoundObject::GetVolume error: GetVolume for %s returned %s\n", Name(m_strName),
                DXGetErrorStringA(hr));
    return 0;
  }
  return HundredthsOfDecibelToPercent(volume);
}

HRESULT SoundObject::SetObjectProperties(float fMinDistance, float fMaxDistance) {
  if (m_pDS3DBuffer) {
    // SetAllParameters writes the whole block, and Update moves the buffer without touching the
    // block; without this refresh the sound would jump back to an old position.
    m_pDS3DBuffer->GetPosition(&m_dsBufferParams.vPosition);
    m_pDS3DBuffer->GetVelocity(&m_dsBufferParams.vVelocity);
  }
  m_fMaxDistance = fMaxDistance;
  m_fMinDistance = std::max(fMinDistance, FLT_EPSILON);
  m_dsBufferParams.flMaxDistance = m_fMaxDistance;
  m_dsBufferParams.flMinDistance = m_fMinDistance;
  if (m_pDistanceFunction) {
    // The function attenuates; DirectSound does not.
    m_dsBufferParams.flMinDistance = FLT_MAX;
    m_dsBufferParams.flMaxDistance = FLT_MAX;
  }
  if (!m_pDS3DBuffer) return E_FAIL;
  const HRESULT hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, m_dwDeferred ? DS3D_DEFERRED : DS3D_IMMEDIATE);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
                Name(m_strName), DXGetErrorStringA(hr));
  }
  return hr;
}

HRESULT SoundObject::StartOrRewind(bool bLooping) {
  DWORD status = 0;
  m_pDSBuffer->GetStatus(&status);
  // A running buffer just has its cursor moved. For a paused one SetPlayPosition records 0 seconds
  // and the current time, so the later resume counts from this restart. Without a 3-D buffer the
  // move is refused and a playing sound plays on.
  if (m_bPaused || (status & DSBSTATUS_PLAYING)) {
    SetPlayPosition(0);
    return S_OK;
  }
  return m_pDSBuffer->Play(0, 0, bLooping ? DSBPLAY_LOOPING : 0);
}

HRESULT SoundObject::PlayBuffer(bool bLooping) {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = RestoreBuffers();
  if (FAILED(hr)) return hr;
  DWORD status = 0;
  hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
                Name(m_strName), DXGetErrorStringA(hr));
    return hr;
  }
  hr = StartOrRewind(bLooping);
  if (FAILED(hr)) return hr;
  // Arms the end detection in Update, which counts this down once the buffer stops.
  m_nPlaysRemaining = 1;
  m_bLooping = bLooping;
  m_bPlaying = 1;
  return S_OK;
}

HRESULT SoundObject::SetPlayPosition(float fSeconds) {
  // Written as a negated comparison so that a NaN is refused too.
  if (!m_pDS3DBuffer || !(fSeconds < m_fDuration)) return E_FAIL;
  const auto offset = static_cast<DWORD>(fSeconds / m_fDuration * static_cast<float>(m_dwDSBufferSize));
  const HRESULT hr = m_pDSBuffer->SetCurrentPosition(offset);
  // Position and time are saved together, since the resume in Update adds the time elapsed since
  // the one to the other.
  if (m_bPaused) {
    m_fSavedPosition = fSeconds;
    m_dwPauseTime = timeGetTime();
  }
  return hr;
}

void SoundObject::Update() {
  if (m_pObject) {
    const D3DXVECTOR3* p = m_pObject->GetPosition();
    m_vPosition = {p->x, p->y, p->z};
    // The scene is z-up, DirectSound y-up: the listener gets the same exchange.
    if (m_pDS3DBuffer) m_pDS3DBuffer->SetPosition(p->x, p->z, p->y, DS3D_IMMEDIATE);
  }

  if (m_nPlaysRemaining != 0) {
    DWORD status = 0;
    if (m_pDSBuffer) m_pDSBuffer->GetStatus(&status);
    // A sound paused by distance has a stopped buffer, but its play is not over; without the first
    // test it would be counted as ended.
    const bool going = (m_bPlaying && m_bPaused) || (status & DSBSTATUS_PLAYING);
    if (!going) {
      // PlayBuffer sets 1, so its play ends at 0 here; a larger count starts the buffer again, not
      // looping.
      const DWORD left = m_nPlaysRemaining - 1;
      m_nPlaysRemaining = left;
      if (left == 0 || !m_pDSBuffer) {
        // Played out: a sound that has ended does not count as playing (nor pause and resume).
        if (left == 0) m_bPlaying = 0;
      } else if (SUCCEEDED(RestoreBuffers())) {
        const HRESULT hr = m_pDSBuffer->GetStatus(&status);
        if (FAILED(hr)) {
          CLog::Print(GetMainLog(), "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
                      Name(m_strName), DXGetErrorStringA(hr));
        } else if (SUCCEEDED(StartOrRewind(false))) {
          m_nPlaysRemaining = left;
          m_bLooping = 0;
          m_bPlaying = 1;
        }
      }
    }
  }

  if (!m_pDistanceFunction) return;
  const float dx = m_vPosition.x - g_vListenerPosition.x;
  const float dy = m_vPosition.y - g_vListenerPosition.y;
  const float dz = m_vPosition.z - g_vListenerPosition.z;
  const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  m_fDistanceFactor = m_pDistanceFunction->GetFactor(distance, m_fMinDistance, m_fMaxDistance);

  // A factor of zero or below counts as inaudible.
  if (m_fDistanceFactor > FLT_MIN) {
    if (!m_bPaused) {
      SetVolume(m_nVolume);
      return;
    }
    // Cleared first, so that SetPlayPosition below does not record a new pause.
    m_bPaused = 0;
    // The unsigned difference stays right when the millisecond clock wraps.
    const float elapsed = static_cast<float>(timeGetTime() - m_dwPauseTime) * 0.001f;
    float position = 0;
    if (m_bLooping) {
      // A 2-second loop paused at 1.5 and resumed 3.2 seconds later continues at 4.7 mod 2 = 0.7.
      position = std::fmod(m_fSavedPosition + elapsed, m_fDuration);
    } else if (elapsed > m_fDuration - m_fSavedPosition) {
      // It would have ended meanwhile.
      m_bPlaying = 0;
      if (m_pDSBuffer) m_pDSBuffer->SetCurrentPosition(m_dwDSBufferSize - 1);
      SetVolume(m_nVolume);
      return;
    } else {
      position = m_fSavedPosition + elapsed;
    }
    SetPlayPosition(position);
    if (m_pDSBuffer) {
      // Starts silent so that the old level is not heard before SetVolume applies the new factor;
      // a muted sound stays silent because SetVolume then returns early.
      m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
      m_pDSBuffer->Play(0, 0, m_bLooping ? DSBPLAY_LOOPING : 0);
      SetVolume(m_nVolume);
    }
    return;
  }

  // m_bPlaying stays set through the pause, which tells a paused sound from an ended one.
  if (!m_bPaused && m_bPlaying) {
    m_bPaused = 1;
    m_fSavedPosition = -1;
    DWORD play = 0;
    if (m_pDS3DBuffer && m_pDSBuffer && SUCCEEDED(m_pDSBuffer->GetCurrentPosition(&play, nullptr))) {
      m_fSavedPosition = static_cast<float>(play) / static_cast<float>(m_dwDSBufferSize) * m_fDuration;
    }
    m_dwPauseTime = timeGetTime();
    if (m_pDSBuffer) m_pDSBuffer->Stop();
  }
  // Also reaches a sound that is not playing, so one started out of range is silent until the next
  // Update pauses it.
  SetVolume(m_nVolume);
}
