#include "Scene/Camera.h"

void Camera::UpdateViewMatrix() {
  D3DXMATRIX w = m_world;
  w._31 = -w._31;
  w._32 = -w._32;
  w._33 = -w._33;
  D3DXMatrixInverse(&m_view, nullptr, &w);
  const D3DXVECTOR3 up(m_view._12, m_view._22, m_view._32), right(m_view._11, m_view._21, m_view._31);
  D3DXVec3Normalize(&m_up, &up);
  D3DXVec3Normalize(&m_right, &right);
}

D3DXVECTOR3 Camera::GetUpVector() {
  UpdateViewMatrix();
  return m_up;
}
