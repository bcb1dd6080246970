// The landscape's four looping sounds (river, waterfall and train at their dummies, the birds
// everywhere), their distances, volume range and roll-off from the tuning text, and the music:
// the built-in track or the user's playlist.

#include "Fellbrook.h"

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ErrorString.h"
#include "Sound/DirectSound.h"
#include "Sound/MusicPlayer.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"
#include "Utils/Playlist.h"

namespace {

// The integer setting, 0 when absent or not an integer.
int SettingInt(Node& settings, const char* name) {
  return settings.HasValue(name, NodeValue::TYPE_INT) ? settings.Get(name).GetInt() : 0;
}

// Ogg Vorbis streams by the lower-case "ogg" ending; everything else through the media graph.
uint32_t TrackKind(const std::string& entry) {
  return entry.size() >= 3 && entry.compare(entry.size() - 3, 3, "ogg") == 0 ? 1 : 2;
}

}  // namespace

void CFellbrook::InitSounds() {
  CScreensaverApp::InitSounds();

  if (m_bSoundActive) {
    const struct {
      const char* asset;
      bool positional;
      const char* dummy;  // null: heard everywhere
      SoundObject* CFellbrook::*member;
    } sounds[] = {
        {"River_07_01_mono.ogg", true, "Dummy_sound_river01", &CFellbrook::m_pRiverSound},
        {"Waterfall_03_mono.ogg", true, "Dummy_sound_waterfall01", &CFellbrook::m_pWaterfallSound},
        {"train.ogg", true, "Dummy_sound_train01", &CFellbrook::m_pTrainSound},
        {"Birds_compressed.ogg", false, nullptr, &CFellbrook::m_pBirdsSound},
    };
    for (const auto& s : sounds) {
      SoundObject* pSound = LoadSound(s.asset, s.positional, false);
      this->*s.member = pSound;
      if (!s.dummy || !m_pMainScene) continue;
      if (GeomObject* pDummy = m_pMainScene->FindGeomObject(s.dummy)) {
        pSound->m_pObject = pDummy;
        pSound->Update();
      }
    }
    ApplySoundTuning();
  }

  if (m_bMusicActive && m_pMusicPlayer) {
    if (SettingInt(m_Settings, "UsePlaylist") == 0) {
      m_pMusicPlayer->AddTrack("Fellbrook_2.ogg", 0, 1, 0, 100);
    } else {
      // No fallback to the built-in track: an empty playlist plays nothing.
      std::string text;
      ReadRegistryString(HKEY_LOCAL_MACHINE, ("Software\\Quillmere\\" + m_strScreensaverName).c_str(), "PlayList", text,
                         true);
      // Entries whose files are gone are dropped here, as the playlist dialog drops them.
      PlaylistEntries entries;
      entries.ParsePlaylistText(text, "");
      for (size_t i = 0; i < entries.GetCount(); ++i)
        m_pMusicPlayer->AddTrack(entries[i].c_str(), 0, TrackKind(entries[i]), 0, 100);
    }
  }
}

void CFellbrook::ApplySoundTuning() {
  const auto value = [this](const char* key) { return *m_Tuning.GetValuePtr(key); };
  if (m_pRiverSound)
    m_pRiverSound->SetObjectProperties(value("Sounds.River1.MinDistance"), value("Sounds.River1.MaxDistance"));
  if (m_pWaterfallSound)
    m_pWaterfallSound->SetObjectProperties(value("Sounds.Waterfall.MinDistance"), value("Sounds.Waterfall.MaxDistance"));
  if (m_pBirdsSound) {
    m_pBirdsSound->m_nVolumeMin = 0;
    m_pBirdsSound->m_nVolumeMax = static_cast<LONG>(value("Sounds.Birds.MaxVolume"));
    m_pBirdsSound->SetVolume(m_pBirdsSound->m_nVolume);
  }
  if (!m_Tuning.Exists("Sounds.RolloffFactor")) m_Tuning.FindOrCreateLeaf("Sounds.RolloffFactor").SetData({}, {1.0f});
  const float rolloff = value("Sounds.RolloffFactor");
  if (g_pDSListener) {
    // The shell hands the whole parameter block to the listener every frame.
    g_dsListenerParams.flRolloffFactor = rolloff;
    const HRESULT hr = g_pDSListener->SetRolloffFactor(rolloff, DS3D_IMMEDIATE);
    if (FAILED(hr))
      CLog::Print(GetMainLog(), "  SetRolloffFactor error: SetRolloffFactor returned %s\n", DXGetErrorStringA(hr));
  }
}

void CFellbrook::StartSceneSounds() {
  if (!m_bSoundActive) return;
  SoundObject* const sounds[] = {m_pRiverSound, m_pWaterfallSound, m_pTrainSound, m_pBirdsSound};
  for (int i = 0; i < 4; ++i) {
    if (m_bSceneSoundsStarted[i] || !sounds[i]) continue;
    sounds[i]->PlayBuffer(true);
    m_bSceneSoundsStarted[i] = true;
  }
}
