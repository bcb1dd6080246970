/*
 * Describes texel formats and converts between them and 8-bit RGBA, the common form of the decoder
 * and encoder. FindPixelLayout gives a format's layout, and RowBytes and RowCount size its
 * storage. DecodeTexels and EncodeTexels take that layout and go one of two ways: 4 x 4 blocks for
 * compressed formats, or bit fields from kFields for the rest. Callers check convertible first,
 * because neither conversion does.
 */
#include "PixelFormats.h"

#include "Platform/DxtBlock.h"

#include <stb/stb_dxt.h>

#include <algorithm>
#include <cstring>

namespace platform::d3dx {
namespace {

// A format of up to four bytes a texel made of bit fields; bits 0 means no such channel.
struct Fields {
  // Shifts count from the lowest bit of the texel read as a little-endian number, so byte 0 holds
  // bits 0 to 7.
  D3DFORMAT format;
  UINT bytes;
  int rShift, rBits, gShift, gBits, bShift, bBits, aShift, aBits;
  DWORD unused;     // bits without a channel, written as ones
  bool luminance;   // r holds the luminance
};

// Each convertible, uncompressed format of kLayouts needs a row here; FieldsOf would otherwise
// quietly return the first row and the texels would be read with the wrong fields.
constexpr Fields kFields[] = {
    {D3DFMT_A8R8G8B8, 4, 16, 8, 8, 8, 0, 8, 24, 8, 0, false},
    {D3DFMT_X8R8G8B8, 4, 16, 8, 8, 8, 0, 8, 0, 0, 0xFF000000u, false},
    {D3DFMT_A8B8G8R8, 4, 0, 8, 8, 8, 16, 8, 24, 8, 0, false},
    {D3DFMT_X8B8G8R8, 4, 0, 8, 8, 8, 16, 8, 0, 0, 0xFF000000u, false},
    {D3DFMT_R8G8B8, 3, 16, 8, 8, 8, 0, 8, 0, 0, 0, false},
    {D3DFMT_R5G6B5, 2, 11, 5, 5, 6, 0, 5, 0, 0, 0, false},
    {D3DFMT_X1R5G5B5, 2, 10, 5, 5, 5, 0, 5, 0, 0, 0x8000, false},
    {D3DFMT_A1R5G5B5, 2, 10, 5, 5, 5, 0, 5, 15, 1, 0, false},
    {D3DFMT_A4R4G4B4, 2, 8, 4, 4, 4, 0, 4, 12, 4, 0, false},
    {D3DFMT_X4R4G4B4, 2, 8, 4, 4, 4, 0, 4, 0, 0, 0xF000, false},
    {D3DFMT_R3G3B2, 1, 5, 3, 2, 3, 0, 2, 0, 0, 0, false},
    {D3DFMT_A8R3G3B2, 2, 5, 3, 2, 3, 0, 2, 8, 8, 0, false},
    {D3DFMT_A8, 1, 0, 0, 0, 0, 0, 0, 0, 8, 0, false},
    {D3DFMT_L8, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0, true},
    {D3DFMT_A8L8, 2, 0, 8, 0, 0, 0, 0, 8, 8, 0, true},
    {D3DFMT_A4L4, 1, 0, 4, 0, 0, 0, 0, 4, 4, 0, true},
};

// The byte count is that of a 4 x 4 block for the DXT formats and of one texel for the others.
// Formats that are not convertible are listed too, so that their rows can still be sized and
// copied.
constexpr PixelLayout kLayouts[] = {
    {D3DFMT_A8R8G8B8, 4, false, true, true},    {D3DFMT_X8R8G8B8, 4, false, false, true},
    {D3DFMT_A8B8G8R8, 4, false, true, true},    {D3DFMT_X8B8G8R8, 4, false, false, true},
    {D3DFMT_R8G8B8, 3, false, false, true},     {D3DFMT_R5G6B5, 2, false, false, true},
    {D3DFMT_X1R5G5B5, 2, false, false, true},   {D3DFMT_A1R5G5B5, 2, false, true, true},
    {D3DFMT_A4R4G4B4, 2, false, true, true},    {D3DFMT_X4R4G4B4, 2, false, false, true},
    {D3DFMT_R3G3B2, 1, false, false, true},     {D3DFMT_A8R3G3B2, 2, false, true, true},
    {D3DFMT_A8, 1, false, true, true},          {D3DFMT_L8, 1, false, false, true},
    {D3DFMT_A8L8, 2, false, true, true},        {D3DFMT_A4L4, 1, false, true, true},
    {D3DFMT_DXT1, 8, true, true, true},         {D3DFMT_DXT2, 16, true, true, true},
    {D3DFMT_DXT3, 16, true, true, true},        {D3DFMT_DXT4, 16, true, true, true},
    {D3DFMT_DXT5, 16, true, true, true},        {D3DFMT_V8U8, 2, false, false, false},
    {D3DFMT_L6V5U5, 2, false, false, false},    {D3DFMT_X8L8V8U8, 4, false, false, false},
    {D3DFMT_Q8W8V8U8, 4, false, false, false},  {D3DFMT_V16U16, 4, false, false, false},
    {D3DFMT_L16, 2, false, false, false},       {D3DFMT_G16R16, 4, false, false, false},
    {D3DFMT_A2R10G10B10, 4, false, true, false}, {D3DFMT_A2B10G10R10, 4, false, true, false},
    {D3DFMT_A16B16G16R16, 8, false, true, false}, {D3DFMT_R16F, 2, false, false, false},
    {D3DFMT_G16R16F, 4, false, false, false},   {D3DFMT_A16B16G16R16F, 8, false, true, false},
    {D3DFMT_R32F, 4, false, false, false},      {D3DFMT_G32R32F, 8, false, false, false},
    {D3DFMT_A32B32G32R32F, 16, false, true, false},
};

const Fields& FieldsOf(D3DFORMAT format) {
  for (const Fields& f : kFields)
    if (f.format == format) return f;
  return kFields[0];  // callers only pass convertible, uncompressed formats
}

// Scales a field to 0..255, rounded to nearest, so that its largest value becomes exactly 255: a
// 5-bit 16 gives (4080 + 15) / 31 = 132. bits must not be 0, as max would then be a zero divisor.
std::uint8_t Expand(DWORD v, int bits) {
  if (bits == 8) return static_cast<std::uint8_t>(v);
  DWORD max = (1u << bits) - 1;
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// The reverse of Expand, also rounded to nearest: 132 in 5 bits gives (4092 + 127) / 255 = 16
// again. In a one-bit field 127 becomes 0 and 128 becomes 1.
DWORD Quantise(std::uint8_t c, int bits) {
  DWORD max = (1u << bits) - 1;
  return (c * max + 127) / 255;
}

// Encodes 16 RGBA texels, given row by row, into one block. DXT1 gets only the 8-byte colour
// block, while the other formats put 8 bytes of alpha before it.
void EncodeBlock(D3DFORMAT format, const std::uint8_t* rgba, std::uint8_t* block) {
  if (format == D3DFMT_DXT1) {
    stb_compress_dxt_block(block, rgba, 0, STB_DXT_HIGHQUAL);
  } else if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    // The alpha values are ORed in below, so the bytes must start at zero.
    std::memset(block, 0, 8);
    // Two texels share a byte, the even one in the low half: texel 5 goes to the high half of byte
    // 2. An alpha of 128 is stored as 8.
    for (int i = 0; i < 16; ++i) block[i / 2] |= static_cast<std::uint8_t>(Quantise(rgba[i * 4 + 3], 4) << (4 * (i & 1)));
    stb_compress_dxt_block(block + 8, rgba, 0, STB_DXT_HIGHQUAL);
  } else {
    // With its alpha argument set, stb writes the interpolated alpha block and the colour block,
    // 16 bytes together.
    stb_compress_dxt_block(block, rgba, 1, STB_DXT_HIGHQUAL);
  }
}

}  // namespace

const PixelLayout* FindPixelLayout(D3DFORMAT format) {
  for (const PixelLayout& l : kLayouts)
    if (l.format == format) return &l;
  return nullptr;
}

// A partly covered block is stored whole: a DXT1 row 5 texels wide takes 2 blocks, 16 bytes. The
// minimum of one block matters only for width 0.
UINT RowBytes(const PixelLayout& layout, UINT width) {
  return layout.compressed ? std::max(1u, (width + 3) / 4) * layout.blockBytes : width * layout.blockBytes;
}

// Counts rows of blocks for compressed formats, so it is the number of pitch steps and not of
// texel rows.
UINT RowCount(const PixelLayout& layout, UINT height) {
  return layout.compressed ? std::max(1u, (height + 3) / 4) : height;
}

// pitch is the distance between stored rows, which are rows of blocks for compressed formats. The
// output has no padding: each row of rgba is width * 4 bytes.
void DecodeTexels(const PixelLayout& layout, const std::uint8_t* bits, UINT pitch, UINT width, UINT height,
                  std::uint8_t* rgba) {
  if (layout.compressed) {
    std::uint8_t block[64];
    for (UINT by = 0; by < RowCount(layout, height); ++by)
      for (UINT bx = 0; bx * 4 < width; ++bx) {
        DecodeDxtBlock(layout.format, bits + by * pitch + bx * layout.blockBytes, block);
        // A block over the right or bottom edge gives only its texels inside the image: at width 5
        // the second block supplies one column.
        for (UINT y = 0; y < 4 && by * 4 + y < height; ++y)
          for (UINT x = 0; x < 4 && bx * 4 + x < width; ++x)
            std::memcpy(rgba + ((by * 4 + y) * width + bx * 4 + x) * 4, block + (y * 4 + x) * 4, 4);
      }
    return;
  }
  const Fields& f = FieldsOf(layout.format);
  for (UINT y = 0; y < height; ++y) {
    const std::uint8_t* row = bits + y * pitch;
    for (UINT x = 0; x < width; ++x, rgba += 4) {
      DWORD v = 0;
      // Joining single bytes works for 3-byte texels and for unaligned rows. In R5G6B5 the bytes
      // 00 F8 become 0xF800, a red field of 31 and so 255.
      for (UINT i = 0; i < f.bytes; ++i) v |= static_cast<DWORD>(row[x * f.bytes + i]) << (8 * i);
      // A missing channel reads as 0 and never reaches Expand, which cannot take 0 bits. This
      // makes the colour of an A8 texel black.
      auto field = [v](int shift, int n) { return n ? Expand((v >> shift) & ((1u << n) - 1), n) : std::uint8_t{0}; };
      rgba[0] = field(f.rShift, f.rBits);
      rgba[1] = f.luminance ? rgba[0] : field(f.gShift, f.gBits);
      rgba[2] = f.luminance ? rgba[0] : field(f.bShift, f.bBits);
      // A format without alpha decodes as opaque.
      rgba[3] = f.aBits ? field(f.aShift, f.aBits) : std::uint8_t{255};
    }
  }
}

void EncodeTexels(const PixelLayout& layout, const std::uint8_t* rgba, UINT width, UINT height, std::uint8_t* bits,
                  UINT pitch) {
  if (layout.compressed) {
    std::uint8_t block[64], previous[64];
    const std::uint8_t* encoded = nullptr;  // what previous[] was encoded to
    for (UINT by = 0; by < RowCount(layout, height); ++by)
      for (UINT bx = 0; bx * 4 < width; ++bx) {
        // Texels past the image's edge repeat its last row and column.
        for (UINT y = 0; y < 4; ++y)
          for (UINT x = 0; x < 4; ++x) {
            // At width 5 the second block's columns 4 to 7 all read column 4, so padding brings no
            // foreign colours into the block.
            UINT sx = std::min(bx * 4 + x, width - 1), sy = std::min(by * 4 + y, height - 1);
            std::memcpy(block + (y * 4 + x) * 4, rgba + (sy * width + sx) * 4, 4);
          }
        std::uint8_t* out = bits + by * pitch + bx * layout.blockBytes;
        // The encoder is a function of the texels alone: a block repeating the one before it
        // (even and flat areas) takes its bytes.
        if (encoded && std::memcmp(block, previous, sizeof block) == 0) {
          std::memcpy(out, encoded, layout.blockBytes);
          continue;
        }
        EncodeBlock(layout.format, block, out);
        std::memcpy(previous, block, sizeof block);
        // encoded points into the output itself, which stays unchanged once written. Skipped
        // blocks need no update, since their texels and bytes equal the remembered ones.
        encoded = out;
      }
    return;
  }
  const Fields& f = FieldsOf(layout.format);
  for (UINT y = 0; y < height; ++y) {
    std::uint8_t* row = bits + y * pitch;
    for (UINT x = 0; x < width; ++x, rgba += 4) {
      std::uint8_t r = rgba[0];
      // The weights add up to 10000 and the 5000 rounds to nearest: pure green gives (1823760 +
      // 5000) / 10000 = 182. Grey input keeps its value.
      if (f.luminance) r = static_cast<std::uint8_t>((rgba[0] * 2126 + rgba[1] * 7152 + rgba[2] * 722 + 5000) / 10000);
      // Starting from the unused bits leaves them set, so an X8R8G8B8 texel gets 0xFF in its top
      // byte.
      DWORD v = f.unused;
      if (f.rBits) v |= Quantise(r, f.rBits) << f.rShift;
      if (f.gBits) v |= Quantise(rgba[1], f.gBits) << f.gShift;
      if (f.bBits) v |= Quantise(rgba[2], f.bBits) << f.bShift;
      if (f.aBits) v |= Quantise(rgba[3], f.aBits) << f.aShift;
      // Bytes go out lowest first, matching the order in which DecodeTexels joins them.
      for (UINT i = 0; i < f.bytes; ++i) row[x * f.bytes + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
}

}  // namespace platform::d3dx
