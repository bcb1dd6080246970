#pragma once
// A recording device (no GL, no display) that the render-state cache uses for the test.

#include <gtest/gtest.h>

#include "D3DApplication/StateManager.h"
#include "Platform/D3D9Testing.h"

struct RecordingDevice : ::testing::Test {
  void SetUp() override {
    d3d = platform::Direct3DCreate9Recording();
    params.BackBufferWidth = 64;
    params.BackBufferHeight = 32;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D24S8;
    D3DPRESENT_PARAMETERS pp = params;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(1), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &device),
              D3D_OK);
    cache = CStateManager::Instance();
    cache->Initialise(device);
  }
  void TearDown() override {
    if (device) {
      EXPECT_EQ(device->Release(), 0u);
    }
    d3d->Release();
  }
  DWORD DeviceRS(D3DRENDERSTATETYPE s) {
    DWORD v = 0;
    device->GetRenderState(s, &v);
    return v;
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  CStateManager* cache = nullptr;
  D3DPRESENT_PARAMETERS params{};
};
