// A recording device for the particle renderers' tests: their draws, their vertex buffers read back,
// and the checks every particle renderer passes alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../d3dapp/RecordingDevice.h"
#include "Graphics/EffectManager.h"

struct ParticleRenderDevice : RecordingDevice {
  // The indexed draws recorded since the calls were last cleared.
  std::vector<platform::RecordedCall> Draws() {
    std::vector<platform::RecordedCall> draws;
    for (const platform::RecordedCall& c : *platform::RecordedCalls(device))
      if (c.kind == platform::RecordedCall::DrawIndexed) draws.push_back(c);
    return draws;
  }
  // The first `bytes` of the buffer.
  static std::vector<uint8_t> Read(IDirect3DVertexBuffer9* pBuffer, size_t bytes) {
    void* p = nullptr;
    EXPECT_EQ(pBuffer->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint8_t> out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + bytes);
    pBuffer->Unlock();
    return out;
  }

  // A device loss drops the renderer's vertex buffer; the next frame makes it again and draws from it.
  template <class Renderer>
  void ExpectVertexBufferBackAfterDeviceLoss(Renderer& renderer) {
    renderer.Render();
    ASSERT_NE(renderer.m_pVertexBuffer, nullptr);
    const auto& objects = cache->GetDeviceObjects();
    ASSERT_NE(std::find(objects.begin(), objects.end(), &renderer), objects.end());
    for (CDeviceObject* pObject : std::vector<CDeviceObject*>(objects)) pObject->OnDeviceLost();
    EXPECT_EQ(renderer.m_pVertexBuffer, nullptr);
    platform::ClearRecordedCalls(device);
    renderer.Render();
    ASSERT_NE(renderer.m_pVertexBuffer, nullptr);
    const std::vector<platform::RecordedCall> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].streams[0].buffer, renderer.m_pVertexBuffer);
  }

  // A system's renderer takes SM3 at shader model 3 and SM2 on a device of shader model 2.
  template <class System>
  void ExpectSM2AtShaderModelTwo() {
    {
      System s;
      s.m_renderer.InitEffect();
      ASSERT_TRUE(s.m_renderer.IsEffectReady());
      EXPECT_EQ(s.m_renderer.GetTechnique().GetName(), "SM3");
    }
    ReleaseEffectManager();
    platform::SetD3D9ShaderModel(2);
    IDirect3D9* d3d2 = platform::Direct3DCreate9Recording();
    IDirect3DDevice9* device2 = nullptr;
    D3DPRESENT_PARAMETERS pp = params;
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d2, pp, &device2));
    cache->Initialise(device2);
    {
      System s;
      s.m_renderer.InitEffect();
      ASSERT_TRUE(s.m_renderer.IsEffectReady());
      EXPECT_EQ(s.m_renderer.GetTechnique().GetName(), "SM2");
    }
    ReleaseEffectManager();
    platform::SetD3D9ShaderModel(3);
    cache->Initialise(device);
    device2->Release();
    d3d2->Release();
  }
};
