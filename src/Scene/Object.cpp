/*
 * Implements a scene-graph node that builds a key-frame track from a scene record, plays it and
 * passes world matrices down to its children. BuildFrameIndex lays unevenly spaced keys on an even
 * time grid, so UpdateAnimation can get from a time to a key and blend it with the next into
 * m_local. UpdateTransform multiplies that by the parent's world matrix and may turn the result to
 * the camera. Update then runs the modifiers on m_world before it updates the children, so they
 * inherit the modified matrix.
 */
#include "Scene/Object.h"

#include "D3DApplication/DXUtil.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/DebugInfo.h"
#include "Scene/Camera.h"
#include "Scene/FastSqrt.h"
#include "Scene/Scene.pb.h"
#include "Utils/Log.h"

#include <algorithm>
#include <climits>
#include <cmath>

// May be null, which turns camera facing off: UpdateTransform tests it, and FaceCamera relies on
// that test.
Camera* Object::s_pSceneCamera = nullptr;
std::size_t Object::s_maxFrameSlots = 262144;

namespace {

constexpr float kThirtyHzGrid = 33.333332f;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

D3DXMATRIX MatrixFromRecord(const ScenePack::MatrixFrame& frame) {
  // A matrix of other than 16 values keeps the identity where values are missing.
  D3DXMATRIX m = Identity();
  const int n = std::min(frame.matrix().values_size(), 16);
  // Values fill the matrix row by row, so values 12 to 14 are the translation in the fourth row.
  // Values past the sixteenth are ignored.
  for (int i = 0; i < n; ++i) m.m[i / 4][i % 4] = frame.matrix().values(i);
  return m;
}

D3DXVECTOR3 Normalized(float x, float y, float z) {
  D3DXVECTOR3 v(x, y, z), out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

D3DXMATRIX RowsMatrix(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  return D3DXMATRIX(a.x, a.y, a.z, 0, b.x, b.y, b.z, 0, c.x, c.y, c.z, 0, 0, 0, 0, 1);
}

}  // namespace

// The key vectors start empty but never null, because StartAnimation, GetAnimationFrame and
// UpdateAnimation dereference them untested.
Object::Object(const std::string& name)
    : m_local(Identity()),
      m_world(Identity()),
      m_blendFrom(Identity()),
      m_name(name),
      m_keyMatrices(std::make_shared<std::vector<D3DXMATRIX>>()),
      m_keyTimes(std::make_shared<std::vector<float>>()) {}

void Object::ConstructFromScene(const ScenePack::ObjectProperties& record) {
  m_name = record.name();
  m_parentName = record.parentname();
  m_framePeriod = 1.0f / 30.0f;
  m_bTurnAboutZ = true;
  m_prevLocalTime = 0;
  const bool bb3 = m_name.compare(0, 3, "bb3") == 0;
  // A facing flag that is already set is kept, while the camera-up mode follows the name prefix
  // alone.
  m_bFaceCamera = m_bFaceCamera || bb3;
  m_bCameraUp = bb3;
  // The times must be read before BuildFrameIndex runs, since it derives the slot length from the
  // end time.
  m_animTimeStart = record.animtimestart();
  m_animTimeEnd = record.animtimeend();

  // Copied shared pointers refer to the same vectors, so new ones are made here instead of
  // overwriting keys another object may share.
  m_keyMatrices = std::make_shared<std::vector<D3DXMATRIX>>();
  m_keyTimes = std::make_shared<std::vector<float>>();
  if (record.matrixframe_size() > 0) {
    m_keyMatrices->assign(record.matrixframe_size(), Identity());
    m_keyTimes->assign(record.matrixframe_size(), 0.0f);
    (*m_keyMatrices)[0] = MatrixFromRecord(record.matrixframe(0));
    // The first key is the pose until an animation plays. The remaining keys are identity until
    // BuildFrameIndex fills them.
    m_local = (*m_keyMatrices)[0];
  }
  BuildFrameIndex(record);
  // Malformed metadata makes parse throw, after the keys have been built.
  if (record.has_metadata()) m_userProperties = nlohmann::json::parse(record.metadata());
}

// Puts the keys on an even grid whose spacing is the smallest gap between neighbours. Keys at 0,
// 100 and 300 ms give a grid of 100 ms, gaps of 1 and 2 slots, and four slots holding keys 0, 1,
// 1, 2. A slot between two keys holds the earlier one.
void Object::BuildFrameIndex(const ScenePack::ObjectProperties& record) {
  // One slot holding key 0 is the table for an object with no keys or a single one, so a lookup of
  // slot 0 stays valid.
  m_frameIndex.assign(1, 0);
  m_keySlots.clear();
  m_step = 0;
  const int n = record.matrixframe_size();
  if (n < 2) return;

  // The differences are taken in 64 bits so that far-apart times cannot overflow. Two equal times
  // give 0 and count as out of order below.
  std::int64_t dmin = INT_MAX;
  for (int i = 1; i < n; ++i)
    dmin = std::min<std::int64_t>(dmin, std::int64_t(record.matrixframe(i).time()) - record.matrixframe(i - 1).time());
  if (dmin <= 0) {
    // Frames out of order cannot be put on a grid: the object keeps its first key only.
    CLog::Print(GetMainLog(), "Object %s: key frame times do not increase, animation ignored\n", m_name.c_str());
    m_keyMatrices->resize(1);
    m_keyTimes->resize(1);
    return;
  }
  // A smallest gap of 32 to 34 ms is taken as 30 Hz rounded to whole milliseconds, so the exact
  // spacing is used. Otherwise long gaps would drift off their slots.
  const float grid = std::fabs(float(dmin) - 33.0f) <= 1.0f ? kThirtyHzGrid : float(dmin);
  const float q = 1.0f / grid;
  std::vector<std::int64_t> r(n, 1);
  std::int64_t c = 1;
  for (int i = 1; i < n; ++i) {
    const float d = float(std::int64_t(record.matrixframe(i).time()) - record.matrixframe(i - 1).time());
    r[i] = std::max<std::int64_t>(1, std::llround(d * q));
    c = r[i] + c;
  }
  // The first key has slot 0 and the last has slot c - 1, so the end time divided by c - 1 is the
  // length of a slot in milliseconds.
  if (dmin == 33)
    m_step = kThirtyHzGrid;
  else if (c > 1)
    m_step = float(m_animTimeEnd) / float(c - 1);

  if (static_cast<std::uint64_t>(c) > s_maxFrameSlots) {
    // Far-apart frames on a fine grid would ask for gigabytes of slots: keep each key's slot
    // and search those instead.
    CLog::Print(GetMainLog(), "Object %s: %lld key-frame slots, more than %zu; keys are searched instead\n",
                m_name.c_str(), static_cast<long long>(c), s_maxFrameSlots);
    m_keySlots.assign(static_cast<std::size_t>(n), 0);
    std::int64_t j = 0;
    for (int i = 1; i < n; ++i) {
      j += r[i];
      m_keySlots[i] = j;
      (*m_keyMatrices)[i] = MatrixFromRecord(record.matrixframe(i));
      (*m_keyTimes)[i] = float(std::llround(double(m_step) * double(j))) * 0.001f;
    }
    return;
  }
  m_frameIndex.assign(static_cast<std::size_t>(c), 0);
  std::size_t j = 1;
  // Key times are stored in seconds from this running grid position, not from the record: on the
  // 30 Hz grid a key recorded at 66 ms gets 0.067 s.
  float a = m_step;
  for (int i = 1; i < n; ++i) {
    for (std::int64_t k = 0; k < r[i] - 1; ++k, ++j, a += m_step) m_frameIndex[j] = i - 1;
    m_frameIndex[j] = i;
    (*m_keyMatrices)[i] = MatrixFromRecord(record.matrixframe(i));
    (*m_keyTimes)[i] = float(std::lround(a)) * 0.001f;
    a += m_step;
    ++j;
  }
}

// The last key sits in the last slot, so its slot number plus one is the count the full table
// would have.
std::int64_t Object::SlotCount() const {
  return m_keySlots.empty() ? static_cast<std::int64_t>(m_frameIndex.size()) : m_keySlots.back() + 1;
}

// The slot must not be negative. With key slots 0, 1 and 3, asking for slot 2 finds 3 as the first
// larger one, and the key before it is key 1.
std::size_t Object::KeyAtSlot(std::int64_t slot) const {
  if (m_keySlots.empty())
    return static_cast<std::size_t>(m_frameIndex[std::min(static_cast<std::size_t>(slot), m_frameIndex.size() - 1)]);
  // The last key whose slot is at or before the asked one, as the table would hold it.
  return static_cast<std::size_t>(std::upper_bound(m_keySlots.begin(), m_keySlots.end(), slot) - m_keySlots.begin()) - 1;
}

// Unlinks both ways, so that neither the parent nor a surviving child keeps a pointer to this
// object. Children are not deleted.
Object::~Object() {
  if (m_pParent) m_pParent->RemoveChild(this);
  for (Object* child : m_children)
    if (child->m_pParent == this) child->m_pParent = nullptr;
}

// Copies the object without its children and its active modifiers. The child pointers must be
// cleared, because those children still belong to the source and would otherwise be updated
// through both objects.
Object* Object::ConstructClone(const Object& source, const std::string& newName) {
  auto* clone = new Object(source);
  clone->m_name = newName;
  clone->m_children.clear();
  clone->m_bHasChildren = false;
  clone->m_modifiers.clear();
  clone->m_pParent = nullptr;
  // Without a parent there is no tree to join; the caller places the clone.
  if (source.m_pParent) source.m_pParent->AddChild(clone);
  return clone;
}

// Views the translation row of the world matrix in place, so the pointer follows later changes and
// is valid only as long as the object.
const D3DXVECTOR3* Object::GetPosition() const { return reinterpret_cast<const D3DXVECTOR3*>(&m_world._41); }

const D3DXVECTOR3* Object::GetLocalPosition() const { return reinterpret_cast<const D3DXVECTOR3*>(&m_local._41); }

// Children are released too, as a frozen child would skip UpdateTransform and stay behind when its
// parent moves.
void Object::Unfreeze() {
  m_bFrozen = false;
  for (Object* child : m_children) child->Unfreeze();
}

bool Object::SetOutputDebugInfo(bool on) {
  m_bOutputDebugInfo = on;
  return true;
}

// The child leaves its old parent first, so it is never in two lists. Adding a child again moves
// it to the end of the list.
void Object::AddChild(Object* child) {
  if (child->m_pParent) child->m_pParent->RemoveChild(child);
  m_bHasChildren = true;
  child->m_pParent = this;
  child->m_parentName = m_name;
  m_children.push_back(child);
}

void Object::RemoveChild(Object* child) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return;
  m_children.erase(it);
  m_bHasChildren = !m_children.empty();
  // A removed child that outlives this object must not reach it from its own destructor.
  if (child->m_pParent == this) child->m_pParent = nullptr;
}

void Object::Update() {
  if (m_bOutputDebugInfo) DrawDebugInfo();
  for (const auto& modifier : m_modifiers) modifier->Apply(*this);
  if (!m_pendingModifiers.empty()) {
    // Queued modifiers join only after the loop above, so one that queues another does not change
    // the list while it is walked. They first run on the next update.
    m_modifiers.insert(m_modifiers.end(), m_pendingModifiers.begin(), m_pendingModifiers.end());
    m_pendingModifiers.clear();
  }
  if (!m_bHasChildren) return;
  for (Object* child : m_children) {
    child->PreUpdate();
    child->UpdateTransform(m_world);
    child->Update();
  }
}

namespace {

// Heading of a direction in the xy plane, counter-clockwise from +x; 0 when it has none.
float Heading(float x, float y) {
  const float length = std::sqrt(x * x + y * y);
  if (length == 0) return 0;
  // The clamp keeps rounding from pushing the ratio outside the domain of asin. asin covers only
  // the right half-plane, so directions with negative x are mirrored: (-1, 0) gives pi and (-1,
  // -1) gives 5/4 pi.
  const float a = std::asin(std::clamp(y / length, -1.f, 1.f));
  return x < 0 ? static_cast<float>(M_PI) - a : a;
}

}  // namespace

void Object::DrawAxes(float length) {
  CDebugInfo* pInfo = CDebugInfo::GetInstance();
  const D3DXVECTOR3 position = *GetPosition();
  // Each axis is the world matrix's row, so the lines follow the object wherever it stands.
  static const D3DXCOLOR kAxisColours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  for (int k = 0; k < 3; ++k) {
    D3DXVECTOR3 axis(m_world.m[k][0], m_world.m[k][1], m_world.m[k][2]);
    // Normalising removes the object's scale, so each line has the requested length.
    D3DXVec3Normalize(&axis, &axis);
    pInfo->AddLine(position, position + length * axis, kAxisColours[k]);
  }
}

void Object::DrawDebugInfo() {
  CDebugInfo* pInfo = CDebugInfo::GetInstance();
  const D3DXVECTOR3 position = *GetPosition();
  DrawAxes(10.f);

  if (m_keyMatrices && m_keyMatrices->size() >= 2) {
    const D3DXMATRIX parentWorld = m_pParent ? m_pParent->m_world : Identity();
    D3DXVECTOR3 previous = position;
    for (const D3DXMATRIX& key : *m_keyMatrices) {
      // Keys are relative to the parent, so the drawn path moves with it. The first segment runs
      // from the object's present position to the first key.
      const D3DXMATRIX world = key * parentWorld;
      const D3DXVECTOR3 point(world._41, world._42, world._43);
      pInfo->AddLine(previous, point, D3DXCOLOR(1, 1, 1, 0.5f));
      previous = point;
    }
  }

  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  Camera* pCamera = CurrentCamera;
  if (!pDevice || !pCamera) return;
  D3DVIEWPORT9 viewport{};
  pDevice->GetViewport(&viewport);
  const float W = static_cast<float>(viewport.Width), H = static_cast<float>(viewport.Height);
  D3DXVECTOR3 screen;
  ProjectToScreen(&screen, &position);
  // The position is tested before the casts below, because converting a negative float to an
  // unsigned integer is undefined.
  if (screen.z > 0 && screen.x >= 0 && screen.x < W && screen.y >= 0 && screen.y < H) {
    pInfo->PrintText(static_cast<uint32_t>(screen.x), static_cast<uint32_t>(screen.y), m_name,
                     D3DXCOLOR(1, 1, 1, 1), false);
    return;
  }

  // Out of sight: turn the direction to the object toward the camera's heading, at most to the
  // edge of the view on the object's side, keep its elevation and project a point far along it.
  const D3DXVECTOR3 eye = *pCamera->GetPosition();
  D3DXVECTOR3 direction = position - eye;
  D3DXVec3Normalize(&direction, &direction);
  // The third column of the view matrix is the camera's forward direction in world space.
  const float cameraHeading = Heading(pCamera->m_view._13, pCamera->m_view._23);
  float difference = Heading(direction.x, direction.y) - cameraHeading;
  // Headings run from -pi/2 to 3/2 pi, so a plain difference can go the long way round. The
  // remainder brings it into -pi to pi: 1.4 pi becomes -0.6 pi.
  difference = std::remainder(difference, 2.f * static_cast<float>(M_PI));
  const float half = 0.5f * pCamera->m_fov * pCamera->m_aspect;
  const float heading = cameraHeading + std::clamp(difference, -half, half);
  const float flat = std::sqrt(direction.x * direction.x + direction.y * direction.y);
  const D3DXVECTOR3 far = eye + 1000.f * D3DXVECTOR3(flat * std::cos(heading), flat * std::sin(heading), direction.z);
  ProjectToScreen(&screen, &far);

  const float w = static_cast<float>(pInfo->MeasureText(m_name));
  float x = screen.x;
  if (screen.z > 0) {
    // The right edge is handled before the left, so a name wider than the view starts at 0 and
    // loses its end rather than its beginning.
    if (x + w > W) x = W - w;
    if (x < 0) x = 0;
  } else {
    // Behind the camera the projection mirrors the sides.
    x = x < W / 2 ? W - w : 0;
  }
  const float y = std::clamp(screen.y, 0.f, H);
  // Alignment 1 is used when the line would cross the bottom edge: at y = 590 with a line height
  // of 16 and H = 600, it would reach 606.
  const float alignY = y + static_cast<float>(pInfo->GetLineHeight()) > H ? 1.f : 0.f;
  pInfo->PrintTextAligned(static_cast<uint32_t>(std::max(x, 0.f)), static_cast<uint32_t>(y), 0.f, alignY, m_name,
                          D3DXCOLOR(1, 0.7f, 0.7f, 1), false);
}

// A frozen object returns before its clock is read, so its pose, world matrix and callbacks all
// stand still.
void Object::UpdateTransform(const D3DXMATRIX& parentWorld) {
  if (m_bFrozen) return;
  UpdateAnimation();
  m_world = m_local * parentWorld;
  if (m_bFaceCamera && s_pSceneCamera) FaceCamera();
}

void Object::UpdateAnimation() {
  if (!m_bPlaying) return;
  double t = m_animationClock.GetTime();
  // An unchanged clock means this time was already handled, so a repeated call does not fire
  // callbacks or hooks again.
  if (std::fabs(t - m_lastClockTime) <= 0.00001) return;
  m_lastClockTime = t;

  if (m_bBlending && t > m_blendTime) {
    // When a blend ends, the clock restarts at the time by which it overran: a blend of 0.3 s seen
    // at 0.35 s starts the range at 0.05 s.
    m_animationClock.SetTime(static_cast<float>(t - m_blendTime));
    m_bBlending = false;
    m_blendTime = 0;
    m_blendFrom = Identity();
    m_lastClockTime = t = m_animationClock.GetTime();
  }

  // Range time, in double so that weeks of running keep millisecond precision.
  double h = 0;
  if (!m_bBlending) {
    const double L = m_rangeLength;
    if (L != 0) {
      h = std::fmod(t, L);
      // fmod keeps the sign of t, so a negative clock is moved into the range: -0.25 with a length
      // of 1 gives 0.75.
      if (h < 0) h += L;
    }
    // A range of no length would divide by zero: it holds its start and has no passes to count
    // beyond the first.
    const double passes = L != 0 ? std::floor(t / L) : (m_loops == -1 ? 0.0 : double(m_loops));
    // With a length of 2 s and 3 loops, 6.1 s gives 3 passes and playing stops. The rest of this
    // call still runs, so the final pose and its callbacks are applied. A loop count of -1 plays
    // without end.
    if (m_loops != -1 && passes >= m_loops) {
      m_bPlaying = false;
      h = m_bRewindAtEnd ? 0.0 : L;
    }
  }
  float l = static_cast<float>(h + m_rangeStart);

  for (CTimedCallback& cb : m_timedCallbacks) {
    const float o = cb.m_time, p = m_prevLocalTime;
    if (o < m_rangeStart || o > m_rangeStart + m_rangeLength) continue;
    // A time below the previous one is taken as a wrap: going from 0.9 to 0.1 fires callbacks at
    // 0.95 and 0.05. The last test catches a callback exactly at the range start, which the strict
    // p < o would miss on the first update.
    const bool fires = (l > p && p < o && o <= l) || (l < p && (o > p || o <= l)) || o == l;
    if (fires) cb.m_callback(cb.m_value, *this, l);
  }
  m_prevLocalTime = l;

  const std::vector<D3DXMATRIX>& keys = *m_keyMatrices;
  const std::vector<float>& times = *m_keyTimes;
  if (keys.empty()) return;
  // From the end time on, the last key is held and the method returns before the frame hooks.
  if (l >= float(static_cast<std::uint32_t>(m_animTimeEnd)) * 0.001f) {
    m_local = keys.back();
    return;
  }
  // Slots past either end of the table use its first or last slot.
  std::int64_t slot = 0;
  if (m_step > 0) {
    const std::int64_t slots = SlotCount();
    // Here l is in seconds and the step in milliseconds. For keys at 0, 100 and 300 ms, 0.25 s
    // gives 2.5, so slot 2 and key 1. The limits are compared as floats before the cast, so a huge
    // time cannot overflow it.
    const float s = l / m_step * 1000.0f;
    if (s >= float(slots)) slot = slots - 1;
    else if (s > 0) slot = static_cast<std::int64_t>(s);
  }
  const std::size_t k = KeyAtSlot(slot);
  // The last key has no successor to blend with, and keys[k + 1] would be out of bounds.
  if (k + 1 >= keys.size()) {
    m_local = keys.back();
  } else {
    float f;
    const D3DXMATRIX* from = &keys[k];
    if (m_bBlending) {
      // During a blend the range time stays at its start, so the target key is fixed and only the
      // weight moves: 0.1 s into a 0.4 s blend gives 0.25.
      f = m_blendTime > 0 ? static_cast<float>(std::clamp(double(m_animationClock.GetTime()) / m_blendTime, 0.0, 1.0)) : 1.0f;
      from = &m_blendFrom;
    } else {
      const float span = times[k + 1] - times[k];
      // With keys at 0.1 and 0.3 s, a time of 0.25 s gives 0.75. A span of 0 keeps the earlier key
      // instead of dividing by zero.
      f = span > 0 ? (l - times[k]) / span : 0.0f;
    }
    for (int i = 0; i < 16; ++i) m_local.m[i / 4][i % 4] = from->m[i / 4][i % 4] * (1 - f) + keys[k + 1].m[i / 4][i % 4] * f;
  }
  // A hook runs on each update that reaches this point while its key is current, not just once on
  // entering it.
  for (const CFrameHook& hook : m_frameHooks)
    if (hook.m_key == static_cast<std::int32_t>(k)) hook.m_function();
}

void Object::StartAnimation(std::uint32_t from, std::uint32_t to, float speed, std::int32_t loops, bool recursive,
                            bool rewindAtEnd, float startTime) {
  // from, to and startTime are in milliseconds. With fewer than two keys, or from equal to to,
  // this object's playback is left alone, but the children are still started and the freeze is
  // still lifted.
  if (m_keyMatrices->size() >= 2 && from != to) {
    m_loops = loops;
    m_rangeStart = from * 0.001f;
    // The order is tested first because the operands are unsigned and a negative difference would
    // wrap to a huge value.
    m_rangeLength = to > from ? (to - from) * 0.001f : m_keyTimes->back() - (from - to) * 0.001f;
    m_animationClock.SetSpeed(speed);
    m_bPlaying = true;
    m_animationClock.SetTime(startTime * 0.001f);
    m_bRewindAtEnd = rewindAtEnd;
    m_prevLocalTime = m_rangeStart;
    m_bBlending = false;
    m_blendTime = 0;
  }
  // A child that does not start from its parent also cuts off the objects below it, since the
  // recursion goes through it.
  if (recursive)
    for (Object* child : m_children)
      if (child->m_bStartFromParent) child->StartAnimation(from, to, speed, loops, true, rewindAtEnd, startTime);
  if (m_bFrozen) Unfreeze();
}

void Object::SetAnimationSpeed(float speed, bool recursive) {
  m_animationClock.SetSpeed(speed);
  if (recursive)
    for (Object* child : m_children) child->SetAnimationSpeed(speed, true);
}

bool Object::IsAnimationStarted(bool recursive) const {
  // When recursive, the search goes depth first and stops at the first playing object.
  if (m_bPlaying || !recursive) return m_bPlaying;
  for (const Object* child : m_children)
    if (child->IsAnimationStarted(true)) return true;
  return false;
}

void Object::SetStartAnimationFromParent(bool value, bool recursive) {
  m_bStartFromParent = value;
  if (recursive)
    for (Object* child : m_children) child->SetStartAnimationFromParent(value, true);
}

// The result is one static object shared by all callers and objects, so copy it before the next
// call. A key out of range gives time 0 and the identity matrix.
Object::CAnimationFrame& Object::GetAnimationFrame(std::uint32_t key) const {
  static CAnimationFrame frame;
  if (key < m_keyMatrices->size()) {
    frame.m_time = (*m_keyTimes)[key];
    frame.m_matrix = (*m_keyMatrices)[key];
  } else {
    frame.m_time = 0;
    frame.m_matrix = Identity();
  }
  return frame;
}

float Object::FastDistanceTo(float x, float y, float z) const {
  const float dx = m_world._41 - x, dy = m_world._42 - y, dz = m_world._43 - z;
  return FastSqrt(dx * dx + dy * dy + dz * dz);
}

void Object::AddTimedCallback(float time, TimedCallback callback, std::int32_t value) {
  m_timedCallbacks.push_back({time, std::move(callback), value});
}

void Object::AddFrameHook(std::int32_t key, void (*function)()) { m_frameHooks.push_back({key, function}); }

// Turns the world matrix to the camera in one of three ways. The first two multiply a turn about
// the object's own z axis in front of the matrix, which keeps its position and scale. The third
// replaces the rotation entirely.
void Object::FaceCamera() {
  Camera& camera = *s_pSceneCamera;
  const D3DXVECTOR3 P = *camera.GetPosition();
  const D3DXMATRIX M = m_world;
  const D3DXVECTOR3 zAxis(0, 0, 1);
  if (m_bCameraUp) {
    D3DXMATRIX inv;
    // A matrix without an inverse, such as one with zero scale, is left as it is.
    if (!D3DXMatrixInverse(&inv, nullptr, &M)) return;
    const D3DXVECTOR3 u = camera.GetUpVector();
    const D3DXVECTOR3 Pu = P + u * D3DXVec3Length(&P);
    D3DXVECTOR3 A, B;
    D3DXVec3TransformCoord(&A, &P, &inv);
    D3DXVec3TransformCoord(&B, &Pu, &inv);
    D3DXVECTOR3 V, d = B - A;
    D3DXVec3Normalize(&V, &d);
    // V is the camera's up direction in object space, reduced here to the xy plane. For V = (0, 1,
    // 0) the new x row is (-1, 0, 0) and the y row (0, -1, 0), a half turn about z.
    const D3DXVECTOR3 W1 = Normalized(-V.y, V.x, 0);
    const D3DXVECTOR3 U = Normalized(-W1.y, W1.x, 0);
    m_world = RowsMatrix(W1, U, zAxis) * m_world;
  } else if (m_bTurnAboutZ) {
    D3DXMATRIX inv;
    if (!D3DXMatrixInverse(&inv, nullptr, &M)) return;
    // The translation of this product is the camera's position in object space. Only its x and y
    // count, so the object does not tilt: a camera at (0, -5, 3) gives a y row of (0, -1, 0),
    // pointing toward it.
    const D3DXMATRIX C = camera.m_world * inv;
    const D3DXVECTOR3 F = Normalized(C._41, C._42, 0);
    const D3DXVECTOR3 S = Normalized(C._42, -C._41, 0);
    m_world = RowsMatrix(S, F, zAxis) * m_world;
  } else {
    const D3DXVECTOR3 position(M._41, M._42, M._43);
    D3DXVECTOR3 D, X, Z, t;
    // The y axis points straight at the camera, tilt included. The two cross products give x and z
    // axes at right angles to it, with z leaning toward the camera's up.
    t = P - position;
    D3DXVec3Normalize(&D, &t);
    const D3DXVECTOR3 up = camera.GetUpVector();
    D3DXVec3Cross(&t, &D, &up);
    D3DXVec3Normalize(&X, &t);
    D3DXVec3Cross(&t, &X, &D);
    D3DXVec3Normalize(&Z, &t);
    const D3DXVECTOR3 r1(M._11, M._12, M._13), r2(M._21, M._22, M._23), r3(M._31, M._32, M._33);
    D3DXMATRIX S, T;
    // The scale is recovered from the row lengths, which are never negative, so a mirroring in the
    // old matrix is not carried over.
    D3DXMatrixScaling(&S, D3DXVec3Length(&r1), D3DXVec3Length(&r2), D3DXVec3Length(&r3));
    D3DXMatrixTranslation(&T, M._41, M._42, M._43);
    m_world = RowsMatrix(X, D, Z) * S * T;
  }
}
