/*
 * Does the vector arithmetic for two, three and four components: lengths, blends, component-wise
 * bounds, a spline and matrix transforms. Vectors are rows multiplied from the left, so a matrix
 * keeps its translation in the fourth row. Point transforms funnel into D3DXVec4Transform: the
 * smaller vectors are widened with w = 1, and the Coord variants then divide by the resulting w.
 * The Normal variants bypass that path and read just the upper-left block. Functions that fill an
 * out vector also return it, so calls can be nested.
 */
#include "Platform/D3DX9Math.h"

#include <algorithm>
#include <cmath>

// Outputs may alias inputs, so each function reads everything before it writes.

FLOAT D3DXVec2Length(const D3DXVECTOR2* v) { return std::sqrt(D3DXVec2LengthSq(v)); }

D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v) {
  // The zero length is caught before the divide, so a zero vector stays zero instead of becoming
  // NaN. Otherwise (3, 4) has length 5 and gives (0.6, 0.8).
  const FLOAT len = D3DXVec2Length(v);
  *out = len == 0.0f ? D3DXVECTOR2(0.0f, 0.0f) : *v / len;
  return out;
}

// s is not clamped: 0 gives v1, 1 gives v2, and values outside that range extrapolate. From 1 to 3
// with s = 2 the result is 5.
D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* out, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2, FLOAT s) {
  *out = *v1 + (*v2 - *v1) * s;
  return out;
}

// Each component is chosen on its own, so the result may equal neither input: (1, 5) and (3, 2)
// give (1, 2).
D3DXVECTOR2* D3DXVec2Minimize(D3DXVECTOR2* out, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2) {
  *out = D3DXVECTOR2(std::min(v1->x, v2->x), std::min(v1->y, v2->y));
  return out;
}

D3DXVECTOR2* D3DXVec2Maximize(D3DXVECTOR2* out, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2) {
  *out = D3DXVECTOR2(std::max(v1->x, v2->x), std::max(v1->y, v2->y));
  return out;
}

D3DXVECTOR4* D3DXVec2Transform(D3DXVECTOR4* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  const D3DXVECTOR4 p(v->x, v->y, 0.0f, 1.0f);
  return D3DXVec4Transform(out, &p, m);
}

D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  // The full four-component result is needed here because w, the divisor, has no place in out.
  D3DXVECTOR4 p;
  D3DXVec2Transform(&p, v, m);
  *out = D3DXVECTOR2(p.x / p.w, p.y / p.w);
  return out;
}

// Leaving out the fourth row makes directions ignore translation. The result is not renormalised,
// so a matrix that scales by 2 doubles the length.
D3DXVECTOR2* D3DXVec2TransformNormal(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR2(v->x * m->_11 + v->y * m->_21, v->x * m->_12 + v->y * m->_22);
  return out;
}

FLOAT D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(D3DXVec3LengthSq(v)); }

// The order of the operands sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping
// them gives (0, 0, -1).
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2) {
  *out = D3DXVECTOR3(v1->y * v2->z - v1->z * v2->y, v1->z * v2->x - v1->x * v2->z,
                     v1->x * v2->y - v1->y * v2->x);
  return out;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  const FLOAT len = D3DXVec3Length(v);
  *out = len == 0.0f ? D3DXVECTOR3(0.0f, 0.0f, 0.0f) : *v / len;
  return out;
}

D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2, FLOAT s) {
  *out = *v1 + (*v2 - *v1) * s;
  return out;
}

D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2) {
  *out = D3DXVECTOR3(std::min(v1->x, v2->x), std::min(v1->y, v2->y), std::min(v1->z, v2->z));
  return out;
}

D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2) {
  *out = D3DXVECTOR3(std::max(v1->x, v2->x), std::max(v1->y, v2->y), std::max(v1->z, v2->z));
  return out;
}

// The curve runs from v1 at s = 0 to v2 at s = 1; v0 and v3 only shape the tangents, which are (v2
// - v0) / 2 and (v3 - v1) / 2 at the ends. For components 0, 0, 1, 0 and s = 0.5 the result is
// 0.5625.
D3DXVECTOR3* D3DXVec3CatmullRom(D3DXVECTOR3* out, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1,
                                const D3DXVECTOR3* v2, const D3DXVECTOR3* v3, FLOAT s) {
  const FLOAT s2 = s * s;
  const FLOAT s3 = s2 * s;
  *out = 0.5f * (2.0f * *v1 + (*v2 - *v0) * s + (2.0f * *v0 - 5.0f * *v1 + 4.0f * *v2 - *v3) * s2 +
                 (3.0f * *v1 - *v0 - 3.0f * *v2 + *v3) * s3);
  return out;
}

D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  const D3DXVECTOR4 p(*v, 1.0f);
  return D3DXVec4Transform(out, &p, m);
}

D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 p;
  D3DXVec3Transform(&p, v, m);
  *out = D3DXVECTOR3(p.x / p.w, p.y / p.w, p.z / p.w);
  return out;
}

D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR3(v->x * m->_11 + v->y * m->_21 + v->z * m->_31,
                     v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                     v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
  return out;
}

FLOAT D3DXVec4Length(const D3DXVECTOR4* v) { return std::sqrt(D3DXVec4LengthSq(v)); }

D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v) {
  // w counts towards the length like the other components, so (1, 1, 1, 1) has length 2 and
  // becomes 0.5 throughout.
  const FLOAT len = D3DXVec4Length(v);
  *out = len == 0.0f ? D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f) : *v / len;
  return out;
}

D3DXVECTOR4* D3DXVec4Lerp(D3DXVECTOR4* out, const D3DXVECTOR4* v1, const D3DXVECTOR4* v2, FLOAT s) {
  *out = *v1 + (*v2 - *v1) * s;
  return out;
}

D3DXVECTOR4* D3DXVec4Minimize(D3DXVECTOR4* out, const D3DXVECTOR4* v1, const D3DXVECTOR4* v2) {
  *out = D3DXVECTOR4(std::min(v1->x, v2->x), std::min(v1->y, v2->y), std::min(v1->z, v2->z),
                     std::min(v1->w, v2->w));
  return out;
}

D3DXVECTOR4* D3DXVec4Maximize(D3DXVECTOR4* out, const D3DXVECTOR4* v1, const D3DXVECTOR4* v2) {
  *out = D3DXVECTOR4(std::max(v1->x, v2->x), std::max(v1->y, v2->y), std::max(v1->z, v2->z),
                     std::max(v1->w, v2->w));
  return out;
}

D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  // The sums are gathered here because each column needs all four inputs; storing x early would
  // spoil the later columns when out is v.
  FLOAT r[4];
  for (int c = 0; c < 4; ++c)
    r[c] = v->x * m->m[0][c] + v->y * m->m[1][c] + v->z * m->m[2][c] + v->w * m->m[3][c];
  *out = D3DXVECTOR4(r);
  return out;
}
