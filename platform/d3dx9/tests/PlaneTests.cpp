#include "MathExpect.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(D3DXPlane, FromPoints) {
  struct Case {
    const char* name;
    D3DXVECTOR3 v1, v2, v3;
    D3DXPLANE expected;
  };
  const float k = 1 / std::sqrt(3.0f);
  // normal = normalise((v2 - v1) x (v3 - v1)), d = -normal . v1
  const Case cases[] = {
      {"xy plane", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1, 0}},
      {"xy plane, other winding", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1, 0}},
      {"z = 5 facing down", {0, 0, 5}, {0, 1, 5}, {1, 0, 5}, {0, 0, -1, 5}},
      {"diagonal", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {k, k, k, -k}},
      {"x = 3, long edges", {3, 0, 0}, {3, 10, 0}, {3, 0, 10}, {1, 0, 0, -3}},
      {"collinear gives zero", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3DXPLANE p;
    ASSERT_EQ(D3DXPlaneFromPoints(&p, &c.v1, &c.v2, &c.v3), &p);
    ExpectNear(p, c.expected);
  }
}

TEST(D3DXPlane, PointNormalNormalizeAndDots) {
  const D3DXVECTOR3 point(1, 2, 3), normal(0, 0, 2);
  D3DXPLANE p;
  ExpectNear(*D3DXPlaneFromPointNormal(&p, &point, &normal), {0, 0, 2, -6});  // normal kept as given

  const D3DXPLANE raw(0, 3, 4, 10), flat(0, 0, 0, 5);
  ExpectNear(*D3DXPlaneNormalize(&p, &raw), {0, 0.6f, 0.8f, 2});
  ExpectNear(*D3DXPlaneNormalize(&p, &flat), {0, 0, 0, 0});

  const D3DXPLANE q(1, 2, 3, 4);
  const D3DXVECTOR4 v4(1, 1, 1, 2);
  const D3DXVECTOR3 v3(1, 1, 1);
  EXPECT_FLOAT_EQ(D3DXPlaneDot(&q, &v4), 14.0f);
  EXPECT_FLOAT_EQ(D3DXPlaneDotCoord(&q, &v3), 10.0f);
  EXPECT_FLOAT_EQ(D3DXPlaneDotNormal(&q, &v3), 6.0f);
}

TEST(D3DXPlane, TransformByInverseTranspose) {
  const auto moved = [](const D3DXPLANE& plane, const D3DXMATRIX& pointTransform) {
    D3DXMATRIX inv;
    D3DXMatrixInverse(&inv, nullptr, &pointTransform);
    D3DXMatrixTranspose(&inv, &inv);
    D3DXPLANE out;
    return *D3DXPlaneTransform(&out, &plane, &inv);
  };
  D3DXMATRIX m;
  // z = 1 lifted by 2 is z = 3.
  ExpectNear(moved({0, 0, 1, -1}, *D3DXMatrixTranslation(&m, 0, 0, 2)), {0, 0, 1, -3});
  // x + y = 1 stretched by 2 in x passes through (2, 0) and (0, 1): x / 2 + y = 1.
  ExpectNear(moved({1, 1, 0, -1}, *D3DXMatrixScaling(&m, 2, 1, 1)), {0.5f, 1, 0, -1});

  // The clip-space user plane: a world plane taken through view x projection keeps points on it
  // at zero and points in front of it positive, in homogeneous clip coordinates.
  const D3DXVECTOR3 eye(10, -20, 5), at(0, 0, 2), up(0, 0, 1);
  D3DXMATRIX view, proj;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&proj, 0.8f, 1.5f, 1.0f, 500.0f);
  const D3DXPLANE water(0, 0, 1, -2);
  const D3DXMATRIX viewProj = view * proj;
  const D3DXPLANE clip = moved(water, viewProj);
  for (const D3DXVECTOR3& p : {D3DXVECTOR3(0, 0, 2), D3DXVECTOR3(3, -4, 2), D3DXVECTOR3(-7, 1, 3), D3DXVECTOR3(2, 2, 1)}) {
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &p, &viewProj);
    EXPECT_NEAR(D3DXPlaneDot(&clip, &h), D3DXPlaneDotCoord(&water, &p), 1e-4f);
  }
}

TEST(D3DXPlane, IntersectLine) {
  const D3DXPLANE p(0, 0, 1, -2);
  const D3DXVECTOR3 origin(0, 0, 0), diagonal(1, 1, 1), up(0, 0, 4), side(1, 0, 0);
  D3DXVECTOR3 hit;
  ExpectNear(*D3DXPlaneIntersectLine(&hit, &p, &origin, &up), {0, 0, 2});
  // The whole line counts, beyond the second point too.
  ExpectNear(*D3DXPlaneIntersectLine(&hit, &p, &origin, &diagonal), {2, 2, 2});
  hit = D3DXVECTOR3(9, 9, 9);
  EXPECT_EQ(D3DXPlaneIntersectLine(&hit, &p, &origin, &side), nullptr);
  EXPECT_EQ(hit, D3DXVECTOR3(9, 9, 9));
}
