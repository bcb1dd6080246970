/*
 * Drives the filter graph through its COM interfaces and judges it by the sound it produces. Tones
 * of known pitch, length and level are written to a fresh directory, played into a raw capture
 * file, and the capture is measured. The sink setting is process-wide and read by RenderFile, so a
 * test with several Graph objects renders each one before it constructs the next.
 */
#include "Platform/CodePages.h"
#include "Platform/DShow.h"
#include "Platform/Synchronization.h"
#include "Platform/Threads.h"

#include "MediaFixtures.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  // n includes the terminator, which the resize below removes again.
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
  w.resize(static_cast<std::size_t>(n - 1));
  return w;
}

// One graph with all its interfaces, its audio captured to a raw file.
struct Graph {
  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* event = nullptr;
  IMediaPosition* position = nullptr;
  IBasicAudio* audio = nullptr;
  fbtest::CaptureFile capture;

  explicit Graph(const fs::path& raw) : capture(raw) {
    // Must precede Render, which is when the graph reads the setting.
    platform::SetDirectShowAudioSink(capture.Sink());
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&builder)),
              S_OK);
    // Each successful query adds a reference, matched by one Release in the destructor.
    builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&event));
    builder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position));
    builder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio));
  }
  ~Graph() {
    // Dropping the last reference shuts the pipeline down. The capture member is destroyed only
    // after this body, so it outlives the sink writing to it.
    for (IUnknown* i : std::initializer_list<IUnknown*>{audio, position, event, control, builder})
      if (i) i->Release();
    platform::SetDirectShowAudioSink("");
  }
  HRESULT Render(const fs::path& file) { return builder->RenderFile(Wide(file.string()).c_str(), nullptr); }
  // Folds a timeout into -1, so a test can compare one value for both "nothing happened" and an
  // event code.
  LONG WaitForEvent(LONG ms = static_cast<LONG>(fbtest::kPatienceMs)) {
    LONG code = -1;
    const HRESULT hr = event->WaitForCompletion(ms, &code);
    return hr == E_ABORT ? -1 : code;
  }
  double Position() {
    // Starts at -1, which no successful call returns, so a failed query stands out in later
    // comparisons too.
    REFTIME t = -1;
    EXPECT_EQ(position->get_CurrentPosition(&t), S_OK);
    return t;
  }
  fbtest::Capture Output() const { return fbtest::Capture::Read(capture.Path()); }
};

class FilterGraphTest : public ::testing::Test {
 protected:
  // The tone's amplitude is fixed at 0.5, on which the expected levels in the tests rest.
  fs::path Tone(const std::string& name, double hz, double seconds) {
    const fs::path file = m_dir / name;
    std::string why;
    EXPECT_TRUE(fbtest::MakeTone(file, hz, seconds, 0.5, &why)) << why;
    return file;
  }
  fs::path m_dir = fbtest::FreshDir("dshow");
};

}  // namespace

TEST_F(FilterGraphTest, PlaysWhatTheEncodersMade) {
  for (const char* extension : {".wav", ".mp3", ".flac"}) {
    SCOPED_TRACE(extension);
    const fs::path file = Tone(std::string("tone") + extension, 440, 1.0);
    Graph g(m_dir / (std::string("out") + extension + ".raw"));
    ASSERT_EQ(g.Render(file), S_OK);
    REFTIME length = 0;
    EXPECT_EQ(g.position->get_Duration(&length), S_OK);
    EXPECT_NEAR(length, 1.0, 0.08);  // MP3 adds its encoder delay and padding
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.WaitForEvent(), EC_COMPLETE);
    const fbtest::Capture out = g.Output();
    EXPECT_NEAR(out.Seconds(), 1.0, 0.1);
    EXPECT_NEAR(out.Hz(4410, 30000), 440.0, 3.0);
    // The RMS of a sine is its amplitude divided by the square root of 2, here 0.5 / 1.414 =
    // 0.354.
    EXPECT_NEAR(out.Rms(4410, 30000), 0.5 / std::sqrt(2.0), 0.02);
  }
}

TEST_F(FilterGraphTest, VolumeInHundredthsOfADecibel) {
  const fs::path file = Tone("tone.wav", 440, 0.5);
  Graph full(m_dir / "full.raw");
  ASSERT_EQ(full.Render(file), S_OK);
  full.control->Run();
  ASSERT_EQ(full.WaitForEvent(), EC_COMPLETE);

  Graph lower(m_dir / "lower.raw");
  ASSERT_EQ(lower.Render(file), S_OK);
  // The accepted range is -10000 to 0, so these are the nearest values outside it on either side.
  EXPECT_EQ(lower.audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(lower.audio->put_Volume(-10001), E_INVALIDARG);
  // Set after Render, when the sinks already hold data at full volume. Run has to remake that
  // data, or the start of the capture would be too loud.
  ASSERT_EQ(lower.audio->put_Volume(-775), S_OK);
  LONG volume = 0;
  EXPECT_EQ(lower.audio->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, -775);
  lower.control->Run();
  ASSERT_EQ(lower.WaitForEvent(), EC_COMPLETE);
  // -775 is -7.75 dB, a ratio of about 0.41. Comparing two captures cancels out the level of the
  // tone itself.
  EXPECT_NEAR(lower.Output().Rms() / full.Output().Rms(), std::pow(10.0, -7.75 / 20), 0.01);

  Graph silent(m_dir / "silent.raw");
  ASSERT_EQ(silent.Render(file), S_OK);
  silent.audio->put_Volume(-10000);
  silent.control->Run();
  ASSERT_EQ(silent.WaitForEvent(), EC_COMPLETE);
  // Silence must still be written as frames; an empty capture would otherwise pass for a silent
  // one.
  EXPECT_GT(silent.Output().Frames(), 10000u);
  // Exactly zero requires both a gain of 0 and that nothing prerolled at the old volume reaches
  // the file.
  EXPECT_EQ(silent.Output().Rms(), 0.0);
}

TEST_F(FilterGraphTest, StopKeepsThePositionAndEachEndIsReportedOnce) {
  const fs::path file = Tone("tone.wav", 440, 1.5);
  Graph g(m_dir / "out.raw");
  ASSERT_EQ(g.Render(file), S_OK);
  EXPECT_EQ(g.Position(), 0.0);
  g.control->Run();
  // Stops well short of the end at 1.5 seconds, so no completion can be pending yet.
  ASSERT_TRUE(fbtest::WaitUntil([&] { return g.Position() > 0.3; }));
  ASSERT_EQ(g.control->Stop(), S_OK);
  const double stoppedAt = g.Position();
  EXPECT_EQ(g.WaitForEvent(300), -1);  // nothing ends while stopped, and the wait goes on
  EXPECT_NEAR(g.Position(), stoppedAt, 0.05);

  g.control->Run();
  EXPECT_EQ(g.WaitForEvent(), EC_COMPLETE);
  // The one end was taken by the wait before, so a second wait must time out.
  EXPECT_EQ(g.WaitForEvent(200), -1);
  const double played = g.Output().Seconds();
  EXPECT_NEAR(played, 1.5, 0.15);  // no part played twice

  // The graph still runs after its end, so the rewound track plays on at once: the position may
  // have moved on by the time taken since the seek, never more.
  const auto seekStart = std::chrono::steady_clock::now();
  ASSERT_EQ(g.position->put_CurrentPosition(0.0), S_OK);
  const double position = g.Position();
  const double sinceSeek =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - seekStart).count();
  EXPECT_GE(position, 0.0);
  EXPECT_LE(position, sinceSeek + 0.02);
  // Run is accepted on a graph that is already running and does not disturb the playback under
  // way.
  g.control->Run();
  EXPECT_EQ(g.WaitForEvent(), EC_COMPLETE);
  // The capture holds both passes, 1.5 + 1.5 seconds.
  EXPECT_NEAR(g.Output().Seconds(), 3.0, 0.2);
}

TEST_F(FilterGraphTest, AnEndNotYetTakenIsDroppedByASeek) {
  const fs::path file = Tone("tone.wav", 440, 0.3);
  Graph g(m_dir / "out.raw");
  ASSERT_EQ(g.Render(file), S_OK);
  g.control->Run();
  // Plays to about the end without calling WaitForEvent, so a completion that has arrived is still
  // in the count when the seek comes.
  ASSERT_TRUE(fbtest::WaitUntil([&] { return g.Output().Seconds() > 0.29; }));
  ASSERT_TRUE(fbtest::WaitUntil([&] { return g.Position() > 0.29; }));
  g.control->Stop();
  g.position->put_CurrentPosition(0.0);
  // The graph's event may still be set from that end; the wait must wake, find no completion and
  // go on until its time is up.
  EXPECT_EQ(g.WaitForEvent(300), -1);
}

TEST_F(FilterGraphTest, RefusesWhatItCannotPlay) {
  const fs::path text = m_dir / "notes.mp3";
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // rendered. Its .mp3 name must not matter, since the type is found from the content.
  std::ofstream(text) << "These are not the notes you are looking for.\n";
  const fs::path wav = Tone("tone.wav", 440, 0.2);
  struct Case {
    std::string name;
    HRESULT expected;
  } cases[] = {
      {text.string(), VFW_E_UNKNOWN_FILE_TYPE},
      {(m_dir / "missing.mp3").string(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"http://127.0.0.1:1/tone.mp3", VFW_E_CANNOT_LOAD_SOURCE_FILTER},
      {"file://" + wav.string(), VFW_E_CANNOT_LOAD_SOURCE_FILTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g(m_dir / "none.raw");
    EXPECT_EQ(g.builder->RenderFile(Wide(c.name).c_str(), nullptr), c.expected);
  }
  Graph twice(m_dir / "twice.raw");
  ASSERT_EQ(twice.Render(wav), S_OK);
  // The first render succeeded and set the pipeline, so the same graph takes no second file.
  EXPECT_EQ(twice.Render(wav), VFW_E_WRONG_STATE);
}

TEST_F(FilterGraphTest, NamesAreUtf8OfAnyLength) {
  // Code page 1251 has no Japanese characters, so a path that went through the ANSI code page on
  // its way would be damaged and the file not found.
  ASSERT_TRUE(platform::SetAnsiCodePage(1251));
  fs::path folder = m_dir;
  for (const char* part : {"Über die Wiesen", "Лесная тропа", "長い名前のフォルダ", "one more folder of music"})
    for (int i = 0; i < 4; ++i) folder /= std::string(part) + " " + std::to_string(i);
  fs::create_directories(folder);
  const fs::path file = folder / "Мелодия.wav";
  ASSERT_GT(file.string().size(), 400u);
  std::string why;
  ASSERT_TRUE(fbtest::MakeTone(file, 440, 0.2, 0.5, &why)) << why;
  Graph g(m_dir / "out.raw");
  EXPECT_EQ(g.Render(file), S_OK);
  // The code page is process-wide, so it is set back to 1252 for the tests that follow.
  platform::SetAnsiCodePage(1252);
}

TEST_F(FilterGraphTest, AThreadWaitingForCompletionCanBeSuspendedAndEnded) {
  const fs::path file = Tone("tone.wav", 440, 0.2);
  Graph g(m_dir / "out.raw");
  ASSERT_EQ(g.Render(file), S_OK);
  struct Waiter {
    IMediaEvent* event;
    std::atomic<bool> started{false};
  } waiter{g.event};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* w = static_cast<Waiter*>(p);
        // Tells the test that the thread is running; it may not have entered the wait yet.
        w->started = true;
        LONG code = 0;
        // The graph is never run, so no completion comes and this wait does not end by itself.
        // INFINITE passes through LONG as -1 and is turned back inside.
        w->event->WaitForCompletion(static_cast<LONG>(INFINITE), &code);
        return 7;
      },
      &waiter, 0, nullptr);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return waiter.started.load(); }));
  // Both calls return the previous suspend count: 0 before the suspension, 1 before the resume.
  EXPECT_EQ(SuspendThread(thread), 0u);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_TRUE(TerminateThread(thread, 3));
  // The thread uses waiter and g, which live on this stack, so it must be gone before they are
  // destroyed.
  EXPECT_EQ(WaitForSingleObject(thread, fbtest::kPatienceMs), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  // 3 is the code given to TerminateThread; 7 would mean that the wait had returned.
  EXPECT_EQ(code, 3u);
  CloseHandle(thread);
}
