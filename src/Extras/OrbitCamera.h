#pragma once
// A development camera on a sphere round a centre: the arrow keys move the eye over the sphere,
// Insert and End move it in and out, the mouse looks round, and up points away from the centre.
// It is the process's controlled camera, with that camera's timer, saved-view file and digits;
// its records hold the eye (bytes 0-11), the centre (12-23), the look (24-35) and the roll
// (124-127) beside the base's valid flag, planes and field of view.

#include "Scene/ControlledCamera.h"

class CRoundControlledCamera : public CControlledCamera {
 public:
  // The six movement keys, each an arrow, End or Insert, or in letter mode A, D, W, S, R or F.
  enum EMoveKey { kMoveLeft, kMoveRight, kMoveForward, kMoveBack, kMoveOut, kMoveIn, kMoveKeys };

  // At (0, 0, 20000) looking along +y round the origin; with bSaveViews the view file is read
  // (record 1 gives the start) and written when the camera goes.
  explicit CRoundControlledCamera(bool bSaveViews);

  // The eye, in the scene's frame.
  const D3DXVECTOR3* GetPosition() const override { return &m_position; }
  // View from the eye, the look and the radial up turned by the roll; the world matrix is the
  // eye's translation.
  void UpdateViewMatrix() override;
  // One 20 ms step: mouse look, movement, zoom, roll and the digit keys' views.
  void ProcessInput() override;
  // The left button, Control, Caps Lock, the digits, 255, and Page Down, End, the arrows, Insert
  // and Delete, or in letter mode A, D, W, S, R and F in their place.
  bool HandlesKey(int virtualKey) const override;
  // The virtual key of a movement in the current key mode.
  int MoveKey(EMoveKey move) const;

  void SetOptions(bool bMouseNeedsLeftButton, bool bRollKeys, bool bZoomKeys, bool bPitchClamp);
  // Stores the allowed angles between the look and straight down and turns the look to their
  // middle.
  void SetPitchLimits(float minimum, float maximum);
  // The eye at distance d from the centre, along its present direction.
  void SetDistance(float d);
  // The eye and the look, the look then turned to the middle of the pitch range.
  void SetPositionAndLook(const D3DXVECTOR3& position, const D3DXVECTOR3& look);
  const D3DXVECTOR3& GetLookDirection() const { return m_look; }

  D3DXVECTOR3 m_centre{0, 0, 0};
  D3DXVECTOR3 m_look{0, 1, 0};  // unit
  float m_roll = 0;             // radians, of up about the look
  float m_pitchMin = 0.5235988f, m_pitchMax = 2.0943952f;
  bool m_bMouseNeedsLeftButton = true, m_bRollKeys = true, m_bZoomKeys = true, m_bPitchClamp = true;

 private:
  D3DXVECTOR3 Radial() const;
  void StoreOrbitView(std::size_t k);
  void RestoreOrbitView(std::size_t k);

  bool m_bCursorHidden = false;
};

// The process's controlled camera, made as an orbit camera when there is none yet.
CControlledCamera* CreateRoundControlledCamera(bool bSaveViews);
