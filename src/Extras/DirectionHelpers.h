#pragma once
// Directions from angles and back along the shorter arc, and a sign. Rotations are the math
// library's (row vectors); angles in radians. The box tests sit with the scene's geometry
// helpers (Scene/GeometryHelpers.h).

#include "Platform/D3DX9Math.h"

// (1, 0, 0) turned by elevation about y, then by azimuth about z.
D3DXVECTOR3 DirectionFromAngles(float azimuth, float elevation);
// a + (b - a) t with b - a taken the shorter way round.
float LerpAngle(float a, float b, float t);
// The direction between the two (normalised) by their azimuth and elevation, each the shorter way.
D3DXVECTOR3 InterpolateDirection(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t);
// -1 below 0, else +1.
float Sign(float x);
