#pragma once
// DirectSound 8 as the system uses it, on OpenAL Soft: one OpenAL context per device object,
// 44100 Hz, HRTF off. A secondary buffer keeps its bytes in the layer's memory; the device's
// feeder thread streams every playing buffer into its OpenAL source a few tens of milliseconds
// ahead, so static buffers and rings written while they play sound alike. Cursors: the write
// cursor is the feed point, the play cursor the feed point less what OpenAL has not played
// yet. A non-looping buffer stops at its end (status not playing, play cursor 0). Buffers are
// never lost: no call returns DSERR_BUFFERLOST and Restore always succeeds.
//
// Volumes are hundredths of a decibel, DSBVOLUME_MIN (-10000, silence) to DSBVOLUME_MAX (0):
// gain 10^(volume/2000). 3-D buffers are mono. The 3-D frame is DirectSound's left-handed one
// (x right, y up, z ahead); the layer negates z for OpenAL. Distance law: full level up to the
// minimum distance, then 6 dB less per doubling of the distance at roll-off 1, the decibels
// scaled by the listener's roll-off factor, no further fall beyond the maximum distance;
// FLT_MAX as both distances attenuates nothing.
//
// Without an output device (OpenAL cannot open one) DirectSoundCreate8 fails with
// DSERR_NODRIVER. Tests pick OpenAL's output through ALSOFT_CONF (drivers = wave or null).

#include "Platform/D3D9Types.h"
#include "Platform/Errors.h"
#include "Platform/Unknown.h"
#include "Platform/WaveFormat.h"

using LPCGUID = const GUID*;
using LPGUID = GUID*;

// {279AFA83-4981-11CE-A521-0020AF0BE560}
inline constexpr GUID IID_IDirectSound = {0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {C50A7E93-F395-4834-9EF6-7FA99DE50966}
inline constexpr GUID IID_IDirectSound8 = {0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
// {279AFA85-4981-11CE-A521-0020AF0BE560}
inline constexpr GUID IID_IDirectSoundBuffer = {0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {279AFA84-4981-11CE-A521-0020AF0BE560}
inline constexpr GUID IID_IDirectSound3DListener = {0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr GUID IID_IDirectSound3DListener8 = IID_IDirectSound3DListener;
// {279AFA86-4981-11CE-A521-0020AF0BE560}
inline constexpr GUID IID_IDirectSound3DBuffer = {0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr GUID IID_IDirectSound3DBuffer8 = IID_IDirectSound3DBuffer;
// {DEF00000-9C6D-47ED-AAF1-4DDA8F2B5C03}
inline constexpr GUID DSDEVID_DefaultPlayback = {0xDEF00000, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// The default 3-D algorithm.
inline constexpr GUID DS3DALG_DEFAULT = GUID_NULL;

// Cooperative levels; SetFormat on the primary buffer needs DSSCL_PRIORITY or above.
#define DSSCL_NORMAL 0x00000001u
#define DSSCL_PRIORITY 0x00000002u
#define DSSCL_EXCLUSIVE 0x00000003u
#define DSSCL_WRITEPRIMARY 0x00000004u

// Device capability flags (DSCAPS::dwFlags).
#define DSCAPS_PRIMARYMONO 0x00000001u
#define DSCAPS_PRIMARYSTEREO 0x00000002u
#define DSCAPS_PRIMARY8BIT 0x00000004u
#define DSCAPS_PRIMARY16BIT 0x00000008u
#define DSCAPS_CONTINUOUSRATE 0x00000010u
#define DSCAPS_EMULDRIVER 0x00000020u
#define DSCAPS_CERTIFIED 0x00000040u
#define DSCAPS_SECONDARYMONO 0x00000100u
#define DSCAPS_SECONDARYSTEREO 0x00000200u
#define DSCAPS_SECONDARY8BIT 0x00000400u
#define DSCAPS_SECONDARY16BIT 0x00000800u

// Buffer flags (DSBUFFERDESC::dwFlags, DSBCAPS::dwFlags).
#define DSBCAPS_PRIMARYBUFFER 0x00000001u
#define DSBCAPS_STATIC 0x00000002u
#define DSBCAPS_LOCHARDWARE 0x00000004u
#define DSBCAPS_LOCSOFTWARE 0x00000008u
#define DSBCAPS_CTRL3D 0x00000010u
#define DSBCAPS_CTRLFREQUENCY 0x00000020u
#define DSBCAPS_CTRLPAN 0x00000040u
#define DSBCAPS_CTRLVOLUME 0x00000080u
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100u
#define DSBCAPS_CTRLFX 0x00000200u
#define DSBCAPS_STICKYFOCUS 0x00004000u
#define DSBCAPS_GLOBALFOCUS 0x00008000u
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000u
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000u
#define DSBCAPS_LOCDEFER 0x00040000u

#define DSBPLAY_LOOPING 0x00000001u

#define DSBSTATUS_PLAYING 0x00000001u
#define DSBSTATUS_BUFFERLOST 0x00000002u
#define DSBSTATUS_LOOPING 0x00000004u

#define DSBLOCK_FROMWRITECURSOR 0x00000001u
#define DSBLOCK_ENTIREBUFFER 0x00000002u

#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
#define DSBFREQUENCY_ORIGINAL 0u
#define DSBFREQUENCY_MIN 100u
#define DSBFREQUENCY_MAX 200000u
#define DSBSIZE_MIN 4u
#define DSBSIZE_MAX 0x0FFFFFFFu

// Speaker configuration: the configuration in the low byte, the stereo geometry (degrees) in
// the third byte.
#define DSSPEAKER_DIRECTOUT 0x00000000u
#define DSSPEAKER_HEADPHONE 0x00000001u
#define DSSPEAKER_MONO 0x00000002u
#define DSSPEAKER_QUAD 0x00000003u
#define DSSPEAKER_STEREO 0x00000004u
#define DSSPEAKER_SURROUND 0x00000005u
#define DSSPEAKER_5POINT1 0x00000006u
#define DSSPEAKER_7POINT1 0x00000007u
#define DSSPEAKER_7POINT1_SURROUND 0x00000008u
#define DSSPEAKER_5POINT1_SURROUND 0x00000009u
#define DSSPEAKER_GEOMETRY_MIN 0x00000005u
#define DSSPEAKER_GEOMETRY_NARROW 0x0000000Au
#define DSSPEAKER_GEOMETRY_WIDE 0x00000014u
#define DSSPEAKER_GEOMETRY_MAX 0x000000B4u
#define DSSPEAKER_COMBINED(c, g) (static_cast<DWORD>(static_cast<BYTE>(c)) | (static_cast<DWORD>(static_cast<BYTE>(g)) << 16))
#define DSSPEAKER_CONFIG(a) (static_cast<BYTE>(a))
#define DSSPEAKER_GEOMETRY(a) (static_cast<BYTE>((static_cast<DWORD>(a) >> 16) & 0x00FF))

// 3-D: when changes apply, processing modes, limits and defaults.
#define DS3D_IMMEDIATE 0x00000000u
#define DS3D_DEFERRED 0x00000001u
#define DS3DMODE_NORMAL 0x00000000u
#define DS3DMODE_HEADRELATIVE 0x00000001u
#define DS3DMODE_DISABLE 0x00000002u
#define DS3D_MINDISTANCEFACTOR 1.175494351e-38f
#define DS3D_MAXDISTANCEFACTOR 3.402823466e+38f
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_MINROLLOFFFACTOR 0.0f
#define DS3D_MAXROLLOFFFACTOR 10.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_MINDOPPLERFACTOR 0.0f
#define DS3D_MAXDOPPLERFACTOR 10.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_MINCONEANGLE 0u
#define DS3D_MAXCONEANGLE 360u
#define DS3D_DEFAULTCONEANGLE 360u
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX

struct DSCAPS {
  DWORD dwSize;  // sizeof(DSCAPS), 96
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
};
using LPDSCAPS = DSCAPS*;

struct DSBCAPS {
  DWORD dwSize;  // sizeof(DSBCAPS), 20
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwUnlockTransferRate;
  DWORD dwPlayCpuOverhead;
};
using LPDSBCAPS = DSBCAPS*;

struct DSBUFFERDESC {
  DWORD dwSize;  // sizeof(DSBUFFERDESC)
  DWORD dwFlags;
  DWORD dwBufferBytes;  // 0 for the primary buffer
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;  // null for the primary buffer
  GUID guid3DAlgorithm;
};
using LPDSBUFFERDESC = DSBUFFERDESC*;
using LPCDSBUFFERDESC = const DSBUFFERDESC*;

struct DS3DBUFFER {
  DWORD dwSize;  // sizeof(DS3DBUFFER), 64
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  LONG lConeOutsideVolume;
  float flMinDistance;
  float flMaxDistance;
  DWORD dwMode;
};
using LPDS3DBUFFER = DS3DBUFFER*;
using LPCDS3DBUFFER = const DS3DBUFFER*;

struct DS3DLISTENER {
  DWORD dwSize;  // sizeof(DS3DLISTENER), 64
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  float flDistanceFactor;
  float flRolloffFactor;
  float flDopplerFactor;
};
using LPDS3DLISTENER = DS3DLISTENER*;
using LPCDS3DLISTENER = const DS3DLISTENER*;

struct IDirectSoundBuffer : IUnknown {
  // Fills caps (dwSize 20): the creation flags and the size in bytes.
  virtual HRESULT GetCaps(LPDSBCAPS caps) = 0;
  // The play and write cursors as byte offsets (either pointer may be null).
  virtual HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) = 0;
  // Copies the format (up to size bytes) and gives its full size in *written.
  virtual HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) = 0;
  // The volume last set (DSBVOLUME_MAX at creation); DSERR_CONTROLUNAVAIL without
  // DSBCAPS_CTRLVOLUME.
  virtual HRESULT GetVolume(LPLONG volume) = 0;
  // Not offered (DSBCAPS_CTRLPAN is refused): DSERR_CONTROLUNAVAIL.
  virtual HRESULT GetPan(LPLONG pan) = 0;
  // The playback rate in samples per second: the format's unless changed.
  virtual HRESULT GetFrequency(LPDWORD frequency) = 0;
  // DSBSTATUS_PLAYING, with DSBSTATUS_LOOPING for a looping play; never DSBSTATUS_BUFFERLOST.
  virtual HRESULT GetStatus(LPDWORD status) = 0;
  // DSERR_ALREADYINITIALIZED: buffers come ready from CreateSoundBuffer.
  virtual HRESULT Initialize(struct IDirectSound* sound, LPCDSBUFFERDESC desc) = 0;
  // Gives one or two writable parts of bytes bytes from offset (the write cursor with
  // DSBLOCK_FROMWRITECURSOR; the buffer's whole size with DSBLOCK_ENTIREBUFFER); the second
  // part, from offset 0, is used when the range crosses the end. DSERR_INVALIDPARAM for an
  // offset or size beyond the buffer. The primary buffer is not lockable (DSERR_INVALIDCALL).
  virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2,
                       LPDWORD bytes2, DWORD flags) = 0;
  // Starts playing from the play cursor (looping with DSBPLAY_LOOPING); on a playing buffer it
  // changes only the looping. The primary buffer accepts it and changes nothing.
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  // Moves the play cursor, also while playing (what was queued ahead is dropped).
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  // Secondary buffers: DSERR_INVALIDCALL. Primary: records a PCM format (1 or 2 channels, 8
  // or 16 bits), DSERR_PRIOLEVELNEEDED below DSSCL_PRIORITY; the output keeps 44100 Hz.
  virtual HRESULT SetFormat(LPCWAVEFORMATEX format) = 0;
  // DSBVOLUME_MIN..DSBVOLUME_MAX, else DSERR_INVALIDPARAM; DSERR_CONTROLUNAVAIL without
  // DSBCAPS_CTRLVOLUME. The primary buffer's volume scales the whole output.
  virtual HRESULT SetVolume(LONG volume) = 0;
  // Not offered: DSERR_CONTROLUNAVAIL.
  virtual HRESULT SetPan(LONG pan) = 0;
  // DSBFREQUENCY_MIN..DSBFREQUENCY_MAX, or DSBFREQUENCY_ORIGINAL for the format's rate;
  // DSERR_CONTROLUNAVAIL without DSBCAPS_CTRLFREQUENCY.
  virtual HRESULT SetFrequency(DWORD frequency) = 0;
  // Stops playing; the play cursor stays where playback was.
  virtual HRESULT Stop() = 0;
  // Ends a Lock; the bytes are the buffer's own, so nothing is copied.
  virtual HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) = 0;
  // DS_OK: a buffer is never lost.
  virtual HRESULT Restore() = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;

// The 3-D side of a secondary buffer made with DSBCAPS_CTRL3D (QueryInterface of the buffer
// with IID_IDirectSound3DBuffer). Setters take DS3D_IMMEDIATE, or DS3D_DEFERRED to apply at
// the listener's CommitDeferredSettings; getters give the value last set, deferred or not.
struct IDirectSound3DBuffer : IUnknown {
  // Fills the block (dwSize 64).
  virtual HRESULT GetAllParameters(LPDS3DBUFFER params) = 0;
  virtual HRESULT GetConeAngles(LPDWORD inside, LPDWORD outside) = 0;
  virtual HRESULT GetConeOrientation(D3DVECTOR* orientation) = 0;
  virtual HRESULT GetConeOutsideVolume(LPLONG volume) = 0;
  virtual HRESULT GetMaxDistance(float* distance) = 0;
  virtual HRESULT GetMinDistance(float* distance) = 0;
  virtual HRESULT GetMode(LPDWORD mode) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* position) = 0;
  virtual HRESULT GetVelocity(D3DVECTOR* velocity) = 0;
  // Sets everything of the block (dwSize 64); DSERR_INVALIDPARAM for a value out of range
  // (negative distance, cone angle above 360, inside above outside, unknown mode).
  virtual HRESULT SetAllParameters(LPCDS3DBUFFER params, DWORD apply) = 0;
  virtual HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) = 0;
  virtual HRESULT SetConeOrientation(float x, float y, float z, DWORD apply) = 0;
  virtual HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) = 0;
  virtual HRESULT SetMaxDistance(float distance, DWORD apply) = 0;
  virtual HRESULT SetMinDistance(float distance, DWORD apply) = 0;
  // DS3DMODE_NORMAL (world position), DS3DMODE_HEADRELATIVE (relative to the listener) or
  // DS3DMODE_DISABLE (heard at the listener, no attenuation).
  virtual HRESULT SetMode(DWORD mode, DWORD apply) = 0;
  virtual HRESULT SetPosition(float x, float y, float z, DWORD apply) = 0;
  virtual HRESULT SetVelocity(float x, float y, float z, DWORD apply) = 0;

 protected:
  ~IDirectSound3DBuffer() = default;
};
using LPDIRECTSOUND3DBUFFER = IDirectSound3DBuffer*;
using IDirectSound3DBuffer8 = IDirectSound3DBuffer;

// The listener of the device (QueryInterface of a primary buffer made with DSBCAPS_CTRL3D).
// Setters take DS3D_IMMEDIATE or DS3D_DEFERRED as for buffers.
struct IDirectSound3DListener : IUnknown {
  // Fills the block (dwSize 64).
  virtual HRESULT GetAllParameters(LPDS3DLISTENER params) = 0;
  virtual HRESULT GetDistanceFactor(float* factor) = 0;
  virtual HRESULT GetDopplerFactor(float* factor) = 0;
  virtual HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* position) = 0;
  virtual HRESULT GetRolloffFactor(float* factor) = 0;
  virtual HRESULT GetVelocity(D3DVECTOR* velocity) = 0;
  // Sets everything of the block (dwSize 64); DSERR_INVALIDPARAM for a factor out of range or
  // an orientation whose vectors are zero or parallel.
  virtual HRESULT SetAllParameters(LPCDS3DLISTENER params, DWORD apply) = 0;
  // Meters per unit, DS3D_MINDISTANCEFACTOR..DS3D_MAXDISTANCEFACTOR (finite); it scales the
  // speed of sound for the Doppler shift, not the attenuation.
  virtual HRESULT SetDistanceFactor(float factor, DWORD apply) = 0;
  // 0..10.
  virtual HRESULT SetDopplerFactor(float factor, DWORD apply) = 0;
  virtual HRESULT SetOrientation(float frontX, float frontY, float frontZ, float topX, float topY,
                                 float topZ, DWORD apply) = 0;
  virtual HRESULT SetPosition(float x, float y, float z, DWORD apply) = 0;
  // 0..10: scales the distance attenuation of every 3-D buffer of the device.
  virtual HRESULT SetRolloffFactor(float factor, DWORD apply) = 0;
  virtual HRESULT SetVelocity(float x, float y, float z, DWORD apply) = 0;
  // Applies every deferred setting of the listener and of the device's 3-D buffers at once.
  virtual HRESULT CommitDeferredSettings() = 0;

 protected:
  ~IDirectSound3DListener() = default;
};
using LPDIRECTSOUND3DLISTENER = IDirectSound3DListener*;
using IDirectSound3DListener8 = IDirectSound3DListener;
using LPDIRECTSOUND3DLISTENER8 = IDirectSound3DListener*;

struct IDirectSound : IUnknown {
  // Makes a buffer. Primary (DSBCAPS_PRIMARYBUFFER; size 0, no format; DSBCAPS_CTRL3D for
  // its listener, DSBCAPS_CTRLVOLUME for the output volume): one object per device, handed
  // out again with a new reference. Secondary: a PCM format of 1 or 2 channels, 8 or 16 bits,
  // DSBFREQUENCY_MIN..DSBFREQUENCY_MAX samples per second (else DSERR_BADFORMAT), a size of
  // DSBSIZE_MIN..DSBSIZE_MAX bytes (else DSERR_INVALIDPARAM), silent (zero-filled for 16 bits,
  // 0x80 for 8 bits). DSBCAPS_CTRL3D with a stereo format and DSBCAPS_CTRLPAN are refused with
  // DSERR_INVALIDPARAM; DSERR_ALLOCATED when OpenAL has no source left. DSBCAPS_STATIC,
  // DSBCAPS_GETCURRENTPOSITION2 and DSBCAPS_CTRLPOSITIONNOTIFY are accepted (there are no
  // position notifications to ask for). outer must be null.
  virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) = 0;
  // Fills caps (dwSize 96): 8/16-bit mono/stereo primary and secondary, rates
  // DSBFREQUENCY_MIN..DSBFREQUENCY_MAX, OpenAL's source count as the static and 3-D buffers
  // (the free ones less those made).
  virtual HRESULT GetCaps(LPDSCAPS caps) = 0;
  // A second buffer over the same bytes is not offered: DSERR_UNSUPPORTED.
  virtual HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* duplicate) = 0;
  // Records the level (DSSCL_NORMAL..DSSCL_WRITEPRIMARY, else DSERR_INVALIDPARAM); the
  // window is not kept.
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  // DS_OK: nothing to compact.
  virtual HRESULT Compact() = 0;
  // The speaker configuration: DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE)
  // until SetSpeakerConfig.
  virtual HRESULT GetSpeakerConfig(LPDWORD config) = 0;
  // Records the configuration that GetSpeakerConfig reports; the output stays stereo.
  virtual HRESULT SetSpeakerConfig(DWORD config) = 0;
  // DSERR_ALREADYINITIALIZED: DirectSoundCreate8 gives an initialised device.
  virtual HRESULT Initialize(LPCGUID device) = 0;

 protected:
  ~IDirectSound() = default;
};
using LPDIRECTSOUND = IDirectSound*;

struct IDirectSound8 : IDirectSound {
  // DS_OK: the driver counts as certified.
  virtual HRESULT VerifyCertification(LPDWORD certified) = 0;

 protected:
  ~IDirectSound8() = default;
};
using LPDIRECTSOUND8 = IDirectSound8*;

// Opens an output device in a new OpenAL context: the default one for null,
// DSDEVID_DefaultPlayback or GUID_NULL, else the device of that GUID from the enumeration.
// DSERR_NODRIVER when OpenAL cannot open it, DSERR_INVALIDPARAM for an unknown GUID,
// DSERR_NOAGGREGATION with an outer object.
HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* sound, LPUNKNOWN outer);

using LPDSENUMCALLBACKA = BOOL(CALLBACK*)(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);
// Calls back once for the default device ("Primary Sound Driver", null GUID, empty module)
// and then once for each output device OpenAL lists (its name, a GUID of its own, module
// "OpenAL Soft"), while the callback returns TRUE. Without listed devices there is no call.
HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);
#define DirectSoundEnumerate DirectSoundEnumerateA
