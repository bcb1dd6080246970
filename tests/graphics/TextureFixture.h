#pragma once
// A recording device behind a FaultDevice, installed in the state manager, with the log since
// the last look, texels read back and the small image files of the texture tests.

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "D3DApplication/StateManager.h"
#include "FaultDevice.h"
#include "ImageFixtures.h"
#include "LogSince.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"
#include "Utils/Log.h"

struct TextureFixture : ::testing::Test {
  void SetUp() override {
    d3d = platform::Direct3DCreate9Recording();
    params = fbtest::RecordingParameters(64, 64, false);
    IDirect3DDevice9* recording = nullptr;
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, params, &recording));
    device = new FaultDevice(recording);
    CStateManager::Instance()->Initialise(device);
    logMark = GetMainLog().GetText().size();
  }
  void TearDown() override {
    if (device) device->Release();
    d3d->Release();
  }
  // What was logged since the last call (or the fixture's start), without the time stamps.
  std::string Logged() { return TakeLogSince(logMark); }

  IDirect3D9* d3d = nullptr;
  FaultDevice* device = nullptr;
  D3DPRESENT_PARAMETERS params{};
  size_t logMark = 0;
};

// One 32-bit texel of a level of a 2-D texture, or of a cube face.
inline DWORD Texel32(IDirect3DBaseTexture9* texture, UINT level, UINT x, UINT y, int face = -1) {
  D3DLOCKED_RECT lr{};
  DWORD v = 0;
  if (face < 0) {
    auto* t = static_cast<IDirect3DTexture9*>(texture);
    if (FAILED(t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
    std::memcpy(&v, static_cast<char*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
    t->UnlockRect(level);
  } else {
    auto* c = static_cast<IDirect3DCubeTexture9*>(texture);
    if (FAILED(c->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level, &lr, nullptr, D3DLOCK_READONLY)))
      return 0xDEADBEEF;
    std::memcpy(&v, static_cast<char*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
    c->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level);
  }
  return v;
}

// A PNG of one colour.
inline fixtures::Bytes SolidPng(UINT width, UINT height, D3DCOLOR colour) {
  return fixtures::Png(width, height, std::vector<D3DCOLOR>(width * height, colour));
}

inline UINT Refs(IUnknown* object) {
  object->AddRef();
  return object->Release();
}
