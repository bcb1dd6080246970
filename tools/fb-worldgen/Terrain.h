#pragma once
// The shape of the valley: one height function for the whole world and the water lines it is
// carved for. Everything that stands on the ground asks it.

#include <vector>

#include "common/Vec.h"

namespace fbworld {

using fbgen::Vec3;

struct Point2 {
  double x, y;
};

// The river's centre line from the foot of the rapids to the haze, and its half width there.
extern const std::vector<Point2> kRiverLine;
// The rapids from the pond's spill to the river.
extern const Point2 kRapidsTop, kRapidsFoot;
// Height of the waterfall's lip (x 95..125 at y 455): the notch floor and the sheet's top.
extern const double kLipZ;
// The railway's control points from the west park to the east park (z included).
extern const std::vector<Vec3> kRailLine;

struct RiverQuery {
  double distance;   // to the centre line
  double along;      // 0 at the first point, growing downstream (units)
  double halfWidth;  // of the channel there
  Point2 closest;
};

// Nearest point of the river's centre line.
RiverQuery QueryRiver(double x, double y);
// Terrain height at (x, y), anywhere in the world.
double TerrainHeight(double x, double y);
// Surface height of open water at (x, y), or a very low value where there is none.
double WaterLevel(double x, double y);
// Whether (x, y) lies inside the pond's shore line.
bool InPond(double x, double y);
// Rail point at arc length s (0 at the west park), and the total length.
Vec3 RailPoint(double s);
double RailLength();
// The escarpment's face line: y of the cliff foot at x.
double EscarpmentLine(double x);
// Terrain normal at (x, y) from central differences over step units.
Vec3 TerrainNormal(double x, double y, double step = 2.0);

}  // namespace fbworld
