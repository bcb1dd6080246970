#pragma once
// world.bin: what the world generator hands to the light-map baker and the asset check: the
// heightfield of the terrain square, the objects that cast shadows, the rapids' end points, the
// foam rings round the river rocks, the tunnel mouths, the houses' walls, the far hills'
// heights and the escarpment's face.

#include <cstdint>
#include <string>
#include <vector>

namespace fbgen {

// A shadow caster: an ellipsoid-ish blob (tree crown, rock, house) standing at (x, y, z).
struct Caster {
  float x, y, z;       // base
  float radius;        // horizontal radius
  float height;        // top above the base
};

// A foam ring on the river round a rock: the rock's centre and radius (the ring starts there).
// Ring k takes cell (k % 4, k / 4) of the 4 x 3 cells above the rapids strip in LM_rapids and
// A_foam_low.
struct FoamRing {
  float x, y;
  float radius;
};

// A tunnel's mouth: the rail point at the portal, the unit direction into the hill (x, y) and the
// lining's radius about a line 5 above the rail. Ground inside the lining gets no light.
struct TunnelMouth {
  float x, y, z;
  float inX, inY;
  float radius;
};

// A house's plaster storey: the centre of its footprint, its turn about +Z, half sizes along its
// own x and y, the walls' foot and height, and its own entry among the casters (which stands for
// the whole house and must not shade the house's own walls).
struct HouseWalls {
  float x, y, yaw;
  float hx, hy;
  float bottom, height;
  int32_t caster;
};

// A point of the escarpment's face or its cap, on the grid its light map LM_cliff spans.
struct CliffPoint {
  float p[3];
  float n[3];
};

struct WorldData {
  int samples = 0;       // heights per side
  float origin = 0;      // x and y of sample 0
  float spacing = 0;     // units between samples
  std::vector<float> heights;  // row-major, y rows
  std::vector<Caster> casters;
  // The rapids' centre line, from the pond's spill (top) to the river (foot), in x, y.
  float rapidsTop[2] = {0, 0}, rapidsFoot[2] = {0, 0};
  std::vector<FoamRing> rings;
  std::vector<TunnelMouth> tunnels;
  std::vector<HouseWalls> houses;  // in the order of their bands in LM_houses
  // Heights at the far hills' grid points (FarHills.h): kFarHillsRings + 1 rows outward of
  // kFarHillsAround, empty when the file holds none.
  std::vector<float> farHills;
  // The escarpment (all its pieces) on its light map's grid: cliffColumns points along x from
  // u 0 to 1 per row, the rows from the face's foot (v 0) up to its rim and back over the cap
  // (v 1); empty when the file holds none.
  int32_t cliffColumns = 0;
  std::vector<CliffPoint> cliff;

  // Bilinear terrain height at (x, y), clamped to the square.
  float HeightAt(float x, float y) const;
  // Far hills' height at grid coordinates (i round, wrapping; t 0..1 outward), bilinear.
  float FarHillsHeightAt(double i, double t) const;
  // Ground height anywhere: the square's heightfield, beyond it the far hills (to r 7000).
  float GroundAt(double x, double y) const;
};

// Writes data to path (little-endian floats).
void SaveWorldData(const std::string& path, const WorldData& data);
// Reads path; throws std::runtime_error when it cannot.
WorldData LoadWorldData(const std::string& path);

}  // namespace fbgen
