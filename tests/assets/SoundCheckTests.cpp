// Decodes the generated sounds and music and measures what the scene relies on: channels (3-D
// sounds are mono), rate, exact length, the loading steps, level and a seamless loop.

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "TestRoot.h"

namespace {

struct Decoded {
  int channels = 0;
  long rate = 0;
  std::vector<std::vector<float>> data;
};

Decoded Decode(const std::string& path) {
  Decoded d;
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return d;
  vorbis_info* vi = ov_info(&vf, -1);
  d.channels = vi->channels;
  d.rate = vi->rate;
  d.data.resize(d.channels);
  int section = 0;
  for (;;) {
    float** pcm = nullptr;
    long n = ov_read_float(&vf, &pcm, 4096, &section);
    if (n <= 0) break;
    for (int c = 0; c < d.channels; ++c) d.data[c].insert(d.data[c].end(), pcm[c], pcm[c] + n);
  }
  ov_clear(&vf);
  return d;
}

// Energy of the second difference over 32 samples starting at i (wrapping): a click is a burst of it.
double Roughness(const std::vector<float>& s, int64_t i) {
  int64_t n = static_cast<int64_t>(s.size());
  double e = 0;
  for (int64_t k = i; k < i + 32; ++k) {
    double d = s[(k + 1 + n) % n] - 2.0 * s[(k + n) % n] + s[(k - 1 + n) % n];
    e += d * d;
  }
  return e;
}

// How much rougher the join of end to start is than the roughest stretch within half a second
// on either side of it; above 1 means the join stands out.
double SeamRatio(const std::vector<float>& s, long rate) {
  double seam = Roughness(s, -16), around = 1e-12;
  for (int64_t i = 64; i < rate / 2; i += 16) around = std::max({around, Roughness(s, i), Roughness(s, -i - 32)});
  return seam / around;
}

TEST(Sounds, SeamMeasureFlagsAJumpAndPassesASeamlessLoop) {
  const long rate = 44100;
  std::vector<float> seamless(rate * 2), jump(rate * 2);
  for (size_t i = 0; i < seamless.size(); ++i) {
    seamless[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220.0 * i / rate));
    // 220.25 Hz fits the loop 440.5 times: the end jumps to the start.
    jump[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220.25 * i / rate));
  }
  EXPECT_LT(SeamRatio(seamless, rate), 1.5);
  EXPECT_GT(SeamRatio(jump, rate), 10.0);
}

TEST(Sounds, EachFileHasItsChannelsLengthLevelAndASeamlessLoop) {
  struct Case {
    const char* name;
    int channels;
    double seconds;
    int loadingSteps;  // 100,000-byte chunks of 16-bit PCM the loader reports
    double minRmsDb, maxRmsDb;
  };
  const Case cases[] = {
      {"River_07_01_mono.ogg", 1, 48.0, 43, -26, -16},
      {"Waterfall_03_mono.ogg", 1, 40.0, 36, -24, -14},
      {"train.ogg", 1, 24.0, 22, -26, -15},
      {"Birds_compressed.ogg", 2, 60.0, 106, -30, -18},
      {"Fellbrook_2.ogg", 2, 192.0, -1, -26, -14},
  };
  int loadingSteps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(fbtest::BuildPath(std::string("generated/assets/") + c.name).string());
    ASSERT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.rate, 44100);
    ASSERT_EQ(d.data[0].size(), static_cast<size_t>(std::llround(c.seconds * 44100)));
    if (c.loadingSteps > 0) {
      int64_t bytes = static_cast<int64_t>(d.data[0].size()) * c.channels * 2;
      EXPECT_EQ((bytes + 99999) / 100000, c.loadingSteps);
      loadingSteps += c.loadingSteps;
    }
    for (int ch = 0; ch < d.channels; ++ch) {
      const std::vector<float>& s = d.data[ch];
      double sum = 0, peak = 0, quietest = 1e9;
      for (float x : s) {
        sum += static_cast<double>(x) * x;
        peak = std::max(peak, static_cast<double>(std::fabs(x)));
      }
      // No second of the loop drops out: a loop is meant to play on without gaps.
      for (size_t at = 0; at + 44100 <= s.size(); at += 44100) {
        double e = 0;
        for (size_t i = at; i < at + 44100; ++i) e += static_cast<double>(s[i]) * s[i];
        quietest = std::min(quietest, 10 * std::log10(e / 44100 + 1e-20));
      }
      double rmsDb = 10 * std::log10(sum / s.size());
      EXPECT_GE(rmsDb, c.minRmsDb) << "channel " << ch;
      EXPECT_LE(rmsDb, c.maxRmsDb) << "channel " << ch;
      EXPECT_LT(peak, 0.999) << "channel " << ch;
      EXPECT_GT(quietest, rmsDb - 20) << "channel " << ch;
      EXPECT_LT(SeamRatio(s, d.rate), 1.5) << "channel " << ch;
    }
  }
  // The loading screen allows the sounds 405 steps; its last picture fills the bar whatever is left.
  EXPECT_EQ(loadingSteps, 207);
}

}  // namespace
