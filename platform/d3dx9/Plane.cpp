/*
 * Builds, normalizes, moves and intersects planes, a point lying on one when a * x + b * y + c * z
 * + d is 0.
 */
#include "Platform/D3DX9Math.h"

#include <cmath>

D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal) {
  *out = D3DXPLANE(normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal));
  return out;
}

D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2, const D3DXVECTOR3* v3) {
  const D3DXVECTOR3 e1 = *v2 - *v1, e2 = *v3 - *v1, p = *v1;
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, D3DXVec3Cross(&n, &e1, &e2));
  return D3DXPlaneFromPointNormal(out, &p, &n);
}

D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p) {
  const FLOAT len = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
  *out = len == 0.0f ? D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f) : *p / len;
  return out;
}

D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m) {
  D3DXVECTOR4 v(p->a, p->b, p->c, p->d);
  // The plane is multiplied as a row vector, so m has to be the inverse transpose of the matrix
  // that moves points.
  D3DXVec4Transform(&v, &v, m);
  *out = D3DXPLANE(v.x, v.y, v.z, v.w);
  return out;
}

D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* p, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2) {
  const D3DXVECTOR3 dir = *v2 - *v1;
  const FLOAT along = D3DXPlaneDotNormal(p, &dir);
  if (along == 0.0f) return nullptr;
  // t is counted from v1 and may leave 0..1: the plane z = 5 with ends at z 0 and 2 gives 5 / 2 =
  // 2.5.
  const FLOAT t = -D3DXPlaneDotCoord(p, v1) / along;
  *out = *v1 + dir * t;
  return out;
}
