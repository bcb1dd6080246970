/*
 * Opens an OpenAL device, gives it a context and runs a feeder thread that pumps the playing
 * buffers. A caller takes a Guard, which locks the device's mutex and makes the context current on
 * the calling thread; the feeder works under the same mutex and gives it up while it sleeps.
 * Buffers and listener state are thus worked on by one thread at a time. The destructor ends and
 * joins the feeder before it destroys the context the feeder uses.
 */
#include "Device.h"

#include "Buffers.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>

#include <pthread.h>

namespace platform::dsound {

namespace {
constexpr float kSpeedOfSound = 343.3f;  // meters per second
}  // namespace

float GainOf(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0.0f;
  // 2000 units are 20 dB, a factor of ten in amplitude: -600 gives 10^-0.3, about 0.5.
  return std::pow(10.0f, static_cast<float>(volume) / 2000.0f);
}

std::shared_ptr<Device> Device::Open(const char* name) {
  ALCdevice* device = alcOpenDevice(name);
  if (!device) return nullptr;
  const ALCint attributes[] = {ALC_FREQUENCY, 44100, ALC_HRTF_SOFT, ALC_FALSE, 0};
  ALCcontext* context = alcCreateContext(device, attributes);
  if (!context) {
    alcCloseDevice(device);
    return nullptr;
  }
  std::shared_ptr<Device> d(new Device);
  d->m_device = device;
  d->m_context = context;
  ALCint mono = 0, stereo = 0;
  alcGetIntegerv(device, ALC_MONO_SOURCES, 1, &mono);
  alcGetIntegerv(device, ALC_STEREO_SOURCES, 1, &stereo);
  d->m_maxSources = static_cast<DWORD>(std::max(0, mono) + std::max(0, stereo));
  d->m_listener = {sizeof(DS3DLISTENER), {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0},
                   DS3D_DEFAULTDISTANCEFACTOR, DS3D_DEFAULTROLLOFFFACTOR, DS3D_DEFAULTDOPPLERFACTOR};
  {
    Guard guard(*d);
    alDistanceModel(AL_EXPONENT_DISTANCE_CLAMPED);
    d->ApplyListener();
  }
  // The thread gets a raw pointer, as a shared_ptr held there would keep the destructor that ends
  // it from running.
  d->m_feeder = std::thread([raw = d.get()] { raw->Feed(); });
  pthread_setname_np(d->m_feeder.native_handle(), "dsound-feeder");  // for CPU accounting
  return d;
}

Device::~Device() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
  }
  m_wake.notify_all();
  if (m_feeder.joinable()) m_feeder.join();
  alcSetThreadContext(nullptr);
  alcDestroyContext(m_context);
  alcCloseDevice(m_device);
}

Device::Guard::Guard(Device& device) : m_lock(device.m_mutex) { alcSetThreadContext(device.m_context); }

// The body runs before m_lock is destroyed, so the context is released while the mutex is still
// held.
Device::Guard::~Guard() { alcSetThreadContext(nullptr); }

void Device::Add(SecondaryBuffer* buffer) { m_buffers.push_back(buffer); }

void Device::Remove(SecondaryBuffer* buffer) { std::erase(m_buffers, buffer); }

void Device::ApplyListener() {
  const DS3DLISTENER& l = m_listener;
  // DirectSound's z axis points forward and OpenAL's backward, so each z changes sign here.
  alListener3f(AL_POSITION, l.vPosition.x, l.vPosition.y, -l.vPosition.z);
  alListener3f(AL_VELOCITY, l.vVelocity.x, l.vVelocity.y, -l.vVelocity.z);
  const ALfloat orientation[] = {l.vOrientFront.x, l.vOrientFront.y, -l.vOrientFront.z,
                                 l.vOrientTop.x,   l.vOrientTop.y,   -l.vOrientTop.z};
  alListenerfv(AL_ORIENTATION, orientation);
  alDopplerFactor(l.flDopplerFactor);
  // Converts to units per second: a factor of 0.2 gives 1716.5. A tiny factor would give infinity,
  // hence the cap.
  alSpeedOfSound(std::min(kSpeedOfSound / l.flDistanceFactor, FLT_MAX));
  // OpenAL keeps roll-off per source, so the buffers have to pass it on.
  m_appliedRolloff = l.flRolloffFactor;
  for (SecondaryBuffer* b : m_buffers) b->ApplyRolloff();
  m_listenerDeferred = false;
}

void Device::CommitDeferred() {
  if (m_listenerDeferred) ApplyListener();
  for (SecondaryBuffer* b : m_buffers) {
    if (b->m_3dDeferred) b->Apply3D();
  }
}

void Device::Feed() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(m_mutex);
  alcSetThreadContext(m_context);  // the feeder's own, for all its life
  while (!m_quit) {
    m_poked = false;
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (SecondaryBuffer* b : m_buffers) {
      if (b->Playing()) next = std::min(next, b->Pump(now));
    }
    // Wake pokes under the same lock, so a start between the pump and the wait is never missed.
    const auto poked = [this] { return m_quit || m_poked; };
    // No playing buffer named a time, so only Wake or the destructor ends this sleep.
    if (next == Clock::time_point::max()) {
      m_wake.wait(lock, poked);
    } else {
      m_wake.wait_until(lock, next, poked);
    }
  }
  alcSetThreadContext(nullptr);
}
}  // namespace platform::dsound
