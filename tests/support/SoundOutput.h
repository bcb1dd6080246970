#pragma once
// Sound tests: OpenAL's output chosen by a configuration the test writes (ALSOFT_CONF), the
// wave output's file read back and measured. OpenAL reads its configuration once per process,
// on its first call, so a test program chooses one output before anything opens a device.

#include "TestRoot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fbtest {

// Writes a configuration of 44100 Hz 16-bit stereo without HRTF, dither or limiter (so unchanged
// samples come out unchanged) for the given drivers line
// ("wave", "null", or a name no driver has) and points ALSOFT_CONF at it. For the wave output
// each opened device writes `wavFile` anew; the file is complete once the device is released.
inline void UseSoundOutput(const std::string& drivers, const std::filesystem::path& wavFile = {}) {
  const std::filesystem::path conf = TestRoot() / "alsoft.conf";
  std::ofstream out(conf);
  out << "[general]\ndrivers = " << drivers << "\nfrequency = 44100\nchannels = stereo\n"
      << "sample-type = int16\nhrtf = false\ndither = false\noutput-limiter = false\nperiod_size = 512\n";
  if (!wavFile.empty()) out << "[wave]\nfile = " << wavFile.string() << "\n";
  out.close();
  setenv("ALSOFT_CONF", conf.c_str(), 1);
}

// Interleaved 16-bit samples of a WAV file as the wave output writes it.
struct Wav {
  unsigned rate = 0;
  unsigned channels = 0;
  std::vector<int16_t> samples;
  size_t Frames() const { return channels ? samples.size() / channels : 0; }
  int16_t At(size_t frame, unsigned channel) const { return samples[frame * channels + channel]; }
};

// Reads a RIFF/WAVE file of 16-bit PCM (plain or extensible format); the data runs to the end
// of the file whatever its chunk size says. Empty on anything else.
inline Wav ReadWav(const std::filesystem::path& path) {
  Wav wav;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, bytes.data() + at, 4); return v; };
  auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, bytes.data() + at, 2); return v; };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4)) return wav;
  size_t at = 12;
  unsigned bits = 0;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = u32(at + 4);
    if (!std::memcmp(bytes.data() + at, "fmt ", 4) && at + 24 <= bytes.size()) {
      wav.channels = u16(at + 10);
      wav.rate = u32(at + 12);
      bits = u16(at + 22);
    } else if (!std::memcmp(bytes.data() + at, "data", 4)) {
      if (bits != 16) return {};
      const size_t n = (bytes.size() - (at + 8)) / 2;
      wav.samples.resize(n);
      std::memcpy(wav.samples.data(), bytes.data() + at + 8, n * 2);
      return wav;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// Root mean square of one channel in blocks of `block` frames.
inline std::vector<double> BlockLevels(const Wav& wav, unsigned channel, size_t block = 441) {
  std::vector<double> levels;
  for (size_t start = 0; start + block <= wav.Frames(); start += block) {
    double sum = 0;
    for (size_t i = start; i < start + block; ++i) sum += double(wav.At(i, channel)) * wav.At(i, channel);
    levels.push_back(std::sqrt(sum / double(block)));
  }
  return levels;
}

// The level of the sound in one channel: the median block level over the blocks above half of
// the loudest block of `reference` (a channel, or both when -1), so lead-in silence, edges and
// the tail do not count. 0 when the channel is silent.
inline double ToneLevel(const Wav& wav, unsigned channel, int reference = -1) {
  const std::vector<double> levels = BlockLevels(wav, channel);
  std::vector<double> ref;
  if (reference < 0) {
    const std::vector<double> a = BlockLevels(wav, 0), b = BlockLevels(wav, wav.channels > 1 ? 1 : 0);
    for (size_t i = 0; i < a.size(); ++i) ref.push_back(std::max(a[i], b[i]));
  } else {
    ref = BlockLevels(wav, static_cast<unsigned>(reference));
  }
  const double peak = ref.empty() ? 0 : *std::max_element(ref.begin(), ref.end());
  if (peak < 1) return 0;
  std::vector<double> in;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (ref[i] > peak / 2) in.push_back(levels[i]);
  }
  std::nth_element(in.begin(), in.begin() + in.size() / 2, in.end());
  return in[in.size() / 2];
}

// Decibels of a level against a reference level.
inline double Decibels(double level, double reference) { return 20.0 * std::log10(level / reference); }

// One second (or `seconds`) of a 16-bit sine of `hz` at `amplitude`, mono or stereo with the
// same signal in both channels.
inline std::vector<int16_t> Sine(double hz, double seconds, unsigned channels = 1, double amplitude = 16000,
                                 unsigned rate = 44100) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> out(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
    for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

}  // namespace fbtest
