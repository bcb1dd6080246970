#include "Platform/D3DX9Math.h"

#include <algorithm>
#include <cmath>

D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
  *out = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f);
  return out;
}

FLOAT D3DXQuaternionLength(const D3DXQUATERNION* q) { return std::sqrt(D3DXQuaternionLengthSq(q)); }

D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  *out = D3DXQUATERNION(-q->x, -q->y, -q->z, q->w);
  return out;
}

D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  const FLOAT len = D3DXQuaternionLength(q);
  *out = len == 0.0f ? D3DXQUATERNION(0.0f, 0.0f, 0.0f, 0.0f) : *q / len;
  return out;
}

D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  const FLOAT lenSq = D3DXQuaternionLengthSq(q);
  D3DXQuaternionConjugate(out, q);
  *out /= lenSq;
  return out;
}

// With row vectors the rotation q1 then q2 is the Hamilton product q2 q1.
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2) {
  const D3DXQUATERNION a = *q2, b = *q1;
  *out = D3DXQUATERNION(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,  //
                        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,  //
                        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,  //
                        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  return out;
}

D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, FLOAT angle) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, axis);
  const FLOAT s = std::sin(angle * 0.5f);
  *out = D3DXQUATERNION(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
  return out;
}

// Takes the square root of the largest of w^2, x^2, y^2, z^2 to stay clear of cancellation.
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m) {
  const FLOAT trace = m->_11 + m->_22 + m->_33;
  FLOAT x, y, z, w;
  if (trace > 0.0f) {
    const FLOAT s = 2.0f * std::sqrt(trace + 1.0f);
    w = 0.25f * s;
    x = (m->_23 - m->_32) / s;
    y = (m->_31 - m->_13) / s;
    z = (m->_12 - m->_21) / s;
  } else if (m->_11 > m->_22 && m->_11 > m->_33) {
    const FLOAT s = 2.0f * std::sqrt(1.0f + m->_11 - m->_22 - m->_33);
    x = 0.25f * s;
    w = (m->_23 - m->_32) / s;
    y = (m->_12 + m->_21) / s;
    z = (m->_13 + m->_31) / s;
  } else if (m->_22 > m->_33) {
    const FLOAT s = 2.0f * std::sqrt(1.0f + m->_22 - m->_11 - m->_33);
    y = 0.25f * s;
    w = (m->_31 - m->_13) / s;
    x = (m->_12 + m->_21) / s;
    z = (m->_23 + m->_32) / s;
  } else {
    const FLOAT s = 2.0f * std::sqrt(1.0f + m->_33 - m->_11 - m->_22);
    z = 0.25f * s;
    w = (m->_12 - m->_21) / s;
    x = (m->_13 + m->_31) / s;
    y = (m->_23 + m->_32) / s;
  }
  *out = D3DXQUATERNION(x, y, z, w);
  return out;
}

// The product of the roll (z), pitch (x) and yaw (y) half-angle quaternions, expanded.
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  const FLOAT sy = std::sin(yaw * 0.5f), cy = std::cos(yaw * 0.5f);
  const FLOAT sp = std::sin(pitch * 0.5f), cp = std::cos(pitch * 0.5f);
  const FLOAT sr = std::sin(roll * 0.5f), cr = std::cos(roll * 0.5f);
  *out = D3DXQUATERNION(cy * sp * cr + sy * cp * sr,  //
                        sy * cp * cr - cy * sp * sr,  //
                        cy * cp * sr - sy * sp * cr,  //
                        cy * cp * cr + sy * sp * sr);
  return out;
}

D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2, FLOAT t) {
  FLOAT cosTheta = D3DXQuaternionDot(q1, q2);
  // q and -q are the same rotation; going towards the nearer one takes the shorter arc.
  const FLOAT sign = cosTheta < 0.0f ? -1.0f : 1.0f;
  cosTheta *= sign;
  FLOAT k1 = 1.0f - t, k2 = t;
  // Nearly equal rotations: sin(theta) vanishes, and the straight blend is as good.
  if (cosTheta < 0.9999f) {
    const FLOAT theta = std::acos(cosTheta);
    const FLOAT sinTheta = std::sin(theta);
    k1 = std::sin((1.0f - t) * theta) / sinTheta;
    k2 = std::sin(t * theta) / sinTheta;
  }
  *out = *q1 * k1 + *q2 * (k2 * sign);
  return out;
}

void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, FLOAT* angle) {
  if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
  // A unit w may round past 1.
  if (angle) *angle = 2.0f * std::acos(std::clamp(q->w, -1.0f, 1.0f));
}
