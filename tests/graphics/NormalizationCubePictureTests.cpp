// The process's normalization cube map on the GL back end. In a process of its own: the map
// lives, and keeps its device, until the process ends.

#include <gtest/gtest.h>

#include "D3DApplication/StateManager.h"
#include "Graphics/Material.h"
// Last: Xlib's macros would break the headers above.
#include "GLTestDevice.h"

namespace {

struct CubeVertex {
  float x, y, z, rhw;
  float u, v, w;
};
constexpr DWORD kCubeFVF = D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);

struct NormalizationCube : GLTestDevice {
  static constexpr int kW = 48, kH = 8;
  NormalizationCube() : GLTestDevice({.width = kW, .height = kH}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    CStateManager::Instance()->Initialise(device);
  }
  void TearDown() override { CloseDevice(); }
};

// The process's normalization cube map sampled along the six axes: each gives its own direction
// back, each component c as (c + 1) / 2.
TEST_F(NormalizationCube, GivesTheAxesBack) {
  IDirect3DCubeTexture9* cube = GetNormalizationCubeMap();
  ASSERT_NE(cube, nullptr);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTexture(0, cube);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetFVF(kCubeFVF);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  const float axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const float cell = kW / 6.0f;
  for (int a = 0; a < 6; ++a) {
    const float* d = axes[a];
    const float l = a * cell - 0.5f, r = l + cell;
    CubeVertex v[4] = {{l, -0.5f, 0, 1, d[0], d[1], d[2]},
                       {r, -0.5f, 0, 1, d[0], d[1], d[2]},
                       {l, kH - 0.5f, 0, 1, d[0], d[1], d[2]},
                       {r, kH - 0.5f, 0, 1, d[0], d[1], d[2]}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(CubeVertex)), D3D_OK);
  }
  device->EndScene();
  std::vector<DWORD> px = Read(device, back);
  for (int a = 0; a < 6; ++a) {
    auto byte = [](float c) { return static_cast<DWORD>(c > 0 ? 255 : c < 0 ? 0 : 128); };
    const DWORD want = byte(axes[a][0]) << 16 | byte(axes[a][1]) << 8 | byte(axes[a][2]);
    const DWORD got = px[(kH / 2) * kW + int(a * cell + cell / 2)];
    EXPECT_TRUE(Near(got, want, 2)) << "axis " << a << ": " << std::hex << got << " for " << want;
  }
  device->SetTexture(0, nullptr);
}

}  // namespace
