// Streamed music through the DirectSound ring, heard on OpenAL's wave output. Most tracks are
// made by a test reader whose every frame carries its own index (left channel the low part,
// right channel the high part), so the output shows each gap and each repeat.

#include "Sound/DirectSound.h"
#include "Sound/MusicPlayer.h"
#include "Sound/OggStream.h"
#include "Sound/SoundObject.h"
#include "Sound/SoundRead.h"
#include "Utils/Log.h"

#include "MediaFixtures.h"
#include "SoundOutput.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;

namespace {

constexpr DWORD kBytesPerSecond = 176400;

// 44100 Hz stereo 16-bit frames 0 .. frames-1, frame i as (4 * (i % 8192) - 16384,
// 500 * (i / 8192) - 13750): silence decodes to no frame at all.
class PatternReader : public CSoundRead {
 public:
  explicit PatternReader(std::uint64_t frames) : m_frames(frames) {}

  HRESULT Open(UINT, const char*) override { return S_OK; }
  HRESULT Reset() override {
    m_at = 0;
    return S_OK;
  }
  HRESULT Read(UINT nMaxBytes, BYTE* pDest, UINT* pnRead) override {
    const int call = m_calls++;
    readsOnThread.push_back(std::this_thread::get_id());
    if (onRead) onRead();
    if (delay && delay(call) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay(call)));
    *pnRead = 0;
    if (fail && fail(call)) return E_FAIL;
    const std::uint64_t n = std::min<std::uint64_t>(nMaxBytes / 4, m_frames - m_at);
    auto* out = reinterpret_cast<std::int16_t*>(pDest);
    for (std::uint64_t k = 0; k < n; ++k, ++m_at) {
      out[2 * k] = static_cast<std::int16_t>(4 * (m_at % 8192) - 16384);
      out[2 * k + 1] = static_cast<std::int16_t>(500 * (m_at / 8192) - 13750);
    }
    *pnRead = static_cast<UINT>(n * 4);
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }
  DWORD GetSize() override { return static_cast<DWORD>(m_frames * 4); }
  WAVEFORMATEX GetFormat() override {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = kBytesPerSecond;
    return wfx;
  }
  std::uint64_t RemainingSamples() override { return m_frames - m_at; }

  std::function<int(int)> delay;  // milliseconds the read of that call number takes
  std::function<bool(int)> fail;  // whether the read of that call number fails
  std::function<void()> onRead;   // runs at each read, under the stream's lock
  std::vector<std::thread::id> readsOnThread;

 private:
  std::uint64_t m_frames;
  std::uint64_t m_at = 0;
  int m_calls = 0;
};

// A quiet 11025 Hz mono track: its 3-second ring is smaller than the 44.1 kHz refill level.
class LowRateReader : public CSoundRead {
 public:
  explicit LowRateReader(std::uint64_t frames) : m_frames(frames) {}

  HRESULT Open(UINT, const char*) override { return S_OK; }
  HRESULT Reset() override {
    m_at = 0;
    return S_OK;
  }
  HRESULT Read(UINT nMaxBytes, BYTE* pDest, UINT* pnRead) override {
    const std::uint64_t n = std::min<std::uint64_t>(nMaxBytes / 2, m_frames - m_at);
    std::memset(pDest, 0, n * 2);
    m_at += n;
    *pnRead = static_cast<UINT>(n * 2);
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }
  DWORD GetSize() override { return static_cast<DWORD>(m_frames * 2); }
  WAVEFORMATEX GetFormat() override { return {WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0}; }
  std::uint64_t RemainingSamples() override { return m_frames - m_at; }

 private:
  std::uint64_t m_frames;
  std::uint64_t m_at = 0;
};

// The frame index a stereo output frame carries, or -1.
long long FrameIndex(const fbtest::Wav& wav, std::size_t f) {
  const double low = (wav.At(f, 0) + 16384) / 4.0, high = (wav.At(f, 1) + 13750) / 500.0;
  if (std::abs(low - std::round(low)) > 0.3 || std::abs(high - std::round(high)) > 0.2 || low < 0 || high < 0)
    return -1;
  return static_cast<long long>(std::round(high)) * 8192 + static_cast<long long>(std::round(low));
}

class OggStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // OpenAL reads its configuration once: the wave output, without dither, so frames come out exact.
    const fs::path conf = fbtest::TestRoot() / "alsoft.conf";
    std::ofstream(conf) << "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\n"
                        << "hrtf = false\ndither = false\nperiod_size = 512\n[wave]\nfile = " << Output().string() << "\n";
    setenv("ALSOFT_CONF", conf.c_str(), 1);
  }
  static fs::path Output() { return fbtest::TestRoot() / "music.wav"; }

  void SetUp() override { ASSERT_EQ(InitDirectSound(nullptr), S_OK); }
  void TearDown() override { ReleaseDirectSound(); }

  // Ends the output and reads what it wrote.
  fbtest::Wav Heard() {
    m_stream.reset();
    m_player.reset();
    ReleaseDirectSound();
    return fbtest::ReadWav(Output());
  }

  template <class Reader>
  std::unique_ptr<COggStream> Stream(std::unique_ptr<Reader> reader, Reader** keep = nullptr) {
    if (keep) *keep = reader.get();
    auto s = std::make_unique<COggStream>();
    EXPECT_TRUE(s->Init());
    EXPECT_TRUE(s->OpenReader(std::move(reader)));
    return s;
  }

  std::unique_ptr<COggStream> m_stream;
  std::unique_ptr<CMusicPlayer> m_player;
};

}  // namespace

TEST_F(OggStreamTest, TheRingHoldsThreeSecondsAndPlayPrefillsTwoChunks) {
  PatternReader* reader = nullptr;
  m_stream = Stream(std::make_unique<PatternReader>(441000), &reader);
  EXPECT_EQ(m_stream->m_pStream->GetRingSize(), 529200u);
  m_stream->Play(false);
  ASSERT_GE(reader->readsOnThread.size(), 2u);
  EXPECT_EQ(reader->readsOnThread[0], std::this_thread::get_id());
  EXPECT_EQ(reader->readsOnThread[1], std::this_thread::get_id());
  // Everything after the two prefill chunks (81920 bytes) was read by the decoder thread.
  ASSERT_TRUE(fbtest::WaitUntil([&] { return reader->readsOnThread.size() > 3; }));
  for (std::size_t i = 2; i < reader->readsOnThread.size(); ++i)
    EXPECT_NE(reader->readsOnThread[i], std::this_thread::get_id()) << i;
}

TEST_F(OggStreamTest, ALowRateMonoTrackSmallerThanTheRefillLevelPlaysToItsEnd) {
  LowRateReader* reader = nullptr;
  m_stream = Stream(std::make_unique<LowRateReader>(4 * 11025), &reader);  // 88200 bytes
  ASSERT_EQ(m_stream->m_pStream->GetRingSize(), 66150u);
  m_stream->Play(false);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !m_stream->IsPlaying(); }));
  EXPECT_EQ(reader->RemainingSamples(), 0u);
  EXPECT_TRUE(m_stream->m_pStream->m_bEnded);  // ended, not given up
  EXPECT_EQ(GetMainLog().GetText().find("OggStream::Run NumFails >= 10"), std::string::npos);
}

TEST_F(OggStreamTest, ALoopedTrackComesOutWholeForTwentyFiveSeconds) {
  constexpr std::uint64_t kFrames = 441000;  // 10 s
  m_stream = Stream(std::make_unique<PatternReader>(kFrames));
  m_stream->Play(true);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return m_stream->m_pStream->GetPlayed() > 25ull * kBytesPerSecond; }));
  EXPECT_TRUE(m_stream->IsPlaying());
  m_stream->Stop();
  const fbtest::Wav wav = Heard();
  std::size_t first = 0;
  while (first < wav.Frames() && FrameIndex(wav, first) != 0) ++first;
  ASSERT_LT(first, wav.Frames());
  std::size_t run = 0;
  long long expect = 0;
  for (std::size_t f = first; f < wav.Frames() && FrameIndex(wav, f) == expect; ++f, ++run)
    expect = (expect + 1) % static_cast<long long>(kFrames);
  EXPECT_GE(run, 25u * 44100u);  // no gap, no repeat, three times round
}

TEST_F(OggStreamTest, AOneShotEndsWithATenthOfSilenceAndStops) {
  m_stream = Stream(std::make_unique<PatternReader>(44100));
  m_stream->Play(false);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return m_stream->m_nState == COggStream::StateDraining; }));
  EXPECT_EQ(m_stream->m_pStream->GetTotalWritten(), 176400u + 17640u);
  EXPECT_TRUE(m_stream->IsPlaying());
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !m_stream->IsPlaying(); }));
  EXPECT_EQ(m_stream->m_nState, COggStream::StateStopped);
  EXPECT_FALSE(m_stream->m_pStream->IsBufferPlaying());
  EXPECT_TRUE(m_stream->m_pStream->m_bEnded);
  const fbtest::Wav wav = Heard();
  long long last = -1;
  std::size_t frames = 0;
  for (std::size_t f = 0; f < wav.Frames(); ++f)
    if (const long long i = FrameIndex(wav, f); i >= 0) {
      EXPECT_EQ(i, last + 1);
      last = i;
      ++frames;
    }
  EXPECT_EQ(frames, 44100u);
}

TEST_F(OggStreamTest, AnUnderrunStopsTheRingAndTheDecoderStartsItAgain) {
  PatternReader* reader = nullptr;
  m_stream = Stream(std::make_unique<PatternReader>(4 * 44100), &reader);
  // Reads 2 to 5 come slower than they play: the ring runs dry once.
  reader->delay = [](int call) { return call >= 2 && call < 6 ? 400 : 0; };
  m_stream->Play(false);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return m_stream->m_pStream->m_bEnded.load() || !m_stream->IsPlaying(); }));
  EXPECT_TRUE(m_stream->IsPlaying());  // an underrun, not the end
  ASSERT_TRUE(fbtest::WaitUntil([&] { return m_stream->m_pStream->IsBufferPlaying() || !m_stream->IsPlaying(); }));
  EXPECT_TRUE(m_stream->IsPlaying());
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !m_stream->IsPlaying(); }));
  EXPECT_EQ(reader->RemainingSamples(), 0u);
  const fbtest::Wav wav = Heard();
  long long last = -1;
  for (std::size_t f = 0; f < wav.Frames(); ++f)
    if (const long long i = FrameIndex(wav, f); i > last) last = i;
  EXPECT_EQ(last, 4 * 44100 - 1);  // played to its end after the restart
}

// The decoder counts its failed fills over its whole life: ten scattered ones end it for good,
// the track silent before its end.
TEST_F(OggStreamTest, TenFailedFillsInAllEndTheDecoder) {
  PatternReader* reader = nullptr;
  m_stream = Stream(std::make_unique<PatternReader>(30 * 44100), &reader);
  reader->fail = [](int call) { return call > 2 && call % 3 == 0; };  // one in three, never two in a row
  m_stream->Play(false);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !m_stream->IsPlaying(); }));
  EXPECT_NE(GetMainLog().GetText().find("OggStream::Run NumFails >= 10\n"), std::string::npos);
  EXPECT_NE(GetMainLog().GetText().find("m_pOggStream->Read FAILED: 80004005\n"), std::string::npos);
  EXPECT_EQ(reader->readsOnThread.size(), 31u);  // the tenth failure is call 30
  EXPECT_GT(reader->RemainingSamples(), 0u);
  EXPECT_FALSE(m_stream->m_pStream->IsBufferPlaying());
  m_stream.reset();

  m_stream = Stream(std::make_unique<PatternReader>(30 * 44100), &reader);
  reader->fail = [](int call) { return call >= 4; };
  m_stream->Play(true);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !m_stream->IsPlaying(); }));
  EXPECT_NE(GetMainLog().GetText().find("OggStream::Run NumFails >= 10\n"), std::string::npos);
  EXPECT_FALSE(m_stream->m_pStream->IsBufferPlaying());
}

// While it plays, the decoder tops the ring up whenever more than 81,920 bytes (0.46 s) are
// free, checking every 10 ms: after the first fill the ring is never far from full.
TEST_F(OggStreamTest, TheDecoderKeepsTheRingWithinAboutHalfASecondOfFull) {
  PatternReader* reader = nullptr;
  m_stream = Stream(std::make_unique<PatternReader>(441000), &reader);
  std::mutex lock;
  std::vector<DWORD> free;
  reader->onRead = [&] {
    const DWORD bytes = m_stream->m_pStream->GetAvailableSize();
    std::lock_guard<std::mutex> hold(lock);
    free.push_back(bytes);
  };
  m_stream->Play(false);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return m_stream->m_pStream->GetPlayed() > 3ull * kBytesPerSecond; }));
  m_stream->Stop();
  std::lock_guard<std::mutex> hold(lock);
  auto full = std::find_if(free.begin(), free.end(), [](DWORD f) { return f <= COggStream::kRefillFree + COggStream::kChunkSize; });
  ASSERT_NE(full, free.end()) << "the ring never filled";
  // Half a second of room for a decoder thread scheduled late on a busy machine.
  const DWORD bound = COggStream::kRefillFree + kBytesPerSecond / 2;
  std::size_t refills = 0;
  for (auto f = full; f != free.end(); ++f, ++refills) EXPECT_LE(*f, bound) << "read " << (f - free.begin());
  EXPECT_GT(refills, 10u);
}

// Play sets the state after its two prefill fills, so a looped track shorter than a chunk meets
// its end in the prefill while the state is still stopped: its first pass is followed by at
// least a tenth of a second of silence (more when the decoder comes late to a busy machine), the
// later passes by the next at once.
TEST_F(OggStreamTest, PlaySetsItsStateAfterThePrefill) {
  constexpr long long kFrames = 5000;  // 20,000 bytes
  m_stream = Stream(std::make_unique<PatternReader>(kFrames));
  m_stream->Play(true);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return m_stream->m_pStream->GetPlayed() > kBytesPerSecond; }));
  m_stream->Stop();
  const fbtest::Wav wav = Heard();
  std::size_t f = 0;
  auto toPassStart = [&] {
    while (f < wav.Frames() && FrameIndex(wav, f) != 0) ++f;
    return f < wav.Frames();
  };
  auto wholePass = [&] {
    for (long long i = 0; i < kFrames; ++i, ++f)
      if (f >= wav.Frames() || FrameIndex(wav, f) != i) return false;
    return true;
  };
  ASSERT_TRUE(toPassStart());
  ASSERT_TRUE(wholePass()) << "the first pass";
  std::size_t silent = 0;
  while (f < wav.Frames() && FrameIndex(wav, f) < 0) ++f, ++silent;
  EXPECT_GE(silent, 4410u) << "the tenth of a second after the first pass";
  ASSERT_TRUE(toPassStart());
  ASSERT_TRUE(wholePass());
  ASSERT_TRUE(wholePass()) << "a later pass follows the one before at once";
}

TEST_F(OggStreamTest, StartsAndStopsInAnyOrderAndTheLastPlayStillEnds) {
  PatternReader* reader = nullptr;
  m_stream = Stream(std::make_unique<PatternReader>(22050), &reader);
  for (int i = 0; i < 30; ++i) {
    m_stream->Play(i % 2 == 0);
    if (i % 3 == 0) m_stream->Stop();
  }
  m_stream->Play(false);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !m_stream->IsPlaying(); }));
  EXPECT_EQ(reader->RemainingSamples(), 0u);
  EXPECT_FALSE(m_stream->m_pStream->IsBufferPlaying());
}

TEST_F(OggStreamTest, AnOggTrackOfThePlayerStreamsFromItsFile) {
  const fs::path file = fbtest::FreshDir("ogg") / "tone.ogg";
  std::string why;
  ASSERT_TRUE(fbtest::MakeTone(file, 440, 1.0, 0.5, &why)) << why;
  m_player = std::make_unique<CMusicPlayer>();
  ASSERT_TRUE(m_player->AddTrack(file.c_str(), 0, 1, 0, 100));
  EXPECT_FALSE(m_player->AddTrack((file.string() + ".missing").c_str(), 0, 1, 0, 100));
  ASSERT_EQ(m_player->m_tracks.size(), 1u);
  COggStream& stream = *m_player->m_tracks[0]->m_pOggStream;
  EXPECT_EQ(stream.m_pStream->GetRingSize(), 529200u);
  EXPECT_NEAR(stream.GetDuration(), 1.0, 0.01);
  m_player->SetVolume(100);
  m_player->Play(false, false);
  EXPECT_TRUE(m_player->m_tracks[0]->IsPlaying());
  // The track ends; the player then starts it again (a one-track playlist).
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    m_player->ProcessCommands();
    return stream.m_pStream->m_bEnded.load();
  }));
  const fbtest::Wav wav = Heard();
  EXPECT_NEAR(fbtest::ToneLevel(wav, 0) / 32768.0, 0.5 / std::sqrt(2.0), 0.03);
}

TEST_F(OggStreamTest, AWaveTrackPlaysAsASoundObject) {
  const fs::path file = fbtest::FreshDir("wave") / "tone.wav";
  ASSERT_TRUE(fbtest::MakeTone(file, 440, 0.5));
  m_player = std::make_unique<CMusicPlayer>();
  ASSERT_TRUE(m_player->AddTrack(file.c_str(), 0, 0, 0, 100));
  MusicTrack& track = *m_player->m_tracks[0];
  ASSERT_NE(track.m_pSoundObject, nullptr);
  EXPECT_NEAR(track.GetDuration(), 0.5, 0.01);
  track.SetVolume(70);
  LONG volume = 0;
  track.m_pSoundObject->m_pDSBuffer->GetVolume(&volume);
  EXPECT_EQ(volume, -775);
  track.ToggleMute();
  track.m_pSoundObject->m_pDSBuffer->GetVolume(&volume);
  EXPECT_EQ(volume, -10000);
  track.ToggleMute();
  track.m_pSoundObject->m_pDSBuffer->GetVolume(&volume);
  EXPECT_EQ(volume, -775);
  track.Play(false);
  EXPECT_TRUE(track.IsPlaying());
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !track.IsPlaying(); }));
  track.Stop();
  EXPECT_EQ(track.m_pSoundObject->m_bPlaying, 0u);
}

TEST_F(OggStreamTest, ATrackWhoseRangeReachesBelowNoughtGoesSilentThere) {
  // Range -100 .. 100: 25 percent maps to -50, which is silence, not a volume kept from before.
  const fs::path wave = fbtest::FreshDir("range") / "tone.wav", ogg = wave.parent_path() / "tone.ogg";
  std::string why;
  ASSERT_TRUE(fbtest::MakeTone(wave, 440, 0.5));
  ASSERT_TRUE(fbtest::MakeTone(ogg, 440, 0.5, 0.5, &why)) << why;
  m_player = std::make_unique<CMusicPlayer>();
  ASSERT_TRUE(m_player->AddTrack(wave.c_str(), 0, 0, -100, 100));
  ASSERT_TRUE(m_player->AddTrack(ogg.c_str(), 0, 1, -100, 100));
  for (auto& track : m_player->m_tracks) {
    LPDIRECTSOUNDBUFFER buffer = track->m_pSoundObject ? track->m_pSoundObject->m_pDSBuffer
                                                       : track->m_pOggStream->m_pStream->m_pSoundBuffer;
    track->SetVolume(100);
    LONG volume = DSBVOLUME_MIN;
    buffer->GetVolume(&volume);
    EXPECT_EQ(volume, 0);
    track->SetVolume(25);
    buffer->GetVolume(&volume);
    EXPECT_EQ(volume, DSBVOLUME_MIN) << (track->m_pSoundObject ? "wave" : "ogg");
  }
}
