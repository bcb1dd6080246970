#pragma once
// The far hills: a ring from the terrain square's edge (|x| or |y| 2048) out to r 7000. Its grid
// walks the square's edge in 16-unit steps, so its inner rim meets the outer ground's vertices,
// and runs out along the line from the centre through each of those points. The world generator
// builds the mesh and world.bin's far-hills heights on it; the baker lights LM_farhills on it
// (UV1: u = i / kFarHillsAround, v = t).

#include "common/Vec.h"

namespace fbgen {

constexpr int kFarHillsSectors = 16;
constexpr int kFarHillsSegments = 64;  // a sector's steps round the ring
constexpr int kFarHillsAround = kFarHillsSectors * kFarHillsSegments;
constexpr int kFarHillsRings = 28;     // steps outward
constexpr double kFarHillsEdge = 2048, kFarHillsOuter = 7000;

// The point of the square's edge at step i round it (fractional; from (2048, 0) counter-clockwise).
Vec3 FarHillsRim(double i);
// x, y of grid point (i, t), t 0 at the rim to 1 at r 7000 (z 0).
Vec3 FarHillsPoint(double i, double t);
// The inverse: grid coordinates of (x, y); false inside the square.
bool FarHillsCoordinates(double x, double y, double* i, double* t);
// What the ring rises into beyond 3000 units, above the low-passed ground: three ridgelines,
// each higher than the one before it, parting south-west where the river leaves the valley.
double FarRidges(double x, double y);

}  // namespace fbgen
