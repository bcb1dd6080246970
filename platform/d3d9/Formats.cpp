/*
 * Translates Direct3D 9 pixel formats to OpenGL through one constant table. FindFormat looks up a
 * row, and the size, channel and conversion functions take that row, so a caller searches once and
 * passes it on. Small packed colour formats have 0 as their GL upload format and can go through
 * ConvertToRGBA8, which also unpacks DXT textures with DecodeDxtBlock. That decoder sits in the
 * outer namespace and needs only a format and one block, not the table. Nothing here keeps mutable
 * state.
 */
#include "Formats.h"

#include "Platform/DxtBlock.h"

#include <algorithm>
#include <cstring>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

namespace platform::d3d9 {
namespace {

// Short names for the swizzle column, where each entry says what is read as R, G, B and A in turn.
// L8 is stored as red alone and reads {R, R, R, O}: grey with full alpha. An empty {} leaves the
// channels as they are.
constexpr int R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, Z = GL_ZERO, O = GL_ONE;

// Little-endian memory: ARGB words are B, G, R, A bytes, which GL reads as BGRA.
const FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, 4, false, false, false, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {}, true},
    {D3DFMT_X8R8G8B8, 4, false, false, false, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {R, G, B, O}, true},
    {D3DFMT_A8B8G8R8, 4, false, false, false, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {}, true},
    {D3DFMT_X8B8G8R8, 4, false, false, false, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {R, G, B, O}, true},
    {D3DFMT_R8G8B8, 3, false, false, false, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, {}, false},
    {D3DFMT_R5G6B5, 2, false, false, false, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {}, true},
    {D3DFMT_X1R5G5B5, 2, false, false, false, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, O}, true},
    {D3DFMT_A1R5G5B5, 2, false, false, false, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {}, true},
    {D3DFMT_A4R4G4B4, 2, false, false, false, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {}, false},
    {D3DFMT_X4R4G4B4, 2, false, false, false, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {R, G, B, O}, false},
    {D3DFMT_A2R10G10B10, 4, false, false, false, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, {}, true},
    {D3DFMT_A2B10G10R10, 4, false, false, false, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, {}, true},
    {D3DFMT_A8R3G3B2, 2, false, false, false, GL_RGBA8, 0, 0, {}, false},
    {D3DFMT_R3G3B2, 1, false, false, false, GL_RGBA8, 0, 0, {}, false},
    {D3DFMT_A4L4, 1, false, false, false, GL_RGBA8, 0, 0, {}, false},
    {D3DFMT_L6V5U5, 2, false, false, false, GL_RGBA8_SNORM, 0, GL_BYTE, {}, false},
    {D3DFMT_A8, 1, false, false, false, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {Z, Z, Z, R}, false},
    {D3DFMT_L8, 1, false, false, false, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {R, R, R, O}, false},
    {D3DFMT_A8L8, 2, false, false, false, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {R, R, R, G}, false},
    {D3DFMT_L16, 2, false, false, false, GL_R16, GL_RED, GL_UNSIGNED_SHORT, {R, R, R, O}, false},
    {D3DFMT_G16R16, 4, false, false, false, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, {R, G, O, O}, true},
    {D3DFMT_A16B16G16R16, 8, false, false, false, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, {}, true},
    {D3DFMT_V8U8, 2, false, false, false, GL_RG8_SNORM, GL_RG, GL_BYTE, {R, G, O, O}, false},
    {D3DFMT_Q8W8V8U8, 4, false, false, false, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, {}, false},
    {D3DFMT_V16U16, 4, false, false, false, GL_RG16_SNORM, GL_RG, GL_SHORT, {R, G, O, O}, false},
    {D3DFMT_R16F, 2, false, false, false, GL_R16F, GL_RED, GL_HALF_FLOAT, {R, O, O, O}, true},
    {D3DFMT_G16R16F, 4, false, false, false, GL_RG16F, GL_RG, GL_HALF_FLOAT, {R, G, O, O}, true},
    {D3DFMT_A16B16G16R16F, 8, false, false, false, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, {}, true},
    {D3DFMT_R32F, 4, false, false, false, GL_R32F, GL_RED, GL_FLOAT, {R, O, O, O}, true},
    {D3DFMT_G32R32F, 8, false, false, false, GL_RG32F, GL_RG, GL_FLOAT, {R, G, O, O}, true},
    {D3DFMT_A32B32G32R32F, 16, false, false, false, GL_RGBA32F, GL_RGBA, GL_FLOAT, {}, true},
    {D3DFMT_DXT1, 8, true, false, false, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, {}, false},
    {D3DFMT_DXT2, 16, true, false, false, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, {}, false},
    {D3DFMT_DXT3, 16, true, false, false, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, {}, false},
    {D3DFMT_DXT4, 16, true, false, false, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {}, false},
    {D3DFMT_DXT5, 16, true, false, false, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {}, false},
    {D3DFMT_D16, 2, false, true, false, GL_DEPTH_COMPONENT16, 0, 0, {}, false},
    {D3DFMT_D16_LOCKABLE, 2, false, true, false, GL_DEPTH_COMPONENT16, 0, 0, {}, false},
    {D3DFMT_D32, 4, false, true, false, GL_DEPTH_COMPONENT32F, 0, 0, {}, false},
    {D3DFMT_D24X8, 4, false, true, false, GL_DEPTH24_STENCIL8, 0, 0, {}, false},
    {D3DFMT_D24S8, 4, false, true, true, GL_DEPTH24_STENCIL8, 0, 0, {}, false},
    {D3DFMT_D24X4S4, 4, false, true, true, GL_DEPTH24_STENCIL8, 0, 0, {}, false},
    {D3DFMT_D15S1, 2, false, true, true, GL_DEPTH24_STENCIL8, 0, 0, {}, false},
    {D3DFMT_D24FS8, 4, false, true, true, GL_DEPTH32F_STENCIL8, 0, 0, {}, false},
};

// Scales a number of the given width to 0..255; adding max / 2 makes the division round to
// nearest. With 5 bits, 16 gives (4080 + 15) / 31 = 132 and 31 gives 255. The value must not
// exceed max, or the result no longer fits a byte.
std::uint8_t Expand(unsigned value, int bits) {
  unsigned max = (1u << bits) - 1;
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// Expands a 5:6:5 colour to 8-bit R, G, B.
void Colour565(unsigned v, std::uint8_t* out) {
  out[0] = Expand((v >> 11) & 31, 5);
  out[1] = Expand((v >> 5) & 63, 6);
  out[2] = Expand(v & 31, 5);
}

}  // namespace

// Null means the format is not in the table. The row is static, so the pointer can be kept and
// must not be freed.
const FormatInfo* FindFormat(D3DFORMAT format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

// Bit i stands for channel i in the order R, G, B, A, the layout of Direct3D 9 colour write masks.
// X8R8G8B8 gives 7, G16R16 gives 3, and A8, whose colours read as zero, gives 8.
DWORD StoredChannels(const FormatInfo& info) {
  DWORD bits = 15;
  // An empty swizzle is all zeros, and GL_ZERO is 0 too, so a row counts as swizzled only when
  // some entry is not zero. A8's {Z, Z, Z, R} does because of its R.
  const bool identity = std::all_of(std::begin(info.swizzle), std::end(info.swizzle), [](int s) { return s == 0; });
  if (!identity)  // channels read as a constant are not stored
    for (int i = 0; i < 4; ++i)
      if (info.swizzle[i] == O || info.swizzle[i] == Z) bits &= ~(1u << i);
  if (info.glInternal == GL_RGB8 || info.glInternal == GL_RGB565) bits &= ~8u;  // alpha reads as one
  return bits;
}

// Rows are tightly packed, not rounded up to four bytes: five R8G8B8 pixels take 15, so a GL
// upload needs a fitting unpack alignment. For DXT this is a row of 4x4 blocks with partial ones
// counted whole: width 5 in DXT1 is 2 * 8 = 16 bytes.
UINT RowPitch(const FormatInfo& info, UINT width) {
  return info.compressed ? ((width + 3) / 4) * info.blockBytes : width * info.blockBytes;
}

// Times RowPitch this is the size of an image: 16 * 2 = 32 bytes for 5x5 DXT1.
UINT RowCount(const FormatInfo& info, UINT height) { return info.compressed ? (height + 3) / 4 : height; }

// The result has width * 4 bytes a row whatever the source pitch. Only DXT and the formats named
// in the switch are converted; others come back as zeros, because the vector starts zeroed and the
// default case writes nothing.
std::vector<std::uint8_t> ConvertToRGBA8(const FormatInfo& info, const std::uint8_t* bits, UINT width, UINT height,
                                         UINT pitch) {
  std::vector<std::uint8_t> out(static_cast<size_t>(width) * height * 4);
  if (info.compressed) {
    std::uint8_t block[64];
    for (UINT by = 0; by * 4 < height; ++by)
      for (UINT bx = 0; bx * 4 < width; ++bx) {
        DecodeDxtBlock(info.format, bits + static_cast<size_t>(by) * pitch + bx * info.blockBytes, block);
        // Sizes need not be multiples of four: the whole block is decoded, but pixels past the
        // edge are dropped. At width 6 the second block gives only its columns 0 and 1.
        for (UINT y = 0; y < 4 && by * 4 + y < height; ++y)
          for (UINT x = 0; x < 4 && bx * 4 + x < width; ++x)
            std::memcpy(&out[((static_cast<size_t>(by) * 4 + y) * width + bx * 4 + x) * 4], block + (y * 4 + x) * 4, 4);
      }
    return out;
  }
  for (UINT y = 0; y < height; ++y) {
    const std::uint8_t* row = bits + static_cast<size_t>(y) * pitch;
    for (UINT x = 0; x < width; ++x) {
      std::uint8_t* o = &out[(static_cast<size_t>(y) * width + x) * 4];
      // Pixels here take one or two bytes, low byte first. For A8R3G3B2 the bytes E0 7F make
      // 0x7FE0: red 255, green and blue 0, alpha 0x7F.
      unsigned v = info.blockBytes == 1 ? row[x] : row[2 * x] | (row[2 * x + 1] << 8);
      switch (info.format) {
        case D3DFMT_A8R3G3B2:
        case D3DFMT_R3G3B2:
          o[0] = Expand((v >> 5) & 7, 3);
          o[1] = Expand((v >> 2) & 7, 3);
          o[2] = Expand(v & 3, 2);
          o[3] = info.format == D3DFMT_A8R3G3B2 ? static_cast<std::uint8_t>(v >> 8) : 255;
          break;
        case D3DFMT_A4L4:
          o[0] = o[1] = o[2] = Expand(v & 15, 4);
          o[3] = Expand(v >> 4, 4);
          break;
        case D3DFMT_L6V5U5: {
          // Signed bytes: U and V are two's complement 5-bit numbers (-16 and -15 both -1, as
          // V8U8's -128 and -127), L an unsigned 6-bit number.
          auto snorm5 = [](unsigned b) {
            // Extends the sign by hand: 31 becomes -1 and ends as -127 / 15 = -8, while 16 becomes
            // -16, is held at -15 and ends as -127.
            const int n = b & 16 ? static_cast<int>(b) - 32 : static_cast<int>(b);
            return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::max(n, -15) * 127 / 15));
          };
          o[0] = snorm5(v & 31);
          o[1] = snorm5((v >> 5) & 31);
          // Brings 0..63 to 0..127, the positive half of a signed byte, with rounding: 32 gives
          // (4064 + 31) / 63 = 65. For the same reason a full alpha is 127 and not 255.
          o[2] = static_cast<std::uint8_t>(((v >> 10) * 127 + 31) / 63);
          o[3] = 127;
          break;
        }
        default:
          break;
      }
    }
  }
  return out;
}

}  // namespace platform::d3d9

namespace platform {

// Reads 8 bytes for DXT1 and 16 for the others, and writes 64: sixteen RGBA pixels, row by row.
// DXT2 and DXT4 decode just like DXT3 and DXT5, so their colours stay premultiplied by alpha.
void DecodeDxtBlock(D3DFORMAT format, const std::uint8_t* block, std::uint8_t* out) {
  const std::uint8_t* colour = format == D3DFMT_DXT1 ? block : block + 8;
  const unsigned c0 = colour[0] | colour[1] << 8, c1 = colour[2] | colour[3] << 8;
  std::uint8_t palette[4][4];
  d3d9::Colour565(c0, palette[0]);
  d3d9::Colour565(c1, palette[1]);
  palette[0][3] = palette[1][3] = palette[2][3] = palette[3][3] = 255;
  // The raw 16-bit end colours choose the mode by their order. In DXT1, equal or rising values
  // mean three colours and a transparent black; formats with their own alpha block always have
  // four. Ends of 255 and 0 in a channel give 170 and 85 between them with four colours, 127 with
  // three.
  const bool fourColours = format != D3DFMT_DXT1 || c0 > c1;
  for (int ch = 0; ch < 3; ++ch) {
    const int a = palette[0][ch], b = palette[1][ch];
    palette[2][ch] = static_cast<std::uint8_t>(fourColours ? (2 * a + b) / 3 : (a + b) / 2);
    palette[3][ch] = static_cast<std::uint8_t>(fourColours ? (a + 2 * b) / 3 : 0);
  }
  if (!fourColours) palette[3][3] = 0;
  // The cast keeps the shift by 24 from reaching the sign bit of an int.
  const std::uint32_t indices =
      colour[4] | colour[5] << 8 | colour[6] << 16 | static_cast<std::uint32_t>(colour[7]) << 24;
  for (int i = 0; i < 16; ++i) std::memcpy(out + i * 4, palette[(indices >> (2 * i)) & 3], 4);
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    // Replaces the opaque alpha from the palette. Each byte holds two pixels, low half first: a
    // first byte of F0 gives pixel 0 alpha 0 and pixel 1 alpha 255.
    for (int i = 0; i < 16; ++i) out[i * 4 + 3] = d3d9::Expand((block[i / 2] >> (4 * (i & 1))) & 15, 4);
  } else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) {
    const int a0 = block[0], a1 = block[1];
    std::uint8_t alphas[8] = {static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
    // The order of the ends chooses the mode here too: 255 and 0 get six steps between them, from
    // 218 down to 36, while 0 and 255 get four, from 51 to 204, followed by a fixed 0 and 255.
    if (a0 > a1) {
      for (int i = 2; i < 8; ++i) alphas[i] = static_cast<std::uint8_t>(((8 - i) * a0 + (i - 1) * a1) / 7);
    } else {
      for (int i = 2; i < 6; ++i) alphas[i] = static_cast<std::uint8_t>(((6 - i) * a0 + (i - 1) * a1) / 5);
      alphas[6] = 0;
      alphas[7] = 255;
    }
    // Sixteen 3-bit indices fill 48 bits and cross byte borders: pixel 5 uses bits 15 to 17, which
    // lie in two bytes. Joined in one number, each is found by a single shift.
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) out[i * 4 + 3] = alphas[(bits >> (3 * i)) & 7];
  }
}

}  // namespace platform
