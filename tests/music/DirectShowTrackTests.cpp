// DirectShow tracks of the music player on files the tests encode, heard through a capture sink:
// everything the graphs play lands, in playing order, in one raw file.

#include "Sound/DirectShowObject.h"
#include "Sound/MusicPlayer.h"
#include "Utils/Log.h"

#include "Platform/CodePages.h"
#include "Platform/DShow.h"
#include "Platform/Synchronization.h"

#include "MediaFixtures.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class DirectShowTrackTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetDirectShowAudioSink(m_capture.Sink()); }
  void TearDown() override {
    m_player.reset();
    platform::SetDirectShowAudioSink("");
  }

  fs::path Tone(const std::string& name, double hz, double seconds) {
    const fs::path file = m_dir / name;
    std::string why;
    EXPECT_TRUE(fbtest::MakeTone(file, hz, seconds, 0.5, &why)) << why;
    return file;
  }
  // Frames of the application until done() holds.
  template <class Done>
  bool RunFramesUntil(Done&& done) {
    return fbtest::WaitUntil([&] {
      GetGlobalTimer()->Update();
      m_player->ProcessCommands();
      return done();
    });
  }
  fbtest::Capture Output() const { return fbtest::Capture::Read(m_capture.Path()); }
  DirectShowObject& Graph(std::size_t i) { return *m_player->m_tracks[i]->m_pDirectShowObject; }

  fs::path m_dir = fbtest::FreshDir("tracks");
  fbtest::CaptureFile m_capture{m_dir / "out.raw"};
  std::unique_ptr<CMusicPlayer> m_player = std::make_unique<CMusicPlayer>();
};

}  // namespace

TEST_F(DirectShowTrackTest, WithoutTheLibraryFilesGoToDirectShow) {
  EXPECT_NE(GetMainLog().GetText().find("Loading bass library FAILED!\n"), std::string::npos);
  for (const char* name : {"a.wav", "b.mp3", "c.flac"}) ASSERT_TRUE(m_player->AddTrack(Tone(name, 440, 0.3).c_str(), 0, 2, 0, 100));
  ASSERT_EQ(m_player->m_tracks.size(), 3u);
  for (MusicTrack* t : m_player->m_tracks) EXPECT_NE(t->m_pDirectShowObject, nullptr);

  const fs::path text = m_dir / "notes.mp3";
  std::ofstream(text) << "not music\n";
  EXPECT_FALSE(m_player->AddTrack(text.c_str(), 0, 2, 0, 100));
  EXPECT_FALSE(m_player->AddTrack((m_dir / "missing.mp3").c_str(), 0, 2, 0, 100));
  EXPECT_EQ(m_player->m_tracks.size(), 3u);
  EXPECT_NE(GetMainLog().GetText().find("m_pGraphBuilder->RenderFile FAILED: 80040240\n"), std::string::npos);
}

TEST_F(DirectShowTrackTest, NamesAreUtf8WhateverTheCodePageAndOfAnyLength) {
  ASSERT_TRUE(platform::SetAnsiCodePage(1251));
  fs::path folder = m_dir;
  for (int i = 0; i < 12; ++i) folder /= "Музыка для ландшафта " + std::to_string(i);
  fs::create_directories(folder);
  const fs::path file = Tone("tone.wav", 440, 0.2);
  fs::copy_file(file, folder / "Über die Wiesen.wav");
  ASSERT_GT((folder / "Über die Wiesen.wav").string().size(), 300u);
  EXPECT_TRUE(m_player->AddTrack((folder / "Über die Wiesen.wav").c_str(), 0, 2, 0, 100));
  platform::SetAnsiCodePage(1252);
}

TEST_F(DirectShowTrackTest, MuteAndUnmuteAtSeventyPercentRestoreTheVolume) {
  ASSERT_TRUE(m_player->AddTrack(Tone("tone.wav", 440, 0.6).c_str(), 0, 2, 0, 100));
  MusicTrack& track = *m_player->m_tracks[0];
  track.SetVolume(70);
  LONG volume = 0;
  Graph(0).m_pBasicAudio->get_Volume(&volume);
  EXPECT_EQ(volume, -775);
  track.ToggleMute();
  Graph(0).m_pBasicAudio->get_Volume(&volume);
  EXPECT_EQ(volume, -10000);
  track.SetVolume(70);  // while muted only the saved percent changes
  Graph(0).m_pBasicAudio->get_Volume(&volume);
  EXPECT_EQ(volume, -10000);
  track.ToggleMute();
  Graph(0).m_pBasicAudio->get_Volume(&volume);
  EXPECT_EQ(volume, -775);

  track.Play(false);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !track.IsPlaying(); }));
  const fbtest::Capture out = Output();
  EXPECT_NEAR(out.Seconds(), 0.6, 0.08);
  EXPECT_NEAR(out.Rms(2000, 20000), 0.5 / std::sqrt(2.0) * std::pow(10.0, -7.75 / 20), 0.01);
}

TEST_F(DirectShowTrackTest, LoopOnPlaysPastTheEndLoopOffStopsRewindsAndPlaysAgain) {
  ASSERT_TRUE(m_player->AddTrack(Tone("tone.wav", 440, 0.4).c_str(), 0, 2, 0, 100));
  MusicTrack& track = *m_player->m_tracks[0];
  track.SetVolume(100);
  track.Play(true);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return m_capture.Seconds() > 1.0; }));
  EXPECT_TRUE(track.IsPlaying());
  track.Stop();
  EXPECT_FALSE(track.IsPlaying());
  EXPECT_NEAR(track.GetPosition(), 0.0, 0.02);

  const double before = m_capture.Seconds();
  track.Play(false);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !track.IsPlaying(); }));
  EXPECT_NEAR(track.GetPosition(), 0.0, 0.02);
  EXPECT_NEAR(Output().Seconds() - before, 0.4, 0.08);

  // The thread waits on for the next completion: the next Play ends by itself again.
  track.Play(false);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !track.IsPlaying(); }));
  EXPECT_NEAR(Output().Seconds() - before, 0.8, 0.12);
}

namespace {

// A graph that reports the scripted events, in order, and then waits for ever.
struct ScriptedGraph : IMediaControl, IMediaEvent {
  explicit ScriptedGraph(std::vector<LONG> events) : m_events(std::move(events)) {}
  ~ScriptedGraph() { CloseHandle(m_hNever); }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Run() override { return S_OK; }
  HRESULT Stop() override {
    ++m_stops;
    return S_OK;
  }
  HRESULT WaitForCompletion(LONG, LONG* code) override {
    if (m_next < m_events.size()) {
      *code = m_events[m_next++];
      return S_OK;
    }
    WaitForSingleObject(m_hNever, INFINITE);
    return E_ABORT;
  }

  std::vector<LONG> m_events;
  std::size_t m_next = 0;  // the completion thread's only
  std::atomic<int> m_stops{0};
  HANDLE m_hNever = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

}  // namespace

TEST(DirectShowObjectTest, AFailedPlaybackEndsThePlayAndTheNextPlayEndsByItself) {
  ScriptedGraph graph({EC_ERRORABORT, EC_COMPLETE});
  {
    DirectShowObject track;
    track.m_pMediaControl = &graph;
    track.m_pMediaEvent = &graph;
    track.Play(false);
    // Still "playing" after the graph gave up, the player would wait on this track for ever.
    ASSERT_TRUE(fbtest::WaitUntil([&] { return !track.IsPlaying(); }));
    EXPECT_EQ(graph.m_stops, 1);
    track.Play(false);
    ASSERT_TRUE(fbtest::WaitUntil([&] { return !track.IsPlaying(); }));
    EXPECT_EQ(graph.m_stops, 2);
  }
  EXPECT_EQ(graph.m_next, 2u);
}

TEST_F(DirectShowTrackTest, StopsAndRestartsInAnyOrderWithoutLosingTheEnd) {
  // Stop and Play close to the end of the stream, many times: the completion thread must
  // still stop each play at its end.
  ASSERT_TRUE(m_player->AddTrack(Tone("tone.wav", 440, 0.15).c_str(), 0, 2, 0, 100));
  MusicTrack& track = *m_player->m_tracks[0];
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    track.Play(false);
    if (i % 3 == 1) {
      ASSERT_TRUE(fbtest::WaitUntil([&] { return track.GetPosition() > 0.1; }));
      track.Stop();
      track.Play(false);
    }
    ASSERT_TRUE(fbtest::WaitUntil([&] { return !track.IsPlaying(); }));
  }
}

TEST_F(DirectShowTrackTest, TwoTracksPlayABA) {
  ASSERT_TRUE(m_player->AddTrack(Tone("a.wav", 440, 0.5).c_str(), 0, 2, 0, 100));
  ASSERT_TRUE(m_player->AddTrack(Tone("b.flac", 880, 0.5).c_str(), 0, 2, 0, 100));
  m_player->Play(false, false);
  int starts = 0, last = -1;
  ASSERT_TRUE(RunFramesUntil([&] {
    if (m_player->m_nPlayingTrack != last && m_player->m_nPlayingTrack >= 0) ++starts;
    last = m_player->m_nPlayingTrack;
    return starts == 4;  // A, B, A, and B starting again
  }));
  m_player->Stop();
  const fbtest::Capture out = Output();
  // Tenths of a second by their tone: 440 Hz, 880 Hz; the sequence of runs is A, B, A(, B).
  std::vector<int> runs;
  for (std::size_t f = 0; f + 4410 <= out.Frames(); f += 4410) {
    const double hz = out.Hz(f, 4410);
    const int tone = std::abs(hz - 440) < 10 ? 0 : std::abs(hz - 880) < 10 ? 1 : -1;
    if (tone >= 0 && (runs.empty() || runs.back() != tone)) runs.push_back(tone);
  }
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(std::vector<int>(runs.begin(), runs.begin() + 3), (std::vector<int>{0, 1, 0}));
  EXPECT_NEAR(out.Seconds(), 1.5, 0.35);
}

TEST_F(DirectShowTrackTest, ATenSecondTrackFadesInAndOut) {
  ASSERT_TRUE(m_player->AddTrack(Tone("long.wav", 440, 10.0).c_str(), 0, 2, 0, 100));
  m_player->Play(false, true);
  ASSERT_TRUE(RunFramesUntil([&] { return m_capture.Seconds() > 10.3; }));
  m_player->Stop();
  const fbtest::Capture out = Output();
  ASSERT_GT(out.Seconds(), 9.5);
  const double full = 0.5 / std::sqrt(2.0);
  auto level = [&](double seconds) { return out.Rms(static_cast<std::size_t>(seconds * 44100), 2205) / full; };
  // Rising over the first second (the law makes low percents quiet), full from 1 s to 8 s,
  // falling over the last two.
  EXPECT_LT(level(0.05), 0.1);
  EXPECT_LT(level(0.4), level(0.8));
  EXPECT_NEAR(level(2.0), 1.0, 0.03);
  EXPECT_NEAR(level(7.5), 1.0, 0.03);
  EXPECT_LT(level(8.7), 0.9);
  EXPECT_LT(level(9.6), level(8.7));
  EXPECT_LT(level(9.9), 0.25);
}
