/*
 * Turns azimuth and elevation into direction vectors and blends two directions by blending their
 * angles, so the result stays unit length up to rounding.
 */
#include "Extras/DirectionHelpers.h"

#include "Scene/GeometryHelpers.h"

#include <cmath>

D3DXVECTOR3 DirectionFromAngles(float azimuth, float elevation) {
  D3DXMATRIX y, z, m;
  D3DXMatrixRotationY(&y, elevation);
  D3DXMatrixRotationZ(&z, azimuth);
  D3DXMatrixMultiply(&m, &y, &z);
  const D3DXVECTOR3 x(1, 0, 0);
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &x, &m);
  return out;
}

float LerpAngle(float a, float b, float t) {
  float d = b - a;
  // With a = 3 and b = -3, d = -6 becomes 6.283 - 6 = 0.283, so t = 1 gives 3.283, the same
  // direction as -3; results can leave the -pi to pi range.
  if (std::fabs(d) > 3.1415927f) d = (6.2831855f - std::fabs(d)) * (d < 0 ? 1.0f : -1.0f);
  return a + d * t;
}

D3DXVECTOR3 InterpolateDirection(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t) {
  D3DXVECTOR3 a, b;
  D3DXVec3Normalize(&a, &from);
  D3DXVec3Normalize(&b, &to);
  float azimuthA, elevationA, azimuthB, elevationB;
  DirectionToAngles(a, &azimuthA, &elevationA);
  DirectionToAngles(b, &azimuthB, &elevationB);
  return DirectionFromAngles(LerpAngle(azimuthA, azimuthB, t), LerpAngle(elevationA, elevationB, t));
}

float Sign(float x) { return x < 0 ? -1.0f : 1.0f; }
