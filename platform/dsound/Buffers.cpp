/*
 * Implements DirectSound buffers on top of OpenAL: sample data sits in a byte ring in memory, and
 * short pieces of it are copied into a queue on an OpenAL source shortly before they are heard.
 * Play, SetCurrentPosition and the feeder's Pump all add to that queue through Refill, which moves
 * the feed point m_feed forward; Stop and seeks empty it through Flush. The play cursor is not
 * stored but worked out as the feed point less what the source has yet to play. 3-D and listener
 * values are kept in DirectSound form and sent to OpenAL at once or when deferred settings are
 * committed. Source, queue and device state are touched under Device::Guard, and a change that
 * makes the feeder's planned wake time wrong is followed by Wake.
 */
#include "Buffers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace platform::dsound {

namespace {

// A refill queues a source its lead ahead of what it has played, and the feeder sleeps until
// the buffer's top-up period of that has played: the spare rest covers OpenAL's mixing period
// and a late wake-up. Every wake costs about as much as the work it does, so a buffer of
// several seconds is topped up in longer periods (an eighth of its length, within
// kShortRefillMs..kLongRefillMs), and since it has room for it, keeps more spare too (a
// twenty-fourth of its length, within kShortSpareMs..kLongSpareMs); a short one keeps the short
// period and spare, so a ring written up to its play cursor is never read a lap early. A
// source that ran dry keeps kLeadStepMs more spare from then on, up to kMaxExtraMs more.
constexpr int kChunks = 12;  // OpenAL buffers per source
// Spare reaches its bounds at lengths of 1440 ms and 3000 ms, the refill period at 640 ms and 2560
// ms. A 2000 ms buffer gets 83 ms of spare and a 250 ms period, so a lead of 333 ms.
constexpr DWORD kShortSpareMs = 60;
constexpr DWORD kLongSpareMs = 125;
constexpr DWORD kShortRefillMs = 80;
constexpr DWORD kLongRefillMs = 320;
// Three dry spells bring a buffer to the cap: 3 * 40 = 120 ms.
constexpr DWORD kLeadStepMs = 40;
constexpr DWORD kMaxExtraMs = 120;
// Refill ignores a shortfall smaller than this, so calls close together do not spend the source's
// few buffers on slivers.
constexpr DWORD kMinPieceMs = 20;
// Once a one-shot is all queued, the feeder looks this long after its end is due, and again.
constexpr auto kEndLook = std::chrono::milliseconds(5);

bool Same(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
bool Finite(float v) { return std::isfinite(v); }
bool Finite(const D3DVECTOR& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

// Expects a format that passed UsableFormat: whatever is not mono is taken as stereo, and whatever
// is not 8-bit as 16-bit.
ALenum AlFormat(const WAVEFORMATEX& f) {
  if (f.nChannels == 1) return f.wBitsPerSample == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
  return f.wBitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}

// The block size must agree with channels and sample width (16-bit stereo: 2 * 16 / 8 = 4), and
// the rate cannot be zero, because later code divides by both. nAvgBytesPerSec is not looked at,
// so the secondary buffer computes its own.
bool UsableFormat(const WAVEFORMATEX* f) {
  return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
         (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec >= DSBFREQUENCY_MIN &&
         f->nSamplesPerSec <= DSBFREQUENCY_MAX && f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

// Vectors must be finite, while the two distances may be infinite but not negative or NaN. The
// distances are not compared with each other. The inside cone angle may not exceed the outside
// one, which is why a setter for the pair has to change both at once.
bool Valid3D(const DS3DBUFFER& p) {
  return Finite(p.vPosition) && Finite(p.vVelocity) && Finite(p.vConeOrientation) && p.flMinDistance >= 0 &&
         p.flMaxDistance >= 0 && !std::isnan(p.flMinDistance) && !std::isnan(p.flMaxDistance) &&
         p.dwInsideConeAngle <= DS3D_MAXCONEANGLE && p.dwOutsideConeAngle <= DS3D_MAXCONEANGLE &&
         p.dwInsideConeAngle <= p.dwOutsideConeAngle && p.lConeOutsideVolume >= DSBVOLUME_MIN &&
         p.lConeOutsideVolume <= DSBVOLUME_MAX && p.dwMode <= DS3DMODE_DISABLE;
}

bool ValidFactor(float f, float low, float high) { return Finite(f) && f >= low && f <= high; }

// The cross product of front and top must not vanish, which refuses a zero vector as well as
// parallel ones. Front (0,0,1) with top (0,1,0) gives (-1,0,0) and passes; top (0,0,2) gives all
// zeros and fails.
bool ValidListener(const DS3DLISTENER& l) {
  if (!Finite(l.vPosition) || !Finite(l.vVelocity) || !Finite(l.vOrientFront) || !Finite(l.vOrientTop)) return false;
  const D3DVECTOR& f = l.vOrientFront;
  const D3DVECTOR& t = l.vOrientTop;
  const float cx = f.y * t.z - f.z * t.y, cy = f.z * t.x - f.x * t.z, cz = f.x * t.y - f.y * t.x;
  return cx * cx + cy * cy + cz * cz > 0 &&
         ValidFactor(l.flDistanceFactor, DS3D_MINDISTANCEFACTOR, DS3D_MAXDISTANCEFACTOR) &&
         ValidFactor(l.flRolloffFactor, DS3D_MINROLLOFFFACTOR, DS3D_MAXROLLOFFFACTOR) &&
         ValidFactor(l.flDopplerFactor, DS3D_MINDOPPLERFACTOR, DS3D_MAXDOPPLERFACTOR);
}

void FillCaps(LPDSBCAPS caps, DWORD flags, DWORD bytes) {
  caps->dwFlags = flags;
  caps->dwBufferBytes = bytes;
  caps->dwUnlockTransferRate = 0;
  caps->dwPlayCpuOverhead = 0;
}

// With no output pointer this answers how many bytes the format needs. With one, a small size
// gives a cut-off copy rather than an error, and written tells how much was copied.
HRESULT CopyFormat(const WAVEFORMATEX& f, LPWAVEFORMATEX out, DWORD size, LPDWORD written) {
  if (!out && !written) return DSERR_INVALIDPARAM;
  if (out) std::memcpy(out, &f, std::min<DWORD>(size, sizeof f));
  if (written) *written = out ? std::min<DWORD>(size, sizeof f) : sizeof f;
  return DS_OK;
}

}  // namespace

// ---- secondary buffers ----

SecondaryBuffer* SecondaryBuffer::Create(const std::shared_ptr<Device>& device, const DSBUFFERDESC& desc, HRESULT* hr) {
  // A format that is present but unusable gets a different error from one that is absent.
  const DWORD flags = desc.dwFlags;
  if (!UsableFormat(desc.lpwfxFormat)) {
    *hr = desc.lpwfxFormat ? DSERR_BADFORMAT : DSERR_INVALIDPARAM;
    return nullptr;
  }
  // Pan control is refused here because SetPan and GetPan have nothing to offer. A 3-D buffer must
  // be mono, since OpenAL does not position multi-channel sounds.
  if (desc.dwBufferBytes < DSBSIZE_MIN || desc.dwBufferBytes > DSBSIZE_MAX || (flags & DSBCAPS_CTRLPAN) ||
      ((flags & DSBCAPS_CTRL3D) && desc.lpwfxFormat->nChannels != 1)) {
    *hr = DSERR_INVALIDPARAM;
    return nullptr;
  }
  SecondaryBuffer* buffer = nullptr;
  {
    Device::Guard guard(*device);
    // OpenAL keeps an error until it is read, so an older one is cleared first; otherwise it would
    // be taken for a failure of alGenSources.
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
      *hr = DSERR_ALLOCATED;
      return nullptr;
    }
    buffer = new SecondaryBuffer(device, desc, source);
    // The constructor cannot return an error, so a free list short of kChunks is how it reports
    // that alGenBuffers failed. The device learns of the buffer only once it is complete.
    if (buffer->m_free.size() == kChunks) {
      device->Add(buffer);
      buffer->Apply3D();
      *hr = DS_OK;
      return buffer;
    }
  }
  // Done after the block above has released the guard, because the destructor takes it itself. The
  // destructor also calls Remove, here for a buffer that was never added.
  delete buffer;
  *hr = DSERR_OUTOFMEMORY;
  return nullptr;
}

// Runs under Create's guard and with OpenAL's error already cleared, which the check after
// alGenBuffers relies on. The ring starts as silence: 0x80 for 8-bit samples, which are unsigned,
// and 0 for 16-bit ones.
SecondaryBuffer::SecondaryBuffer(std::shared_ptr<Device> device, const DSBUFFERDESC& desc, ALuint source)
    : m_device(std::move(device)),
      m_flags(desc.dwFlags & ~(DSBCAPS_LOCHARDWARE | DSBCAPS_LOCDEFER)) ,
      m_format(*desc.lpwfxFormat),
      m_alFormat(AlFormat(*desc.lpwfxFormat)),
      m_data(desc.dwBufferBytes, desc.lpwfxFormat->wBitsPerSample == 8 ? 0x80 : 0),
      m_frequency(desc.lpwfxFormat->nSamplesPerSec),
      m_source(source) {
  // Whatever location the caller asked for, the caps report a software buffer.
  m_flags |= DSBCAPS_LOCSOFTWARE;
  // The stored copy has no extra format bytes behind it, so it must not claim any.
  m_format.cbSize = 0;
  m_format.nAvgBytesPerSec = m_format.nSamplesPerSec * m_format.nBlockAlign;
  // The product is taken in 64 bits because a ring above about 4.29 million bytes would overflow
  // 32 bits when multiplied by 1000.
  const auto lengthMs = static_cast<std::uint64_t>(desc.dwBufferBytes) * 1000 / m_format.nAvgBytesPerSec;
  m_refillMs = static_cast<DWORD>(std::clamp<std::uint64_t>(lengthMs / 8, kShortRefillMs, kLongRefillMs));
  m_spareMs = static_cast<DWORD>(std::clamp<std::uint64_t>(lengthMs / 24, kShortSpareMs, kLongSpareMs));
  m_leadMs = m_spareMs + m_refillMs;
  m_3d = {sizeof(DS3DBUFFER), {0, 0, 0}, {0, 0, 0}, DS3D_DEFAULTCONEANGLE, DS3D_DEFAULTCONEANGLE, {0, 0, 1},
          DS3D_DEFAULTCONEOUTSIDEVOLUME, DS3D_DEFAULTMINDISTANCE, DS3D_DEFAULTMAXDISTANCE, DS3DMODE_NORMAL};
  ALuint buffers[kChunks] = {};
  alGenBuffers(kChunks, buffers);
  if (alGetError() == AL_NO_ERROR) m_free.assign(buffers, buffers + kChunks);
  // Stereo channels go straight to the matching outputs instead of being placed in space like
  // virtual speakers.
  if (m_format.nChannels == 2) alSourcei(m_source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
}

// The order matters: OpenAL does not delete a buffer that is still attached to a source. Flush
// detaches the queue and moves its buffers to m_free, so the last line frees the queued ones along
// with the idle ones.
SecondaryBuffer::~SecondaryBuffer() {
  Device::Guard guard(*m_device);
  m_device->Remove(this);
  Flush();
  alSourcei(m_source, AL_BUFFER, 0);
  alDeleteSources(1, &m_source);
  if (!m_free.empty()) alDeleteBuffers(static_cast<ALsizei>(m_free.size()), m_free.data());
}

// Each cast picks one of two interface bases, so the two answers are different pointers into the
// same object. Both share one reference count. The 3-D interface exists only for buffers created
// with DSBCAPS_CTRL3D.
HRESULT SecondaryBuffer::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (Same(iid, IID_IDirectSoundBuffer)) {
    *object = static_cast<IDirectSoundBuffer*>(this);
  } else if (Same(iid, IID_IDirectSound3DBuffer) && Is3D()) {
    *object = static_cast<IDirectSound3DBuffer*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// The count is kept in a local because members are gone after the delete.
ULONG SecondaryBuffer::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT SecondaryBuffer::GetCaps(LPDSBCAPS caps) {
  if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
  FillCaps(caps, m_flags, static_cast<DWORD>(m_data.size()));
  return DS_OK;
}

void SecondaryBuffer::Reclaim() {
  ALint processed = 0;
  alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
  ALuint done[kChunks];
  // Bounded by our own record of the queue and by the size of done, so neither can be overrun
  // whatever count OpenAL reports.
  const ALsizei n = std::min<ALsizei>({processed, static_cast<ALsizei>(m_queue.size()), kChunks});
  if (n <= 0) return;
  alSourceUnqueueBuffers(m_source, n, done);
  // OpenAL unqueues in the order of queuing, so the ids in done match the front entries of
  // m_queue.
  for (ALsizei i = 0; i < n; ++i) {
    m_free.push_back(done[i]);
    m_queue.pop_front();
  }
}

// Rounds down to whole frames but never below one frame, so a refill target is never zero. At
// 22050 Hz, 16-bit mono, 140 ms gives 22050 * 2 * 140 / 1000 = 6174 bytes.
DWORD SecondaryBuffer::BytesIn(DWORD ms) const {
  const DWORD align = m_format.nBlockAlign;
  const auto bytes = static_cast<std::uint64_t>(m_frequency) * align * ms / 1000;
  return std::max<DWORD>(static_cast<DWORD>(bytes / align * align), align);
}

// One piece normally closes the whole gap, so a top-up costs one OpenAL buffer. The loop goes
// round again only when the piece came out short, as at the end of a one-shot, where the next
// piece is empty and ends it. With no free buffer nothing is queued, and the caller gets the
// smaller count.
DWORD SecondaryBuffer::Refill(DWORD unplayed) {
  const DWORD size = static_cast<DWORD>(m_data.size());
  const DWORD align = m_format.nBlockAlign;
  const DWORD target = BytesIn(m_leadMs);
  if (unplayed >= target || target - unplayed < BytesIn(kMinPieceMs)) return unplayed;
  while (!m_free.empty() && unplayed < target) {
    // A one-shot leaves the feed point at size once it is all queued; if Play then turns it into a
    // loop, feeding goes on from the start.
    if (m_looping && m_feed >= size) m_feed = 0;
    const BYTE* from = m_data.data() + m_feed;
    DWORD n = std::max((target - unplayed) / align * align, align);
    if (!m_looping) {
      n = std::min(n, size - m_feed);
    } else if (m_feed + n > size) {
      // Crosses the end: gather the piece through the start, as often as a small ring needs.
      m_chunk.resize(n);
      // With a ring of 1000 bytes, a feed point of 900 and n of 300, this copies 100 bytes from
      // 900 and 200 from 0, and the feed point becomes 200.
      DWORD done = 0, at = m_feed;
      while (done < n) {
        const DWORD part = std::min(n - done, size - at);
        std::memcpy(m_chunk.data() + done, m_data.data() + at, part);
        done += part;
        at = (at + part) % size;
      }
      from = m_chunk.data();
    }
    if (n == 0) break;
    const ALuint b = m_free.back();
    m_free.pop_back();
    // OpenAL copies the data, so m_chunk can be reused and the ring rewritten afterwards. The rate
    // given is the format's own; a changed frequency acts through the source's pitch instead.
    alBufferData(b, m_alFormat, from, static_cast<ALsizei>(n), static_cast<ALsizei>(m_format.nSamplesPerSec));
    alSourceQueueBuffers(m_source, 1, &b);
    m_queue.emplace_back(b, n);
    m_feed = m_looping ? static_cast<DWORD>((static_cast<ULONGLONG>(m_feed) + n) % size) : m_feed + n;
    unplayed += n;
  }
  return unplayed;
}

void SecondaryBuffer::Flush() {
  alSourceStop(m_source);
  alSourcei(m_source, AL_BUFFER, 0);  // empties the queue of a stopped source
  for (const auto& q : m_queue) m_free.push_back(q.first);
  m_queue.clear();
  // Back to the initial state, since a source left stopped would read as one that ran dry, and
  // Unplayed would count nothing queued on it.
  alSourceRewind(m_source);
}

// A stopped source has finished everything in its queue, and one in the initial state has played
// nothing. Otherwise the byte offset counts from the head of the queue, finished buffers included,
// so it is taken from the sum of all entries still in m_queue.
DWORD SecondaryBuffer::Unplayed(ALint state) {
  if (state == AL_STOPPED) return 0;
  long long unplayed = 0;
  for (const auto& q : m_queue) unplayed += q.second;
  if (state == AL_PLAYING || state == AL_PAUSED) {
    ALint offset = 0;
    alGetSourcei(m_source, AL_BYTE_OFFSET, &offset);
    unplayed -= offset;
  }
  return static_cast<DWORD>(std::max(0LL, unplayed));
}

// One feeder step: take back finished buffers, top up, restart the source if it stopped, and work
// out when to come back. A buffer that is not playing asks for no further wake.
std::chrono::steady_clock::time_point SecondaryBuffer::Pump(std::chrono::steady_clock::time_point now) {
  ALint state = AL_STOPPED;
  alGetSourcei(m_source, AL_SOURCE_STATE, &state);
  Reclaim();
  if (!m_playing) return std::chrono::steady_clock::time_point::max();
  const DWORD size = static_cast<DWORD>(m_data.size());
  // Stopping with data still to feed means the feeder came too late. Stopping after the last byte
  // of a one-shot is the normal end and must not lengthen the lead.
  const bool dry = state == AL_STOPPED && (m_looping || m_feed < size);
  if (dry) m_leadMs = std::min(m_leadMs + kLeadStepMs, m_spareMs + m_refillMs + kMaxExtraMs);
  const DWORD unplayed = Refill(Unplayed(state));
  if (state != AL_PLAYING) {
    // Refill has found more data, so the source starts again from the new queue.
    if (!m_queue.empty()) {
      alSourcePlay(m_source);
    } else if (!m_looping) {
      // A one-shot that has played its last byte.
      m_playing = false;
      // Rewound to the start, so the next Play repeats the sound from its first byte.
      m_feed = 0;
      alSourceRewind(m_source);
      return std::chrono::steady_clock::time_point::max();
    }
  }
  const double bytesPerMs = static_cast<double>(m_frequency) * m_format.nBlockAlign / 1000.0;
  // Nothing is left to queue, so the next visit is only to notice the end.
  if (!m_looping && m_feed >= size)
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double, std::milli>(unplayed / bytesPerMs)) + kEndLook;
  // Sleeps until only the spare part of the lead is left. With a 140 ms lead and an 80 ms period
  // at 44.1 bytes per ms, a full 6174 bytes against a margin of 2646 gives 80 ms. Growth from dry
  // spells raises m_leadMs alone, so it all goes into this margin.
  const DWORD margin = BytesIn(m_leadMs - m_refillMs);
  const double wait = unplayed > margin ? (unplayed - margin) / bytesPerMs : 0.0;
  // At least 1 ms, so a buffer that cannot be topped up does not keep the feeder spinning.
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double, std::milli>(std::max(wait, 1.0)));
}

// While stopped, the feed point itself is the position. While playing, the unplayed bytes are
// counted back from it, possibly over several laps of a small ring: size 1000, feed 200 and
// unplayed 2300 give -2100, then -100 after the remainder, then 900.
DWORD SecondaryBuffer::PlayCursor() {
  const DWORD size = static_cast<DWORD>(m_data.size());
  if (!m_playing) return m_feed % size;
  ALint state = AL_STOPPED;
  alGetSourcei(m_source, AL_SOURCE_STATE, &state);
  long long at = static_cast<long long>(m_feed) - Unplayed(state);
  at %= static_cast<long long>(size);
  if (at < 0) at += size;
  return static_cast<DWORD>(at);
}

HRESULT SecondaryBuffer::GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) {
  Device::Guard guard(*m_device);
  if (playCursor) *playCursor = PlayCursor();
  // Bytes before the feed point have already been copied to OpenAL, so this is the first place
  // where new data can still be heard on this lap.
  if (writeCursor) *writeCursor = m_feed % static_cast<DWORD>(m_data.size());
  return DS_OK;
}

HRESULT SecondaryBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
  return CopyFormat(m_format, format, size, written);
}

HRESULT SecondaryBuffer::GetVolume(LPLONG volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  Device::Guard guard(*m_device);
  *volume = m_volume;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetFrequency(LPDWORD frequency) {
  if (!frequency) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  *frequency = m_frequency;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetStatus(LPDWORD status) {
  if (!status) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  *status = m_playing ? (DSBSTATUS_PLAYING | (m_looping ? DSBSTATUS_LOOPING : 0)) : 0;
  return DS_OK;
}

// Hands out pointers straight into the ring, so Unlock has nothing to copy back. A range that
// crosses the end comes in two parts: 300 bytes at 900 in a ring of 1000 are 100 at 900 and 200 at
// 0. Without part2 the caller gets only the first part.
HRESULT SecondaryBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2,
                              LPDWORD bytes2, DWORD flags) {
  const DWORD size = static_cast<DWORD>(m_data.size());
  if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
  if (flags & DSBLOCK_FROMWRITECURSOR) {
    Device::Guard guard(*m_device);
    // The caller's offset is ignored with this flag.
    offset = m_feed % size;
  }
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
  if (offset >= size || bytes > size || bytes == 0) return DSERR_INVALIDPARAM;
  const DWORD first = std::min(bytes, size - offset);
  *part1 = m_data.data() + offset;
  *bytes1 = first;
  if (part2) *part2 = bytes > first ? m_data.data() : nullptr;
  if (bytes2) *bytes2 = part2 ? bytes - first : 0;
  return DS_OK;
}

// On a buffer that already plays, only the looping flag changes; the sound does not restart.
// Otherwise it goes on from the feed point, where Stop or SetCurrentPosition left it.
HRESULT SecondaryBuffer::Play(DWORD, DWORD, DWORD flags) {
  Device::Guard guard(*m_device);
  const bool looping = (flags & DSBPLAY_LOOPING) != 0;
  if (m_playing) {
    // The feeder's wake time was set for the old flag: a one-shot turned looping needs it
    // before its end.
    if (looping != m_looping) m_device->Wake();
    m_looping = looping;
    return DS_OK;
  }
  m_looping = looping;
  m_playing = true;
  ALint state = AL_INITIAL;
  alGetSourcei(m_source, AL_SOURCE_STATE, &state);
  // Data has to be queued before the source starts, because a source played with an empty queue
  // stops at once.
  Refill(Unplayed(state));
  alSourcePlay(m_source);
  m_device->Wake();
  return DS_OK;
}

HRESULT SecondaryBuffer::SetCurrentPosition(DWORD position) {
  const DWORD size = static_cast<DWORD>(m_data.size());
  if (position >= size) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  // Rounded down to a whole frame so samples and channels stay in step: 7 becomes 4 with 4-byte
  // frames.
  position -= position % m_format.nBlockAlign;
  // A stopped buffer has an empty queue, so moving the feed point is enough.
  if (!m_playing) {
    m_feed = position;
    return DS_OK;
  }
  // What is queued belongs to the old position and would be heard first, so it is dropped before
  // refilling.
  Flush();
  m_feed = position;
  Refill(0);
  alSourcePlay(m_source);
  m_device->Wake();  // the feeder's wake time was set for the old queue
  return DS_OK;
}

HRESULT SecondaryBuffer::SetVolume(LONG volume) {
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  m_volume = volume;
  alSourcef(m_source, AL_GAIN, GainOf(volume));
  return DS_OK;
}

HRESULT SecondaryBuffer::SetFrequency(DWORD frequency) {
  if (!(m_flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  // Replaced before the range check, which would refuse the special value.
  if (frequency == DSBFREQUENCY_ORIGINAL) frequency = m_format.nSamplesPerSec;
  if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  m_frequency = frequency;
  // Pitch is the ratio to the recorded rate: 44100 for a 22050 Hz format gives 2.0. It also speeds
  // up data already queued.
  alSourcef(m_source, AL_PITCH, static_cast<float>(frequency) / static_cast<float>(m_format.nSamplesPerSec));
  if (m_playing) m_device->Wake();  // a faster pace needs the feeder sooner
  return DS_OK;
}

HRESULT SecondaryBuffer::Stop() {
  Device::Guard guard(*m_device);
  if (!m_playing) return DS_OK;
  // Read before Flush and before m_playing is cleared, as both would lose the position. The feed
  // point then moves back to it, so bytes queued but not heard are queued again by the next Play.
  const DWORD at = PlayCursor();
  Flush();
  m_feed = at;
  m_playing = false;
  return DS_OK;
}

// ---- the 3-D side ----

void SecondaryBuffer::Apply3D() {
  // Every value is sent below, so nothing is left waiting.
  m_3dDeferred = false;
  if (!Is3D()) {
    // A plain buffer is pinned to the listener with no roll-off, so moving the listener does not
    // change its loudness.
    alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(m_source, AL_POSITION, 0, 0, 0);
    alSourcef(m_source, AL_ROLLOFF_FACTOR, 0);
    return;
  }
  const DS3DBUFFER& p = m_3d;
  const bool disabled = p.dwMode == DS3DMODE_DISABLE;
  // Head-relative and disabled modes both follow the listener; a disabled buffer also sits exactly
  // on it, with no velocity.
  alSourcei(m_source, AL_SOURCE_RELATIVE, p.dwMode == DS3DMODE_NORMAL ? AL_FALSE : AL_TRUE);
  if (disabled) {
    alSource3f(m_source, AL_POSITION, 0, 0, 0);
    alSource3f(m_source, AL_VELOCITY, 0, 0, 0);
  } else {
    // DirectSound's z axis points ahead and OpenAL's points back, so z changes sign here, in the
    // velocity and in the cone direction: 5 units ahead is sent as -5.
    alSource3f(m_source, AL_POSITION, p.vPosition.x, p.vPosition.y, -p.vPosition.z);
    alSource3f(m_source, AL_VELOCITY, p.vVelocity.x, p.vVelocity.y, -p.vVelocity.z);
  }
  alSourcef(m_source, AL_REFERENCE_DISTANCE, p.flMinDistance);
  alSourcef(m_source, AL_MAX_DISTANCE, p.flMaxDistance);
  // Must come before ApplyRolloff, which reads it.
  m_appliedMode = p.dwMode;
  ApplyRolloff();
  alSourcef(m_source, AL_CONE_INNER_ANGLE, static_cast<float>(p.dwInsideConeAngle));
  alSourcef(m_source, AL_CONE_OUTER_ANGLE, static_cast<float>(p.dwOutsideConeAngle));
  alSourcef(m_source, AL_CONE_OUTER_GAIN, GainOf(p.lConeOutsideVolume));
  alSource3f(m_source, AL_DIRECTION, p.vConeOrientation.x, p.vConeOrientation.y, -p.vConeOrientation.z);
}

// Goes by the applied mode, not m_3d.dwMode, because a deferred mode change may be waiting there
// and must not take effect through a listener change. OpenAL keeps roll-off per source, so the
// listener's factor is set on each.
void SecondaryBuffer::ApplyRolloff() {
  if (!Is3D()) return;
  alSourcef(m_source, AL_ROLLOFF_FACTOR, m_appliedMode == DS3DMODE_DISABLE ? 0.0f : m_device->m_appliedRolloff);
}

// The block is stored even when deferred, so getters return values not yet heard. An immediate
// call sends the whole block, and with it whatever earlier deferred calls left waiting.
HRESULT SecondaryBuffer::Set3D(const DS3DBUFFER& params, DWORD apply) {
  if (!Valid3D(params) || apply > DS3D_DEFERRED) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  m_3d = params;
  m_3d.dwSize = sizeof(DS3DBUFFER);
  if (apply == DS3D_DEFERRED) {
    m_3dDeferred = true;
  } else {
    Apply3D();
  }
  return DS_OK;
}

HRESULT SecondaryBuffer::GetAllParameters(LPDS3DBUFFER params) {
  if (!params || params->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  *params = m_3d;
  return DS_OK;
}

#define FB_GET3D(expr)                   \
  if (!out) return DSERR_INVALIDPARAM;   \
  Device::Guard guard(*m_device);        \
  expr;                                  \
  return DS_OK

// Either pointer may be null, but not both.
HRESULT SecondaryBuffer::GetConeAngles(LPDWORD inside, LPDWORD outside) {
  if (!inside && !outside) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  if (inside) *inside = m_3d.dwInsideConeAngle;
  if (outside) *outside = m_3d.dwOutsideConeAngle;
  return DS_OK;
}
HRESULT SecondaryBuffer::GetConeOrientation(D3DVECTOR* out) { FB_GET3D(*out = m_3d.vConeOrientation); }
HRESULT SecondaryBuffer::GetConeOutsideVolume(LPLONG out) { FB_GET3D(*out = m_3d.lConeOutsideVolume); }
HRESULT SecondaryBuffer::GetMaxDistance(float* out) { FB_GET3D(*out = m_3d.flMaxDistance); }
HRESULT SecondaryBuffer::GetMinDistance(float* out) { FB_GET3D(*out = m_3d.flMinDistance); }
HRESULT SecondaryBuffer::GetMode(LPDWORD out) { FB_GET3D(*out = m_3d.dwMode); }
HRESULT SecondaryBuffer::GetPosition(D3DVECTOR* out) { FB_GET3D(*out = m_3d.vPosition); }
HRESULT SecondaryBuffer::GetVelocity(D3DVECTOR* out) { FB_GET3D(*out = m_3d.vVelocity); }
#undef FB_GET3D

HRESULT SecondaryBuffer::SetAllParameters(LPCDS3DBUFFER params, DWORD apply) {
  if (!params || params->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  return Set3D(*params, apply);
}

// Each single setter changes one field of a copy of the block and sets the block.
#define FB_SET3D(field_assignment) \
  DS3DBUFFER p;                    \
  {                                \
    Device::Guard guard(*m_device); \
    p = m_3d;                      \
  }                                \
  field_assignment;                \
  return Set3D(p, apply)

HRESULT SecondaryBuffer::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
  // Both angles change in one step, since setting them singly could pass through a pair that
  // Valid3D refuses. The extra parentheses keep the comma from splitting the macro's argument.
  FB_SET3D((p.dwInsideConeAngle = inside, p.dwOutsideConeAngle = outside));
}
HRESULT SecondaryBuffer::SetConeOrientation(float x, float y, float z, DWORD apply) { FB_SET3D((p.vConeOrientation = {x, y, z})); }
HRESULT SecondaryBuffer::SetConeOutsideVolume(LONG volume, DWORD apply) { FB_SET3D(p.lConeOutsideVolume = volume); }
HRESULT SecondaryBuffer::SetMaxDistance(float distance, DWORD apply) { FB_SET3D(p.flMaxDistance = distance); }
HRESULT SecondaryBuffer::SetMinDistance(float distance, DWORD apply) { FB_SET3D(p.flMinDistance = distance); }
HRESULT SecondaryBuffer::SetMode(DWORD mode, DWORD apply) { FB_SET3D(p.dwMode = mode); }
HRESULT SecondaryBuffer::SetPosition(float x, float y, float z, DWORD apply) { FB_SET3D((p.vPosition = {x, y, z})); }
HRESULT SecondaryBuffer::SetVelocity(float x, float y, float z, DWORD apply) { FB_SET3D((p.vVelocity = {x, y, z})); }
#undef FB_SET3D

// ---- the primary buffer and the listener ----

PrimaryBuffer::PrimaryBuffer(std::shared_ptr<Device> device, DWORD flags) : m_device(std::move(device)), m_flags(flags) {}

// The listener's gain carries the primary volume, so it goes back to full when the buffer goes.
// The device's pointer is cleared only if it still names this buffer.
PrimaryBuffer::~PrimaryBuffer() {
  Device::Guard guard(*m_device);
  if (m_device->m_primary == this) m_device->m_primary = nullptr;
  alListenerf(AL_GAIN, 1.0f);
}

HRESULT PrimaryBuffer::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (Same(iid, IID_IDirectSoundBuffer)) {
    *object = static_cast<IDirectSoundBuffer*>(this);
  } else if (Same(iid, IID_IDirectSound3DListener) && (m_flags & DSBCAPS_CTRL3D)) {
    *object = static_cast<IDirectSound3DListener*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG PrimaryBuffer::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT PrimaryBuffer::GetCaps(LPDSBCAPS caps) {
  if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
  FillCaps(caps, m_flags | DSBCAPS_LOCSOFTWARE, 0);
  return DS_OK;
}

// The primary buffer has no data of its own, so both cursors stay at zero.
HRESULT PrimaryBuffer::GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) {
  if (playCursor) *playCursor = 0;
  if (writeCursor) *writeCursor = 0;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
  Device::Guard guard(*m_device);
  return CopyFormat(m_format, format, size, written);
}

HRESULT PrimaryBuffer::GetVolume(LPLONG volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  Device::Guard guard(*m_device);
  *volume = m_volume;
  return DS_OK;
}

// Reported as playing and looping at all times, in line with Play and Stop, which do nothing here.
HRESULT PrimaryBuffer::GetStatus(LPDWORD status) {
  if (!status) return DSERR_INVALIDPARAM;
  *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
  return DS_OK;
}

// The format is only remembered for GetFormat; nothing is sent to OpenAL. The device's cooperative
// level must be at least DSSCL_PRIORITY.
HRESULT PrimaryBuffer::SetFormat(LPCWAVEFORMATEX format) {
  if (!UsableFormat(format)) return format ? DSERR_BADFORMAT : DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  if (m_device->m_cooperativeLevel < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
  m_format = *format;
  m_format.cbSize = 0;
  return DS_OK;
}

HRESULT PrimaryBuffer::SetVolume(LONG volume) {
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  m_volume = volume;
  // Listener gain scales the whole mix, so this acts on every source on top of its own volume.
  alListenerf(AL_GAIN, GainOf(volume));
  return DS_OK;
}

// The listener's values live in the device, not here, so they outlast this buffer. Deferring works
// as for a secondary buffer: values are stored at once and only the sending waits.
HRESULT PrimaryBuffer::SetListener(const DS3DLISTENER& params, DWORD apply) {
  if (!ValidListener(params) || apply > DS3D_DEFERRED) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  m_device->m_listener = params;
  m_device->m_listener.dwSize = sizeof(DS3DLISTENER);
  if (apply == DS3D_DEFERRED) {
    m_device->m_listenerDeferred = true;
  } else {
    m_device->ApplyListener();
  }
  return DS_OK;
}

HRESULT PrimaryBuffer::GetAllParameters(LPDS3DLISTENER params) {
  if (!params || params->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  *params = m_device->m_listener;
  return DS_OK;
}

#define FB_GETL(expr)                  \
  if (!out) return DSERR_INVALIDPARAM; \
  Device::Guard guard(*m_device);      \
  const DS3DLISTENER& l = m_device->m_listener; \
  expr;                                \
  return DS_OK

HRESULT PrimaryBuffer::GetDistanceFactor(float* out) { FB_GETL(*out = l.flDistanceFactor); }
HRESULT PrimaryBuffer::GetDopplerFactor(float* out) { FB_GETL(*out = l.flDopplerFactor); }
HRESULT PrimaryBuffer::GetPosition(D3DVECTOR* out) { FB_GETL(*out = l.vPosition); }
HRESULT PrimaryBuffer::GetRolloffFactor(float* out) { FB_GETL(*out = l.flRolloffFactor); }
HRESULT PrimaryBuffer::GetVelocity(D3DVECTOR* out) { FB_GETL(*out = l.vVelocity); }
#undef FB_GETL

HRESULT PrimaryBuffer::GetOrientation(D3DVECTOR* front, D3DVECTOR* top) {
  if (!front || !top) return DSERR_INVALIDPARAM;
  Device::Guard guard(*m_device);
  *front = m_device->m_listener.vOrientFront;
  *top = m_device->m_listener.vOrientTop;
  return DS_OK;
}

HRESULT PrimaryBuffer::SetAllParameters(LPCDS3DLISTENER params, DWORD apply) {
  if (!params || params->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
  return SetListener(*params, apply);
}

// Edits a copy of the listener block. The inner scope releases the guard before SetListener takes
// it again.
#define FB_SETL(field_assignment)   \
  DS3DLISTENER p;                   \
  {                                 \
    Device::Guard guard(*m_device); \
    p = m_device->m_listener;       \
  }                                 \
  field_assignment;                 \
  return SetListener(p, apply)

HRESULT PrimaryBuffer::SetDistanceFactor(float factor, DWORD apply) { FB_SETL(p.flDistanceFactor = factor); }
HRESULT PrimaryBuffer::SetDopplerFactor(float factor, DWORD apply) { FB_SETL(p.flDopplerFactor = factor); }
HRESULT PrimaryBuffer::SetOrientation(float frontX, float frontY, float frontZ, float topX, float topY, float topZ,
                                      DWORD apply) {
  // Front and top are checked as a pair, so they have to change together.
  FB_SETL((p.vOrientFront = {frontX, frontY, frontZ}, p.vOrientTop = {topX, topY, topZ}));
}
HRESULT PrimaryBuffer::SetPosition(float x, float y, float z, DWORD apply) { FB_SETL((p.vPosition = {x, y, z})); }
HRESULT PrimaryBuffer::SetRolloffFactor(float factor, DWORD apply) { FB_SETL(p.flRolloffFactor = factor); }
HRESULT PrimaryBuffer::SetVelocity(float x, float y, float z, DWORD apply) { FB_SETL((p.vVelocity = {x, y, z})); }
#undef FB_SETL

// Deferred values already sit in the device's listener block and in each buffer's m_3d, so the
// getters show them before this call.
HRESULT PrimaryBuffer::CommitDeferredSettings() {
  Device::Guard guard(*m_device);
  m_device->CommitDeferred();
  return DS_OK;
}

}  // namespace platform::dsound
