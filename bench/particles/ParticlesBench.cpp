// The landscape's particles: the shipped scene loaded in process on the GL device at
// "GraphicsQuality" 4 without sound, a train sent off, then 300 frames of 1/30 s in which every
// water particle system takes its update and its vertex fill twice (the main pass and the
// water's reflection) and every smoke system (the scene's and the running train's) its update
// and its draw (its fill is inside it); the water draws are not timed. Prints the particle
// records per system, the time the load's warm-up takes when run again, the mean and worst cost
// per frame, and last the mean's share of a 33.3 ms frame. Needs a display
// (scripts/with-xvfb.sh).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "D3DApplication/StateManager.h"
#include "Fellbrook.h"
#include "SmokeParticleSystem.h"
#include "Utils/Helpers.h"
#include "Utils/Timer.h"
#include "WaterParticleSystem.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

// BenchWindow.cpp
IDirect3DDevice9* CreateBenchDevice(IDirect3D9* d3d);

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 300;
constexpr float kFrame = 1.0f / 30;
constexpr double kFrameMs = 1000.0 / 30;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main() {
  const char* key = "Software\\Quillmere\\Fellbrook 3D Screensaver";
  for (auto [name, value] : {std::pair{"GraphicsQuality", "2: 4"}, {"DisableSound", "2: 1"}, {"DisableMusic", "2: 1"}})
    WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, value, true);

  CFellbrook app{"\"Fellbrook 3D Screensaver.exe\""};
  app.m_Tuning.LoadControlFile();
  app.ReadSettings();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = CreateBenchDevice(d3d);
  if (!device) {
    std::fprintf(stderr, "no device\n");
    return 1;
  }
  app.m_pD3D = d3d;
  app.m_pd3dDevice = device;
  IDirect3DSurface9* pBack = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
  pBack->GetDesc(&app.m_backBufferDesc);
  pBack->Release();
  device->GetDeviceCaps(&app.m_deviceCaps);
  CStateManager::Instance()->Initialise(device);
  app.InitDeviceObjects();
  app.m_trainClock.SetTime(1);
  app.UpdateTrain();

  std::vector<CParticleSystem*> smoke;
  for (const auto& p : app.m_smokeSystems) smoke.push_back(p.get());
  if (app.m_pCurrentTrain)
    for (const auto& p : app.m_pCurrentTrain->m_smoke) smoke.push_back(p.get());

  // The load's warm-up again: 50 s for each water system, 10 s for each smoke system.
  const Clock::time_point warm = Clock::now();
  for (const auto& p : app.m_waterParticleSystems)
    for (int k = 0; k < 50; ++k) p->Update(1.0f);
  for (CParticleSystem* p : smoke) p->Update(10.0f);
  const double warmSeconds = Seconds(warm);

  Camera* pCamera = app.m_pMainScene->m_pCurrentCamera;
  if (pCamera) pCamera->Apply(device);
  for (const auto& p : app.m_waterParticleSystems) {
    p->m_renderer.m_pCamera = pCamera;
    p->m_renderer.Render();  // makes the buffers
  }
  double total = 0, worst = 0, waterTotal = 0;
  for (int f = 0; f < kFrames; ++f) {
    double frameMs = 0;
    for (const auto& p : app.m_waterParticleSystems) {
      const Clock::time_point t = Clock::now();
      p->Update(kFrame);
      for (int pass = 0; pass < 2; ++pass) {
        std::lock_guard<std::mutex> guard(p->m_pCollection->m_lock);
        p->m_pCollection->FillVertexBuffer(p->m_renderer.m_pVertexBuffer);
      }
      frameMs += Seconds(t) * 1000;
    }
    waterTotal += frameMs;
    for (CParticleSystem* p : smoke) {
      const Clock::time_point t = Clock::now();
      p->Update(kFrame);
      p->m_renderer.m_pCamera = pCamera;
      p->m_renderer.Render();
      frameMs += Seconds(t) * 1000;
    }
    device->Present(nullptr, nullptr, nullptr, nullptr);
    total += frameMs;
    worst = std::max(worst, frameMs);
  }
  for (size_t i = 0; i < app.m_waterParticleSystems.size(); ++i)
    std::printf("water %02zu: %d records\n", i + 1, app.m_waterParticleSystems[i]->m_pCollection->GetCount());
  for (size_t i = 0; i < smoke.size(); ++i)
    std::printf("smoke %zu%s: %zu particles\n", i + 1, i < app.m_smokeSystems.size() ? "" : " (train)",
                smoke[i]->GetCount());
  if (!app.m_pCurrentTrain) std::printf("no train running: its smoke is not timed\n");
  std::printf("warm-up: %.3f s\n", warmSeconds);
  const double mean = total / kFrames;
  std::printf("per frame: mean %.3f ms, worst %.3f ms (water %.3f ms, smoke with its draws %.3f ms)\n", mean, worst,
              waterTotal / kFrames, mean - waterTotal / kFrames);
  std::printf("ratio %.4f\n", mean / kFrameMs);
  return 0;
}
