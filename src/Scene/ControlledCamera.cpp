/*
 * Flies a free camera from keyboard and mouse input and keeps its saved views on disk.
 * CreateControlledCamera builds the instance, loads the views, sets a starting pose and passes it
 * to InstallControlledCamera, which registers the exit handler and starts the timer. Each tick
 * runs ProcessInput, which changes the pose but leaves the matrices alone until UpdateViewMatrix
 * is called. The instance is shared through g_pInstance, and its destructor writes the views back.
 */
#include "Scene/ControlledCamera.h"

#include "Platform/Cursor.h"
#include "Platform/Keyboard.h"
#include "Platform/Stdio.h"
#include "Platform/Timers.h"
#include "Scene/DirectInputMouse.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

CControlledCamera* g_pInstance = nullptr;

// The high bit of the key state makes the value negative while the key is held; the low bit, used
// for Caps Lock below, is the toggle.
bool Down(int virtualKey) { return GetKeyState(virtualKey) < 0; }

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

bool Finite(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// Reads runs of neighbouring floats, so it depends on the record layout: two from m_reserved100,
// and four from m_far through m_near and m_fov to m_reserved124. A non-finite reserved value
// rejects the record too.
bool Finite(const ControlledCameraState& s) {
  return Finite(&s.m_position.x, 3) && Finite(s.m_orientation, 16) && Finite(&s.m_reserved100, 2) &&
         Finite(&s.m_far, 4);
}

void CALLBACK OnInputTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (g_pInstance) g_pInstance->ProcessInput();
}

void DestroyInstance() {
  CControlledCamera* pCamera = g_pInstance;
  // Cleared before the delete, so nothing can reach a half-destroyed camera through the global
  // pointer.
  g_pInstance = nullptr;
  delete pCamera;
}

}  // namespace

CControlledCamera::CControlledCamera() : Camera("ControlledCamera"), m_savedViews(kSavedViews) {
  m_fov = 1.0471976f;
  m_near = 2.0f;
  m_far = 70000.0f;
  D3DXMatrixIdentity(&m_orientation);
  UpdateProjection();
}

CControlledCamera::~CControlledCamera() {
  if (m_bSaveOnExit) SaveViews();
}

void CControlledCamera::SetPosition(float x, float y, float z) { m_position = D3DXVECTOR3(x, y, z); }

void CControlledCamera::UpdateViewMatrix() {
  D3DXMATRIX t, s, w;
  D3DXMatrixTranslation(&t, m_position.x, m_position.y, m_position.z);
  // With its third column negated, this rotation swaps y and z: (1, 2, 3) in the camera's frame
  // becomes (1, 3, 2) in the scene.
  D3DXMatrixRotationX(&s, -1.5707964f);
  s._13 = -s._13;
  s._23 = -s._23;
  s._33 = -s._33;
  s._43 = -s._43;
  // Vectors are rows here, so the product turns first, then moves, then changes to the scene's
  // frame; its inverse is the view.
  w = m_orientation * t * s;
  D3DXMatrixInverse(&m_view, nullptr, &w);
  if (m_bReflection) m_view = m_reflection * m_view * m_mirrorScale;
  // Taken after the mirror step, so both axes match the reflected view when there is one.
  m_up = D3DXVECTOR3(m_view._12, m_view._22, m_view._32);
  m_right = D3DXVECTOR3(m_view._11, m_view._21, m_view._31);
  D3DXMatrixTranslation(&m_world, m_position.x, m_position.z, m_position.y);
}

bool CControlledCamera::HandlesKey(int virtualKey) const {
  if (virtualKey >= '0' && virtualKey <= '9') return true;
  switch (virtualKey) {
    case VK_LBUTTON: case VK_RBUTTON: case VK_MBUTTON: case VK_SHIFT: case VK_CONTROL: case VK_CAPITAL: case 255:
    case VK_END: case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: case VK_INSERT:
      return true;
    default:
      return false;
  }
}

void CControlledCamera::ProcessInput() {
  DirectInputMouse& mouse = GetDirectInputMouse();
  POINT cursor{0, 0};
  // If the pointer position cannot be read, the window test is skipped and input is taken.
  const bool bHaveCursor = GetCursorPos(&cursor) != FALSE;
  RECT rect;
  if (m_hWnd && bHaveCursor && GetWindowRect(m_hWnd, &rect) &&
      (cursor.x < rect.left || cursor.x > rect.right || cursor.y < rect.top || cursor.y > rect.bottom)) {
    // Keeping the totals current means no jump when the pointer comes back.
    std::memcpy(m_lastMouse, mouse.Poll(), sizeof m_lastMouse);
    return;
  }

  D3DXVECTOR3 f;
  const D3DXVECTOR3 ahead(0, 0, 1);
  D3DXVec3TransformCoord(&f, &ahead, &m_orientation);
  // The horizontal right vector: looking along (0, 0, 1) it is (1, 0, 0). It has no y part, so
  // sideways moves with the arrow keys keep the height.
  const D3DXVECTOR3 r = Normalized(D3DXVECTOR3(f.z, 0, -f.x));
  const D3DXVECTOR3 n = Normalized(f);
  float speed = m_moveSpeed;
  // Caps Lock slows movement to a fifth, from 40 to 8 per tick at the default speed.
  if (GetKeyState(VK_CAPITAL) & 1) speed = m_moveSpeed * 0.2f;

  const LONG* totals = mouse.Poll();
  const float dx = float(totals[0] - m_lastMouse[0]);
  const float dy = float(totals[1] - m_lastMouse[1]);
  const float dz = float(totals[2] - m_lastMouse[2]);
  std::memcpy(m_lastMouse, totals, sizeof m_lastMouse);

  const bool bLeft = Down(VK_LBUTTON), bMiddle = Down(VK_MBUTTON);
  if (bLeft || bMiddle) {
    const float yaw = dx * 0.002f;
    float pitch = dy * 0.002f;
    // The angle from straight up, about 1.571 when level. A dy of 100 adds 0.2 and tips the view
    // down to 1.771. Outside 0.01 to pi - 0.01 only the pitch is dropped; the yaw still applies.
    const float tilt = std::acos(n.y) + pitch;
    if (tilt < 0.01f || tilt > 3.1315928f) pitch = 0;  // never past straight up or down
    const D3DXVECTOR3 axis = Normalized(D3DXVECTOR3(n.z, 0, -n.x));
    D3DXMATRIX tiltMatrix, turn;
    D3DXMatrixRotationAxis(&tiltMatrix, &axis, pitch);
    D3DXMatrixRotationY(&turn, yaw);
    const D3DXMATRIX rotation = tiltMatrix * turn;
    m_orientation = m_orientation * rotation;
    // Applying the same rotation to the position makes the camera orbit the origin of its frame
    // instead of turning on the spot.
    if (bMiddle) {
      const D3DXVECTOR3 p = m_position;
      D3DXVec3TransformCoord(&m_position, &p, &rotation);
    }
    // The first tick of a drag remembers the pointer and each tick puts it back there, so a long
    // drag does not carry it out of the window, where input stops.
    if (!m_bCaptured) {
      m_bCaptured = true;
      m_savedCursor = cursor;
    }
    SetCursorPos(m_savedCursor.x, m_savedCursor.y);
  } else if (m_bCaptured) {
    m_bCaptured = false;
    SetCursorPos(m_savedCursor.x, m_savedCursor.y);
  }

  if (Down(VK_RBUTTON)) {
    D3DXVECTOR3 u;
    // Points down in the view: r (1, 0, 0) and f (0, 0, 1) give (0, -1, 0), so a positive dy moves
    // the camera down.
    D3DXVec3Cross(&u, &r, &f);
    u = Normalized(u);
    m_position += r * (speed * dx * 0.3f) + u * (speed * dy * 0.3f);
  }
  if (Down(VK_LEFT))
    m_position += r * -speed;
  else if (Down(VK_RIGHT))
    m_position += r * speed;
  const bool bUp = Down(VK_UP);
  if (bUp || Down(VK_DOWN) || dz != 0) {
    // At speed 40 a wheel change of 120 moves the camera 240 units along the view direction.
    if (dz != 0)
      m_position += n * (speed * dz * 0.05f);  // the wheel wins over the keys
    else
      m_position += n * (speed * (bUp ? 1.0f : -1.0f));
  }
  // Moves along the frame's vertical axis, wherever the camera looks.
  if (Down(VK_END)) m_position.y += speed;
  if (Down(VK_INSERT)) m_position.y -= speed;

  for (std::size_t k = 0; k < kSavedViews; ++k) {
    // A held digit acts on every tick. With Ctrl and Shift both down, Ctrl wins and the view is
    // stored.
    if (!Down(int('0' + k))) continue;
    if (Down(VK_CONTROL))
      StoreView(k);
    else if (Down(VK_SHIFT))
      ClearView(k);
    else
      RestoreView(k);
  }
}

void CControlledCamera::StoreView(std::size_t k) {
  ControlledCameraState& s = m_savedViews[k];
  s.m_position = m_position;
  std::memcpy(s.m_orientation, &m_orientation, sizeof s.m_orientation);
  s.m_far = m_far;
  s.m_near = m_near;
  s.m_fov = m_fov;
  s.m_valid = 1;
}

void CControlledCamera::ClearView(std::size_t k) { m_savedViews[k].m_valid = 0; }

bool CControlledCamera::RestoreView(std::size_t k) {
  const ControlledCameraState& s = m_savedViews[k];
  if (!s.m_valid) return false;
  std::memcpy(&m_orientation, s.m_orientation, sizeof s.m_orientation);
  m_position = s.m_position;
  if (s.m_fov > 0) m_fov = s.m_fov;
  return true;
}

void CControlledCamera::LoadViews() {
  std::FILE* pFile = std::fopen(kStatesFile, "rb");
  if (!pFile) return;
  for (ControlledCameraState& slot : m_savedViews) {
    // Read into a temporary first, so a short or rejected record never touches its slot. A
    // rejected one still uses up its slot, and later records keep their numbers.
    ControlledCameraState record;
    if (std::fread(&record, sizeof record, 1, pFile) != 1) break;  // a partial record stays empty
    if (Finite(record))
      slot = record;
    else
      CLog::Print(GetMainLog(), "ControlledCamera: saved view %u holds non-finite values, left empty\n",
                  unsigned(&slot - m_savedViews.data()));
  }
  std::fclose(pFile);
}

bool CControlledCamera::SaveViews() const {
  std::FILE* pFile = std::fopen(kStatesFile, "wb");
  if (!pFile) return false;
  const bool bWritten = std::fwrite(m_savedViews.data(), sizeof(ControlledCameraState), m_savedViews.size(), pFile) ==
                        m_savedViews.size();
  // Closing comes first, so the file is closed even after a short write. Its result counts because
  // buffered data may fail to reach the disk only then.
  return std::fclose(pFile) == 0 && bWritten;
}

CControlledCamera* GetControlledCamera() { return g_pInstance; }

// Overwrites the global pointer without deleting an earlier camera, and each call adds another
// timer and exit handler; hence the rule that there must be none yet. The timer has no window, so
// ticks arrive through this thread's message loop.
void InstallControlledCamera(CControlledCamera* pCamera) {
  g_pInstance = pCamera;
  std::atexit(DestroyInstance);
  SetTimer(nullptr, 0, 20, OnInputTimer);
}

CControlledCamera* CreateControlledCamera(Camera* pCurrent) {
  if (g_pInstance) return g_pInstance;
  // What the destructor still uses must outlive it: made before the exit handler is registered,
  // they are torn down after it runs.
  GetGlobalTimer();
  GetMainLog();
  CControlledCamera* pCamera = new CControlledCamera;
  g_pInstance = pCamera;
  pCamera->LoadViews();
  const ControlledCameraState& first = pCamera->m_savedViews[1];
  if (first.m_valid) {
    std::memcpy(&pCamera->m_orientation, first.m_orientation, sizeof first.m_orientation);
    pCamera->UpdateViewMatrix();
    pCamera->SetPosition(first.m_position.x, first.m_position.y, first.m_position.z);
    if (first.m_fov > 0) pCamera->m_fov = first.m_fov;
    // The saved far plane is not taken over, so this uses the camera's own: 70000 gives 175 per
    // tick.
    pCamera->m_moveSpeed = pCamera->m_far * 0.0025f;
  } else if (pCurrent) {
    // Brings the current camera's matrices up to date before its projection and world matrix are
    // read.
    pCurrent->UpdateViewMatrix();
    pCamera->m_projection = pCurrent->m_projection;
    const D3DXMATRIX& w = pCurrent->m_world;
    // Swaps the scene's y and z to get the y-up position.
    pCamera->SetPosition(w._41, w._43, w._42);
    float pitch, heading;
    // At _13 of 1 or -1 pitch and heading turn about the same axis and cannot be told apart, so
    // the heading is set to 0 and the pitch takes the whole turn.
    if (w._13 < 1 && w._13 > -1) {
      pitch = std::atan2(-w._23, w._33);
      heading = std::atan2(-w._12, w._11);
    } else if (w._13 <= -1) {
      pitch = -std::atan2(w._21, w._22);
      heading = 0;
    } else {
      pitch = std::atan2(w._21, w._22);
      heading = 0;
    }
    pCamera->UpdateViewMatrix();
    pCamera->m_initialAngles = D3DXVECTOR2(pitch + 1.5707964f, heading);
    const D3DXMATRIX& p = pCamera->m_projection;
    // Solves the perspective terms for the planes: _33 = 1.25 and _43 = -2.5 give near 2, then far
    // 1.25 * 2 / 0.25 = 10.
    const float fNear = p._33 != 0 ? -(p._43 / p._33) : 0.0f;
    const float fFar = p._33 != 1 ? p._33 * fNear / (p._33 - 1) : 0.0f;
    if (std::isfinite(fNear) && std::isfinite(fFar) && fNear > 0 && fFar > fNear) {
      pCamera->m_near = fNear;
      pCamera->m_far = fFar;
    } else {
      // An unset or degenerate projection gives no planes: the camera keeps its own.
      CLog::Print(GetMainLog(), "ControlledCamera: the current camera's projection gives no planes, defaults used\n");
      pCamera->UpdateProjection();
    }
    pCamera->m_moveSpeed = pCamera->m_far * 0.005f;
  } else {
    pCamera->m_near = 100.0f;
    pCamera->UpdateProjection();
    pCamera->m_far = 260000.0f;
    pCamera->UpdateProjection();
  }
  InstallControlledCamera(pCamera);
  return pCamera;
}
