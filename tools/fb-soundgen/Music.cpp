#include "Music.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/Pcg32.h"
#include "common/Seed.h"

namespace fbsound {

namespace {

constexpr double kBeat = 0.75;
constexpr double kBar = 4 * kBeat;
constexpr int kBars = 64;

struct Chord {
  int root;   // MIDI, in the pad's octave
  int third;  // 3 minor, 4 major
};
// D, Bm, G, A, D, F#m, G, A: eight bars, eight times.
const Chord kProgression[8] = {{50, 4}, {59, 3}, {55, 4}, {57, 4}, {50, 4}, {54, 3}, {55, 4}, {57, 4}};

double Hz(double midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12); }
int64_t Frame(double seconds) { return static_cast<int64_t>(std::llround(seconds * kRate)); }

// A held tone of a few harmonics, detuned voices, attack and release; centred on pan.
void AddHeld(Loop& loop, double start, double length, double midi, double gain, double pan, double attack,
             double release, const std::vector<double>& harmonics, const std::vector<double>& detuneCents) {
  int64_t s = Frame(start), n = Frame(length + release);
  for (double cents : detuneCents) {
    double f = Hz(midi + cents / 100);
    double g = gain / detuneCents.size();
    double spread = detuneCents.size() > 1 ? cents / 20 : 0;
    for (int64_t i = 0; i < n; ++i) {
      double t = static_cast<double>(i) / kRate;
      double e = std::min(1.0, t / attack) * (t < length ? 1.0 : std::max(0.0, 1 - (t - length) / release));
      double v = 0;
      for (size_t h = 0; h < harmonics.size(); ++h) v += harmonics[h] * Sine(f * (h + 1) * t);
      loop.AddPanned(s + i, static_cast<float>(g * e * v), std::max(-1.0, std::min(1.0, pan + spread)));
    }
  }
}

// A plucked string: partials that die away faster the higher they are.
void AddPluck(Loop& loop, double start, double midi, double gain, double pan) {
  int64_t s = Frame(start), n = Frame(2.0);
  double f = Hz(midi);
  for (int64_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    double v = 0;
    for (int h = 1; h <= 4; ++h) v += std::exp(-t * (1.4 + 1.1 * h)) / (h * h) * Sine(f * h * t);
    double a = std::min(1.0, t / 0.003);
    loop.AddPanned(s + i, static_cast<float>(gain * a * v), pan);
  }
}

// A breathy flute note with delayed vibrato.
void AddFlute(Loop& loop, double start, double length, double midi, double gain, fbgen::Pcg32& rng) {
  int64_t s = Frame(start), n = Frame(length + 0.15);
  double f = Hz(midi), phase = 0, breath = 0;
  for (int64_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    double e = std::min(1.0, t / 0.07) * (t < length ? 1.0 : std::max(0.0, 1 - (t - length) / 0.15));
    double vib = 1 + 0.005 * std::min(1.0, std::max(0.0, (t - 0.3) / 0.4)) * Sine(5.2 * t);
    phase += f * vib / kRate;
    breath += 0.08 * (rng.Range(-1, 1) - breath);
    double v = Sine(phase) + 0.3 * Sine(2 * phase) + 0.1 * Sine(3 * phase) + 0.5 * breath;
    loop.AddPanned(s + i, static_cast<float>(gain * e * v), 0.1);
  }
}

bool InScale(int midi) {
  int pc = ((midi % 12) + 12) % 12;
  return pc == 2 || pc == 4 || pc == 6 || pc == 7 || pc == 9 || pc == 11 || pc == 1;
}

struct Note {
  double beat, beats;
  int midi;
};

// An eight-bar tune over the progression: bar rhythms from a few patterns, chord tones on the
// strong beats, steps of the scale between; it ends on the tonic when closing.
std::vector<Note> Phrase(fbgen::Pcg32& rng, bool closing) {
  const std::vector<std::vector<double>> rhythms = {{2, 2}, {1, 1, 2}, {1.5, 0.5, 2}, {2, 1, 1}, {3, 1}, {1, 1, 1, 1}};
  std::vector<Note> notes;
  int pitch = 78;
  for (int bar = 0; bar < 8; ++bar) {
    const Chord& c = kProgression[bar];
    const auto& r = bar == 7 ? rhythms[0] : rhythms[rng.Below(static_cast<uint32_t>(rhythms.size()))];
    double beat = bar * 4;
    for (size_t k = 0; k < r.size(); ++k) {
      if (k == 0) {
        // Nearest chord tone to where the line is heading.
        int target = pitch + static_cast<int>(rng.Below(7)) - 3, best = pitch, bestDist = 99;
        for (int m = 72; m <= 88; ++m) {
          int pc = ((m - c.root) % 12 + 12) % 12;
          if ((pc == 0 || pc == c.third || pc == 7) && std::abs(m - target) < bestDist) {
            best = m;
            bestDist = std::abs(m - target);
          }
        }
        pitch = best;
      } else {
        int step = rng.Below(2) ? 1 : -1;
        do pitch += step; while (!InScale(pitch));
        if (pitch > 88 || pitch < 72) {
          step = -step;
          do pitch += 2 * step; while (!InScale(pitch));
        }
      }
      if (closing && bar == 7 && k + 1 == r.size()) pitch = 74;
      notes.push_back({beat, r[k], pitch});
      beat += r[k];
    }
  }
  return notes;
}

// A small stereo room: four damped combs and two all-passes per channel.
class Room {
public:
  explicit Room(int spread) {
    for (int len : {1116, 1188, 1277, 1356}) m_combs.push_back({std::vector<float>(len + spread, 0.0f), 0, 0});
    for (int len : {556, 441}) m_allpasses.push_back({std::vector<float>(len + spread, 0.0f), 0});
  }
  float Step(float x) {
    float out = 0;
    for (Comb& c : m_combs) {
      float y = c.buf[c.at];
      c.low = y * 0.6f + c.low * 0.4f;
      c.buf[c.at] = x + c.low * 0.82f;
      c.at = (c.at + 1) % c.buf.size();
      out += y;
    }
    for (AllPass& a : m_allpasses) {
      float b = a.buf[a.at];
      a.buf[a.at] = out + b * 0.5f;
      a.at = (a.at + 1) % a.buf.size();
      out = b - out;
    }
    return out;
  }

private:
  struct Comb {
    std::vector<float> buf;
    size_t at;
    float low;
  };
  struct AllPass {
    std::vector<float> buf;
    size_t at;
  };
  std::vector<Comb> m_combs;
  std::vector<AllPass> m_allpasses;
};

}  // namespace

Loop MakeMusic() {
  Loop loop(2, kBars * kBar);
  fbgen::Pcg32 rng(fbgen::SeedFor("Fellbrook_2.ogg"));
  for (int bar = 0; bar < kBars; ++bar) {
    const Chord& c = kProgression[bar % 8];
    double t = bar * kBar;
    // Pad: the chord held, its release overlapping the next bar's attack.
    for (int v : {0, c.third, 7, 12})
      AddHeld(loop, t, kBar, c.root + v, 0.05, 0, 0.9, 1.5, {1.0, 0.2}, {-4, 4});
    // Harp: bass on the one, arpeggio in eighths.
    AddPluck(loop, t, c.root - 12, 0.16, -0.2);
    const int arpeggio[8] = {0, 7, 12, 12 + c.third, 19, 24, 19, 12 + c.third};
    for (int k = 0; k < 8; ++k) {
      int m = c.root + arpeggio[k];
      AddPluck(loop, t + k * kBeat / 2 + rng.Range(0, 0.012), m, 0.09 * (k == 0 ? 1.2 : 1.0), -0.5 + (m - 50) / 40.0);
    }
    // Strings late in the piece, swelling in and out.
    if (bar >= 40 && bar < 60) {
      double g = 0.035 * std::min(1.0, std::min((bar - 39) / 3.0, (60 - bar) / 3.0));
      for (int v : {-12, 7, 12 + c.third})
        AddHeld(loop, t, kBar, c.root + v, g, v < 0 ? -0.4 : 0.4, 1.2, 1.2, {1, 0.5, 0.33, 0.25, 0.2, 0.16}, {-7, 0, 7});
    }
  }
  // Flute: phrases A B A B' over bars 16 to 47.
  std::vector<Note> a = Phrase(rng, false), b = Phrase(rng, false), close = Phrase(rng, true);
  const std::vector<Note>* order[4] = {&a, &b, &a, &close};
  for (int p = 0; p < 4; ++p)
    for (const Note& n : *order[p])
      AddFlute(loop, (16 + 8 * p) * kBar + n.beat * kBeat, n.beats * kBeat - 0.06, n.midi, 0.07, rng);
  // The room, run round the loop so its tail at the end rings into the start.
  for (int c = 0; c < 2; ++c) {
    std::vector<float> wet = loop.data[c];
    Room room(c * 23);
    Periodic(wet, [&](float x) { return room.Step(x); });
    loop.Mix(c, wet, 0.05);
  }
  Normalise(loop, -19);
  return loop;
}

}  // namespace fbsound
