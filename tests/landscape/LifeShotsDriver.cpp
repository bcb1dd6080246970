// The renderer's application class in testing mode, in the current folder and root, with the
// landscape's life in every shot: "GraphicsQuality" 4, chimney smoke switched on, the train from
// the west portal departing at the first frame, and each of the four shots taken through a camera chosen for it
// two seconds (50 frames) before: the falls' spray (group 8), the chimneys' smoke (group 3), the
// train's smoke as the train passes (group 5) and a butterfly in the meadow (group 4: the camera
// and the place on its path where the flights will bring one nearest). The
// testing mode saves Fellbrook01.jpg to Fellbrook04.jpg; "LifeShots.txt" gets one line per shot
// with what it shows. Usage: landscape_life_shots_driver (under scripts/with-xvfb.sh).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Fellbrook.h"
#include "Scene/ButterflyFlock.h"
#include "Scene/Camera.h"
#include "Scene/FlightPath.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "SmokeParticleSystem.h"
#include "Utils/Helpers.h"
#include "WaterParticleSystem.h"

namespace {

constexpr int kFirstSeconds = 10, kIntervalSeconds = 4, kLeadFrames = 50;
// The first three shots' cameras; the fourth is the one of group 4 that sees a butterfly nearest.
const char* const kCameras[] = {"Camera08_r_0_01", "Camera03_r_0_01", "Camera05_r_0_02"};

class CLifeShots : public CFellbrook {
public:
  CLifeShots() : CFellbrook(FormatString("\"Fellbrook 3D Screensaver.exe\" /TESTINGMODE=4,%d,%d", kFirstSeconds, kIntervalSeconds)) {}

  HRESULT Update() override {
    ++m_nFrame;
    if (m_nFrame == 1) {
      m_Tuning.FindOrCreateLeaf("Smoke.Enable").SetData({}, {1.0f});
      // The train from the west portal departs now: it passes the group's camera by the third shot.
      for (size_t k = 0; k < m_trainSelector.m_items.size(); ++k)
        if (m_trainSelector.m_items[k].m_parts.front()->m_name != "Train_01_01") ++m_trainSelector.m_useCounts[k];
      m_trainClock.SetTime(0.001);
    }
    for (int i = 0; i < 3; ++i)
      if (m_nFrame == ShotFrame(i) - kLeadFrames) Show(kCameras[i], 0);
    if (m_nFrame == ShotFrame(3) - kLeadFrames) ShowNearestButterfly();
    return CFellbrook::Update();
  }

  void AfterRender() override {
    for (int i = 0; i < 4; ++i)
      if (m_nFrame == ShotFrame(i)) Record(i);
  }

  std::vector<std::string> m_lines;

private:
  static int ShotFrame(int i) { return 25 * (kFirstSeconds + i * kIntervalSeconds); }

  // The selector's shot of the camera becomes the current one, from offset ms into its path.
  void Show(const std::string& name, float offset) {
    CameraControl& selector = m_cameraControl;
    for (const auto& pShot : selector.m_allShots) {
      Camera* pCamera = pShot->m_pCamera;
      if (!pCamera || pCamera->m_name != name) continue;
      selector.m_pCurrentShot = pShot;
      selector.m_bBackwardRun = false;
      selector.m_shotClock.SetTime(0);
      selector.m_shotEnd = pShot->m_length;
      ++pShot->m_useCount;
      pCamera->StartAnimation(static_cast<std::uint32_t>(pCamera->m_animTimeStart),
                              static_cast<std::uint32_t>(pCamera->m_animTimeEnd), pShot->m_clockSpeed, 1, true, false, offset);
      return;
    }
    std::fprintf(stderr, "no shot for camera %s\n", name.c_str());
  }

  // Group 4's camera and place on its path that will see a butterfly nearest when the shot is
  // taken, from the flights' paths (their noise motion of a few units aside).
  void ShowNearestButterfly() {
    const float lead = kLeadFrames * 0.04f;
    const float when = static_cast<float>(m_butterfliesClock.GetTime()) + lead;
    std::vector<D3DXVECTOR3> butterflies;
    for (const auto& pFlock : m_butterflyFlocks)
      for (size_t k = 0; k < pFlock->m_flights.size() && k < pFlock->m_objects.size(); ++k) {
        FlightPath& path = *pFlock->m_flights[k].m_pPath;
        const float age = when - pFlock->m_flights[k].m_startTime;
        if (age > path.GetLength() / path.m_speed) continue;
        D3DXVECTOR3 p, direction;
        path.Sample(age, &p, &direction, false);
        const Object* pParent = pFlock->m_objects[k]->m_pParent;
        if (pParent) D3DXVec3TransformCoord(&p, &p, &pParent->m_world);
        butterflies.push_back(p);
      }
    std::string bestCamera = "Camera04_r_0_02";
    float bestOffset = 0, bestDistance = 1e30f;
    for (const auto& pShot : m_cameraControl.m_allShots) {
      Camera* pCamera = pShot->m_pCamera;
      if (pShot->m_group != 4 || !pCamera || !pCamera->m_keyMatrices || !pCamera->m_keyTimes) continue;
      const std::vector<float>& times = *pCamera->m_keyTimes;
      // Fine steps: a flight passes a camera's path in a few seconds of its range.
      constexpr int kSteps = 80;
      for (int step = 0; step < kSteps; ++step) {
        const float offset = step / float(kSteps) * (pCamera->m_animTimeEnd - pCamera->m_animTimeStart);  // ms
        const float at = offset * 0.001f + lead * pShot->m_clockSpeed;                          // s
        const size_t key = std::lower_bound(times.begin(), times.end(), at) - times.begin();
        if (key >= times.size()) continue;
        Camera eye(*pCamera);
        D3DXMATRIX parent;
        if (pCamera->m_pParent) parent = pCamera->m_pParent->m_world;
        else D3DXMatrixIdentity(&parent);
        D3DXMatrixMultiply(&eye.m_world, &(*pCamera->m_keyMatrices)[key], &parent);
        eye.UpdateViewMatrix();
        D3DXMATRIX viewProjection;
        D3DXMatrixMultiply(&viewProjection, &eye.m_view, &eye.m_projection);
        for (const D3DXVECTOR3& p : butterflies) {
          D3DXVECTOR4 q;
          D3DXVec3Transform(&q, &p, &viewProjection);
          // Well inside the picture and beyond the near plane.
          if (q.w > 2 * eye.m_near && std::fabs(q.x) < 0.7f * q.w && std::fabs(q.y) < 0.7f * q.w && q.w < bestDistance)
            bestDistance = q.w, bestCamera = pCamera->m_name, bestOffset = offset;
        }
      }
    }
    Show(bestCamera, bestOffset);
  }

  // How many of the points fall inside the current camera's picture.
  int InView(const std::vector<D3DXVECTOR3>& points) {
    Camera* pCamera = m_pMainScene->m_pCurrentCamera;
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &pCamera->m_view, &pCamera->m_projection);
    int n = 0;
    for (const D3DXVECTOR3& p : points) {
      D3DXVECTOR4 q;
      D3DXVec3Transform(&q, &p, &viewProjection);
      n += q.w > 0 && std::fabs(q.x) < q.w && std::fabs(q.y) < q.w;
    }
    return n;
  }

  // The nearest of the points inside the picture, as "x,y,distance" in pixels and scene units;
  // "-" when none is.
  std::string Nearest(const std::vector<D3DXVECTOR3>& points) {
    Camera* pCamera = m_pMainScene->m_pCurrentCamera;
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &pCamera->m_view, &pCamera->m_projection);
    std::string nearest = "-";
    float best = 1e30f;
    for (const D3DXVECTOR3& p : points) {
      D3DXVECTOR4 q;
      D3DXVec3Transform(&q, &p, &viewProjection);
      if (!(q.w > 0 && std::fabs(q.x) < q.w && std::fabs(q.y) < q.w) || q.w >= best) continue;
      best = q.w;
      nearest = FormatString("%d,%d,%.0f", static_cast<int>((q.x / q.w + 1) / 2 * m_backBufferDesc.Width),
                             static_cast<int>((1 - q.y / q.w) / 2 * m_backBufferDesc.Height), q.w);
    }
    return nearest;
  }

  void Record(int i) {
    Camera* pCamera = m_pMainScene->m_pCurrentCamera;
    const std::string camera = pCamera ? pCamera->m_name : "";
    int water = 0;
    std::vector<D3DXVECTOR3> drops;
    for (const auto& pSystem : m_waterParticleSystems) {
      std::lock_guard<std::mutex> guard(pSystem->m_pCollection->m_lock);
      for (const CWaterParticle& p : pSystem->m_pCollection->m_particles)
        if (!p.m_bDead) ++water, drops.push_back(p.m_drawPosition);
    }
    size_t chimney = 0, train = 0;
    std::vector<D3DXVECTOR3> chimneys, engine;
    for (const auto& pSystem : m_smokeSystems) {
      chimney += pSystem->GetCount();
      chimneys.push_back(*pSystem->m_emitter.m_pSource->GetPosition());
    }
    if (m_pCurrentTrain) {
      for (const auto& pSystem : m_pCurrentTrain->m_smoke) train += pSystem->GetCount();
      engine.push_back(*m_pCurrentTrain->m_parts.front()->GetPosition());
    }
    int flying = 0;
    std::vector<D3DXVECTOR3> butterflies;
    for (const auto& pFlock : m_butterflyFlocks)
      for (size_t k = 0; k < pFlock->m_flights.size() && k < pFlock->m_objects.size(); ++k)
        ++flying, butterflies.push_back(*pFlock->m_objects[k]->GetPosition());
    m_lines.push_back(FormatString(
        "shot %d camera %s water %d drops-in-view %d chimney-smoke %zu chimneys-in-view %d train %s train-smoke %zu "
        "engine-in-view %d engine-at %s butterflies %d butterflies-in-view %d nearest-butterfly-at %s",
        i + 1, camera.c_str(), water, InView(drops), chimney, InView(chimneys),
        m_pCurrentTrain ? m_pCurrentTrain->m_parts.front()->m_name.c_str() : "none", train, InView(engine),
        Nearest(engine).c_str(), flying, InView(butterflies), Nearest(butterflies).c_str()));
  }

  int m_nFrame = 0;
};

}  // namespace

int main() {
  const char* key = "Software\\Quillmere\\Fellbrook 3D Screensaver";
  for (auto [name, value] : {std::pair{"GraphicsQuality", "2: 4"}, {"DisableSound", "2: 1"}, {"DisableMusic", "2: 1"}})
    WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, value, true);
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quillmere", "DisableAnalytics", "1", true);
  CLifeShots app;
  const INT code = RunApplication(app, nullptr);
  if (std::FILE* pFile = std::fopen("LifeShots.txt", "w")) {
    for (const std::string& line : app.m_lines) std::fprintf(pFile, "%s\n", line.c_str());
    std::fclose(pFile);
  }
  return code;
}
