#pragma once
// The camera selector: chooses, times and starts the shots the landscape is shown through.
// Shots sit in numbered groups within two direction sets (set 0 for shots kept in the first
// set, set 1 for the rest); each choice prefers what was used least, never repeats the last
// choice while another is allowed, and keeps forward and backward runs within tuned limits.
// It also gives the fade through black at both ends of a shot. Random choices use rand(), which
// it never seeds. Main thread only.

#include "Scene/RandomSelector.h"
#include "Utils/Timer.h"

#include <cstdint>
#include <memory>
#include <vector>

class Camera;
class TuningControl;

// One shot: a camera whose key-frame range plays for a set time.
struct CameraInfo {
  enum { kModePlain = 0, kModeFirstSet = 1, kModeContinuing = 2, kModeAlternating = 3 };

  Camera* m_pCamera = nullptr;  // not owned
  float m_clockSpeed = 1;  // animation seconds per shot second at speed factor 1
  float m_length = 0;      // seconds at speed factor 1
  std::int32_t m_group = 0;  // counted from 1; 0 or less: not a shot
  std::int32_t m_useCount = 0;
  std::int32_t m_directionMode = kModePlain;
  bool m_bNextDirection = true;  // alternating shots: true runs forward next
};

class CameraControl {
 public:
  using CGroup = CRandomSelector<std::shared_ptr<CameraInfo>>;
  using CDirectionSet = CRandomSelector<std::shared_ptr<CGroup>>;

  // Two empty direction sets; the first update chooses a shot at once.
  CameraControl();
  // Drops the tuning bindings it made.
  virtual ~CameraControl();
  CameraControl(const CameraControl&) = delete;
  CameraControl& operator=(const CameraControl&) = delete;

  // The first set, in the rotation's order, that has a group it may choose; empty when none.
  virtual std::shared_ptr<CDirectionSet> SelectDirectionSet();
  // The group the next shot comes from (a forced one first), never an empty one; empty when
  // there is none.
  virtual std::shared_ptr<CGroup> SelectGroup();
  // The next shot, counted as used; empty when there is none.
  virtual std::shared_ptr<CameraInfo> SelectShot();
  // Reads and binds the "CameraSelector." keys; a second call replaces the first's bindings.
  virtual void RegisterTuning(TuningControl& tuning);
  // Ends the shot when its time is up and starts the next; the camera to draw through, null
  // when there are no shots.
  virtual Camera* Update();
  // Shows every shot in turn, each once forward; null when there are no shots.
  virtual Camera* UpdateRunThrough();
  // 0 (black) to 1 (clear): a sine ease over the black time at both ends of the shot.
  virtual double GetFade();

  // Files a copy of the record under its group and set; a group below 1 is ignored.
  void AddCamera(const CameraInfo& record);
  // Gives the running shot its length and clock speed again (keeping its direction); a held
  // shot stays where it is held.
  void ApplyCameraSpeed();
  // From the next update on, every update keeps shot, started once and never ended, with its
  // camera held still where a forward run is after seconds (at the speed factor), clamped to the
  // path's end; a null shot lets the selector choose again at the next update.
  void HoldShot(std::shared_ptr<CameraInfo> shot, float seconds);
  // Slows the outgoing shot's camera to a near stop, so it keeps its place.
  void PauseShot();

  std::vector<std::shared_ptr<CDirectionSet>> m_directionSets;  // two
  std::vector<std::shared_ptr<CameraInfo>> m_allShots;          // in the order added
  std::shared_ptr<CameraInfo> m_pCurrentShot;
  CLocalTimer m_shotClock;
  float m_shotEnd = 0;     // shot-clock time at which the current shot ends
  std::int32_t m_shotCount = 0;
  float m_blackTime = 1.0f;    // seconds of fade at each end
  float m_speedFactor = 1.0f;  // multiplies clock speeds; lengths are divided by its size
  std::int32_t m_setRotation = 1;  // set (m_setRotation mod 2) is tried first
  std::int32_t m_currentGroup = -1;
  CRandomSelector<std::int32_t> m_forcedGroups;  // group indices the next choice must take
  std::int32_t m_runCounter = 0;  // n > 0: n forward runs in a row; -n: n backward
  std::int32_t m_minForwards = 0, m_maxForwards = 3;
  std::int32_t m_minBackwards = 0, m_maxBackwards = 2;
  bool m_bBackwardRun = false;  // the current shot runs backward from its range end
  std::shared_ptr<CameraInfo> m_pHeldShot;  // every update keeps it when set
  float m_heldSeconds = 0;

 protected:
  // Puts the set's empty groups (numbering gaps) on its excluded list; returns the list's
  // length before, to which the caller cuts it back once its choice is made.
  static std::size_t ExcludeEmptyGroups(CDirectionSet& set);
  // The forced group when set has it with shots, else set's least-used choice; -1 for a gap.
  std::int32_t SelectGroupIndex(CDirectionSet& set);
  // Starts the shot's camera according to its direction mode.
  void StartShot(CameraInfo& shot);
  // Shot-clock time at which the shot ends: its length at the speed factor, a backward run
  // ending as its camera reaches the range start.
  float ShotEnd(const CameraInfo& shot) const;

  TuningControl* m_pTuning = nullptr;  // the tree holding our bindings
};
