// RIFF/WAVE files as a user's sound or music file reaches the wave reader.

#include "FuzzInput.h"
#include "SoundReadFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = fuzz::Root() / "input.wav";
  fuzz::WriteFile(file, fuzz::AsText(data, size));
  CWaveSoundRead reader;
  fuzz::ReadThrough(reader, file);
  return 0;
}
