// The landscape's frames under Xvfb (1280 x 720, llvmpipe), the renderer's application object
// made and loaded once for the process: the sky box, 30000 units out and so beyond every
// camera's far plane, fills every pixel of the frame by itself; and the first camera of every
// camera group sees a frame without one pixel of the clear colour.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "Fellbrook.h"
#include "Platform/D3DX9Tex.h"
#include "Scene/Camera.h"
#include "SurfacePixels.h"
#include "QuietLandscape.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"

namespace {

CFellbrook& Landscape() { return QuietLandscape(); }

// The back buffer saved as a PNG in the test root, for a look at a failure; its path.
std::string SaveBackBuffer(CFellbrook& app, const std::string& name) {
  const std::filesystem::path file = fbtest::TestRoot() / (name + ".png");
  IDirect3DSurface9* pBack = nullptr;
  app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
  D3DSURFACE_DESC desc{};
  pBack->GetDesc(&desc);
  IDirect3DSurface9* pCopy = nullptr;
  app.m_pd3dDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &pCopy,
                                                nullptr);
  app.m_pd3dDevice->GetRenderTargetData(pBack, pCopy);
  D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_PNG, pCopy, nullptr, nullptr);
  pCopy->Release();
  pBack->Release();
  return file.string();
}

std::vector<DWORD> BackBuffer(CFellbrook& app) {
  IDirect3DSurface9* pBack = nullptr;
  app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
  std::vector<DWORD> px = Read(app.m_pd3dDevice, pBack);
  pBack->Release();
  return px;
}

size_t CountOf(const std::vector<DWORD>& px, D3DCOLOR colour) {
  size_t n = 0;
  for (DWORD c : px) n += (c & 0xFFFFFF) == (colour & 0xFFFFFF);
  return n;
}

// The first camera of each camera group ("CameraNN..." in name order), at the start of its path.
struct GroupShot {
  int group;
  Camera* pCamera;
};
std::vector<GroupShot> FirstCameraOfEachGroup(CFellbrook& app) {
  std::vector<GroupShot> shots;
  std::set<int> seen;
  const std::regex name("Camera(\\d\\d).*");
  for (const auto& [objectName, pObject] : app.m_pMainScene->m_objects) {
    std::smatch m;
    if (pObject->GetType() != Object::TYPE_CAMERA || !std::regex_match(objectName, m, name)) continue;
    if (seen.insert(std::stoi(m[1])).second) shots.push_back({std::stoi(m[1]), static_cast<Camera*>(pObject)});
  }
  return shots;
}

// Makes the camera the one the next frame is drawn through, from the start of its path: the
// selector's current shot when it has one for the camera, else the main scene's camera.
void Show(CFellbrook& app, const GroupShot& shot) {
  CameraControl& selector = app.m_cameraControl;
  selector.m_pCurrentShot.reset();
  for (const auto& pInfo : selector.m_allShots)
    if (pInfo->m_pCamera == shot.pCamera) selector.m_pCurrentShot = pInfo;
  selector.m_shotClock.SetTime(0);
  selector.m_shotEnd = selector.m_pCurrentShot ? 1e6f : 0.0f;
  shot.pCamera->StartAnimation(0, static_cast<std::uint32_t>(shot.pCamera->m_animTimeEnd), 0.0f, 1, true, false, 0.0f);
  app.m_pMainScene->m_pCurrentCamera = shot.pCamera;
}

TEST(LandscapePictures, TheSkyBoxBeyondTheFarPlaneFillsTheWholeFrame) {
  CFellbrook& app = Landscape();
  ASSERT_NE(app.m_pMainScene, nullptr);
  ASSERT_FALSE(app.m_skyboxParts.empty());
  const std::vector<GroupShot> shots = FirstCameraOfEachGroup(app);
  ASSERT_FALSE(shots.empty());
  const D3DCOLOR clear = app.m_clearColor;
  CStateManager* pCache = CStateManager::Instance();
  for (const GroupShot& shot : shots) {
    SCOPED_TRACE("group " + std::to_string(shot.group) + ", " + shot.pCamera->m_name);
    Show(app, shot);
    app.m_pMainScene->m_root.Update();
    ASSERT_LT(shot.pCamera->m_far, 30000.0f) << "the sky box is not beyond the far plane";

    // The sky parts alone under the camera's own projection: the far plane cuts the box away.
    auto drawSky = [&](bool bThroughFrame) {
      ASSERT_EQ(app.m_pd3dDevice->BeginScene(), D3D_OK);
      pCache->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
      app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
      pCache->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
      if (bThroughFrame) {
        app.RenderSkybox();
      } else {
        shot.pCamera->Apply(app.m_pd3dDevice);
        for (RenderQueueObjectPart* pPart : app.m_skyboxParts) pPart->Render();
      }
      app.m_pd3dDevice->EndScene();
    };
    drawSky(false);
    EXPECT_GT(CountOf(BackBuffer(app), clear), 0u) << "the far plane left the sky box whole";
    drawSky(true);
    EXPECT_EQ(CountOf(BackBuffer(app), clear), 0u);
  }
}

TEST(LandscapePictures, EveryCameraGroupSeesNoPixelOfTheClearColour) {
  CFellbrook& app = Landscape();
  const std::vector<GroupShot> shots = FirstCameraOfEachGroup(app);
  EXPECT_EQ(shots.size(), 12u);
  for (const GroupShot& shot : shots) {
    SCOPED_TRACE("group " + std::to_string(shot.group) + ", " + shot.pCamera->m_name);
    Show(app, shot);
    ASSERT_EQ(app.Render(), S_OK);
    EXPECT_EQ(app.m_pMainScene->m_pCurrentCamera, shot.pCamera);
    const std::vector<DWORD> px = BackBuffer(app);
    const size_t nClear = CountOf(px, app.m_clearColor);
    EXPECT_EQ(nClear, 0u) << "see " << (nClear ? SaveBackBuffer(app, "group" + std::to_string(shot.group)) : "");
  }
}

}  // namespace
