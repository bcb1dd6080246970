/*
 * Checks the D3DX matrix builders, product, transpose and inverse against values worked out by
 * hand. Most tests build a matrix, then either compare its elements through ExpectNear or send
 * points through it with Apply and compare where they land. Points are row vectors, so translation
 * sits in the fourth row and the left factor of a product acts first. Table-driven tests name the
 * current case with SCOPED_TRACE, so a failure inside the shared loop can be traced to its row.
 */
#include "MathExpect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Returns by value, so the local matrix behind the returned pointer is copied before it goes out
// of scope.
D3DXMATRIX Identity() {
  D3DXMATRIX m;
  return *D3DXMatrixIdentity(&m);
}

}  // namespace

TEST(D3DXMatrix, ProjectionsFollowTheDocumentedFormulas) {
  struct Case {
    std::string name;
    D3DXMATRIX actual;
    D3DXMATRIX expected;
  };
  D3DXMATRIX m;
  const float sqrt3 = std::sqrt(3.0f);
  // All the builders write into the same m. That works because a braced list is evaluated in order
  // and each entry copies the matrix through the returned pointer before the next call overwrites
  // it.
  const Case cases[] = {
      // yScale = cot(fov / 2), xScale = yScale / aspect, z row: zf / (zf - zn), -zn * zf / (zf - zn).
      {"PerspectiveFovLH 90 deg", *D3DXMatrixPerspectiveFovLH(&m, D3DX_PI / 2, 2.0f, 1.0f, 101.0f),
       {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0}},
      {"PerspectiveFovLH 60 deg", *D3DXMatrixPerspectiveFovLH(&m, D3DX_PI / 3, 4.0f / 3, 0.5f, 1000.0f),
       {sqrt3 * 0.75f, 0, 0, 0, 0, sqrt3, 0, 0, 0, 0, 1000 / 999.5f, 1, 0, 0, -500 / 999.5f, 0}},
      {"PerspectiveLH", *D3DXMatrixPerspectiveLH(&m, 2.0f, 1.0f, 1.0f, 3.0f),
       {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.5f, 1, 0, 0, -1.5f, 0}},
      {"PerspectiveOffCenterLH", *D3DXMatrixPerspectiveOffCenterLH(&m, -1, 3, -1, 3, 2, 4),
       {1, 0, 0, 0, 0, 1, 0, 0, -0.5f, -0.5f, 2, 1, 0, 0, -4, 0}},
      {"OrthoLH", *D3DXMatrixOrthoLH(&m, 4, 2, 1, 5), {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.25f, 0, 0, 0, -0.25f, 1}},
      {"OrthoOffCenterLH", *D3DXMatrixOrthoOffCenterLH(&m, 0, 4, 0, 2, 2, 10),
       {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.125f, 0, -1, -1, -0.25f, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNear(c.actual, c.expected);
  }
}

TEST(D3DXMatrix, ProjectionsMapTheViewVolumeOntoTheClipBox) {
  // Left-handed, depth 0 at the near plane and 1 at the far plane, x and y to -1..1.
  D3DXMATRIX m;
  D3DXMatrixPerspectiveOffCenterLH(&m, -1, 3, -1, 3, 2, 4);
  // The expected values include the division by w. For (-1, -1, 2), x becomes -1 - 0.5 * 2 = -2
  // and w is 2, which gives -1, while z is 2 * 2 - 4 = 0.
  ExpectNear(Apply(m, {-1, -1, 2}), {-1, -1, 0});
  ExpectNear(Apply(m, {3, 3, 2}), {1, 1, 0});
  ExpectNear(Apply(m, {6, 6, 4}), {1, 1, 1});  // the far corner on the ray through (3, 3, 2)
  D3DXMatrixOrthoOffCenterLH(&m, 0, 4, 0, 2, 2, 10);
  ExpectNear(Apply(m, {0, 0, 2}), {-1, -1, 0});
  ExpectNear(Apply(m, {4, 2, 10}), {1, 1, 1});
  D3DXMatrixPerspectiveFovLH(&m, 0.8f, 1.5f, 5.0f, 12000.0f);
  // The field of view is the full vertical angle, so half of it, 0.4, gives the half height of the
  // near plane at distance 5. The aspect ratio 1.5 widens that to the half width.
  const float top = 5.0f * std::tan(0.4f);
  ExpectNear(Apply(m, {top * 1.5f, top, 5}), {1, 1, 0});
  ExpectNear(Apply(m, {0, 0, 12000}), {0, 0, 1});
}

TEST(D3DXMatrix, InverseOfKnownMatrices) {
  struct Case {
    const char* name;
    D3DXMATRIX m;
    D3DXMATRIX inverse;  // worked out by hand (cofactors over the determinant)
    float determinant;
  };
  // The general case has determinant 17, so its inverse is the table of whole-number cofactors
  // times this factor.
  const float k = 1.0f / 17;
  const Case cases[] = {
      {"sheared affine", {2, 1, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1},
       {0.5f, -0.5f, 0, 0, 0, 1, 0, 0, 0, 0, 0.25f, 0, -0.5f, -1.5f, -0.75f, 1}, 8},
      {"general", {2, 1, 0, 1, 0, 3, 1, 0, 1, 0, 2, 0, 4, 1, 1, 3},
       {18 * k, -4 * k, 5 * k, -6 * k, 3 * k, 5 * k, -2 * k, -k, -9 * k, 2 * k, 6 * k, 3 * k, -22 * k, 3 * k, -8 * k,
        13 * k},
       17},
      {"scale and translate", {4, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0.5f, 0, 8, 6, -1, 1},
       {0.25f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 2, 0, -2, 3, 2, 1}, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3DXMATRIX inv;
    float det = 0;
    // Success is reported by returning the output pointer. ASSERT leaves the test on failure, so
    // inv is not read when it may be unset.
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &c.m), &inv);
    EXPECT_NEAR(det, c.determinant, kTol);
    ExpectNear(inv, c.inverse);
    // The product is checked on both sides, which ties the result to the input independently of
    // the hand-worked table.
    ExpectNear(c.m * inv, Identity());
    ExpectNear(inv * c.m, Identity());
    // In place, without the determinant.
    D3DXMATRIX same = c.m;
    // Source and destination are one matrix here, so the function must not read elements it has
    // already overwritten. A null determinant pointer has to be accepted.
    ASSERT_EQ(D3DXMatrixInverse(&same, nullptr, &same), &same);
    ExpectNear(same, c.inverse);
  }
}

TEST(D3DXMatrix, InverseOfSingularMatrixIsNull) {
  D3DXMATRIX flat;  // a texture transform with zero z scale
  D3DXMatrixScaling(&flat, 2, 3, 0);
  // The second row is twice the first, so the determinant is zero although no row or column is
  // zero.
  const D3DXMATRIX dependent(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 5, 5, 5);
  for (const D3DXMATRIX& m : {flat, dependent, D3DXMATRIX(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)}) {
    // Filling the output with sevens makes a stray write visible: a failed inverse must leave it
    // untouched. The determinant starts at 1 for the same reason, because the expected 0 must
    // really be written.
    D3DXMATRIX out(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
    const D3DXMATRIX before = out;
    float det = 1;
    EXPECT_EQ(D3DXMatrixInverse(&out, &det, &m), nullptr);
    EXPECT_EQ(det, 0.0f);
    EXPECT_EQ(out, before);
  }
}

TEST(D3DXMatrix, MultiplyOrderTransposeAndAliasing) {
  const D3DXMATRIX a(2, 1, 0, 1, 0, 3, 1, 0, 1, 0, 2, 0, 4, 1, 1, 3);
  const D3DXMATRIX b(1, 2, 3, 4, 0, 1, 0, 2, 5, 0, 1, 0, 1, 1, 1, 1);
  const D3DXMATRIX ab(3, 6, 7, 11, 5, 3, 1, 6, 11, 2, 5, 4, 12, 12, 16, 21);
  // The output doubles as the left factor here and as the right factor below, so a product written
  // element by element straight into it would spoil later elements.
  D3DXMATRIX out = a;
  EXPECT_EQ(*D3DXMatrixMultiply(&out, &out, &b), ab);
  out = b;
  EXPECT_EQ(*D3DXMatrixMultiply(&out, &a, &out), ab);
  // The result is the transpose of a * b, not a product of transposed factors: the first row (3,
  // 5, 11, 12) is the first column of ab.
  EXPECT_EQ(*D3DXMatrixMultiplyTranspose(&out, &a, &b),
            D3DXMATRIX(3, 5, 11, 12, 6, 3, 2, 12, 7, 1, 5, 16, 11, 6, 4, 21));
  out = ab;
  EXPECT_EQ(*D3DXMatrixTranspose(&out, &out), D3DXMATRIX(3, 5, 11, 12, 6, 3, 2, 12, 7, 1, 5, 16, 11, 6, 4, 21));

  // M1 * M2 applies M1 first.
  D3DXMATRIX t, s;
  D3DXMatrixTranslation(&t, 1, 2, 3);
  D3DXMatrixScaling(&s, 2, 2, 2);
  // The origin moves to (1, 2, 3) and is then doubled. In the other order scaling leaves the
  // origin alone, so only the translation shows.
  ExpectNear(Apply(t * s, {0, 0, 0}), {2, 4, 6});
  ExpectNear(Apply(s * t, {0, 0, 0}), {1, 2, 3});
  ExpectNear(Apply(s * t, {1, -1, 0.5f}), {3, 0, 4});
}

TEST(D3DXMatrix, RotationsAreLeftHanded) {
  struct Case {
    const char* name;
    D3DXMATRIX m;
    D3DXVECTOR3 in, out;
  };
  D3DXMATRIX m;
  const float h = D3DX_PI / 2;
  const D3DXVECTOR3 yAxis2(0, 2, 0), diagonal(1, 1, 1), minusX(-1, 0, 0);
  // The angles are passed as yaw, pitch, roll but applied as roll, pitch, yaw. With all three at
  // 90 degrees, +z is unmoved by the roll about Z, goes to -y under the pitch, and is unmoved by
  // the yaw about Y.
  const Case cases[] = {
      {"Y +90: +x to -z", *D3DXMatrixRotationY(&m, h), {1, 0, 0}, {0, 0, -1}},
      {"Y +90: +z to +x", *D3DXMatrixRotationY(&m, h), {0, 0, 1}, {1, 0, 0}},
      {"X +90: +y to +z", *D3DXMatrixRotationX(&m, h), {0, 1, 0}, {0, 0, 1}},
      {"X +90: +z to -y", *D3DXMatrixRotationX(&m, h), {0, 0, 1}, {0, -1, 0}},
      {"Z +90: +x to +y", *D3DXMatrixRotationZ(&m, h), {1, 0, 0}, {0, 1, 0}},
      {"Z +90: +y to -x", *D3DXMatrixRotationZ(&m, h), {0, 1, 0}, {-1, 0, 0}},
      {"Z 0.3", *D3DXMatrixRotationZ(&m, 0.3f), {2, 0, 0}, {2 * std::cos(0.3f), 2 * std::sin(0.3f), 0}},
      {"axis (0, 2, 0) is Y", *D3DXMatrixRotationAxis(&m, &yAxis2, h), {1, 0, 0}, {0, 0, -1}},
      {"axis -x reverses X", *D3DXMatrixRotationAxis(&m, &minusX, h), {0, 1, 0}, {0, 0, -1}},
      {"axis (1, 1, 1) 120: x to y", *D3DXMatrixRotationAxis(&m, &diagonal, 2 * D3DX_PI / 3), {1, 0, 0}, {0, 1, 0}},
      {"axis (1, 1, 1) 120: y to z", *D3DXMatrixRotationAxis(&m, &diagonal, 2 * D3DX_PI / 3), {0, 1, 0}, {0, 0, 1}},
      {"yaw alone is Y", *D3DXMatrixRotationYawPitchRoll(&m, h, 0, 0), {1, 0, 0}, {0, 0, -1}},
      {"pitch then yaw", *D3DXMatrixRotationYawPitchRoll(&m, h, h, 0), {0, 1, 0}, {1, 0, 0}},
      {"roll then pitch", *D3DXMatrixRotationYawPitchRoll(&m, 0, h, h), {1, 0, 0}, {0, 0, 1}},
      {"roll, pitch, yaw", *D3DXMatrixRotationYawPitchRoll(&m, h, h, h), {0, 0, 1}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNear(Apply(c.m, c.in), c.out);
    D3DXVECTOR3 n;
    // TransformNormal ignores the translation row; these matrices have none, so directions and
    // points must agree.
    ExpectNear(*D3DXVec3TransformNormal(&n, &c.in, &c.m), c.out);
  }

  // The user-driven camera's frame change: X by -pi/2 with the third column negated swaps y and z.
  D3DXMatrixRotationX(&m, -1.5707964f);
  // The rotation sends +y to -z and +z to +y. Negating the z column turns the first into +y to +z,
  // so the result is a swap that reverses handedness and not a pure rotation.
  for (int r = 0; r < 4; ++r) m.m[r][2] = -m.m[r][2];
  ExpectNear(m, {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1});
}

TEST(D3DXMatrix, LookAt) {
  // Left-handed: the eye goes to the origin, the target onto +z, up onto +y.
  const D3DXVECTOR3 eye(2, 0, 0), at(0, 0, 0), up(0, 1, 0);
  D3DXMATRIX v;
  D3DXMatrixLookAtLH(&v, &eye, &at, &up);
  // Forward is (-1, 0, 0) and right is up x forward = (0, 0, 1). The axes form the columns, and
  // the last row holds minus the eye's dot product with each: 2 for z.
  ExpectNear(v, {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 1});

  // Z-up, looking along (0.6, 0.8, 0) from (1, 2, 3): right = up x forward = (-0.8, 0.6, 0).
  const D3DXVECTOR3 eye2(1, 2, 3), at2(4, 6, 3), zUp(0, 0, 1);
  D3DXMatrixLookAtLH(&v, &eye2, &at2, &zUp);
  ExpectNear(Apply(v, eye2), {0, 0, 0});
  // The target is (3, 4, 0) away from the eye, so it lands at depth 5. The next two points are the
  // eye plus one unit of up and of right.
  ExpectNear(Apply(v, at2), {0, 0, 5});
  ExpectNear(Apply(v, {1, 2, 4}), {0, 1, 0});
  ExpectNear(Apply(v, {0.2f, 2.6f, 3}), {1, 0, 0});

  // Right-handed: the target lies on -z.
  const D3DXVECTOR3 eye3(0, 0, 5);
  D3DXMatrixLookAtRH(&v, &eye3, &at, &up);
  ExpectNear(v, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1});
  ExpectNear(Apply(v, at), {0, 0, -5});
}

TEST(D3DXMatrix, ReflectInPlane) {
  struct Case {
    const char* name;
    D3DXPLANE plane;
    D3DXVECTOR3 in, out;
  };
  // The unnormalised planes require the builder to divide by the normal's length. For (2, 0, 0,
  // -4), the point x = 3 is 1 beyond x = 2 and must land at 1.
  const Case cases[] = {
      {"z = 0", {0, 0, 1, 0}, {1, 2, 3}, {1, 2, -3}},
      {"x = 2, unnormalised", {2, 0, 0, -4}, {3, 5, 7}, {1, 5, 7}},
      {"x + y = 0, unnormalised", {1, 1, 0, 0}, {1, 0, 0}, {0, -1, 0}},
      {"water at z = 10", {0, 0, 1, -10}, {4, 4, 12}, {4, 4, 8}},
      {"point on the plane stays", {0, 3, 4, -10}, {7, 1.2f, 1.6f}, {7, 1.2f, 1.6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3DXMATRIX r;
    D3DXMatrixReflect(&r, &c.plane);
    ExpectNear(Apply(r, c.in), c.out);
    // A reflection is its own inverse, so applying it twice must give the identity.
    ExpectNear(r * r, Identity());
  }
  D3DXMATRIX r;
  const D3DXPLANE ground(0, 0, 1, 0);
  ExpectNear(*D3DXMatrixReflect(&r, &ground), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1});
}

TEST(D3DXMatrix, Transformation) {
  // Quaternions hold the sine and cosine of half the angle: s45 serves a 90 degree turn, and s22
  // with c22 a 45 degree turn.
  const float s45 = std::sin(D3DX_PI / 4), s22 = std::sin(D3DX_PI / 8), c22 = std::cos(D3DX_PI / 8);
  D3DXMATRIX m;

  // The animated texture transform: flat scaling, rotation about a centre, then a scroll.
  // (1, 0, 0): scaled (2, 0, 0), about the centre (1.5, -0.5), turned (0.5, 1.5), back (1, 2),
  // scrolled (1.1, 2.2).
  const D3DXVECTOR3 scaling(2, 3, 0), centre(0.5f, 0.5f, 0), scroll(0.1f, 0.2f, 0);
  const D3DXQUATERNION z90(0, 0, s45, s45);
  D3DXMatrixTransformation(&m, nullptr, nullptr, &scaling, &centre, &z90, &scroll);
  ExpectNear(Apply(m, {1, 0, 0}), {1.1f, 2.2f, 0});
  // The zero z scale drops the 5. The origin is then (-0.5, -0.5) from the centre, turns to (0.5,
  // -0.5), goes back to (1, 0) and scrolls to (1.1, 0.2).
  ExpectNear(Apply(m, {0, 0, 5}), {1.1f, 0.2f, 0});

  // Scaling by 2 along the x axis turned by 45 degrees, about (1, 0, 0).
  const D3DXVECTOR3 scalingCentre(1, 0, 0), stretch(2, 1, 1);
  const D3DXQUATERNION z45(0, 0, s22, c22);
  D3DXMatrixTransformation(&m, &scalingCentre, &z45, &stretch, nullptr, nullptr, nullptr);
  // This point is one unit from the scaling centre along the turned axis, so its offset doubles.
  // The next one is offset at right angles to that axis, where the scale is 1, and stays.
  ExpectNear(Apply(m, {1 + s45, s45, 0}), {1 + 2 * s45, 2 * s45, 0});
  ExpectNear(Apply(m, {1 - s45, s45, 0}), {1 - s45, s45, 0});

  // Each null argument stands for a step that changes nothing, so leaving out all six gives the
  // identity.
  ExpectNear(*D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), Identity());

  // Affine: uniform scaling about the origin, then rotation about the centre, then translation.
  // (1, 1, 0): (2, 2, 0), (1, 2, 0) from the centre, turned (-2, 1, 0), back (-1, 1, 0), moved.
  const D3DXVECTOR3 rotationCentre(1, 0, 0), lift(0, 0, 5);
  D3DXMatrixAffineTransformation(&m, 2.0f, &rotationCentre, &z90, &lift);
  ExpectNear(Apply(m, {1, 1, 0}), {-1, 1, 5});
}
