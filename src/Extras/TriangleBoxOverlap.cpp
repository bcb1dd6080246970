#include "Extras/TriangleBoxOverlap.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kEps = 0.0001;

float& Component(D3DXVECTOR3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
float Component(const D3DXVECTOR3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Per axis: whether every component lies above -EPS, and whether every one lies below EPS.
struct SignAgreement {
  bool above[3] = {true, true, true}, below[3] = {true, true, true};
  void Add(const D3DXVECTOR3& v) {
    for (int axis = 0; axis < 3; ++axis) {
      const double value = Component(v, axis);
      above[axis] = above[axis] && value > -kEps;
      below[axis] = below[axis] && value < kEps;
    }
  }
};

// The part of the convex polygon p[0..n) (n up to 3) in the plane where axis equals value:
// the polygon itself when it lies there whole, else the points where it meets the plane.
int SliceAtPlane(D3DXVECTOR3* p, int n, int axis, float value) {
  if (std::all_of(p, p + n, [&](const D3DXVECTOR3& v) { return Component(v, axis) == value; })) return n;
  D3DXVECTOR3 out[3];
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (Component(p[i], axis) == value) out[kept++] = p[i];
  const int edges = n == 3 ? 3 : n - 1;
  for (int i = 0; i < edges && kept < 3; ++i) {
    const D3DXVECTOR3 &from = p[i], &to = p[(i + 1) % n];
    const float a = Component(from, axis) - value, b = Component(to, axis) - value;
    if (!((a < 0 && b > 0) || (a > 0 && b < 0))) continue;
    D3DXVECTOR3 q = from + (to - from) * (a / (a - b));
    Component(q, axis) = value;
    out[kept++] = q;
  }
  std::copy(out, out + kept, p);
  return kept;
}

}  // namespace

std::uint32_t FacePlaneOutcode(const D3DXVECTOR3& p) {
  std::uint32_t code = 0;
  if (p.x > 0.5f) code |= 0x01;
  if (p.x < -0.5f) code |= 0x02;
  if (p.y > 0.5f) code |= 0x04;
  if (p.y < -0.5f) code |= 0x08;
  if (p.z > 0.5f) code |= 0x10;
  if (p.z < -0.5f) code |= 0x20;
  return code;
}

std::uint32_t Bevel2dOutcode(const D3DXVECTOR3& p) {
  const float sums[12] = {p.x + p.y, p.x - p.y, -p.x + p.y, -p.x - p.y, p.x + p.z, p.x - p.z,
                          -p.x + p.z, -p.x - p.z, p.y + p.z, p.y - p.z, -p.y + p.z, -p.y - p.z};
  std::uint32_t code = 0;
  for (int i = 0; i < 12; ++i)
    if (sums[i] > 1.0f) code |= 1u << i;
  return code;
}

std::uint32_t Bevel3dOutcode(const D3DXVECTOR3& p) {
  const float sums[8] = {p.x + p.y + p.z, p.x + p.y - p.z, p.x - p.y + p.z, p.x - p.y - p.z,
                         -p.x + p.y + p.z, -p.x + p.y - p.z, -p.x - p.y + p.z, -p.x - p.y - p.z};
  std::uint32_t code = 0;
  for (int i = 0; i < 8; ++i)
    if (sums[i] > 1.5f) code |= 1u << i;
  return code;
}

std::uint32_t CheckPointOnLine(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, float t, std::uint32_t mask) {
  return FacePlaneOutcode(p1 + (p2 - p1) * t) & mask;
}

int CheckLine(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, std::uint32_t outcode) {
  // Face bit, its plane's axis and value, and the mask of the other faces.
  struct Face {
    std::uint32_t bit;
    int axis;
    float value;
    std::uint32_t mask;
  };
  static constexpr Face kFaces[6] = {{0x01, 0, 0.5f, 0x3E},  {0x02, 0, -0.5f, 0x3D}, {0x04, 1, 0.5f, 0x3B},
                                     {0x08, 1, -0.5f, 0x37}, {0x10, 2, 0.5f, 0x2F},  {0x20, 2, -0.5f, 0x1F}};
  for (const Face& face : kFaces) {
    if (!(outcode & face.bit)) continue;
    const float from = Component(p1, face.axis), to = Component(p2, face.axis);
    if (CheckPointOnLine(p1, p2, (face.value - from) / (to - from), face.mask) == 0) return 0;
  }
  return 1;
}

int PointInTriangle(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  // Within EPS: a triangle in an axis plane has a box of no depth there, and the point, found
  // on its plane, may miss that depth by rounding.
  for (int axis = 0; axis < 3; ++axis)
    if (Component(p, axis) > std::max({Component(a, axis), Component(b, axis), Component(c, axis)}) + kEps) return 1;
  for (int axis = 0; axis < 3; ++axis)
    if (Component(p, axis) < std::min({Component(a, axis), Component(b, axis), Component(c, axis)}) - kEps) return 1;
  D3DXVECTOR3 ab = a - b, ap = a - p, bc = b - c, bp = b - p, ca = c - a, cp = c - p, cross;
  SignAgreement signs;
  signs.Add(*D3DXVec3Cross(&cross, &ab, &ap));
  signs.Add(*D3DXVec3Cross(&cross, &bc, &bp));
  signs.Add(*D3DXVec3Cross(&cross, &ca, &cp));
  // Inside when the three agree in sign on every axis. An axis the triangle's normal is
  // perpendicular to has all three near zero and agrees either way, so agreement on one axis
  // alone would take in the whole bounding box of a triangle lying in an axis plane.
  for (int axis = 0; axis < 3; ++axis)
    if (!signs.above[axis] && !signs.below[axis]) return 1;
  return 0;
}

int TriangleIntersectsUnitCube(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  std::uint32_t va = FacePlaneOutcode(a), vb = FacePlaneOutcode(b), vc = FacePlaneOutcode(c);
  if (va == 0 || vb == 0 || vc == 0) return 0;
  if (va & vb & vc) return 1;
  va |= Bevel2dOutcode(a) << 8, vb |= Bevel2dOutcode(b) << 8, vc |= Bevel2dOutcode(c) << 8;
  if (va & vb & vc) return 1;
  va |= Bevel3dOutcode(a) << 24, vb |= Bevel3dOutcode(b) << 24, vc |= Bevel3dOutcode(c) << 24;
  if (va & vb & vc) return 1;
  if ((va & vb) == 0 && CheckLine(a, b, va | vb) == 0) return 0;
  if ((va & vc) == 0 && CheckLine(a, c, va | vc) == 0) return 0;
  if ((vb & vc) == 0 && CheckLine(b, c, vb | vc) == 0) return 0;
  // No vertex in the cube and no edge through it: the triangle meets the cube only if the cut
  // of its plane with the cube lies in it, and a diagonal then crosses that cut.
  D3DXVECTOR3 ab = a - b, ac = a - c, n;
  D3DXVec3Cross(&n, &ab, &ac);
  const float d = D3DXVec3Dot(&n, &a);
  const float signs[4][3] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}};
  for (const auto& s : signs) {
    const float denominator = n.x * s[0] + n.y * s[1] + n.z * s[2];
    if (std::fabs(double(denominator)) <= kEps) continue;
    const float t = d / denominator;
    if (std::fabs(double(t)) <= 0.5 && PointInTriangle(D3DXVECTOR3(t * s[0], t * s[1], t * s[2]), a, b, c) == 0)
      return 0;
  }
  return 1;
}

bool TriangleIntersectsBox(const D3DXVECTOR3& max, const D3DXVECTOR3& min, const D3DXVECTOR3& a,
                           const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  D3DXVECTOR3 p[3] = {a, b, c};
  int n = 3;
  bool flat[3];
  for (int axis = 0; axis < 3; ++axis) {
    flat[axis] = Component(max, axis) == Component(min, axis);
    // The scale would be infinite: keep the triangle's cut with the box's plane instead.
    if (flat[axis] && (n = SliceAtPlane(p, n, axis, Component(min, axis))) == 0) return false;
  }
  for (int i = n; i < 3; ++i) p[i] = p[n - 1];
  for (D3DXVECTOR3& v : p)
    for (int axis = 0; axis < 3; ++axis) {
      const float lo = Component(min, axis), hi = Component(max, axis);
      Component(v, axis) = flat[axis] ? 0.0f : (Component(v, axis) - (lo + hi) / 2) * (1 / (hi - lo));
    }
  return TriangleIntersectsUnitCube(p[0], p[1], p[2]) == 0;
}

bool TriangleIntersectsBox(const OverlapBox& box, const D3DXVECTOR3 (&triangle)[3]) {
  return TriangleIntersectsBox(box.max, box.min, triangle[0], triangle[1], triangle[2]);
}
