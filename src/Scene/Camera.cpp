/*
 * Derives view, projection and culling planes for a viewpoint and publishes them for the rest of
 * the renderer. A scene record's projection is taken apart into near, far, angle and aspect, from
 * which UpdateProjection can rebuild it for another screen shape. Apply ties the steps together:
 * it refreshes the view, loads both matrices, then extracts the planes, which need both to be up
 * to date. CSimpleCamera replaces only the source of view and position and goes through the same
 * Apply.
 */
#include "Scene/Camera.h"

#include "D3DApplication/StateManager.h"
#include "Graphics/CurrentView.h"
#include "Scene/Scene.pb.h"
#include "Utils/Log.h"

#include <cmath>

Camera* CurrentCamera = nullptr;
D3DXPLANE CurrentFrustum[6];
float MaxCameraAspect = 16.0f / 9.0f;

namespace {

CurrentView ReadCurrentCamera() {
  // Before any camera is applied, readers get a default-constructed view.
  if (!CurrentCamera) return {};
  return {CurrentCamera->GetPosition(), &CurrentCamera->m_view};
}

// Whoever can set a current camera links this file, so the materials see it from the start.
const bool g_bCurrentViewReader = (SetCurrentViewReader(&ReadCurrentCamera), true);

}  // namespace

Camera::Camera(const std::string& name) : Object(name) {
  D3DXMatrixScaling(&m_mirrorScale, 1, -1, 1);
  const D3DXPLANE ground(0, 0, 1, 0);
  D3DXMatrixReflect(&m_reflection, &ground);
  D3DXMatrixIdentity(&m_view);
  for (auto& plane : m_frustum) plane = D3DXPLANE(0, 0, 0, 0);
  SetDefaultProjection();
}

void Camera::SetDefaultProjection() {
  m_fov = 1.5707964f;
  m_near = 10.0f;
  m_far = 10000.0f;
  m_aspect = 1.3333334f;
  m_orthoWidth = m_orthoHeight = 1.0f;
  m_bOrthographic = false;
  m_bReflection = false;
  UpdateProjection();
}

Camera::~Camera() {
  // Only pointers to this very object are cleared, so destroying a copy leaves its source
  // published.
  if (CurrentCamera == this) CurrentCamera = nullptr;
  if (s_pSceneCamera == this) s_pSceneCamera = nullptr;
}

void Camera::ConstructFromScene(const ScenePack::Camera& record) {
  Object::ConstructFromScene(record.object());
  const auto& values = record.projectionmatrix().values();
  D3DXMATRIX p;
  const bool complete = values.size() == 16;
  if (complete)
    for (int i = 0; i < 16; ++i) p.m[i / 4][i % 4] = values[i];
  // These three elements are divisors below, so a zero in one of them must be stopped here.
  if (!complete || p._11 == 0 || p._22 == 0 || p._33 == 0) {
    // Nothing sensible can be recovered from such a matrix; the defaults at least draw.
    CLog::Print(GetMainLog(), "Camera %s: unusable projection matrix (%d values), default projection used\n",
                m_name.c_str(), values.size());
    SetDefaultProjection();
    return;
  }
  m_aspect = p._22 * (1.0f / p._11);
  // The last element is 1 in an orthographic matrix and 0 in a perspective one.
  m_bOrthographic = p._44 > 0;
  if (m_bOrthographic) {
    m_orthoWidth = (1.0f / p._11) * 2.0f;
    m_orthoHeight = 2.0f / p._22;
    // Here _33 is 1 / (far - near) and _43 is -near / (far - near). Near 10 and far 110 give 0.01
    // and -0.1, from which these lines recover 10 and 110.
    m_near = (-1.0f / p._33) * p._43;
    m_far = 1.0f / p._33 + m_near;
  } else {
    // Here _33 is far / (far - near) and _43 is -near times that. Near 10 and far 110 give 1.1 and
    // -11, so far is -11 / -0.1 = 110 and near is 110 - 100 = 10.
    m_far = p._43 / (1.0f - p._33);
    m_near = m_far - m_far / p._33;
  }
  m_fov = 2.0f * std::atan(1.0f / p._22);
  UpdateProjection();
  m_bReflection = false;
}

void Camera::UpdateProjection() {
  float fov = m_fov;
  // At aspect 32/9 with a limit of 16/9, a 90 degree angle narrows to about 53. The result stays
  // local: writing it to m_fov would narrow the angle again on each call.
  if (m_aspect > MaxCameraAspect) fov = 2.0f * std::atan(std::tan(fov / 2.0f) * MaxCameraAspect / m_aspect);
  if (m_bOrthographic)
    D3DXMatrixOrthoLH(&m_projection, m_orthoWidth, m_orthoHeight, m_near, m_far);
  else
    D3DXMatrixPerspectiveFovLH(&m_projection, fov, m_aspect, m_near, m_far);
}

// Points at the three adjacent translation floats inside m_world, so the result follows later
// updates and lives only as long as the camera.
const D3DXVECTOR3* Camera::GetPosition() const { return reinterpret_cast<const D3DXVECTOR3*>(&m_world._41); }

void Camera::Apply(IDirect3DDevice9* pDevice) {
  CurrentCamera = this;
  // This virtual call must precede the uploads and the plane extraction, which read m_view.
  UpdateViewMatrix();
  CStateManager* pCache = CStateManager::Instance();
  *pCache->GetTransform(D3DTS_VIEW) = m_view;
  if (pDevice) pDevice->SetTransform(D3DTS_VIEW, &m_view);
  pCache->m_bPlaneStale = 1;
  pCache->SetTransform(D3DTS_PROJECTION, m_projection);

  ComputeFrustumPlanes();
  for (int i = 0; i < 6; ++i) CurrentFrustum[i] = m_frustum[i];
}

void Camera::ComputeFrustumPlanes() {
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &m_view, &m_projection);
  // With row vectors, a point's dot product with column c is its clip coordinate c: x, y, z or w.
  auto column = [&m](int c) { return D3DXPLANE(m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]); };
  const D3DXPLANE c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
  auto add = [](const D3DXPLANE& p, const D3DXPLANE& q, float s) {
    return D3DXPLANE(p.a + s * q.a, p.b + s * q.b, p.c + s * q.c, p.d + s * q.d);
  };
  // Inside means -w <= x <= w, so the left plane is w + x >= 0 and the right one w - x >= 0;
  // points inside give no negative value. Top and bottom do the same with y.
  m_frustum[kPlaneLeft] = add(c3, c0, 1);
  m_frustum[kPlaneRight] = add(c3, c0, -1);
  m_frustum[kPlaneTop] = add(c3, c1, -1);
  m_frustum[kPlaneBottom] = add(c3, c1, 1);
  // Direct3D clip depth starts at 0, not at -w, so z alone is the near plane.
  m_frustum[kPlaneNear] = c2;
  m_frustum[kPlaneFar] = add(c3, c2, -1);
}

void Camera::SetPosition(float x, float y, float z) {
  m_local._41 = x;
  m_local._42 = y;
  m_local._43 = z;
  Update();
}

void Camera::UpdateViewMatrix() {
  // Works on a copy: negating the third row turns the camera's -z viewing direction into the +z
  // that a left-handed view expects, while m_world stays untouched.
  D3DXMATRIX w = m_world;
  w._31 = -w._31;
  w._32 = -w._32;
  w._33 = -w._33;
  D3DXMatrixInverse(&m_view, nullptr, &w);
  // Applied from left to right: the world is reflected, then viewed, then flipped in y.
  if (m_bReflection) m_view = m_reflection * m_view * m_mirrorScale;
  // The columns of a view rotation are the camera's axes in world space; normalising removes
  // scale.
  const D3DXVECTOR3 up(m_view._12, m_view._22, m_view._32), right(m_view._11, m_view._21, m_view._31);
  D3DXVec3Normalize(&m_up, &up);
  D3DXVec3Normalize(&m_right, &right);
}

D3DXVECTOR3 Camera::GetUpVector() {
  UpdateViewMatrix();
  return m_up;
}

CSimpleCamera::CSimpleCamera(const Camera& source, const D3DXVECTOR3& position, const D3DXMATRIX& view)
    : Camera(source), m_position(position), m_explicitView(view) {}

void CSimpleCamera::UpdateViewMatrix() {
  // Starting from the explicit view each time keeps repeated calls from mirroring an already
  // mirrored matrix.
  m_view = m_explicitView;
  if (m_bReflection) m_view = m_reflection * m_explicitView * m_mirrorScale;
}
