// The frame step's first seconds on OpenAL's null output, one landscape for the process (the
// music starts once per process): the picture's fade, the sound and music volumes along it,
// the one music start at volume 0, and the sounds at the selector's cuts afterwards.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Fellbrook.h"
#include "Scene/Camera.h"
#include "SoundOutput.h"
#include "Sound/MusicPlayer.h"
#include "Utils/Timer.h"
#include "Waiting.h"

namespace {

DWORD Status(SoundObject* sound) {
  DWORD status = 0;
  sound->m_pDSBuffer->GetStatus(&status);
  return status;
}

void SetKey(TuningControl& tuning, const char* key, float value) {
  tuning.FindOrCreateLeaf(key).GetValues()[0].Set(value);
}

TEST(FrameFadeIn, FadeVolumesAndOneMusicStart) {
  SetTimerTestingMode(true);  // the clocks stand still unless the test moves them
  fbtest::UseSoundOutput("null");
  CFellbrook app("\"renderer\"");
  app.SetDefaultSettings();  // music at 80 %, sounds at 70 %
  ASSERT_TRUE(app.m_Tuning.LoadControlFile());
  app.m_pMainScene = new Scene(nullptr);
  app.InitSounds();
  ASSERT_TRUE(app.m_bSoundActive);
  ASSERT_TRUE(app.m_bMusicActive);
  ASSERT_EQ(app.m_pMusicPlayer->m_tracks.size(), 1u);
  MusicTrack* track = app.m_pMusicPlayer->m_tracks[0];
  // As the frame sets it from the shipped "CameraSelector.BlackTime": no black cuts.
  app.m_cameraControl.m_blackTime = *app.m_Tuning.GetValuePtr("CameraSelector.BlackTime");

  const struct {
    double t;
    float fade;       // the screen fade factor after the step; NaN: left to the frame
    DWORD sounds;     // every sound's volume percent
    uint32_t music;   // the player's and the track's volume
  } steps[] = {
      {0.0, 0.0f, 0, 0},
      {1.5, 0.70710677f, 35, 56},    // sin(pi/4); 50 % of 70; 80 x 0.707
      {2.999, 0.99999986f, 69, 79},  // 99 % of 70
      {3.0, NAN, 70, 79},            // the selector's fade 1: full sound; music untouched
      {4.0, NAN, 70, 79},
  };
  double position = -1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.t);
    const float fadeBefore = app.m_fSceneVisibility;
    app.m_frameClock.SetTime(static_cast<float>(step.t));
    ASSERT_EQ(app.Update(), S_OK);
    if (std::isnan(step.fade))
      EXPECT_EQ(app.m_fSceneVisibility, fadeBefore);
    else
      EXPECT_NEAR(app.m_fSceneVisibility, step.fade, 1e-6);
    for (SoundObject* sound : app.m_sounds) EXPECT_EQ(sound->m_nVolume, step.sounds);
    EXPECT_EQ(app.m_pMusicPlayer->m_nVolume, step.music);
    EXPECT_EQ(track->m_nVolume, static_cast<int32_t>(step.music));
    // Started on the first step and never again: it plays on from where it is.
    ASSERT_TRUE(track->IsPlaying());
    EXPECT_GE(track->GetPosition(), position);
    if (position < 0) {
      ASSERT_TRUE(fbtest::WaitUntil([&] { return track->GetPosition() > 0.3; }));
    }
    position = track->GetPosition();
    // The scene sounds run from the first step on.
    for (SoundObject* sound : app.m_sounds) EXPECT_EQ(Status(sound), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  }

  // After the fade the sounds follow the selector's fade (0 at the start of a shot with a black
  // time of 1 s) while the selector drives the view, else they stay at 100 %.
  app.m_cameraControl.m_blackTime = 1.0f;
  const struct {
    float controlledCamera, selector;
    DWORD sounds;
  } cuts[] = {{0, 1, 0}, {0, 0, 70}, {1, 1, 70}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(testing::Message() << cut.controlledCamera << " " << cut.selector);
    SetKey(app.m_Tuning, "ControlledCamera.Enable", cut.controlledCamera);
    SetKey(app.m_Tuning, "CameraSelector.Enable", cut.selector);
    app.m_frameClock.SetTime(5.0f);
    app.Update();
    for (SoundObject* sound : app.m_sounds) EXPECT_EQ(sound->m_nVolume, cut.sounds);
    EXPECT_EQ(app.m_pMusicPlayer->m_nVolume, 79u);
  }
  app.DeleteResources();
}

}  // namespace
