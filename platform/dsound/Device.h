#pragma once
// The OpenAL side of one DirectSound device: its context, the lock every OpenAL call runs
// under, the listener's state and the feeder thread that keeps the playing buffers' sources
// supplied.

#include "Platform/DSound.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::dsound {

class SecondaryBuffer;
class PrimaryBuffer;

// Gain of a volume in hundredths of a decibel; DSBVOLUME_MIN and below is silence.
float GainOf(LONG volume);

class Device {
 public:
  // Opens the OpenAL device of that name (null: the default one) with a 44100 Hz context;
  // null when OpenAL cannot.
  static std::shared_ptr<Device> Open(const char* name);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Holds the device's lock with its context current on the calling thread.
  class Guard {
   public:
    explicit Guard(Device& device);
    ~Guard();

   private:
    std::unique_lock<std::mutex> m_lock;
  };

  // Buffers enter at creation and leave at destruction (under the guard).
  void Add(SecondaryBuffer* buffer);
  void Remove(SecondaryBuffer* buffer);
  // Has the feeder look at every buffer again now: after a buffer started, moved, or changed
  // its pace or looping (under the guard). Otherwise it sleeps until the first playing buffer
  // needs it.
  void Wake() {
    m_poked = true;
    m_wake.notify_all();
  }
  // The number of sources OpenAL offers, and how many buffers hold one.
  DWORD MaxSources() const { return m_maxSources; }
  DWORD UsedSources() const { return static_cast<DWORD>(m_buffers.size()); }

  // Listener state, all under the guard: the values last set, and whether some were deferred.
  DS3DLISTENER m_listener{};
  bool m_listenerDeferred = false;
  float m_appliedRolloff = DS3D_DEFAULTROLLOFFFACTOR;  // the roll-off OpenAL has
  // Sends the listener's values to OpenAL, and its roll-off to every 3-D buffer.
  void ApplyListener();
  // Applies every deferred value of the listener and of the buffers.
  void CommitDeferred();

  DWORD m_cooperativeLevel = 0;
  DWORD m_speakerConfig = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);
  PrimaryBuffer* m_primary = nullptr;  // the device's one primary buffer while it lives

 private:
  Device() = default;
  void Feed();

  ALCdevice* m_device = nullptr;
  ALCcontext* m_context = nullptr;
  DWORD m_maxSources = 0;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_quit = false;
  bool m_poked = false;  // Wake came since the feeder last looked
  std::vector<SecondaryBuffer*> m_buffers;
  std::thread m_feeder;
};

}  // namespace platform::dsound
