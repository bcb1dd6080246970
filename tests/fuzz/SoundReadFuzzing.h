#pragma once
// Drives a sound reader the way a sound object and the music stream do: open the file, read it
// through in buffer-sized steps, rewind, read again. Reads stop after a bound, so an input that
// claims gigabytes of data costs no more than one that holds them.

#include "Platform/Paths.h"
#include "Sound/SoundRead.h"

#include <filesystem>
#include <vector>

namespace fuzz {

inline void ReadThrough(CSoundRead& reader, const std::filesystem::path& file) {
  constexpr UINT kStep = 4096;
  constexpr UINT kBound = 1u << 20;
  if (FAILED(reader.Open(0, platform::WindowsPath(file).c_str()))) return;
  reader.GetFormat();
  reader.GetSize();
  std::vector<BYTE> buffer(kStep);
  for (int pass = 0; pass < 2; ++pass) {
    for (UINT total = 0; total < kBound;) {
      UINT n = 0;
      if (FAILED(reader.Read(kStep, buffer.data(), &n)) || n == 0) break;
      total += n;
      reader.RemainingSamples();
    }
    if (FAILED(reader.Reset())) break;
  }
  reader.Close();
}

}  // namespace fuzz
