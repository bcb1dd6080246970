// The landscape's sounds on OpenAL's null output and its music on GStreamer's fake sink, in a
// scene of the test's own: loading, placing and tuning the four sounds, their single start,
// sound off, and the music track kinds of the built-in track and of the user's playlist.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../scene/SceneFixture.h"
#include "Fellbrook.h"
#include "Platform/DShow.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "SoundOutput.h"
#include "Sound/DirectSound.h"
#include "Sound/MusicPlayer.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

const char kSettingsKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";

std::size_t LogSize() { return GetMainLog().GetText().size(); }
std::string LogSince(std::size_t from) { return GetMainLog().GetText().substr(from); }

// The Windows form of a Linux path: Z: and backslashes.
std::string WindowsPath(const std::filesystem::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

DWORD Status(SoundObject* sound) {
  DWORD status = 0;
  sound->m_pDSBuffer->GetStatus(&status);
  return status;
}

DS3DBUFFER Parameters3D(SoundObject* sound) {
  DS3DBUFFER p{};
  p.dwSize = sizeof p;
  sound->m_pDS3DBuffer->GetAllParameters(&p);
  return p;
}

float ListenerRolloff() {
  float factor = -1;
  g_pDSListener->GetRolloffFactor(&factor);
  return factor;
}

class SceneSounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fbtest::UseSoundOutput("null");
    platform::SetDirectShowAudioSink("fakesink");
  }

  void SetUp() override { MakeApp(true); }
  void TearDown() override {
    if (m_app) m_app->DeleteResources();
    m_app.reset();
  }

  // The application with the product's defaults, the shipped tuning text or none, and a scene
  // holding the river's and the waterfall's dummies (not the train's) and the current camera.
  void MakeApp(bool shippedTuning) {
    if (m_app) TearDown();
    m_app = std::make_unique<CFellbrook>("\"renderer\"");
    m_app->SetDefaultSettings();
    m_app->m_Settings.Get("SoundsVolumePercentage") = NodeValue(70);
    if (shippedTuning) {
      ASSERT_TRUE(m_app->m_Tuning.LoadControlFile());
    }
    m_app->m_Tuning.SetChangeHandler(m_app.get());
    auto* scene = new Scene(nullptr);
    for (const auto& [name, x] : {std::pair{"Dummy_sound_river01", 150.0f}, std::pair{"Dummy_sound_waterfall01", 115.0f}}) {
      auto* dummy = new GeomObject(name);
      D3DXMatrixTranslation(&dummy->m_world, x, 60, -36);
      scene->AddObject(dummy);
    }
    auto* camera = new Camera("Camera01_r_0_01");
    scene->AddObject(camera);
    scene->m_pCurrentCamera = camera;
    m_app->m_pMainScene = scene;
  }

  void ChangeKey(const std::string& key, float value) {
    m_app->m_Tuning.FindOrCreateLeaf(key).GetValues()[0].Set(value);
    m_app->m_Tuning.SetValue(key, value);
  }

  std::unique_ptr<CFellbrook> m_app;
};

TEST_F(SceneSounds, FourSoundsAreLoadedPlacedAndTuned) {
  const std::size_t from = LogSize();
  m_app->InitSounds();
  ASSERT_TRUE(m_app->m_bSoundActive);
  const std::string log = LogSince(from);
  const std::size_t river = log.find("Loading sound River_07_01_mono.ogg\n");
  const std::size_t waterfall = log.find("Loading sound Waterfall_03_mono.ogg\n");
  const std::size_t train = log.find("Loading sound train.ogg\n");
  const std::size_t birds = log.find("Loading sound Birds_compressed.ogg\n");
  ASSERT_NE(birds, std::string::npos);
  EXPECT_LT(river, waterfall);
  EXPECT_LT(waterfall, train);
  EXPECT_LT(train, birds);
  EXPECT_EQ(log.find("Dummy_sound_train01"), std::string::npos);

  ASSERT_EQ(m_app->m_sounds.size(), 4u);
  SoundObject* const sounds[] = {m_app->m_pRiverSound, m_app->m_pWaterfallSound, m_app->m_pTrainSound, m_app->m_pBirdsSound};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sounds[i], m_app->m_sounds[i]);
    ASSERT_NE(sounds[i]->m_pDSBuffer, nullptr);
    EXPECT_EQ(sounds[i]->m_pDS3DBuffer != nullptr, i < 3);
  }
  // At their dummies from the start; the train's dummy is missing, the birds have none.
  EXPECT_EQ(m_app->m_pRiverSound->m_pObject, m_app->m_pMainScene->FindGeomObject("Dummy_sound_river01"));
  EXPECT_FLOAT_EQ(m_app->m_pRiverSound->m_vPosition.x, 150);
  EXPECT_EQ(m_app->m_pWaterfallSound->m_pObject, m_app->m_pMainScene->FindGeomObject("Dummy_sound_waterfall01"));
  EXPECT_FLOAT_EQ(m_app->m_pWaterfallSound->m_vPosition.x, 115);
  EXPECT_EQ(m_app->m_pTrainSound->m_pObject, nullptr);
  EXPECT_EQ(m_app->m_pBirdsSound->m_pObject, nullptr);

  // The shipped distances, range and roll-off.
  EXPECT_FLOAT_EQ(Parameters3D(m_app->m_pRiverSound).flMinDistance, 70);
  EXPECT_FLOAT_EQ(Parameters3D(m_app->m_pRiverSound).flMaxDistance, 100000);
  EXPECT_FLOAT_EQ(Parameters3D(m_app->m_pWaterfallSound).flMinDistance, 80);
  EXPECT_FLOAT_EQ(Parameters3D(m_app->m_pWaterfallSound).flMaxDistance, 100000);
  EXPECT_EQ(m_app->m_pBirdsSound->m_nVolumeMin, 0);
  EXPECT_EQ(m_app->m_pBirdsSound->m_nVolumeMax, 100);
  EXPECT_FLOAT_EQ(ListenerRolloff(), 2);
}

// With the shipped top of 100 the birds follow the user's volume up to 100 %; a changed top
// applies at once, and the roll-off survives the listener's per-frame update.
TEST_F(SceneSounds, TuningChangesApplyAtOnce) {
  m_app->InitSounds();
  SoundObject* birds = m_app->m_pBirdsSound;
  EXPECT_EQ(birds->GetVolume(), 70u);
  m_app->m_Settings.Get("SoundsVolumePercentage") = NodeValue(100);
  m_app->SetSoundsVolume(100, false);
  EXPECT_EQ(birds->GetVolume(), 100u);
  m_app->SetSoundsVolume(70, false);  // 70 % of 100

  ChangeKey("Sounds.Birds.MaxVolume", 50);
  EXPECT_EQ(birds->m_nVolumeMax, 50);
  EXPECT_EQ(birds->GetVolume(), 35u);

  ChangeKey("Sounds.River1.MinDistance", 20);
  EXPECT_FLOAT_EQ(Parameters3D(m_app->m_pRiverSound).flMinDistance, 20);

  ChangeKey("Sounds.RolloffFactor", 3);
  EXPECT_FLOAT_EQ(ListenerRolloff(), 3);
  m_app->UpdateSoundListener();
  EXPECT_FLOAT_EQ(ListenerRolloff(), 3);
}

TEST_F(SceneSounds, MissingRolloffKeyIsMadeWithOne) {
  MakeApp(false);
  m_app->InitSounds();
  ASSERT_TRUE(m_app->m_Tuning.Exists("Sounds.RolloffFactor"));
  EXPECT_FLOAT_EQ(*m_app->m_Tuning.GetValuePtr("Sounds.RolloffFactor"), 1);
  EXPECT_FLOAT_EQ(ListenerRolloff(), 1);
  // The other keys are made with 0.
  EXPECT_FLOAT_EQ(*m_app->m_Tuning.GetValuePtr("Sounds.Birds.MaxVolume"), 0);
  EXPECT_EQ(m_app->m_pBirdsSound->m_nVolumeMax, 0);
}

// Started on the first call, looping, and never again.
TEST_F(SceneSounds, SceneSoundsStartOnce) {
  m_app->InitSounds();
  SoundObject* const sounds[] = {m_app->m_pRiverSound, m_app->m_pWaterfallSound, m_app->m_pTrainSound,
                                 m_app->m_pBirdsSound};
  for (SoundObject* sound : sounds) EXPECT_EQ(Status(sound), 0u);
  m_app->StartSceneSounds();
  for (SoundObject* sound : sounds) EXPECT_EQ(Status(sound), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  m_app->m_pRiverSound->m_pDSBuffer->Stop();
  m_app->StartSceneSounds();
  EXPECT_EQ(Status(m_app->m_pRiverSound), 0u);
  EXPECT_EQ(Status(m_app->m_pBirdsSound), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
}

// "DisableSound": nothing is loaded or started; a "Sounds" change has nothing to tune.
TEST_F(SceneSounds, SoundOffLoadsNothing) {
  m_app->m_Settings.Get("DisableSound") = NodeValue(1);
  const std::size_t from = LogSize();
  m_app->InitSounds();
  EXPECT_FALSE(m_app->m_bSoundActive);
  EXPECT_EQ(LogSince(from).find("Loading sound"), std::string::npos);
  EXPECT_TRUE(m_app->m_sounds.empty());
  EXPECT_EQ(m_app->m_pRiverSound, nullptr);
  EXPECT_EQ(m_app->m_pBirdsSound, nullptr);
  m_app->StartSceneSounds();
  ChangeKey("Sounds.Birds.MaxVolume", 50);
  EXPECT_TRUE(m_app->m_sounds.empty());
  // Music plays on without sound effects.
  EXPECT_TRUE(m_app->m_bMusicActive);
  EXPECT_EQ(m_app->m_pMusicPlayer->m_tracks.size(), 1u);
}

// The built-in track, or the playlist's entries in order: Ogg Vorbis streams for a lower-case
// "ogg" ending, the media graph for anything else; no fallback when the playlist is empty.
TEST_F(SceneSounds, MusicTrackKinds) {
  const std::filesystem::path folder = fbtest::TestRoot() / "music";
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.mp3", "b.OGG", "c.ogg"})
    std::filesystem::copy_file(fbtest::BuildPath("generated/assets/River_07_01_mono.ogg"), folder / name,
                               std::filesystem::copy_options::overwrite_existing);
  const std::string a = WindowsPath(folder / "a.mp3"), b = WindowsPath(folder / "b.OGG"),
                    c = WindowsPath(folder / "c.ogg");
  enum Kind { kOgg = 1, kGraph = 2 };
  const struct {
    const char* what;
    int usePlaylist;     // -1: no setting
    const char* text;    // null: no "PlayList" value
    std::vector<std::pair<std::string, int>> tracks;
  } cases[] = {
      {"built-in", -1, nullptr, {{"Fellbrook_2.ogg", kOgg}}},
      {"playlist on without a value", 1, nullptr, {}},
      {"three files", 1, "<a>\n<b>\n<c>\n", {{a, kGraph}, {b, kGraph}, {c, kOgg}}},
      {"built-in while a playlist is stored", 0, nullptr, {{"Fellbrook_2.ogg", kOgg}}},
      {"comments and empty lines, no final line feed", 1, "# list\n\n<c>\n\n<a>", {{c, kOgg}, {a, kGraph}}},
      {"empty playlist", 1, "", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    MakeApp(true);
    if (k.usePlaylist >= 0) m_app->m_Settings.Get("UsePlaylist") = NodeValue(k.usePlaylist);
    if (k.text) {
      std::string text = k.text;
      for (const auto& [from, to] : {std::pair{"<a>", a}, std::pair{"<b>", b}, std::pair{"<c>", c}})
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
          text.replace(at, 3, to);
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", text, true), S_OK);
    }
    m_app->InitSounds();
    ASSERT_TRUE(m_app->m_bMusicActive);
    const std::vector<MusicTrack*>& tracks = m_app->m_pMusicPlayer->m_tracks;
    ASSERT_EQ(tracks.size(), k.tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      SCOPED_TRACE(k.tracks[i].first);
      EXPECT_EQ(tracks[i]->m_pOggStream != nullptr, k.tracks[i].second == kOgg);
      EXPECT_EQ(tracks[i]->m_pDirectShowObject != nullptr, k.tracks[i].second == kGraph);
      EXPECT_EQ(tracks[i]->m_nVolumeMin, 0);
      EXPECT_EQ(tracks[i]->m_nVolumeMax, 100);
    }
  }
}

}  // namespace
