#pragma once
// An off-screen render target: a one-level render-target texture the scene draws into between
// Begin and End, with an optional depth-stencil buffer. Targets adapt to devices that take only
// power-of-two textures, keep the size the device really gave them, and share depth buffers of
// equal size and format through one process-wide cache. A device loss drops the texture, the
// depth surface and the cache; the next Begin makes them again. Main thread only.

#include "D3DApplication/DeviceObject.h"
#include "Platform/D3D9.h"

class CRenderToTexture : public CDeviceObject {
public:
  // Registers with the device-object list; creates nothing.
  CRenderToTexture();
  // Releases what the target still holds, the device reference included.
  ~CRenderToTexture() override;

  // Releases the texture and depth surface, then every surface of the depth-buffer cache.
  void OnDeviceLost() override;

  // Sets the target up on pDevice: a width, height or format of 0 is taken from render target 0.
  // With bUseDepth the depth buffer is pExternalDepth when it has the target's size, else one of
  // the device's current depth-stencil format, else one of D3DFMT_D16. created tells the outcome.
  HRESULT Create(IDirect3DDevice9* pDevice, bool bUseDepth, UINT nWidth, UINT nHeight, D3DFORMAT targetFormat,
                 IDirect3DSurface9* pExternalDepth);
  // (Re)makes texture at width x height x format by the size rules; on failure texture stays
  // null and created is cleared.
  HRESULT CreateTexture();
  // A depth-stencil surface of exactly w x h x depthFmt with a reference for the caller: from
  // the cache when one is there, else a new one that the cache also keeps. Records the request.
  HRESULT GetDepthBuffer(UINT w, UINT h, D3DFORMAT depthFmt, IDirect3DSurface9** ppSurface);
  // Saves viewport, render target 0 and depth surface, then binds the texture, the depth buffer
  // and the target's viewport; with bClear also clears them to clearColour (depth 1, stencil 0).
  // A failure clears created, so every later Begin fails until Create is called again.
  HRESULT Begin(bool bClear);
  // Binds back what Begin saved; E_FAIL when the target is not created.
  HRESULT End();
  // Releases texture and depthSurface and sets them to null.
  void ReleaseTextures();

  bool created = false;        // set up by Create; cleared by a failure of Create, Begin or End
  UINT width = 0, height = 0;  // the texture's size
  D3DFORMAT format = D3DFMT_UNKNOWN;
  IDirect3DTexture9* texture = nullptr;       // owned; null until made and after a device loss
  IDirect3DSurface9* depthSurface = nullptr;  // owned reference
  // The last GetDepthBuffer request, so that the same buffer can be asked for again.
  bool depthRequested = false;
  UINT depthWidth = 0, depthHeight = 0;
  D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
  float clearColour[4] = {0.f, 0.f, 0.f, 1.f};  // red, green, blue, alpha used by Begin's clear

private:
  // Releases texture and takes its size off the state manager's memory counters.
  void ReleaseTexture();
  // Releases the saved render target and depth surface.
  void ReleaseSaved();
  // Logs the source line of a failure.
  static void LogFailure(unsigned nLine);

  bool useDepth = false;
  bool depthHasStencil = false;  // depthSurface is D24S8, D24X4S4 or D24FS8
  bool capsRead = false;
  bool capsPow2 = false;  // the device takes only power-of-two textures
  D3DSURFACE_DESC backBufferDesc{};
  bool externalDepth = false;                      // depthSurface was handed in by the caller
  IDirect3DSurface9* savedRenderTarget = nullptr;  // held from Begin to End
  IDirect3DSurface9* savedDepthSurface = nullptr;
  IDirect3DDevice9* device = nullptr;  // referenced from Create on
  D3DVIEWPORT9 savedViewport{};
  D3DVIEWPORT9 targetViewport{};
};
