#pragma once
// The device's buffers: secondary buffers (with their 3-D side) over OpenAL sources, and the
// primary buffer (with the listener).

#include "Device.h"

#include <atomic>
#include <chrono>
#include <deque>

namespace platform::dsound {

class SecondaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DBuffer {
 public:
  // Checks the description and makes the buffer; *hr tells why when it returns null.
  static SecondaryBuffer* Create(const std::shared_ptr<Device>& device, const DSBUFFERDESC& desc, HRESULT* hr);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;

  HRESULT GetCaps(LPDSBCAPS caps) override;
  HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) override;
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT GetPan(LPLONG) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT GetFrequency(LPDWORD frequency) override;
  HRESULT GetStatus(LPDWORD status) override;
  HRESULT Initialize(IDirectSound*, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
               DWORD flags) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetFormat(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DS_OK; }
  HRESULT Restore() override { return DS_OK; }

  HRESULT GetAllParameters(LPDS3DBUFFER params) override;
  HRESULT GetConeAngles(LPDWORD inside, LPDWORD outside) override;
  HRESULT GetConeOrientation(D3DVECTOR* orientation) override;
  HRESULT GetConeOutsideVolume(LPLONG volume) override;
  HRESULT GetMaxDistance(float* distance) override;
  HRESULT GetMinDistance(float* distance) override;
  HRESULT GetMode(LPDWORD mode) override;
  HRESULT GetPosition(D3DVECTOR* position) override;
  HRESULT GetVelocity(D3DVECTOR* velocity) override;
  HRESULT SetAllParameters(LPCDS3DBUFFER params, DWORD apply) override;
  HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override;
  HRESULT SetConeOrientation(float x, float y, float z, DWORD apply) override;
  HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override;
  HRESULT SetMaxDistance(float distance, DWORD apply) override;
  HRESULT SetMinDistance(float distance, DWORD apply) override;
  HRESULT SetMode(DWORD mode, DWORD apply) override;
  HRESULT SetPosition(float x, float y, float z, DWORD apply) override;
  HRESULT SetVelocity(float x, float y, float z, DWORD apply) override;

  // Feeder and device steps, under the guard: whether the buffer plays; topping its source up
  // (and noticing the end of a one-shot), which answers when the buffer next needs the feeder
  // (time_point::max() once it has stopped); sending its 3-D values to OpenAL; sending the
  // listener's roll-off as it applies to the buffer's applied mode.
  bool Playing() const { return m_playing; }
  std::chrono::steady_clock::time_point Pump(std::chrono::steady_clock::time_point now);
  void Apply3D();
  void ApplyRolloff();
  bool m_3dDeferred = false;  // some 3-D value waits for CommitDeferredSettings

 private:
  SecondaryBuffer(std::shared_ptr<Device> device, const DSBUFFERDESC& desc, ALuint source);
  ~SecondaryBuffer();
  bool Is3D() const { return (m_flags & DSBCAPS_CTRL3D) != 0; }
  // Takes every buffer OpenAL has finished off the source's queue.
  void Reclaim();
  // Queues data from the feed point until the source is a full lead ahead of what it has
  // played (unplayed: the queued bytes it has not played yet); returns the new unplayed count.
  DWORD Refill(DWORD unplayed);
  // Stops the source and empties its queue; the feed point is left alone.
  void Flush();
  // Queued bytes the source has not played yet, in the source's state.
  DWORD Unplayed(ALint state);
  // Bytes the source plays in ms milliseconds at the current frequency, whole frames.
  DWORD BytesIn(DWORD ms) const;
  DWORD PlayCursor();
  HRESULT Set3D(const DS3DBUFFER& params, DWORD apply);

  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<Device> m_device;
  DWORD m_flags;
  WAVEFORMATEX m_format;
  ALenum m_alFormat;
  std::vector<BYTE> m_data;
  LONG m_volume = DSBVOLUME_MAX;
  DWORD m_frequency;
  DS3DBUFFER m_3d{};       // the values last set
  DWORD m_appliedMode = DS3DMODE_NORMAL;  // the mode OpenAL has
  ALuint m_source;
  std::vector<ALuint> m_free;                    // OpenAL buffers ready for data
  std::deque<std::pair<ALuint, DWORD>> m_queue;  // queued OpenAL buffers and their sizes
  DWORD m_refillMs;                              // how much of the lead plays between top-ups
  DWORD m_spareMs;                               // the rest of the lead at first
  DWORD m_leadMs;                                // how far ahead a refill queues
  std::vector<BYTE> m_chunk;                     // staging for data that crosses the end
  DWORD m_feed = 0;                              // next byte to queue: the write cursor
  bool m_playing = false;
  bool m_looping = false;
};

class PrimaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DListener {
 public:
  PrimaryBuffer(std::shared_ptr<Device> device, DWORD flags);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;

  HRESULT GetCaps(LPDSBCAPS caps) override;
  HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) override;
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT GetPan(LPLONG) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT GetFrequency(LPDWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT GetStatus(LPDWORD status) override;
  HRESULT Initialize(IDirectSound*, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
  HRESULT Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Play(DWORD, DWORD, DWORD) override { return DS_OK; }
  HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT SetFormat(LPCWAVEFORMATEX format) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT Stop() override { return DS_OK; }
  HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Restore() override { return DS_OK; }

  HRESULT GetAllParameters(LPDS3DLISTENER params) override;
  HRESULT GetDistanceFactor(float* factor) override;
  HRESULT GetDopplerFactor(float* factor) override;
  HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override;
  HRESULT GetPosition(D3DVECTOR* position) override;
  HRESULT GetRolloffFactor(float* factor) override;
  HRESULT GetVelocity(D3DVECTOR* velocity) override;
  HRESULT SetAllParameters(LPCDS3DLISTENER params, DWORD apply) override;
  HRESULT SetDistanceFactor(float factor, DWORD apply) override;
  HRESULT SetDopplerFactor(float factor, DWORD apply) override;
  HRESULT SetOrientation(float frontX, float frontY, float frontZ, float topX, float topY, float topZ,
                         DWORD apply) override;
  HRESULT SetPosition(float x, float y, float z, DWORD apply) override;
  HRESULT SetRolloffFactor(float factor, DWORD apply) override;
  HRESULT SetVelocity(float x, float y, float z, DWORD apply) override;
  HRESULT CommitDeferredSettings() override;

 private:
  ~PrimaryBuffer();
  HRESULT SetListener(const DS3DLISTENER& params, DWORD apply);

  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<Device> m_device;
  DWORD m_flags;
  WAVEFORMATEX m_format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  LONG m_volume = DSBVOLUME_MAX;
};

}  // namespace platform::dsound
