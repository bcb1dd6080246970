#pragma once
// DirectDraw 7 as the system uses it: the overlay that shows the wallpaper's frames on the
// desktop without composition, and the pixel layout of a surface.
//
// The layer's module "ddraw.dll" offers DirectDrawCreateEx (through LoadLibraryA and
// GetProcAddress). Its one device is the primary monitor: the primary surface stands for it, and
// an overlay flip chain ("UYVY" or "YUY2", 4:2:2, two pixels in each 32-bit word) shows on it.
// Flip turns the overlay's front buffer back into RGB, stretched from the overlay's source
// rectangle over the primary monitor's part of a root pixmap that is the root window's
// background and is named in _XROOTPMAP_ID and ESETROOT_PMAP_ID, so that desktop icon programs
// painting the root background show it too. The pixmap is retained by the server (made on a
// connection of its own), so a reader never meets a freed one. Frames show only while the
// overlay is shown with a destination key equal to the desktop colour (GetSysColor
// COLOR_BACKGROUND); when the overlay hides, or SetSysColors makes the desktop colour another,
// the user's background (kept before the first frame, RootBackground.h) is given back at once. A
// background another program sets meanwhile is left alone (no later frame covers it) until the
// overlay is shown again. A change of the screen's size loses the surfaces. The device and its
// surfaces belong to one thread, which also makes the desktop colour's changes.
//
// Test override: $QUILLMERE_OVERLAY_FORMATS lists the FourCCs offered, blank-separated
// (default "UYVY YUY2"), so "YUY2" refuses "UYVY".

#include "Platform/Errors.h"
#include "Platform/Unknown.h"

extern const IID IID_IDirectDraw7;

#ifndef MAKEFOURCC
#define MAKEFOURCC(a, b, c, d)                                                                    \
  (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) | \
   (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))
#endif

// SetCooperativeLevel
#define DDSCL_NORMAL 0x00000008u
// DDSURFACEDESC2::dwFlags
#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_BACKBUFFERCOUNT 0x00000020u
#define DDSD_LPSURFACE 0x00000800u
#define DDSD_PIXELFORMAT 0x00001000u
// DDSCAPS2::dwCaps
#define DDSCAPS_BACKBUFFER 0x00000004u
#define DDSCAPS_COMPLEX 0x00000008u
#define DDSCAPS_FLIP 0x00000010u
#define DDSCAPS_FRONTBUFFER 0x00000020u
#define DDSCAPS_OVERLAY 0x00000080u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_VIDEOMEMORY 0x00004000u
// DDPIXELFORMAT::dwFlags
#define DDPF_FOURCC 0x00000004u
#define DDPF_RGB 0x00000040u
// DDCAPS::dwCaps and dwCKeyCaps
#define DDCAPS_OVERLAY 0x00000800u
#define DDCAPS_OVERLAYFOURCC 0x00002000u
#define DDCAPS_OVERLAYSTRETCH 0x00004000u
#define DDCAPS_COLORKEY 0x00400000u
#define DDCKEYCAPS_DESTOVERLAY 0x00000010u
// Blt, Lock, Flip, UpdateOverlay
#define DDBLT_COLORFILL 0x00000400u
#define DDBLT_WAIT 0x01000000u
#define DDLOCK_WAIT 0x00000001u
#define DDLOCK_READONLY 0x00000010u
#define DDLOCK_WRITEONLY 0x00000020u
#define DDFLIP_WAIT 0x00000001u
#define DDOVER_HIDE 0x00000200u
#define DDOVER_KEYDESTOVERRIDE 0x00000800u
#define DDOVER_SHOW 0x00004000u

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

struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
};

struct DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;  // DDSD_*: which fields hold
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;     // bytes from one row to the next
  DWORD dwBackBufferCount;
  void* lpSurface;  // the first row, from Lock
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
};

// The device's capabilities; the caller sets dwSize (380).
struct DDCAPS {
  DWORD dwSize;
  DWORD dwCaps;      // DDCAPS_*
  DWORD dwCaps2;
  DWORD dwCKeyCaps;  // DDCKEYCAPS_*
  DWORD dwRest[91];
};
static_assert(sizeof(DDCAPS) == 380, "DDCAPS is 380 bytes as published");

struct DDBLTFX {
  DWORD dwSize;
  DWORD dwFillColor;  // DDBLT_COLORFILL: the raw 32-bit value each word of the surface gets
};

// The overlay's effects: only the destination key is read.
struct DDOVERLAYFX {
  DWORD dwSize;
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  DWORD dwAlphaDestConst;
  DWORD dwAlphaSrcConstBitDepth;
  DWORD dwAlphaSrcConst;
  DDCOLORKEY dckDestColorkey;  // DDOVER_KEYDESTOVERRIDE: the desktop colour (COLORREF) shown through
  DDCOLORKEY dckSrcColorkey;
  DWORD dwDDFX;
  DWORD dwFlags;
};
static_assert(sizeof(DDOVERLAYFX) == 56, "DDOVERLAYFX is 56 bytes as published");

struct IDirectDrawSurface7 : IUnknown {
  // DDBLT_COLORFILL over the whole surface (dest null) or a rectangle of it; other blits
  // DDERR_INVALIDPARAMS.
  virtual HRESULT Blt(RECT* dest, IDirectDrawSurface7* source, RECT* sourceRect, DWORD flags, DDBLTFX* fx) = 0;
  // Overlay front buffer only: swaps it with its back buffer (target null) and shows the new
  // front on the desktop when the overlay is shown and keyed on the desktop colour;
  // DDERR_SURFACELOST after a screen change, DDERR_SURFACEBUSY while either is locked.
  virtual HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) = 0;
  // The back buffer (DDSCAPS_BACKBUFFER) of an overlay front buffer, with a reference that may
  // be released before the front buffer or not at all; DDERR_NOTFOUND otherwise.
  virtual HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** surface) = 0;
  // Fills format, whose dwSize the caller set to 32, with the surface's pixel layout.
  virtual HRESULT GetPixelFormat(DDPIXELFORMAT* format) = 0;
  // DDERR_SURFACELOST once the screen's size changed after the surface was made or restored.
  virtual HRESULT IsLost() = 0;
  // The whole surface (rect null): lpSurface and lPitch (always wider than a row) into desc;
  // DDERR_SURFACEBUSY when locked already, DDERR_SURFACELOST when lost. The primary surface
  // cannot be locked (DDERR_INVALIDPARAMS).
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) = 0;
  // Makes a lost surface usable again, its content undefined; an overlay comes back hidden.
  virtual HRESULT Restore() = 0;
  // Ends the lock; DDERR_NOTLOCKED without one.
  virtual HRESULT Unlock(RECT* rect) = 0;
  // Overlay front buffer only: DDOVER_SHOW with DDOVER_KEYDESTOVERRIDE (fx's destination key)
  // shows sourceRect (null: whole) over destination, the primary surface (destRect null: whole);
  // DDOVER_HIDE hides it and gives the desktop its background back.
  virtual HRESULT UpdateOverlay(RECT* sourceRect, IDirectDrawSurface7* destination, RECT* destRect, DWORD flags,
                                DDOVERLAYFX* fx) = 0;

 protected:
  ~IDirectDrawSurface7() = default;
};
using LPDIRECTDRAWSURFACE7 = IDirectDrawSurface7*;

struct IDirectDraw7 : IUnknown {
  // The primary surface (DDSCAPS_PRIMARYSURFACE, X8R8G8B8 of the primary monitor's size) or an
  // overlay flip chain (DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX, one back buffer, a
  // width and height, DDPF_FOURCC of an offered code; DDERR_INVALIDPIXELFORMAT for another).
  // Releasing the overlay's front buffer hides it and frees the chain, its back buffer included.
  virtual HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, IUnknown* outer) = 0;
  // The device's capabilities into driver (overlay, stretch, destination key, FourCC); the
  // emulation's, none, into emulation. Either may be null; dwSize must be 380.
  virtual HRESULT GetCaps(DDCAPS* driver, DDCAPS* emulation) = 0;
  // DDSCL_NORMAL is accepted; other levels DDERR_INVALIDPARAMS.
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;

 protected:
  ~IDirectDraw7() = default;
};
using LPDIRECTDRAW7 = IDirectDraw7*;

// "DirectDrawCreateEx" of "ddraw.dll": the device (driver null) as IID_IDirectDraw7;
// DDERR_NODIRECTDRAWHW without a display.
using LPDIRECTDRAWCREATEEX = HRESULT (*)(GUID* driver, void** object, REFIID iid, IUnknown* outer);
