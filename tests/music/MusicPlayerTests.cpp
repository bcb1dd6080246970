// The music player's queue, fades and waits on stand-in tracks of the stand-in library, played on
// the testing-mode clock: one frame is one step of 0.1 s.

#include "Sound/MusicPlayer.h"
#include "StandInLibrary.h"
#include "Utils/Log.h"

#include "Platform/Modules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The clock must be the testing one before the player makes its fade clocks.
const bool g_testingClock = (SetTimerTestingMode(true), true);

const bool g_library = platform::RegisterModule(
    "bass.dll", {{"BASS_Init", &standin::Init},
                 {"BASS_Free", &standin::Free},
                 {"BASS_SetConfig", &standin::SetConfig},
                 {"BASS_GetConfig", &standin::GetConfig},
                 {"BASS_GetVersion", &standin::GetVersion},
                 {"BASS_StreamCreateFile", &standin::StreamCreateFile},
                 {"BASS_StreamFree", &standin::StreamFree},
                 {"BASS_ChannelPlay", &standin::ChannelPlay},
                 {"BASS_ChannelStop", &standin::ChannelStop},
                 {"BASS_ErrorGetCode", &standin::ErrorGetCode},
                 {"BASS_ChannelIsActive", &standin::ChannelIsActive},
                 {"BASS_ChannelFlags", &standin::ChannelFlags},
                 {"BASS_PluginLoad", &standin::PluginLoad},
                 {"BASS_ChannelGetPosition", &standin::ChannelGetPosition},
                 {"BASS_ChannelBytes2Seconds", &standin::ChannelBytes2Seconds},
                 {"BASS_ChannelGetLength", &standin::ChannelGetLength}});

class MusicPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::State() = standin::Library{};
    GetGlobalTimer()->SetSpeed(0.1f);
    m_player = std::make_unique<CMusicPlayer>();
  }
  void TearDown() override { m_player.reset(); }

  // One frame: the clock moves on by 0.1 s and the queue is worked off.
  void Frame() {
    GetGlobalTimer()->Update();
    m_player->ProcessCommands();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  std::vector<std::string> Events(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : standin::State().events)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  // The library's global stream volume in percent.
  uint32_t Volume() const { return standin::State().volume / 100; }

  std::unique_ptr<CMusicPlayer> m_player;
};

}  // namespace

TEST_F(MusicPlayerTest, BindsTheLibraryAndLoadsItsPlugins) {
  EXPECT_EQ(standin::State().initCalls, 1);
  EXPECT_EQ(standin::State().plugins,
            (std::vector<std::string>{"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"}));
  EXPECT_NE(GetMainLog().GetText().find("Using bass library 2041100\n"), std::string::npos);
  ASSERT_TRUE(m_player->AddTrack("A:3", 0, 1, 0, 100));
  EXPECT_EQ(Volume(), 0u);  // a new track starts silent
  EXPECT_FALSE(m_player->AddTrack("no such file", 0, 1, 0, 100));
  EXPECT_NE(GetMainLog().GetText().find("BASS_StreamCreateFile FAILED with error: 2!\n"), std::string::npos);
  EXPECT_EQ(m_player->m_tracks.size(), 1u);
  m_player.reset();
  EXPECT_EQ(standin::State().freeCalls, 1);
  EXPECT_EQ(Events("free"), (std::vector<std::string>{"free A"}));
}

TEST_F(MusicPlayerTest, TwoTracksWithoutLoopOrFadePlayInTurn) {
  ASSERT_TRUE(m_player->AddTrack("A:1", 0, 1, 0, 100));
  ASSERT_TRUE(m_player->AddTrack("B:2", 0, 1, 0, 100));
  m_player->Play(false, false);
  EXPECT_EQ(m_player->m_nPlayingTrack, 0);
  EXPECT_EQ(m_player->GetState(), CMusicPlayer::CmdWaitWhilePlaying);
  EXPECT_EQ(Volume(), 100u);
  // Track 0 plays 1 s; the call that sees it ended stops it, moves on and starts track 1.
  std::vector<int> playing;
  for (int i = 0; i < 40; ++i) {
    Frame();
    playing.push_back(m_player->m_nPlayingTrack);
  }
  std::vector<int> changes{playing[0]};
  for (int p : playing)
    if (p != changes.back()) changes.push_back(p);
  EXPECT_EQ(changes, (std::vector<int>{0, 1, 0}));
  // Track 0 ends at 1.0 s (frame 10); the next frame stops it and starts track 1, which ends
  // at 2 s after its start.
  const auto firstB = std::find(playing.begin(), playing.end(), 1) - playing.begin();
  EXPECT_EQ(firstB, 10);
  const auto secondA = std::find(playing.begin() + firstB, playing.end(), 0) - playing.begin();
  EXPECT_EQ(secondA, firstB + 21);
  EXPECT_EQ(Events("play"), (std::vector<std::string>{"play A", "play B", "play A"}));
  EXPECT_EQ(Events("stop"), (std::vector<std::string>{"stop A", "stop B"}));
  EXPECT_EQ(Events("loop"), (std::vector<std::string>{"loop A 0", "loop B 0", "loop A 0"}));
}

TEST_F(MusicPlayerTest, OneLoopingTrackLeavesTheQueueIdleAndStopDoesNothing) {
  ASSERT_TRUE(m_player->AddTrack("A:1", 0, 1, 0, 100));
  m_player->Play(true, false);
  Frames(30);
  EXPECT_EQ(m_player->GetState(), CMusicPlayer::CmdIdle);
  EXPECT_TRUE(m_player->m_tracks[0]->IsPlaying());
  m_player->Stop();
  EXPECT_TRUE(m_player->m_tracks[0]->IsPlaying());
  EXPECT_EQ(Events("play"), (std::vector<std::string>{"play A"}));
  EXPECT_EQ(Events("loop"), (std::vector<std::string>{"loop A 1"}));
}

TEST_F(MusicPlayerTest, FadesInHoldsFadesOutAndMovesOn) {
  ASSERT_TRUE(m_player->AddTrack("A:10", 0, 1, 0, 100));
  ASSERT_TRUE(m_player->AddTrack("B:10", 0, 1, 0, 100));
  m_player->Play(false, true);
  EXPECT_EQ(m_player->GetState(), CMusicPlayer::CmdFadeIn);
  // Frame n is at n / 10 s of the track; the volume each frame leaves.
  std::vector<uint32_t> volume;
  for (int n = 1; n <= 105; ++n) {
    Frame();
    volume.push_back(Volume());
  }
  auto at = [&](double seconds) { return volume[static_cast<std::size_t>(seconds * 10 + 0.5) - 1]; };
  EXPECT_EQ(at(0.1), 10u);
  EXPECT_EQ(at(0.5), 50u);
  EXPECT_EQ(at(0.9), 90u);
  EXPECT_EQ(at(1.0), 90u);  // the fade has ended; ApplyTargetVolume sets the end volume next frame
  for (double t = 1.1; t <= 8.05; t += 0.1) EXPECT_EQ(at(t), 100u) << t;
  // The wait ends once the position passes 8 s; the fade-out then falls over 2 s.
  EXPECT_LT(at(8.3), 100u);
  EXPECT_GT(at(8.3), at(9.0));
  EXPECT_NEAR(at(9.1), 50.0, 6.0);
  EXPECT_EQ(Events("stop"), (std::vector<std::string>{"stop A"}));
  EXPECT_EQ(Events("play"), (std::vector<std::string>{"play A", "play B"}));
  EXPECT_EQ(m_player->m_nPlayingTrack, 1);
  EXPECT_LT(at(10.5), 60u);  // track 1 is fading in from the start volume
}

TEST_F(MusicPlayerTest, AnUrgentPushAbandonsAFadeIn) {
  ASSERT_TRUE(m_player->AddTrack("A:10", 0, 1, 0, 100));
  m_player->Play(true, true);
  Frames(3);
  EXPECT_EQ(m_player->GetState(), CMusicPlayer::CmdFadeIn);
  EXPECT_EQ(Volume(), 30u);
  m_player->Play(true, false);  // the urgent Idle goes first: the fade is dropped at once
  EXPECT_EQ(m_player->GetState(), CMusicPlayer::CmdIdle);
  EXPECT_EQ(Volume(), 100u);
  Frames(5);
  EXPECT_EQ(Volume(), 100u);
}

TEST_F(MusicPlayerTest, VolumesAreMappedIntoTheTrackRange) {
  ASSERT_TRUE(m_player->AddTrack("A:10", 0, 1, 20, 80));
  MusicTrack& track = *m_player->m_tracks[0];
  EXPECT_EQ(track.m_nVolume, 20);  // 0 mapped into 20 .. 80
  track.SetVolume(50);
  EXPECT_EQ(track.m_nVolume, 50);
  EXPECT_EQ(standin::State().volume, 5000u);
  track.SetVolume(100);
  EXPECT_EQ(standin::State().volume, 8000u);
}

TEST_F(MusicPlayerTest, TheSharedLibraryVolumeIsSavedAndRestoredOnce) {
  for (const char* name : {"A:10", "B:10", "C:10"}) ASSERT_TRUE(m_player->AddTrack(name, 0, 1, 0, 100));
  m_player->SetVolume(70);
  m_player->Play(false, false);
  EXPECT_EQ(standin::State().volume, 7000u);
  standin::State().volumeSets.clear();
  m_player->ToggleMute();
  EXPECT_EQ(standin::State().volumeSets, (std::vector<uint32_t>{0}));
  m_player->SetVolume(40);  // while muted only the saved volume changes
  EXPECT_EQ(Volume(), 0u);
  m_player->ToggleMute();
  EXPECT_EQ(standin::State().volumeSets, (std::vector<uint32_t>{0, 4000}));
  EXPECT_EQ(standin::State().volume, 4000u);
}

TEST_F(MusicPlayerTest, AResourceOpensFromMemory) {
  ASSERT_TRUE(m_player->AddTrack("StandIn.ogg", 0, 1, 0, 100));
  ASSERT_EQ(standin::State().streams.size(), 1u);
  const standin::Stream& s = standin::State().streams.begin()->second;
  EXPECT_TRUE(s.fromMemory);
  EXPECT_EQ(s.memoryLength, 11u);
  EXPECT_EQ(std::string(static_cast<const char*>(s.memory), 11), "OggS stand\n");
}

TEST_F(MusicPlayerTest, WithoutTracksPlayDoesNothing) {
  m_player->Play(false, false);
  Frames(3);
  EXPECT_EQ(m_player->GetState(), 0);
  EXPECT_EQ(m_player->m_nCurrentTrack, -1);
  EXPECT_TRUE(standin::State().events.empty());
}
