#pragma once
// A shared render-target texture that remembers how it was made: its device texture is created
// on first use, dropped when the device is lost and made again on the next use after the reset.
// Main thread only.

#include "D3DApplication/DeviceObject.h"
#include "Platform/D3D9.h"
#include "Utils/RefCounter.h"

class CManagedTexture : public CDeviceObject, public RefCounter {
public:
  // Stores the description (one level, render target, default pool) and registers with the
  // device-object list; creates nothing.
  CManagedTexture(UINT nWidth, UINT nHeight, D3DFORMAT fmt);
  // Releases the texture, if any, and unregisters.
  ~CManagedTexture() override;

  // The device texture, created on the state manager's device when there is none (each call
  // after a failure tries again); null on failure. No reference for the caller, and a holder must
  // ask again after a device reset.
  IDirect3DTexture9* GetTexture();
  // Releases the texture; the next GetTexture makes a new one.
  void OnDeviceLost() override;

  IDirect3DTexture9* texture = nullptr;  // owned; null until first use and after a device loss
  UINT width, height;
  UINT levels = 1;
  D3DFORMAT format;
  DWORD usage = D3DUSAGE_RENDERTARGET;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  HRESULT lastResult = 0;  // of the last creation attempt
};
