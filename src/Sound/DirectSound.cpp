/*
 * Opens the default DirectSound output in steps that build on each other: COM, then the device,
 * then the primary buffer made on it, then the 3-D listener queried from that buffer. The results
 * live in globals shared with the rest of the sound code. A creation that fails sets its pointer
 * back to null and returns, while what came before stays for a later call to carry on from. Caps
 * and speaker configuration are read on the way for the log, and a failure there does not stop the
 * set-up. ReleaseDirectSound undoes the steps in reverse.
 */
#include "Sound/DirectSound.h"

#include "Platform/Com.h"
#include "Platform/ErrorString.h"
#include "Utils/Log.h"

#include <cstring>

LPDIRECTSOUND8 g_pDS = nullptr;
DSCAPS g_dsCaps{};
LPDIRECTSOUNDBUFFER g_pDSBPrimary = nullptr;
LONG g_lPrimaryVolume = 0;
LPDIRECTSOUND3DLISTENER g_pDSListener = nullptr;
DS3DLISTENER g_dsListenerParams{};
D3DVECTOR g_vListenerPosition{};

namespace {

// True from a successful CoInitialize until ReleaseDirectSound. It keeps the COM calls paired, one
// CoUninitialize for one CoInitialize, however often InitDirectSound is tried again after a later
// step failed.
bool g_bComInitialized = false;

BOOL CALLBACK LogSoundDevice(LPGUID, LPCSTR description, LPCSTR module, LPVOID) {
  CLog::Print(GetMainLog(), " Sound device: %s\n", description);
  CLog::Print(GetMainLog(), " Device module: %s\n", module);
  // TRUE asks DirectSound to go on to the next device; FALSE would end the enumeration here.
  return TRUE;
}

void LogCaps(const DSCAPS& caps) {
  CLog& log = GetMainLog();
  CLog::Print(log, " Sound device parameters:\n");
  const struct {
    DWORD flag;
    const char* text;
  } flags[] = {
      {DSCAPS_EMULDRIVER, "  is being emulated through the waveform-audio functions\n"},
      {DSCAPS_PRIMARY16BIT, "  supports primary sound buffers with 16-bit samples\n"},
      {DSCAPS_PRIMARYSTEREO, "  supports stereo primary buffers\n"},
      {DSCAPS_SECONDARY16BIT, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n"},
      {DSCAPS_SECONDARYSTEREO, "  supports hardware-mixed stereo secondary buffers\n"},
  };
  for (const auto& f : flags) {
    if (caps.dwFlags & f.flag) CLog::Print(log, "%s", f.text);
  }
  CLog::Print(log, "  supports sample rates from %u Hz to %u Hz\n", caps.dwMinSecondarySampleRate,
              caps.dwMaxSecondarySampleRate);
  CLog::Print(log, "  number of unallocated static buffers %u\n", caps.dwFreeHwMixingStaticBuffers);
  CLog::Print(log, "  maximum number of static buffers %u\n", caps.dwMaxHwMixingStaticBuffers);
  CLog::Print(log, "  number of unallocated 3-D buffers %u\n", caps.dwFreeHw3DStaticBuffers);
  CLog::Print(log, "  maximum number of static 3-D buffers %u\n", caps.dwMaxHw3DStaticBuffers);
}

}  // namespace

HRESULT GetSoundDeviceBufferCaps(DSCAPS& caps) {
  std::memset(&caps, 0, sizeof caps);
  // GetCaps fails unless dwSize holds the structure's size, so it is set after the clearing and
  // before the call.
  caps.dwSize = sizeof caps;
  // A missing device becomes E_FAIL and takes the same logged path as a failed query.
  const HRESULT hr = g_pDS ? g_pDS->GetCaps(&caps) : E_FAIL;
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", DXGetErrorStringA(hr));
    // Clears dwSize too, so a caller that ignores the result, as InitDirectSound does, reads zero
    // for each capability.
    std::memset(&caps, 0, sizeof caps);
  }
  return hr;
}

std::string GetSoundDeviceSpeakerConfig() {
  DWORD config = 0;
  const HRESULT hr = g_pDS ? g_pDS->GetSpeakerConfig(&config) : E_FAIL;
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n",
                DXGetErrorStringA(hr));
    return "unknown speaker config";
  }
  // The value packs two fields: the configuration in the low byte and the stereo geometry in bits
  // 16 to 23. Stereo over the wide arc arrives as 0x00140004, which the macros split into 4 and
  // 20.
  switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
      return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
      return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
      return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
      return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
      std::string text = "The audio is played through stereo speakers.\n";
      switch (DSSPEAKER_GEOMETRY(config)) {
        case DSSPEAKER_GEOMETRY_WIDE:
          return text + "The speakers are directed over an arc of 20 degrees.";
        case DSSPEAKER_GEOMETRY_NARROW:
          return text + "The speakers are directed over an arc of 10 degrees.";
        case DSSPEAKER_GEOMETRY_MIN:
          return text + "The speakers are directed over an arc of 5 degrees.";
        case DSSPEAKER_GEOMETRY_MAX:
          return text + "The speakers are directed over an arc of 180 degrees.";
        default:
          return text;
      }
    }
    case DSSPEAKER_SURROUND:
      return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
      return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
      return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
    default:
      return "unknown speaker config";
  }
}

HRESULT InitDirectSound(HWND window) {
  // The music set-up calls again when the sounds' set-up did not run; a complete device is kept.
  if (g_pDS && g_pDSBPrimary && g_pDSListener) return S_OK;
  CLog& log = GetMainLog();
  HRESULT hr = S_OK;
  if (!g_bComInitialized) {
    hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
      CLog::Print(log, "  InitDirectSound error: CoInitialize returned %s\n", DXGetErrorStringA(hr));
      return hr;
    }
    g_bComInitialized = true;
  }
  DirectSoundEnumerateA(LogSoundDevice, nullptr);
  // A device left by an earlier call that failed further on is used again instead of being created
  // twice.
  if (!g_pDS) {
    hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
    if (FAILED(hr)) {
      g_pDS = nullptr;
      CLog::Print(log, "  InitDirectSound error: DirectSoundCreate8 returned %s\n", DXGetErrorStringA(hr));
      return hr;
    }
  }
  GetSoundDeviceBufferCaps(g_dsCaps);
  LogCaps(g_dsCaps);
  CLog::Print(log, "%s\n", GetSoundDeviceSpeakerConfig().c_str());

  // Has to precede SetFormat below, because DirectSound lets a program change the primary buffer's
  // format only from the priority level upwards.
  hr = g_pDS->SetCooperativeLevel(window, DSSCL_PRIORITY);
  if (FAILED(hr)) {
    CLog::Print(log, "  InitDirectSound error: SetCooperativeLevel returned %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  if (!g_pDSBPrimary) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    // DSBCAPS_CTRL3D is what lets the primary buffer hand out the listener interface. Size and
    // format stay zero in the description, as DirectSound demands for a primary buffer.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr)) {
      CLog::Print(log, "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n",
                  DXGetErrorStringA(hr));
      // Volume control is optional: the second try goes without it, and the GetVolume call at the
      // end is not checked.
      desc.dwFlags &= ~DSBCAPS_CTRLVOLUME;
      hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
      if (FAILED(hr)) {
        g_pDSBPrimary = nullptr;
        CLog::Print(log, "  InitDirectSound error: CreateSoundBuffer returned %s\n", DXGetErrorStringA(hr));
        return hr;
      }
    }
  }
  // The listener pointer is null here, since a device and buffer with a listener would have
  // returned at the top; no held interface is overwritten.
  hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&g_pDSListener));
  if (FAILED(hr)) {
    g_pDSListener = nullptr;
    CLog::Print(log, "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
                DXGetErrorStringA(hr));
    return hr;
  }
  g_dsListenerParams.dwSize = sizeof g_dsListenerParams;
  g_pDSListener->GetAllParameters(&g_dsListenerParams);
  g_vListenerPosition = {0, 0, 0};

  // The fields must agree: 2 channels of 16 bits make a 4-byte frame, and 44100 frames of 4 bytes
  // make 176400 bytes a second.
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  hr = g_pDSBPrimary->SetFormat(&format);
  if (FAILED(hr)) {
    CLog::Print(log, "  InitDirectSound error: SetFormat returned %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  g_pDSBPrimary->GetVolume(&g_lPrimaryVolume);
  return S_OK;
}

void ReleaseDirectSound() {
  // Interfaces are released from the last obtained to the first, and COM is closed after them
  // because they must not be used once it is gone.
  if (g_pDSListener) g_pDSListener->Release();
  if (g_pDSBPrimary) g_pDSBPrimary->Release();
  if (g_pDS) g_pDS->Release();
  g_pDSListener = nullptr;
  g_pDSBPrimary = nullptr;
  g_pDS = nullptr;
  g_dsCaps = {};
  g_lPrimaryVolume = 0;
  g_dsListenerParams = {};
  g_vListenerPosition = {0, 0, 0};
  if (g_bComInitialized) CoUninitialize();
  g_bComInitialized = false;
}
