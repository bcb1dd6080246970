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

// Whether ReadTexel and WriteTexel handle format.
bool IsTexelFormat(D3DFORMAT format);
// Texel x of a row: each field over its largest value, 0 for a channel the format lacks (the X
// byte of X8R8G8B8 reads as alpha). False with colour untouched for other formats.
bool ReadTexel(const void* pRow, D3DFORMAT format, UINT x, TexelColour& colour);
// Writes red, green and blue (truncated, masked to their fields) into texel x, keeping every
// other bit, alpha included. False with nothing written for other formats.
bool WriteTexel(void* pRow, D3DFORMAT format, UINT x, const TexelColour& colour);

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
