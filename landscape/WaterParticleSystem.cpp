// Water particles: the curves, births, the fixed-step simulation, the vertex fill and the
// update thread.

#include "WaterParticleSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "Graphics/DebugInfo.h"
#include "Platform/CRT.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

constexpr float kRandScale = 3.0518509e-5f;  // 1 / 32767
constexpr float kMinInterval = 0.001f;        // no emission loop may add nothing
constexpr float kHalfPi = 1.5707964f;

float Fraction() { return static_cast<float>(rand()) * kRandScale; }
// The bounds may come in either order; with a above b the draw runs from a down to b.
float Uniform(float a, float b) { return a + Fraction() * (b - a); }

void CreateWhenAbsent(TuningControl& tuning, const std::string& key, float value) {
  if (!tuning.Exists(key)) tuning.FindOrCreateLeaf(key).SetData({}, {value});
}

}  // namespace

// --- curves and births ---

void TEmitterCurve::Append(const D3DXVECTOR3& point) {
  m_points.push_back(point);
  // One point gives 0 and two give 1, so this is also the number of segments once a point exists.
  m_lastSegment = static_cast<int>(m_points.size()) - 1;
}

D3DXVECTOR3 TEmitterCurve::Evaluate(int segment, float s) const {
  D3DXVECTOR3 out(0, 0, 0);
  // The last-segment index is itself out of range, because its segment would have no end point.
  // Such a request yields the origin, as does a direction curve shorter than the main one.
  if (segment < 0 || segment >= m_lastSegment) return out;
  const int last = static_cast<int>(m_points.size()) - 1;
  // The spline needs a neighbour on each side, so the index is clamped at the ends. With four
  // points, segment 0 uses points 0, 0, 1, 2 and segment 2 uses 1, 2, 3, 3.
  D3DXVec3CatmullRom(&out, &m_points[std::max(segment - 1, 0)], &m_points[segment], &m_points[segment + 1],
                     &m_points[std::min(segment + 2, last)], s);
  return out;
}

void TWaterParticleOptions::BindToTuning(const std::string& prefix, TuningControl& tuning) {
  // Must be set before binding, since each callback captures this pointer by value.
  std::mutex* pLock = m_pLock;
  // An absent key starts from the option's current value, so the constructor's defaults apply.
  const auto pair = [&](const char* from, const char* to, float* pFrom, float* pTo, bool byQuality) {
    CreateWhenAbsent(tuning, prefix + from, *pFrom);
    CreateWhenAbsent(tuning, prefix + to, *pTo);
    // Captures by value, because the callback outlives this call and its locals.
    tuning.Bind2(prefix + from, prefix + to, [this, pLock, pFrom, pTo, byQuality](float a, float b) {
      std::lock_guard<std::mutex> guard(*pLock);
      // The factor is read whenever the callback runs, so a later change of it does not rescale
      // values already stored. With factor 3, appear times 0.01 and 0.02 become 0.03 and 0.06, a
      // third of the births.
      const float scale = byQuality ? m_qualityFactor : 1.0f;
      *pFrom = a * scale;
      *pTo = b * scale;
    });
  };
  const auto single = [&](const char* key, float* pField) {
    CreateWhenAbsent(tuning, prefix + key, *pField);
    tuning.Bind(prefix + key, [pLock, pField](float v) {
      std::lock_guard<std::mutex> guard(*pLock);
      *pField = v;
    });
  };
  pair(".ParticleLifeTimeFrom", ".ParticleLifeTimeTo", &m_lifeTimeFrom, &m_lifeTimeTo, false);
  pair(".ParticleStartTransparenceTime", ".ParticleEndTransparenceTime", &m_fadeInTime, &m_fadeOutTime, false);
  single(".ParticleMaxTransparence", &m_maxTransparence);
  single(".AirDragCoefficient", &m_airDragCoefficient);
  pair(".ParticleAppearTimeFrom", ".ParticleAppearTimeTo", &m_appearTimeFrom, &m_appearTimeTo, true);
  pair(".ParticleStartSizeFrom", ".ParticleStartSizeTo", &m_startSizeFrom, &m_startSizeTo, false);
  pair(".ParticleSizeSpeedFrom", ".ParticleSizeSpeedTo", &m_sizeSpeedFrom, &m_sizeSpeedTo, false);
  pair(".ParticleStartAngleFrom", ".ParticleStartAngleTo", &m_startAngleFrom, &m_startAngleTo, false);
  pair(".ParticleAngleSpeedFrom", ".ParticleAngleSpeedTo", &m_angleSpeedFrom, &m_angleSpeedTo, false);
  pair(".ParticleMoveSpeedFrom", ".ParticleMoveSpeedTo", &m_moveSpeedFrom, &m_moveSpeedTo, false);
  single(".Gravity", &m_gravity);
}

int CWaterParticleEmitter::GetEmitCount(float dt) {
  if (m_main.m_lastSegment < 1) {
    if (!m_bNoSegmentLogged)
      CLog::Print(GetMainLog(), "Error: water particle emitter with %zu curve points emits nothing\n", m_main.m_points.size());
    m_bNoSegmentLogged = true;
    return 0;
  }
  // The leftover carries over, so the rate is one birth per mean interval at any step size.
  m_accumulated += dt;
  int count = 0;
  // On a first call with dt 0.05 and a steady interval of 0.02, the initial interval of 0 gives
  // one birth at once, then 0.05 falls to 0.03 and 0.01: three births, with 0.01 left over.
  while (m_accumulated >= m_currentInterval) {
    m_accumulated -= m_currentInterval;
    // Drawn anew after each birth. The lower bound ends the loop even when both appear times are 0
    // or negative.
    m_currentInterval = std::max(Uniform(m_pOptions->m_appearTimeFrom, m_pOptions->m_appearTimeTo), kMinInterval);
    ++count;
  }
  return count;
}

TParticleSpawnInfo CWaterParticleEmitter::Emit() {
  const TWaterParticleOptions& o = *m_pOptions;
  // Needs at least one segment, or the modulo divides by zero. GetEmitCount returns 0 for such a
  // curve, and the collection calls Emit only for births it counted.
  const int segment = rand() % m_main.m_lastSegment;
  const float s = Fraction();
  // The same segment and s go to all three curves, so the aim points lie beside the birth point.
  // This is why the curves need equal point counts.
  const D3DXVECTOR3 p = m_main.Evaluate(segment, s);
  const D3DXVECTOR3 a = m_vector01.Evaluate(segment, s);
  const D3DXVECTOR3 b = m_vector02.Evaluate(segment, s);
  const float d = Fraction();
  // Picks a target on the line between the two direction curves and aims at it from the birth
  // point; d 0.25 takes three quarters of a and one quarter of b.
  D3DXVECTOR3 direction = a * (1 - d) + b * d - p;
  const float length = D3DXVec3Length(&direction);
  direction = length > 0 ? direction / length : D3DXVECTOR3(0, 0, 0);  // no NaN from a zero direction
  TParticleSpawnInfo spawn{};
  spawn.m_position = p;
  spawn.m_startSize = Uniform(o.m_startSizeFrom, o.m_startSizeTo);
  spawn.m_sizeSpeed = Uniform(o.m_sizeSpeedFrom, o.m_sizeSpeedTo);
  spawn.m_velocity = direction * Uniform(o.m_moveSpeedFrom, o.m_moveSpeedTo);
  spawn.m_startAngle = Uniform(o.m_startAngleFrom, o.m_startAngleTo);
  spawn.m_angleSpeed = Uniform(o.m_angleSpeedFrom, o.m_angleSpeedTo);
  return spawn;
}

void CWaterParticleEmitter::DrawDebug() const {
  if (!m_bDrawDebug || m_main.m_lastSegment < 1) return;
  const D3DXCOLOR white(1, 1, 1, 1);
  CDebugInfo* pDebug = CDebugInfo::GetInstance();
  for (int segment = 0; segment < m_main.m_lastSegment; ++segment) {
    D3DXVECTOR3 previous[3];
    // Samples each segment at six places, 0 to 1 in steps of 0.2, drawing a triangle across the
    // three curves at each and joining it to the one before. At k 0 there is no earlier triangle
    // in this segment.
    for (int k = 0; k <= 5; ++k) {
      const float s = 0.2f * k;
      const D3DXVECTOR3 p[3] = {m_main.Evaluate(segment, s), m_vector01.Evaluate(segment, s),
                                m_vector02.Evaluate(segment, s)};
      pDebug->AddLine(p[0], p[1], white);
      pDebug->AddLine(p[0], p[2], white);
      pDebug->AddLine(p[1], p[2], white);
      if (k > 0)
        for (int c = 0; c < 3; ++c) pDebug->AddLine(previous[c], p[c], white);
      std::copy(p, p + 3, previous);
    }
  }
}

// --- particles ---

CWaterParticle::CWaterParticle(const TParticleSpawnInfo& spawn, TWaterParticleOptions* pOptions)
    : m_position(spawn.m_position),
      m_size(spawn.m_startSize),
      m_sizeSpeed(spawn.m_sizeSpeed),
      m_velocity(spawn.m_velocity),
      m_fadeInTime(pOptions->m_fadeInTime),
      m_fadeOutTime(pOptions->m_fadeOutTime),
      m_lifeTime(Uniform(pOptions->m_lifeTimeFrom, pOptions->m_lifeTimeTo)),
      m_angle(spawn.m_startAngle),
      m_angleSpeed(spawn.m_angleSpeed),
      m_pOptions(pOptions),
      m_drawPosition(spawn.m_position) {
  const CWaterParticleRenderer& r = *pOptions->m_pRenderer;
  // Picks among the first m_subImagesUsed cells, counted along the rows, but never beyond the
  // grid. With 4 columns, 2 rows and 6 cells used, g 5 is row 1, column 1. The grid is read
  // without locking here; the collection's Update already holds the lock.
  const uint32_t g = static_cast<uint32_t>(rand()) % std::min(r.m_subImagesUsed, r.m_gridColumns * r.m_gridRows);
  m_row = g / r.m_gridColumns;
  m_column = g % r.m_gridColumns;
}

void CWaterParticle::Update(float dt) {
  m_age += dt;
  // The flag stays set until the record is overwritten by a birth; the fill hides it meanwhile.
  if (m_age > m_lifeTime) m_bDead = true;
  // With life time 2 and both fades 0.5, the factor is 0.5 at age 0.25 and again at 1.75. Fade-in
  // is tested first, so it wins where the fades overlap, and a fade-in time of 0 skips the
  // division.
  if (m_fadeInTime > m_age) m_alpha = m_age / m_fadeInTime;
  else if (m_age > m_lifeTime - m_fadeOutTime) m_alpha = (m_lifeTime - m_age) / m_fadeOutTime;
  else m_alpha = 1;
  m_alpha *= m_pOptions->m_maxTransparence;
  if (m_position.z > kWaterParticleWaterLevel) {
    // Added with its sign, so a fall needs a negative value.
    m_velocity.z += m_pOptions->m_gravity * dt;
  } else {
    // Applies once per step and not per second, so the step length decides how fast sinking stops:
    // ten steps leave about 35% of the speed.
    m_velocity.z *= 0.9f;
    m_velocity.x += 5 * dt;
  }
  m_angle += m_angleSpeed * dt;
  m_size += m_sizeSpeed * dt;
  // The share of velocity lost in this step. Speed 5 with coefficient 0.3 and dt 0.01 loses 0.075;
  // speed 20 would lose 1.2, and the cap at 1 stops the particle instead of reversing it.
  const float k = std::min(D3DXVec3LengthSq(&m_velocity) * m_pOptions->m_airDragCoefficient * dt, 1.0f);
  m_velocity *= 1 - k;
  // Uses the velocity just changed by gravity and drag, so the order of these steps affects the
  // path.
  m_position += m_velocity * dt;
  m_drawPosition = m_position;
}

// --- the collection ---

void CWaterParticleSimpleList::Update(float dt) {
  std::lock_guard<std::mutex> guard(m_lock);
  int n = m_pEmitter->GetEmitCount(dt);
  for (CWaterParticle& p : m_particles) {
    // With three births due and two dead records, both are reused and the third is appended below.
    // A newborn is not updated in this pass, so it keeps alpha 0 until the next step.
    if (p.m_bDead && n > 0) {
      p = CWaterParticle(m_pEmitter->Emit(), m_pOptions);
      --n;
    } else {
      p.Update(dt);
    }
  }
  // At capacity emission stops, so no fill or draw runs past the buffers.
  for (; n > 0 && m_particles.size() < CWaterParticleRenderer::kCapacity; --n)
    m_particles.emplace_back(m_pEmitter->Emit(), m_pOptions);
}

HRESULT CWaterParticleSimpleList::FillVertexBuffer(IDirect3DVertexBuffer9* pBuffer) {
  const uint32_t columns = m_pRenderer->m_gridColumns, rows = m_pRenderer->m_gridRows;
  // Emptying the table is what triggers the rebuild; with an unchanged grid it is reused from
  // frame to frame.
  if (columns != m_builtColumns || rows != m_builtRows) m_corners.clear();
  if (m_corners.empty()) {
    m_corners.resize(static_cast<size_t>(columns) * rows * 8);
    for (uint32_t c = 0; c < columns; ++c)
      for (uint32_t r = 0; r < rows; ++r) {
        const float u0 = static_cast<float>(c) / columns, u1 = static_cast<float>(c + 1) / columns;
        const float v0 = static_cast<float>(r) / rows, v1 = static_cast<float>(r + 1) / rows;
        // The corners go round the cell in order, in step with the quarter turns of the corner
        // angle written per vertex.
        const float corners[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
        // Cells are stored column by column, eight floats each. In a grid of 4 columns and 2 rows,
        // column 1, row 0 is cell 2 and starts at float 16. The lookup in the fill must use the
        // same order.
        std::copy(corners, corners + 8, &m_corners[(static_cast<size_t>(c) * rows + r) * 8]);
      }
    m_builtColumns = columns;
    m_builtRows = rows;
  }
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(m_particles.size(), CWaterParticleRenderer::kCapacity));
  // A lock of size 0 would take the whole buffer: with no records there is nothing to write.
  if (count == 0) return S_OK;
  void* pData = nullptr;
  const HRESULT hr = pBuffer->Lock(0, count * 4 * sizeof(TWaterParticleVertex), &pData, D3DLOCK_DISCARD);
  if (FAILED(hr)) return hr;
  if (!pData) return S_OK;
  auto* v = static_cast<TWaterParticleVertex*>(pData);
  for (uint32_t i = 0; i < count; ++i) {
    const CWaterParticle& p = m_particles[i];
    if (p.m_bDead) {
      // A discarding lock does not keep the old contents, so the size has to be written even for a
      // record that was already dead. The record keeps its four vertices, so record i stays at
      // vertex 4 × i.
      for (int k = 0; k < 4; ++k) v[4 * i + k].size = 0;
      continue;
    }
    // Opacity above 1 stays opaque rather than wrapping round.
    const D3DCOLOR color = (static_cast<D3DCOLOR>(std::clamp(static_cast<int>(p.m_alpha * 255), 0, 255)) << 24) | 0x00FFFFFF;
    // A cell drawn for a larger grid wraps into the current one.
    const float* corners = &m_corners[(static_cast<size_t>(p.m_column % columns) * rows + p.m_row % rows) * 8];
    for (int k = 0; k < 4; ++k)
      v[4 * i + k] = {p.m_drawPosition.x, p.m_drawPosition.y, p.m_drawPosition.z, color, p.m_angle + k * kHalfPi,
                      p.m_size, corners[2 * k], corners[2 * k + 1]};
  }
  return pBuffer->Unlock();
}

// --- the system ---

CWaterParticleSystem::CWaterParticleSystem()
    : m_pCollection(std::make_unique<CWaterParticleSimpleList>()), m_clock(GetGlobalTimer(), 1) {
  // The members hold each other's addresses from here on, so the system must stay where it was
  // built. The lock pointer has to be in place before Init binds the options.
  m_options.m_pRenderer = &m_renderer;
  m_options.m_pLock = &m_pCollection->m_lock;
  m_emitter.m_pOptions = &m_options;
  m_pCollection->m_pEmitter = &m_emitter;
  m_pCollection->m_pOptions = &m_options;
  m_pCollection->m_pRenderer = &m_renderer;
  m_renderer.m_pCollection = m_pCollection.get();
}

CWaterParticleSystem::~CWaterParticleSystem() {
  // The thread uses the members, so it is joined before anything is torn down. The bindings go
  // next, while the fields and the lock their callbacks point to still exist.
  StopThread();
  if (m_pTuning) m_pTuning->DropBindings(this);
}

void CWaterParticleSystem::Init(const std::string& prefix, TuningControl& tuning) {
  m_pTuning = &tuning;
  // Bindings made until the owner is restored below are tagged with this system, which lets the
  // destructor drop them together.
  const void* previousOwner = tuning.SetBindingOwner(this);
  const size_t dot = prefix.rfind('.');
  // "WaterParticles.01" gives "WaterParticles", so numbered systems share the step keys; a prefix
  // without a dot is used whole.
  const std::string base = dot == std::string::npos ? prefix : prefix.substr(0, dot);
  std::mutex* pLock = &m_pCollection->m_lock;
  CreateWhenAbsent(tuning, base + ".ThreadedUpdate", m_bThreaded ? 1.0f : 0.0f);
  tuning.Bind(base + ".ThreadedUpdate", [this](float v) { m_bThreaded = v > 0.5f; });
  CreateWhenAbsent(tuning, base + ".UpdateInterval", 0.03f);
  CreateWhenAbsent(tuning, base + ".FixedUpdateTime", 0.01f);
  tuning.Bind2(base + ".UpdateInterval", base + ".FixedUpdateTime", [this, pLock](float interval, float step) {
    // The update thread reads both values under this lock at the start of each pass.
    std::lock_guard<std::mutex> guard(*pLock);
    m_updateInterval = interval;
    m_fixedUpdateTime = step;
  });
  m_options.BindToTuning(prefix, tuning);
  m_renderer.BindToTuning(prefix, tuning);
  CreateWhenAbsent(tuning, prefix + ".Emitter.DrawDebug", 0);
  tuning.Bind(prefix + ".Emitter.DrawDebug", [this](float v) { m_emitter.m_bDrawDebug = v > 0.5f; });
  tuning.SetBindingOwner(previousOwner);
}

void CWaterParticleSystem::Update(float dt) {
  // Keeps the divisor of the fmod and the division below above zero when the key is 0 or negative.
  const double step = std::max(m_fixedUpdateTime, kMinInterval);
  const double t = m_remainder + dt;
  m_remainder = std::fmod(t, step);
  // Taking the remainder off leaves a whole number of steps except for floating-point error, which
  // rounding removes where truncation could lose a step. With step 0.01, a remainder of 0.004 and
  // dt 0.025, two steps run and 0.009 is carried.
  const long n = std::lround((t - m_remainder) / step);
  for (long i = 0; i < n; ++i) m_pCollection->Update(static_cast<float>(step));
}

void CWaterParticleSystem::StopThread() {
  if (!m_thread.joinable()) return;
  // Must be set before the join, or the loop would not end. The thread looks at it only between
  // passes, so the join can wait for the rest of an interval.
  m_bStop = true;
  m_thread.join();
  m_thread = std::thread();
}

void CWaterParticleSystem::UpdateAndRender(bool update) {
  if (m_bThreaded && !m_bThreadFailed) {
    if (!m_thread.joinable()) {
      // Cleared before the start, because a flag left over from an earlier stop would make the new
      // thread return at once.
      m_bStop = false;
      try {
        m_thread = m_startThread([this] { UpdateThread(); });
      } catch (const std::system_error& e) {
        CLog::Print(GetMainLog(), "Error: water particle update thread could not start (%s); updating inline\n", e.what());
        // Kept for good, so later draws do not try to start a thread again.
        m_bThreadFailed = true;
      }
    }
  }
  // Tests the failure flag again, so a start that failed just above still updates inline in this
  // same call.
  if (!m_bThreaded || m_bThreadFailed) {
    // Joined before the inline update, because both ways of stepping use m_remainder without the
    // lock.
    StopThread();
    if (update) Update(static_cast<float>(m_clock.GetFrameTime()));
  }
  m_renderer.Render();
  m_emitter.DrawDebug();
}

void CWaterParticleSystem::UpdateThread() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  if (m_bStop) return;
  double elapsed = 0;
  do {
    float step, interval;
    {
      // Copies the settings and lets go of the lock before stepping. The collection's Update takes
      // the same mutex, which is not recursive, so holding it here would deadlock.
      std::lock_guard<std::mutex> guard(m_pCollection->m_lock);
      step = std::max(m_fixedUpdateTime, kMinInterval);
      interval = m_updateInterval;
    }
    // The remainder carries over when updates switch between inline and threaded. On the first
    // pass elapsed is 0, so only that remainder can count.
    const double t = elapsed + m_remainder;
    m_remainder = std::fmod(t, static_cast<double>(step));
    const long n = std::lround((t - m_remainder) / step);
    for (long i = 0; i < n; ++i) m_pCollection->Update(step);
    // Measured from the start of the pass, so the time spent stepping counts toward the interval;
    // a pass that overruns it does not sleep.
    const Clock::time_point deadline = last + std::chrono::nanoseconds(static_cast<int64_t>(interval * 1e9));
    Clock::time_point now = Clock::now();
    while (now < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      now = Clock::now();
    }
    // The measured time, not the nominal interval, goes into the next pass, so late wake-ups are
    // made up. With step 0.01, waking after 0.031 s gives three steps and carries 0.001.
    elapsed = std::chrono::duration<double>(now - last).count();
    last = now;
  } while (!m_bStop);
}
