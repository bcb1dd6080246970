// Sound objects: the volume law and range, muting, naming, distances, the countdown of plays,
// the distance-volume function's pause and resume, and the attached object's position.

#include "Scene/Object.h"
#include "SoundFixture.h"
#include "Utils/Log.h"

#include <cfloat>

namespace {

using soundtest::ToneWav;

TEST(VolumeLaw, PercentAndHundredthsOfADecibel) {
  const struct {
    DWORD percent;
    // The values follow 5000 * log10(percent / 100): 50 % gives 5000 * -0.30103 = -1505, and 10 %
    // gives -5000.
    LONG hundredths;
  } table[] = {{0, -10000}, {100, 0}, {1, -10000}, {50, -1505}, {10, -5000}, {30, -2614}, {40, -1990}, {70, -775}};
  for (const auto& row : table) {
    EXPECT_EQ(PercentToHundredthsOfDecibel(row.percent), row.hundredths) << row.percent;
    // 1 % is left out of the way back because it shares -10000 with 0 %, and that value converts
    // to 0.
    if (row.percent != 1) EXPECT_EQ(HundredthsOfDecibelToPercent(row.hundredths), row.percent) << row.hundredths;
  }
  EXPECT_EQ(HundredthsOfDecibelToPercent(-10000), 0u);
}

using SoundObjects = SoundTest;

TEST_F(SoundObjects, VolumeRangeAndMute) {
  SoundObject* s = Make(ToneWav("tone.wav", 440, 0.2), 0, false);
  EXPECT_EQ(s->SetVolume(50), S_OK);
  EXPECT_EQ(BufferVolume(s), -1505);
  EXPECT_EQ(s->GetVolume(), 50u);

  // The percent is placed within the range from m_nVolumeMin to m_nVolumeMax before it is
  // converted to hundredths of a decibel.
  s->m_nVolumeMin = 0;
  s->m_nVolumeMax = 60;
  EXPECT_EQ(s->SetVolume(50), S_OK);
  EXPECT_EQ(BufferVolume(s), -2614) << "50 % of 0..60 is 30 %";
  // 20 % of the way from -50 to 50 is -30. There is no logarithm for that, so the result must be
  // held at -10000.
  s->m_nVolumeMin = -50;
  s->m_nVolumeMax = 50;
  EXPECT_EQ(s->SetVolume(20), S_OK);
  EXPECT_EQ(BufferVolume(s), -10000) << "a range that maps below 0 gives silence";
  // Back to the full range, so that 40 below means 40 % and gives -1990.
  s->m_nVolumeMin = 0;
  s->m_nVolumeMax = 100;

  // The returned number is that of the objects in the list, which here equals Count.
  EXPECT_EQ(SoundObject::ToggleMuteAll(), SoundObject::Count());
  EXPECT_EQ(BufferVolume(s), -10000);
  // E_FAIL here does not mean the call had no effect: the percent is stored for the unmuting, and
  // only the buffer is left alone.
  EXPECT_EQ(s->SetVolume(40), E_FAIL) << "muted";
  EXPECT_EQ(s->m_nVolume, 40u);
  EXPECT_EQ(BufferVolume(s), -10000);
  SoundObject::ToggleMuteAll();
  EXPECT_EQ(BufferVolume(s), -1990) << "unmuted at the volume asked for while muted";
  EXPECT_EQ(s->GetVolume(), 40u);
}

TEST_F(SoundObjects, NamesAndKinds) {
  SoundObject byId;
  ASSERT_EQ(byId.Create(7, "", 0, false, false), S_OK);
  EXPECT_EQ(byId.m_strName, "Sound id 7");
  EXPECT_EQ(byId.m_dwDSBufferSize, 22050u);
  // 22050 bytes at 44100 samples a second and 2 bytes a sample last 0.25 s.
  EXPECT_FLOAT_EQ(byId.m_fDuration, 0.25f);
  EXPECT_EQ(byId.m_dwFrequency, 44100u);

  SoundObject named;
  // The third argument picks the format: 1 goes with this Ogg resource and 0 with the wave files,
  // while 2 is refused further down.
  ASSERT_EQ(named.Create(0, "River_07_01_mono.ogg", 1, true, true), S_OK);
  EXPECT_EQ(named.m_strName, "River_07_01_mono.ogg");
  EXPECT_NE(named.m_pDS3DBuffer, nullptr);
  DSBCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(named.m_pDSBuffer->GetCaps(&caps), DS_OK);
  // Masked to the four flags under test, as GetCaps may report others, such as where the buffer is
  // located.
  EXPECT_EQ(caps.dwFlags & (DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS),
            DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS)
      << "3-D and frequency control as asked, in that order";

  // The flags come as (3-D, frequency control).
  SoundObject flat;
  // Each of the next two objects sets just one of the two flags, so exchanged arguments would
  // show, which they cannot when both are true.
  ASSERT_EQ(flat.Create(0, "Tone.wav", 0, false, true), S_OK);
  ASSERT_EQ(flat.m_pDSBuffer->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFlags & (DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY), DSBCAPS_CTRLFREQUENCY);
  EXPECT_EQ(flat.m_pDS3DBuffer, nullptr);
  SoundObject fixed;
  ASSERT_EQ(fixed.Create(0, "Tone.wav", 0, true, false), S_OK);
  ASSERT_EQ(fixed.m_pDSBuffer->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFlags & (DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY), DSBCAPS_CTRL3D);

  SoundObject kind2;
  EXPECT_EQ(kind2.Create(0, "Tone.wav", 2, false, false), E_FAIL);
  EXPECT_EQ(kind2.m_pDSBuffer, nullptr);
  EXPECT_EQ(kind2.SetVolume(30), E_FAIL) << "no buffer";
  EXPECT_EQ(kind2.m_nVolume, 30u) << "the percent is kept";
  EXPECT_EQ(kind2.PlayBuffer(false), E_FAIL);
  EXPECT_EQ(kind2.GetVolume(), 0u);
}

TEST_F(SoundObjects, StereoThreeDIsRefusedWithItsMessage) {
  const std::filesystem::path path = fbtest::TestRoot() / "stereo.wav";
  // The shape's second field makes the file stereo; DirectSound allows 3-D control only on mono
  // buffers. The samples are made with 2 channels as well, to match the header.
  soundtest::WriteFile("stereo.wav", soundtest::WaveBytes(soundtest::SampleBytes(fbtest::Sine(440, 0.1, 2)),
                                                          {1, 2, 44100, 16, {}, true, 0, 0}));
  const size_t mark = GetMainLog().GetText().size();
  SoundObject s;
  // The code from CreateSoundBuffer is passed on unchanged, not turned into E_FAIL as for an
  // unknown kind.
  EXPECT_EQ(s.Create(0, path.c_str(), 0, true, false), E_INVALIDARG);
  // A first creation names no sound: the object has no name until a buffer is made.
  EXPECT_NE(GetMainLog().GetText().find(
                "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for  returned E_INVALIDARG\n", mark),
            std::string::npos);
}

TEST_F(SoundObjects, ListEntersAndLeaves) {
  // The inner block ends the lifetime of both objects before the second count, since the
  // destructor takes an object off the list.
  const size_t before = SoundObject::Count();
  {
    SoundObject a, b;
    // Compared with the count before, so objects alive elsewhere do not matter.
    EXPECT_EQ(SoundObject::Count(), before + 2);
  }
  EXPECT_EQ(SoundObject::Count(), before);
}

TEST_F(SoundObjects, DistancesAreStored) {
  SoundObject* s = Make(ToneWav("tone.wav", 440, 0.2), 0, true);
  ASSERT_EQ(s->SetObjectProperties(0, 50), S_OK);
  // A minimum of 0 is raised to FLT_EPSILON, both in the member and in the 3-D buffer.
  EXPECT_EQ(s->m_fMinDistance, 1.1920929e-07f);
  float min = 0, max = 0;
  s->m_pDS3DBuffer->GetMinDistance(&min);
  s->m_pDS3DBuffer->GetMaxDistance(&max);
  EXPECT_EQ(min, FLT_EPSILON);
  EXPECT_EQ(max, 50.0f);

  struct Half : SoundObject::CDistanceVolumeFunction {
    float GetFactor(float, float, float) override { return 0.5f; }
  } half;
  // Set before SetObjectProperties, which looks at it to choose the distances for the buffer.
  s->m_pDistanceFunction = &half;
  ASSERT_EQ(s->SetObjectProperties(3, 30), S_OK);
  s->m_pDS3DBuffer->GetMinDistance(&min);
  s->m_pDS3DBuffer->GetMaxDistance(&max);
  // DirectSound does not attenuate within the minimum distance, so FLT_MAX switches its own
  // fall-off off. The real distances, 3 and 30, stay in the members.
  EXPECT_EQ(min, FLT_MAX) << "the function attenuates, DirectSound does not";
  EXPECT_EQ(max, FLT_MAX);
  EXPECT_EQ(s->m_fMinDistance, 3.0f);
  EXPECT_EQ(s->m_fMaxDistance, 30.0f);

  SoundObject* flat = Make(ToneWav("flat.wav", 440, 0.2), 0, false);
  EXPECT_EQ(flat->SetObjectProperties(1, 2), E_FAIL) << "no 3-D buffer";
  EXPECT_EQ(flat->SetPlayPosition(0.1f), E_FAIL);
}

TEST_F(SoundObjects, AttachedObjectsPositionReachesTheBufferWithYAndZExchanged) {
  SoundObject* s = Make(ToneWav("tone.wav", 440, 0.2), 0, true);
  Object dummy("Dummy_river");
  D3DXMatrixTranslation(&dummy.m_world, 1, 5, 2);  // scene: 5 ahead, 2 up
  s->m_pObject = &dummy;
  s->Update();
  // m_vPosition keeps the scene's axes; y and z are exchanged only on the way to the 3-D buffer.
  EXPECT_EQ(s->m_vPosition.x, 1.0f);
  EXPECT_EQ(s->m_vPosition.y, 5.0f);
  EXPECT_EQ(s->m_vPosition.z, 2.0f);
  D3DVECTOR at{};
  ASSERT_EQ(s->m_pDS3DBuffer->GetPosition(&at), DS_OK);
  EXPECT_EQ(at.x, 1.0f);
  EXPECT_EQ(at.y, 2.0f) << "DirectSound's y is up";
  EXPECT_EQ(at.z, 5.0f);
}

TEST_F(SoundObjects, AOneShotIsCountedDownAndNotStartedAgain) {
  SoundObject* s = Make(ToneWav("tone.wav", 440, 0.1), 0, false);
  ASSERT_EQ(s->PlayBuffer(false), S_OK);
  EXPECT_EQ(s->m_nPlaysRemaining, 1u);
  EXPECT_EQ(s->m_bPlaying, 1u);
  s->Update();
  // Update counts a play as done only when it finds the buffer stopped, so calling it more often
  // does not use up plays.
  EXPECT_EQ(s->m_nPlaysRemaining, 1u) << "still playing";
  ASSERT_TRUE(WaitForEnd(s));
  s->Update();
  EXPECT_EQ(s->m_nPlaysRemaining, 0u);
  EXPECT_EQ(s->m_bPlaying, 0u) << "an ended sound is not playing";
  // With no plays remaining, a stopped buffer must stay stopped on later updates.
  s->Update();
  EXPECT_EQ(Status(s), 0u) << "not started again";
}

TEST_F(SoundObjects, PlayBufferRestartsAPlaying3DSound) {
  SoundObject* s = Make(ToneWav("long.wav", 440, 2.0), 0, true);
  ASSERT_EQ(s->PlayBuffer(true), S_OK);
  // At 88200 bytes a second this is past half a second into the 2 s tone, far enough that a cursor
  // below 44100 afterwards proves the restart and not slow progress.
  ASSERT_TRUE(fbtest::WaitUntil([&] { return Cursor(s) > 44100; }));
  ASSERT_EQ(s->PlayBuffer(true), S_OK);
  EXPECT_LT(Cursor(s), 44100u) << "back at the start";
  EXPECT_EQ(Status(s), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
}

// A distance-volume function switched by the test.
struct Switch : SoundObject::CDistanceVolumeFunction {
  // 1 leaves the volume as set, and 0 makes Update pause the sound.
  float factor = 1;
  float GetFactor(float, float, float) override { return factor; }
};

TEST_F(SoundObjects, DistanceFunctionPausesAndResumesALoopFurtherOn) {
  SoundObject* s = Make(ToneWav("ten.wav", 440, 10.0), 0, true);
  Switch f;
  s->m_pDistanceFunction = &f;
  ASSERT_EQ(s->SetVolume(80), S_OK);
  ASSERT_EQ(s->PlayBuffer(true), S_OK);
  // Comes after PlayBuffer, which starts from the beginning and would undo the position.
  ASSERT_EQ(s->SetPlayPosition(8.0f), S_OK);
  s->Update();
  EXPECT_EQ(BufferVolume(s), PercentToHundredthsOfDecibel(80));

  f.factor = 0;
  // Dropping to 0 stops the buffer, silences it and saves the position in seconds, from which the
  // resume is worked out.
  s->Update();
  EXPECT_EQ(s->m_bPaused, 1u);
  EXPECT_EQ(Status(s), 0u) << "stopped";
  EXPECT_EQ(BufferVolume(s), -10000);
  EXPECT_NEAR(s->m_fSavedPosition, 8.0f, 0.3f);
  const float saved = s->m_fSavedPosition;
  // While the factor stays 0 a further update must not save again, or the time already spent
  // paused would be lost from the reckoning.
  s->Update();
  EXPECT_EQ(s->m_fSavedPosition, saved) << "paused once";

  // Moves the start of the pause back by 3000 ms instead of waiting. The resume point is the saved
  // position plus the time paused.
  s->m_dwPauseTime -= 3000;  // three seconds later
  f.factor = 1;
  s->Update();
  EXPECT_EQ(s->m_bPaused, 0u);
  EXPECT_EQ(Status(s), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  // Turns the cursor's bytes into seconds: 88200 of 882000 bytes in a 10 s sound is 1 s.
  const float at = static_cast<float>(Cursor(s)) / static_cast<float>(s->m_dwDSBufferSize) * s->m_fDuration;
  // 8 + 3 = 11 s is past the end, so the loop goes on at about 1 s.
  EXPECT_NEAR(at, std::fmod(saved + 3.0f, 10.0f), 0.3f) << "resumed three seconds on, round the loop";
  EXPECT_EQ(BufferVolume(s), PercentToHundredthsOfDecibel(80));
}

TEST_F(SoundObjects, DistanceFunctionDoesNotResumeAOneShotThatWouldHaveEnded) {
  SoundObject* s = Make(ToneWav("ten.wav", 440, 10.0), 0, true);
  Switch f;
  s->m_pDistanceFunction = &f;
  ASSERT_EQ(s->PlayBuffer(false), S_OK);
  ASSERT_EQ(s->SetPlayPosition(8.0f), S_OK);
  f.factor = 0;
  s->Update();
  ASSERT_EQ(s->m_bPaused, 1u);
  // 8 + 3 = 11 s lies beyond the 10 s length, and without looping there is nothing left to resume.
  s->m_dwPauseTime -= 3000;  // less than 3 s were left
  f.factor = 1;
  s->Update();
  EXPECT_EQ(s->m_bPaused, 0u);
  EXPECT_EQ(s->m_bPlaying, 0u);
  EXPECT_EQ(Status(s), 0u) << "not restarted";
  // One 16-bit mono sample is 2 bytes, so the cursor may stand on the last sample, at 881998 of
  // 882000.
  EXPECT_GE(Cursor(s), s->m_dwDSBufferSize - 2) << "left at its end";
  // SetVolume was never called here, so the stored volume is the initial 100 %, which is 0
  // hundredths of a decibel.
  EXPECT_EQ(BufferVolume(s), 0) << "the stored volume back";
}

TEST_F(SoundObjects, DistanceFunctionLeavesAnEndedOneShotAlone) {
  SoundObject* s = Make(ToneWav("short.wav", 440, 0.1), 0, true);
  Switch f;
  s->m_pDistanceFunction = &f;
  ASSERT_EQ(s->PlayBuffer(false), S_OK);
  ASSERT_TRUE(WaitForEnd(s));
  // Lets the object notice the end of the play while the factor is still 1, so that the drop to 0
  // finds nothing to pause.
  s->Update();
  f.factor = 0;
  s->Update();
  f.factor = 1;
  s->Update();
  EXPECT_EQ(Status(s), 0u) << "a sound that ended is not paused, so not resumed";
  EXPECT_EQ(s->m_bPaused, 0u);
}

TEST_F(SoundObjects, LoadingProgressIsToldPerChunk) {
  struct Counter : SoundObject::CLoadingProgressHandler {
    int calls = 0;
    int HandleLoadingProgress(DWORD a, DWORD b) override {
      EXPECT_EQ(a, 0u);
      EXPECT_EQ(b, 0u);
      ++calls;
      return 0;
    }
  } counter;
  SoundObject::s_pLoadingProgressHandler = &counter;
  Make(ToneWav("chunks.wav", 440, 2.5), 0, false);  // 220500 bytes: three chunks
  // The handler is static and shared by all sound objects, while counter lives only in this test,
  // so the pointer must be cleared before the test returns.
  SoundObject::s_pLoadingProgressHandler = nullptr;
  EXPECT_EQ(counter.calls, 3);
}

}  // namespace
