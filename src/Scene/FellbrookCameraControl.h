#pragma once
// The landscape's camera selector: every few shots it cuts to one "cycled" group of the second
// direction set, which also takes part in the ordinary choice.

#include "Scene/CameraControl.h"

class FellbrookCameraControl : public CameraControl {
 public:
  // Countdown 2 + rand() % 3 before the first cycled shot.
  FellbrookCameraControl();

  // The cycled group when the countdown runs out (and that group has shots), without counting
  // a use; otherwise the ordinary choice.
  std::shared_ptr<CGroup> SelectGroup() override;
  // The ordinary keys, then "CameraSelector.MinChangesTillCycled" and "...MaxChangesTillCycled";
  // the cycled group is left out of the first direction-set check.
  void RegisterTuning(TuningControl& tuning) override;

  std::int32_t m_minChangesTillCycled = 2;
  std::int32_t m_maxChangesTillCycled = 4;
  std::int32_t m_changesCountdown;
  std::int32_t m_cycledGroup = 9;  // index in the second set: the tenth group
};
