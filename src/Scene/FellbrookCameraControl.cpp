/*
 * Puts a countdown in front of the ordinary group choice: each selection spends one change, and
 * the one that takes the counter below zero draws a new countdown and tries the cycled group. The
 * tuning keys set the range of that draw.
 */
#include "Scene/FellbrookCameraControl.h"

#include "Utils/Tuning/TuningControl.h"

#include <algorithm>

FellbrookCameraControl::FellbrookCameraControl() : m_changesCountdown(2 + rand() % 3) {}

std::shared_ptr<CameraControl::CGroup> FellbrookCameraControl::SelectGroup() {
  // A countdown of 2 gives two ordinary choices (1, then 0); the third call reaches -1 and goes on
  // to the cycled group.
  if (--m_changesCountdown >= 0) return CameraControl::SelectGroup();
  m_changesCountdown = m_minChangesTillCycled + rand() % (m_maxChangesTillCycled - m_minChangesTillCycled + 1);
  const CDirectionSet& set = *m_directionSets[1];
  if (m_cycledGroup >= 0 && m_cycledGroup < static_cast<std::int32_t>(set.m_items.size()) &&
      !set.m_items[m_cycledGroup]->m_items.empty()) {
    m_currentGroup = m_cycledGroup;
    return set.m_items[m_cycledGroup];
  }
  return CameraControl::SelectGroup();
}

void FellbrookCameraControl::RegisterTuning(TuningControl& tuning) {
  CameraControl::RegisterTuning(tuning);
  const void* previousOwner = tuning.SetBindingOwner(this);
  if (!tuning.Exists("CameraSelector.MinChangesTillCycled"))
    tuning.FindOrCreateLeaf("CameraSelector.MinChangesTillCycled").SetData({}, {float(m_minChangesTillCycled)});
  if (!tuning.Exists("CameraSelector.MaxChangesTillCycled"))
    tuning.FindOrCreateLeaf("CameraSelector.MaxChangesTillCycled").SetData({}, {float(m_maxChangesTillCycled)});
  tuning.Bind2("CameraSelector.MinChangesTillCycled", "CameraSelector.MaxChangesTillCycled",
               [this](float minimum, float maximum) {
                 m_minChangesTillCycled = std::max(0, static_cast<std::int32_t>(minimum));
                 // The clamps stop a maximum below the minimum from making the modulus zero or
                 // negative.
                 m_maxChangesTillCycled = std::max(m_minChangesTillCycled, static_cast<std::int32_t>(maximum));
                 m_changesCountdown =
                     m_minChangesTillCycled + rand() % (m_maxChangesTillCycled - m_minChangesTillCycled + 1);
               });
  // The previous owner is put back so that later bindings are not credited to this object.
  tuning.SetBindingOwner(previousOwner);
  CDirectionSet& set = *m_directionSets[1];
  if (!set.IsExcluded(m_cycledGroup)) set.m_excluded.push_back(m_cycledGroup);
}
