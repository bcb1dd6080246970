#pragma once
// world.bin: what the world generator hands to the light-map baker and the asset check: the
// heightfield of the terrain square and the objects that cast shadows.

#include <string>
#include <vector>

namespace fbgen {

// A shadow caster: an ellipsoid-ish blob (tree crown, rock, house) standing at (x, y, z).
struct Caster {
  float x, y, z;       // base
  float radius;        // horizontal radius
  float height;        // top above the base
};

struct WorldData {
  int samples = 0;       // heights per side
  float origin = 0;      // x and y of sample 0
  float spacing = 0;     // units between samples
  std::vector<float> heights;  // row-major, y rows
  std::vector<Caster> casters;

  // Bilinear terrain height at (x, y), clamped to the square.
  float HeightAt(float x, float y) const;
};

// Writes data to path (little-endian floats).
void SaveWorldData(const std::string& path, const WorldData& data);
// Reads path; throws std::runtime_error when it cannot.
WorldData LoadWorldData(const std::string& path);

}  // namespace fbgen
