#pragma once
// A few butterflies cloned from one template that fly through a vertical cylinder: every so
// often an idle one sets off along a fresh flight path, fades in, flutters around its path by
// noise, flaps its wings by its own mesh animation, carries a looping 3-D sound and fades out
// near the path's end, then waits to be sent off again. Random choices use rand().

#include "Platform/D3DX9Math.h"
#include "Scene/FlightPath.h"
#include "Scene/NoiseMotion.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

class GeomObject;
class Object;
class Scene;
class SoundObject;

class ButterflyFlock {
 public:
  struct CFlight {
    FlightPath* m_pPath;     // owned
    float m_startTime;       // seconds
    SoundObject* m_pSound;   // one of m_sounds that no other flight has; null when none was free
  };

  // Empty, no flights allowed, last launch unset, flight speeds 1 and 1.
  ButterflyFlock();
  // Deletes the paths of the active flights; objects belong to the scene, sounds to the sound
  // system.
  ~ButterflyFlock();
  ButterflyFlock(const ButterflyFlock&) = delete;
  ButterflyFlock& operator=(const ButterflyFlock&) = delete;

  // Allows count flights and makes butterflies up to count: each a copy of the template named
  // with "_%02u" and its number (from 1), under the template's parent, with a clone of the
  // template's first child (own materials and vertex buffers, wings flapping at a random speed,
  // fully lit) carrying its noise modifier. A template without a child is logged and makes none.
  void CreateButterflies(Scene* pScene, Object* pTemplate, std::uint32_t count);
  // Places, fades and sounds every flight at time (seconds), ends finished flights (their
  // butterflies go idle at the end of the objects, their sounds stop and rewind) and launches
  // at most one new flight when one is due, with the first sound no flight has.
  void Update(float time);
  // Opacity 0..255 of a flight aged age seconds on a path of end seconds: rises over the fade
  // time, falls to 0 at the end; without a fade time 255 in flight, 0 from the end on.
  static std::uint8_t FadeAlpha(float age, float end, float fadeTime);

  // One per butterfly made, shared with its wing object, which it moves; each keeps its address
  // while the flock grows.
  std::vector<std::shared_ptr<CNoiseTranslation>> m_noiseModifiers;
  // The butterflies (not owned): the first ones fly the flights in order, the idle ones follow.
  std::vector<Object*> m_objects;
  std::vector<CFlight> m_flights;
  std::vector<FlightPath::CBox> m_obstacles;  // handed to every new path
  D3DXVECTOR3 m_centre{0, 0, 0};               // the flight cylinder
  float m_radius = 0;
  float m_heightRange = 0;
  std::uint32_t m_nMaxFlights = 0;
  float m_lastLaunchTime = FLT_MIN;  // FLT_MIN: no launch yet
  float m_minLaunchInterval = 0, m_maxLaunchInterval = 0;  // seconds
  float m_nextLaunchInterval = 0;
  D3DXMATRIX m_modelMatrix;  // applied to a butterfly before its path transform
  float m_minFlightSpeed = 1, m_maxFlightSpeed = 1;  // distance per second
  float m_minWingSpeed = 1, m_maxWingSpeed = 1;      // mesh-animation speed
  float m_fadeTime = 0;                              // seconds at each end of a flight
  D3DXVECTOR3 m_noiseSpeeds{0, 0, 0};                // speeds of the X, Y and Z noise clocks
  D3DXVECTOR3 m_noiseAmplitudes{0, 0, 0};
  // The flights' sounds (not owned, may be null), filled by the owner; a flight keeps the one
  // it took at its launch.
  std::vector<SoundObject*> m_sounds;
  std::vector<GeomObject*> m_wingObjects;  // the cloned models, one per butterfly

 private:
  // a + (b - a) * r / 32767 for a fresh r.
  static float Random(float a, float b);
};
