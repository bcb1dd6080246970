#pragma once
// DirectDraw 7 as the system uses it: the pixel layout of a surface. Surfaces come from whoever
// shows frames through DirectDraw; the layer makes none itself.

#include "Platform/Unknown.h"

struct DDPIXELFORMAT {
  DWORD dwSize;  // 32: set by the caller before GetPixelFormat
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT is 32 bytes as published");

struct IDirectDrawSurface7 : IUnknown {
  // Fills format, whose dwSize the caller set to 32, with the surface's pixel layout.
  virtual HRESULT GetPixelFormat(DDPIXELFORMAT* format) = 0;

 protected:
  ~IDirectDrawSurface7() = default;
};
using LPDIRECTDRAWSURFACE7 = IDirectDrawSurface7*;
