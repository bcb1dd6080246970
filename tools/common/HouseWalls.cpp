/*
 * Maps points on the four walls of box-shaped, turned houses to places in one shared light map,
 * and back. WallUv goes from wall to map and WallAt from map to wall; both take their layout from
 * WallSpan and Band, so a change there keeps the two in step. WallFrame places the same walls in
 * the world.
 */
#include "common/HouseWalls.h"

#include <algorithm>
#include <cmath>

namespace fbgen {

namespace {

constexpr double kGutterU = 0.008, kGutterV = 0.012;

double Perimeter(const HouseWalls& h) { return 4.0 * (h.hx + h.hy); }

// Start and width in u of wall w, gutters left out.
void WallSpan(const HouseWalls& h, int wall, double* start, double* span) {
  // Each wall has a gutter on both sides. For a square house each span is 0.936 / 4 = 0.234: wall
  // 0 covers 0.008 to 0.242 and wall 1 starts at 0.258.
  const double usable = 1 - 8 * kGutterU;
  double u = kGutterU;
  for (int w = 0; w < wall; ++w) u += WallWidth(h, w) / Perimeter(h) * usable + 2 * kGutterU;
  *start = u;
  *span = WallWidth(h, wall) / Perimeter(h) * usable;
}

// The gutter is a share of the whole map, not of the band, so a band keeps a positive height only
// up to 41 houses.
void Band(int house, int houses, double* top, double* bottom) {
  *top = static_cast<double>(house) / houses + kGutterV;
  *bottom = static_cast<double>(house + 1) / houses - kGutterV;
}

}  // namespace

double WallWidth(const HouseWalls& h, int wall) { return 2.0 * (wall % 2 ? h.hy : h.hx); }

// Each wall starts at the corner where the one before ends, counter-clockwise from above.
void WallFrame(const HouseWalls& h, int wall, Vec3* corner, Vec3* along, Vec3* normal) {
  const Vec3 X{std::cos(h.yaw), std::sin(h.yaw), 0}, Y{-std::sin(h.yaw), std::cos(h.yaw), 0};
  const Vec3 c{h.x, h.y, h.bottom};
  switch (wall) {
    case 0: *corner = c - X * h.hx - Y * h.hy, *along = X, *normal = -Y; break;
    case 1: *corner = c + X * h.hx - Y * h.hy, *along = Y, *normal = X; break;
    case 2: *corner = c + X * h.hx + Y * h.hy, *along = -X, *normal = Y; break;
    default: *corner = c - X * h.hx + Y * h.hy, *along = -Y, *normal = -X; break;
  }
}

void WallUv(const HouseWalls& h, int house, int houses, int wall, double along, double up, double* u, double* v) {
  double start, span, top, bottom;
  WallSpan(h, wall, &start, &span);
  Band(house, houses, &top, &bottom);
  *u = start + along / WallWidth(h, wall) * span;
  *v = bottom - up / h.height * (bottom - top);
}

WallPoint WallAt(const std::vector<HouseWalls>& houses, double u, double v) {
  const int n = static_cast<int>(houses.size());
  // Needs at least one house. The clamp keeps v = 1 in the last band.
  WallPoint p{std::clamp(static_cast<int>(std::floor(v * n)), 0, n - 1), 3, 0, 0};
  const HouseWalls& h = houses[static_cast<size_t>(p.house)];
  double top, bottom;
  Band(p.house, n, &top, &bottom);
  p.up = Clamp((bottom - v) / (bottom - top), 0, 1) * h.height;
  for (int w = 0; w < 4; ++w) {
    double start, span;
    WallSpan(h, w, &start, &span);
    // A wall reaches to the middle of the double gutter after it; wall 3 takes whatever is left,
    // so a wall is always found. In a square house u 0.249 gives wall 0's right edge and 0.251
    // wall 1's left edge.
    if (u < start + span + kGutterU || w == 3) {
      p.wall = w;
      p.along = Clamp((u - start) / span, 0, 1) * WallWidth(h, w);
      break;
    }
  }
  return p;
}

}  // namespace fbgen
