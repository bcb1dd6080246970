/*
 * Turns a DDS file in memory into an ImageFile without copying pixels. ReadDdsFile checks the
 * header, has PixelFormat match the format fields to a D3DFORMAT, then walks the faces and their
 * levels, checking each against the bytes left. The levels it records point into the caller's
 * data, so that memory must outlive them. The ImageFile is ready for use only when D3D_OK comes
 * back, since a level that does not fit ends the walk midway.
 */
#include "DdsFile.h"

#include "PixelFormats.h"

#include <algorithm>
#include <cstring>

namespace platform::d3dx {
namespace {

constexpr size_t kHeaderBytes = 128;  // magic and header
constexpr DWORD kMipMapCountFlag = 0x20000;
constexpr DWORD kAlphaPixels = 0x1, kAlphaOnly = 0x2, kFourCC = 0x4, kRgb = 0x40, kLuminance = 0x20000,
                kBumpDuDv = 0x80000;
constexpr DWORD kCubeMap = 0x200, kAllFaces = 0xFC00, kVolume = 0x200000;

// Copies the bytes out because data need not be aligned for a DWORD; the caller makes sure that
// offset + 4 lies inside the file.
DWORD Word(const std::uint8_t* p, size_t offset) {
  DWORD v;
  std::memcpy(&v, p + offset, 4);
  return v;
}

struct MaskedFormat {
  D3DFORMAT format;
  DWORD flags, bits, r, g, b, a;
};

// Pixel formats described by bit masks, as writers of the layout describe them.
constexpr MaskedFormat kMasked[] = {
    {D3DFMT_A8R8G8B8, kRgb | kAlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {D3DFMT_X8R8G8B8, kRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_A8B8G8R8, kRgb | kAlphaPixels, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT_X8B8G8R8, kRgb, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {D3DFMT_G16R16, kRgb, 32, 0xFFFF, 0xFFFF0000, 0, 0},
    {D3DFMT_A2R10G10B10, kRgb | kAlphaPixels, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {D3DFMT_A2B10G10R10, kRgb | kAlphaPixels, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {D3DFMT_R8G8B8, kRgb, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_R5G6B5, kRgb, 16, 0xF800, 0x7E0, 0x1F, 0},
    {D3DFMT_A1R5G5B5, kRgb | kAlphaPixels, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3DFMT_X1R5G5B5, kRgb, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {D3DFMT_A4R4G4B4, kRgb | kAlphaPixels, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {D3DFMT_X4R4G4B4, kRgb, 16, 0xF00, 0xF0, 0xF, 0},
    {D3DFMT_A8R3G3B2, kRgb | kAlphaPixels, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {D3DFMT_R3G3B2, kRgb, 8, 0xE0, 0x1C, 0x3, 0},
    {D3DFMT_L8, kLuminance, 8, 0xFF, 0, 0, 0},
    {D3DFMT_A8L8, kLuminance | kAlphaPixels, 16, 0xFF, 0, 0, 0xFF00},
    {D3DFMT_A4L4, kLuminance | kAlphaPixels, 8, 0xF, 0, 0, 0xF0},
    {D3DFMT_L16, kLuminance, 16, 0xFFFF, 0, 0, 0},
    {D3DFMT_A8, kAlphaOnly, 8, 0, 0, 0, 0xFF},
    {D3DFMT_V8U8, kBumpDuDv, 16, 0xFF, 0xFF00, 0, 0},
    {D3DFMT_V16U16, kBumpDuDv, 32, 0xFFFF, 0xFFFF0000, 0, 0},
};

D3DFORMAT PixelFormat(const std::uint8_t* p) {
  DWORD flags = Word(p, 80), fourCC = Word(p, 84), bits = Word(p, 88);
  DWORD r = Word(p, 92), g = Word(p, 96), b = Word(p, 100), a = Word(p, 104);
  if (flags & kFourCC) {
    // Formats without a FourCC of their own are written as their D3DFORMAT number.
    auto f = static_cast<D3DFORMAT>(fourCC);
    return FindPixelLayout(f) ? f : D3DFMT_UNKNOWN;
  }
  const DWORD kinds = kRgb | kLuminance | kAlphaOnly | kBumpDuDv;
  for (const MaskedFormat& m : kMasked) {
    if ((flags & kinds) != (m.flags & kinds) || bits != m.bits) continue;
    bool wantsAlpha = m.a != 0;
    // The alpha mask counts only when a flag says so. With 32 bits and colour masks 0xFF0000,
    // 0xFF00, 0xFF, a mask of 0xFF000000 gives A8R8G8B8 if kAlphaPixels is set; without the flag
    // alpha is taken as 0 and X8R8G8B8 matches.
    DWORD alpha = (flags & (kAlphaPixels | kAlphaOnly)) ? a : 0;
    // An alpha-only file is matched on its alpha mask alone, whatever its colour masks hold.
    if ((flags & kAlphaOnly) ? alpha == m.a : (r == m.r && g == m.g && b == m.b && alpha == (wantsAlpha ? m.a : 0)))
      return m.format;
  }
  return D3DFMT_UNKNOWN;
}

}  // namespace

bool IsDdsFile(const std::uint8_t* data, size_t size) { return size >= 4 && std::memcmp(data, "DDS ", 4) == 0; }

HRESULT ReadDdsFile(const std::uint8_t* data, size_t size, ImageFile* file) {
  // The size test comes first, since the header reads from here on go as far as byte 115.
  if (size < kHeaderBytes || !IsDdsFile(data, size) || Word(data, 4) != 124) return D3DXERR_INVALIDDATA;
  UINT height = Word(data, 12), width = Word(data, 16);
  // A level count of 0, or one without its flag, means just the top level.
  UINT levels = (Word(data, 8) & kMipMapCountFlag) && Word(data, 28) ? Word(data, 28) : 1;
  DWORD caps2 = Word(data, 112);
  D3DFORMAT format = PixelFormat(data);
  const PixelLayout* layout = FindPixelLayout(format);
  if (!layout || width == 0 || height == 0 || (caps2 & kVolume)) return D3DXERR_INVALIDDATA;
  bool cube = caps2 & kCubeMap;
  if (cube && ((caps2 & kAllFaces) != kAllFaces || width != height)) return D3DXERR_INVALIDDATA;
  // More levels than the chain of the top level has are not in any well-formed file.
  UINT chain = 1;
  while ((std::max(width, height) >> chain) > 0) ++chain;
  // For 16 x 4 the loop stops at chain = 5 (16, 8, 4, 2, 1), so a count of 6 is refused.
  if (levels > chain) return D3DXERR_INVALIDDATA;

  file->faces = cube ? 6 : 1;
  file->levels.clear();
  size_t offset = kHeaderBytes;
  for (UINT face = 0; face < file->faces; ++face)
    for (UINT level = 0; level < levels; ++level) {
      ImageLevel l;
      l.format = format;
      l.width = std::max(1u, width >> level);
      l.height = std::max(1u, height >> level);
      // In 64 bits: a header may claim sizes whose byte counts do not fit 32.
      std::uint64_t pitch = layout->compressed ? std::max<std::uint64_t>(1, (l.width + 3ull) / 4) * layout->blockBytes
                                               : std::uint64_t{l.width} * layout->blockBytes;
      // Compressed levels count in 4 x 4 blocks, rounded up: a 5 x 5 level is 2 blocks across and
      // 2 rows high.
      std::uint64_t rows = layout->compressed ? std::max<std::uint64_t>(1, (l.height + 3ull) / 4) : l.height;
      // The pitch is tested alone first, so it is bounded by the file before rows multiplies it.
      // offset never passes size, so the subtraction cannot wrap.
      if (pitch > size - offset || pitch * rows > size - offset) return D3DXERR_INVALIDDATA;
      l.pitch = static_cast<UINT>(pitch);
      size_t bytes = static_cast<size_t>(pitch * rows);
      l.bits = data + offset;
      offset += bytes;
      file->levels.push_back(l);
    }
  file->info = {width, height, 1, levels, format, cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE, D3DXIFF_DDS};
  file->textureFormat = format;
  return D3D_OK;
}

}  // namespace platform::d3dx
