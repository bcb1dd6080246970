/*
 * Implements the DirectSound entry points and the IDirectSound8 object on top of an OpenAL device.
 * Enumeration gives each listed name a GUID made from its place in the list, and creation finds
 * the name again by walking a fresh list, so a GUID fits its device only while the order stays the
 * same. The object shares ownership of the opened Device, hands it to the buffers it creates, and
 * takes the device's guard to read or change the state kept there.
 */
#include "Buffers.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::dsound::Device;
using platform::dsound::PrimaryBuffer;
using platform::dsound::SecondaryBuffer;

// GUID has no padding, so comparing the bytes compares the values.
bool Same(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The output devices OpenAL lists, in its order.
std::vector<std::string> DeviceNames() {
  std::vector<std::string> names;
  const bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT");
  const ALCchar* list = alcGetString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
  // The list is a run of null-terminated strings closed by an empty one: "A\0B\0\0" gives two
  // names. A null list gives none.
  for (const ALCchar* p = list; p && *p; p += std::strlen(p) + 1) names.emplace_back(p);
  return names;
}

// The GUID the enumeration gives the listed device number index.
GUID DeviceGuid(size_t index) {
  // Only the first field varies: index 2 gives 0xFB5D0002.
  return {0xFB5D0000u + static_cast<std::uint32_t>(index), 0x0A1E, 0x4C7F, {0x9B, 0x6E, 0x46, 0x42, 0x53, 0x44, 0x45, 0x56}};
}

class DirectSound8 final : public IDirectSound8 {
 public:
  explicit DirectSound8(std::shared_ptr<Device> device) : m_device(std::move(device)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (Same(iid, IID_IDirectSound8) || Same(iid, IID_IDirectSound)) {
      AddRef();
      *object = static_cast<IDirectSound8*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is copied first because the object may be gone after the delete.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    // Accepts the shorter descriptor that ends before guid3DAlgorithm as well as the full one.
    if (!desc || desc->dwSize < offsetof(DSBUFFERDESC, guid3DAlgorithm)) return DSERR_INVALIDPARAM;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      // A primary buffer takes no size or format at creation; its format is set later through
      // SetFormat.
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
      Device::Guard guard(*m_device);
      PrimaryBuffer* primary = m_device->m_primary;
      // While a primary buffer lives, a further request gets the same object with one more
      // reference, and the flags of that request have no effect. The guard keeps two threads from
      // both creating one.
      if (primary) {
        primary->AddRef();
      } else {
        primary = new PrimaryBuffer(m_device, desc->dwFlags & (DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME));
        m_device->m_primary = primary;
      }
      *buffer = primary;
      return DS_OK;
    }
    HRESULT hr = DS_OK;
    *buffer = SecondaryBuffer::Create(m_device, *desc, &hr);
    return hr;
  }

  HRESULT GetCaps(LPDSCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    // This clears dwSize too, so it is set again below.
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof *caps;
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                    DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
    Device::Guard guard(*m_device);
    const DWORD max = m_device->MaxSources();
    const DWORD used = m_device->UsedSources();
    // Both counts are unsigned, so a plain subtraction would wrap to a huge number if used
    // exceeded max.
    const DWORD free = max > used ? max - used : 0;
    // Static, streaming and 3-D buffers draw on one pool of sources, so they report the same
    // figures.
    caps->dwMaxHwMixingAllBuffers = caps->dwMaxHwMixingStaticBuffers = caps->dwMaxHwMixingStreamingBuffers = max;
    caps->dwFreeHwMixingAllBuffers = caps->dwFreeHwMixingStaticBuffers = caps->dwFreeHwMixingStreamingBuffers = free;
    caps->dwMaxHw3DAllBuffers = caps->dwMaxHw3DStaticBuffers = caps->dwMaxHw3DStreamingBuffers = max;
    caps->dwFreeHw3DAllBuffers = caps->dwFreeHw3DStaticBuffers = caps->dwFreeHw3DStreamingBuffers = free;
    return DS_OK;
  }

  HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER, LPDIRECTSOUNDBUFFER* duplicate) override {
    if (duplicate) *duplicate = nullptr;
    return DSERR_UNSUPPORTED;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    // The levels are consecutive numbers, so a range check covers them.
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    Device::Guard guard(*m_device);
    m_device->m_cooperativeLevel = level;
    return DS_OK;
  }

  HRESULT Compact() override { return DS_OK; }

  HRESULT GetSpeakerConfig(LPDWORD config) override {
    if (!config) return DSERR_INVALIDPARAM;
    Device::Guard guard(*m_device);
    *config = m_device->m_speakerConfig;
    return DS_OK;
  }

  HRESULT SetSpeakerConfig(DWORD config) override {
    Device::Guard guard(*m_device);
    m_device->m_speakerConfig = config;
    return DS_OK;
  }

  // The constructor receives an opened device, so there is nothing left to initialize.
  HRESULT Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }

  HRESULT VerifyCertification(LPDWORD certified) override {
    if (!certified) return DSERR_INVALIDPARAM;
    *certified = 0;  // DS_CERTIFIED
    return DS_OK;
  }

 private:
  // Private, so that outside code ends the object through Release.
  ~DirectSound8() = default;

  // Starts at 1, the reference handed to the creator.
  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<Device> m_device;
};

}  // namespace

HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* sound, LPUNKNOWN outer) {
  if (!sound) return DSERR_INVALIDPARAM;
  *sound = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  std::string name;
  // A null pointer, the null GUID and the default playback GUID all choose OpenAL's default
  // device.
  const bool byDefault = !device || Same(*device, GUID_NULL) || Same(*device, DSDEVID_DefaultPlayback);
  if (!byDefault) {
    const std::vector<std::string> names = DeviceNames();
    size_t i = 0;
    while (i < names.size() && !Same(*device, DeviceGuid(i))) ++i;
    if (i == names.size()) return DSERR_INVALIDPARAM;
    name = names[i];
  }
  std::shared_ptr<Device> opened = Device::Open(byDefault ? nullptr : name.c_str());
  if (!opened) return DSERR_NODRIVER;
  *sound = new DirectSound8(std::move(opened));
  return DS_OK;
}

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  const std::vector<std::string> names = DeviceNames();
  if (names.empty()) return DS_OK;
  // The default device comes first, with a null GUID. A false return from the callback ends the
  // enumeration, which still counts as success.
  if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
  for (size_t i = 0; i < names.size(); ++i) {
    // This GUID lives for one pass of the loop, so a callback that wants to keep it must copy it.
    GUID guid = DeviceGuid(i);
    if (!callback(&guid, names[i].c_str(), "OpenAL Soft", context)) break;
  }
  return DS_OK;
}
