#pragma once
// Ogg Vorbis files from loops: 44.1 kHz, variable bit rate, the given stream serial and no
// comments but the encoder's own, so equal input gives equal bytes.

#include <string>

#include "Loop.h"

namespace fbsound {

// Encodes loop at VBR quality (-0.1 .. 1) into path; throws std::runtime_error on failure.
void WriteOgg(const std::string& path, const Loop& loop, float quality, int serial);

}  // namespace fbsound
