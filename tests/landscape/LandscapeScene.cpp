/*
 * Sets up an application object by hand around a given device and one scene file, then forwards
 * set-up steps and tuning calls to it. All state lives in that object, so the steps share its
 * scene and tuning values.
 */
#include "LandscapeScene.h"

#include "Fellbrook.h"

namespace landtest {

Landscape::Landscape(IDirect3DDevice9* pDevice, const std::string& sceneFile, UINT width, UINT height)
    : m_pApp(std::make_unique<CFellbrook>("")) {
  CFellbrook& app = *m_pApp;
  app.m_pd3dDevice = pDevice;
  app.m_backBufferDesc.Width = width;
  app.m_backBufferDesc.Height = height;
  // Scales are relative to 1024 x 768: a 1280 x 720 target gives 1.25 and 0.9375.
  app.m_fScreenScaleX = width / 1024.0f;
  app.m_fScreenScaleY = height / 768.0f;
  app.m_viewport = {0, 0, width, height, 0, 1};
  app.m_pMainScene = new ::Scene(pDevice);
  app.m_pMainScene->LoadSceneFile(sceneFile, nullptr);
  app.m_pMainScene->m_root.Update();
}

Landscape::~Landscape() {
  m_pApp->ReleaseSceneResources();
  delete m_pApp->m_pMainScene;
  // The application object is destroyed only after this body, so it must not keep a pointer to the
  // deleted scene.
  m_pApp->m_pMainScene = nullptr;
}

::Scene& Landscape::MainScene() { return *m_pApp->m_pMainScene; }
void Landscape::InitComplexMaterials() { m_pApp->InitComplexMaterials(); }
void Landscape::InitSun() { m_pApp->InitSun(); }
void Landscape::InitWater() { m_pApp->InitWater(); }
bool Landscape::LoadTuning(const std::vector<std::string>& lines) { return m_pApp->m_Tuning.LoadLines(lines, 0); }
void Landscape::SetKey(const std::string& key, float value) { *m_pApp->m_Tuning.GetValuePtr(key) = value; }
void Landscape::Tune(const std::string& key, float value) {
  SetKey(key, value);
  m_pApp->m_Tuning.SetValue(key, value);
}
// Refers into the application object, so it must not outlive this Landscape.
ShallowWater& Landscape::Water() { return m_pApp->m_water; }
GeomObject* Landscape::Sun() { return m_pApp->m_pSunObject; }

}  // namespace landtest
