#pragma once
// Direct3D helpers of the shell and the scene: the application timer, screen-space textured
// rectangles, the full-screen quad, the monitor gamma ramp, textures made from assets of the
// main storage and the projection of world points to pixels. They draw through the render-state cache and its device unless a device is given.
// Main thread only.
//
// They live beside the cache and the pools rather than in Utils: they draw through both, and
// the shell library already builds on Utils.

#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "Platform/D3DX9Tex.h"

namespace DXUtil {

enum {
  TIMER_START = 1,
  TIMER_STOP = 2,
  TIMER_GETAPPTIME = 5,
};

// Process-wide application clock over the performance counter. Start resumes it (a start while
// running changes nothing), Stop freezes it (a second stop keeps the first), TIMER_GETAPPTIME
// returns the seconds it has run, counted from the counter's zero until the first start.
// 0 for start and stop, -1 for any other command.
float Timer(int nCommand);

// Draws texture over rect (pixels, texels meeting pixel centres) with alpha 0-255 and the given
// blend; every cached state it changes is put back. Source blend D3DBLEND_DESTCOLOR with
// destination D3DBLEND_SRCCOLOR multiplies the screen by twice the picture, which fades to
// neutral grey as alpha falls.
void DrawTexturedRect(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DBaseTexture9* pTexture, DWORD dwAlpha,
                      DWORD dwSrcBlend, DWORD dwDestBlend, BOOL bBlend, D3DCOLOR color);
// DrawTexturedRect with source-alpha blending and white vertices.
void DrawTexturedRectAlpha(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DBaseTexture9* pTexture,
                           DWORD dwAlpha, BOOL bBlend);
// Draws texture over a nWidth x nHeight screen from pooled buffers, alpha-blended, with the
// bound pixel shader; leaves its states set. Nothing without a device.
void DrwaRect(IDirect3DDevice9* pDevice, UINT nWidth, UINT nHeight, IDirect3DBaseTexture9* pTexture);

// A gamma-ramp entry function: new 16-bit entry from the saved one and a parameter.
typedef WORD (*GammaFunction)(WORD wEntry, double dParameter);
// Entry x parameter, truncated: darkens below 1.
WORD GammaScale(WORD wEntry, double dParameter);
// (entry / 65535) ^ (1 / parameter) x 65535, truncated: brightens above 1.
WORD GammaPower(WORD wEntry, double dParameter);
// Sets swap chain 0's ramp to pFunction of the ramp read on the first call (entries 0 and 1
// kept as read).
void SetGammaRamp(IDirect3DDevice9* pDevice, GammaFunction pFunction, double dParameter);

}  // namespace DXUtil

// "D3DFMT_..." for the known formats, "UNKNOWN FORMAT" otherwise.
const char* GetFormatName(D3DFORMAT format);

// The pixel position of a world point under the cached view and projection on the device's
// viewport (its offsets not added); z is the transformed z, not divided by w. Returns pOut.
D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* pOut, const D3DXVECTOR3* pWorld);

// Managed textures made on the cache's device from a whole asset of the main storage; null when
// the asset is missing or no texture can be made of it, without a log line (the caller knows
// whether the asset is optional). A texture made is counted as a loaded texture.
IDirect3DTexture9* LoadTextureFromStorage(const char* pName);
// At the given size, mip levels and format; pool, filters and colour key are taken for the
// callers' sake and ignored: always managed, so the texture outlives a device reset, with the
// default filters and no colour key. pInfo (may be null) receives the file's description.
IDirect3DTexture9* LoadTextureFromStorageEx(const char* pName, UINT nWidth, UINT nHeight, UINT nMipLevels,
                                            D3DFORMAT format, D3DPOOL pool, DWORD dwFilter, DWORD dwMipFilter,
                                            D3DCOLOR colorKey, D3DXIMAGE_INFO* pInfo);
// A cube texture of a six-face DDS asset, counted with all its faces.
IDirect3DCubeTexture9* LoadCubeTextureFromStorage(const char* pName);
