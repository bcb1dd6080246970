/*
 * Builds four ambience loops (river, waterfall, train, birds) entirely from filtered noise and
 * summed sines. Each function creates a Loop from a channel count and a length in seconds, adds
 * its layers, and calls Normalise last, so the gains before it set the balance between layers.
 * Noise, slow curves and random events take their seeds from text tags, so renaming a tag changes
 * the sound. Events share one generator within a function, so an added or removed draw shifts
 * everything drawn after it.
 */
#include "Ambience.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/Pcg32.h"
#include "common/Seed.h"

namespace fbsound {

using fbgen::Pcg32;
using fbgen::SeedFor;

namespace {

// Periodic white noise through a band-pass, times (1 + depth × a slow curve).
std::vector<float> FlowBand(int64_t frames, const std::string& tag, double hz, double q, double depth, int minCycles,
                            int maxCycles) {
  std::vector<float> v = WhiteNoise(frames, SeedFor(tag));
  Biquad f = Biquad::BandPass(hz, q);
  Periodic(v, [&](float x) { return f.Step(x); });
  std::vector<float> curve = SlowCurve(frames, SeedFor(tag + "_swell"), minCycles, maxCycles);
  // The floor at zero matters once depth × curve falls below -1; a negative factor would flip the
  // noise and make it louder again instead of silent.
  for (int64_t i = 0; i < frames; ++i) v[i] *= static_cast<float>(std::max(0.0, 1 + depth * curve[i]));
  return v;
}

// A tone whose frequency glides from f0 to f1 under a sin² envelope, added at frame start.
void AddChirp(Loop& loop, int64_t start, double seconds, double f0, double f1, double gain, double pan,
              double harmonic = 0.15) {
  int64_t n = static_cast<int64_t>(seconds * kRate);
  double phase = 0;
  for (int64_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / n;
    double f = f0 + (f1 - f0) * t;
    // Phase is summed in cycles because the frequency moves. Sine(f * t) would overshoot the
    // glide: from 1000 to 1500 Hz it would end near 2000 Hz.
    phase += f / kRate;
    double env = std::sin(3.14159265358979 * t);
    env *= env;
    // start + i can lie beyond loop.frames when a chirp begins near the end, so this relies on
    // AddPanned accepting such positions.
    loop.AddPanned(start + i, static_cast<float>(gain * env * (Sine(phase) + harmonic * Sine(2 * phase))), pan);
  }
}

}  // namespace

// The higher the band, the lower its gain and the deeper and faster its swell, so the low band
// stays steady while the high one flickers.
Loop MakeRiver() {
  Loop loop(1, 48.0);
  loop.Mix(0, FlowBand(loop.frames, "River_07_01_mono.ogg_low", 380, 0.6, 0.5, 2, 9), 1.0);
  loop.Mix(0, FlowBand(loop.frames, "River_07_01_mono.ogg_mid", 1100, 0.9, 0.7, 5, 17), 0.55);
  loop.Mix(0, FlowBand(loop.frames, "River_07_01_mono.ogg_high", 3200, 1.2, 0.9, 11, 31), 0.22);
  // Bubbles: short rising tones, a few per second, at random.
  Pcg32 rng(SeedFor("River_07_01_mono.ogg_bubbles"));
  // 48 repeats the loop length in seconds, giving 240 bubbles; change both together to keep the
  // density.
  for (int k = 0; k < 48 * 5; ++k) {
    int64_t at = static_cast<int64_t>(rng.Uniform() * loop.frames);
    double f = rng.Range(350, 1400), d = rng.Range(0.012, 0.05);
    AddChirp(loop, at, d, f, f * rng.Range(1.3, 1.9), rng.Range(0.01, 0.05), 0, 0.05);
  }
  Normalise(loop, -20);
  return loop;
}

Loop MakeWaterfall() {
  Loop loop(1, 40.0);
  // Each row is centre frequency, Q and mix gain.
  const double bands[][3] = {{160, 0.5, 1.0}, {420, 0.6, 0.9}, {1000, 0.7, 0.75}, {2400, 0.8, 0.5}, {5200, 0.9, 0.3}};
  int b = 0;
  for (const auto& band : bands)
    loop.Mix(0, FlowBand(loop.frames, "Waterfall_03_mono.ogg_band" + std::to_string(b++), band[0], band[1], 0.15, 7, 23),
             band[2]);
  std::vector<float> rumble = WhiteNoise(loop.frames, SeedFor("Waterfall_03_mono.ogg_rumble"));
  // Two filters in series give a steeper cut than one, and each needs its own state.
  Biquad r1 = Biquad::LowPass(85), r2 = Biquad::LowPass(85);
  Periodic(rumble, [&](float x) { return r2.Step(r1.Step(x)); });
  loop.Mix(0, rumble, 6.0);
  // The slow swell: 4 cycles per loop, 0.1 Hz, with a little irregularity.
  std::vector<float> swell = SlowCurve(loop.frames, SeedFor("Waterfall_03_mono.ogg_swell"), 4, 6);
  for (int64_t i = 0; i < loop.frames; ++i) loop.data[0][i] *= 1 + 0.3f * swell[i];
  Normalise(loop, -17);
  return loop;
}

Loop MakeTrain() {
  Loop loop(1, 24.0);
  const int64_t n = loop.frames;
  // Rumble of the wheels and the engine.
  loop.Mix(0, FlowBand(n, "train.ogg_rumble", 70, 0.7, 0.2, 3, 9), 1.4);
  loop.Mix(0, FlowBand(n, "train.ogg_body", 190, 1.0, 0.25, 5, 13), 0.6);
  // Chuffs: 113 per loop (4.71 per second), every fourth accented, shaped out of one noise bed.
  std::vector<float> bed = WhiteNoise(n, SeedFor("train.ogg_chuff"));
  Biquad c1 = Biquad::BandPass(650, 0.8), c2 = Biquad::LowPass(2500);
  Periodic(bed, [&](float x) { return c2.Step(c1.Step(x)); });
  std::vector<float> env(static_cast<size_t>(n), 0.0f);
  const int chuffs = 113;
  const double accent[4] = {1.0, 0.55, 0.8, 0.5};
  Pcg32 rng(SeedFor("train.ogg_events"));
  for (int k = 0; k < chuffs; ++k) {
    // Multiplying before dividing keeps rounding from building up, so the chuffs stay evenly
    // spaced across the loop seam.
    int64_t at = n * k / chuffs;
    double g = accent[k % 4] * rng.Range(0.85, 1.1);
    for (int64_t i = 0; i < kRate / 4; ++i) {
      double t = static_cast<double>(i) / kRate;
      // 6 ms attack against 55 ms decay: the peak is about 0.70 near 14 ms, and about 1% is left
      // at the quarter-second cut-off.
      double e = (1 - std::exp(-t / 0.006)) * std::exp(-t / 0.055);
      // Chuffs are about 0.21 s apart but last 0.25 s, so tails overlap and must add; Wrap carries
      // the last tail into the loop's start.
      env[loop.Wrap(at + i)] += static_cast<float>(g * e);
    }
  }
  for (int64_t i = 0; i < n; ++i) loop.data[0][i] += bed[i] * env[i] * 2.2f;
  // Rail clicks: a wheel pair over each joint, 13 joints per loop (every 1.85 s).
  const int joints = 13;
  for (int k = 0; k < joints; ++k)
    for (int w = 0; w < 2; ++w) {
      int64_t at = n * k / joints + w * static_cast<int64_t>(0.12 * kRate);
      double g = rng.Range(0.08, 0.12);
      for (int64_t i = 0; i < kRate / 20; ++i) {
        double t = static_cast<double>(i) / kRate, e = std::exp(-t / 0.007);
        double s = Sine(2100 * t) + 0.7 * Sine(3350 * t) + 0.4 * Sine(5230 * t) + 0.8 * rng.Range(-1, 1);
        loop.Add(0, at + i, static_cast<float>(g * e * s));
      }
    }
  // One distant whistle: two tones a third apart, soft attack, muffled by distance.
  std::vector<float> whistle(static_cast<size_t>(n), 0.0f);
  const double start = 9.0, length = 1.8;
  for (int64_t i = 0; i < static_cast<int64_t>(length * kRate); ++i) {
    double t = static_cast<double>(i) / kRate;
    // Rises over 0.15 s and falls over the last 0.45 s; at 1.575 s the gain is half.
    double e = std::min(1.0, t / 0.15) * std::min(1.0, (length - t) / 0.45);
    double vib = 1 + 0.003 * Sine(5.5 * t);
    double s = 0;
    for (double f : {587.3, 740.0}) s += Sine(f * vib * t) + 0.35 * Sine(2 * f * vib * t) + 0.12 * Sine(3 * f * vib * t);
    // Indexed without wrapping, so start + length must stay within the 24 s loop; it now ends at
    // 10.8 s.
    whistle[static_cast<size_t>(start * kRate) + i] = static_cast<float>(0.05 * e * s);
  }
  Biquad muffle = Biquad::LowPass(1800);
  Periodic(whistle, [&](float x) { return muffle.Step(x); });
  loop.Mix(0, whistle, 1.0);
  Normalise(loop, -19);
  return loop;
}

Loop MakeBirds() {
  // Heard everywhere, so stereo; a minute of song loops unnoticed under the other sounds.
  constexpr double kSeconds = 60.0;
  Loop loop(2, kSeconds);
  const int64_t n = loop.frames;
  // Soft wind, decorrelated between the ears, in slow gusts.
  for (int c = 0; c < 2; ++c) {
    std::string tag = "Birds_compressed.ogg_wind" + std::to_string(c);
    std::vector<float> wind = WhiteNoise(n, SeedFor(tag));
    Biquad w1 = Biquad::LowPass(500), w2 = Biquad::HighPass(60);
    Periodic(wind, [&](float x) { return w2.Step(w1.Step(x)); });
    // Both channels use the same gust seed, so the two ears swell together although their noise
    // differs.
    std::vector<float> gust = SlowCurve(n, SeedFor("Birds_compressed.ogg_gusts"), 5, 19);
    for (int64_t i = 0; i < n; ++i) wind[i] *= static_cast<float>(std::max(0.1, 1 + 0.8 * gust[i]));
    loop.Mix(c, wind, 0.35);
  }
  Pcg32 rng(SeedFor("Birds_compressed.ogg_song"));
  // A handful of singers, each with its own place, voice and habits.
  struct Singer {
    double pan, gain, low, high;
    int kind;  // 0 warbler, 1 trill, 2 distant call
  };
  std::vector<Singer> singers;
  for (int k = 0; k < 7; ++k) {
    // Singers 0 to 2 warble, 3 and 4 trill, 5 and 6 are distant calls.
    int kind = k < 3 ? 0 : (k < 5 ? 1 : 2);
    double low = kind == 2 ? rng.Range(900, 1300) : rng.Range(2300, 3600);
    singers.push_back({rng.Range(-0.9, 0.9), kind == 2 ? rng.Range(0.03, 0.05) : rng.Range(0.06, 0.14), low,
                       low * rng.Range(1.4, 1.9), kind});
  }
  for (const Singer& s : singers) {
    double t = rng.Range(0, 6);
    // Only the start of a phrase is tested, so one begun just before 60 s runs past the end.
    while (t < kSeconds) {
      int64_t at = static_cast<int64_t>(t * kRate);
      if (s.kind == 0) {
        int notes = 4 + static_cast<int>(rng.Below(7));
        for (int i = 0; i < notes; ++i) {
          double d = rng.Range(0.04, 0.12), f0 = rng.Range(s.low, s.high), f1 = f0 * rng.Range(0.7, 1.4);
          AddChirp(loop, at, d, f0, f1, s.gain * rng.Range(0.6, 1.0), s.pan);
          at += static_cast<int64_t>((d + rng.Range(0.02, 0.06)) * kRate);
        }
      } else if (s.kind == 1) {
        int notes = 8 + static_cast<int>(rng.Below(16));
        double rate = rng.Range(15, 22), f = rng.Range(s.low, s.high);
        for (int i = 0; i < notes; ++i) {
          // Fades towards half gain: with 8 notes the last gets 0.5625.
          double fade = 1 - 0.5 * i / notes;
          // Notes start 45 to 67 ms apart and last 28 ms, which leaves a gap between them.
          AddChirp(loop, at + static_cast<int64_t>(i * kRate / rate), 0.028, f * 1.15, f * 0.85, s.gain * fade, s.pan);
        }
      } else {
        double f = s.low;
        AddChirp(loop, at, 0.28, f * 1.02, f, s.gain, s.pan, 0.05);
        AddChirp(loop, at + static_cast<int64_t>(0.42 * kRate), 0.34, f * 0.8, f * 0.78, s.gain * 0.9, s.pan, 0.05);
      }
      // Counted from the phrase's start, not its end; the 3 s minimum outlasts the longest warble,
      // about 1.8 s, so a singer doesn't overlap itself.
      t += s.kind == 2 ? rng.Range(9, 20) : rng.Range(3, 10);
    }
  }
  Normalise(loop, -23);
  return loop;
}

}  // namespace fbsound
