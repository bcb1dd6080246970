#pragma once
// The GL device of the scene picture tests: the state cache on it, the effect manager and the
// buffer pools let go before it closes, and its back buffer read back. Include it last, as
// GLTestDevice.h: Xlib's macros would break the headers after it.

#include <vector>

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/EffectManager.h"
#include "GLTestDevice.h"

struct ScenePictureDevice : GLTestDevice {
  ScenePictureDevice(int width, int height)
      : GLTestDevice({.width = width, .height = height, .depth = true, .interval = D3DPRESENT_INTERVAL_IMMEDIATE,
                      .holdBackBuffer = false}) {}

  // Opens the device and puts the state cache on it.
  void OpenSceneDevice() {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    CStateManager::Instance()->Initialise(device);
  }
  // Lets the effect manager and the buffer pools go, then closes the device; returns the
  // references to it still held elsewhere.
  ULONG CloseSceneDevice() {
    ReleaseEffectManager();
    CIndexBufferManager::DestroyInstance();
    CVertexBufferManager::DestroyInstance();
    return CloseDevice();
  }
  // The back buffer's pixels, rows top-down.
  std::vector<DWORD> BackBuffer() {
    IDirect3DSurface9* target = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &target);
    std::vector<DWORD> px = ::Read(device, target);
    target->Release();
    return px;
  }
};
