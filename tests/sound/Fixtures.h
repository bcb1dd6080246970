#pragma once
// Sound fixtures the tests make: RIFF/WAVE files of chosen shape, and tones.

#include "SoundOutput.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace soundtest {

struct WaveShape {
  uint16_t tag = 1;  // WAVE_FORMAT_PCM
  uint16_t channels = 1;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  std::string extra;       // extra format bytes (written with their count when not PCM)
  bool withFmt = true;
  uint32_t fmtSize = 0;    // 0: what the format needs
  uint32_t claimedData = 0;  // 0: the real size; more makes a truncated chunk
};

inline void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
inline void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// A RIFF/WAVE image of the data in the given shape.
inline std::string WaveBytes(const std::string& data, const WaveShape& shape = {}) {
  std::string body = "WAVE";
  if (shape.withFmt) {
    std::string fmt;
    const uint16_t align = static_cast<uint16_t>(shape.channels * shape.bits / 8);
    Put16(fmt, shape.tag);
    Put16(fmt, shape.channels);
    Put32(fmt, shape.rate);
    Put32(fmt, shape.rate * align);
    Put16(fmt, align);
    Put16(fmt, shape.bits);
    if (shape.tag != 1) {
      Put16(fmt, static_cast<uint16_t>(shape.extra.size()));
      fmt += shape.extra;
    }
    if (shape.fmtSize) fmt.resize(shape.fmtSize);
    body += "fmt ";
    Put32(body, static_cast<uint32_t>(fmt.size()));
    body += fmt;
    if (fmt.size() & 1) body += '\0';
  }
  body += "data";
  Put32(body, shape.claimedData ? shape.claimedData : static_cast<uint32_t>(data.size()));
  body += data;
  std::string riff = "RIFF";
  Put32(riff, static_cast<uint32_t>(body.size()));
  return riff + body;
}

inline std::string SampleBytes(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

inline std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) {
  const std::filesystem::path path = fbtest::TestRoot() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A mono 16-bit tone as a WAV file in the test root.
inline std::filesystem::path ToneWav(const std::string& name, double hz, double seconds, double amplitude = 20000) {
  return WriteFile(name, WaveBytes(SampleBytes(fbtest::Sine(hz, seconds, 1, amplitude))));
}

}  // namespace soundtest
