#include "MathExpect.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(D3DXVec3, LengthNormalizeCrossDot) {
  const D3DXVECTOR3 v(3, 4, 12);
  EXPECT_FLOAT_EQ(D3DXVec3Length(&v), 13.0f);
  EXPECT_FLOAT_EQ(D3DXVec3LengthSq(&v), 169.0f);

  D3DXVECTOR3 n;
  EXPECT_EQ(D3DXVec3Normalize(&n, &v), &n);
  ExpectNear(n, {3.0f / 13, 4.0f / 13, 12.0f / 13});
  // A zero vector has no direction: zero comes back, never NaN.
  const D3DXVECTOR3 zero(0, 0, 0);
  D3DXVec3Normalize(&n, &zero);
  EXPECT_EQ(n, zero);
  // Output aliasing the input.
  n = D3DXVECTOR3(0, -2, 0);
  D3DXVec3Normalize(&n, &n);
  EXPECT_EQ(n, D3DXVECTOR3(0, -1, 0));

  // Left-handed or not, x cross y is z in coordinates.
  const D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0), a(1, 2, 3), b(-2, 0.5f, 4);
  D3DXVECTOR3 c;
  EXPECT_EQ(*D3DXVec3Cross(&c, &x, &y), D3DXVECTOR3(0, 0, 1));
  EXPECT_EQ(*D3DXVec3Cross(&c, &y, &x), D3DXVECTOR3(0, 0, -1));
  // (2*4 - 3*0.5, 3*(-2) - 1*4, 1*0.5 - 2*(-2))
  EXPECT_EQ(*D3DXVec3Cross(&c, &a, &b), D3DXVECTOR3(6.5f, -10, 4.5f));
  EXPECT_FLOAT_EQ(D3DXVec3Dot(&c, &a), 0.0f);
  EXPECT_FLOAT_EQ(D3DXVec3Dot(&a, &b), 11.0f);
}

TEST(D3DXVec, LengthAndNormalizeOtherSizes) {
  const D3DXVECTOR2 v2(-6, 8);
  D3DXVECTOR2 n2;
  EXPECT_FLOAT_EQ(D3DXVec2Length(&v2), 10.0f);
  EXPECT_FLOAT_EQ(D3DXVec2Normalize(&n2, &v2)->x, -0.6f);
  EXPECT_FLOAT_EQ(n2.y, 0.8f);
  const D3DXVECTOR4 v4(1, -1, 1, -1), zero4(0, 0, 0, 0);
  D3DXVECTOR4 n4;
  EXPECT_FLOAT_EQ(D3DXVec4Length(&v4), 2.0f);
  ExpectNear(*D3DXVec4Normalize(&n4, &v4), {0.5f, -0.5f, 0.5f, -0.5f});
  EXPECT_EQ(*D3DXVec4Normalize(&n4, &zero4), zero4);
}

TEST(D3DXVec, LerpMinimizeMaximize) {
  const D3DXVECTOR3 a(0, 10, -4), b(2, -10, 4);
  D3DXVECTOR3 r;
  EXPECT_EQ(*D3DXVec3Lerp(&r, &a, &b, 0.25f), D3DXVECTOR3(0.5f, 5, -2));
  EXPECT_EQ(*D3DXVec3Lerp(&r, &a, &b, 2.0f), D3DXVECTOR3(4, -30, 12));  // not clamped
  EXPECT_EQ(*D3DXVec3Minimize(&r, &a, &b), D3DXVECTOR3(0, -10, -4));
  EXPECT_EQ(*D3DXVec3Maximize(&r, &a, &b), D3DXVECTOR3(2, 10, 4));

  const D3DXVECTOR2 p(1, 5), q(3, -5);
  D3DXVECTOR2 s;
  EXPECT_EQ(*D3DXVec2Lerp(&s, &p, &q, 0.5f), D3DXVECTOR2(2, 0));
  EXPECT_EQ(*D3DXVec2Minimize(&s, &p, &q), D3DXVECTOR2(1, -5));
  EXPECT_EQ(*D3DXVec2Maximize(&s, &p, &q), D3DXVECTOR2(3, 5));

  const D3DXVECTOR4 u(1, 2, 3, 4), w(4, 3, 2, 1);
  D3DXVECTOR4 t;
  EXPECT_EQ(*D3DXVec4Lerp(&t, &u, &w, 1.0f / 3), D3DXVECTOR4(2, 2 + 1.0f / 3, 3 - 1.0f / 3, 3));
  EXPECT_EQ(*D3DXVec4Minimize(&t, &u, &w), D3DXVECTOR4(1, 2, 2, 1));
  EXPECT_EQ(*D3DXVec4Maximize(&t, &u, &w), D3DXVECTOR4(4, 3, 3, 4));
}

TEST(D3DXVec3, CatmullRom) {
  // The spline passes through v1 and v2 and reproduces a quadratic: points on y = x^2 at
  // x = 0, 1, 2, 3 give 1.5^2 halfway between the middle two.
  const D3DXVECTOR3 v0(0, 0, 0), v1(1, 1, -1), v2(2, 4, -2), v3(3, 9, -3);
  D3DXVECTOR3 r;
  ExpectNear(*D3DXVec3CatmullRom(&r, &v0, &v1, &v2, &v3, 0.0f), v1);
  ExpectNear(*D3DXVec3CatmullRom(&r, &v0, &v1, &v2, &v3, 1.0f), v2);
  ExpectNear(*D3DXVec3CatmullRom(&r, &v0, &v1, &v2, &v3, 0.5f), {1.5f, 2.25f, -1.5f});
  // The cubic term, which a quadratic leaves at zero: x values 1, 1, 2, 5 at s = 0.25 give
  // 0.5 * (2 + 1 * 0.25 + 0 * 0.0625 + 1 * 0.015625).
  const D3DXVECTOR3 e0(1, 0, 0), e1(1, 0, 0), e2(2, 0, 0), e3(5, 0, 0);
  D3DXVec3CatmullRom(&r, &e0, &e1, &e2, &e3, 0.25f);
  EXPECT_NEAR(r.x, 1.1328125f, kTol);
}

TEST(D3DXVec, Transforms) {
  // The fourth column makes w depend on the input: w = x + 0.5 z + 2 w_in.
  const D3DXMATRIX m(1, 0, 0, 1,   //
                     0, 2, 0, 0,   //
                     0, 0, 1, 0.5f,  //
                     5, 6, 7, 2);
  const D3DXVECTOR3 p(2, 3, 4);
  D3DXVECTOR4 h;
  // (2 + 5, 6 + 6, 4 + 7, 2 + 2 + 2)
  ExpectNear(*D3DXVec3Transform(&h, &p, &m), {7, 12, 11, 6});
  D3DXVECTOR3 r;
  ExpectNear(*D3DXVec3TransformCoord(&r, &p, &m), {7.0f / 6, 2, 11.0f / 6});
  // Directions ignore the fourth row and are never divided.
  ExpectNear(*D3DXVec3TransformNormal(&r, &p, &m), {2, 6, 4});
  // In place.
  r = p;
  D3DXVec3TransformCoord(&r, &r, &m);
  ExpectNear(r, {7.0f / 6, 2, 11.0f / 6});

  const D3DXVECTOR4 q(2, 3, 4, 0.5f);
  ExpectNear(*D3DXVec4Transform(&h, &q, &m), {4.5f, 9, 7.5f, 5});

  const D3DXVECTOR2 v(2, 3);
  D3DXVECTOR2 s;
  ExpectNear(*D3DXVec2Transform(&h, &v, &m), {7, 12, 7, 4});
  D3DXVec2TransformCoord(&s, &v, &m);
  EXPECT_FLOAT_EQ(s.x, 7.0f / 4);
  EXPECT_FLOAT_EQ(s.y, 3.0f);
  D3DXVec2TransformNormal(&s, &v, &m);
  EXPECT_EQ(s, D3DXVECTOR2(2, 6));
}

TEST(D3DXVec3, TransformCoordDividesByPerspectiveW) {
  // fov 90 degrees, aspect 1, depth 1..2: a point on the far plane at the frustum's top-right
  // edge lands on (1, 1, 1) after the divide.
  D3DXMATRIX proj;
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 1.0f, 1.0f, 2.0f);
  ExpectNear(Apply(proj, {2, 2, 2}), {1, 1, 1});
  ExpectNear(Apply(proj, {1, 1, 2}), {0.5f, 0.5f, 1});
  ExpectNear(Apply(proj, {-1, 0.5f, 1}), {-1, 0.5f, 0});
}
