// Butterflies: one flock per butterfly dummy, flying inside the cylinder the area markers span,
// set up from the "Butterflies." keys and already in the air at the first frame.

#include <algorithm>
#include <cmath>
#include <regex>

#include "Fellbrook.h"
#include "Platform/CRT.h"
#include "Scene/ButterflyFlock.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"

namespace {

// Seconds of flight played through at start-up, one update for each, before the first frame is
// drawn.
constexpr int kWarmUpSeconds = 30;

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

}  // namespace

// The scene file has to be loaded before the search, because the dummies are found among the main
// scene's objects. Set-up then runs before the first update, so the flocks have their ranges when
// they start to move.
void CFellbrook::InitButterflies() {
  m_pMainScene->LoadSceneFile("Butterflies.SSS", this);
  m_butterflyDummies.clear();
  // regex_match needs the whole name to fit: "Dummy_butterfly" and "Dummy_butterfly01" pass,
  // "Old_Dummy_butterfly01" does not.
  const std::regex dummy("Dummy_butterfly.*");
  for (const auto& [name, pObject] : m_pMainScene->m_objects)  // a map: ascending name order
    if (pObject->GetType() == Object::TYPE_GEOM && std::regex_match(name, dummy))
      m_butterflyDummies.push_back(static_cast<GeomObject*>(pObject));
  // Flock i belongs to dummy i, and SetUpButterflies relies on the shared index. Flocks already
  // present are kept; the loop below fills only the empty slots.
  m_butterflyFlocks.resize(m_butterflyDummies.size());
  for (auto& pFlock : m_butterflyFlocks)
    if (!pFlock) pFlock = std::make_unique<ButterflyFlock>();
  SetUpButterflies();
  UpdateButterflies();
  // The clock moves on one second per pass instead of jumping 30 at once, so the flocks get an
  // update for each second in between. The clock is not set back, and later frames go on from the
  // advanced time.
  for (int i = 0; i < kWarmUpSeconds; ++i) {
    m_butterfliesClock.SetTime(static_cast<float>(m_butterfliesClock.GetTime() + 1));
    UpdateButterflies();
  }
}

void CFellbrook::SetUpButterflies() {
  if (m_butterflyDummies.empty()) return;
  const auto find = [this](const char* name) -> Object* {
    auto it = m_pMainScene->m_objects.find(name);
    return it == m_pMainScene->m_objects.end() ? nullptr : it->second;
  };
  Object* pCentre = find("Butterflyarea_center01");
  Object* pRadius = find("Butterflyarea_radius01");
  Object* pHeight = find("Butterflyarea_height01");
  if (!pCentre || !pRadius || !pHeight) {
    CLog::Print(GetMainLog(), "Error: butterfly area markers missing; no butterflies fly\n");
    return;
  }
  const D3DXVECTOR3 centre = *pCentre->GetPosition();
  // A straight-line distance in three dimensions, so a radius marker placed above or below the
  // centre also widens the cylinder.
  const float radius = Distance(centre, *pRadius->GetPosition());
  // The height marker stands half the range from the centre: 400 units away gives a range of 800.
  const float height = 2 * Distance(centre, *pHeight->GetPosition());

  // A missing key is created with its default and then read back like any other; a key that exists
  // keeps its own value.
  const auto key = [this](const char* suffix, float defaultValue) {
    const std::string name = std::string("Butterflies.") + suffix;
    if (!m_Tuning.Exists(name)) m_Tuning.FindOrCreateLeaf(name).SetData({}, {defaultValue});
    return *m_Tuning.GetValuePtr(name);
  };
  const float scale = key("Scale", 1);
  // Truncated; a negative number would wrap to billions of clones.
  const auto number = static_cast<std::uint32_t>(std::max(key("Number", 2), 0.0f));
  const D3DXVECTOR3 frequency(key("Frequency.x", 1), key("Frequency.y", 1), key("Frequency.z", 1));
  const D3DXVECTOR3 strength(key("Strength.x", 1000), key("Strength.y", 1000), key("Strength.z", 1000));
  const float speedFrom = key("Speed.From", 3000), speedTo = key("Speed.To", 6000);
  const float timeNextFrom = key("TimeNext.From", 5), timeNextTo = key("TimeNext.To", 10);
  const float wingFrom = key("AnimationSpeed.From", 2), wingTo = key("AnimationSpeed.To", 4);
  const float transparentTime = key("TransparentTime", 7);

  for (size_t i = 0; i < m_butterflyDummies.size(); ++i) {
    GeomObject* pDummy = m_butterflyDummies[i];
    ButterflyFlock& flock = *m_butterflyFlocks[i];
    if (pDummy->m_children.empty()) {
      CLog::Print(GetMainLog(), "Error: butterfly dummy %s has no model; its flock is skipped\n", pDummy->m_name.c_str());
      continue;
    }
    D3DXMatrixScaling(&flock.m_modelMatrix, scale, scale, scale);
    flock.m_minLaunchInterval = timeNextFrom, flock.m_maxLaunchInterval = timeNextTo;
    flock.m_centre = centre, flock.m_radius = radius, flock.m_heightRange = height;
    flock.m_minFlightSpeed = speedFrom, flock.m_maxFlightSpeed = speedTo;
    flock.m_noiseSpeeds = frequency;
    flock.m_noiseAmplitudes = strength;
    flock.m_minWingSpeed = wingFrom, flock.m_maxWingSpeed = wingTo;
    flock.m_fadeTime = transparentTime;
    for (const auto& pNoise : flock.m_noiseModifiers) {
      pNoise->m_clockX.SetSpeed(frequency.x);
      pNoise->m_clockY.SetSpeed(frequency.y);
      pNoise->m_clockZ.SetSpeed(frequency.z);
      pNoise->m_maximum = strength;
      // An axis whose strength is practically zero is switched off, whichever sign it has.
      pNoise->m_bEnabledX = std::fabs(strength.x) > 1e-6f;
      pNoise->m_bEnabledY = std::fabs(strength.y) > 1e-6f;
      pNoise->m_bEnabledZ = std::fabs(strength.z) > 1e-6f;
    }
    for (GeomObject* pWings : flock.m_wingObjects) {
      const std::vector<float>& times = pWings->m_keyTimes;
      // Key times are in seconds and the animation range in milliseconds: 2.5 becomes 2500. Wings
      // without keys get the range 0 to 0.
      const auto from = static_cast<std::uint32_t>(times.empty() ? 0 : std::lround(times.front() * 1000.0f));
      const auto to = static_cast<std::uint32_t>(times.empty() ? 0 : std::lround(times.back() * 1000.0f));
      // Each wing object draws its own speed between the two limits, so the wings do not beat in
      // step. With 2 and 4, a rand() of 16384 gives about 3.
      pWings->StartMeshAnimation(from, to, 0, wingFrom + static_cast<float>(rand()) / 32767 * (wingTo - wingFrom), -1,
                                 false);
    }
    flock.CreateButterflies(m_pMainScene, pDummy, number);
  }
}

void CFellbrook::UpdateButterflies() {
  // Read once, so that every flock is moved to the same moment.
  const auto time = static_cast<float>(m_butterfliesClock.GetTime());
  for (const auto& pFlock : m_butterflyFlocks) pFlock->Update(time);
}
