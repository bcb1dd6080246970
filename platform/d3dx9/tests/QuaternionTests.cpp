/*
 * Checks the D3DX quaternion functions mainly by turning their results into matrices and comparing
 * these with the matrix builders, so both forms must agree on axis, direction and order of
 * rotation. MatrixOf does that conversion, and ExpectSameRotation compares quaternions directly
 * where either sign is acceptable. Components are ordered x, y, z, w, with w the cosine of half
 * the angle. Slerp, inverse and normalisation are checked against values worked out by hand.
 */
#include "MathExpect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The sine and cosine of 45 degrees are equal, so this one value fills both the axis part and w of
// a 90 degree turn.
const float kS45 = std::sin(D3DX_PI / 4);

D3DXMATRIX MatrixOf(const D3DXQUATERNION& q) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationQuaternion(&m, &q);
}

// q and -q are one rotation: compare after turning actual towards expected.
void ExpectSameRotation(const D3DXQUATERNION& actual, const D3DXQUATERNION& expected) {
  // A negative dot product means the two lie in opposite halves of the sphere, where a
  // component-wise comparison would fail for equal rotations.
  ExpectNear(D3DXQuaternionDot(&actual, &expected) < 0 ? -actual : actual, expected);
}

}  // namespace

TEST(D3DXQuaternion, RotationAxisMatchesTheMatrixRotation) {
  // The axis has length 2 on purpose: the function must normalise it, or the z component would
  // come out twice as large.
  const D3DXVECTOR3 z2(0, 0, 2);
  D3DXQUATERNION q;
  ExpectNear(*D3DXQuaternionRotationAxis(&q, &z2, D3DX_PI / 2), {0, 0, kS45, kS45});
  ExpectNear(Apply(MatrixOf(q), {1, 0, 0}), {0, 1, 0});

  struct Case {
    D3DXVECTOR3 axis;
    float angle;
  };
  const Case cases[] = {{{1, 0, 0}, 0.7f}, {{0, -3, 0}, 2.0f}, {{1, 2, -2}, -1.1f}, {{0.3f, 0.1f, 0.9f}, 3.0f}};
  for (const Case& c : cases) {
    D3DXMATRIX expected;
    D3DXMatrixRotationAxis(&expected, &c.axis, c.angle);
    D3DXQuaternionRotationAxis(&q, &c.axis, c.angle);
    ExpectNear(MatrixOf(q), expected);
  }
}

TEST(D3DXQuaternion, MultiplyAppliesTheFirstRotationFirst) {
  const D3DXQUATERNION x90(kS45, 0, 0, kS45), y90(0, kS45, 0, kS45);
  D3DXQUATERNION q;
  // +y turns to +z under X, then to +x under Y: 120 degrees about (1, 1, -1).
  ExpectNear(*D3DXQuaternionMultiply(&q, &x90, &y90), {0.5f, 0.5f, -0.5f, 0.5f});
  ExpectNear(Apply(MatrixOf(q), {0, 1, 0}), {1, 0, 0});
  // Quaternion and matrix products share one order, left factor first. Swapping the factors would
  // make the z component +0.5 instead of -0.5.
  ExpectNear(MatrixOf(q), MatrixOf(x90) * MatrixOf(y90));
  D3DXQUATERNION inPlace = x90;
  inPlace *= y90;
  ExpectNear(inPlace, q);
  EXPECT_EQ(x90 * y90, q);
}

TEST(D3DXQuaternion, YawPitchRollMatchesTheMatrixForm) {
  const float h = D3DX_PI / 2;
  D3DXQUATERNION q;
  D3DXQuaternionRotationYawPitchRoll(&q, h, h, 0);
  ExpectNear(Apply(MatrixOf(q), {0, 1, 0}), {1, 0, 0});  // pitch takes +y to +z, yaw +z to +x

  // The first three rows isolate yaw, pitch and roll, so a swapped argument shows up there before
  // the mixed rows test the order.
  const float angles[][3] = {{0.3f, 0, 0}, {0, -0.8f, 0}, {0, 0, 1.2f}, {0.5f, -1.0f, 2.5f}, {-2.0f, 0.4f, -0.3f}};
  for (const auto& a : angles) {
    D3DXMATRIX expected;
    D3DXMatrixRotationYawPitchRoll(&expected, a[0], a[1], a[2]);
    D3DXQuaternionRotationYawPitchRoll(&q, a[0], a[1], a[2]);
    ExpectNear(MatrixOf(q), expected);
    EXPECT_NEAR(D3DXQuaternionLength(&q), 1.0f, kTol);
  }
}

TEST(D3DXQuaternion, RotationMatrixRecoversTheRotation) {
  struct Case {
    D3DXVECTOR3 axis;
    float angle;
  };
  // Half turns and large turns have a negative trace and take the branch of the largest axis.
  const Case cases[] = {{{0, 0, 1}, 0.5f},     {{1, 0, 0}, D3DX_PI}, {{0, 1, 0}, D3DX_PI},
                        {{0, 0, 1}, D3DX_PI},  {{1, 1, 0}, D3DX_PI}, {{1, -2, 3}, 2.9f},
                        {{-1, 0.2f, 0.1f}, 2.5f}, {{0.2f, -1, 0.1f}, 2.6f}, {{0.1f, 0.1f, -1}, 2.6f}};
  for (const Case& c : cases) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &c.axis);
    // The half-angle formula needs a unit axis, hence the normalised n here, while the matrix
    // builder gets the raw axis.
    const float s = std::sin(c.angle / 2);
    const D3DXQUATERNION expected(n.x * s, n.y * s, n.z * s, std::cos(c.angle / 2));
    D3DXMATRIX m;
    D3DXMatrixRotationAxis(&m, &c.axis, c.angle);
    D3DXQUATERNION q;
    D3DXQuaternionRotationMatrix(&q, &m);
    // For a half turn w is cos(90 degrees), practically zero, so either sign of the quaternion is
    // a valid answer.
    ExpectSameRotation(q, expected);
  }
}

TEST(D3DXQuaternion, Slerp) {
  D3DXQUATERNION identity, q;
  D3DXQuaternionIdentity(&identity);
  const D3DXQUATERNION z90(0, 0, kS45, kS45);
  const float s22 = std::sin(D3DX_PI / 8), c22 = std::cos(D3DX_PI / 8);

  ExpectNear(*D3DXQuaternionSlerp(&q, &identity, &z90, 0.5f), {0, 0, s22, c22});
  // A third of 90 degrees is 30, and its half angle is 15 degrees, or pi / 12.
  ExpectNear(*D3DXQuaternionSlerp(&q, &identity, &z90, 1.0f / 3), {0, 0, std::sin(D3DX_PI / 12), std::cos(D3DX_PI / 12)});
  ExpectNear(*D3DXQuaternionSlerp(&q, &identity, &z90, 0.0f), identity);
  ExpectNear(*D3DXQuaternionSlerp(&q, &identity, &z90, 1.0f), z90);
  // -z90 is the same rotation: halfway is still 45 degrees, not the long way round.
  const D3DXQUATERNION negated = -z90;
  // The dot product with the identity is -kS45; the negative sign tells slerp to flip one input.
  ExpectNear(*D3DXQuaternionSlerp(&q, &identity, &negated, 0.5f), {0, 0, s22, c22});
  // Equal inputs: no division by sin(0).
  ExpectNear(*D3DXQuaternionSlerp(&q, &z90, &z90, 0.3f), z90);
  // In place.
  q = identity;
  // The output is also the first input, so its components must be read before they are replaced.
  ExpectNear(*D3DXQuaternionSlerp(&q, &q, &z90, 0.5f), {0, 0, s22, c22});
}

TEST(D3DXQuaternion, ConjugateInverseNormalizeAxisAngle) {
  const D3DXQUATERNION q(1, 2, 3, 4);
  D3DXQUATERNION r, identity;
  D3DXQuaternionIdentity(&identity);
  EXPECT_FLOAT_EQ(D3DXQuaternionLength(&q), std::sqrt(30.0f));
  EXPECT_EQ(*D3DXQuaternionConjugate(&r, &q), D3DXQUATERNION(-1, -2, -3, 4));
  // The inverse is the conjugate over the squared length, 1 + 4 + 9 + 16 = 30. The (0, 0, 0, 2)
  // case below tells this from dividing by the length: 2 / 4 = 0.5, not 1.
  ExpectNear(*D3DXQuaternionInverse(&r, &q), D3DXQUATERNION(-1, -2, -3, 4) / 30.0f);
  ExpectNear(q * r, identity);
  const D3DXQUATERNION twice(0, 0, 0, 2), zero(0, 0, 0, 0);
  ExpectNear(*D3DXQuaternionInverse(&r, &twice), {0, 0, 0, 0.5f});
  ExpectNear(*D3DXQuaternionNormalize(&r, &q), q / std::sqrt(30.0f));
  // Exact equality also rules out NaN from dividing by a zero length.
  EXPECT_EQ(*D3DXQuaternionNormalize(&r, &zero), zero);

  D3DXVECTOR3 axis;
  float angle = 0;
  const D3DXQUATERNION z90(0, 0, kS45, kS45);
  D3DXQuaternionToAxisAngle(&z90, &axis, &angle);
  // The axis is the vector part as stored, not normalised: its length is sin(angle / 2).
  ExpectNear(axis, {0, 0, kS45});
  EXPECT_NEAR(angle, D3DX_PI / 2, kTol);
  // A unit w that rounded past 1 still gives angle 0.
  const D3DXQUATERNION nearlyIdentity(0, 0, 0, std::nextafter(1.0f, 2.0f));
  D3DXQuaternionToAxisAngle(&nearlyIdentity, &axis, &angle);
  // The arc cosine of a value above 1 is NaN, which would fail here. The variable still held pi /
  // 2 from the call before, so the zero must have been written.
  EXPECT_EQ(angle, 0.0f);
}
