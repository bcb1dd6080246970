/*
 * Gives each test a fresh recording device with the shared cache tied to it, so that tests can
 * compare what the cache reports with what the device holds.
 */
#pragma once
// A recording device (no GL, no display) that the render-state cache uses for the test.

#include <gtest/gtest.h>

#include "D3DApplication/StateManager.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"

struct RecordingDevice : ::testing::Test {
  void SetUp() override {
    d3d = platform::Direct3DCreate9Recording();
    params = fbtest::RecordingParameters(64, 32, true);
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, params, &device));
    cache = CStateManager::Instance();
    cache->Initialise(device);
  }
  void TearDown() override {
    // SetUp may stop before a device exists; otherwise a test must leave no reference behind.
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
