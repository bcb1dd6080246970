#pragma once
// A scene object that sees: its view matrix comes from its world matrix, looking along its
// local -z axis; its projection is fitted to the screen's aspect ratio. The camera last applied
// and its frustum are published process-wide for culling, sorting and drawing.

#include "Platform/D3D9.h"
#include "Scene/Object.h"

namespace ScenePack {
class Camera;
}

class Camera : public Object {
 public:
  enum { kPlaneLeft, kPlaneRight, kPlaneTop, kPlaneBottom, kPlaneNear, kPlaneFar };

  // A camera with field of view pi/2, near 10, far 10000, aspect 4/3, perspective.
  explicit Camera(const std::string& name = "");
  Camera(const Camera&) = default;
  // A camera that goes stops being the current or the scene camera.
  ~Camera() override;

  // Object part from the record, then near, far, field of view, aspect and orthographic size
  // recovered from its projection. A projection of other than 16 values, or with p00, p11 or
  // p22 zero, is logged and the named constructor's projection is used.
  void ConstructFromScene(const ScenePack::Camera& record);
  // Rebuilds the projection from field of view, aspect, near, far and the orthographic fields;
  // above MaxCameraAspect the vertical field of view narrows so the horizontal one stays.
  void UpdateProjection();

  int GetType() const override { return TYPE_CAMERA; }
  // The world translation.
  const D3DXVECTOR3* GetPosition() const override;

  // Makes this the current camera, updates the view, loads view and projection into the cache
  // and the device and publishes the frustum planes.
  virtual void Apply(IDirect3DDevice9* pDevice);
  // Sets the local translation and updates the camera's tree.
  virtual void SetPosition(float x, float y, float z);
  // Rebuilds the view matrix, up and right vectors from the world matrix.
  virtual void UpdateViewMatrix();
  // Updates the view matrix, then returns its up axis in world space.
  D3DXVECTOR3 GetUpVector();
  // Whether the cube reaches into the view: false only when all its corners lie behind one of
  // the planes of view x projection, which it leaves in m_frustum.
  bool IsCubeInFrustum(const D3DXVECTOR3& centre, float halfSize);

  D3DXPLANE m_frustum[6];     // left, right, top, bottom, near, far of view x projection; not normalised
  bool m_bReflection = false;  // the view is mirrored in m_reflection for a reflection pass
  bool m_bOrthographic = false;
  D3DXMATRIX m_mirrorScale;    // y flipped after the view, so mirrored triangles keep their winding
  D3DXMATRIX m_reflection;     // reflection in the plane z = 0 unless the water sets its own
  D3DXMATRIX m_projection;
  D3DXMATRIX m_view;
  D3DXVECTOR3 m_up{0, 0, 1};     // normalised second column of the view matrix
  D3DXVECTOR3 m_right{1, 0, 0};  // normalised first column of the view matrix
  float m_fov;                   // authored vertical field of view, radians
  float m_near;
  float m_far;
  float m_aspect;                // width / height
  float m_orthoWidth;
  float m_orthoHeight;

 private:
  // The named constructor's projection: perspective, a quarter turn of view at 4:3, near 10, far
  // 10000, without reflection.
  void SetDefaultProjection();
  // The six planes of view x projection into m_frustum.
  void ComputeFrustumPlanes();
};

// A camera whose view matrix and position are given directly; made for one extra pass from a
// copy of the camera it stands in for.
class CSimpleCamera : public Camera {
 public:
  CSimpleCamera(const Camera& source, const D3DXVECTOR3& position, const D3DXMATRIX& view);

  // Its own position.
  const D3DXVECTOR3* GetPosition() const override { return &m_position; }
  // The explicit view, mirrored in reflection mode; up and right stay as they are.
  void UpdateViewMatrix() override;

  D3DXVECTOR3 m_position;
  D3DXMATRIX m_explicitView;
};

// The camera last applied (not owned), null before the first.
extern Camera* CurrentCamera;
// The planes of the camera last applied, in its order.
extern D3DXPLANE CurrentFrustum[6];
// Up to this aspect a camera keeps its authored vertical field of view (16/9 until the
// application sets its own).
extern float MaxCameraAspect;
