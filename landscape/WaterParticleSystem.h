#pragma once
// Waterfall spray: particles born on a Catmull-Rom curve through an emitter's dummies, leaving
// toward the band between two direction curves, falling under gravity with quadratic drag,
// damped and pushed downstream once below the water level, fading in and out. A system runs
// fixed simulation steps either inline at its draw or, when the shared switch is on, on an
// update thread of its own paced by a steady clock. One lock per system covers the update
// passes, the vertex fill, the record count and the tuning callbacks; the main thread joins the
// thread before it updates inline again and before the system goes. Random values come from
// rand() (per thread): a fraction is rand() / 32767, uniform(a, b) = a + fraction × (b − a).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "SmokeParticleSystem.h"
#include "Utils/Timer.h"
#include "WaterParticleRenderer.h"

class TuningControl;

// The level below which a particle stops falling and drifts downstream.
constexpr float kWaterParticleWaterLevel = -32.791f;

// A Catmull-Rom curve through points; segment i runs from point i to point i + 1.
struct TEmitterCurve {
  // Appends a point; the last-segment index follows.
  void Append(const D3DXVECTOR3& point);
  // The point at s (0..1) of segment (0 .. last segment − 1), end points repeated at the ends.
  D3DXVECTOR3 Evaluate(int segment, float s) const;

  std::vector<D3DXVECTOR3> m_points;
  int m_lastSegment = -1;  // point count − 1
};

// What a system's particles do; the constructor values hold until the tuning binding runs.
struct TWaterParticleOptions {
  // Binds every field to prefix + its key (absent keys created with their defaults); the appear
  // times are stored times the quality factor. The callbacks write under *m_pLock.
  void BindToTuning(const std::string& prefix, TuningControl& tuning);

  float m_lifeTimeFrom = 2, m_lifeTimeTo = 2;              // s
  float m_fadeInTime = 0.5f, m_fadeOutTime = 0.5f;         // s
  float m_maxTransparence = 1;                             // peak opacity factor
  float m_airDragCoefficient = 0.3f;
  float m_appearTimeFrom = 0.01f, m_appearTimeTo = 0.02f;  // emission interval (s), times the quality factor
  float m_startSizeFrom = 0.5f, m_startSizeTo = 1;
  float m_sizeSpeedFrom = 0, m_sizeSpeedTo = 0.5f;         // per s
  float m_startAngleFrom = 0, m_startAngleTo = 6.2831855f; // rad
  float m_angleSpeedFrom = -2, m_angleSpeedTo = 2;         // rad/s
  float m_moveSpeedFrom = 2, m_moveSpeedTo = 5;            // start speed
  float m_qualityFactor = 1;                               // (4 − GraphicsQuality) + 1
  float m_gravity = 0;                                     // vertical acceleration above the water
  CWaterParticleRenderer* m_pRenderer = nullptr;           // the system's: its sub-image grid
  std::mutex* m_pLock = nullptr;                           // the system's
};

// Births on the main curve, aimed between the two vector curves (all three of equal length).
class CWaterParticleEmitter {
public:
  // The number of births in dt: intervals drawn between the appear times (at least 1 ms) are
  // counted off the time accumulated, the leftover carried to the next call. None from a curve
  // without a segment (logged once).
  int GetEmitCount(float dt);
  // A new particle's start values at a random point of a random segment.
  TParticleSpawnInfo Emit();
  // With the debug switch on, queues white lines along and between the curves.
  void DrawDebug() const;

  TWaterParticleOptions* m_pOptions = nullptr;  // the system's
  TEmitterCurve m_main, m_vector01, m_vector02;
  float m_currentInterval = 0;  // 0 at first: the first call emits at once
  float m_accumulated = 0;      // s since the last birth
  bool m_bDrawDebug = false;
  bool m_bNoSegmentLogged = false;
};

// One record of the collection's array; dead records stay and are reused.
struct CWaterParticle {
  // A newborn from the spawn, with a life time drawn between the bounds and a random cell of
  // the renderer's grid.
  CWaterParticle(const TParticleSpawnInfo& spawn, TWaterParticleOptions* pOptions);
  // Ages, fades, falls (or, below the water, is damped and drifts +x), turns, grows, drags.
  void Update(float dt);

  bool m_bDead = false;
  D3DXVECTOR3 m_position;
  float m_size, m_sizeSpeed;
  D3DXVECTOR3 m_velocity;
  float m_age = 0, m_alpha = 0;
  float m_fadeInTime, m_fadeOutTime, m_lifeTime;
  float m_angle, m_angleSpeed;
  TWaterParticleOptions* m_pOptions;
  D3DXVECTOR3 m_drawPosition;  // the position as of the last completed update
  uint32_t m_column, m_row;    // the grid cell drawn at birth
};

class CWaterParticleCollection {
public:
  virtual ~CWaterParticleCollection() = default;
  // One fixed step: births into dead records first, then appended; every other record updated.
  virtual void Update(float dt) = 0;
  // Writes four vertices per record; the caller holds the system's lock.
  virtual HRESULT FillVertexBuffer(IDirect3DVertexBuffer9* pBuffer) = 0;
  // The number of records, dead ones included; the caller holds the system's lock.
  virtual int GetCount() = 0;
};

class CWaterParticleSimpleList : public CWaterParticleCollection {
public:
  // Takes the lock for the pass; stops appending at the renderer's capacity.
  void Update(float dt) override;
  // Without records locks nothing; else locks from offset 0 with D3DLOCK_DISCARD; a dead record
  // writes size 0 only, a live one its draw position, white with alpha, the corner angles, size
  // and its cell's corners (the cell wrapped into the grid when the grid shrank). The corner
  // table follows the grid size.
  HRESULT FillVertexBuffer(IDirect3DVertexBuffer9* pBuffer) override;
  int GetCount() override { return static_cast<int>(m_particles.size()); }

  CWaterParticleEmitter* m_pEmitter = nullptr;
  TWaterParticleOptions* m_pOptions = nullptr;
  CWaterParticleRenderer* m_pRenderer = nullptr;
  std::vector<CWaterParticle> m_particles;
  uint32_t m_builtColumns = 0, m_builtRows = 0;  // the grid of the corner table
  std::vector<float> m_corners;                  // per cell c × R + r: four (u, v) corners
  std::mutex m_lock;                             // the system's one lock
};

class CWaterParticleSystem {
public:
  // Builds the members and wires renderer, emitter, options and collection together.
  CWaterParticleSystem();
  // Stops and joins the update thread, then drops the bindings Init made.
  ~CWaterParticleSystem();
  CWaterParticleSystem(const CWaterParticleSystem&) = delete;
  CWaterParticleSystem& operator=(const CWaterParticleSystem&) = delete;

  // Binds the shared step keys under prefix up to its last "." and the system's keys under
  // prefix ("WaterParticles.01" ...); absent keys are created with their defaults.
  void Init(const std::string& prefix, TuningControl& tuning);
  // As many fixed steps as fit in dt and the carried remainder; the rest is carried.
  void Update(float dt);
  // Threaded: starts the update thread when none runs (update is ignored). Otherwise joins a
  // running thread, then updates by the clock's frame time when update is set. Then draws.
  void UpdateAndRender(bool update);
  // The update thread's body: fixed steps by the steady clock until stop is set.
  void UpdateThread();
  // Sets stop and joins the update thread when one runs.
  void StopThread();
  bool IsThreadRunning() const { return m_thread.joinable(); }

  CWaterParticleRenderer m_renderer;
  CWaterParticleEmitter m_emitter;
  TWaterParticleOptions m_options;
  std::unique_ptr<CWaterParticleSimpleList> m_pCollection;
  CLocalTimer m_clock;
  bool m_bThreaded = false;             // "WaterParticles.ThreadedUpdate"; main thread only
  std::atomic<bool> m_bStop{false};     // set by the main thread, read by the update thread
  std::thread m_thread;
  float m_updateInterval = 0.03f;       // s: the update thread's pace
  float m_fixedUpdateTime = 0.01f;      // s: the simulation step
  double m_remainder = 0;               // s not yet stepped; the update thread's while it runs
  // Starts a thread running the body; throws std::system_error when it cannot.
  std::function<std::thread(std::function<void()>)> m_startThread = [](std::function<void()> f) {
    return std::thread(std::move(f));
  };
  bool m_bThreadFailed = false;         // a thread could not start: updates stay inline
  TuningControl* m_pTuning = nullptr;   // holds bindings tagged with this system
};
