#pragma once
// Pixels of what a device drew, for picture tests: a render target or the front buffer read back
// as A8R8G8B8 words, rows top-down, and a per-channel comparison with a tolerance.

#include "Platform/D3D9.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// The pixels of a surface of the locked size, rows top-down.
inline std::vector<DWORD> CopyRows(IDirect3DSurface9* surface, UINT width, UINT height) {
  D3DLOCKED_RECT lr;
  std::vector<DWORD> px(width * height);
  if (FAILED(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return px;
  for (UINT y = 0; y < height; ++y)
    std::memcpy(&px[y * width], static_cast<char*>(lr.pBits) + y * lr.Pitch, width * 4);
  surface->UnlockRect();
  return px;
}

// A render target's pixels.
inline std::vector<DWORD> Read(IDirect3DDevice9* device, IDirect3DSurface9* target) {
  D3DSURFACE_DESC d;
  target->GetDesc(&d);
  IDirect3DSurface9* copy;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
  std::vector<DWORD> px = CopyRows(copy, d.Width, d.Height);
  copy->Release();
  return px;
}

// The screen of adapter 0 as the last present left it, with the device cursor; *pWidth gets its width.
inline std::vector<DWORD> ReadFront(IDirect3DDevice9* device, UINT* pWidth) {
  D3DDISPLAYMODE mode{};
  device->GetDisplayMode(0, &mode);
  *pWidth = mode.Width;
  IDirect3DSurface9* screen = nullptr;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &screen,
                                                nullptr),
            D3D_OK);
  EXPECT_EQ(device->GetFrontBufferData(0, screen), D3D_OK);
  std::vector<DWORD> px = CopyRows(screen, mode.Width, mode.Height);
  screen->Release();
  return px;
}

inline bool Near(DWORD a, DWORD b, int tolerance, bool alpha = false) {
  for (int s = 0; s < (alpha ? 32 : 24); s += 8)
    if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > tolerance) return false;
  return true;
}
