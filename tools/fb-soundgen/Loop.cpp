/*
 * Makes, filters and levels sample arrays whose end meets their start. Noise and slow curves are
 * separate vectors that a recipe can shape in place with Periodic and a stateful step such as
 * Biquad::Step, then sum into a channel with Mix; notes enter sample by sample through AddPanned.
 * Normalise belongs last, since it measures the finished sum.
 */
#include "Loop.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/Pcg32.h"

namespace fbsound {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kTable = 4096;

// One entry more than the period lets Sine read i + 1 at the last index. The static is initialised
// once even when several threads arrive together.
const std::array<float, kTable + 1>& SineTable() {
  static const std::array<float, kTable + 1> table = [] {
    std::array<float, kTable + 1> t{};
    for (int i = 0; i <= kTable; ++i) t[i] = static_cast<float>(std::sin(2 * kPi * i / kTable));
    return t;
  }();
  return table;
}
}  // namespace

Loop::Loop(int channelCount, double seconds)
    : channels(channelCount), frames(std::llround(seconds * kRate)),
      data(channelCount, std::vector<float>(static_cast<size_t>(frames), 0.0f)) {}

void Loop::AddPanned(int64_t i, float v, double pan) {
  if (channels == 1) {
    Add(0, i, v);
    return;
  }
  // Pan -1 .. 1 becomes an angle of 0 .. pi/2, so the squared gains sum to 1: pan 0 gives 0.707 on
  // both sides.
  double a = (pan + 1) * kPi / 4;
  int64_t w = Wrap(i);
  data[0][w] += static_cast<float>(v * std::cos(a));
  data[1][w] += static_cast<float>(v * std::sin(a));
}

void Loop::Mix(int c, const std::vector<float>& src, double gain) {
  for (int64_t i = 0; i < frames; ++i) data[c][i] += static_cast<float>(src[i] * gain);
}

Biquad Biquad::LowPass(double hz, double q) {
  Biquad f;
  double w = 2 * kPi * hz / kRate, alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
  f.b0 = (1 - c) / 2 / a0;
  f.b1 = (1 - c) / a0;
  f.b2 = f.b0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

Biquad Biquad::HighPass(double hz, double q) {
  Biquad f;
  double w = 2 * kPi * hz / kRate, alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
  f.b0 = (1 + c) / 2 / a0;
  f.b1 = -(1 + c) / a0;
  f.b2 = f.b0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

Biquad Biquad::BandPass(double hz, double q) {
  Biquad f;
  double w = 2 * kPi * hz / kRate, alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
  f.b0 = alpha / a0;
  f.b1 = 0;
  f.b2 = -alpha / a0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

// Transposed direct form II: z1 has to be updated before z2, because it takes the previous
// sample's z2.
float Biquad::Step(float x) {
  double y = b0 * x + z1;
  z1 = b1 * x - a1 * y + z2;
  z2 = b2 * x - a2 * y;
  return static_cast<float>(y);
}

void Periodic(std::vector<float>& signal, const std::function<float(float)>& step) {
  // The first pass discards its output and only warms up the state that step carries, so step must
  // keep that state between calls.
  for (float x : signal) step(x);
  for (float& x : signal) x = step(x);
}

std::vector<float> WhiteNoise(int64_t frames, uint64_t seed) {
  fbgen::Pcg32 rng(seed);
  std::vector<float> v(static_cast<size_t>(frames));
  for (float& x : v) x = static_cast<float>(rng.Range(-1, 1));
  return v;
}

float Sine(double cycles) {
  // floor rather than truncation keeps negative input in range: -0.25 cycles gives 0.75, table
  // position 3072.
  double f = (cycles - std::floor(cycles)) * kTable;
  int i = static_cast<int>(f);
  float t = static_cast<float>(f - i);
  const auto& table = SineTable();
  return table[i] + (table[i + 1] - table[i]) * t;
}

std::vector<float> SlowCurve(int64_t frames, uint64_t seed, int minCycles, int maxCycles) {
  fbgen::Pcg32 rng(seed);
  std::vector<float> v(static_cast<size_t>(frames), 0.0f);
  double norm = 0;
  for (int k = minCycles; k <= maxCycles; ++k) {
    double phase = rng.Uniform(), amp = 1.0 / std::sqrt(static_cast<double>(k));
    norm += amp * amp;
    for (int64_t i = 0; i < frames; ++i) v[i] += static_cast<float>(amp * Sine(phase + static_cast<double>(k) * i / frames));
  }
  // Sines of different whole cycle counts add up to a power of norm / 2, so this factor sets the
  // RMS to 1/3 for any range. minCycles must be at least 1, as the amplitude divides by its root.
  float s = static_cast<float>(1.0 / std::sqrt(2 * norm) / 1.5);
  for (float& x : v) x *= s;
  return v;
}

void Normalise(Loop& loop, double rmsDb, double peakDb) {
  double sum = 0, peak = 0;
  for (const auto& ch : loop.data)
    for (float x : ch) {
      sum += static_cast<double>(x) * x;
      peak = std::max(peak, static_cast<double>(std::fabs(x)));
    }
  double rms = std::sqrt(sum / (loop.frames * loop.channels));
  if (rms <= 0) return;
  double gain = std::pow(10.0, rmsDb / 20) / rms;
  // The smaller gain wins, and one gain for all channels keeps the stereo balance.
  gain = std::min(gain, std::pow(10.0, peakDb / 20) / peak);
  for (auto& ch : loop.data)
    for (float& x : ch) x = static_cast<float>(x * gain);
}

}  // namespace fbsound
