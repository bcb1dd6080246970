// Ogg Vorbis files as a user's music file reaches the Ogg reader the music stream decodes with.

#include "FuzzInput.h"
#include "SoundReadFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = fuzz::Root() / "input.ogg";
  fuzz::WriteFile(file, fuzz::AsText(data, size));
  COggSoundRead reader;
  fuzz::ReadThrough(reader, file);
  return 0;
}
