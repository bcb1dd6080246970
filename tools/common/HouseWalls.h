#pragma once
// The plaster walls of the hamlet's houses and their place in LM_houses: the world generator gives
// the walls their UV1 by these rules and the baker lights each texel where it lies on a wall.
// House k of n takes the band v k/n .. (k+1)/n, the wall's top at the band's top; its four walls
// run round it in u (0: the -y face, 1: +x, 2: +y, 3: -x, each left to right seen from outside),
// a gutter between them so that filtering never mixes two walls.

#include <vector>

#include "common/Vec.h"
#include "common/WorldData.h"

namespace fbgen {

// Where on a house a light-map texel lies.
struct WallPoint {
  int house, wall;
  double along, up;  // from the wall's foot at its left edge seen from outside
};

// Width of wall w of house h.
double WallWidth(const HouseWalls& h, int wall);
// Wall w's left foot corner in the world, the unit direction along it and its outward normal.
void WallFrame(const HouseWalls& h, int wall, Vec3* corner, Vec3* along, Vec3* normal);
// The light-map coordinates of a point on wall w of house k of n.
void WallUv(const HouseWalls& h, int house, int houses, int wall, double along, double up, double* u, double* v);
// The wall point a light-map texel shows; gutter texels take the nearest wall edge.
WallPoint WallAt(const std::vector<HouseWalls>& houses, double u, double v);

}  // namespace fbgen
