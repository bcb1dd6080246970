// What the layer sends to the output, measured on OpenAL's wave output: volume law, stereo
// pass-through, the 3-D distance law, sides and the playback rate.

#include "SoundDevice.h"

#include <cfloat>
#include <cmath>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Output = SoundDeviceTest;

constexpr double kTolerance = 0.35;  // dB

// Level of a short mono tone played once at a volume, on a fresh device.
class OutputLevels : public SoundDeviceTest {
 protected:
  double PlayedLevel(LONG volume) {
    SetUp();
    LPDIRECTSOUNDBUFFER b = MakeBuffer(fbtest::Sine(1000, 0.3), 1, DSBCAPS_CTRLVOLUME);
    EXPECT_EQ(b->SetVolume(volume), DS_OK);
    PlayToEnd(b);
    const fbtest::Wav wav = Finish();
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.channels, 2u);
    return fbtest::ToneLevel(wav, 0);
  }
};

TEST_F(OutputLevels, VolumeFollowsHundredthsOfADecibel) {
  TearDown();
  const double full = PlayedLevel(0);
  ASSERT_GT(full, 1000);
  for (LONG v : {-600L, -1505L, -2614L, -5000L}) {
    EXPECT_NEAR(fbtest::Decibels(PlayedLevel(v), full), v / 100.0, kTolerance) << v;
  }
  EXPECT_EQ(PlayedLevel(DSBVOLUME_MIN), 0.0) << "-10000 is silence";
}

TEST_F(Output, StereoBuffersPassThroughUnchanged) {
  // Left: a tone; right: silence.
  std::vector<int16_t> samples = fbtest::Sine(500, 0.3, 2, 12000);
  for (size_t i = 1; i < samples.size(); i += 2) samples[i] = 0;
  LPDIRECTSOUNDBUFFER b = MakeBuffer(samples, 2, DSBCAPS_CTRLVOLUME);
  PlayToEnd(b);
  const fbtest::Wav wav = Finish();
  const double left = fbtest::ToneLevel(wav, 0, 0);
  EXPECT_NEAR(left, 12000 / std::sqrt(2.0), 12000 * 0.01) << "full level";
  EXPECT_LT(fbtest::ToneLevel(wav, 1, 0), 1.0) << "no crosstalk";
}

// A mono tone straight ahead of the listener at a distance, with a listener roll-off factor.
class DistanceLaw : public SoundDeviceTest {
 protected:
  double LevelAt(float distance, float rolloff, float minimum, float maximum) {
    SetUp();
    LPDIRECTSOUND3DLISTENER l = Listener();
    EXPECT_EQ(l->SetRolloffFactor(rolloff, DS3D_IMMEDIATE), DS_OK);
    LPDIRECTSOUNDBUFFER b = MakeBuffer(fbtest::Sine(1000, 0.3), 1, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
    LPDIRECTSOUND3DBUFFER b3 = ThreeD(b);
    EXPECT_EQ(b3->SetMinDistance(minimum, DS3D_IMMEDIATE), DS_OK);
    EXPECT_EQ(b3->SetMaxDistance(maximum, DS3D_IMMEDIATE), DS_OK);
    EXPECT_EQ(b3->SetPosition(0, 0, distance, DS3D_IMMEDIATE), DS_OK);
    PlayToEnd(b);
    const fbtest::Wav wav = Finish();
    const double left = fbtest::ToneLevel(wav, 0), right = fbtest::ToneLevel(wav, 1);
    EXPECT_NEAR(fbtest::Decibels(left, right), 0.0, 0.1) << "straight ahead is in the middle";
    return left;
  }
};

TEST_F(DistanceLaw, SixDecibelsPerDoublingScaledByTheRolloff) {
  TearDown();
  for (float rolloff : {1.0f, 2.0f}) {
    const double near = LevelAt(2, rolloff, 2, 8);
    ASSERT_GT(near, 500);
    EXPECT_NEAR(fbtest::Decibels(LevelAt(1, rolloff, 2, 8), near), 0.0, kTolerance) << "inside the minimum";
    EXPECT_NEAR(fbtest::Decibels(LevelAt(4, rolloff, 2, 8), near), -6.02 * rolloff, kTolerance) << rolloff;
    EXPECT_NEAR(fbtest::Decibels(LevelAt(8, rolloff, 2, 8), near), -12.04 * rolloff, kTolerance) << rolloff;
    EXPECT_NEAR(fbtest::Decibels(LevelAt(40, rolloff, 2, 8), near), -12.04 * rolloff, kTolerance)
        << "no fall beyond the maximum";
  }
  const double unattenuated = LevelAt(0.5f, 1, FLT_MAX, FLT_MAX);
  EXPECT_NEAR(fbtest::Decibels(LevelAt(1000, 1, FLT_MAX, FLT_MAX), unattenuated), 0.0, kTolerance)
      << "FLT_MAX distances attenuate nothing";
}

TEST_F(Output, SourceOnTheRightSwapsSidesWhenTheListenerTurns) {
  // DirectSound's frame: x right, y up, z ahead. A source at +x is on the right of a listener
  // looking along +z, and on its left once it looks along -z.
  LPDIRECTSOUND3DLISTENER l = Listener();
  LPDIRECTSOUNDBUFFER b = MakeBuffer(fbtest::Sine(700, 0.3), 1, DSBCAPS_CTRL3D);
  ASSERT_EQ(ThreeD(b)->SetPosition(3, 0, 0, DS3D_IMMEDIATE), DS_OK);
  PlayToEnd(b);
  fbtest::Wav wav = Finish();
  EXPECT_GT(fbtest::Decibels(fbtest::ToneLevel(wav, 1), fbtest::ToneLevel(wav, 0)), 6.0) << "right louder";

  SetUp();
  l = Listener();
  ASSERT_EQ(l->SetOrientation(0, 0, -1, 0, 1, 0, DS3D_IMMEDIATE), DS_OK);
  b = MakeBuffer(fbtest::Sine(700, 0.3), 1, DSBCAPS_CTRL3D);
  ASSERT_EQ(ThreeD(b)->SetPosition(3, 0, 0, DS3D_IMMEDIATE), DS_OK);
  PlayToEnd(b);
  wav = Finish();
  EXPECT_GT(fbtest::Decibels(fbtest::ToneLevel(wav, 0), fbtest::ToneLevel(wav, 1)), 6.0) << "left louder";
}

TEST_F(Output, DeferredListenerMovesOnlyAtTheCommit) {
  // The listener is moved deferred to a place where the source would be on its left; without
  // a commit the source stays on the right.
  LPDIRECTSOUND3DLISTENER l = Listener();
  LPDIRECTSOUNDBUFFER b = MakeBuffer(fbtest::Sine(700, 0.3), 1, DSBCAPS_CTRL3D);
  ASSERT_EQ(ThreeD(b)->SetPosition(3, 0, 0, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(l->SetPosition(6, 0, 0, DS3D_DEFERRED), DS_OK);
  PlayToEnd(b);
  fbtest::Wav wav = Finish();
  EXPECT_GT(fbtest::Decibels(fbtest::ToneLevel(wav, 1), fbtest::ToneLevel(wav, 0)), 6.0);

  SetUp();
  l = Listener();
  b = MakeBuffer(fbtest::Sine(700, 0.3), 1, DSBCAPS_CTRL3D);
  ASSERT_EQ(ThreeD(b)->SetPosition(3, 0, 0, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(l->SetPosition(6, 0, 0, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(l->CommitDeferredSettings(), DS_OK);
  PlayToEnd(b);
  wav = Finish();
  EXPECT_GT(fbtest::Decibels(fbtest::ToneLevel(wav, 0), fbtest::ToneLevel(wav, 1)), 6.0);

  // A deferred move of the buffer waits too, whatever the listener does at once meanwhile.
  SetUp();
  l = Listener();
  b = MakeBuffer(fbtest::Sine(700, 0.3), 1, DSBCAPS_CTRL3D);
  LPDIRECTSOUND3DBUFFER b3 = ThreeD(b);
  ASSERT_EQ(b3->SetPosition(3, 0, 0, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(b3->SetPosition(-3, 0, 0, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(l->SetRolloffFactor(0.5f, DS3D_IMMEDIATE), DS_OK);
  PlayToEnd(b);
  wav = Finish();
  EXPECT_GT(fbtest::Decibels(fbtest::ToneLevel(wav, 1), fbtest::ToneLevel(wav, 0)), 6.0) << "still on the right";
}

// Frames of the output whose level is above half of the loudest block.
size_t LoudFrames(const fbtest::Wav& wav) {
  const std::vector<double> levels = fbtest::BlockLevels(wav, 0, 100);
  double peak = 0;
  for (double v : levels) peak = std::max(peak, v);
  size_t n = 0;
  for (double v : levels) n += v > peak / 2 ? 100 : 0;
  return n;
}

TEST_F(Output, FrequencySetsThePlaybackRate) {
  LPDIRECTSOUNDBUFFER b = MakeBuffer(fbtest::Sine(300, 0.4), 1, DSBCAPS_CTRLFREQUENCY);
  PlayToEnd(b);
  const size_t normal = LoudFrames(Finish());
  EXPECT_NEAR(double(normal), 0.4 * 44100, 0.02 * 44100);

  SetUp();
  b = MakeBuffer(fbtest::Sine(300, 0.4), 1, DSBCAPS_CTRLFREQUENCY);
  ASSERT_EQ(b->SetFrequency(88200), DS_OK);
  PlayToEnd(b);
  EXPECT_NEAR(double(LoudFrames(Finish())), 0.2 * 44100, 0.02 * 44100) << "twice the rate, half the time";
}

TEST_F(Output, PrimaryVolumeScalesTheOutput) {
  LPDIRECTSOUNDBUFFER b = MakeBuffer(fbtest::Sine(1000, 0.3), 1, 0);
  PlayToEnd(b);
  const double full = fbtest::ToneLevel(Finish(), 0);

  SetUp();
  DSBUFFERDESC desc{sizeof desc, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME, 0, 0, nullptr, DS3DALG_DEFAULT};
  LPDIRECTSOUNDBUFFER primary = nullptr;
  ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  m_owned.push_back(primary);
  ASSERT_EQ(primary->SetVolume(-1000), DS_OK);
  b = MakeBuffer(fbtest::Sine(1000, 0.3), 1, 0);
  PlayToEnd(b);
  EXPECT_NEAR(fbtest::Decibels(fbtest::ToneLevel(Finish(), 0), full), -10.0, kTolerance);
}

TEST_F(Output, LoopingBufferPlaysWithoutGaps) {
  // A 0.1 s loop of a tone whose period divides it, played for half a second or more:
  // every block of the played part is at full level.
  LPDIRECTSOUNDBUFFER b = MakeBuffer(fbtest::Sine(450, 0.1), 1, 0);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  int laps = 0;
  DWORD last = PlayCursor(b);
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    const DWORD now = PlayCursor(b);
    if (now < last) ++laps;
    last = now;
    return laps >= 6;
  }));
  ASSERT_EQ(b->Stop(), DS_OK);
  const fbtest::Wav wav = Finish();
  const std::vector<double> levels = fbtest::BlockLevels(wav, 0, 100);
  double peak = 0;
  for (double v : levels) peak = std::max(peak, v);
  size_t first = 0, last_ = levels.size();
  while (first < levels.size() && levels[first] < peak / 2) ++first;
  while (last_ > first && levels[last_ - 1] < peak / 2) --last_;
  ASSERT_GT(last_ - first, 441u * 5 / 100) << "at least half a second played";
  for (size_t i = first + 1; i + 1 < last_; ++i) EXPECT_GT(levels[i], peak * 0.9) << "block " << i;
}

TEST_F(Output, AOneShotTurnedLoopingPlaysOnWithoutAGap) {
  // 0.1 s, all of it queued by the first Play: the feeder sleeps until just after its end.
  // Turned looping while it plays, it must carry on from the end without a silent frame.
  std::vector<int16_t> samples(4410 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(1000 + i / 2);
  LPDIRECTSOUNDBUFFER b = MakeBuffer(samples, 2, 0);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return PlayCursor(b) > 4 * 441; }));  // the feeder has looked
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  int laps = 0;
  DWORD last = PlayCursor(b);
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    const DWORD now = PlayCursor(b);
    if (now < last) ++laps;
    last = now;
    return laps >= 3;
  }));
  ASSERT_EQ(b->Stop(), DS_OK);
  const fbtest::Wav wav = Finish();
  size_t first = 0;
  while (first < wav.Frames() && wav.At(first, 0) == 0) ++first;
  ASSERT_LT(first + 3 * 4410, wav.Frames());
  int silent = 0;
  for (size_t f = first; f < first + 3 * 4410; ++f) silent += wav.At(f, 0) == 0;
  EXPECT_EQ(silent, 0) << "silent frames in the first three laps";
}

TEST_F(Output, RingWrittenWhilePlayingComesOutWhole) {
  // A stereo ring of 0.3 s, played looping while the test writes a counter into it up to the
  // play cursor, as a stream does: the output carries the counter unchanged.
  constexpr DWORD kRing = 13230 * 4;
  constexpr int kFrames = 44100 * 2;  // two seconds, more than six laps
  auto value = [](int n) { return static_cast<int16_t>(1 + n % 30000); };
  LPDIRECTSOUNDBUFFER ring = MakeBuffer(std::vector<int16_t>(kRing / 2), 2, DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2);
  int written = 0;  // frames
  DWORD at = 0;     // the next byte to write
  auto write = [&](DWORD bytes) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(ring->Lock(at, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    for (auto [p, n] : {std::pair{p1, n1}, std::pair{p2, n2}}) {
      auto* frames = static_cast<int16_t*>(p);
      for (DWORD i = 0; i < n / 4; ++i, ++written) frames[2 * i] = frames[2 * i + 1] = value(written);
    }
    ring->Unlock(p1, n1, p2, n2);
    at = (at + bytes) % kRing;
  };
  write(kRing / 2);
  ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ULONGLONG played = 0;
  DWORD lastPlay = 0;
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    DWORD play = 0;
    ring->GetCurrentPosition(&play, nullptr);
    played += (play + kRing - lastPlay) % kRing;
    lastPlay = play;
    const DWORD free = (play + kRing - at) % kRing;
    const DWORD bytes = std::min<DWORD>(free / 4 * 4, static_cast<DWORD>(kFrames - written) * 4);
    if (bytes > 0) write(bytes);
    return written == kFrames && played >= static_cast<ULONGLONG>(kFrames) * 4;
  }));
  ASSERT_EQ(ring->Stop(), DS_OK);
  const fbtest::Wav wav = Finish();
  // Frames of silence would be an underrun of a stalled machine, which delays the data but
  // loses none: they are skipped, and the counter must run on without a gap or a repeat.
  int n = 0, bad = 0;
  for (size_t f = 0; f < wav.Frames() && n < kFrames && bad < 5; ++f) {
    if (wav.At(f, 0) == 0 && wav.At(f, 1) == 0) continue;
    if (wav.At(f, 0) != value(n) || wav.At(f, 1) != value(n)) {
      ADD_FAILURE() << "frame " << n << ": " << wav.At(f, 0) << ", " << wav.At(f, 1) << " for " << value(n);
      ++bad;
    }
    ++n;
  }
  EXPECT_EQ(n, kFrames) << "all of it came out";
}

// The device's feeder thread, 0 when there is none.
pid_t FeederTid() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "dsound-feeder") return static_cast<pid_t>(std::stoi(task.path().filename().string()));
  }
  return 0;
}

// How often the thread has gone to sleep.
long Sleeps(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

TEST_F(Output, TheFeederSleepsUntilASourceNeedsData) {
  // A looping buffer played for two seconds of its sound: the feeder tops a short one up every
  // 80 ms or more, not on a short tick (which woke it a hundred times a second), and a
  // 3-second one every 320 ms (14 sleeps when it took the short period too).
  struct Case {
    double seconds;
    long most;
  };
  for (const Case c : {Case{0.5, 30}, Case{3.0, 8}}) {
    SCOPED_TRACE(c.seconds);
    LPDIRECTSOUNDBUFFER b = MakeBuffer(fbtest::Sine(450, c.seconds), 1, 0);
    DWORD size = 0;
    {
      DSBCAPS caps{sizeof(DSBCAPS)};
      ASSERT_EQ(b->GetCaps(&caps), DS_OK);
      size = caps.dwBufferBytes;
    }
    const pid_t feeder = FeederTid();
    ASSERT_NE(feeder, 0);
    const long before = Sleeps(feeder);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ULONGLONG played = 0;
    DWORD last = 0;
    ASSERT_TRUE(fbtest::WaitUntil([&] {
      const DWORD now = PlayCursor(b);
      played += (now + size - last) % size;
      last = now;
      return played >= 88200;
    }));
    const long sleeps = Sleeps(feeder) - before;
    ASSERT_EQ(b->Stop(), DS_OK);
    EXPECT_GE(sleeps, 1);
    EXPECT_LE(sleeps, c.most);
  }
}

// Holds the device's feeder thread for 600 ms (longer than any first lead) from a signal, as a stalled
// machine would, while OpenAL's mixer goes on.
void StallFeeder() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = [](int) {
      const timespec pause{0, 600'000'000};
      nanosleep(&pause, nullptr);
    };
    sigaction(SIGUSR2, &action, nullptr);
    return true;
  }();
  (void)installed;
  if (const pid_t feeder = FeederTid()) syscall(SYS_tgkill, getpid(), feeder, SIGUSR2);
}

TEST_F(Output, AnUnderrunLosesNothingAndLengthensTheLead) {
  constexpr int kFrames = 44100 * 3;
  auto value = [](int n) { return static_cast<int16_t>(1 + n % 30000); };
  std::vector<int16_t> samples(kFrames * 2);
  for (int n = 0; n < kFrames; ++n) samples[2 * n] = samples[2 * n + 1] = value(n);
  LPDIRECTSOUNDBUFFER b = MakeBuffer(samples, 2, 0);
  auto lead = [&] {
    DWORD play = 0, write = 0;
    b->GetCurrentPosition(&play, &write);
    return write - play;
  };
  constexpr DWORD kLead = 78496;  // 445 ms: a 3-second buffer's
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  EXPECT_LE(lead(), kLead) << "at most 445 ms ahead";
  // Stall until the source has run dry once (a stall that caught the feeder inside OpenAL
  // may hold the mixer too); it then keeps a longer lead.
  bool longer = false;
  for (int i = 0; i < 5 && !longer; ++i) {
    StallFeeder();
    longer = fbtest::WaitUntil([&] { return lead() > kLead; }, std::chrono::milliseconds(1200));
  }
  EXPECT_TRUE(longer);
  PlayToEnd(b);
  const fbtest::Wav wav = Finish();
  int n = 0, bad = 0, gaps = 0;
  bool inGap = false;
  for (size_t f = 0; f < wav.Frames() && n < kFrames && bad < 5; ++f) {
    const bool silent = wav.At(f, 0) == 0 && wav.At(f, 1) == 0;
    if (silent) {
      if (n > 0 && !inGap) ++gaps;
      inGap = true;
      continue;
    }
    inGap = false;
    if (wav.At(f, 0) != value(n)) {
      ADD_FAILURE() << "frame " << n << ": " << wav.At(f, 0) << " for " << value(n);
      ++bad;
    }
    ++n;
  }
  EXPECT_EQ(n, kFrames) << "nothing lost";
  EXPECT_GE(gaps, 1) << "the underrun was heard as a pause";
}

}  // namespace
