// The river's reflection blur and the plain water's mixer on the shipped landscape under Xvfb
// (1280 x 720, llvmpipe), the renderer's application object made and loaded once for the
// process, its clock paused so that frames repeat: the blurred reflection is what the CPU works
// out from the sharp one and softer than it, and the river in the frame shows it; the plain
// water's mixed texture keeps the brightness of the texture it mixes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "BlurReference.h"
#include "D3DApplication/StateManager.h"
#include "Fellbrook.h"
#include "Graphics/BlurRender.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/Material.h"
#include "Graphics/TextureMixer.h"
#include "Platform/D3DX9Tex.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "SurfacePixels.h"
#include "QuietLandscape.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"
#include "Utils/Timer.h"

namespace {

CFellbrook& Landscape() { return QuietLandscape(); }

std::vector<DWORD> Level0(IDirect3DDevice9* pDevice, IDirect3DTexture9* pTexture) {
  IDirect3DSurface9* pSurface = nullptr;
  pTexture->GetSurfaceLevel(0, &pSurface);
  std::vector<DWORD> px = Read(pDevice, pSurface);
  pSurface->Release();
  return px;
}

// The texels of level 0 of any texture (compressed ones too) as the device samples them: drawn
// 1:1 into a render target of the size at the texel centres, point sampled.
std::vector<DWORD> Texels(IDirect3DDevice9* pDevice, IDirect3DTexture9* pTexture, UINT width, UINT height) {
  IDirect3DTexture9* pCopy = nullptr;
  if (FAILED(pDevice->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &pCopy,
                                    nullptr)))
    return {};
  IDirect3DSurface9 *pTarget = nullptr, *pPrevious = nullptr;
  pCopy->GetSurfaceLevel(0, &pTarget);
  pDevice->GetRenderTarget(0, &pPrevious);
  D3DVIEWPORT9 viewport{};
  pDevice->GetViewport(&viewport);
  pDevice->SetRenderTarget(0, pTarget);
  CStateManager* pCache = CStateManager::Instance();
  pCache->PushStates();
  pCache->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  pCache->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  pCache->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ZENABLE, FALSE);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pDevice->SetTexture(0, pTexture);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  const float w = static_cast<float>(width), h = static_cast<float>(height), du = 0.5f / w, dv = 0.5f / h;
  const float quad[4][6] = {{0, 0, 0, 1, du, dv}, {w, 0, 0, 1, 1 + du, dv}, {0, h, 0, 1, du, 1 + dv},
                            {w, h, 0, 1, 1 + du, 1 + dv}};
  pDevice->BeginScene();
  pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
  pDevice->EndScene();
  pDevice->SetTexture(0, nullptr);
  pCache->PopStates();
  pDevice->SetRenderTarget(0, pPrevious);
  pDevice->SetViewport(&viewport);
  pPrevious->Release();
  std::vector<DWORD> px = Read(pDevice, pTarget);
  pTarget->Release();
  pCopy->Release();
  return px;
}

std::vector<DWORD> BackBuffer(CFellbrook& app) {
  IDirect3DSurface9* pBack = nullptr;
  app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
  std::vector<DWORD> px = Read(app.m_pd3dDevice, pBack);
  pBack->Release();
  return px;
}

// The picture saved as a PNG in the test root, for a look at a failure; its path.
std::string Save(CFellbrook& app, const std::vector<DWORD>& px, UINT width, const std::string& name) {
  const std::filesystem::path file = fbtest::TestRoot() / (name + ".png");
  IDirect3DSurface9* pCopy = nullptr;
  const UINT height = static_cast<UINT>(px.size() / width);
  app.m_pd3dDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &pCopy, nullptr);
  D3DLOCKED_RECT lr;
  pCopy->LockRect(&lr, nullptr, 0);
  for (UINT y = 0; y < height; ++y)
    std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, &px[y * width], width * 4);
  pCopy->UnlockRect();
  D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_PNG, pCopy, nullptr, nullptr);
  pCopy->Release();
  return file.string();
}

size_t Differing(const std::vector<DWORD>& a, const std::vector<DWORD>& b, int tolerance) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += !Near(a[i], b[i], tolerance);
  return n;
}

// Makes the camera the one the next frame is drawn through, from the start of its path.
void Show(CFellbrook& app, Camera* pCamera) {
  CameraControl& selector = app.m_cameraControl;
  selector.m_pCurrentShot.reset();
  for (const auto& pInfo : selector.m_allShots)
    if (pInfo->m_pCamera == pCamera) selector.m_pCurrentShot = pInfo;
  selector.m_shotClock.SetTime(0);
  selector.m_shotEnd = selector.m_pCurrentShot ? 1e6f : 0.0f;
  pCamera->StartAnimation(0, static_cast<std::uint32_t>(pCamera->m_animTimeEnd), 0.0f, 1, true, false, 0.0f);
  app.m_pMainScene->m_pCurrentCamera = pCamera;
}

// The first camera of each camera group ("CameraNN..." in name order).
std::vector<Camera*> FirstCameraOfEachGroup(CFellbrook& app) {
  std::vector<Camera*> cameras;
  std::set<int> seen;
  const std::regex name("Camera(\\d\\d).*");
  for (const auto& [objectName, pObject] : app.m_pMainScene->m_objects) {
    std::smatch m;
    if (pObject->GetType() != Object::TYPE_CAMERA || !std::regex_match(objectName, m, name)) continue;
    if (seen.insert(std::stoi(m[1])).second) cameras.push_back(static_cast<Camera*>(pObject));
  }
  return cameras;
}

struct WaterPictures : ::testing::Test {
  CFellbrook& app = Landscape();
  ShallowWater& water = app.m_water;
  void SetUp() override {
    ASSERT_NE(app.m_pMainScene, nullptr);
    GetGlobalTimer()->Pause();
  }
  void TearDown() override { GetGlobalTimer()->Resume(); }
  void Tune(const std::string& key, float value) {
    *app.m_Tuning.GetValuePtr(key) = value;
    app.m_Tuning.SetValue(key, value);
  }
};

// A reflection blur made at level 30 as the tuning text would make it: the texture handed to the
// water is the CPU's blur of the reflection target and softer than a plain copy of it; where the
// river is in view, the frame changes with the blur and only there, and repeats without it.
TEST_F(WaterPictures, TheBlurredReflectionReachesTheRiver) {
  ASSERT_EQ(water.m_mode, 2);
  ASSERT_EQ(water.m_pReflectionBlur, nullptr) << "the shipped text has no blur";
  const std::string level = "Water.Low.ReflectionTexture.Smooth.TotalBlur";
  Tune(level, 30);
  water.SetupReflectionBlur(app.m_Tuning, "Water.Low");
  ASSERT_NE(water.m_pReflectionBlur, nullptr);
  CRandomBlur& blur = *water.m_pReflectionBlur;
  EXPECT_EQ(blur.m_nIterations, 5);
  EXPECT_EQ(blur.m_destination.right, 512);

  // The camera that sees most of the river.
  Camera* pBest = nullptr;
  size_t most = 0;
  std::vector<DWORD> sharp, again, blurred;
  for (Camera* pCamera : FirstCameraOfEachGroup(app)) {
    Show(app, pCamera);
    Tune(level, 0);
    ASSERT_EQ(app.Render(), S_OK);
    std::vector<DWORD> off = BackBuffer(app);
    Tune(level, 30);
    ASSERT_EQ(app.Render(), S_OK);
    std::vector<DWORD> on = BackBuffer(app);
    const size_t changed = Differing(off, on, 4);
    if (changed > most) {
      most = changed;
      pBest = pCamera;
    }
  }
  ASSERT_NE(pBest, nullptr) << "no camera sees the blur";
  SCOPED_TRACE(pBest->m_name);
  Show(app, pBest);
  Tune(level, 0);
  ASSERT_EQ(app.Render(), S_OK);
  sharp = BackBuffer(app);
  EXPECT_EQ(water.m_pond.m_pReflectionTexture, water.m_reflectionTarget.texture) << "level 0: the blur is off";
  ASSERT_EQ(app.Render(), S_OK);
  again = BackBuffer(app);
  Tune(level, 30);
  ASSERT_EQ(app.Render(), S_OK);
  blurred = BackBuffer(app);

  // The texture the water drew with.
  IDirect3DTexture9* pResult = water.m_pReflectionTexture;
  ASSERT_NE(pResult, nullptr);
  ASSERT_NE(pResult, water.m_reflectionTarget.texture);
  EXPECT_EQ(water.m_pond.m_pReflectionTexture, pResult);
  const blurtest::Image source =
      blurtest::FromWords(Level0(app.m_pd3dDevice, water.m_reflectionTarget.texture), water.m_reflectionTarget.width,
                          water.m_reflectionTarget.height);
  const blurtest::Image result = blurtest::FromWords(Level0(app.m_pd3dDevice, pResult), 512, 512);
  EXPECT_LE(blurtest::MaxDifference(result, blurtest::Blurred(blur, source)), 3);
  CRandomBlur copy(app.m_pd3dDevice, water.m_reflectionTarget.texture, 512, 512, false);
  copy.SetParams(1, 1, 1.0f);
  const double softness = blurtest::Sharpness(result) / blurtest::Sharpness(blurtest::Blurred(copy, source));
  EXPECT_LT(softness, 0.7) << "neighbour differences against a plain copy";

  const UINT width = app.m_presentParams.BackBufferWidth;
  const size_t changed = Differing(sharp, blurred, 4);
  const size_t unsteady = Differing(sharp, again, 4);  // the spray's threads run on their own clock
  EXPECT_GT(changed, sharp.size() / 50) << "the river does not show the blur: " << Save(app, sharp, width, "sharp")
                                        << " " << Save(app, blurred, width, "blurred");
  EXPECT_LT(unsteady, changed / 20) << "the frame does not repeat: " << Save(app, again, width, "again");
  if (getenv("FELLBROOK_KEEP_TEST_ROOT")) {
    Save(app, sharp, width, "sharp");
    Save(app, blurred, width, "blurred");
  }
  std::cout << pBest->m_name << ": " << changed << " pixels changed by the blur, " << unsteady
            << " between two frames without it\n";
  Tune(level, 0);
  water.m_pReflectionBlur.reset();
}

// The plain water (mode 0) multiplies two copies of its diffuse texture: still, both lie on the
// texels' corners, so each pixel is the square of the mean of four texels, darker than the
// texture (an average of the copies would keep its brightness).
TEST_F(WaterPictures, ThePlainWatersMixedTextureIsTheTextureTimesItself) {
  Material* pMaterial = water.m_pWaterObject ? water.m_pWaterObject->m_meshes[0]->m_pMaterial : nullptr;
  ASSERT_NE(pMaterial, nullptr);
  ASSERT_FALSE(pMaterial->m_effect.m_diffuseMap.frames.empty());
  auto* pSource = static_cast<IDirect3DTexture9*>(pMaterial->m_effect.m_diffuseMap.frames[0]);
  D3DSURFACE_DESC desc{};
  pSource->GetLevelDesc(0, &desc);
  const std::vector<DWORD> texels = Texels(app.m_pd3dDevice, pSource, desc.Width, desc.Height);
  ASSERT_EQ(texels.size(), static_cast<size_t>(desc.Width) * desc.Height);

  const int mode = water.m_mode;
  water.m_mode = 0;
  water.SetupDiffuseMixer(app.m_Tuning, "Water.Low");
  ASSERT_NE(water.m_pMixer, nullptr);
  CStateManager* pCache = CStateManager::Instance();
  for (DWORD s = 0; s < 2; ++s) {
    pCache->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    pCache->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  }
  app.m_pd3dDevice->BeginScene();
  water.RenderTargets(app.m_pMainScene->m_pCurrentCamera);
  app.m_pd3dDevice->EndScene();
  EXPECT_EQ(water.m_pMixer->m_nTechnique, 1);
  EXPECT_EQ(pMaterial->m_effect.m_diffuseMap.frames[0], water.m_pMixerTarget->texture);
  const std::vector<DWORD> mixed = Level0(app.m_pd3dDevice, water.m_pMixerTarget->texture);

  const int w = static_cast<int>(desc.Width), h = static_cast<int>(desc.Height);
  auto at = [&](int x, int y, int shift) {
    return static_cast<double>((texels[((y + h) % h) * w + (x + w) % w] >> shift) & 255);
  };
  int worst = 0;
  double meanTexture = 0, meanMixed = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int shift : {0, 8, 16}) {
        const double copy = (at(x - 1, y - 1, shift) + at(x, y - 1, shift) + at(x - 1, y, shift) + at(x, y, shift)) / 4;
        const double expected = copy * copy / 255;
        const double got = static_cast<double>((mixed[y * w + x] >> shift) & 255);
        worst = std::max(worst, static_cast<int>(std::lround(std::fabs(got - expected))));
        meanTexture += at(x, y, shift);
        meanMixed += got;
      }
  EXPECT_LE(worst, 2);
  EXPECT_LT(meanMixed / meanTexture, 0.9) << "the product is darker than either copy";

  // Back to the river as loaded.
  water.m_pMixer.reset();
  water.m_pMixerTarget = nullptr;
  pMaterial->m_effect.m_diffuseMap.frames = {pSource};
  pMaterial->m_effect.m_diffuseMap.changed = true;
  water.m_mode = mode;
}

}  // namespace
