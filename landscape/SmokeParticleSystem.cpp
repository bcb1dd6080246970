// Smoke particles: births, the fixed-step simulation and the quads they are drawn with.

#include "SmokeParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "D3DApplication/StateManager.h"
#include "Graphics/Material.h"
#include "ParticleBuffers.h"
#include "Platform/CRT.h"
#include "Scene/Camera.h"
#include "Scene/NoiseMotion.h"
#include "Scene/Object.h"
#include "Storage/MetaStorage.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

constexpr float kRandScale = 3.0518509e-5f;  // 1 / 32767
constexpr float kMinInterval = 0.001f;        // no emission loop may add nothing
constexpr float kHalfPi = 1.5707964f;
// 20000 particles × 4 corners × 32 bytes = 2,560,000 bytes. The fill and the draw both cap their
// count at kCapacity to stay inside this size.
constexpr uint32_t kVertexBytes = CSmokeParticleRenderer::kCapacity * 4 * sizeof(TSmokeParticleVertex);

float Fraction() { return static_cast<float>(rand()) * kRandScale; }
// Equal bounds give exactly a, and swapped bounds still give a value between the two.
float Uniform(float a, float b) { return a + Fraction() * (b - a); }

// The zero vector stays zero.
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length > 0 ? v / length : D3DXVECTOR3(0, 0, 0);
}

// Rounds to the nearest step after cutting off the ends: 0.5 becomes 127.5 + 0.5 = 128.
BYTE ColorByte(float c) {
  if (c >= 1) return 255;
  if (c <= 0) return 0;
  return static_cast<BYTE>(static_cast<int>(c * 255 + 0.5f));
}

}  // namespace

D3DXVECTOR3 CParticleSystem::s_gravitation(0, 0, -2);
Camera* CParticleSystem::s_pParticleCamera = nullptr;

void TParticleOptions::BindToTuning(const std::string& prefix, TuningControl& tuning) {
  const struct {
    const char* suffix;
    float* field;
  } keys[] = {{".ParticleLifeTimeFrom", &m_lifeTimeFrom},
              {".ParticleLifeTimeTo", &m_lifeTimeTo},
              {".ParticleStartTransparenceTime", &m_startTransparenceTime},
              {".ParticleEndTransparenceTime", &m_endTransparenceTime},
              {".ParticleMaxTransparence", &m_maxTransparence},
              {".AirDragCoefficient", &m_airDragCoefficient},
              {".ParticleAppearTimeFrom", &m_appearTimeFrom},
              {".ParticleAppearTimeTo", &m_appearTimeTo},
              {".ParticleStartSizeFrom", &m_startSizeFrom},
              {".ParticleStartSizeTo", &m_startSizeTo},
              {".ParticleSizeSpeedFrom", &m_sizeSpeedFrom},
              {".ParticleSizeSpeedTo", &m_sizeSpeedTo},
              {".ParticleSizeAcceleration", &m_sizeAcceleration},
              {".ParticleStartAngleFrom", &m_startAngleFrom},
              {".ParticleStartAngleTo", &m_startAngleTo},
              {".ParticleAngleSpeedFrom", &m_angleSpeedFrom},
              {".ParticleAngleSpeedTo", &m_angleSpeedTo},
              {".ParticleAngleAcceleration", &m_angleAcceleration},
              {".ParticleMoveSpeedFrom", &m_moveSpeedFrom},
              {".ParticleMoveSpeedTo", &m_moveSpeedTo},
              {".ParticleNoiseMoveStrength_x", &m_noiseMoveStrength[0]},
              {".ParticleNoiseMoveStrength_y", &m_noiseMoveStrength[1]},
              {".ParticleNoiseMoveStrength_z", &m_noiseMoveStrength[2]},
              {".ParticleNoiseMoveFrequency", &m_noiseMoveFrequency},
              {".ParticleNoiseMoveScale", &m_noiseMoveScale},
              {".ParticleWindDirectionX", &m_windDirection[0]},
              {".ParticleWindDirectionY", &m_windDirection[1]},
              {".ParticleWindDirectionZ", &m_windDirection[2]},
              {".ParticleWindSpeed", &m_windSpeed},
              {".ParticleAcceleration", &m_windAcceleration}};
  for (const auto& key : keys) {
    // The callback outlives this function, and the table does not. Copying the field's address out
    // lets the lambda hold the address itself instead of a reference into the table. The options
    // object must therefore stay in place until the bindings are dropped.
    float* field = key.field;
    tuning.Bind(prefix + key.suffix, [field](float v) { *field = v; });
  }
}

CObjectParticleEmitter::CObjectParticleEmitter() : m_colorClock(GetGlobalTimer(), 1), m_dutyClock(GetGlobalTimer(), 1) {}

void CObjectParticleEmitter::BindToTuning(const std::string& prefix, TuningControl& tuning) {
  const std::pair<const char*, float> defaults[] = {
      {".Color.r", 1.0f}, {".Color.g", 1.0f}, {".Color.b", 1.0f}, {".ColorNoiseStrength", 0.0f}};
  for (const auto& [suffix, value] : defaults) {
    const std::string key = prefix + suffix;
    // Exists has to be asked before the leaf is created, since afterwards a new key looks like an
    // old one. A value already in the tuning text is kept.
    if (!tuning.Exists(key)) tuning.FindOrCreateLeaf(key).GetValues().front().Set(value);
    TuningControl::CLeaf& leaf = tuning.FindOrCreateLeaf(key);
    leaf.GetValues().front().m_used = true;
    leaf.Uncomment();
  }
  tuning.Bind(prefix + ".AreaRadius", [this](float v) { m_areaRadius = v; });
  tuning.Bind(prefix + ".DispersionRadius", [this](float v) { m_dispersionRadius = v; });
  tuning.Bind3(prefix + ".Color.r", prefix + ".Color.g", prefix + ".Color.b", [this](float r, float g, float b) {
    m_color[0] = r, m_color[1] = g, m_color[2] = b, m_color[3] = 1;
  });
  tuning.Bind(prefix + ".ColorNoiseStrength", [this](float v) { m_colorNoiseStrength = v; });
  tuning.Bind3(prefix + ".ActiveTime", prefix + ".InactiveTime", prefix + ".TimerInacuracy",
               [this](float active, float inactive, float inaccuracy) {
                 m_activeTime = active, m_inactiveTime = inactive, m_timerInaccuracy = inaccuracy;
               });
}

// The angle drawn first serves twice, for the place on the disc and for the direction, so a
// particle leaves outwards on the side where it was born.
TParticleSpawnInfo CObjectParticleEmitter::Emit() {
  const TParticleOptions& o = *m_pOptions;
  TParticleSpawnInfo s;
  // The factor is 2π / 32767, so the draw covers one full turn.
  const float phi = static_cast<float>(rand()) * 1.9175345e-4f;
  // The radius itself is drawn evenly, not the area, so births crowd towards the centre: about
  // half of them fall within half the radius, which is a quarter of the disc.
  const float r = Fraction() * m_areaRadius;
  const D3DXVECTOR3 p = m_pSource ? *m_pSource->GetPosition() : D3DXVECTOR3(0, 0, 0);
  const float c = std::cos(phi), sn = std::sin(phi);
  s.m_position = D3DXVECTOR3(p.x + c * r, p.y + sn * r, p.z);
  s.m_startSize = Uniform(o.m_startSizeFrom, o.m_startSizeTo);
  s.m_sizeSpeed = Uniform(o.m_sizeSpeedFrom, o.m_sizeSpeedTo);
  // Two named draws fix the order of the rand() calls; as constructor arguments their order would
  // be left to the compiler.
  const float f1 = Fraction();
  const float f2 = Fraction();
  // A dispersion radius of 0 sends everything straight along z. With z = 1, radius 1, angle 0 and
  // f1 = 1 the vector (1, 0, 1) leans 45 degrees. Normalising keeps the spread from changing the
  // speed, which is drawn separately.
  const D3DXVECTOR3 direction = Normalized(D3DXVECTOR3(f1 * m_dispersionRadius * c, f2 * m_dispersionRadius * sn, m_direction.z));
  s.m_velocity = direction * Uniform(o.m_moveSpeedFrom, o.m_moveSpeedTo);
  s.m_startAngle = Uniform(o.m_startAngleFrom, o.m_startAngleTo);
  s.m_angleSpeed = Uniform(o.m_angleSpeedFrom, o.m_angleSpeedTo);
  // One factor serves all three channels, so the noise varies brightness and keeps the hue until a
  // channel is clamped. Strength 0 gives exactly 1.
  const float k = PerlinNoise(static_cast<float>(m_colorClock.GetTime()), s.m_velocity.x * 0.3f, s.m_velocity.y * 0.3f) *
                      m_colorNoiseStrength + 1;
  for (int i = 0; i < 3; ++i) {
    const float channel = std::clamp(k * m_color[i], 0.0f, 1.0f);
    // Cuts the channel down to a whole 255th: 0.5 gives 127 and is stored as about 0.498.
    // ColorByte later rounds that back to 127.
    s.m_color[i] = static_cast<float>(static_cast<int>(channel * 255)) * 0.0039215689f;
  }
  s.m_color[3] = 1;
  return s;
}

// The fade times and the life time are fixed here, so retuning them reaches only later births.
// Peak opacity, drag, wind and the accelerations are read from the options in every step and
// change living particles too.
CSmokeParticle::CSmokeParticle(const TParticleSpawnInfo& spawn, TParticleOptions* pOptions)
    : m_position(spawn.m_position),
      m_size(spawn.m_startSize),
      m_velocity(spawn.m_velocity),
      m_fadeInTime(pOptions->m_startTransparenceTime),
      m_fadeOutTime(pOptions->m_endTransparenceTime),
      m_lifeTime(Uniform(pOptions->m_lifeTimeFrom, pOptions->m_lifeTimeTo)),
      m_angle(spawn.m_startAngle),
      m_angleSpeed(spawn.m_angleSpeed),
      m_sizeSpeed(spawn.m_sizeSpeed),
      m_color(D3DCOLOR_ARGB(ColorByte(spawn.m_color[3]), ColorByte(spawn.m_color[0]), ColorByte(spawn.m_color[1]),
                            ColorByte(spawn.m_color[2]))),
      m_pOptions(pOptions),
      m_subImage(rand() % 4) {
  // Each axis samples the noise at the other two coordinates and the birth time. Particles born
  // close together in place and time get similar drifts and move as a puff, while a larger scale
  // or frequency sets them apart.
  const float t = static_cast<float>(GetGlobalTimer()->GetTime()) * pOptions->m_noiseMoveFrequency;
  const float s = pOptions->m_noiseMoveScale;
  const D3DXVECTOR3& p = m_position;
  m_noiseDrift = D3DXVECTOR3(PerlinNoise(s * p.y, s * p.z, t) * pOptions->m_noiseMoveStrength[0],
                             PerlinNoise(s * p.x, s * p.z, t) * pOptions->m_noiseMoveStrength[1],
                             PerlinNoise(s * p.y, s * p.x, t) * pOptions->m_noiseMoveStrength[2]);
}

// --- the renderer ---

CSmokeParticleRenderer::~CSmokeParticleRenderer() {
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
}

void CSmokeParticleRenderer::InitEffect() {
  Effect* pEffect = GetEffectManager(Storage::GetMainStorage())->FindEffect("SmokeParticle");
  // Leaves an earlier copy and its ready flag untouched, so a renderer that already has the effect
  // goes on drawing with it.
  if (!pEffect) return;
  m_effect.CopyFrom(*pEffect);
  if (m_effect.GetTechniqueCount() > 0) m_technique.CopyFrom(m_effect.GetTechnique(0));
  m_bEffectReady = true;
}

void CSmokeParticleRenderer::OnEffectsUpdated(std::weak_ptr<Effect> effect) {
  // The update may arrive after the effect is gone, so the weak pointer is locked before its name
  // is read.
  if (auto p = effect.lock(); p && p->GetName() == "SmokeParticle") InitEffect();
}

void CSmokeParticleRenderer::OnDeviceLost() {
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
  m_pVertexBuffer = nullptr;
}

bool CSmokeParticleRenderer::PrepareBuffers() {
  if (!PrepareParticleBuffers(kCapacity, kVertexBytes, kFVF, "smoke particles", m_pIndexBuffer, m_pVertexBuffer)) {
    m_bFailed = true;
    return false;
  }
  // Tried again at each draw while the effect is missing, so smoke starts to appear once the
  // catalogue has it.
  if (!m_bEffectReady) InitEffect();
  if (!m_bEffectReady) {
    // Drawing on without the effect would put garbage on screen under whatever states were left
    // set, and log every variable every frame: one line, no draw.
    if (!m_bMissingLogged) CLog::Print(GetMainLog(), "Error: effect \"SmokeParticle\" not found; smoke is not drawn\n");
    m_bMissingLogged = true;
    return false;
  }
  FillVertexBuffer();
  return true;
}

// Sorts the draw list in place by the distances the last Step measured, then writes the quads in
// that order. Without a particle camera the distances are all 0, and the stable sort leaves the
// order as it was.
void CSmokeParticleRenderer::FillVertexBuffer() {
  if (!m_bCornersBuilt) {
    for (int k = 0; k < 4; ++k) {
      // Integer division picks the column and the remainder the row: k = 1 covers u 0 to 0.5 and v
      // 0.5 to 1, k = 2 covers u 0.5 to 1 and v 0 to 0.5. The corners below run round the quarter
      // in the same sequence as the quarter turns added to the angle.
      const float u0 = (k / 2) / 2.0f, u1 = (k / 2 + 1) / 2.0f, v0 = (k % 2) / 2.0f, v1 = (k % 2 + 1) / 2.0f;
      const float corners[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
      std::copy(&corners[0][0], &corners[0][0] + 8, &m_corners[k][0][0]);
    }
    m_bCornersBuilt = true;
  }
  // Blended without depth writes: the farthest first.
  std::stable_sort(m_drawList.begin(), m_drawList.end(),
                   [](const CSmokeParticle* a, const CSmokeParticle* b) { return a->m_cameraDistance > b->m_cameraDistance; });
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(m_drawList.size(), kCapacity));
  void* pData = nullptr;
  // Discarding lets the driver hand out fresh memory while the last frame's vertices are still
  // being read. The old contents are lost, so the whole used range is filled anew each time.
  if (FAILED(m_pVertexBuffer->Lock(0, count * 4 * sizeof(TSmokeParticleVertex), &pData, D3DLOCK_DISCARD)) || !pData) return;
  auto* v = static_cast<TSmokeParticleVertex*>(pData);
  for (uint32_t i = 0; i < count; ++i) {
    const CSmokeParticle& p = *m_drawList[i];
    // Quads are found by their slot number, so a dead particle keeps its four slots and gets size
    // 0 instead of being skipped.
    if (p.m_bDead) {
      for (int k = 0; k < 4; ++k) v[4 * i + k].size = 0;
      continue;
    }
    // Opacity above 1 stays opaque rather than wrapping round.
    const int alpha = std::clamp(static_cast<int>(p.m_alpha * 255), 0, 255);
    const D3DCOLOR color = (static_cast<D3DCOLOR>(alpha) << 24) | (p.m_color & 0x00FFFFFF);
    float angle = p.m_angle;
    for (int k = 0; k < 4; ++k) {
      TSmokeParticleVertex& out = v[4 * i + k];
      // The values are matched to the vertex fields by position, so this list and
      // TSmokeParticleVertex must change together. All four corners carry the same centre and
      // differ only in angle and texture coordinates.
      out = {p.m_position.x, p.m_position.y, p.m_position.z, color, angle, p.m_size,
             m_corners[p.m_subImage][k][0], m_corners[p.m_subImage][k][1]};
      angle += kHalfPi;
    }
  }
  m_pVertexBuffer->Unlock();
}

void CSmokeParticleRenderer::Render() {
  // Tested before the buffers are prepared, so a system that has no smoke creates none.
  if (m_drawList.empty() || m_bFailed) return;
  if (!PrepareBuffers()) return;
  CStateManager* pCache = CStateManager::Instance();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  pCache->PushStates();
  D3DMATERIAL9 material{};
  material.Diffuse = {1, 1, 1, 1};
  material.Ambient = {1, 1, 1, 1};
  material.Power = 1;
  pDevice->SetMaterial(&material);

  D3DXMATRIX view, projection;
  D3DXMatrixTranspose(&view, pCache->GetTransform(D3DTS_VIEW));
  D3DXMatrixTranspose(&projection, pCache->GetTransform(D3DTS_PROJECTION));
  // This eye goes to the effect only. The sort uses distances from
  // CParticleSystem::s_pParticleCamera, so both should look from the same place for the blending
  // order to fit the picture.
  const D3DXVECTOR3 eye = m_pCamera ? *m_pCamera->GetPosition() : D3DXVECTOR3(0, 0, 0);
  const D3DCOLOR fog = pCache->GetRenderState(D3DRS_FOGCOLOR);
  const DWORD densityBits = pCache->GetRenderState(D3DRS_FOGDENSITY);
  float density;
  // The render state holds the float's bit pattern in a DWORD. A plain cast would convert the
  // number instead: density 1.0 would read as 1065353216.
  std::memcpy(&density, &densityBits, sizeof(density));
  m_technique.SetTexture("Diffuse", m_pTexture);
  m_technique.SetMatrix("ViewMatrix", view);
  m_technique.SetMatrix("ProjectionMatrix", projection);
  m_technique.SetVector("EyePosition", D3DXVECTOR4(eye.x, eye.y, eye.z, 0));
  // Unpacks ARGB into r, g, b, a: 0xFF804020 becomes about (0.50, 0.25, 0.13, 1).
  m_technique.SetVector("FogColor", D3DXVECTOR4(((fog >> 16) & 0xFF) / 255.0f, ((fog >> 8) & 0xFF) / 255.0f,
                                                (fog & 0xFF) / 255.0f, ((fog >> 24) & 0xFF) / 255.0f));
  m_technique.SetVector("FogDensity", D3DXVECTOR4(density, density, density, density));
  // The air's in-scatter follows the angle to the sun, the scene's first light.
  const D3DLIGHT9* pSun = pCache->FirstEnabledLight();
  const D3DVECTOR down{0, 0, -1};
  // With no light enabled the direction points straight down, as from a sun overhead. The fallback
  // is a named variable because the reference needs something that lasts until it is read.
  const D3DVECTOR& toGround = pSun ? pSun->Direction : down;
  m_technique.SetVector("LightDirection", D3DXVECTOR4(toGround.x, toGround.y, toGround.z, 0));
  if (m_technique.GetPassCount() > 0) m_technique.GetPass(0).Apply();

  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(m_drawList.size(), kCapacity));
  pDevice->SetStreamSource(0, m_pVertexBuffer, 0, sizeof(TSmokeParticleVertex));
  m_pIndexBuffer->Update();
  pDevice->SetIndices(m_pIndexBuffer->GetDeviceBuffer());
  // The start is counted in indices, and the division by 4 suits 32-bit ones. A full buffer has
  // 80000 vertices, more than 16-bit indices can reach. Each quad takes two triangles.
  pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, count * 4, m_pIndexBuffer->GetOffset() / 4, count * 2);
  pCache->PopStates();
}

// --- the system ---

CParticleSystem::CParticleSystem() : m_clock(GetGlobalTimer(), 1) { m_emitter.m_pOptions = &m_options; }

CParticleSystem::~CParticleSystem() {
  // The bound callbacks hold raw pointers into this system's options and emitter, so they must go
  // before those members do.
  if (m_pTuning) m_pTuning->DropBindings(this);
}

void CParticleSystem::Update(float dt) {
  // With dt = 0.016 and nothing carried, one step runs and 0.006 is kept; the next 0.016 makes
  // 0.022, so two steps run and 0.002 is kept. The step count has no cap: a dt of 1 s runs 100
  // steps.
  const double t = m_remainder + dt;
  m_remainder = std::fmod(t, static_cast<double>(kStep));
  // Rounded: the float step times 100 falls just short of whole numbers, and truncating would
  // drop a step in every update.
  const long n = std::lround((t - m_remainder) * 100);
  for (long i = 0; i < n; ++i) Step();
}

// Births come before the motion loop, so a newborn is aged, moved and measured in its first step
// and has an opacity and a camera distance by the time it is drawn.
void CParticleSystem::Step() {
  const float d = kStep;
  CObjectParticleEmitter& e = m_emitter;
  if (e.m_activeTime > 0 && e.m_inactiveTime > 0) {
    const float inaccuracy = e.m_timerInaccuracy;
    if (!e.m_bInactive && e.m_dutyClock.GetTime() > 0) {
      // The factor is 2 / 32767, so the clock is set to minus the inactive time, give or take the
      // inaccuracy. With 3 s and 0.5 s it starts between -3.5 and -2.5 and the pause lasts until
      // it passes 0.
      e.m_dutyClock.SetTime(static_cast<float>(rand()) * inaccuracy * 6.1037019e-5f - inaccuracy - e.m_inactiveTime);
      e.m_bInactive = true;
    }
    // Not an else: if the inaccuracy exceeds the inactive time, the clock may already be above 0
    // after the lines above, and the pause then ends in the same step.
    if (e.m_bInactive && e.m_dutyClock.GetTime() > 0) {
      e.m_dutyClock.SetTime(static_cast<float>(rand()) * inaccuracy * 6.1037019e-5f - inaccuracy - e.m_activeTime);
      e.m_bInactive = false;
      e.m_accumulated = 0;
    }
  }
  int births = 0;
  if (!e.m_bInactive) {
    const float elapsed = e.m_accumulated + d;
    if (elapsed > e.m_currentInterval) {
      // With a steady interval of 0.003 and nothing accumulated, a step of 0.01 passes 0.003,
      // 0.006 and 0.009 and stops at 0.012: four births. With 0.015 the first step only
      // accumulates and the second gives one birth.
      do {
        ++births;
        e.m_accumulated += e.m_currentInterval;
        // The floor also limits a step to about ten births, 0.01 / 0.001.
        e.m_currentInterval = std::max(Uniform(m_options.m_appearTimeFrom, m_options.m_appearTimeTo), kMinInterval);
      } while (elapsed > e.m_accumulated);
      // The overshoot is dropped, not carried, so the next interval is counted from this step.
      e.m_accumulated = 0;
    } else {
      e.m_accumulated = elapsed;
    }
  }
  // At capacity emission stops, so no fill or draw runs past the buffers.
  for (int i = 0; i < births && m_particles.size() < CSmokeParticleRenderer::kCapacity; ++i) {
    // Births beyond the capacity are lost, not put off to a later step.
    m_particles.emplace_back(e.Emit(), &m_options);
    m_renderer.m_drawList.push_back(&m_particles.back());
  }

  const TParticleOptions& o = m_options;
  const float moveSum = o.m_moveSpeedFrom + o.m_moveSpeedTo;
  const D3DXVECTOR3 windDirection = Normalized(D3DXVECTOR3(o.m_windDirection[0], o.m_windDirection[1], o.m_windDirection[2]));
  const D3DXVECTOR3* pEye = s_pParticleCamera ? s_pParticleCamera->GetPosition() : nullptr;
  bool anyDead = false;
  for (CSmokeParticle& p : m_particles) {
    p.m_age += d;
    if (p.m_age > p.m_lifeTime) p.m_bDead = anyDead = true;
    // Fade-in wins where the two fades overlap: with a life of 0.8 s and both fades 0.5 s, opacity
    // climbs until 0.5 s, then drops to 0.3 / 0.5 = 0.6 and falls from there. The age is already
    // above 0 here, so a fade-in time of 0 skips this branch and its division.
    if (p.m_fadeInTime > p.m_age)
      p.m_alpha = p.m_age / p.m_fadeInTime;
    else if (p.m_age > p.m_lifeTime - p.m_fadeOutTime)
      p.m_alpha = (p.m_lifeTime - p.m_age) / p.m_fadeOutTime;
    else
      p.m_alpha = 1;
    // Applied after the fades, so both ramps run to and from the peak opacity.
    p.m_alpha *= o.m_maxTransparence;

    const float a = o.m_angleAcceleration;
    const float m = std::fabs(a * d);
    // A positive acceleration speeds up the spin in its own direction, a negative one slows it.
    // Once braking would take away the whole speed, the spin stops instead of reversing: with -1
    // per s² each step removes 0.01, so 0.5 becomes 0.49 and 0.008 becomes 0.
    if (a > -1.1920929e-7f || std::fabs(p.m_angleSpeed) > m) {
      p.m_angleSpeed += std::copysign(m, p.m_angleSpeed * a);
      p.m_angle += p.m_angleSpeed * d;
    } else {
      p.m_angleSpeed = 0;
    }

    p.m_sizeSpeed += o.m_sizeAcceleration * d;
    p.m_size += p.m_sizeSpeed * d;

    const float w = p.m_velocity.x * p.m_velocity.x + p.m_velocity.y * p.m_velocity.y + p.m_velocity.z * p.m_velocity.z;
    // Without a mean start speed there is nothing to scale the drift by.
    const float s = moveSum != 0 ? 2 / moveSum * std::sqrt(w) : 0.0f;
    // The drift scales with the speed relative to the mean start speed. With bounds 2 and 5 the
    // mean is 3.5, so a particle at speed 7 gets twice the drift and one at rest gets none.
    p.m_velocity += p.m_noiseDrift * (s * d);
    const D3DXVECTOR3 heading = Normalized(p.m_velocity);
    // Moves with the velocity before drag and gravitation are applied, so those two show in the
    // position only from the next step.
    p.m_position += p.m_velocity * d;
    // Uses the squared speed from before the drift. At speed 5 with coefficient 0.3 a step takes
    // off 0.7 × 0.3 × 25 × 0.01 = 0.0525.
    p.m_velocity += heading * (-0.7f * o.m_airDragCoefficient * w * d);
    p.m_velocity += s_gravitation * d;

    // Each particle starts without wind and gains it at the tuned rate: a target of 2 at 1 per s
    // takes 2 s. A target below the current value is taken over at once, and a rate of 0 leaves a
    // newborn without any wind when the target is positive.
    if (o.m_windSpeed - p.m_windSpeed > o.m_windAcceleration * d)
      p.m_windSpeed += o.m_windAcceleration * d;
    else
      p.m_windSpeed = o.m_windSpeed;
    // Wind shifts the position directly and never enters the velocity, so drag does not act on it.
    p.m_position += windDirection * (p.m_windSpeed * d);

    if (pEye) {
      const D3DXVECTOR3 toEye = *pEye - p.m_position;
      p.m_cameraDistance = std::sqrt(toEye.x * toEye.x + toEye.y * toEye.y + toEye.z * toEye.z);
    }
  }
  if (anyDead) {
    auto& list = m_renderer.m_drawList;
    // The pointers go first: the test reads the particles they point to, which the next line
    // destroys. Removing list nodes leaves the addresses of the survivors valid.
    list.erase(std::remove_if(list.begin(), list.end(), [](const CSmokeParticle* p) { return p->m_bDead; }), list.end());
    m_particles.remove_if([](const CSmokeParticle& p) { return p.m_bDead; });
  }
}

std::shared_ptr<CParticleSystem> MakeSmokeSystem(IDirect3DTexture9* pTexture, Object* pSource, const std::string& prefix,
                                                 TuningControl& tuning) {
  auto pSystem = std::make_shared<CParticleSystem>();
  pSystem->m_pTuning = &tuning;
  // Bindings made from here until the previous owner is restored are tagged with this system,
  // which is how its destructor finds them. A new binding belongs between these two calls.
  const void* previousOwner = tuning.SetBindingOwner(pSystem.get());
  pSystem->m_renderer.m_pTexture = pTexture;
  pSystem->m_emitter.m_direction = D3DXVECTOR3(0, 0, 1);
  pSystem->m_emitter.m_pSource = pSource;
  pSystem->m_options.BindToTuning(prefix, tuning);
  pSystem->m_emitter.BindToTuning(prefix + ".Emitter", tuning);
  if (!pSystem->m_renderer.IsEffectReady()) {
    // Must run before the next line, which binds the variables of the technique copied here.
    pSystem->m_renderer.InitEffect();
    BindTechniqueVariablesToTuning(pSystem->m_renderer.GetTechnique(), tuning, prefix + ".Effect.");
  }
  tuning.SetBindingOwner(previousOwner);
  return pSystem;
}
