// Cameras: projection recovered from records and refitted to the screen, view, reflection and
// the frustum published on Apply.

#include "../d3dapp/RecordingDevice.h"
#include "Scene/Camera.h"
#include "Scene/Scene.pb.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Copies the first `values` elements in row-major order. More than 16 would read past the matrix,
// so a longer record has to be extended by the caller.
ScenePack::Camera Record(const D3DXMATRIX& p, int values = 16) {
  ScenePack::Camera record;
  record.mutable_object()->set_name("Cam");
  for (int i = 0; i < values; ++i) record.mutable_projectionmatrix()->add_values(p.m[i / 4][i % 4]);
  return record;
}

void ExpectNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i / 4][i % 4], b.m[i / 4][i % 4], tolerance) << i;
}

// MaxCameraAspect is global, so the destructor puts it back however the test ends, and later tests
// see the old limit.
struct AspectGuard {
  float saved = MaxCameraAspect;
  ~AspectGuard() { MaxCameraAspect = saved; }
};

}  // namespace

TEST(Camera, RecordsGiveBackTheirProjection) {
  D3DXMATRIX perspective;
  D3DXMatrixPerspectiveFovLH(&perspective, 0.8f, 1.5f, 5.0f, 12000.0f);
  Camera cam;
  cam.ConstructFromScene(Record(perspective));
  EXPECT_NEAR(cam.m_fov, 0.8f, 1e-6f);
  EXPECT_NEAR(cam.m_aspect, 1.5f, 1e-6f);
  EXPECT_NEAR(cam.m_near, 5.0f, 1e-2f);
  // Here p22 = 12000 / 11995, about 1.000417. One float step there (1.2e-7) shifts the recovered
  // far by about 3.4, so half a step of rounding, about 1.7, fits the tolerance of 2.
  EXPECT_NEAR(cam.m_far, 12000.0f, 2.0f);  // p22 is within float rounding of 1
  EXPECT_FALSE(cam.m_bOrthographic);
  ExpectNear(cam.m_projection, perspective, 1e-4f);
  EXPECT_EQ(cam.m_name, "Cam");

  const float n = 2, f = 50;
  // Scales are 2 / width and 2 / height, so 0.5 and 0.25 mean 4 by 8. Depth gives near = -p32 /
  // p22 = (2/48) / (1/48) = 2 and far = near + 1 / p22 = 50.
  D3DXMATRIX ortho(0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1 / (f - n), 0, 0, 0, -n / (f - n), 1);
  Camera flat;
  flat.ConstructFromScene(Record(ortho));
  EXPECT_TRUE(flat.m_bOrthographic);
  EXPECT_NEAR(flat.m_near, n, 1e-5f);
  EXPECT_NEAR(flat.m_far, f, 1e-4f);
  EXPECT_FLOAT_EQ(flat.m_orthoWidth, 4.0f);
  EXPECT_FLOAT_EQ(flat.m_orthoHeight, 8.0f);
  ExpectNear(flat.m_projection, ortho, 1e-6f);
}

TEST(Camera, UnusableProjectionsFallBackToTheDefaultOne) {
  D3DXMATRIX good;
  D3DXMatrixPerspectiveFovLH(&good, 0.8f, 1.5f, 5.0f, 12000.0f);
  // Recovering aspect, field of view and planes divides by these diagonal elements, so a zero in
  // any one makes the matrix unusable.
  D3DXMATRIX zero00 = good, zero11 = good, zero22 = good;
  zero00._11 = 0;
  zero11._22 = 0;
  zero22._33 = 0;
  const Camera defaults("x");
  struct Case {
    const char* what;
    ScenePack::Camera record;
  } cases[] = {{"15 values", Record(good, 15)}, {"17 values", Record(good, 16)}, {"p00", Record(zero00)},
               {"p11", Record(zero11)}, {"p22", Record(zero22)}};
  // Record can supply only 16 values, so the seventeenth is appended here.
  cases[1].record.mutable_projectionmatrix()->add_values(1);
  for (const auto& c : cases) {
    // The log keeps growing, so the search starts at its present end and cannot match an earlier
    // case's message.
    const size_t before = GetMainLog().GetText().size();
    Camera cam;
    cam.ConstructFromScene(c.record);
    EXPECT_EQ(cam.m_name, "Cam") << c.what;
    EXPECT_EQ(cam.m_fov, defaults.m_fov) << c.what;
    EXPECT_EQ(cam.m_near, 10.0f) << c.what;
    EXPECT_EQ(cam.m_far, 10000.0f) << c.what;
    ExpectNear(cam.m_projection, defaults.m_projection, 0);
    EXPECT_NE(GetMainLog().GetText().find("Camera Cam: unusable projection matrix", before), std::string::npos)
        << c.what;
  }
}

TEST(Camera, WideScreensKeepTheHorizontalFieldAtTheLimit) {
  AspectGuard guard;
  MaxCameraAspect = 32.0f / 9.0f;
  const float fov = 0.9f;
  // Past the limit, tan(fov / 2) shrinks by limit / aspect, which holds the horizontal extent. At
  // 48:9 that is 32 / 48 = 2/3, taking 0.9 rad to about 0.623.
  struct Case {
    float aspect, expectedFov;
  } cases[] = {{16.0f / 9.0f, fov},
               {32.0f / 9.0f, fov},
               {48.0f / 9.0f, 2 * std::atan(std::tan(fov / 2) * 2.0f / 3.0f)}};
  for (const auto& c : cases) {
    Camera cam;
    cam.m_fov = fov;
    cam.m_aspect = c.aspect;
    cam.UpdateProjection();
    D3DXMATRIX expected;
    D3DXMatrixPerspectiveFovLH(&expected, c.expectedFov, c.aspect, cam.m_near, cam.m_far);
    ExpectNear(cam.m_projection, expected, 1e-5f);
    // The narrowing goes into the projection only; stored in m_fov, it would compound with every
    // update.
    EXPECT_EQ(cam.m_fov, fov);
  }
  MaxCameraAspect = 16.0f / 9.0f;
  Camera start;
  start.m_aspect = 32.0f / 9.0f;
  start.UpdateProjection();
  // _22 is 1 / tan(fov / 2), so 2 after the halving means a default tangent of 1, a 90 degree
  // field.
  EXPECT_NEAR(start.m_projection._22, 2.0f, 1e-5f);  // tan(fov/2) halved at twice the limit
}

TEST(Camera, ReflectionMirrorsTheViewUntilSwitchedOff) {
  Camera cam;
  cam.m_world._41 = 3, cam.m_world._42 = 4, cam.m_world._43 = 20;
  cam.UpdateViewMatrix();
  const D3DXMATRIX plain = cam.m_view;
  // `mirrored` is p reflected in the plane z = 0.
  D3DXVECTOR3 p(1, 2, 5), a, b, mirrored(1, 2, -5);
  D3DXVec3TransformCoord(&a, &mirrored, &plain);
  cam.m_bReflection = true;
  cam.UpdateViewMatrix();
  D3DXVec3TransformCoord(&b, &p, &cam.m_view);
  EXPECT_NEAR(b.x, a.x, 1e-4f);
  // View y is negated on top of the mirroring; the two flips together keep the triangle winding.
  EXPECT_NEAR(b.y, -a.y, 1e-4f);
  EXPECT_NEAR(b.z, a.z, 1e-4f);
  cam.m_bReflection = false;
  cam.UpdateViewMatrix();
  // Zero tolerance: switching off must give exactly the earlier view, with no trace of the
  // reflection.
  ExpectNear(cam.m_view, plain, 0);
}

TEST(Camera, SimpleCameraUsesItsOwnViewAndPosition) {
  Camera cam("Src");
  cam.m_world._41 = 7;
  D3DXMATRIX view;
  D3DXMatrixTranslation(&view, 1, 2, 3);
  CSimpleCamera simple(cam, D3DXVECTOR3(9, 8, 7), view);
  EXPECT_EQ(simple.m_name, "Src");
  EXPECT_EQ(simple.GetPosition()->x, 9.0f);
  EXPECT_EQ(cam.GetPosition()->x, 7.0f);
  // An update must keep the view passed in, not rebuild one from a world matrix.
  simple.UpdateViewMatrix();
  ExpectNear(simple.m_view, view, 0);
}

TEST_F(RecordingDevice, CameraApplyPublishesViewProjectionAndFrustum) {
  Camera cam("Eye");
  cam.SetPosition(0, 0, 50);  // looks down -z onto the ground
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  cam.UpdateTransform(identity);  // a root camera's world comes from its parent's update
  cam.Apply(device);
  EXPECT_EQ(CurrentCamera, &cam);
  D3DMATRIX view, projection;
  device->GetTransform(D3DTS_VIEW, &view);
  device->GetTransform(D3DTS_PROJECTION, &projection);
  // Compared bit for bit, as the device should hold the very matrices the camera computed.
  EXPECT_EQ(std::memcmp(&view, &cam.m_view, sizeof view), 0);
  EXPECT_EQ(std::memcmp(&projection, &cam.m_projection, sizeof projection), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(CurrentFrustum[i], cam.m_frustum[i]) << i;

  // Plane normals point inwards, so a positive distance means the inner side.
  auto inside = [](const D3DXPLANE& q, D3DXVECTOR3 p) { return q.a * p.x + q.b * p.y + q.c * p.z + q.d > 0; };
  // From z = 50 looking down -z, these lie 50 in front, 10 behind, and 500 sideways at depth 50.
  const D3DXVECTOR3 ahead(0, 0, 0), behind(0, 0, 60), aside(500, 0, 0);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(inside(CurrentFrustum[i], ahead)) << i;
  EXPECT_FALSE(inside(CurrentFrustum[Camera::kPlaneNear], behind));
  // Failing either side plane is enough, so the check doesn't depend on which side +x falls.
  EXPECT_FALSE(inside(CurrentFrustum[Camera::kPlaneRight], aside) && inside(CurrentFrustum[Camera::kPlaneLeft], aside));
  // The global still points at the local cam, which is about to be destroyed.
  CurrentCamera = nullptr;
}
