/*
 * Builds and combines 4 x 4 matrices for row vectors: a point is multiplied from the left,
 * translation sits in the bottom row, and in a product the left factor acts first. The rotation,
 * view and projection builders write their elements directly, while D3DXMatrixTransformation and
 * the yaw-pitch-roll builder chain simpler matrices through products. Each function returns out so
 * that calls can be nested, except that D3DXMatrixInverse returns null for a singular matrix.
 * Multiply, transpose and inverse finish reading their inputs before writing, so out may be one of
 * them.
 */
#include "Platform/D3DX9Math.h"

#include <cmath>

namespace {

// Puts three rows into the upper 3 x 3 part and fills the rest as in the identity, so the result
// has no translation. Each row is the image of one unit axis.
D3DXMATRIX Rows(const D3DXVECTOR3& r0, const D3DXVECTOR3& r1, const D3DXVECTOR3& r2) {
  return D3DXMATRIX(r0.x, r0.y, r0.z, 0.0f, r1.x, r1.y, r1.z, 0.0f, r2.x, r2.y, r2.z, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

// The view matrix whose rows 0..2 hold the camera axes as columns and which moves eye to the origin.
D3DXMATRIX ViewFromAxes(const D3DXVECTOR3& x, const D3DXVECTOR3& y, const D3DXVECTOR3& z, const D3DXVECTOR3& eye) {
  // The bottom row is minus eye measured along each camera axis, because the move to the origin
  // comes before the turn into camera space. Multiplying eye itself by this matrix therefore gives
  // zero.
  return D3DXMATRIX(x.x, y.x, z.x, 0.0f, x.y, y.y, z.y, 0.0f, x.z, y.z, z.z, 0.0f, -D3DXVec3Dot(&x, &eye),
                    -D3DXVec3Dot(&y, &eye), -D3DXVec3Dot(&z, &eye), 1.0f);
}

// Returns by value so that D3DXMatrixTransformation can use it inside a product; Rotation below
// does the same.
D3DXMATRIX Translation(const D3DXVECTOR3& t) {
  D3DXMATRIX r;
  return *D3DXMatrixTranslation(&r, t.x, t.y, t.z);
}

D3DXMATRIX Rotation(const D3DXQUATERNION& q) {
  D3DXMATRIX r;
  return *D3DXMatrixRotationQuaternion(&r, &q);
}

}  // namespace

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
  // Built in a local because out may be m1 or m2, as in r *= x; writing in place would change
  // elements that later sums still read.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = m1->m[i][0] * m2->m[0][j] + m1->m[i][1] * m2->m[1][j] + m1->m[i][2] * m2->m[2][j] +
                  m1->m[i][3] * m2->m[3][j];
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, m1, m2);
  return D3DXMatrixTranspose(out, &r);
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
  return out;
}

// Cofactors from the 2 x 2 minors of the top two and bottom two rows, in double so that view
// matrices far from the origin invert without visible loss.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m) {
  // Working on a copy also lets out be the same matrix as m.
  double a[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a[i][j] = m->m[i][j];

  // s0 to s5 are the minors of rows 0 and 1, c0 to c5 those of rows 2 and 3. Each s pairs with the
  // c of the complementary columns: s0 uses columns 0 and 1, c5 columns 2 and 3.
  const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

  const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // The determinant is stored before the zero test, so a caller gets it even when there is no
  // inverse. In that case out is left untouched.
  if (determinant) *determinant = static_cast<FLOAT>(det);
  if (det == 0.0) return nullptr;
  const double k = 1.0 / det;

  // The transposed cofactors, not yet divided by the determinant. Rows of b use the minors with
  // their column left out: row 0 has no term from column 0 of a.
  const double b[4][4] = {
      {(a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3), (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3),
       (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3), (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3)},
      {(-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1), (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1),
       (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1), (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1)},
      {(a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0), (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0),
       (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0), (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0)},
      {(-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0), (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0),
       (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0), (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0)},
  };
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = static_cast<FLOAT>(b[i][j] * k);
  return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz) {
  *out = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
  return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z) {
  *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
  return out;
}

// A positive angle turns +y towards +z: at a quarter turn row 1, the image of +y, is (0, 0, 1).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, FLOAT angle) {
  const FLOAT s = std::sin(angle), c = std::cos(angle);
  *out = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return out;
}

// A positive angle turns +z towards +x, so the minus sign is in row 0 and not in row 2.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, FLOAT angle) {
  const FLOAT s = std::sin(angle), c = std::cos(angle);
  *out = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return out;
}

// A positive angle turns +x towards +y: at a quarter turn row 0 is (0, 1, 0).
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, FLOAT angle) {
  const FLOAT s = std::sin(angle), c = std::cos(angle);
  *out = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}

// The axis may have any length but zero, as it is normalized first; the formula holds only for a
// unit axis. For the axis (0, 0, 1) the rows reduce to those of D3DXMatrixRotationZ.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, FLOAT angle) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, axis);
  const FLOAT s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
  *out = Rows({t * n.x * n.x + c, t * n.x * n.y + s * n.z, t * n.x * n.z - s * n.y},
              {t * n.x * n.y - s * n.z, t * n.y * n.y + c, t * n.y * n.z + s * n.x},
              {t * n.x * n.z + s * n.y, t * n.y * n.z - s * n.x, t * n.z * n.z + c});
  return out;
}

// Expects a unit quaternion and does not normalize it; another length would bring scaling and skew
// into the rows. With z = w = 0.7071, a quarter turn about z, row 0 becomes (0, 1, 0).
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  const FLOAT x = q->x, y = q->y, z = q->z, w = q->w;
  *out = Rows({1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
              {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
              {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)});
  return out;
}

// Roll about z is applied first, then pitch about x, then yaw about y. Changing the order of the
// product gives a different orientation.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  D3DXMATRIX r, p, y;
  D3DXMatrixRotationZ(&r, roll);
  D3DXMatrixRotationX(&p, pitch);
  D3DXMatrixRotationY(&y, yaw);
  *out = r * p * y;
  return out;
}

// Chains the given parts in a fixed order: scaling about its centre and along its own axes,
// rotation about its centre, then translation. A null part is skipped, and without scaling its
// centre and rotation are ignored too. Scaling by 2 about x = 1 takes x = 3 to 2, then 4, then 5.
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation) {
  D3DXMATRIX r;
  D3DXMatrixIdentity(&r);
  if (scaling) {
    // Scaling alone is never inverted, so a zero factor (flat texture transforms) is fine.
    if (scalingCenter) r *= Translation(-*scalingCenter);
    if (scalingRotation) {
      D3DXQUATERNION back;
      // The conjugate is the inverse of a unit quaternion. It turns the scaling axes onto x, y and
      // z, and the rotation after the scaling turns them back.
      r *= Rotation(*D3DXQuaternionConjugate(&back, scalingRotation));
    }
    D3DXMATRIX s;
    r *= *D3DXMatrixScaling(&s, scaling->x, scaling->y, scaling->z);
    if (scalingRotation) r *= Rotation(*scalingRotation);
    if (scalingCenter) r *= Translation(*scalingCenter);
  }
  if (rotation) {
    if (rotationCenter) r *= Translation(-*rotationCenter);
    r *= Rotation(*rotation);
    if (rotationCenter) r *= Translation(*rotationCenter);
  }
  if (translation) r *= Translation(*translation);
  *out = r;
  return out;
}

// Scales about the origin, not about rotationCenter. A uniform factor acts alike in all
// directions, so no scaling rotation is needed.
D3DXMATRIX* D3DXMatrixAffineTransformation(D3DXMATRIX* out, FLOAT scaling, const D3DXVECTOR3* rotationCenter,
                                           const D3DXQUATERNION* rotation, const D3DXVECTOR3* translation) {
  const D3DXVECTOR3 s(scaling, scaling, scaling);
  return D3DXMatrixTransformation(out, nullptr, nullptr, &s, rotationCenter, rotation, translation);
}

// The camera looks along its +z. eye and at must differ, and up must not be parallel to the line
// between them, or the cross product has no direction.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  D3DXVECTOR3 x, y, z = *at - *eye;
  D3DXVec3Normalize(&z, &z);
  D3DXVec3Normalize(&x, D3DXVec3Cross(&x, up, &z));
  // z and x are perpendicular unit vectors, so y already has length 1.
  D3DXVec3Cross(&y, &z, &x);
  *out = ViewFromAxes(x, y, z, *eye);
  return out;
}

D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  // The right-handed view looks along -z, so z points from the target back to the eye; the
  // remaining steps match the left-handed version.
  D3DXVECTOR3 x, y, z = *eye - *at;
  D3DXVec3Normalize(&z, &z);
  D3DXVec3Normalize(&x, D3DXVec3Cross(&x, up, &z));
  D3DXVec3Cross(&y, &z, &x);
  *out = ViewFromAxes(x, y, z, *eye);
  return out;
}

// fovy is the full vertical angle in radians and aspect is width over height: 90 degrees gives
// yScale 1, and 16:9 then gives xScale 0.5625. The 1 in the last column copies view z into w for
// the divide.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  const FLOAT yScale = 1.0f / std::tan(fovy * 0.5f);
  const FLOAT xScale = yScale / aspect;
  // Depth after the divide is q * (z - zn) / z, which is 0 at zn and 1 at zf. zn and zf must
  // differ.
  const FLOAT q = zf / (zf - zn);
  *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
  return out;
}

// w and h are the size of the view at the near plane: a point at z = zn, x = w / 2 ends at 1 after
// the divide.
D3DXMATRIX* D3DXMatrixPerspectiveLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  const FLOAT q = zf / (zf - zn);
  *out = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
  return out;
}

// The off-centre shift sits in row 2, where it is multiplied by z, so the divide leaves it
// constant at every depth. With l = -r and b = -t it vanishes and the matrix equals the centred
// one.
D3DXMATRIX* D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf) {
  const FLOAT q = zf / (zf - zn);
  *out = D3DXMATRIX(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0, (l + r) / (l - r), (t + b) / (b - t), q, 1,
                    0, 0, -zn * q, 0);
  return out;
}

// w stays 1, so size does not change with distance and depth is linear: (z - zn) / (zf - zn).
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
  return out;
}

// With no divide by z, the off-centre shift is a plain translation in the bottom row.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf) {
  *out = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
                    (t + b) / (b - t), zn / (zn - zf), 1);
  return out;
}

D3DXMATRIX* D3DXMatrixReflect(D3DXMATRIX* out, const D3DXPLANE* plane) {
  D3DXPLANE p;
  // The formula p - 2 * (n.p + d) * n needs a unit normal. For the plane y = 2, that is (0, 1, 0,
  // -2), a point at y = 5 goes to -5 + 4 = -1. A reflection also reverses the winding of
  // triangles.
  D3DXPlaneNormalize(&p, plane);
  const FLOAT a = p.a, b = p.b, c = p.c, d = p.d;
  *out = D3DXMATRIX(1 - 2 * a * a, -2 * b * a, -2 * c * a, 0,  //
                    -2 * a * b, 1 - 2 * b * b, -2 * c * b, 0,  //
                    -2 * a * c, -2 * b * c, 1 - 2 * c * c, 0,  //
                    -2 * a * d, -2 * b * d, -2 * c * d, 1);
  return out;
}
