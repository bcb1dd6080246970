// The falls' spray in the river's reflection, under Xvfb (1280 x 720, llvmpipe), the renderer's
// application object made and loaded once in testing mode, so a frame drawn again without a
// clock step is the same frame: seen from the river below the mill (group 9's first camera,
// three quarters along its path, where the river below the rapids fills the picture's foot), the
// reflection pass draws the spray into the reflection texture, and the river in the lower part of
// the picture shows it; nothing else of the frame changes.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Fellbrook.h"
#include "Platform/D3DX9Tex.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "SurfacePixels.h"
#include "QuietLandscape.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"

namespace {

CFellbrook& Landscape() {
  return QuietLandscape("\"Fellbrook 3D Screensaver.exe\" /TESTINGMODE=1,1,1");
}

// The render target saved as a PNG in the test root (kept with FELLBROOK_KEEP_TEST_ROOT).
void Save(CFellbrook& app, IDirect3DSurface9* pTarget, const std::string& name) {
  D3DSURFACE_DESC desc{};
  pTarget->GetDesc(&desc);
  IDirect3DSurface9* pCopy = nullptr;
  app.m_pd3dDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &pCopy, nullptr);
  app.m_pd3dDevice->GetRenderTargetData(pTarget, pCopy);
  D3DXSaveSurfaceToFileA((fbtest::TestRoot() / (name + ".png")).c_str(), D3DXIFF_PNG, pCopy, nullptr, nullptr);
  pCopy->Release();
}

struct Pictures {
  std::vector<DWORD> reflection, frame;
};

TEST(SprayReflection, TheFallsSprayShowsInTheRiversReflection) {
  CFellbrook& app = Landscape();
  ASSERT_NE(app.m_pMainScene, nullptr);
  ASSERT_FALSE(app.m_waterParticleSystems.empty());
  ASSERT_EQ(app.m_water.m_reflectionCallbacks.size(), 1u);
  auto* pCamera = static_cast<Camera*>(app.m_pMainScene->m_objects.at("Camera09_r_0_01"));
  CameraControl& selector = app.m_cameraControl;
  for (const auto& pShot : selector.m_allShots)
    if (pShot->m_pCamera == pCamera) selector.m_pCurrentShot = pShot;
  ASSERT_NE(selector.m_pCurrentShot, nullptr);
  selector.m_shotClock.SetTime(0);
  selector.m_shotEnd = 1e6f;
  const auto end = static_cast<std::uint32_t>(pCamera->m_animTimeEnd);
  pCamera->StartAnimation(0, end, 0.0f, 1, true, false, 0.75f * static_cast<float>(end));

  IDirect3DSurface9* pBack = nullptr;
  app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
  IDirect3DSurface9* pReflection = nullptr;
  // The river's ripples move by the last frame time at every draw: each draw starts from the same.
  D3DXVECTOR2 ripples[3];
  for (int i = 0; i < 3; ++i) ripples[i] = app.m_water.m_pond.m_bumpOffsets[i];
  auto render = [&] {
    Pictures p;
    for (int i = 0; i < 3; ++i) app.m_water.m_pond.m_bumpOffsets[i] = ripples[i];
    EXPECT_EQ(app.Render(), S_OK);
    if (!pReflection && app.m_water.m_reflectionTarget.texture)
      app.m_water.m_reflectionTarget.texture->GetSurfaceLevel(0, &pReflection);
    if (pReflection) p.reflection = Read(app.m_pd3dDevice, pReflection);
    p.frame = Read(app.m_pd3dDevice, pBack);
    return p;
  };
  // The main pass neither draws nor advances the spray: the reflection's draw is all that differs.
  const bool bMainPass = app.m_bWaterParticles;
  app.m_bWaterParticles = false;
  // Objects first drawn through this camera finish their preparation in its first frames.
  render();
  render();
  const Pictures with = render();
  ASSERT_NE(pReflection, nullptr);
  Save(app, pReflection, "reflection-with-spray");
  const auto callbacks = app.m_water.m_reflectionCallbacks;
  app.m_water.m_reflectionCallbacks.clear();
  render();
  const Pictures without = render();
  Save(app, pReflection, "reflection-without-spray");
  Save(app, pBack, "frame-without-reflected-spray");
  const Pictures again = render();
  EXPECT_TRUE(again.frame == without.frame) << "the frame changes by itself";
  EXPECT_TRUE(again.reflection == without.reflection);
  app.m_water.m_reflectionCallbacks = callbacks;
  app.m_bWaterParticles = bMainPass;
  render();
  Save(app, pBack, "spray-and-its-reflection");
  pReflection->Release();
  pBack->Release();

  ASSERT_EQ(with.reflection.size(), without.reflection.size());
  size_t nReflection = 0;
  for (size_t i = 0; i < with.reflection.size(); ++i) nReflection += !Near(with.reflection[i], without.reflection[i], 2);
  const size_t w = app.m_backBufferDesc.Width, h = app.m_backBufferDesc.Height;
  ASSERT_EQ(with.frame.size(), w * h);
  size_t nFrame = 0, nUpper = 0;
  for (size_t i = 0; i < with.frame.size(); ++i)
    if (!Near(with.frame[i], without.frame[i], 2)) ++nFrame, nUpper += i / w < h * 6 / 10;
  std::printf("reflection texture: %zu pixels of spray; frame: %zu, %zu of them in the upper 60 %%\n", nReflection,
              nFrame, nUpper);
  EXPECT_GT(nReflection, 2000u);
  EXPECT_GT(nFrame, 500u);
  // The river lies in the lower part of the picture; the falls themselves hide behind the cliff.
  EXPECT_EQ(nUpper, 0u);
}

}  // namespace
