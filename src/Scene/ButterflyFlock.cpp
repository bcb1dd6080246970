/*
 * Runs a pool of cloned butterflies through timed flights. CreateButterflies builds the clones and
 * their noise modifiers; Update, called with a running time, moves, fades and sounds the active
 * flights, retires finished ones and may launch another. The central rule is that m_flights[i] is
 * flown by m_objects[i], with idle butterflies behind them, so both lists must change together.
 * The flight area, speeds, intervals and sounds are plain fields that are read at creation or
 * launch, so they should be set beforehand.
 */
#include "Scene/ButterflyFlock.h"

#include "Graphics/Material.h"
#include "Platform/CRT.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Sound/SoundObject.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cmath>

ButterflyFlock::ButterflyFlock() {
  m_noiseModifiers.reserve(10);
  D3DXMatrixIdentity(&m_modelMatrix);
}

ButterflyFlock::~ButterflyFlock() {
  for (CFlight& flight : m_flights) delete flight.m_pPath;
}

// A rand() of 0 gives a and one of 32767 gives b; equal bounds give that constant.
float ButterflyFlock::Random(float a, float b) { return a + (b - a) * float(rand()) / 32767.0f; }

// With end 10 and fadeTime 2, age 1 gives 0.5 and so 127, age 5 gives 255, age 9 gives 127 again
// and age 10 gives 0. The rise is tested before the fall, so it wins where the two overlap in a
// short flight. The clamp turns a negative age into 0.
std::uint8_t ButterflyFlock::FadeAlpha(float age, float end, float fadeTime) {
  float alpha;
  if (!(fadeTime > 0))
    alpha = age < end ? 1.0f : 0.0f;  // no fade: nothing to divide by
  else if (age <= fadeTime)
    alpha = age / fadeTime;
  else if (age < end - fadeTime)
    alpha = 1;
  else if (age < end)
    alpha = (end - age) / fadeTime;
  else
    alpha = 0;
  return std::uint8_t(std::clamp(alpha, 0.0f, 1.0f) * 255.0f);
}

void ButterflyFlock::CreateButterflies(Scene* pScene, Object* pTemplate, std::uint32_t count) {
  if (!pTemplate) return;
  if (pTemplate->m_children.empty() || pTemplate->m_children[0]->GetType() != Object::TYPE_GEOM) {
    CLog::Print(GetMainLog(), "ButterflyFlock: %s has no butterfly model to clone\n", pTemplate->m_name.c_str());
    return;
  }
  auto* pModel = static_cast<GeomObject*>(pTemplate->m_children[0]);
  // A count below the present number lowers only this limit; butterflies already made are kept.
  m_nMaxFlights = count;
  // Modifiers already attached stay: the count only grows.
  while (m_noiseModifiers.size() < std::max<std::size_t>(count, m_objects.size()))
    m_noiseModifiers.push_back(std::make_shared<CNoiseTranslation>());

  // Numbering goes on after the existing butterflies, so a second call with a larger count adds
  // only the difference. Update reorders m_objects but never changes its size, which keeps this
  // start value right.
  for (std::uint32_t k = std::uint32_t(m_objects.size()) + 1; k <= count; ++k) {
    const std::string suffix = FormatString("_%02u", k);
    Object* pButterfly = Object::ConstructClone(*pTemplate, pTemplate->m_name + suffix);
    if (pScene && !pScene->AddObject(pButterfly)) {
      // The parent must let go of the refused clone before it is deleted, or it would keep a
      // dangling child. Fewer butterflies than count may then exist, which the launch limit in
      // Update allows for.
      if (pButterfly->m_pParent) pButterfly->m_pParent->RemoveChild(pButterfly);
      delete pButterfly;
      return;
    }
    GeomObject* pWings = pModel->Clone(suffix, pScene, pButterfly, true, true, true);

    const std::vector<float>& times = pWings->m_keyTimes;
    // Key times are in seconds and are rounded to whole milliseconds: 0.5 becomes 500. A model
    // without key times gets the range 0 to 0.
    const std::uint32_t from = times.empty() ? 0 : std::uint32_t(std::lround(times.front() * 1000.0f));
    const std::uint32_t to = times.empty() ? 0 : std::uint32_t(std::lround(times.back() * 1000.0f));
    pWings->StartMeshAnimation(from, to, 0, Random(m_minWingSpeed, m_maxWingSpeed), -1, false);

    CNoiseTranslation& noise = *m_noiseModifiers[k - 1];
    noise.m_clockX.SetSpeed(m_noiseSpeeds.x);
    noise.m_clockY.SetSpeed(m_noiseSpeeds.y);
    noise.m_clockZ.SetSpeed(m_noiseSpeeds.z);
    noise.m_frequency = D3DXVECTOR3(0, 0, 0);
    noise.m_bSigned = true;
    noise.m_bRanged = false;
    // Scales rand() to about 0 to 10000. The one value serves all three axes, and a fresh draw per
    // butterfly keeps the flock from fluttering in step.
    const float phase = float(rand()) * 0.30518508f;
    noise.m_startPhase = D3DXVECTOR3(phase, phase, phase);
    noise.m_maximum = m_noiseAmplitudes;
    // An axis with practically no amplitude is switched off.
    noise.m_bEnabledX = std::fabs(m_noiseAmplitudes.x) > 1e-6f;
    noise.m_bEnabledY = std::fabs(m_noiseAmplitudes.y) > 1e-6f;
    noise.m_bEnabledZ = std::fabs(m_noiseAmplitudes.z) > 1e-6f;
    pWings->m_modifiers.push_back(m_noiseModifiers[k - 1]);

    m_objects.push_back(pButterfly);
    m_wingObjects.push_back(pWings);
    pWings->m_dwAmbient = 0xFFFFFF;
    pWings->m_bAmbient = true;
  }
}

void ButterflyFlock::Update(float time) {
  // Backdating the last launch by one interval makes the first launch due in this very call.
  if (m_lastLaunchTime == FLT_MIN) m_lastLaunchTime = time - m_nextLaunchInterval;

  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The index moves on only for a flight that goes on; after an erase the next flight has slid
  // into the same place.
  for (std::size_t i = 0; i < m_flights.size();) {
    FlightPath& path = *m_flights[i].m_pPath;
    Object& butterfly = *m_objects[i];
    const float age = time - m_flights[i].m_startTime;
    // Matrices apply from left to right, so the model is adjusted in its own space before the path
    // places it.
    butterfly.m_local = m_modelMatrix * path.GetMatrix(age);
    if (butterfly.m_bFrozen) butterfly.Unfreeze();
    butterfly.UpdateTransform(identity);
    butterfly.Update();

    // Length over speed is the flight's duration: 50 units at 10 per second last 5 s.
    const std::uint8_t alpha = FadeAlpha(age, path.GetLength() / path.m_speed, m_fadeTime);
    if (!butterfly.m_children.empty() && butterfly.m_children[0]->GetType() == Object::TYPE_GEOM)
      for (const auto& pMesh : static_cast<GeomObject*>(butterfly.m_children[0])->m_meshes)
        if (Material* pMaterial = pMesh->m_pMaterial) {
          pMaterial->m_effect.m_diffuseMap.SetTag(alpha);
          pMaterial->m_effect.m_diffuseAlphaMap.SetTag(alpha);
        }

    SoundObject* pSound = m_flights[i].m_pSound;
    if (pSound) {
      DWORD status = 0;
      if (pSound->m_pDSBuffer) pSound->m_pDSBuffer->GetStatus(&status);
      const bool bReplaysItself = pSound->m_nPlaysRemaining != 0 && pSound->m_bLooping != 0;
      // A sound that has fallen silent is started again while its flight lasts, unless it has
      // plays remaining and loops by itself.
      if (!pSound->m_pDSBuffer || (!(status & DSBSTATUS_PLAYING) && !bReplaysItself)) pSound->PlayBuffer(true);
      const D3DXVECTOR3& at = *butterfly.GetPosition();
      pSound->m_vPosition = D3DVECTOR{at.x, at.y, at.z};
      // Y and Z change places for DirectSound: a butterfly at (1, 2, 3) is heard at (1, 3, 2).
      // m_vPosition keeps the scene's order.
      if (pSound->m_pDS3DBuffer) pSound->m_pDS3DBuffer->SetPosition(at.x, at.z, at.y, DS3D_IMMEDIATE);
    }

    if (!path.IsFinished()) {
      ++i;
      continue;
    }
    delete &path;
    m_flights.erase(m_flights.begin() + std::ptrdiff_t(i));
    m_objects.erase(m_objects.begin() + std::ptrdiff_t(i));
    // Moving the butterfly to the end keeps flights and objects paired: if the second of objects A
    // B C D lands while three fly, the order becomes A C D B and the flight of C is now second.
    // The reference names the object, not its slot, so it outlives the erase.
    m_objects.push_back(&butterfly);
    if (pSound) {
      if (pSound->m_pDSBuffer) {
        pSound->m_pDSBuffer->Stop();
        pSound->m_pDSBuffer->SetCurrentPosition(0);
      }
      // Ended here: nothing replays it until a flight takes it again.
      pSound->m_bPaused = 0;
      pSound->m_fSavedPosition = 0;
      pSound->m_bPlaying = 0;
      pSound->m_nPlaysRemaining = 0;
    }
  }

  // A new flight takes the object at index m_flights.size(), the first idle one, so the limit must
  // not exceed the number of objects.
  const std::size_t allowed = std::min<std::size_t>(m_nMaxFlights, m_objects.size());
  if (m_flights.size() < allowed && time - m_lastLaunchTime >= m_nextLaunchInterval) {
    m_nextLaunchInterval = Random(m_minLaunchInterval, m_maxLaunchInterval);
    auto* pPath = new FlightPath(Random(m_minFlightSpeed, m_maxFlightSpeed), 0.1f * m_radius, 0.1f * m_radius);
    pPath->m_centre = m_centre;
    pPath->m_radius = m_radius;
    pPath->m_heightRange = m_heightRange;
    pPath->m_obstacles = m_obstacles;
    m_lastLaunchTime = time;
    SoundObject* pFree = nullptr;
    for (SoundObject* pSound : m_sounds)
      if (pSound && std::none_of(m_flights.begin(), m_flights.end(),
                                 [pSound](const CFlight& f) { return f.m_pSound == pSound; })) {
        pFree = pSound;
        break;
      }
    // Appending pairs the flight with the first idle butterfly, which the next Update places for
    // the first time.
    m_flights.push_back({pPath, time, pFree});
  }
}
