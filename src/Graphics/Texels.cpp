/*
 * Converts single texels between packed uncompressed formats and float colours, and builds surface
 * and texture operations on that. A layout constant describes where each channel sits, the Decode
 * and Encode templates turn it into routines, and kRoutines ties those to Direct3D formats for
 * FindTexelRoutines to look up. Colour writes leave the alpha bits alone and alpha writes leave
 * the colour bits alone, which is what lets CopyTextureColour keep the destination's alpha. The
 * DirectDraw function at the end stands apart and derives shifts and ranges from a surface's
 * channel masks.
 */
#include "Graphics/Texels.h"

#include "D3DApplication/DXUtil.h"
#include "Utils/Log.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

struct Field {
  std::uint8_t shift = 0, bits = 0;  // bits 0: the format has no such channel
  // Five bits give 31 and an absent channel gives 0. The shift by bits requires fewer than 32 of
  // them.
  constexpr std::uint32_t Max() const { return (1u << bits) - 1u; }
};

// One texel as a little-endian integer of `bytes` bytes; red, green, blue are U, V, L for the
// bump layouts.
struct TexelLayout {
  // At most 4, because a texel travels through a 32-bit integer.
  std::uint8_t bytes;
  Field red, green, blue, alpha;
};

constexpr TexelLayout k8888{4, {16, 8}, {8, 8}, {0, 8}, {24, 8}};
constexpr TexelLayout k888{3, {16, 8}, {8, 8}, {0, 8}, {}};
constexpr TexelLayout k565{2, {11, 5}, {5, 6}, {0, 5}, {}};
constexpr TexelLayout k1555{2, {10, 5}, {5, 5}, {0, 5}, {15, 1}};
constexpr TexelLayout k4444{2, {8, 4}, {4, 4}, {0, 4}, {12, 4}};
constexpr TexelLayout k8332{2, {5, 3}, {2, 3}, {0, 2}, {8, 8}};
// The bump components are handled as plain unsigned fields like the colours, so a byte of 0x80
// reads as 128/255.
constexpr TexelLayout k88{2, {0, 8}, {8, 8}, {}, {}};
constexpr TexelLayout k655{2, {0, 5}, {5, 5}, {10, 6}, {}};

std::uint32_t Load(const void* pRow, const TexelLayout& l, UINT x) {
  std::uint32_t v = 0;
  // Copying exactly the texel's bytes allows unaligned 3-byte texels and doesn't read past the
  // last one in a row; the upper bytes of v stay 0.
  std::memcpy(&v, static_cast<const std::uint8_t*>(pRow) + x * l.bytes, l.bytes);  // little-endian host
  return v;
}

void Store(void* pRow, const TexelLayout& l, UINT x, std::uint32_t v) {
  // Only the low bytes are written, so the neighbouring texel stays intact.
  std::memcpy(static_cast<std::uint8_t*>(pRow) + x * l.bytes, &v, l.bytes);
}

float Read(std::uint32_t texel, Field f) {
  // An absent channel reads as 0; without this test the division would be 0/0.
  if (!f.bits) return 0.f;
  return static_cast<float>((texel >> f.shift) & f.Max()) / static_cast<float>(f.Max());
}

std::uint32_t Put(std::uint32_t texel, Field f, std::uint32_t value) {
  if (!f.bits) return texel;
  std::uint32_t mask = f.Max() << f.shift;
  // The mask cuts an oversized value to its field instead of letting it spill into the next
  // channel: 510 in an 8-bit field is stored as 254.
  return (texel & ~mask) | ((value << f.shift) & mask);
}

std::uint32_t Scaled(float c, Field f) {
  const float scaled = c * static_cast<float>(f.Max());
  // The cast is undefined for NaN and past 2^63; floats that large are multiples of 2^40, so
  // their low field bits are 0 anyway.
  if (!(std::fabs(scaled) < 0x1p63f)) return 0;
  // Truncates and does not clamp: 0.5 in 8 bits is 127.5 and becomes 127, while 2.0 becomes 510
  // for Put to cut. Going through a signed 64-bit integer keeps negative values defined, as a
  // direct cast to unsigned would not be.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(scaled));
}

// The layout is a template argument, so each instantiation is a plain function whose address fits
// the table.
template <const TexelLayout& L>
void Decode(const void* pRow, UINT x, TexelColour& colour) {
  const std::uint32_t t = Load(pRow, L, x);
  colour = {Read(t, L.red), Read(t, L.green), Read(t, L.blue), Read(t, L.alpha)};
}

template <const TexelLayout& L>
void Encode(void* pRow, UINT x, const TexelColour& colour) {
  // The old texel is loaded first so that alpha survives: writing pure red over 0x80123456 in
  // k8888 gives 0x80FF0000. The alpha in colour is ignored.
  std::uint32_t t = Load(pRow, L, x);
  t = Put(t, L.red, Scaled(colour.r, L.red));
  t = Put(t, L.green, Scaled(colour.g, L.green));
  t = Put(t, L.blue, Scaled(colour.b, L.blue));
  Store(pRow, L, x, t);
}

template <const TexelLayout& L>
void EncodeAlpha(void* pRow, UINT x, float alpha) {
  // Truncation matters most for a one-bit alpha: anything from 0 up to but not including 1.0 is
  // stored as 0.
  Store(pRow, L, x, Put(Load(pRow, L, x), L.alpha, Scaled(alpha, L.alpha)));
}

// One row per layout; the X variants are written as their A twins, X bits included.
const TexelRoutines kRoutines[] = {
    {D3DFMT_A8R8G8B8, 4, Decode<k8888>, Encode<k8888>, EncodeAlpha<k8888>},
    {D3DFMT_X8R8G8B8, 4, Decode<k8888>, Encode<k8888>, EncodeAlpha<k8888>},
    {D3DFMT_R8G8B8, 3, Decode<k888>, Encode<k888>, nullptr},
    {D3DFMT_R5G6B5, 2, ReadTexelR5G6B5, WriteTexelR5G6B5, nullptr},
    {D3DFMT_X1R5G5B5, 2, Decode<k1555>, Encode<k1555>, EncodeAlpha<k1555>},
    {D3DFMT_A1R5G5B5, 2, Decode<k1555>, Encode<k1555>, EncodeAlpha<k1555>},
    {D3DFMT_A4R4G4B4, 2, Decode<k4444>, Encode<k4444>, EncodeAlpha<k4444>},
    {D3DFMT_X4R4G4B4, 2, Decode<k4444>, Encode<k4444>, EncodeAlpha<k4444>},
    {D3DFMT_A8R3G3B2, 2, ReadTexelA8R3G3B2, WriteTexelA8R3G3B2, EncodeAlpha<k8332>},
    {D3DFMT_V8U8, 2, ReadTexelV8U8, WriteTexelV8U8, nullptr},
    {D3DFMT_L6V5U5, 2, ReadTexelL6V5U5, WriteTexelL6V5U5, nullptr},
};

bool IsBlockCompressed(D3DFORMAT format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
         format == D3DFMT_DXT5;
}

// Copies one level; true when it was copied and both levels have one size.
bool CopyLevel(IDirect3DTexture9* pDest, IDirect3DTexture9* pSource, UINT level) {
  // Both start as null so that the cleanup releases just the surfaces obtained; GetSurfaceLevel
  // adds a reference to each.
  IDirect3DSurface9* pTo = nullptr;
  IDirect3DSurface9* pFrom = nullptr;
  const bool ok = SUCCEEDED(pDest->GetSurfaceLevel(level, &pTo)) &&
                  SUCCEEDED(pSource->GetSurfaceLevel(level, &pFrom)) && CopySurfaceConverted(pTo, pFrom);
  if (pTo) pTo->Release();
  if (pFrom) pFrom->Release();
  return ok;
}

}  // namespace

void ReadTexelR5G6B5(const void* pRow, UINT x, TexelColour& colour) { Decode<k565>(pRow, x, colour); }
void WriteTexelR5G6B5(void* pRow, UINT x, const TexelColour& colour) { Encode<k565>(pRow, x, colour); }
void ReadTexelA8R3G3B2(const void* pRow, UINT x, TexelColour& colour) { Decode<k8332>(pRow, x, colour); }
void WriteTexelA8R3G3B2(void* pRow, UINT x, const TexelColour& colour) { Encode<k8332>(pRow, x, colour); }
void ReadTexelV8U8(const void* pRow, UINT x, TexelColour& colour) { Decode<k88>(pRow, x, colour); }
void WriteTexelV8U8(void* pRow, UINT x, const TexelColour& colour) { Encode<k88>(pRow, x, colour); }
void ReadTexelL6V5U5(const void* pRow, UINT x, TexelColour& colour) { Decode<k655>(pRow, x, colour); }
void WriteTexelL6V5U5(void* pRow, UINT x, const TexelColour& colour) { Encode<k655>(pRow, x, colour); }

// The result points into the static table and stays valid. Its writeAlpha is null for formats
// without alpha or X bits, so callers must test it before use.
const TexelRoutines* FindTexelRoutines(D3DFORMAT format) {
  for (const TexelRoutines& r : kRoutines)
    if (r.format == format) return &r;
  return nullptr;
}

bool IsTexelFormat(D3DFORMAT format) { return FindTexelRoutines(format) != nullptr; }

bool ReadTexel(const void* pRow, D3DFORMAT format, UINT x, TexelColour& colour) {
  const TexelRoutines* r = FindTexelRoutines(format);
  // With an unlisted format the colour is left as the caller passed it.
  if (!r) return false;
  r->read(pRow, x, colour);
  return true;
}

bool WriteTexel(void* pRow, D3DFORMAT format, UINT x, const TexelColour& colour) {
  const TexelRoutines* r = FindTexelRoutines(format);
  if (!r) return false;
  r->write(pRow, x, colour);
  return true;
}

bool CopySurfaceConverted(IDirect3DSurface9* pDest, IDirect3DSurface9* pSource) {
  D3DSURFACE_DESC to{}, from{};
  if (FAILED(pDest->GetDesc(&to)) || FAILED(pSource->GetDesc(&from))) return false;
  // The routines are looked up once per surface instead of once per texel as ReadTexel and
  // WriteTexel do.
  const TexelRoutines* pWrite = FindTexelRoutines(to.Format);
  const TexelRoutines* pRead = FindTexelRoutines(from.Format);
  // Like every texel operation, a format it does not handle is left alone and no failure.
  if (!pWrite || !pRead) return true;
  D3DLOCKED_RECT dest, source;
  if (FAILED(pDest->LockRect(&dest, nullptr, 0))) {
    CLog::Print(GetMainLog(), "FAILED to lock destination texture!\n");
    return false;
  }
  if (FAILED(pSource->LockRect(&source, nullptr, 0))) {
    CLog::Print(GetMainLog(), "FAILED to lock source texture!\n");
    // The destination is locked by now, so it must be unlocked before leaving.
    pDest->UnlockRect();
    return false;
  }
  // Only the common top-left area is copied, without scaling.
  const UINT rows = std::min(to.Height, from.Height), columns = std::min(to.Width, from.Width);
  for (UINT y = 0; y < rows; ++y) {
    // Rows lie Pitch bytes apart, which can be more than the width times the texel size.
    auto* pDestRow = static_cast<std::uint8_t*>(dest.pBits) + y * dest.Pitch;
    const auto* pSourceRow = static_cast<const std::uint8_t*>(source.pBits) + y * source.Pitch;
    for (UINT x = 0; x < columns; ++x) {
      TexelColour c{};
      pRead->read(pSourceRow, x, c);
      // A channel the source lacks was read as 0 and is written as 0; the destination's alpha
      // stays.
      pWrite->write(pDestRow, x, c);
    }
  }
  pSource->UnlockRect();
  pDest->UnlockRect();
  // False for unequal sizes, although the common area has been copied.
  return to.Width == from.Width && to.Height == from.Height;
}

bool CopyTextureColour(IDirect3DTexture9* pDest, IDirect3DTexture9* pSource) {
  D3DSURFACE_DESC from{}, to{};
  // Level 0 is enough for the format checks, since all levels of a texture share one format.
  if (FAILED(pSource->GetLevelDesc(0, &from)) || FAILED(pDest->GetLevelDesc(0, &to))) return false;
  if (IsBlockCompressed(from.Format)) {
    CLog::Print(GetMainLog(), "FAILED to read info from DXT texture!\n");
    return false;
  }
  // Neither side is touched when a texel could not be read or written.
  if (!IsTexelFormat(from.Format)) {
    CLog::Print(GetMainLog(), "FAILED to read colour from a texture of format %s!\n", GetFormatName(from.Format));
    return false;
  }
  if (!IsTexelFormat(to.Format)) {
    CLog::Print(GetMainLog(), "FAILED to write colour into a texture of format %s!\n", GetFormatName(to.Format));
    return false;
  }
  // With 10 levels against 8, the first 8 are still copied and the result is false.
  bool ok = pDest->GetLevelCount() == pSource->GetLevelCount();
  UINT levels = std::min(pDest->GetLevelCount(), pSource->GetLevelCount());
  for (UINT level = 0; level < levels; ++level)
    if (!CopyLevel(pDest, pSource, level)) ok = false;
  return ok;
}

void TextureAlphaFromLuminance(IDirect3DTexture9* pTexture) {
  D3DSURFACE_DESC top{};
  if (FAILED(pTexture->GetLevelDesc(0, &top))) return;
  const TexelRoutines* r = FindTexelRoutines(top.Format);
  // Formats without a writable alpha are left unchanged and nothing is logged.
  if (!r || !r->writeAlpha) return;
  for (UINT level = 0; level < pTexture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked;
    // A level that can't be described or locked is skipped, and the remaining ones are still
    // processed.
    if (FAILED(pTexture->GetLevelDesc(level, &desc)) || FAILED(pTexture->LockRect(level, &locked, nullptr, 0)))
      continue;
    for (UINT y = 0; y < desc.Height; ++y)
      SurfaceRowAlphaFromColour(*r, static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, desc.Width);
    pTexture->UnlockRect(level);
  }
}

void SurfaceRowAlphaFromColour(const TexelRoutines& routines, void* pRow, UINT width) {
  // Repeated here because the function can also be called directly with routines that lack
  // writeAlpha.
  if (!routines.writeAlpha) return;
  for (UINT x = 0; x < width; ++x) {
    TexelColour c{};
    routines.read(pRow, x, c);
    // An equal-weight mean of the channels, not a perceptual luminance. Pure red gives 85 in an
    // 8-bit alpha; for white the factor, slightly above a third, makes the product round to
    // exactly 1.0, so truncation still yields 255.
    routines.writeAlpha(pRow, x, (c.r + c.g + c.b) * 0.33333334f);
  }
}

HRESULT ReadDirectDrawPixelLayout(IDirectDrawSurface7* pSurface, DirectDrawPixelLayout& layout) {
  DDPIXELFORMAT& format = layout.pixelFormat;
  format = {};
  // DirectDraw requires the structure's size to be filled in before the call.
  format.dwSize = sizeof format;
  HRESULT hr = pSurface->GetPixelFormat(&format);
  // On failure the pixel format has already been reset, but the derived fields keep their previous
  // values.
  if (FAILED(hr)) return hr;
  layout.bytesPerPixel = static_cast<std::uint8_t>(format.dwRGBBitCount / 8);
  // Expects a contiguous mask of at most 8 bits, as the results are single bytes. 0xF800 gives 5
  // bits, shift 11, maximum 31 and loss 3; a mask of 0 gives shift 0, maximum 0 and loss 8.
  auto describe = [](DWORD mask, std::uint8_t& shift, std::uint8_t& max, std::uint8_t& loss) {
    int bits = std::popcount(mask);
    shift = static_cast<std::uint8_t>(mask ? std::countr_zero(mask) : 0);
    // The 64-bit one keeps the shift defined even for a mask with all 32 bits set.
    max = static_cast<std::uint8_t>((std::uint64_t{1} << bits) - 1);
    loss = static_cast<std::uint8_t>(8 - bits);
  };
  describe(format.dwRBitMask, layout.redShift, layout.redMax, layout.redLoss);
  describe(format.dwGBitMask, layout.greenShift, layout.greenMax, layout.greenLoss);
  describe(format.dwBBitMask, layout.blueShift, layout.blueMax, layout.blueLoss);
  describe(format.dwRGBAlphaBitMask, layout.alphaShift, layout.alphaMax, layout.alphaLoss);
  return hr;
}
