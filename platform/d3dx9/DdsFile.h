#pragma once
// The DDS file layout: the magic "DDS ", a 124-byte header with its pixel format, then every
// level of every face (cube faces +X, -X, +Y, -Y, +Z, -Z), largest level first.

#include "ImageFile.h"

namespace platform::d3dx {

// Whether the bytes start with the DDS magic.
bool IsDdsFile(const std::uint8_t* data, size_t size);
// Fills file from a DDS image whose levels all lie within size bytes; D3DXERR_INVALIDDATA for
// a short, volume, partial-cube or unknown-format file.
HRESULT ReadDdsFile(const std::uint8_t* data, size_t size, ImageFile* file);

}  // namespace platform::d3dx
