/*
 * Answers ground-height queries from two sampled surfaces and stores the world's data in one flat
 * binary file. GroundAt takes the far hills' ring grid where FarHillsCoordinates accepts the point
 * and the square grid elsewhere; both interpolate bilinearly. SaveWorldData and LoadWorldData must
 * agree block for block: numbers and structs go out as raw memory with no version mark, so a
 * change to the order or to a stored struct's layout must reach both functions and makes existing
 * files unusable.
 */
#include "common/WorldData.h"

#include "common/FarHills.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace fbgen {

float WorldData::HeightAt(float x, float y) const {
  // Points outside the grid take its edge height. Stopping just short of the last sample keeps ix
  // + 1 valid: with 5 samples the limit is 3.999, so ix is 3 and its neighbour 4. The grid needs
  // at least 2 samples a side.
  float fx = std::clamp((x - origin) / spacing, 0.0f, samples - 1.001f);
  float fy = std::clamp((y - origin) / spacing, 0.0f, samples - 1.001f);
  int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  float tx = fx - ix, ty = fy - iy;
  auto h = [&](int i, int j) { return heights[static_cast<size_t>(j) * samples + i]; };
  float a = h(ix, iy) + (h(ix + 1, iy) - h(ix, iy)) * tx;
  float b = h(ix, iy + 1) + (h(ix + 1, iy + 1) - h(ix, iy + 1)) * tx;
  return a + (b - a) * ty;
}

float WorldData::FarHillsHeightAt(double i, double t) const {
  const double fj = std::clamp(t, 0.0, 1.0) * kFarHillsRings;
  // At t = 1 the cap picks the last interval with tj = 1, which yields the outermost row without
  // reading past it; the array holds kFarHillsRings + 1 rows.
  const int j = std::min(static_cast<int>(fj), kFarHillsRings - 1);
  // fmod keeps the sign of i, so -0.25 becomes kFarHillsAround - 0.25, between the last column and
  // the first.
  const double w = std::fmod(i, kFarHillsAround), fi = w < 0 ? w + kFarHillsAround : w;
  // Adding kFarHillsAround to a tiny negative w can round to kFarHillsAround itself; the cap then
  // gives ti = 1 and i1 = 0, which is column 0 as wanted.
  const int i0 = std::min(static_cast<int>(fi), kFarHillsAround - 1), i1 = (i0 + 1) % kFarHillsAround;
  const double ti = fi - i0, tj = fj - j;
  auto h = [&](int a, int b) { return static_cast<double>(farHills[static_cast<size_t>(b) * kFarHillsAround + a]); };
  const double lo = h(i0, j) + (h(i1, j) - h(i0, j)) * ti, hi = h(i0, j + 1) + (h(i1, j + 1) - h(i0, j + 1)) * ti;
  return static_cast<float>(lo + (hi - lo) * tj);
}

float WorldData::GroundAt(double x, double y) const {
  double i, t;
  // The order of the tests matters: i and t are used only after FarHillsCoordinates has returned
  // true, and without far hills the square grid answers everywhere.
  if (farHills.empty() || !FarHillsCoordinates(x, y, &i, &t)) return HeightAt(static_cast<float>(x), static_cast<float>(y));
  return FarHillsHeightAt(i, t);
}

void SaveWorldData(const std::string& path, const WorldData& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  int32_t head[2] = {data.samples, static_cast<int32_t>(data.casters.size())};
  float geo[2] = {data.origin, data.spacing};
  std::fwrite(head, sizeof head, 1, f);
  std::fwrite(geo, sizeof geo, 1, f);
  // The number of heights is not written, as the loader derives it from samples. The vector must
  // hold exactly samples * samples floats, or the blocks after it shift: 5 samples mean 25 floats,
  // 100 bytes.
  std::fwrite(data.heights.data(), sizeof(float), data.heights.size(), f);
  std::fwrite(data.casters.data(), sizeof(Caster), data.casters.size(), f);
  float rapids[4] = {data.rapidsTop[0], data.rapidsTop[1], data.rapidsFoot[0], data.rapidsFoot[1]};
  int32_t rings = static_cast<int32_t>(data.rings.size());
  std::fwrite(rapids, sizeof rapids, 1, f);
  std::fwrite(&rings, sizeof rings, 1, f);
  std::fwrite(data.rings.data(), sizeof(FoamRing), data.rings.size(), f);
  int32_t tunnels = static_cast<int32_t>(data.tunnels.size());
  std::fwrite(&tunnels, sizeof tunnels, 1, f);
  std::fwrite(data.tunnels.data(), sizeof(TunnelMouth), data.tunnels.size(), f);
  int32_t houses = static_cast<int32_t>(data.houses.size());
  std::fwrite(&houses, sizeof houses, 1, f);
  std::fwrite(data.houses.data(), sizeof(HouseWalls), data.houses.size(), f);
  int32_t far = static_cast<int32_t>(data.farHills.size());
  std::fwrite(&far, sizeof far, 1, f);
  std::fwrite(data.farHills.data(), sizeof(float), data.farHills.size(), f);
  int32_t cliff[2] = {data.cliffColumns, static_cast<int32_t>(data.cliff.size())};
  std::fwrite(cliff, sizeof cliff, 1, f);
  std::fwrite(data.cliff.data(), sizeof(CliffPoint), data.cliff.size(), f);
  // The stream's error flag is sticky, so one check covers the writes above. It must be read
  // before fclose, which ends the stream and can itself fail while flushing.
  bool ok = std::ferror(f) == 0;
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

WorldData LoadWorldData(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read " + path);
  WorldData d;
  int32_t head[2];
  float geo[2];
  bool ok = std::fread(head, sizeof head, 1, f) == 1 && std::fread(geo, sizeof geo, 1, f) == 1;
  if (ok && head[0] > 1 && head[1] >= 0) {
    d.samples = head[0];
    d.origin = geo[0];
    d.spacing = geo[1];
    d.heights.resize(static_cast<size_t>(d.samples) * d.samples);
    d.casters.resize(static_cast<size_t>(head[1]));
    ok = std::fread(d.heights.data(), sizeof(float), d.heights.size(), f) == d.heights.size() &&
         std::fread(d.casters.data(), sizeof(Caster), d.casters.size(), f) == d.casters.size();
    float rapids[4];
    int32_t rings = -1;
    // Counts are checked before they size an array. The limits here and below (4096 rings, 64
    // tunnels, 64 houses) live only in the loader, so raise them when a world needs more.
    ok = ok && std::fread(rapids, sizeof rapids, 1, f) == 1 && std::fread(&rings, sizeof rings, 1, f) == 1 && rings >= 0 &&
         rings < 4096;
    if (ok) {
      d.rapidsTop[0] = rapids[0];
      d.rapidsTop[1] = rapids[1];
      d.rapidsFoot[0] = rapids[2];
      d.rapidsFoot[1] = rapids[3];
      d.rings.resize(static_cast<size_t>(rings));
      int32_t tunnels = -1;
      ok = std::fread(d.rings.data(), sizeof(FoamRing), d.rings.size(), f) == d.rings.size() &&
           std::fread(&tunnels, sizeof tunnels, 1, f) == 1 && tunnels >= 0 && tunnels < 64;
      if (ok) {
        d.tunnels.resize(static_cast<size_t>(tunnels));
        int32_t houses = -1;
        ok = std::fread(d.tunnels.data(), sizeof(TunnelMouth), d.tunnels.size(), f) == d.tunnels.size() &&
             std::fread(&houses, sizeof houses, 1, f) == 1 && houses >= 0 && houses < 64;
        if (ok) {
          d.houses.resize(static_cast<size_t>(houses));
          int32_t far = -1;
          // The far hills come whole or not at all, since FarHillsHeightAt indexes them without
          // checking the size.
          ok = std::fread(d.houses.data(), sizeof(HouseWalls), d.houses.size(), f) == d.houses.size() &&
               std::fread(&far, sizeof far, 1, f) == 1 &&
               (far == 0 || far == static_cast<int32_t>(kFarHillsAround) * (kFarHillsRings + 1));
          if (ok) {
            d.farHills.resize(static_cast<size_t>(far));
            int32_t cliff[2] = {-1, -1};
            // Cliff points must fill a rectangle of at least 2 columns and 2 rows: 10 points in 5
            // columns pass, 12 do not.
            ok = std::fread(d.farHills.data(), sizeof(float), d.farHills.size(), f) == d.farHills.size() &&
                 std::fread(cliff, sizeof cliff, 1, f) == 1 && cliff[0] >= 0 && cliff[1] >= 0 && cliff[1] <= (1 << 20) &&
                 (cliff[1] == 0 || (cliff[0] > 1 && cliff[1] % cliff[0] == 0 && cliff[1] / cliff[0] > 1));
            if (ok) {
              d.cliffColumns = cliff[0];
              d.cliff.resize(static_cast<size_t>(cliff[1]));
              // The file must end right after the last block; a leftover byte means its layout
              // differs from the one read here.
              ok = std::fread(d.cliff.data(), sizeof(CliffPoint), d.cliff.size(), f) == d.cliff.size() && std::fgetc(f) == EOF;
            }
          }
        }
      }
    }
  } else {
    ok = false;
  }
  // Failed reads and checks above only clear ok, so the file is closed here before the throw.
  std::fclose(f);
  if (!ok) throw std::runtime_error("malformed world data " + path);
  return d;
}

}  // namespace fbgen
