// Without an output device: the set-up logs why, the sound objects stay silent and everything
// else runs on.

#include "Fixtures.h"
#include "Sound/DirectSound.h"
#include "Sound/SoundObject.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

namespace {

// The driver name matches no output, so g_pDS stays null, and the later failures of the sound
// object follow from that.
TEST(NoSoundDevice, SetUpFailsWithItsLineAndSoundsRunSilent) {
  fbtest::UseSoundOutput("no-such-driver");
  // The log only grows, so its length is taken here and the searches below see just the text this
  // test adds.
  const size_t mark = GetMainLog().GetText().size();
  EXPECT_EQ(InitDirectSound(nullptr), DSERR_NODRIVER);
  std::string log = GetMainLog().GetText().substr(mark);
  EXPECT_NE(log.find("-   InitDirectSound error: DirectSoundCreate8 returned DSERR_NODRIVER\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Sound device parameters"), std::string::npos);
  EXPECT_EQ(g_pDS, nullptr);
  EXPECT_EQ(g_pDSListener, nullptr);

  SoundObject sound;
  const std::filesystem::path tone = soundtest::ToneWav("tone.wav", 440, 0.1);
  EXPECT_EQ(sound.Create(0, tone.c_str(), 0, true, false), E_FAIL);
  log = GetMainLog().GetText().substr(mark);
  EXPECT_NE(log.find("-   SoundObject error: No DirectSound interface\n"), std::string::npos) << log;
  EXPECT_EQ(sound.m_pDSBuffer, nullptr);
  EXPECT_EQ(sound.SetVolume(60), E_FAIL);
  // The percent is stored even though the call fails for want of a buffer, while GetVolume below
  // reports 0.
  EXPECT_EQ(sound.m_nVolume, 60u);
  EXPECT_EQ(sound.PlayBuffer(true), E_FAIL);
  EXPECT_EQ(sound.SetObjectProperties(1, 10), E_FAIL);
  EXPECT_EQ(sound.GetVolume(), 0u);
  SoundObject::UpdateAll();
  // The count covers the objects alive, here only the one named sound. It is 1 for muting and for
  // unmuting, so the second call leaves m_bMuted at 0.
  EXPECT_EQ(SoundObject::ToggleMuteAll(), 1u);
  EXPECT_EQ(SoundObject::ToggleMuteAll(), 1u);
  EXPECT_EQ(sound.m_bMuted, 0u);

  // The music's set-up tries again and fails the same way.
  EXPECT_EQ(InitDirectSound(nullptr), DSERR_NODRIVER);
  ReleaseDirectSound();
}

}  // namespace
