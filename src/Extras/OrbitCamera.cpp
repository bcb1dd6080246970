/*
 * Steers a camera around a centre point from the state of mouse and keyboard. ProcessInput takes
 * one step each call: mouse look turns m_look, the move keys turn position and look together, then
 * come zoom, roll and the saved views, and UpdateViewMatrix rebuilds the matrices from the result.
 * Position, look, centre and roll are the state; view, up, right and world follow from them, and
 * the setters leave that update to the next step. The last cursor position is kept at file level,
 * not in the camera.
 */
#include "Extras/OrbitCamera.h"

#include "Platform/Cursor.h"
#include "Platform/Keyboard.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

#include <cmath>
#include <cstring>

namespace {

// The eye never comes closer to the centre than this, so up and the view stay defined.
constexpr float kNearestToCentre = 1.0f;

bool Down(int virtualKey) { return GetKeyState(virtualKey) < 0; }

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &a, &b);
  return c;
}

D3DXVECTOR3 Turned(const D3DXVECTOR3& v, const D3DXVECTOR3& axis, float angle) {
  D3DXMATRIX m;
  D3DXMatrixRotationAxis(&m, &axis, angle);
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

// Where the cursor was at the last step, and where mouse look began.
POINT g_lastCursor{0, 0};
bool g_bLastCursorSet = false;
POINT g_restoreCursor{0, 0};

}  // namespace

CRoundControlledCamera::CRoundControlledCamera(bool bSaveViews) {
  m_bSaveOnExit = bSaveViews;
  m_position = D3DXVECTOR3(0, 0, 20000);
  if (bSaveViews) {
    LoadViews();
    const ControlledCameraState& first = m_savedViews[1];
    // View 1, when saved, replaces the default position; the matrices are built last, from
    // whichever applies.
    if (first.m_valid) RestoreOrbitView(1);
  }
  UpdateViewMatrix();
}

D3DXVECTOR3 CRoundControlledCamera::Radial() const { return Normalized(m_position - m_centre); }

void CRoundControlledCamera::UpdateViewMatrix() {
  // The radius, rolled about the look direction, serves as a rough up. The two cross products make
  // side and up perpendicular to the look, which needs a look that does not lie along the radius.
  const D3DXVECTOR3 r = Turned(Radial(), m_look, m_roll);
  const D3DXVECTOR3 side = Normalized(Cross(m_look, r));
  const D3DXVECTOR3 up = Normalized(Cross(side, m_look));
  const D3DXVECTOR3& l = m_look;
  const D3DXVECTOR3& p = m_position;
  m_view = D3DXMATRIX(side.x, up.x, l.x, 0, side.y, up.y, l.y, 0, side.z, up.z, l.z, 0, -D3DXVec3Dot(&p, &side),
                      -D3DXVec3Dot(&p, &up), -D3DXVec3Dot(&p, &l), 1);
  // With row vectors the reflection acts on world space before the view, and the mirror scale
  // after it.
  if (m_bReflection) m_view = m_reflection * m_view * m_mirrorScale;
  m_up = up;
  m_right = side;
  D3DXMatrixTranslation(&m_world, p.x, p.y, p.z);
}

int CRoundControlledCamera::MoveKey(EMoveKey move) const {
  static constexpr int kKeys[2][kMoveKeys] = {{VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_END, VK_INSERT},
                                              {'A', 'D', 'W', 'S', 'R', 'F'}};
  return kKeys[m_bLetterKeys ? 1 : 0][move];
}

bool CRoundControlledCamera::HandlesKey(int virtualKey) const {
  if (virtualKey >= '0' && virtualKey <= '9') return true;
  for (int move = 0; move < kMoveKeys; ++move)
    if (virtualKey == MoveKey(static_cast<EMoveKey>(move))) return true;
  switch (virtualKey) {
    case VK_LBUTTON: case VK_CONTROL: case VK_CAPITAL: case 255:
      return true;
    // The roll keys work in both modes but are taken from the application only beside the arrows.
    case VK_NEXT: case VK_DELETE:
      return !m_bLetterKeys;
    default:
      return false;
  }
}

void CRoundControlledCamera::SetOptions(bool bMouseNeedsLeftButton, bool bRollKeys, bool bZoomKeys, bool bPitchClamp) {
  m_bMouseNeedsLeftButton = bMouseNeedsLeftButton;
  m_bRollKeys = bRollKeys;
  m_bZoomKeys = bZoomKeys;
  m_bPitchClamp = bPitchClamp;
}

void CRoundControlledCamera::SetPitchLimits(float minimum, float maximum) {
  m_pitchMin = minimum;
  m_pitchMax = maximum;
  const D3DXVECTOR3 r = Radial();
  // Puts the look midway between the limits, measured from the direction to the centre: 0.2 and
  // 1.0 give 0.6 radians, so the pitch clamp starts from an allowed angle.
  m_look = Normalized(Turned(-r, Cross(r, m_look), (minimum + maximum) / 2));
}

void CRoundControlledCamera::SetDistance(float d) { m_position = Radial() * d; }

void CRoundControlledCamera::SetPositionAndLook(const D3DXVECTOR3& position, const D3DXVECTOR3& look) {
  m_position = position;
  m_look = look;
  // Read after the position is stored, since it depends on it. The given look only fixes the
  // plane; its angle is replaced by the middle of the limits.
  const D3DXVECTOR3 r = Radial();
  m_look = Normalized(Turned(-r, Cross(m_look, r), (m_pitchMin + m_pitchMax) / 2));
}

void CRoundControlledCamera::StoreOrbitView(std::size_t k) {
  ControlledCameraState& s = m_savedViews[k];
  s.m_position = m_position;
  // The centre takes the first 12 reserved bytes and the look the next 12, with the roll in a
  // field of its own; RestoreOrbitView reads the same layout.
  std::memcpy(s.m_reserved, &m_centre, 12);
  std::memcpy(s.m_reserved + 12, &m_look, 12);
  s.m_far = m_far;
  s.m_near = m_near;
  s.m_fov = m_fov;
  s.m_reserved124 = m_roll;
  s.m_valid = 1;
}

// Does not look at m_valid, so callers test it first, and leaves the matrices to them as well.
void CRoundControlledCamera::RestoreOrbitView(std::size_t k) {
  const ControlledCameraState& s = m_savedViews[k];
  m_position = s.m_position;
  std::memcpy(&m_centre, s.m_reserved, 12);
  std::memcpy(&m_look, s.m_reserved + 12, 12);
  m_far = s.m_far;
  m_near = s.m_near;
  m_fov = s.m_fov;
  m_roll = s.m_reserved124;
}

void CRoundControlledCamera::ProcessInput() {
  const bool bLeft = Down(MoveKey(kMoveLeft)), bRight = Down(MoveKey(kMoveRight));
  const bool bUp = Down(MoveKey(kMoveForward)), bDown = Down(MoveKey(kMoveBack));
  const bool bZoomOut = Down(MoveKey(kMoveOut)), bZoomIn = Down(MoveKey(kMoveIn));

  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  if (!g_bLastCursorSet) {
    g_lastCursor = cursor;
    g_bLastCursorSet = true;
  }
  if (!m_bMouseNeedsLeftButton || Down(VK_LBUTTON)) {
    // ShowCursor counts its calls, so the flag pairs one hide with one show.
    if (!m_bCursorHidden) {
      ShowCursor(FALSE);
      m_bCursorHidden = true;
      g_restoreCursor = cursor;
    }
    // The cursor never reaches the screen's edge: it is brought back near (200, 200).
    bool bMoved = false;
    if (cursor.x < 10 || cursor.x > 400) {
      // The last position shifts by the same amount, so the jump is no movement: at 405 after 398
      // they become 200 and 193, still 7 apart.
      g_lastCursor.x += 200 - cursor.x;
      cursor.x = 200;
      bMoved = true;
    }
    if (cursor.y < 10 || cursor.y > 400) {
      g_lastCursor.y += 200 - cursor.y;
      cursor.y = 200;
      bMoved = true;
    }
    if (bMoved) SetCursorPos(cursor.x, cursor.y);
    const int dx = cursor.x - g_lastCursor.x, dy = cursor.y - g_lastCursor.y;
    if (dx != 0 || dy != 0) {
      const D3DXVECTOR3 r = Turned(Radial(), m_look, m_roll);
      m_look = Turned(m_look, r, -0.002f * dx);
      // Taken between the two turns, so a pitch outside the limits is undone while the sideways
      // turn stays.
      const D3DXVECTOR3 kept = m_look;
      m_look = Turned(m_look, Cross(m_look, r), -0.0003f * dy);
      if (m_bPitchClamp) {
        m_look = Normalized(m_look);
        const D3DXVECTOR3 radial = Radial();
        const float pitch = std::acos(-D3DXVec3Dot(&radial, &m_look));
        if (pitch < m_pitchMin || pitch > m_pitchMax) m_look = kept;
      }
    }
  } else if (m_bCursorHidden) {
    SetCursorPos(g_restoreCursor.x, g_restoreCursor.y);
    ShowCursor(TRUE);
    m_bCursorHidden = false;
    cursor = g_restoreCursor;
  }
  g_lastCursor = cursor;

  if (bLeft || bRight || bUp || bDown) {
    const D3DXVECTOR3 r = Radial();
    const D3DXVECTOR3 s = Cross(m_look, r);
    auto turn = [this](const D3DXVECTOR3& axis, float angle) {
      m_position = Turned(m_position, axis, angle);
      m_look = Normalized(Turned(m_look, axis, angle));
    };
    if (bLeft || bRight) turn(Cross(r, s), bLeft ? -0.01f : 0.01f);
    if (bUp || bDown) turn(s, bUp ? -0.01f : 0.01f);
  }
  if (m_bZoomKeys && (bZoomOut || bZoomIn)) {
    const D3DXVECTOR3 offset = m_position - m_centre;
    const float distance = D3DXVec3Length(&offset);
    // From 150, zooming in gives 50 and then 1, not -50; zooming out wins when both keys are held.
    const float target = bZoomOut ? distance + 100 : std::max(distance - 100, kNearestToCentre);
    m_position = m_centre + Radial() * target;
  }
  if (m_bRollKeys) {
    if (Down(VK_DELETE))
      m_roll -= 0.01f;
    else if (Down(VK_NEXT))
      m_roll += 0.01f;
  }
  // Control stores, Shift clears, and the digit alone restores a view that holds something. The
  // virtual key codes of the digits are their character codes, hence the sum.
  for (std::size_t k = 0; k < kSavedViews; ++k) {
    if (!Down(int('0' + k))) continue;
    if (Down(VK_CONTROL))
      StoreOrbitView(k);
    else if (Down(VK_SHIFT))
      ClearView(k);
    else if (m_savedViews[k].m_valid)
      RestoreOrbitView(k);
  }
  UpdateViewMatrix();
}

CControlledCamera* CreateRoundControlledCamera(bool bSaveViews) {
  // An existing camera is returned as it is, and bSaveViews then has no effect.
  if (CControlledCamera* pExisting = GetControlledCamera()) return pExisting;
  // The destructor logs and reads the clock: made first, they outlive it.
  GetGlobalTimer();
  GetMainLog();
  auto* pCamera = new CRoundControlledCamera(bSaveViews);
  InstallControlledCamera(pCamera);
  return pCamera;
}
