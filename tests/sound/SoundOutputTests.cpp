// Sound objects as heard on OpenAL's wave output: the volume law on measured levels, a looping
// 3-D tone at distances and roll-off factors, sides as the listener turns, mute and restore.

#include "Scene/Object.h"
#include "SoundFixture.h"

#include <cmath>

namespace {

using soundtest::ToneWav;

constexpr double kTolerance = 0.4;  // dB

class SoundOutput : public SoundTest {
 protected:
  // The level of a 0.3 s tone played once at a percent (with a volume range), on a fresh device.
  double PlayedAt(DWORD percent, LONG rangeMax = 100) {
    SetUp();
    SoundObject* s = Make(ToneWav("tone.wav", 1000, 0.3), 0, false);
    s->m_nVolumeMax = rangeMax;
    s->SetVolume(percent);
    EXPECT_EQ(s->PlayBuffer(false), S_OK);
    EXPECT_TRUE(WaitForEnd(s));
    return fbtest::ToneLevel(Finish(), 0);
  }

  // Moves the listener as the shell does each frame: scene position and orientation, y and z
  // exchanged, sent at once.
  static void PlaceListener(D3DVECTOR position, D3DVECTOR front, D3DVECTOR top = {0, 0, 1}) {
    g_vListenerPosition = position;
    g_dsListenerParams.vPosition = {position.x, position.z, position.y};
    g_dsListenerParams.vOrientFront = {front.x, front.z, front.y};
    g_dsListenerParams.vOrientTop = {top.x, top.z, top.y};
    ASSERT_EQ(g_pDSListener->SetAllParameters(&g_dsListenerParams, DS3D_IMMEDIATE), DS_OK);
  }

  // Left and right levels of a looping mono 3-D tone at a scene position, played three laps.
  std::pair<double, double> LoopAt(D3DVECTOR at, float rolloff, D3DVECTOR listenerFront = {0, 1, 0}) {
    SetUp();
    g_dsListenerParams.flRolloffFactor = rolloff;
    EXPECT_EQ(g_pDSListener->SetRolloffFactor(rolloff, DS3D_IMMEDIATE), DS_OK);
    PlaceListener({0, 0, 0}, listenerFront);
    SoundObject* s = Make(ToneWav("loop.wav", 450, 0.1), 0, true);
    EXPECT_EQ(s->SetObjectProperties(2, 16), S_OK);
    Object dummy("Dummy_sound");
    D3DXMatrixTranslation(&dummy.m_world, at.x, at.y, at.z);
    s->m_pObject = &dummy;
    SoundObject::UpdateAll();
    EXPECT_EQ(s->PlayBuffer(true), S_OK);
    EXPECT_TRUE(WaitForLaps(s, 3));
    s->m_pDSBuffer->Stop();
    const fbtest::Wav wav = Finish();
    return {fbtest::ToneLevel(wav, 0), fbtest::ToneLevel(wav, 1)};
  }
};

TEST_F(SoundOutput, VolumeLawOnMeasuredLevels) {
  TearDown();
  const double full = PlayedAt(100);
  ASSERT_GT(full, 1000);
  EXPECT_NEAR(fbtest::Decibels(PlayedAt(50), full), -15.05, kTolerance);
  EXPECT_NEAR(fbtest::Decibels(PlayedAt(10), full), -50.0, kTolerance);
  EXPECT_NEAR(fbtest::Decibels(PlayedAt(50, 60), full), -26.14, kTolerance) << "range 0..60 at 50";
  EXPECT_EQ(PlayedAt(1), 0.0) << "1 % is -10000";
  EXPECT_EQ(PlayedAt(0), 0.0);
}

TEST_F(SoundOutput, LoopingThreeDToneFallsWithDistanceAndRolloff) {
  TearDown();
  // Straight ahead (scene y) at 1, 2 and 4 times the minimum distance 2, and beyond the
  // maximum 16.
  for (float rolloff : {1.0f, 2.0f}) {
    SCOPED_TRACE(rolloff);
    const auto [left, right] = LoopAt({0, 2, 0}, rolloff);
    ASSERT_GT(left, 500);
    EXPECT_NEAR(fbtest::Decibels(left, right), 0.0, 0.2) << "ahead is in the middle";
    EXPECT_NEAR(fbtest::Decibels(LoopAt({0, 4, 0}, rolloff).first, left), -6.02 * rolloff, kTolerance);
    EXPECT_NEAR(fbtest::Decibels(LoopAt({0, 8, 0}, rolloff).first, left), -12.04 * rolloff, kTolerance);
    EXPECT_NEAR(fbtest::Decibels(LoopAt({0, 40, 0}, rolloff).first, left), -18.06 * rolloff, kTolerance)
        << "no fall beyond the maximum";
  }
}

TEST_F(SoundOutput, SidesSwapWhenTheListenerTurns) {
  TearDown();
  // A sound 3 units to the right (scene x) and 0.5 up (scene z) of a listener looking along
  // scene y; then looking along -y.
  const auto [left, right] = LoopAt({3, 0, 0.5f}, 1);
  EXPECT_GT(fbtest::Decibels(right, left), 6.0);
  const auto [turnedLeft, turnedRight] = LoopAt({3, 0, 0.5f}, 1, {0, -1, 0});
  EXPECT_GT(fbtest::Decibels(turnedLeft, turnedRight), 6.0);
}

TEST_F(SoundOutput, MuteThenTheStoredVolumeBack) {
  TearDown();
  const double full = PlayedAt(100);

  SetUp();
  SoundObject* s = Make(ToneWav("tone.wav", 1000, 0.3), 0, false);
  s->SetVolume(50);
  SoundObject::ToggleMuteAll();
  ASSERT_EQ(s->PlayBuffer(false), S_OK);
  ASSERT_TRUE(WaitForEnd(s));
  EXPECT_EQ(fbtest::ToneLevel(Finish(), 0), 0.0) << "muted";

  SetUp();
  s = Make(ToneWav("tone.wav", 1000, 0.3), 0, false);
  s->SetVolume(50);
  SoundObject::ToggleMuteAll();
  EXPECT_EQ(s->SetVolume(70), E_FAIL);
  SoundObject::ToggleMuteAll();
  ASSERT_EQ(s->PlayBuffer(false), S_OK);
  ASSERT_TRUE(WaitForEnd(s));
  EXPECT_NEAR(fbtest::Decibels(fbtest::ToneLevel(Finish(), 0), full), -7.75, kTolerance) << "70 % back";
}

}  // namespace
