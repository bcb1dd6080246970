#pragma once
// Decoding of the DXT block formats, shared by the device's upload and the texture library.

#include "Platform/D3D9Types.h"

#include <cstdint>

namespace platform {

// Decodes one 4 x 4 block of format (D3DFMT_DXT1..DXT5) into 16 RGBA texels, rows top-down, into out[64].
void DecodeDxtBlock(D3DFORMAT format, const std::uint8_t* block, std::uint8_t* out);

}  // namespace platform
