// The trains: collected at load with their parts, smoke and wheels; now and then one departs,
// the least-run first, and the train sound's distances follow it.

#include <cmath>
#include <limits>
#include <regex>

#include "Fellbrook.h"
#include "Graphics/Material.h"
#include "Platform/CRT.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "SmokeParticleSystem.h"
#include "Sound/SoundObject.h"

namespace {

// Collects the trains and runs them one at a time on a countdown. InitTrain builds one record per
// train, starts the wheels and sets the clock to a negative time; UpdateTrain sends off a train
// once the clock has passed zero, then sets it back by the train's run plus a random pause.
// m_pCurrentTrain stays set after the run, so the sound distances and the speed binding keep using
// that train until the next one departs.
constexpr float kHalfPi = 1.5707964f;

// The key's value, created with d and marked used and uncommented when absent.
float TuningDefault(TuningControl& tuning, const std::string& key, float d) {
  return *tuning.GetValuePtrWithDefault(key, d);
}

// Every geometry object of the scene whose whole name matches, in name order.
template <class F>
void ForEachGeom(Scene& scene, const std::regex& pattern, F f) {
  // The callback must not add or remove scene objects, as m_objects is being walked.
  for (const auto& [name, pObject] : scene.m_objects)
    if (pObject->GetType() == Object::TYPE_GEOM && std::regex_match(name, pattern))
      f(name, *static_cast<GeomObject*>(pObject));
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

}  // namespace

float TrainSoundFactor(float distance, float maxSceneDistance) {
  // A quarter sine that falls from 1 at distance 0 to 0 at the maximum: with 1000, a distance of
  // 500 gives sin(pi/4), about 0.71. The comparison also keeps a maximum of 0 away from the
  // division, since distances are not negative.
  return maxSceneDistance > distance ? std::sin(kHalfPi - kHalfPi / maxSceneDistance * distance) : 0.0f;
}

void CFellbrook::InitTrain() {
  Scene& scene = *m_pMainScene;
  const std::regex firstPart("(Train_(\\d+))+_01");
  const std::regex anySmoke("Dummy_train_smoke_\\d+_(\\d+)");
  ForEachGeom(scene, firstPart, [&](const std::string& name, GeomObject&) {
    std::smatch match;
    // Matched again because ForEachGeom passes on the name but not the groups. "Train_02_01" gives
    // the train name "Train_02" and the number "02".
    std::regex_match(name, match, firstPart);
    const std::string trainName = match[1].str(), number = match[2].str();
    TrainRecord record;
    // The "_01" part found above matches this pattern too, so such a train has at least one part;
    // UpdateTrain relies on that when it calls front().
    ForEachGeom(scene, std::regex(trainName + "_[0-9]+"), [&](const std::string&, GeomObject& part) {
      record.m_parts.push_back(&part);
      for (auto& pMesh : part.m_meshes) {
        Material* pMaterial = pMesh->m_pMaterial;
        if (!pMaterial) continue;
        pMaterial->m_effect.m_effectPattern = "Diffuse2.0";
        pMaterial->m_bDirty = true;
      }
    });
    ForEachGeom(scene, std::regex("Dummy_train_smoke_" + number + "_(\\d+)"), [&](const std::string& dummyName, GeomObject& dummy) {
      std::smatch smoke;
      std::regex_match(dummyName, smoke, anySmoke);
      // The key prefix comes from the dummy's last number: "Dummy_train_smoke_02_01" reads
      // "Train.Smoke01", so dummies with the same last number share their keys across trains.
      record.m_smoke.push_back(MakeSmokeSystem(m_pSmokeParticleTexture, &dummy, "Train.Smoke" + smoke[1].str(), m_Tuning));
    });
    m_trainSelector.Add(record);
  });

  m_Tuning.Bind3("Train.Gravitation.x", "Train.Gravitation.y", "Train.Gravitation.z",
                 [](float x, float y, float z) { CParticleSystem::s_gravitation = D3DXVECTOR3(x, y, z); });

  const float initialMax = TuningDefault(m_Tuning, "Train.InitialTimeoutMax", 60);
  const float initialMin = TuningDefault(m_Tuning, "Train.InitialTimeoutMin", 30);
  const float r = static_cast<float>(rand());
  // The first wait lies between the two limits: with 30 and 60, a random value of 0 gives -30 and
  // 32767 gives -60.
  m_trainClock.SetTime(-(initialMin + r / 32767.0f * (initialMax - initialMin)));

  ForEachGeom(scene, std::regex("(UniqueID_85|Wheel).*"), [this](const std::string&, GeomObject& wheel) {
    // An end time of 0 means there is no animation to play.
    if (wheel.m_animTimeEnd == 0) return;
    wheel.StartAnimation(wheel.m_animTimeStart, wheel.m_animTimeEnd, 1, -1, true, false, 0);
    m_trainWheels.push_back(&wheel);
  });

  m_Tuning.Bind2("Train.WheelAnimSpeed", "Train.AnimSpeed", [this](float wheel, float anim) {
    // The wheel speed is a factor on the train speed: 2 and 1.5 turn the wheels at 3.
    for (GeomObject* pWheel : m_trainWheels) pWheel->SetAnimationSpeed(wheel * anim, true);
    if (m_pCurrentTrain)
      for (GeomObject* pPart : m_pCurrentTrain->m_parts) pPart->SetAnimationSpeed(anim, false);
  });
}

void CFellbrook::UpdateTrain() {
  if (!m_trainSelector.m_items.empty() && m_trainClock.GetTime() > 0) {
    m_trainSelector.Pick();
    // Points into the selector's own list, so the record has to stay in place while it is current.
    m_pCurrentTrain = &m_trainSelector.m_items[m_trainSelector.m_current];
    const float anim = TuningDefault(m_Tuning, "Train.AnimSpeed", 1);
    for (GeomObject* pPart : m_pCurrentTrain->m_parts)
      pPart->StartAnimation(0, pPart->m_animTimeEnd, anim, 1, false, false, 0);
    const float minimum = TuningDefault(m_Tuning, "Train.TimeoutMin", 30);
    const float maximum = TuningDefault(m_Tuning, "Train.TimeoutMax", 60);
    const float r = static_cast<float>(rand());
    const float pause = minimum + r / 32767.0f * (maximum - minimum);
    // A train that does not move never ends its run: no train departs after it.
    const float run = anim != 0 ? m_pCurrentTrain->m_parts.front()->m_animTimeEnd * 0.001f / anim
                                : std::numeric_limits<float>::infinity();
    // The animation end is in milliseconds. An end of 40000 at speed 2 runs 20 seconds; with a
    // pause of 45 the clock starts at -65. An infinite run leaves it at minus infinity, which
    // never passes zero.
    m_trainClock.SetTime(-(pause + run));
  }

  if (m_pCurrentTrain && m_pTrainSound && m_pTrainSound->m_pObject) {
    const float d = Distance(*m_pCurrentTrain->m_parts.front()->GetPosition(), *m_pTrainSound->m_pObject->GetPosition());
    const float maxScene = TuningDefault(m_Tuning, "Sounds.Train.MaxSceneDistance", 1000);
    const float maxDistance = TuningDefault(m_Tuning, "Sounds.Train.MaxDistance", 0);
    const float minDistance = TuningDefault(m_Tuning, "Sounds.Train.MinDistance", 0);
    // Only the minimum distance shrinks as the train moves away from the sound's object; the
    // maximum is passed on unscaled.
    m_pTrainSound->SetObjectProperties(minDistance * TrainSoundFactor(d, maxScene), maxDistance);
  }
}
