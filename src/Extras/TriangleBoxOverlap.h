#pragma once
// Whether a triangle and an axis-aligned box share a point: the box is mapped onto the unit
// cube centred at the origin, and the triangle is tested against that cube by rejections
// against its face, edge-bevel and corner-bevel planes, then its edges against the faces, then
// the cube's four diagonals against the triangle.

#include "Platform/D3DX9Math.h"

#include <cstdint>

struct OverlapBox {
  D3DXVECTOR3 min, max;
};

// True when the triangle touches or enters the box. A box of no extent on an axis is the
// triangle's cut with that plane tested against the rest of the box.
bool TriangleIntersectsBox(const OverlapBox& box, const D3DXVECTOR3 (&triangle)[3]);
bool TriangleIntersectsBox(const D3DXVECTOR3& max, const D3DXVECTOR3& min, const D3DXVECTOR3& a,
                           const D3DXVECTOR3& b, const D3DXVECTOR3& c);
// 0 when the triangle touches or enters the cube [-0.5, 0.5]^3, 1 when it does not.
int TriangleIntersectsUnitCube(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c);

// Bits 0-5: outside x = 0.5, x = -0.5, y = 0.5, y = -0.5, z = 0.5, z = -0.5.
std::uint32_t FacePlaneOutcode(const D3DXVECTOR3& p);
// Bits 0-11: beyond x+y, x-y, -x+y, -x-y, x+z, x-z, -x+z, -x-z, y+z, y-z, -y+z, -y-z = 1.
std::uint32_t Bevel2dOutcode(const D3DXVECTOR3& p);
// Bits 0-7: beyond x+y+z, x+y-z, x-y+z, x-y-z, -x+y+z, -x+y-z, -x-y+z, -x-y-z = 1.5.
std::uint32_t Bevel3dOutcode(const D3DXVECTOR3& p);
// 0 when the segment crosses one of the faces named by the face bits of outcode (the OR of
// its ends' outcodes) inside that face, else 1.
int CheckLine(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, std::uint32_t outcode);
// The face outcode of p1 + t (p2 - p1), masked.
std::uint32_t CheckPointOnLine(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, float t, std::uint32_t mask);
// 0 when p, a point of the triangle's plane, lies in the triangle (edges included), else 1.
int PointInTriangle(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c);
