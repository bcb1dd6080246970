#pragma once
// A looping signal and the few sound-building blocks the recipes share. Samples are indexed modulo
// the loop's length and stateful filters run over the loop twice, so whatever rings past the end
// continues at the start and every loop joins without a seam.

#include <cstdint>
#include <functional>
#include <vector>

namespace fbsound {

constexpr int kRate = 44100;

struct Loop {
  int channels = 1;
  int64_t frames = 0;
  std::vector<std::vector<float>> data;  // one array per channel

  Loop(int channelCount, double seconds);
  // Adds v to channel c at frame i, wrapped into the loop.
  void Add(int c, int64_t i, float v) { data[c][Wrap(i)] += v; }
  // Adds v to every channel at frame i with a constant-power pan (-1 left .. 1 right; mono ignores it).
  void AddPanned(int64_t i, float v, double pan);
  // Mixes src (same length, one channel) into channel c, times gain.
  void Mix(int c, const std::vector<float>& src, double gain);
  int64_t Wrap(int64_t i) const { return ((i % frames) + frames) % frames; }
};

// A second-order filter (bilinear-transformed analogue prototypes).
class Biquad {
public:
  static Biquad LowPass(double hz, double q = 0.7071);
  static Biquad HighPass(double hz, double q = 0.7071);
  static Biquad BandPass(double hz, double q);
  float Step(float x);

private:
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
};

// Runs step over the signal twice and keeps the second pass, so a filter's state at the end
// equals its state at the start and the result is itself a seamless loop.
void Periodic(std::vector<float>& signal, const std::function<float(float)>& step);

// Seeded white noise in [-1, 1), frames long.
std::vector<float> WhiteNoise(int64_t frames, uint64_t seed);

// sin(2 pi cycles) from a table; cheap and the same everywhere.
float Sine(double cycles);

// A smooth curve in about [-1, 1] over the loop: sines with whole numbers of cycles per loop
// (minCycles .. maxCycles), random phases; the curve at the end meets its start.
std::vector<float> SlowCurve(int64_t frames, uint64_t seed, int minCycles, int maxCycles);

// Scales every channel so that the RMS of the whole loop is rmsDb dBFS, lowered further when
// the peak would pass peakDb.
void Normalise(Loop& loop, double rmsDb, double peakDb = -1.0);

}  // namespace fbsound
