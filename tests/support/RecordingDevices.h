#pragma once
// Recording devices (no GL, no display) as the unit tests open them.

#include <gtest/gtest.h>

#include "Platform/D3D9Testing.h"

namespace fbtest {

// A windowed X8R8G8B8 back buffer of the size, with a D24S8 depth buffer where asked.
inline D3DPRESENT_PARAMETERS RecordingParameters(UINT width, UINT height, bool depth) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  if (depth) {
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  }
  return pp;
}

// Opens a device of pp on d3d into *ppDevice; where it cannot, the test fails fatally (wrap the
// call in ASSERT_NO_FATAL_FAILURE to stop there).
inline void CreateRecordingDevice(IDirect3D9* d3d, D3DPRESENT_PARAMETERS pp, IDirect3DDevice9** ppDevice) {
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(1), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              ppDevice),
            D3D_OK);
}

}  // namespace fbtest
