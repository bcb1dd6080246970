#pragma once
// Image files in memory: reading BMP, JPEG, PNG, TGA and DDS into their levels and faces, and
// writing a picture as BMP, JPEG or PNG.

#include "Platform/D3DX9Tex.h"
#include "RgbaImage.h"

#include <cstdint>
#include <vector>

namespace platform::d3dx {

// One level of one face, in the file's own texel layout.
struct ImageLevel {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT width = 0, height = 0, pitch = 0;
  const std::uint8_t* bits = nullptr;
};

struct ImageFile {
  D3DXIMAGE_INFO info{};
  D3DFORMAT textureFormat = D3DFMT_UNKNOWN;  // the format a texture of the file keeps
  UINT faces = 1;                            // 6 for a cube
  std::vector<ImageLevel> levels;            // faces x info.MipLevels, face by face
  std::vector<std::uint8_t> decoded;         // the texels of a decoded (non-DDS) file

  const ImageLevel& At(UINT face, UINT level) const { return levels[face * info.MipLevels + level]; }
};

// Reads the file's description and levels; the levels of a DDS file point into data, which
// must outlive the result. D3DXERR_INVALIDDATA when the file is not a complete readable image.
HRESULT ReadImageFile(const void* data, UINT size, ImageFile* file);
// A level as RGBA texels; false for a format that can only be copied.
bool DecodeLevel(const ImageLevel& level, RgbaImage* out);
// One row of blocks of a block-compressed level whose sides are multiples of 4, decoded and
// box-halved (each 2 x 2 texels averaged, rounded to nearest) in one pass into the two rows of
// level.width / 2 RGBA texels it makes: those rows of what Resample's exact halving makes of
// DecodeLevel's picture. False for any other level.
bool DecodeBlockRowHalved(const ImageLevel& level, UINT blockRow, std::uint8_t* rows);
// The bytes of a BMP, JPEG or PNG file of the picture, with or without its alpha; empty for
// other file formats.
std::vector<std::uint8_t> WriteImageFile(D3DXIMAGE_FILEFORMAT format, const RgbaImage& image, bool alpha);

}  // namespace platform::d3dx
