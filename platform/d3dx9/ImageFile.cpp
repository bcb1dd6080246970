/*
 * Turns file bytes into levels, levels into RGBA texels, and RGBA texels back into file bytes. A
 * DDS file goes to its own reader, while other data is decoded by stb into a single RGBA level
 * whose texels the ImageFile itself holds. A level then goes to DecodeLevel for the whole picture,
 * or to DecodeBlockRowHalved for one halved block row at a time. Both look the format up in the
 * table behind FindPixelLayout and refuse those that are not convertible.
 */
#include "ImageFile.h"

#include "DdsFile.h"
#include "PixelFormats.h"
#include "Platform/DxtBlock.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <climits>
#include <cstring>

namespace platform::d3dx {
namespace {

// Runs only on data stb has already decoded, so it names the format and does not validate it. Each
// test checks the size first, so short data is not read past its end.
D3DXIMAGE_FILEFORMAT FileFormatOf(const std::uint8_t* p, size_t size) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 2 && p[0] == 'B' && p[1] == 'M') return D3DXIFF_BMP;
  if (size >= 2 && p[0] == 0xFF && p[1] == 0xD8) return D3DXIFF_JPG;
  if (size >= 8 && std::memcmp(p, kPng, 8) == 0) return D3DXIFF_PNG;
  return D3DXIFF_TGA;  // the one format without a signature
}

// stb's writers hand over a file in successive pieces, so each call must add to the end and keep
// what came before.
void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

}  // namespace

HRESULT ReadImageFile(const void* data, UINT size, ImageFile* file) {
  auto* bytes = static_cast<const std::uint8_t*>(data);
  if (!data || size == 0) return D3DXERR_INVALIDDATA;
  if (IsDdsFile(bytes, size)) return ReadDdsFile(bytes, size, file);
  // stb takes the length as an int; a larger size would turn negative in the cast.
  if (size > INT_MAX) return D3DXERR_INVALIDDATA;
  int w = 0, h = 0, channels = 0;
  stbi_uc* texels = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &channels, 4);
  if (!texels) return D3DXERR_INVALIDDATA;
  // The level set up below points into decoded, so the vector must not be resized or replaced
  // while that level is in use.
  file->decoded.assign(texels, texels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(texels);
  // Grey pictures keep their channels; colour ones take the device's usual 32-bit layouts.
  static constexpr D3DFORMAT kFormats[] = {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
  // channels is the file's own count, 1 to 4, even though four were asked for: a three-channel
  // JPEG picks index 2, X8R8G8B8.
  file->textureFormat = kFormats[channels - 1];
  file->faces = 1;
  file->info = {static_cast<UINT>(w), static_cast<UINT>(h), 1, 1, file->textureFormat, D3DRTYPE_TEXTURE,
                FileFormatOf(bytes, size)};
  // stb gives R, G, B, A bytes: the A8B8G8R8 layout.
  file->levels = {{D3DFMT_A8B8G8R8, static_cast<UINT>(w), static_cast<UINT>(h), static_cast<UINT>(w) * 4,
                   file->decoded.data()}};
  return D3D_OK;
}

bool DecodeLevel(const ImageLevel& level, RgbaImage* out) {
  const PixelLayout* layout = FindPixelLayout(level.format);
  if (!layout || !layout->convertible) return false;
  out->Reshape(level.width, level.height);
  DecodeTexels(*layout, level.bits, level.pitch, level.width, level.height, out->texels.data());
  return true;
}

bool DecodeBlockRowHalved(const ImageLevel& level, UINT blockRow, std::uint8_t* rows) {
  const PixelLayout* layout = FindPixelLayout(level.format);
  if (!layout || !layout->convertible || !layout->compressed || level.width % 4 || level.height % 4 ||
      blockRow >= level.height / 4)
    return false;
  // A block's 4 x 4 texels are the source of 2 x 2 halved ones: the full-size rows are never made.
  const size_t rowBytes = static_cast<size_t>(level.width / 2) * 4;
  std::uint8_t block[64], halved[16];
  const std::uint8_t* previous = nullptr;  // the block halved[] was made from
  for (UINT bx = 0; bx < level.width / 4; ++bx) {
    const std::uint8_t* source = level.bits + blockRow * level.pitch + bx * layout->blockBytes;
    // Even and flat areas repeat a block along a row: a run is decoded once.
    if (!previous || std::memcmp(source, previous, layout->blockBytes) != 0) {
      DecodeDxtBlock(level.format, source, block);
      for (UINT i = 0; i < 4; ++i) {
        // For i = 3 the offset is (8 + 2) * 4 = 40, texel (2, 2). Its right, lower and diagonal
        // neighbours lie 4, 16 and 20 bytes on, since a block row is 16 bytes.
        const std::uint8_t* t = block + ((i >> 1) * 8 + (i & 1) * 2) * 4;  // texel (2x, 2y) of the block
        for (int c = 0; c < 4; ++c)
          halved[i * 4 + c] = static_cast<std::uint8_t>((t[c] + t[4 + c] + t[16 + c] + t[20 + c] + 2) >> 2);
      }
      previous = source;
    }
    // The first 8 bytes of halved are the two texels of the upper output row, the last 8 those of
    // the lower one.
    std::memcpy(rows + bx * 8, halved, 8);
    std::memcpy(rows + rowBytes + bx * 8, halved + 8, 8);
  }
  return true;
}

std::vector<std::uint8_t> WriteImageFile(D3DXIMAGE_FILEFORMAT format, const RgbaImage& image, bool alpha) {
  std::vector<std::uint8_t> out;
  int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  // JPEG has no alpha channel, so it gets three channels whatever alpha says.
  int channels = alpha && format != D3DXIFF_JPG ? 4 : 3;
  std::vector<std::uint8_t> texels;
  if (channels == 4) {
    texels = image.texels;
  } else {
    texels.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) std::memcpy(&texels[i * 3], &image.texels[i * 4], 3);
  }
  int ok = 0;
  switch (format) {
    case D3DXIFF_BMP: ok = stbi_write_bmp_to_func(AppendBytes, &out, w, h, channels, texels.data()); break;
    case D3DXIFF_JPG: ok = stbi_write_jpg_to_func(AppendBytes, &out, w, h, channels, texels.data(), 95); break;
    case D3DXIFF_PNG: ok = stbi_write_png_to_func(AppendBytes, &out, w, h, channels, texels.data(), w * channels); break;
    default: break;
  }
  // A failed write may already have appended some pieces; clearing them makes an empty result mean
  // failure.
  if (!ok) out.clear();
  return out;
}

}  // namespace platform::d3dx
