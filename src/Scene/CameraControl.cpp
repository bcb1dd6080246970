/*
 * Chooses the next camera shot, starts its animation in the right direction and decides when it
 * ends. Update drives the cycle: while the shot clock is below m_shotEnd it returns the current
 * camera; after that it slows the old shot, resets the clock, selects a direction set, a group and
 * a shot in that order, and starts the shot. StartShot has to run before ShotEnd, because the end
 * time depends on the m_bBackwardRun flag it sets. A held shot bypasses the selection, and GetFade
 * reads the same clock and end time.
 */
#include "Scene/CameraControl.h"

#include "Scene/Camera.h"
#include "Utils/Tuning/TuningControl.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Accepts any index: the range tests come before the element access, so -1 or a forced group the
// set lacks simply counts as empty.
bool IsEmptyGroup(const CameraControl::CDirectionSet& set, std::int32_t index) {
  return index < 0 || index >= static_cast<std::int32_t>(set.m_items.size()) || !set.m_items[index] ||
         set.m_items[index]->m_items.empty();
}

}  // namespace

CameraControl::CameraControl() {
  m_directionSets.push_back(std::make_shared<CDirectionSet>());
  m_directionSets.push_back(std::make_shared<CDirectionSet>());
}

CameraControl::~CameraControl() {
  if (m_pTuning) m_pTuning->DropBindings(this);
}

// New entries go to the end of the list, so cutting it back to the returned length removes exactly
// those. A gap that is already excluded is not added twice.
std::size_t CameraControl::ExcludeEmptyGroups(CDirectionSet& set) {
  const std::size_t before = set.m_excluded.size();
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(set.m_items.size()); ++i)
    if (IsEmptyGroup(set, i) && !set.IsExcluded(i)) set.m_excluded.push_back(i);
  return before;
}

std::shared_ptr<CameraControl::CDirectionSet> CameraControl::SelectDirectionSet() {
  for (int i = 0; i < 2; ++i) {
    // With m_setRotation at its initial 1, set 1 is tried first and then set 0; after one shot has
    // been selected the order is 0, then 1.
    const std::shared_ptr<CDirectionSet>& set = m_directionSets[(i + m_setRotation) % 2];
    if (set->m_items.empty()) continue;
    // The gaps are left out for this check only: a gap filled later is a choice again.
    const std::size_t excluded = ExcludeEmptyGroups(*set);
    // Must be asked for before the list is cut back, while the gaps still count as excluded.
    const std::vector<std::int32_t>& candidates = set->GetCandidates();
    set->m_excluded.resize(excluded);
    // The last choice comes back when nothing else is allowed; it must not be an empty group.
    if (!candidates.empty() && !IsEmptyGroup(*set, candidates.front())) return set;
  }
  return nullptr;
}

std::shared_ptr<CameraControl::CGroup> CameraControl::SelectGroup() {
  const std::shared_ptr<CDirectionSet> set = SelectDirectionSet();
  if (!set) return nullptr;
  // Unlike SelectDirectionSet, this wipes the whole list, earlier entries included, so the gaps
  // alone are excluded for the choice below.
  set->m_excluded.clear();
  ExcludeEmptyGroups(*set);
  std::int32_t index = SelectGroupIndex(*set);
  set->m_excluded.clear();
  if (index < 0) return nullptr;
  m_currentGroup = index;
  return set->m_items[index];
}

std::int32_t CameraControl::SelectGroupIndex(CDirectionSet& set) {
  std::int32_t index = -1;
  // Forced groups serve one choice: a single entry is picked, then the list and its use counts are
  // cleared, even when the picked group turns out to be unusable and the normal choice takes over.
  if (!m_forcedGroups.m_items.empty()) {
    m_forcedGroups.Pick();
    const std::int32_t current = m_forcedGroups.m_current;
    const std::int32_t forced =
        current >= 0 && current < static_cast<std::int32_t>(m_forcedGroups.m_items.size()) ? m_forcedGroups.m_items[current] : 0;
    m_forcedGroups.m_items.clear();
    m_forcedGroups.m_useCounts.clear();
    // A group the chosen set lacks, or one without shots, is no choice at all.
    if (!IsEmptyGroup(set, forced)) {
      index = forced;
      // A forced choice bypasses set.Pick(), so its use is counted here for later least-used
      // choices.
      ++set.m_useCounts[index];
    }
  }
  if (index < 0) {
    set.Pick();
    index = set.m_current;
    if (IsEmptyGroup(set, index)) return -1;
  }
  return index;
}

std::shared_ptr<CameraInfo> CameraControl::SelectShot() {
  const std::shared_ptr<CGroup> group = SelectGroup();
  if (!group || group->m_items.empty()) return nullptr;
  // Advances only once a group with shots was found, so the two sets take turns and a failed
  // selection leaves the order as it was.
  ++m_setRotation;
  group->Pick();
  const std::shared_ptr<CameraInfo>& shot = group->m_items[group->m_current];
  ++shot->m_useCount;
  return shot;
}

void CameraControl::AddCamera(const CameraInfo& record) {
  // Group 3 becomes index 2. If the set is still empty, groups 0 and 1 are created along with it
  // and stay empty until shots arrive; these are the gaps the selection has to skip.
  const std::int32_t g = record.m_group - 1;
  if (g < 0) return;
  CDirectionSet& set = *m_directionSets[record.m_directionMode == CameraInfo::kModeFirstSet ? 0 : 1];
  while (static_cast<std::int32_t>(set.m_items.size()) <= g) set.Add(std::make_shared<CGroup>());
  // The group and m_allShots share this one object, so the use count and next direction are the
  // same whichever list reaches the shot.
  auto shot = std::make_shared<CameraInfo>(record);
  set.m_items[g]->Add(shot);
  m_allShots.push_back(shot);
}

// Leaves a camera alone that is not playing. Continuing shots build on the near stop: if the
// animation still counts as started on their next turn, StartShot only sets the speed again.
void CameraControl::PauseShot() {
  if (m_pCurrentShot && m_pCurrentShot->m_pCamera && m_pCurrentShot->m_pCamera->IsAnimationStarted(true))
    m_pCurrentShot->m_pCamera->SetAnimationSpeed(0.0001f, true);
}

// Needs a shot with a camera, which Update checks first. The run counter is shared by all shots,
// so runs of different shots add up to one streak.
void CameraControl::StartShot(CameraInfo& shot) {
  Camera& camera = *shot.m_pCamera;
  const auto start = static_cast<std::uint32_t>(camera.m_animTimeStart);
  const auto end = static_cast<std::uint32_t>(camera.m_animTimeEnd);
  const float speed = shot.m_clockSpeed * m_speedFactor;
  std::int32_t& c = m_runCounter;
  m_bBackwardRun = false;
  // Start times count from the range start, as playback adds the range start itself.
  switch (shot.m_directionMode) {
    case CameraInfo::kModeAlternating: {
      bool forward;
      // The flag is the wanted direction, and it flips only when that direction is really taken.
      // With the default limits and c at 3, forward is refused: the shot runs backward, c becomes
      // -1 and the flag stays true.
      if (shot.m_bNextDirection) {
        forward = !((c < 0 && -c < m_minBackwards) || (c >= 0 && c >= m_maxForwards));
        if (forward) shot.m_bNextDirection = false;
      } else {
        // The mirror case: backward is wanted, but with c at -2 and a maximum of 2 the shot runs
        // forward instead, c becomes 1 and the flag stays false.
        forward = (c < 0 && -c >= m_maxBackwards) || (c >= 0 && c < m_minForwards);
        if (!forward) shot.m_bNextDirection = true;
      }
      if (forward) {
        c = c <= 0 ? 1 : c + 1;
        camera.StartAnimation(start, end, speed, 1, true, false, 0.0f);
      } else {
        // Just before the range start, so the clock wraps to the end and runs back.
        c = c <= 0 ? c - 1 : -1;
        camera.StartAnimation(start, end, -speed, 1, true, false, -0.1f);
        m_bBackwardRun = true;
      }
      break;
    }
    // A fresh start gets a random offset into the range: for 1000 to 5000 and a rand() of 16384 it
    // is about 2000.
    case CameraInfo::kModeContinuing:
      c = c <= 0 ? 1 : c + 1;
      if (camera.IsAnimationStarted(true))
        camera.SetAnimationSpeed(speed, true);
      else
        camera.StartAnimation(start, end, speed, -1, true, false,
                              static_cast<float>(rand() * (1.0 / 32767.0) * (double(end) - double(start))));
      break;
    default:
      c = c <= 0 ? 1 : c + 1;
      camera.StartAnimation(start, end, speed, -1, true, false, 0.0f);
      break;
  }
}

void CameraControl::HoldShot(std::shared_ptr<CameraInfo> shot, float seconds) {
  m_pHeldShot = std::move(shot);
  m_heldSeconds = seconds;
  // When the hold is lifted with a null shot, an end time of 0 lets the next update choose at
  // once.
  m_shotEnd = 0;
}

Camera* CameraControl::Update() {
  // Runs once per held shot: afterwards the current shot equals the held one, and the infinite end
  // time keeps Update at its early return.
  if (m_pHeldShot && m_pCurrentShot != m_pHeldShot) {
    PauseShot();
    ++m_shotCount;
    m_shotClock.SetTime(0);
    m_pCurrentShot = m_pHeldShot;
    ++m_pCurrentShot->m_useCount;
    m_bBackwardRun = false;
    m_shotEnd = std::numeric_limits<float>::infinity();
    Camera* pCamera = m_pCurrentShot->m_pCamera;
    if (pCamera) {
      // Two held seconds at clock speed 1.5 and speed factor 1 give 3000 ms; in a range from 0 to
      // 2500 that is clamped to 2499.5. Speed 0 then keeps the camera there.
      const auto start = static_cast<std::uint32_t>(pCamera->m_animTimeStart);
      const auto end = static_cast<std::uint32_t>(pCamera->m_animTimeEnd);
      // Just short of the range's end, which would wrap to its start.
      const float ms = std::clamp(m_heldSeconds * m_pCurrentShot->m_clockSpeed * std::fabs(m_speedFactor) * 1000.0f, 0.0f,
                                  std::max(0.0f, static_cast<float>(end) - static_cast<float>(start) - 0.5f));
      pCamera->StartAnimation(start, end, 0.0f, 1, true, false, ms);
    }
    return pCamera;
  }
  if (m_shotClock.GetTime() < m_shotEnd) return m_pCurrentShot ? m_pCurrentShot->m_pCamera : nullptr;
  PauseShot();
  ++m_shotCount;
  m_shotClock.SetTime(0);
  m_pCurrentShot = SelectShot();
  // A shot without a camera is treated like no shot, and the end time of 0 makes the next update
  // select again.
  if (!m_pCurrentShot || !m_pCurrentShot->m_pCamera) {
    m_pCurrentShot.reset();
    m_shotEnd = 0;
    return nullptr;
  }
  StartShot(*m_pCurrentShot);
  m_shotEnd = ShotEnd(*m_pCurrentShot);
  return m_pCurrentShot->m_pCamera;
}

Camera* CameraControl::UpdateRunThrough() {
  if (m_shotClock.GetTime() < m_shotEnd) return m_pCurrentShot ? m_pCurrentShot->m_pCamera : nullptr;
  PauseShot();
  if (m_allShots.empty()) {
    m_pCurrentShot.reset();
    return nullptr;
  }
  // The running shot count serves as index: with three shots, counts 0 to 3 show shots 0, 1, 2 and
  // 0.
  m_pCurrentShot = m_allShots[static_cast<std::size_t>(m_shotCount) % m_allShots.size()];
  m_bBackwardRun = false;
  ++m_shotCount;
  m_shotClock.SetTime(0);
  ++m_pCurrentShot->m_useCount;
  m_shotEnd = ShotEnd(*m_pCurrentShot);
  Camera* pCamera = m_pCurrentShot->m_pCamera;
  if (pCamera)
    pCamera->StartAnimation(static_cast<std::uint32_t>(pCamera->m_animTimeStart),
                            static_cast<std::uint32_t>(pCamera->m_animTimeEnd), m_pCurrentShot->m_clockSpeed * m_speedFactor,
                            1, true, false, 0.0f);
  return pCamera;
}

double CameraControl::GetFade() {
  if (m_blackTime < 1.1920929e-7f) return 1.0;
  const float t = static_cast<float>(m_shotClock.GetTime());
  float x;
  if (t <= m_blackTime) {
    x = t / m_blackTime;
  } else if (t > m_shotEnd - m_blackTime) {
    // This ramp equals (m_shotEnd - t) / m_blackTime. With an end of 10, a black time of 1 and t
    // at 9.75, x is 0.25 and the eased result about 0.15. The infinite end of a held shot never
    // gets here.
    const float k = -1.0f / m_blackTime;
    x = 1.0f - (m_shotEnd - m_blackTime) * k + k * t;
  } else {
    x = 1.0f;
  }
  // Past the shot's end x would turn negative; the clamp keeps the picture black.
  x = std::clamp(x, 0.0f, 1.0f);
  return (std::sin(x * 3.1415927f - 1.5707964f) + 1.0) / 2.0;
}

float CameraControl::ShotEnd(const CameraInfo& shot) const {
  const float end = shot.m_length / std::fabs(m_speedFactor);
  // A backward run passes its range start 0.1 ms of animation before its time is up, and the
  // clock would wrap to the range end for that last frame: the shot ends first, with that lead
  // again as margin for rounding.
  const float speed = std::fabs(shot.m_clockSpeed * m_speedFactor);
  // At a speed of 2 the lead is 0.0001 s of shot time. The speed test also keeps the division away
  // from 0.
  return m_bBackwardRun && speed > 0 ? end - 0.0002f / speed : end;
}

void CameraControl::ApplyCameraSpeed() {
  if (!m_pCurrentShot || m_pCurrentShot == m_pHeldShot) return;
  m_shotEnd = ShotEnd(*m_pCurrentShot);
  Camera* pCamera = m_pCurrentShot->m_pCamera;
  if (!pCamera) return;
  float speed = m_pCurrentShot->m_clockSpeed * m_speedFactor;
  // A backward run has a negative clock speed, so the new speed is negated to keep it heading for
  // the range start.
  if (!(pCamera->m_animationClock.GetSpeed() > 0)) speed = -speed;
  pCamera->SetAnimationSpeed(speed, true);
}

// The tree is kept as a plain pointer and used again by the destructor, so it must outlive this
// object or be replaced by another call.
void CameraControl::RegisterTuning(TuningControl& tuning) {
  if (m_pTuning) m_pTuning->DropBindings(this);
  m_pTuning = &tuning;
  const void* previousOwner = tuning.SetBindingOwner(this);

  const auto initial = static_cast<std::int32_t>(tuning.FindOrCreateLeaf("CameraSelector.InitialCameraGroup").GetValues()[0].m_value);
  // The value counts from 1 and is checked against the groups set 1 holds now, so it takes effect
  // only after AddCamera has filled them.
  if (initial >= 1 && initial <= static_cast<std::int32_t>(m_directionSets[1]->m_items.size())) {
    m_forcedGroups.m_items.clear();
    m_forcedGroups.m_useCounts.clear();
    m_forcedGroups.Add(initial - 1);
  }
  if (!tuning.Exists("CameraSelector.MaxConsecutiveForwards"))
    tuning.FindOrCreateLeaf("CameraSelector.MaxConsecutiveForwards").SetData({}, {3.0f});
  if (!tuning.Exists("CameraSelector.MaxConsecutiveBackwards"))
    tuning.FindOrCreateLeaf("CameraSelector.MaxConsecutiveBackwards").SetData({}, {2.0f});
  tuning.Bind4("CameraSelector.MinConsecutiveForwards", "CameraSelector.MaxConsecutiveForwards",
               "CameraSelector.MinConsecutiveBackwards", "CameraSelector.MaxConsecutiveBackwards",
               [this](float minF, float maxF, float minB, float maxB) {
                 // Each minimum is fixed before its maximum, which may not fall below it: a tuned
                 // minimum of 4 with a maximum of 2 gives 4 and 4.
                 m_minForwards = std::max(0, static_cast<std::int32_t>(minF));
                 m_maxForwards = std::max(m_minForwards, static_cast<std::int32_t>(maxF));
                 m_minBackwards = std::max(0, static_cast<std::int32_t>(minB));
                 m_maxBackwards = std::max(m_minBackwards, static_cast<std::int32_t>(maxB));
               });
  tuning.SetBindingOwner(previousOwner);
}
