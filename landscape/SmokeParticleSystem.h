#pragma once
// A smoke source: particles born around one scene object, simulated on the CPU in fixed steps of
// 0.01 s (drag, gravitation, wind, a noise drift fixed at birth, growth, rotation, fade in and
// out) and drawn as turned, camera-facing quads from one dynamic vertex buffer with the effect
// "SmokeParticle". The owner binds its behaviour to tuning keys under a prefix of its choice.
// Random values come from rand(): a fraction is rand() / 32767, uniform(a, b) = a + fraction
// × (b − a). Main thread only.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/DeviceObject.h"
#include "Graphics/Effect.h"
#include "Graphics/EffectManager.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "Utils/Timer.h"

class Camera;
class Object;
class TuningControl;

// What a system's particles do; each field is bound to the key of the owner's prefix and the
// suffix named beside it. The constructor values hold only until the binding runs.
struct TParticleOptions {
  float m_lifeTimeFrom = 2, m_lifeTimeTo = 2;               // ".ParticleLifeTimeFrom/To" (s)
  float m_startTransparenceTime = 0.5f;                     // ".ParticleStartTransparenceTime": fade-in (s)
  float m_endTransparenceTime = 0.5f;                       // ".ParticleEndTransparenceTime": fade-out (s)
  float m_maxTransparence = 1;                              // ".ParticleMaxTransparence": peak opacity
  float m_airDragCoefficient = 0.3f;                        // ".AirDragCoefficient": quadratic drag
  float m_appearTimeFrom = 0.01f, m_appearTimeTo = 0.02f;   // ".ParticleAppearTimeFrom/To": emission interval (s)
  float m_startSizeFrom = 0.5f, m_startSizeTo = 1;          // ".ParticleStartSizeFrom/To"
  float m_sizeSpeedFrom = 0, m_sizeSpeedTo = 0.5f;          // ".ParticleSizeSpeedFrom/To" (per s)
  float m_sizeAcceleration = 0;                             // ".ParticleSizeAcceleration" (per s²)
  float m_startAngleFrom = 0, m_startAngleTo = 6.2831855f;  // ".ParticleStartAngleFrom/To" (rad)
  float m_angleSpeedFrom = -2, m_angleSpeedTo = 2;          // ".ParticleAngleSpeedFrom/To" (rad/s)
  float m_angleAcceleration = 0;                            // ".ParticleAngleAcceleration": negative brakes
  float m_moveSpeedFrom = 2, m_moveSpeedTo = 5;             // ".ParticleMoveSpeedFrom/To": start speed
  float m_noiseMoveStrength[3] = {0, 0, 0};                 // ".ParticleNoiseMoveStrength_x/_y/_z"
  float m_noiseMoveFrequency = 0;                           // ".ParticleNoiseMoveFrequency": in time
  float m_noiseMoveScale = 0;                               // ".ParticleNoiseMoveScale": in space
  float m_windDirection[3] = {0, 0, 0};                     // ".ParticleWindDirectionX/Y/Z", normalised when used
  float m_windSpeed = 0;                                    // ".ParticleWindSpeed": target wind speed
  float m_windAcceleration = 0;                             // ".ParticleAcceleration": wind speed rise (per s)

  // Binds each field to prefix + its suffix (a key the text lacks is created with 0).
  void BindToTuning(const std::string& prefix, TuningControl& tuning);
};

// What the emitter hands to a new particle.
struct TParticleSpawnInfo {
  D3DXVECTOR3 m_velocity;
  D3DXVECTOR3 m_position;
  float m_startSize, m_sizeSpeed, m_startAngle, m_angleSpeed;
  float m_color[4];  // r, g, b, a
};

// Births around a scene object: a disc of the area radius in its horizontal plane, directions
// spread by the dispersion radius around the emitter direction's z, colours varied by noise;
// optionally in active and inactive phases.
class CObjectParticleEmitter {
public:
  CObjectParticleEmitter();

  // Creates the colour keys (1, 1, 1) and the colour noise key (0) when absent, then binds
  // ".AreaRadius", ".DispersionRadius", ".Color.r/g/b", ".ColorNoiseStrength" and
  // ".ActiveTime", ".InactiveTime", ".TimerInacuracy" under prefix.
  void BindToTuning(const std::string& prefix, TuningControl& tuning);
  // A new particle's start values, drawn from rand() and the noise at the colour clock's time.
  TParticleSpawnInfo Emit();

  D3DXVECTOR3 m_direction{0, 0, 1};  // only z enters the emission
  float m_currentInterval = 0;        // 0 at first, so the first step emits two particles
  Object* m_pSource = nullptr;        // not owned
  CLocalTimer m_colorClock;
  TParticleOptions* m_pOptions = nullptr;  // the system's
  float m_areaRadius = 0, m_dispersionRadius = 0;
  float m_accumulated = 0;  // time since the last emission (s)
  bool m_bInactive = false;
  float m_color[4] = {0, 0, 0, 0};
  float m_colorNoiseStrength = 0;
  float m_activeTime = 0, m_inactiveTime = 0, m_timerInaccuracy = 0;  // s; phases only when both times > 0
  CLocalTimer m_dutyClock;  // a phase ends when it passes 0
};

struct CSmokeParticle {
  // A newborn: the spawn's motion and looks, a life time drawn between the bounds, a random
  // quarter of the texture and the noise drift at the birth position and the global time.
  CSmokeParticle(const TParticleSpawnInfo& spawn, TParticleOptions* pOptions);

  bool m_bDead = false;
  D3DXVECTOR3 m_position;
  float m_size;
  D3DXVECTOR3 m_velocity;
  float m_age = 0;    // s
  float m_alpha = 0;  // 0 up to the peak opacity
  float m_fadeInTime, m_fadeOutTime, m_lifeTime;
  float m_angle, m_angleSpeed, m_sizeSpeed;
  D3DCOLOR m_color;   // R, G, B drawn; A unused
  TParticleOptions* m_pOptions;
  D3DXVECTOR3 m_noiseDrift;
  float m_windSpeed = 0;
  int m_subImage;              // 0..3: the texture quarter
  float m_cameraDistance = 0;  // to the particle camera, rewritten every step
};

// One particle's corner as the "SmokeParticle" effect reads it (32 bytes).
struct TSmokeParticleVertex {
  float x, y, z;       // the particle centre
  D3DCOLOR color;      // BGRA in memory, alpha the opacity
  float cornerAngle;   // particle angle + k × π/2
  float size;
  float u, v;
};
static_assert(sizeof(TSmokeParticleVertex) == 32);

class CSmokeParticleRenderer : public EffectUpdateObserver, public CDeviceObject {
public:
  static constexpr uint32_t kCapacity = 20000;  // particles the buffers hold
  static constexpr DWORD kFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;

  CSmokeParticleRenderer() = default;
  ~CSmokeParticleRenderer() override;

  // Draws the draw list with one indexed draw; nothing without particles, after a failed
  // vertex-buffer creation or while the effect is missing (logged once).
  void Render();
  // Copies the catalogue's "SmokeParticle" and its first technique; nothing when it is missing.
  void InitEffect();
  // Copies the effect again when "SmokeParticle" was updated.
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;
  // Releases the vertex buffer; the next draw creates it again.
  void OnDeviceLost() override;
  bool IsEffectReady() const { return m_bEffectReady; }
  Technique& GetTechnique() { return m_technique; }

  std::vector<CSmokeParticle*> m_drawList;  // the live particles, birth order until sorted for drawing
  IDirect3DVertexBuffer9* m_pVertexBuffer = nullptr;  // owned
  std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
  Camera* m_pCamera = nullptr;  // the eye; set by the owner every frame
  bool m_bFailed = false;       // the vertex buffer could not be made: never draws again
  IDirect3DTexture9* m_pTexture = nullptr;  // not owned

private:
  // Makes the index pattern and the vertex buffer when missing, then fills it; false when
  // nothing may be drawn.
  bool PrepareBuffers();
  // Writes four vertices per particle, farthest first.
  void FillVertexBuffer();

  float m_corners[4][4][2] = {};  // sub-image, corner, (u, v)
  bool m_bCornersBuilt = false;
  bool m_bEffectReady = false;
  bool m_bMissingLogged = false;
  Effect m_effect;
  Technique m_technique;
};

class CParticleSystem {
public:
  static constexpr float kStep = 0.01f;  // s

  // Empty; its renderer joins the effect observers and the device objects.
  CParticleSystem();
  // Drops the bindings MakeSmokeSystem made for it.
  ~CParticleSystem();
  CParticleSystem(const CParticleSystem&) = delete;
  CParticleSystem& operator=(const CParticleSystem&) = delete;

  // Runs as many fixed steps as fit in dt and this system's carried remainder; carries the rest.
  void Update(float dt);
  // One step: the duty cycle, the births, then every particle; the dead go at once.
  void Step();
  size_t GetCount() const { return m_particles.size(); }

  // Added to every smoke system's velocities (per s²).
  static D3DXVECTOR3 s_gravitation;
  // Where each step measures particle distances from (not owned; null: none measured).
  static Camera* s_pParticleCamera;

  std::list<CSmokeParticle> m_particles;  // addresses stay for a particle's life
  CSmokeParticleRenderer m_renderer;
  CObjectParticleEmitter m_emitter;
  CLocalTimer m_clock;  // the owner passes its frame time
  TParticleOptions m_options;
  // One per system: a remainder shared by all would run a later-updated system's smoke at twice
  // its speed in some frame rates.
  double m_remainder = 0;  // s not yet stepped
  TuningControl* m_pTuning = nullptr;  // holds bindings tagged with this system
};

// Sets up a new system as every owner does: the texture, the emitter direction (0, 0, 1) and
// source, the option and emitter keys under prefix and prefix + ".Emitter", and the effect with
// its keys under prefix + ".Effect.".
std::shared_ptr<CParticleSystem> MakeSmokeSystem(IDirect3DTexture9* pTexture, Object* pSource,
                                                 const std::string& prefix, TuningControl& tuning);
