// The sound and music hooks: whether sound and music run, the product's sounds in one list
// with one master volume, the listener at the current camera, the wallpaper's tray switches.

#include <cmath>
#include <cstring>

#include "D3DApplication/ScreensaverApp.h"
#include "Platform/ErrorString.h"
#include "Scene/Camera.h"
#include "Sound/DirectSound.h"
#include "Sound/MusicPlayer.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

const char kSourcePath[] = "Src/D3DApplication/ScreensaverAppInclude";

// nLine is a literal passed by the caller, not this source's own line, so the numbers in the log
// stay the same when the code here moves.
void LogErrorLine(unsigned nLine) { CLog::Print(GetMainLog(), "Error in %s, line %u\n", kSourcePath, nLine); }

// The integer setting, 0 when absent or not an integer; creates nothing.
int SettingInt(Node& settings, const char* name) {
  return settings.HasValue(name, NodeValue::TYPE_INT) ? settings.Get(name).GetInt() : 0;
}

// Stops the sound and rewinds it, as a sound that never played.
void StopAndRewind(SoundObject* pSound) {
  // The buffer is used unchecked, so callers test m_pDSBuffer first. Stop alone keeps the play
  // position, and without the rewind the next play would resume from there.
  pSound->m_pDSBuffer->Stop();
  pSound->m_pDSBuffer->SetCurrentPosition(0);
  pSound->m_bPlaying = 0;
  pSound->m_bPaused = 0;
}

// DirectSound is y-up, the scene z-up.
D3DVECTOR ListenerFrame(const D3DXVECTOR3& v) { return {v.x, v.z, v.y}; }

}  // namespace

// Each half runs once per raised pending flag and clears the flag before its work, so a failed
// start is not tried again on the next call. Sound comes first because the music half looks at
// m_bSoundActive to decide whether DirectSound still has to be started.
void CScreensaverApp::InitSounds() {
  if (m_bSoundInitPending) {
    m_bSoundInitPending = false;
    const bool bSoundDisabled = SettingInt(m_Settings, "DisableSound") != 0;
    if (!bSoundDisabled && SUCCEEDED(InitDirectSound(m_hMainWnd))) {
      m_bSoundActive = true;
      if (m_pMainScene) {
        const auto meter1 = m_pMainScene->m_objects.find("Dummy_meter01");
        const auto meter2 = m_pMainScene->m_objects.find("Dummy_meter02");
        if (meter1 != m_pMainScene->m_objects.end() && meter2 != m_pMainScene->m_objects.end()) {
          // The fourth row of a world matrix holds the translation, so the difference of the two
          // rows is the vector between the dummies.
          const D3DXMATRIX& w1 = meter1->second->m_world;
          const D3DXMATRIX& w2 = meter2->second->m_world;
          const D3DXVECTOR3 d(w1._41 - w2._41, w1._42 - w2._42, w1._43 - w2._43);
          const float fDistance = D3DXVec3Length(&d);
          if (fDistance > 0.0f) {
            // DirectSound takes the factor as metres per scene unit, so the gap between the two
            // dummies counts as one metre: 40 units apart gives 0.025.
            const float fFactor = 1.0f / fDistance;
            HRESULT hr = E_FAIL;
            if (g_pDSListener) {
              hr = g_pDSListener->SetDistanceFactor(fFactor, DS3D_IMMEDIATE);
              if (FAILED(hr))
                CLog::Print(GetMainLog(), "  SetDistanceFactor error: SetDistanceFactor returned %s\n",
                            DXGetErrorStringA(hr));
            }
            // Stored even when the direct call failed or there is no listener, because
            // UpdateSoundListener sends this whole structure and would otherwise put the old
            // factor back.
            g_dsListenerParams.flDistanceFactor = fFactor;
            if (SUCCEEDED(hr))
              CLog::Print(GetMainLog(), " SetDistanceFactor: %f\n", fFactor);
            else
              LogErrorLine(2705);
          } else {
            // One over zero would reach the listener as infinity.
            CLog::Print(GetMainLog(), " SetDistanceFactor: Dummy_meter01 and Dummy_meter02 coincide, factor kept at %f\n",
                        g_dsListenerParams.flDistanceFactor);
          }
        }
      }
    } else if (!bSoundDisabled) {
      CLog::Print(GetMainLog(), "Warning: DirectSound init failed!\n");
      // The failure is kept as the setting itself, so later reads of DisableSound find sound
      // switched off.
      m_Settings.Get("DisableSound") = NodeValue(1);
    }
  }

  if (m_bMusicInitPending) {
    m_bMusicInitPending = false;
    // Made before the setting is read, so a player exists even with music disabled; m_bMusicActive
    // is what tells whether music may run.
    m_pMusicPlayer = new CMusicPlayer();
    if (SettingInt(m_Settings, "DisableMusic") != 0) return;
    // With sound disabled or failed, music makes its own attempt to start DirectSound.
    if (m_bSoundActive || SUCCEEDED(InitDirectSound(m_hMainWnd))) {
      m_bMusicActive = true;
    } else {
      CLog::Print(GetMainLog(), "Warning: DirectSound init failed!\n");
      m_Settings.Get("DisableMusic") = NodeValue(1);
    }
  }
}

SoundObject* CScreensaverApp::LoadSound(const std::string& name, bool b3D, bool bFrequencyControl) {
  return LoadSound(name.c_str(), b3D, bFrequencyControl);
}

// Hands back an object even when sound is inactive or creation fails; failures are only logged.
// The list keeps the pointer and ReleaseSounds deletes it, so the caller must not.
SoundObject* CScreensaverApp::LoadSound(const char* szName, bool b3D, bool bFrequencyControl) {
  auto* pSound = new SoundObject();
  int nKind = 1;
  if (m_bSoundActive) {
    if (szName) {
      CLog::Print(GetMainLog(), "Loading sound %s\n", szName);
      // Only the exact endings .wav and .WAV select kind 0. A name such as "a.Wav", or one of four
      // characters or fewer, stays at kind 1.
      const size_t nLength = std::strlen(szName);
      if (nLength > 4 && (std::strcmp(szName + nLength - 4, ".wav") == 0 || std::strcmp(szName + nLength - 4, ".WAV") == 0))
        nKind = 0;
    }
    if (FAILED(pSound->Create(0, szName, nKind, b3D, bFrequencyControl))) {
      LogErrorLine(2848);
    } else if (FAILED(pSound->SetVolume(static_cast<DWORD>(SettingInt(m_Settings, "SoundsVolumePercentage"))))) {
      LogErrorLine(2842);
    }
  }

  if (m_sounds.empty()) {
    // The first sound of the process warms the output up, silently, and keeps its volume.
    const DWORD nPercent = pSound->GetVolume();
    pSound->SetVolume(0);
    pSound->PlayBuffer(false);
    // Create is skipped while sound is inactive, so the buffer has to be tested before
    // StopAndRewind uses it.
    if (pSound->m_pDSBuffer) StopAndRewind(pSound);
    pSound->SetVolume(nPercent);
  }
  m_sounds.push_back(pSound);
  return pSound;
}

// nPercent scales the user's own percentage instead of replacing it: 50 with a setting of 80 gives
// 40. A missing setting gives 0, which is silence.
void CScreensaverApp::SetSoundsVolume(int nPercent, bool bOnlyCreated) {
  const float fVolume = static_cast<float>(nPercent) * 0.01f *
                        static_cast<float>(m_Settings.HasValue("SoundsVolumePercentage", NodeValue::TYPE_INT)
                                               ? m_Settings.Get("SoundsVolumePercentage").GetUInt()
                                               : 0u);
  // Converting a negative float to an unsigned type is undefined, so such values become 0.
  // Fractions are cut off: 12.5 becomes 12.
  const DWORD nVolume = fVolume > 0.0f ? static_cast<DWORD>(fVolume) : 0;
  for (SoundObject* pSound : m_sounds) {
    if (!pSound || (bOnlyCreated && !pSound->m_pDSBuffer)) continue;
    pSound->SetVolume(nVolume);
  }
}

void CScreensaverApp::ReleaseSounds() {
  for (SoundObject*& pSound : m_sounds) {
    if (!pSound) continue;
    if (pSound->m_pDSBuffer) StopAndRewind(pSound);
    delete pSound;
    // The emptied slot stays in the list, which is why the loops over m_sounds test for null.
    pSound = nullptr;
  }
  if (m_pMusicPlayer) {
    m_pMusicPlayer->Stop();
    delete m_pMusicPlayer;
    m_pMusicPlayer = nullptr;
  }
}

// The sounds are updated before the camera is looked for, so that step also happens without a
// scene or camera; the listener then keeps its last place.
void CScreensaverApp::UpdateSoundListener() {
  SoundObject::UpdateAll();
  Camera* pCamera = m_pMainScene ? m_pMainScene->m_pCurrentCamera : nullptr;
  if (!pCamera) return;

  const D3DXVECTOR3 position = *pCamera->GetPosition();
  // This copy stays in scene axes, while the structure sent to DirectSound has y and z swapped: a
  // camera at (1, 2, 3) is sent as (1, 3, 2).
  g_vListenerPosition = {position.x, position.y, position.z};
  // The front vector is read from the third column of the view matrix, so the matrix must be
  // brought up to date first.
  pCamera->UpdateViewMatrix();
  const D3DXVECTOR3 front(pCamera->m_view._13, pCamera->m_view._23, pCamera->m_view._33);
  const D3DXVECTOR3 top = pCamera->GetUpVector();

  g_dsListenerParams.vPosition = ListenerFrame(position);
  g_dsListenerParams.vVelocity = {0, 0, 0};
  g_dsListenerParams.vOrientFront = ListenerFrame(front);
  g_dsListenerParams.vOrientTop = ListenerFrame(top);
  // A zero factor together with the zero velocity keeps camera movement from shifting the pitch.
  g_dsListenerParams.flDopplerFactor = 0;
  if (g_pDSListener) g_pDSListener->SetAllParameters(&g_dsListenerParams, DS3D_IMMEDIATE);
}

bool CScreensaverApp::IsSoundsInWallpaper() { return SettingInt(m_Settings, "SoundsInWallpaper") > 0; }

bool CScreensaverApp::IsMusicInWallpaper() { return SettingInt(m_Settings, "MusicInWallpaper") > 0; }

void CScreensaverApp::ToggleSoundsInWallpaper() {
  const int nNew = IsSoundsInWallpaper() ? 0 : 1;
  m_Settings.Get("SoundsInWallpaper") = NodeValue(nNew);
  // Before the device objects are ready nothing is muted here; the flag takes the new state, so
  // switching on and off again leaves it false.
  if (m_bDeviceObjectsReady)
    SoundObject::ToggleMuteAll();
  else
    m_bSoundsToggleDeferred = nNew != 0;
  WriteRegistryString(HKEY_LOCAL_MACHINE, ("Software\\Quillmere\\" + m_strScreensaverName).c_str(),
                      "SoundsInWallpaper", FormatString("2: %u", static_cast<unsigned>(nNew)), true);
}

void CScreensaverApp::ToggleMusicInWallpaper() {
  // Without a player neither the setting nor the registry changes, unlike the sound switch, which
  // needs no object.
  if (!m_pMusicPlayer) return;
  const int nNew = IsMusicInWallpaper() ? 0 : 1;
  m_Settings.Get("MusicInWallpaper") = NodeValue(nNew);
  if (m_bDeviceObjectsReady) {
    for (MusicTrack* pTrack : m_pMusicPlayer->m_tracks) pTrack->ToggleMute();
  } else {
    m_bMusicToggleDeferred = nNew != 0;
  }
  WriteRegistryString(HKEY_LOCAL_MACHINE, ("Software\\Quillmere\\" + m_strScreensaverName).c_str(),
                      "MusicInWallpaper", FormatString("2: %u", static_cast<unsigned>(nNew)), true);
}
