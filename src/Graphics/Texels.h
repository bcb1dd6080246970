#pragma once
// Single texels of locked surfaces as floating-point colours, and the texture-wide operations
// built on them: copying one texture's colour into another, alpha from luminance, and the pixel
// layout of a DirectDraw surface. Formats read and written: A8R8G8B8, X8R8G8B8, R8G8B8, R5G6B5,
// X1R5G5B5, A1R5G5B5, A4R4G4B4, X4R4G4B4, A8R3G3B2, V8U8 and L6V5U5 (fields as unsigned numbers).

#include "Platform/D3D9.h"
#include "Platform/DDraw.h"

#include <cstdint>

struct TexelColour {
  float r, g, b, a;  // each normally in [0, 1]
};

// A DDPIXELFORMAT and what its masks mean for 8-bit channels.
struct DirectDrawPixelLayout {
  DDPIXELFORMAT pixelFormat;
  std::uint8_t redShift, greenShift, blueShift, alphaShift;  // lowest bit of each mask
  std::uint8_t redMax, greenMax, blueMax, alphaMax;          // largest field value
  std::uint8_t redLoss, greenLoss, blueLoss, alphaLoss;      // 8 minus the field's bits
  std::uint8_t bytesPerPixel;
};

// One texel layout's routines. Fields are unsigned numbers; a value v is written as trunc(v x the
// field's maximum) reduced to the field's width, so values outside 0..1 wrap; every write keeps
// the texel's other bits.
struct TexelRoutines {
  D3DFORMAT format;
  UINT bytes;
  // Texel x: each field over its maximum, 0 for a channel the layout lacks.
  void (*read)(const void* pRow, UINT x, TexelColour& colour);
  // Red, green and blue (U, V and L for the bump layouts) into their fields.
  void (*write)(void* pRow, UINT x, const TexelColour& colour);
  // alpha into the alpha (or X) field; null for layouts without one.
  void (*writeAlpha)(void* pRow, UINT x, float alpha);
};

// The routines of format; null for a format ReadTexel and WriteTexel do not handle.
const TexelRoutines* FindTexelRoutines(D3DFORMAT format);
// The per-format pieces of ReadTexel and WriteTexel for the 16-bit layouts that have no plain
// byte fields: R5G6B5 (r, g, b), A8R3G3B2 (r, g, b, a; writing its low byte only), V8U8 (U, V
// from r, g) and L6V5U5 (U, V, L from r, g, b).
void ReadTexelR5G6B5(const void* pRow, UINT x, TexelColour& colour);
void WriteTexelR5G6B5(void* pRow, UINT x, const TexelColour& colour);
void ReadTexelA8R3G3B2(const void* pRow, UINT x, TexelColour& colour);
void WriteTexelA8R3G3B2(void* pRow, UINT x, const TexelColour& colour);
void ReadTexelV8U8(const void* pRow, UINT x, TexelColour& colour);
void WriteTexelV8U8(void* pRow, UINT x, const TexelColour& colour);
void ReadTexelL6V5U5(const void* pRow, UINT x, TexelColour& colour);
void WriteTexelL6V5U5(void* pRow, UINT x, const TexelColour& colour);

// Sets the alpha (or X) field of the row's first width texels to the mean of their colour
// fields (sum x 0.33333334), colour kept; nothing for layouts without one.
void SurfaceRowAlphaFromColour(const TexelRoutines& routines, void* pRow, UINT width);

// Whether ReadTexel and WriteTexel handle format.
bool IsTexelFormat(D3DFORMAT format);
// Texel x of a row: each field over its largest value, 0 for a channel the format lacks (the X
// byte of X8R8G8B8 reads as alpha). False with colour untouched for other formats.
bool ReadTexel(const void* pRow, D3DFORMAT format, UINT x, TexelColour& colour);
// Writes red, green and blue (truncated, masked to their fields) into texel x, keeping every
// other bit, alpha included. False with nothing written for other formats.
bool WriteTexel(void* pRow, D3DFORMAT format, UINT x, const TexelColour& colour);

// Copies the colour of the top-left part both surfaces share, keeping the destination's alpha;
// a lock failure is logged and copies nothing. True when both were locked and have one size;
// true as well, with nothing locked or changed, when either format is not handled.
bool CopySurfaceConverted(IDirect3DSurface9* pDest, IDirect3DSurface9* pSource);
// Copies the colour of every level the two share, top-left part that fits, keeping the
// destination's alpha. True only when level counts and every level's size are equal and all
// levels were copied; a block-compressed or unhandled format on either side copies nothing and
// logs why, as do lock failures.
bool CopyTextureColour(IDirect3DTexture9* pDest, IDirect3DTexture9* pSource);
// Sets the alpha field of every texel of every level to the mean of red, green and blue (format
// of level 0 for all levels); formats without alpha and levels that do not lock stay as they are.
void TextureAlphaFromLuminance(IDirect3DTexture9* pTexture);
// Reads the surface's pixel format into layout and derives shifts, maxima and losses; on the
// surface's failure only the pixel format (zeroed but for its size) has changed.
HRESULT ReadDirectDrawPixelLayout(IDirectDrawSurface7* pSurface, DirectDrawPixelLayout& layout);
