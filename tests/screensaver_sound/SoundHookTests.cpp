// The screensaver application's sound and music hooks, driven in a test application on OpenAL's
// wave output: the distance factor from the meter dummies, the master volume, the music without
// sound effects, the wave spelling, the first sound's warm-up, the listener at the camera heard
// on the sides, the wallpaper switches, the wallpaper silent while a screensaver runs, the power
// mute and the release at clean-up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../sound/Fixtures.h"
#include "D3DApplication/ScreensaverApp.h"
#include "Platform/Messages.h"
#include "RecordingDevices.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "SoundOutput.h"
#include "Sound/DirectSound.h"
#include "Sound/MusicPlayer.h"
#include "Sound/OggStream.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"
#include "Waiting.h"

namespace {

// The product's part: nothing to draw; the scene is the test's.
class CSoundTestApp : public CScreensaverApp {
public:
  // The quoted word stands for the program and no switch follows it; the wallpaper runs below add
  // /w. The screensaver name set here is also the last part of the registry key that RegistryText
  // reads.
  explicit CSoundTestApp(const char* commandLine = "\"renderer\"") : CScreensaverApp(commandLine) {
    m_strScreensaverName = "Fellbrook 3D Screensaver";
  }
  HRESULT Update() override { return S_OK; }
  HRESULT LoadScene() override { return S_OK; }
  HRESULT ReleaseSceneResources() override { return S_OK; }
  HRESULT UpdateAndRenderScene() override { return S_OK; }
};

// Whether the log holds text after its first `from` characters.
bool Logged(const std::string& text, size_t from = 0) {
  return GetMainLog().GetText().find(text, from) != std::string::npos;
}
// A test takes this mark before a step and passes it to Logged, so that lines left by earlier
// steps are not found.
size_t LogSize() { return GetMainLog().GetText().size(); }

std::string RegistryText(const char* name) {
  std::string text;
  ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quillmere\\Fellbrook 3D Screensaver", name, text, true);
  return text;
}

// The start value 1 lies outside DirectSound's volume range, which ends at 0, so a failed query
// cannot pass for a real volume.
LONG BufferVolume(SoundObject* s) {
  LONG volume = 1;
  s->m_pDSBuffer->GetVolume(&volume);
  return volume;
}

DWORD Status(SoundObject* s) {
  DWORD status = 0;
  s->m_pDSBuffer->GetStatus(&status);
  return status;
}

// The play position is in bytes, not samples, and the thresholds of the waits below are in bytes
// too.
DWORD Cursor(SoundObject* s) {
  DWORD play = 0;
  s->m_pDSBuffer->GetCurrentPosition(&play, nullptr);
  return play;
}

// The whole matrix is replaced, so a rotation set earlier is lost along with the old position.
void Place(Object* pObject, float x, float y, float z) { D3DXMatrixTranslation(&pObject->m_world, x, y, z); }

// A camera at the origin looking along scene +y (or -y when turned), z up; it looks along its
// local -z axis.
void Aim(Camera* pCamera, bool bTurned) {
  // The sign turns right and back together and leaves up alone, so the axes stay a rotation and
  // not a mirror image. Unturned, back is (0, -1, 0) and the camera looks along +y. The identity
  // also clears the position, so a caller that wants the camera elsewhere sets it afterwards.
  const float s = bTurned ? -1.0f : 1.0f;
  D3DXMatrixIdentity(&pCamera->m_world);
  pCamera->m_world._11 = s;  // local x: right
  pCamera->m_world._22 = 0;
  pCamera->m_world._23 = 1;  // local y: up
  pCamera->m_world._32 = -s;  // local z: back
  pCamera->m_world._33 = 0;
}

// A test gets its own application with default settings, while the DirectSound objects are globals
// shared by the process. DeleteResources releases them, so it has to run before the next
// application sets sound up again.
class SoundHooks : public ::testing::Test {
protected:
  static std::filesystem::path WavPath() { return fbtest::TestRoot() / "output.wav"; }

  void SetUp() override {
    // The static makes the choice of output happen once per process, however often SetUp runs,
    // because OpenAL reads its configuration once.
    static const bool configured = (fbtest::UseSoundOutput("wave", WavPath()), true);
    (void)configured;
    m_app = std::make_unique<CSoundTestApp>();
    m_app->SetDefaultSettings();
  }

  void TearDown() override {
    // The pointer is null when the test has already finished the application itself, through
    // Finish or by resetting it.
    if (m_app) m_app->DeleteResources();
    m_app.reset();
  }

  // The test scene: the two meter dummies d apart, a sound dummy and the current camera.
  void MakeScene(float fMeterDistance, bool bBothMeters = true) {
    auto* pScene = new Scene(nullptr);
    auto* pMeter1 = new GeomObject("Dummy_meter01");
    Place(pMeter1, 10, 20, 0);
    pScene->AddObject(pMeter1);
    if (bBothMeters) {
      auto* pMeter2 = new GeomObject("Dummy_meter02");
      // The offsets 0.6d and 0.8d are the legs of a right triangle with hypotenuse d: a distance
      // of 5 gives 3 along y and 4 along z. The distance must therefore be measured in space, not
      // along one axis.
      Place(pMeter2, 10, 20 + fMeterDistance * 0.6f, fMeterDistance * 0.8f);
      pScene->AddObject(pMeter2);
    }
    auto* pSound = new GeomObject("Dummy_sound_river01");
    pScene->AddObject(pSound);
    auto* pCamera = new Camera("Camera01");
    Aim(pCamera, false);
    pScene->AddObject(pCamera);
    pScene->m_pCurrentCamera = pCamera;
    m_app->m_pMainScene = pScene;
  }

  // A missing name throws from at, which fails the test instead of passing on a null object.
  Object* SceneObject(const char* name) { return m_app->m_pMainScene->m_objects.at(name); }

  // The clean-up of the application, which completes the wave file, and the file.
  fbtest::Wav Finish() {
    // The application is gone after this call, and with it the sounds, player and scene objects a
    // test may still point to; what is needed of them must be read first.
    m_app->DeleteResources();
    m_app.reset();
    return fbtest::ReadWav(WavPath());
  }

  std::unique_ptr<CSoundTestApp> m_app;
};

TEST_F(SoundHooks, DistanceFactorFromTheMeterDummies) {
  // The factor is one over the distance of the dummies, so 5 gives 0.2 and 2 gives 0.5. At
  // distance 0 there is nothing to divide by and the factor stays 1 with a log line; with one
  // dummy it stays 1 without a line.
  const struct {
    float distance;
    bool bothMeters;
    float factor;
    const char* line;
  } cases[] = {
      {5, true, 0.2f, " SetDistanceFactor: 0.200000\n"},
      {2, true, 0.5f, " SetDistanceFactor: 0.500000\n"},
      {0, true, 1.0f, " SetDistanceFactor: Dummy_meter01 and Dummy_meter02 coincide, factor kept at 1.000000\n"},
      {5, false, 1.0f, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    // SetUp and TearDown are called by hand so that a row starts with a fresh application and
    // listener; the factor of the row before cannot satisfy the check.
    SetUp();
    const size_t from = LogSize();
    MakeScene(c.distance, c.bothMeters);
    m_app->InitSounds();
    ASSERT_TRUE(m_app->m_bSoundActive);
    // The global parameter block and the listener itself are both checked, since a factor stored
    // in the block has no effect until it is handed to the listener.
    EXPECT_FLOAT_EQ(g_dsListenerParams.flDistanceFactor, c.factor);
    float factor = 0;
    ASSERT_EQ(g_pDSListener->GetDistanceFactor(&factor), DS_OK);
    EXPECT_FLOAT_EQ(factor, c.factor) << "the listener's own";
    if (c.line) EXPECT_TRUE(Logged(c.line, from)) << GetMainLog().GetText();
    else EXPECT_FALSE(Logged("SetDistanceFactor", from)) << GetMainLog().GetText();
    EXPECT_FALSE(Logged("Error in", from)) << GetMainLog().GetText();
    TearDown();
  }
}

TEST_F(SoundHooks, MasterVolumeScalesTheSetting) {
  m_app->m_Settings.Get("SoundsVolumePercentage") = NodeValue(70);
  m_app->InitSounds();
  SoundObject* river = m_app->LoadSound("River_07_01_mono.ogg", true, false);
  SoundObject* waterfall = m_app->LoadSound(std::string("Waterfall_03_mono.ogg"), false, false);
  // Loading a file that does not exist still gives an object, placed in the list like the others
  // but without a buffer.
  SoundObject* missing = m_app->LoadSound("Nothing.ogg", false, false);
  ASSERT_TRUE(river->m_pDSBuffer && river->m_pDS3DBuffer);
  ASSERT_TRUE(waterfall->m_pDSBuffer && !waterfall->m_pDS3DBuffer) << "the first flag is 3-D";
  ASSERT_FALSE(missing->m_pDSBuffer);
  EXPECT_EQ(m_app->m_sounds.size(), 3u);

  // The percentage is taken of the setting: 50 of 70 gives 35, and 100 gives 70. With true the
  // sound without a buffer is passed over and keeps its 100; with false its stored volume changes
  // as well.
  m_app->SetSoundsVolume(50, true);
  for (SoundObject* s : {river, waterfall}) {
    EXPECT_EQ(s->m_nVolume, 35u);
    EXPECT_EQ(BufferVolume(s), PercentToHundredthsOfDecibel(35));
  }
  EXPECT_EQ(missing->m_nVolume, 100u) << "only the created ones";
  m_app->SetSoundsVolume(100, false);
  EXPECT_EQ(river->m_nVolume, 70u);
  EXPECT_EQ(BufferVolume(river), PercentToHundredthsOfDecibel(70));
  EXPECT_EQ(missing->m_nVolume, 70u);
  m_app->SetSoundsVolume(50, false);
  EXPECT_EQ(missing->m_nVolume, 35u);
}

TEST_F(SoundHooks, MusicPlaysWithSoundEffectsDisabled) {
  // With sound effects disabled nothing has set DirectSound up before the music needs it, so this
  // covers the music doing it by itself.
  m_app->m_Settings.Get("DisableSound") = NodeValue(1);
  m_app->InitSounds();
  EXPECT_FALSE(m_app->m_bSoundActive);
  ASSERT_TRUE(m_app->m_bMusicActive) << "music set up DirectSound itself";
  ASSERT_TRUE(m_app->m_pMusicPlayer);
  EXPECT_FALSE(Logged("Warning: DirectSound init failed!"));

  const size_t from = LogSize();
  SoundObject* s = m_app->LoadSound("River_07_01_mono.ogg", false, false);
  EXPECT_FALSE(s->m_pDSBuffer) << "no sound effects";
  // The file is not even tried: the object comes back without a buffer and without a loading line
  // in the log.
  EXPECT_FALSE(Logged("Loading sound", from));

  CMusicPlayer* pPlayer = m_app->m_pMusicPlayer;
  ASSERT_TRUE(pPlayer->AddTrack("Fellbrook_2.ogg", 0, 1, 0, 100));
  pPlayer->Play(false, false);
  COggStream* pStream = pPlayer->m_tracks[0]->m_pOggStream;
  ASSERT_TRUE(pStream);
  // The stream is opened while commands are processed, so the wait has to keep calling
  // ProcessCommands and must allow for a null stream at first. 88200 bytes are half of the 176400
  // that a second of 44100 Hz stereo 16-bit sound takes.
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    pPlayer->ProcessCommands();
    return pStream->m_pStream && pStream->m_pStream->GetPlayed() > 88200;  // half a second
  }));
  // Finish comes last because it destroys the application, and the player and stream pointers with
  // it.
  EXPECT_GT(fbtest::ToneLevel(Finish(), 0), 100.0) << "the music was heard";
}

TEST_F(SoundHooks, WaveOnlyForLowerOrUpperCaseEnding) {
  // The same bytes are written under the three names, so a difference in the result can come from
  // the spelling alone.
  const std::string tone = soundtest::WaveBytes(soundtest::SampleBytes(fbtest::Sine(440, 0.2)));
  m_app->InitSounds();
  const struct {
    const char* name;
    bool loads;
  } cases[] = {{"tone.WAV", true}, {"tone.wav", true}, {"tone.Wav", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = LogSize();
    const std::string path = soundtest::WriteFile(c.name, tone).string();
    SoundObject* s = m_app->LoadSound(path, false, false);
    EXPECT_EQ(s->m_pDSBuffer != nullptr, c.loads);
    EXPECT_TRUE(Logged("Loading sound " + path + "\n", from));
    // A mixed-case ending is not recognised as a wave file; the data goes to the Ogg Vorbis
    // reader, which rejects it and logs the error line.
    EXPECT_EQ(Logged("Error in Src/D3DApplication/ScreensaverAppInclude, line 2848\n", from), !c.loads)
        << "read as Ogg Vorbis, it fails";
  }
}

// The warm-up is over when LoadSound returns, so the checks look at what it leaves behind: the set
// volume restored, the buffer stopped and back at its start, and the object not marked as playing.
// The second sound shows that later loads get the same volume.
TEST_F(SoundHooks, FirstSoundWarmsUpSilentlyAndKeepsItsVolume) {
  m_app->m_Settings.Get("SoundsVolumePercentage") = NodeValue(70);
  m_app->InitSounds();
  SoundObject* first = m_app->LoadSound("Waterfall_03_mono.ogg", false, false);
  ASSERT_TRUE(first->m_pDSBuffer);
  EXPECT_EQ(first->m_nVolume, 70u);
  EXPECT_EQ(BufferVolume(first), PercentToHundredthsOfDecibel(70));
  EXPECT_EQ(Status(first) & DSBSTATUS_PLAYING, 0u) << "stopped";
  EXPECT_EQ(Cursor(first), 0u) << "rewound";
  EXPECT_EQ(first->m_bPlaying, 0u);
  SoundObject* second = m_app->LoadSound("River_07_01_mono.ogg", false, false);
  EXPECT_EQ(BufferVolume(second), PercentToHundredthsOfDecibel(70));
  // The level is compared with exactly zero, so the warm-up must not leave even a faint trace in
  // the output.
  EXPECT_EQ(fbtest::ToneLevel(Finish(), 0), 0.0) << "nothing was heard";
}

TEST_F(SoundHooks, ListenerFollowsTheCamera) {
  // The river at scene (3, 4, 0): in front of the camera and on the right of its picture; then
  // the camera turns round and it is on the left.
  auto levels = [this](bool bTurned) {
    // Finish destroyed the application of the previous call, so the lambda builds a new one for
    // itself.
    SetUp();
    MakeScene(5);
    m_app->InitSounds();
    Object* pDummy = SceneObject("Dummy_sound_river01");
    Place(pDummy, 3, 4, 0);
    auto* pCamera = m_app->m_pMainScene->m_pCurrentCamera;
    Aim(pCamera, bTurned);
    // The view matrix is derived from the world matrix that Aim has just changed; without the
    // update the check below would use the old direction.
    pCamera->UpdateViewMatrix();
    D3DXVECTOR3 inView;
    // The dummy at (3, 4, 0) becomes (3, 0, 4) in view space, to the right and in front. With the
    // camera turned it becomes (-3, 0, -4), to the left and behind.
    D3DXVec3TransformCoord(&inView, pDummy->GetPosition(), &pCamera->m_view);
    EXPECT_EQ(inView.x > 0, !bTurned) << "right of the picture";
    EXPECT_EQ(inView.z > 0, !bTurned) << "in front";

    SoundObject* s = m_app->LoadSound("River_07_01_mono.ogg", true, false);
    EXPECT_TRUE(s->m_pDS3DBuffer);
    s->m_pObject = pDummy;
    s->SetObjectProperties(2, 1000);
    m_app->UpdateSoundListener();
    EXPECT_EQ(g_vListenerPosition.x, 0.0f);
    // Scene and listener axes differ in that y and z are exchanged: scene up ends in the
    // listener's y and scene forward in its z.
    EXPECT_NEAR(g_dsListenerParams.vOrientTop.y, 1.0f, 1e-6) << "scene up (0, 0, 1) is the listener's y";
    EXPECT_NEAR(g_dsListenerParams.vOrientFront.z, bTurned ? -1.0f : 1.0f, 1e-6) << "scene y is the listener's z";
    EXPECT_EQ(s->PlayBuffer(true), S_OK);
    // The listener is updated on every poll, as a running application does once per frame, while
    // the sound plays on to 22050 samples.
    EXPECT_TRUE(fbtest::WaitUntil([&] {
      m_app->UpdateSoundListener();
      return Cursor(s) > 44100;  // half a second of mono 16-bit
    }));
    const fbtest::Wav wav = Finish();
    return std::make_pair(fbtest::ToneLevel(wav, 0), fbtest::ToneLevel(wav, 1));
  };
  // This drops the application the framework's SetUp made, so that the lambda can start with its
  // own.
  TearDown();
  const auto [left, right] = levels(false);
  // The louder channel must be clearly audible before the ratio means anything; two nearly silent
  // channels could also differ by 3 dB.
  ASSERT_GT(right, 100.0);
  EXPECT_GT(fbtest::Decibels(right, left), 3.0) << left << " " << right;
  const auto [turnedLeft, turnedRight] = levels(true);
  EXPECT_GT(fbtest::Decibels(turnedLeft, turnedRight), 3.0) << turnedLeft << " " << turnedRight;
}

// While the device objects are not ready, a switch changes the setting and the registry and notes
// in a flag that the mute is still to be changed. A second press before the resume brings the
// setting back and clears the flag, so nothing is left to do. The volumes stay as they are
// throughout.
TEST_F(SoundHooks, WallpaperSwitchesWhileNotReadyWaitForTheResume) {
  m_app->m_Settings.Get("SoundsVolumePercentage") = NodeValue(70);
  m_app->InitSounds();
  SoundObject* s = m_app->LoadSound("River_07_01_mono.ogg", false, false);
  // A wave track is a sound object: its buffer shows the mute.
  const std::string wave = soundtest::ToneWav("track.wav", 440, 0.2).string();
  ASSERT_TRUE(m_app->m_pMusicPlayer->AddTrack(wave.c_str(), 0, 0, 0, 100));
  SoundObject* track = m_app->m_pMusicPlayer->m_tracks[0]->m_pSoundObject;
  ASSERT_TRUE(track && track->m_pDSBuffer);
  m_app->m_pMusicPlayer->m_tracks[0]->SetVolume(80);

  m_app->m_bDeviceObjectsReady = FALSE;
  EXPECT_FALSE(m_app->IsSoundsInWallpaper());
  m_app->ToggleSoundsInWallpaper();
  EXPECT_TRUE(m_app->IsSoundsInWallpaper());
  // The stored text has a prefix before the value; the switch itself is the digit after the colon.
  EXPECT_EQ(RegistryText("SoundsInWallpaper"), "2: 1");
  EXPECT_TRUE(m_app->m_bSoundsToggleDeferred) << "unmute at the resume";
  m_app->ToggleSoundsInWallpaper();
  EXPECT_EQ(RegistryText("SoundsInWallpaper"), "2: 0");
  EXPECT_FALSE(m_app->m_bSoundsToggleDeferred) << "stay muted";
  EXPECT_EQ(BufferVolume(s), PercentToHundredthsOfDecibel(70)) << "no volume changed";
  EXPECT_EQ(s->m_bMuted, 0u);

  m_app->ToggleMusicInWallpaper();
  EXPECT_EQ(RegistryText("MusicInWallpaper"), "2: 1");
  EXPECT_TRUE(m_app->m_bMusicToggleDeferred);
  EXPECT_EQ(BufferVolume(track), PercentToHundredthsOfDecibel(80)) << "no volume changed";
  EXPECT_EQ(track->m_bMuted, 0u);
  m_app->ToggleMusicInWallpaper();
  EXPECT_EQ(RegistryText("MusicInWallpaper"), "2: 0");
  EXPECT_FALSE(m_app->m_bMusicToggleDeferred);

  // Ready: the switch acts at once.
  m_app->m_bDeviceObjectsReady = TRUE;
  // With the objects ready, a call flips the mute as well as the setting. These sounds were
  // audible to begin with, so the first call takes the buffer to the minimum and the second brings
  // back the 70.
  m_app->ToggleSoundsInWallpaper();
  EXPECT_EQ(RegistryText("SoundsInWallpaper"), "2: 1");
  EXPECT_EQ(BufferVolume(s), DSBVOLUME_MIN);
  m_app->ToggleSoundsInWallpaper();
  EXPECT_EQ(BufferVolume(s), PercentToHundredthsOfDecibel(70));
  m_app->ToggleMusicInWallpaper();
  EXPECT_EQ(RegistryText("MusicInWallpaper"), "2: 1");
  EXPECT_EQ(BufferVolume(track), DSBVOLUME_MIN);
  EXPECT_EQ(BufferVolume(s), PercentToHundredthsOfDecibel(70)) << "the music switch leaves the sounds";
}

// A composition change stops the desktop wallpaper with its notice; its sounds and music play
// on as they were.
TEST_F(SoundHooks, ACompositionChangeStopsTheWallpaperButLeavesItsSounds) {
  m_app->m_Settings.Get("SoundsVolumePercentage") = NodeValue(70);
  m_app->InitSounds();
  SoundObject* s = m_app->LoadSound("River_07_01_mono.ogg", true, false);
  ASSERT_TRUE(s && s->m_pDSBuffer);
  const std::string wave = soundtest::ToneWav("track.wav", 440, 0.2).string();
  ASSERT_TRUE(m_app->m_pMusicPlayer->AddTrack(wave.c_str(), 0, 0, 0, 100));
  SoundObject* track = m_app->m_pMusicPlayer->m_tracks[0]->m_pSoundObject;
  ASSERT_TRUE(track && track->m_pDSBuffer);
  m_app->m_pMusicPlayer->m_tracks[0]->SetVolume(80);
  // The settings are written straight to the tree, not through the toggles, because a toggle would
  // also flip the mute and spoil the starting state.
  m_app->m_Settings.Get("SoundsInWallpaper") = NodeValue(1);
  m_app->m_Settings.Get("MusicInWallpaper") = NodeValue(1);
  ASSERT_TRUE(m_app->IsSoundsInWallpaper() && m_app->IsMusicInWallpaper());
  ASSERT_EQ(BufferVolume(s), PercentToHundredthsOfDecibel(70));

  IDirect3D9* d3d = platform::Direct3DCreate9Recording();
  IDirect3DDevice9* device = nullptr;
  ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, fbtest::RecordingParameters(64, 64, false), &device));
  // The application is put by hand into the state of a running wallpaper, with a recording device
  // lent to it for the handling of the message.
  m_app->m_pd3dDevice = device;
  m_app->m_bWallpaperMode = TRUE;
  m_app->m_bWallpaperTargetReady = true;
  m_app->m_bDeviceObjectsReady = TRUE;
  const size_t mark = LogSize();
  m_app->HandleMessage(m_app->m_hMainWnd, WM_DWMCOMPOSITIONCHANGED, 0, 0);
  // The borrowed pointer is cleared before the device is released, otherwise the clean-up in
  // TearDown would work on a device that is gone.
  m_app->m_pd3dDevice = nullptr;
  device->Release();
  d3d->Release();

  EXPECT_TRUE(Logged("WM_DWMCOMPOSITIONCHANGED\n", mark));
  // This shows that the wallpaper did stop; without it the unchanged volumes would prove nothing.
  EXPECT_FALSE(m_app->m_bDeviceObjectsReady);
  EXPECT_EQ(BufferVolume(s), PercentToHundredthsOfDecibel(70));
  EXPECT_EQ(s->m_bMuted, 0u);
  EXPECT_EQ(BufferVolume(track), PercentToHundredthsOfDecibel(80));
  // No deferred switch may remain either, or the next resume would change the mute without the
  // user having asked.
  EXPECT_FALSE(m_app->m_bSoundsToggleDeferred);
  EXPECT_FALSE(m_app->m_bMusicToggleDeferred);
}

// The built-in track playing as a stream; the player's current track.
COggStream* PlayMusic(CMusicPlayer* pPlayer) {
  // Null comes back both when the track cannot be added and when the stream has not opened within
  // the wait, so callers have one thing to check.
  if (!pPlayer->AddTrack("Fellbrook_2.ogg", 0, 1, 0, 100)) return nullptr;
  pPlayer->Play(false, false);
  COggStream* pStream = pPlayer->m_tracks.back()->m_pOggStream;
  const bool bStarted = fbtest::WaitUntil([&] {
    // The stream object does not exist right after Play; processing the player's commands creates
    // it.
    pPlayer->ProcessCommands();
    return pStream->m_pStream != nullptr;
  });
  return bStarted ? pStream : nullptr;
}

TEST_F(SoundHooks, MuteKeyMutesSoundsAndMusic) {
  m_app->m_Settings.Get("SoundsVolumePercentage") = NodeValue(70);
  m_app->InitSounds();
  SoundObject* s = m_app->LoadSound("River_07_01_mono.ogg", true, false);
  COggStream* pMusic = PlayMusic(m_app->m_pMusicPlayer);
  ASSERT_TRUE(pMusic);
  // The key is a toggle, so the second press has to restore the 70. For a sound the mute shows as
  // the minimum volume of its buffer, for the music as a flag on the stream.
  ASSERT_TRUE(m_app->OnHotkey('M'));
  EXPECT_EQ(BufferVolume(s), DSBVOLUME_MIN);
  EXPECT_TRUE(pMusic->m_pStream->m_bMuted);
  ASSERT_TRUE(m_app->OnHotkey('M'));
  EXPECT_EQ(BufferVolume(s), PercentToHundredthsOfDecibel(70));
  EXPECT_FALSE(pMusic->m_pStream->m_bMuted);
}

TEST_F(SoundHooks, MonitorPowerMuteThenTheSetVolumes) {
  m_app->m_Settings.Get("SoundsVolumePercentage") = NodeValue(70);
  m_app->m_Settings.Get("MusicVolumePercentage") = NodeValue(80);
  m_app->InitSounds();
  SoundObject* s = m_app->LoadSound("River_07_01_mono.ogg", true, false);
  CMusicPlayer* pPlayer = m_app->m_pMusicPlayer;
  ASSERT_TRUE(PlayMusic(pPlayer));
  ASSERT_EQ(pPlayer->m_nCurrentTrack, 0);
  MusicTrack* pTrack = pPlayer->m_tracks[0];
  // The volumes are moved off their settings first: the sound to 30 percent of 70, which is 21,
  // and the track to 20. The end of the power mute must bring back the set 70 and 80, not these
  // passing values.
  m_app->SetSoundsVolume(30, false);  // a fade in progress
  pTrack->SetVolume(20);

  // The third argument is 1 to mute and 0 to end the mute. Unlike the mute key, this changes the
  // stored volumes themselves to 0.
  m_app->OnPowerMute(nullptr, WM_USER, 1, 0);
  EXPECT_EQ(s->m_nVolume, 0u);
  EXPECT_EQ(BufferVolume(s), DSBVOLUME_MIN);
  EXPECT_EQ(pPlayer->m_nVolume, 0u);
  EXPECT_EQ(pTrack->m_nVolume, 0);
  m_app->OnPowerMute(nullptr, WM_USER, 0, 0);
  EXPECT_EQ(s->m_nVolume, 70u);
  EXPECT_EQ(BufferVolume(s), PercentToHundredthsOfDecibel(70));
  EXPECT_EQ(pPlayer->m_nVolume, 80u);
  EXPECT_EQ(pTrack->m_nVolume, 80);
}

TEST_F(SoundHooks, CleanUpReleasesSoundsMusicAndDirectSound) {
  m_app->InitSounds();
  m_app->LoadSound("River_07_01_mono.ogg", true, false);
  m_app->LoadSound("Waterfall_03_mono.ogg", false, false);
  ASSERT_EQ(SoundObject::Count(), 2u);
  const size_t from = LogSize();
  m_app->DeleteResources();
  EXPECT_EQ(SoundObject::Count(), 0u);
  // The released sounds leave null entries, so the indices of the list stay the same, but code
  // that walks it after the clean-up has to expect null.
  EXPECT_EQ(m_app->m_sounds.size(), 2u) << "the list keeps its slots";
  EXPECT_EQ(m_app->m_sounds[0], nullptr);
  EXPECT_EQ(m_app->m_pMusicPlayer, nullptr);
  EXPECT_EQ(g_pDS, nullptr);
  EXPECT_EQ(g_pDSListener, nullptr);
  // In this order, after the scene.
  const std::string log = GetMainLog().GetText();
  // The search for a line begins where the one before was found, so a line that comes too early is
  // missed and the order is checked along with the presence. The assertion in the loop tests the
  // previous find, and the expectation after it the last one.
  size_t at = log.find("Delete m_pMainScene\n", from);
  for (const char* line : {"Delete sounds\n", "Releasing DirectSound\n", " Release g_pDSBPrimary\n",
                           " Release g_pDSListener\n", " Release g_pDS\n", "Releasing managers\n"}) {
    ASSERT_NE(at, std::string::npos) << line << log;
    at = log.find(line, at);
  }
  EXPECT_NE(at, std::string::npos) << log;
  // Resetting here keeps TearDown from running DeleteResources a second time.
  m_app.reset();
}

}  // namespace

namespace {

// Without an output device, in a process of its own (OpenAL reads its configuration once): both
// set-ups warn and switch themselves off in the tree, the sounds stay silent, the rest runs.
void RunWithoutDevice() {
  fbtest::UseSoundOutput("no-such-driver");
  std::string failures;
  // This runs in a child process of which the parent sees the exit code and stderr, so failures
  // are gathered as text instead of being reported through gtest assertions.
  auto check = [&](bool bOk, const char* what) {
    if (!bOk) failures += std::string(what) + "\n";
  };
  CSoundTestApp app;
  app.SetDefaultSettings();
  const size_t from = LogSize();
  app.InitSounds();
  const std::string log = GetMainLog().GetText().substr(from);
  // The same line must occur twice, once for the sounds and once for the music, so the second
  // search starts one character after the first find.
  const size_t first = log.find("Warning: DirectSound init failed!\n");
  check(first != std::string::npos && log.find("Warning: DirectSound init failed!\n", first + 1) != std::string::npos,
        "a warning from each set-up");
  check(!app.m_bSoundActive && !app.m_bMusicActive, "neither active");
  check(app.m_Settings.Get("DisableSound").GetInt() == 1 && app.m_Settings.Get("DisableMusic").GetInt() == 1,
        "both switched off in the tree");
  // The switch-off holds for this run alone: with nothing in the registry, a later start with a
  // working device has its sound again.
  check(RegistryText("DisableSound").empty(), "the registry is not written");
  check(app.m_pMusicPlayer != nullptr, "the player exists");
  SoundObject* s = app.LoadSound("River_07_01_mono.ogg", true, false);
  check(s && !s->m_pDSBuffer && app.m_sounds.size() == 1, "a silent sound in the list");
  app.SetSoundsVolume(50, false);
  check(s->m_nVolume == 50, "its volume stored");
  app.m_pMainScene = new Scene(nullptr);
  auto* pCamera = new Camera("Camera01");
  Aim(pCamera, false);
  app.m_pMainScene->AddObject(pCamera);
  app.m_pMainScene->m_pCurrentCamera = pCamera;
  // There is no listener object here, so the call must fill the global parameter block without
  // passing it on.
  app.UpdateSoundListener();
  check(std::fabs(g_dsListenerParams.vOrientFront.z - 1.0f) < 1e-6f, "the block filled without a listener");
  app.DeleteResources();
  check(SoundObject::Count() == 0 && !app.m_pMusicPlayer, "released");
  std::fputs(failures.c_str(), stderr);
  // Leaving through _Exit skips destructors and exit handlers, so the code reflects the checks and
  // not whatever happens while the process shuts down.
  std::_Exit(failures.empty() ? 0 : 1);
}

TEST(SoundHooksWithoutDevice, BothSetUpsWarnAndTheProgramRunsSilent) {
  // In this style the child starts the test program afresh and runs just this test, so it does not
  // inherit OpenAL state or threads from the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithoutDevice(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// A whole run, in a process of its own on OpenAL's null output: the one-time initialisation
// sets sound up and loads a looping river at a dummy, each frame puts the listener at the
// camera, the clean-up releases it all.
class CRunningApp : public CSoundTestApp {
public:
  explicit CRunningApp(const char* commandLine = "\"renderer\"") : CSoundTestApp(commandLine) {
    m_strProductName = "Fellbrook";
    m_strScreensaverName = "Fellbrook 3D Screensaver";
  }
  void SetDefaultSettings() override {
    // The base class fills the settings first; the other way round it could overwrite the value
    // set here.
    CScreensaverApp::SetDefaultSettings();
    m_Settings.Get("UseDesktopRes") = NodeValue(1);
  }
  HRESULT LoadScene() override {
    m_pMainScene = new Scene(m_pd3dDevice);
    auto* pDummy = new GeomObject("Dummy_sound_river01");
    Place(pDummy, 3, 4, 0);
    m_pMainScene->AddObject(pDummy);
    auto* pCamera = new Camera("Camera01");
    Aim(pCamera, false);
    // The position goes in after Aim, which resets the matrix. Three different numbers make an
    // exchange of axes visible.
    pCamera->m_world._41 = 7, pCamera->m_world._42 = 8, pCamera->m_world._43 = 9;
    m_pMainScene->AddObject(pCamera);
    m_pMainScene->m_pCurrentCamera = pCamera;
    return S_OK;
  }
  void InitSounds() override {
    // The base class sets DirectSound up, without which LoadSound would give a sound with no
    // buffer. The scene must be loaded by this time too, because the river is tied to one of its
    // objects.
    CScreensaverApp::InitSounds();
    m_pRiver = LoadSound("River_07_01_mono.ogg", true, false);
    m_pRiver->m_pObject = m_pMainScene->m_objects.at("Dummy_sound_river01");
    m_pRiver->PlayBuffer(true);
    // Without active music m_pMusic stays null, which RunWallpaper reports as a failure of its
    // own.
    if (m_bMusicActive && m_pMusicPlayer->AddTrack("Fellbrook_2.ogg", 0, 1, 0, 100))
      m_pMusic = m_pMusicPlayer->m_tracks.back()->m_pOggStream;
  }
  void AfterRender() override {
    // The state is recorded once, in the third frame, when the listener has been updated and the
    // sounds are running; frames drawn before the window closes do not overwrite it.
    if (++m_nFrames != 3) return;
    m_bRiverMuted = m_pRiver->m_bMuted != 0;
    m_bMusicMuted = m_pMusic && m_pMusic->m_pStream && m_pMusic->m_pStream->m_bMuted;
    D3DVECTOR heard{};
    if (g_pDSListener) g_pDSListener->GetPosition(&heard);
    D3DVECTOR at{};
    if (m_pRiver->m_pDS3DBuffer) m_pRiver->m_pDS3DBuffer->GetPosition(&at);
    // The application's own copy keeps the scene order (7, 8, 9), while DirectSound has to report
    // (7, 9, 8), with y and z exchanged. In the same way the dummy at (3, 4, 0) is expected at (3,
    // 0, 4).
    m_bListenerAtCamera = g_vListenerPosition.x == 7 && g_vListenerPosition.y == 8 && g_vListenerPosition.z == 9 &&
                          heard.x == 7 && heard.y == 9 && heard.z == 8;
    m_bSoundAtDummy = at.x == 3 && at.y == 0 && at.z == 4;
    // The message is posted, not sent, so the current frame is completed before the window handles
    // it.
    PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
  }

  SoundObject* m_pRiver = nullptr;
  COggStream* m_pMusic = nullptr;  // the built-in track, as the product plays it
  bool m_bRiverMuted = false;
  bool m_bMusicMuted = false;
  int m_nFrames = 0;
  bool m_bListenerAtCamera = false;
  bool m_bSoundAtDummy = false;
};

void RunWholeProgram() {
  fbtest::UseSoundOutput("null");
  std::string failures;
  auto check = [&](bool bOk, const char* what) {
    if (!bOk) failures += std::string(what) + "\n";
  };
  {
    CRunningApp app;
    const INT code = RunApplication(app, nullptr);
    check(code == 0, "exit code 0");
    check(app.m_nFrames >= 3, "three frames");
    check(app.m_bListenerAtCamera, "the listener at the camera, y and z exchanged for DirectSound");
    check(app.m_bSoundAtDummy, "the river at its dummy");
    check(!app.m_bRiverMuted, "a screensaver's sounds are heard");
    const std::string log = GetMainLog().GetText();
    size_t at = 0;
    for (const char* line : {"Sound initialization...\n", "Loading sound River_07_01_mono.ogg\n",
                             "Sound initialization completed\n", "Delete sounds\n", "Releasing DirectSound\n",
                             "Deleting resources completed\n"}) {
      // Once a line is missing the position stays at npos, and the lines after it are reported as
      // well; the first one named is the one to look at.
      at = at == std::string::npos ? at : log.find(line, at);
      check(at != std::string::npos, line);
    }
    check(SoundObject::Count() == 0 && !g_pDS, "sounds and DirectSound released");
    if (!failures.empty()) failures += log;
  }
  std::fputs(failures.c_str(), stderr);
  std::_Exit(failures.empty() ? 0 : 1);
}

// A wallpaper starts with the sounds muted when "SoundsInWallpaper" is off, and the music
// muted when "MusicInWallpaper" is.
void RunWallpaper(int nSounds, int nMusic) {
  fbtest::UseSoundOutput("null");
  const char* key = "Software\\Quillmere\\Fellbrook 3D Screensaver";
  // The switches are in the registry before the application starts, so it finds them when it reads
  // its settings.
  WriteRegistryString(HKEY_LOCAL_MACHINE, key, "SoundsInWallpaper", FormatString("2: %d", nSounds), true);
  WriteRegistryString(HKEY_LOCAL_MACHINE, key, "MusicInWallpaper", FormatString("2: %d", nMusic), true);
  CRunningApp app("\"renderer\" /w");
  const INT code = RunApplication(app, nullptr);
  std::string failures;
  if (code != 0 || app.m_nFrames < 3) failures += "ran three frames\n";
  // A missing music track is reported separately, because m_bMusicMuted is also false when there
  // is no stream to ask.
  if (!app.m_pMusic) failures += "music loaded\n";
  if (app.m_bRiverMuted != (nSounds == 0)) failures += "sounds muted as the switch says\n";
  if (app.m_bMusicMuted != (nMusic == 0)) failures += "music muted as the switch says\n";
  if (!failures.empty()) failures += GetMainLog().GetText();
  std::fputs(failures.c_str(), stderr);
  std::_Exit(failures.empty() ? 0 : 1);
}

// The level of the last tenth of a second the wave output wrote so far (0 before any).
double RecentLevel(const std::filesystem::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::string head(256, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const size_t data = head.find("data");
  if (data == std::string::npos) return 0;
  // Reading 256 bytes from a shorter file leaves the stream in a failed state, in which the seeks
  // below would do nothing.
  in.clear();
  in.seekg(0, std::ios::end);
  const long long size = in.tellg();
  constexpr long long kBytes = 4410 * 4;  // stereo 16-bit
  // The samples begin 8 bytes after the tag, behind the tag's four letters and a four-byte size.
  // Dividing by 4 counts whole stereo frames and leaves out one that is partly written.
  const long long start = static_cast<long long>(data) + 8, frames = (size - start) / 4;
  if (frames * 4 < kBytes) return 0;
  std::vector<int16_t> samples(kBytes / 2);
  // With a start at 44 and 10000 frames the read begins at 44 + 40000 - 17640 = 22404. That is a
  // whole number of frames from the start, so left and right are not mixed up.
  in.seekg(start + (frames * 4 - kBytes));
  in.read(reinterpret_cast<char*>(samples.data()), kBytes);
  double sum = 0;
  for (int16_t v : samples) sum += double(v) * v;
  return std::sqrt(sum / double(samples.size()));
}

// A wallpaper with its sounds and music on, driven from a thread beside it: a screensaver's
// start (its mutex held, the pause event set) silences the wave output, its end brings the
// sounds back, the quit event ends the wallpaper.
class CWallpaperSoundApp : public CRunningApp {
public:
  CWallpaperSoundApp() : CRunningApp("\"renderer\" /w") {}
  // This replaces the parent's version, which closes the window after three frames; here the run
  // lasts until the quit event.
  void AfterRender() override { ++m_nShown; }
  void ServiceFrame() override {
    // After the frame's work the flags are copied into atomics, so the driving thread can read
    // them without touching the application's plain members.
    CScreensaverApp::ServiceFrame();
    m_bPausedNow = m_bWallpaperPaused != 0;
    m_bRunningNow = m_bDeviceObjectsReady != 0;
  }
  std::atomic<int> m_nShown{0};
  std::atomic<bool> m_bPausedNow{false}, m_bRunningNow{false};
};

void RunWallpaperAroundAScreensaver() {
  const std::filesystem::path wav = fbtest::TestRoot() / "wallpaper.wav";
  fbtest::UseSoundOutput("wave", wav);
  const char* key = "Software\\Quillmere\\Fellbrook 3D Screensaver";
  WriteRegistryString(HKEY_LOCAL_MACHINE, key, "SoundsInWallpaper", "2: 1", true);
  WriteRegistryString(HKEY_LOCAL_MACHINE, key, "MusicInWallpaper", "2: 1", true);
  std::string failures;
  auto check = [&](bool bOk, const std::string& what) {
    if (!bOk) failures += what + "\n";
    return bOk;
  };
  // The two limits lie far apart, so a level between them, as in a fade, counts neither as heard
  // nor as silent.
  constexpr double kHeard = 100, kSilent = 2;
  CWallpaperSoundApp app;
  // RunApplication blocks the calling thread until the wallpaper ends, so the part of the user is
  // played by a second thread.
  std::thread user([&] {
    auto signal = [](const char* name) {
      // The event is opened, not created, so the result also tells whether the running wallpaper
      // has made it.
      HANDLE h = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
      if (h) SetEvent(h), CloseHandle(h);
      return h != nullptr;
    };
    // The steps inside depend on a running, audible wallpaper. If that never comes they are
    // skipped, but the quit signal after the block is still sent, so the run can end.
    if (check(fbtest::WaitUntil([&] { return app.m_nShown > 3 && app.m_bRunningNow && RecentLevel(wav) > kHeard; }),
              "the wallpaper runs and is heard")) {
      // The mutex is made before the event is signalled, so a wallpaper woken by the event already
      // finds it. It exists by name as long as this handle is open; closing the handle below is
      // the screensaver's end.
      HANDLE hScreensaver = CreateMutexA(nullptr, FALSE, "Quillmere Screensaver mutex");
      check(signal("Quillmere Animated Wallpaper pause event"), "the pause event exists");
      const auto started = std::chrono::steady_clock::now();
      check(fbtest::WaitUntil([&] { return app.m_bPausedNow && !app.m_bRunningNow; }), "the screensaver pauses it");
      check(fbtest::WaitUntil([&] { return RecentLevel(wav) < kSilent; }), "silent while the screensaver runs");
      // The delay is printed for information and no check depends on it.
      std::fprintf(stderr, "silent %.2f s after the screensaver's start\n",
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      const int shown = app.m_nShown;
      check(app.m_nShown == shown && RecentLevel(wav) < kSilent, "no frames and no sound while paused");
      CloseHandle(hScreensaver);
      // The frame count was taken during the pause, so a higher one proves that new frames are
      // drawn and not merely that the flags changed back.
      check(fbtest::WaitUntil([&] { return !app.m_bPausedNow && app.m_bRunningNow && app.m_nShown > shown; }),
            "the screensaver's end resumes it");
      check(fbtest::WaitUntil([&] { return RecentLevel(wav) > kHeard; }), "heard again: " +
            std::to_string(RecentLevel(wav)));
    }
    // The quit event makes RunApplication return in the main thread; without it the join below
    // would not be reached.
    check(signal("Quillmere Animated Wallpaper event"), "the quit event exists");
  });
  const INT code = RunApplication(app, nullptr);
  // The thread is joined before the main thread uses the failure text, which both of them write
  // through check.
  user.join();
  check(code == 0, "exit code 0");
  if (!failures.empty()) failures += GetMainLog().GetText();
  std::fputs(failures.c_str(), stderr);
  std::_Exit(failures.empty() ? 0 : 1);
}

TEST(SoundHooksInARun, WallpaperFallsSilentWhileAScreensaverRunsAndIsHeardAgainAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWallpaperAroundAScreensaver(), ::testing::ExitedWithCode(0), "");
}

TEST(SoundHooksInARun, FrameHookPutsTheListenerAtTheCamera) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWholeProgram(), ::testing::ExitedWithCode(0), "");
}

TEST(SoundHooksInARun, WallpaperStartsMutedAsItsSwitchesSay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One switch is on and the other off in each run, so a mute applied to both, or taken from the
  // wrong switch, is noticed. The runs have a process each because the output is configured once
  // per process.
  EXPECT_EXIT(RunWallpaper(0, 1), ::testing::ExitedWithCode(0), "") << "sounds off, music on";
  EXPECT_EXIT(RunWallpaper(1, 0), ::testing::ExitedWithCode(0), "") << "sounds on, music off";
}

}  // namespace
