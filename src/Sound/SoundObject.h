#pragma once
// Positional sounds: one sound decoded whole into a static DirectSound buffer, optionally 3-D
// and following a scene object, played once or looped, with a volume in percent, a volume
// range, a mute state and an optional distance-volume function. Every sound object is in one
// process-wide list from construction to destruction; all calls run on the main thread.

#include "Platform/DSound.h"
#include "Platform/Types.h"

#include <cstdint>
#include <string>

class CSoundRead;
class Object;

// The volume law of every sound and music back end: a percent as hundredths of a decibel,
// -10000 for 0, else floor(5000 * log10(percent / 100) + 0.5), in single precision.
LONG PercentToHundredthsOfDecibel(DWORD percent);
// The inverse law: 0 for -10000, else floor(100 * 10^(value / 5000) + 0.5).
DWORD HundredthsOfDecibelToPercent(LONG value);

class SoundObject {
 public:
  // Told after every chunk read while a buffer is filled (both arguments 0).
  class CLoadingProgressHandler {
   public:
    virtual int HandleLoadingProgress(DWORD a, DWORD b) = 0;

   protected:
    ~CLoadingProgressHandler() = default;
  };
  // A factor for the volume from (distance, minimum distance, maximum distance): 1 leaves the
  // volume, 0 silences (and pauses) the sound. Not owned by the sounds that use it.
  class CDistanceVolumeFunction {
   public:
    virtual float GetFactor(float fDistance, float fMinDistance, float fMaxDistance) = 0;

   protected:
    ~CDistanceVolumeFunction() = default;
  };

  // The handler told while buffers fill; null unless the application sets itself.
  static CLoadingProgressHandler* s_pLoadingProgressHandler;
  // Copied into every 3-D sound at creation when set; null unless an embedding sets it.
  static CDistanceVolumeFunction* s_pDefaultDistanceFunction;

  // Runs Update for every listed sound, in order of construction; once per frame.
  static void UpdateAll();
  // Flips the mute state of every listed sound: a muted one gets its stored volume back, any
  // other is silenced at once. Returns the number of sounds.
  static std::size_t ToggleMuteAll();
  // The number of live sound objects.
  static std::size_t Count();

  // Empty, without a buffer; enters the list.
  SoundObject();
  // Leaves the list; releases the reader and the buffers.
  ~SoundObject();
  SoundObject(const SoundObject&) = delete;
  SoundObject& operator=(const SoundObject&) = delete;

  // Makes and fills the buffer from resource id (when not 0) or name (a resource name or a
  // file path) with reader kind 0 (wave) or 1 (Ogg Vorbis); a 3-D sound is mono and follows
  // m_pObject. E_FAIL without a device, for another kind or an input that cannot be read.
  HRESULT Create(UINT nResourceId, const char* szName, int nReaderKind, bool b3D, bool bFrequencyControl);
  // Stores the percent and applies it through the volume range, the distance factor and the
  // volume law; E_FAIL without a buffer or while muted (the percent is kept either way).
  HRESULT SetVolume(DWORD nPercent);
  // The buffer's volume in percent by the inverse law; 0 without a buffer or on failure.
  DWORD GetVolume();
  // Stores both distances (the minimum at least FLT_EPSILON) and applies them to the 3-D
  // buffer (FLT_MAX both when a distance-volume function attenuates instead); E_FAIL without
  // a 3-D buffer.
  HRESULT SetObjectProperties(float fMinDistance, float fMaxDistance);
  // Starts from the beginning, or restarts a playing 3-D sound; sets one play to go.
  HRESULT PlayBuffer(bool bLooping);
  // Moves the play cursor of a 3-D sound to seconds (below the duration); E_FAIL otherwise.
  HRESULT SetPlayPosition(float fSeconds);
  // Follows the attached object, counts a one-shot's end, applies the distance-volume rule.
  void Update();
  // Steps of creation and of recovery from a lost buffer.
  HRESULT RestoreBuffers();
  HRESULT FillBuffer();
  HRESULT CreateStaticBuffer(UINT nResourceId, const char* szName, int nReaderKind, bool b3D, bool bFrequencyControl);

  LPDIRECTSOUNDBUFFER m_pDSBuffer = nullptr;
  LPDIRECTSOUND3DBUFFER m_pDS3DBuffer = nullptr;  // 3-D sounds only
  DS3DBUFFER m_dsBufferParams{};                   // the 3-D buffer's parameter block
  DWORD m_dwDSBufferSize = 0;                      // bytes of PCM data
  float m_fDuration = 0;                           // seconds
  CSoundRead* m_pWaveFile = nullptr;               // the reader that filled the buffer, input closed
  DWORD m_dwDeferred = 0;                          // apply 3-D changes deferred; nothing sets it
  DWORD m_bPlaying = 0;
  std::string m_strName;
  LONG m_nVolumeMin = 0;  // the range a percent is mapped into
  LONG m_nVolumeMax = 100;
  DWORD m_nVolume = 100;  // percent last asked for
  DWORD m_bMuted = 0;
  DWORD m_nPlaysRemaining = 0;
  D3DVECTOR m_vPosition{};      // scene position last taken from m_pObject
  Object* m_pObject = nullptr;  // followed by a 3-D sound; not owned
  DWORD m_dwFrequency = 0;
  DWORD m_bLooping = 0;
  CDistanceVolumeFunction* m_pDistanceFunction = nullptr;
  float m_fDistanceFactor = 1.0f;  // the function's last result
  float m_fMinDistance = 0;
  float m_fMaxDistance = 0;
  DWORD m_bPaused = 0;           // stopped because the distance factor fell to zero
  float m_fSavedPosition = 0;    // seconds at the pause, -1 when unknown
  DWORD m_dwPauseTime = 0;       // timeGetTime of the pause or of the last saved position

 private:
  // Starts the buffer (or moves a playing or paused one back to 0), as PlayBuffer's step 3.
  HRESULT StartOrRewind(bool bLooping);
};
