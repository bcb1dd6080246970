#include "Landscape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <meshoptimizer.h>
#include <stdexcept>
#include <tuple>

#include "Shapes.h"
#include "Terrain.h"
#include "common/Clearance.h"
#include "common/FarHills.h"
#include "common/GroundBudget.h"
#include "common/HouseWalls.h"
#include "common/Look.h"
#include "common/Noise.h"
#include "common/Pcg32.h"
#include "common/Seed.h"

namespace fbworld {

using fbgen::Clamp;
using fbgen::Cross;
using fbgen::Length;
using fbgen::Normalize;
using fbgen::Pcg32;
using fbgen::SeedFor;
using fbgen::Smoothstep;

namespace {

constexpr double kPi = 3.14159265358979323846;
// How far the drawn valley ground may depart from the terrain's height where its grid is coarsened.
constexpr double kGroundFlatness = 0.1;
// The foams' texture scrolls by -0.3 a second along v (the shipped foam speed): their v
// coordinates are laid out against that rate.
constexpr double kFoamSpeed = -0.3;
// Units a second: the rapids' current, and the falls' water leaving the lip and its gravity.
constexpr double kRapidsCurrent = 5, kLipSpeed = 3, kGravity = 32;

// Seconds the falls' water takes to drop h below the lip.
double FallTime(double h) { return (std::sqrt(kLipSpeed * kLipSpeed + 2 * kGravity * std::max(h, 0.0)) - kLipSpeed) / kGravity; }

std::string Num(int n) {
  char b[12];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

MapSpec Map(const std::string& type, const std::string& tex, int channel = 0, bool clamp = false) {
  return {type, tex + ".dds", channel, clamp};
}

void AddMaterials(SceneBuilder& s) {
  auto basicBump = [&](const std::string& name, const std::string& tex, const std::string& bump, Vec3 diffuse = {1, 1, 1}) {
    s.AddMaterial({name, {Map("Diffuse", "T_" + tex), Map("Bump", bump)}, diffuse});
  };
  s.AddMaterial({"Terrain_valley",
                 {Map("Diffuse", "T_rock_cliff"), Map("Diffuse2", "T_grass_meadow"), Map("Diffuse3", "T_earth_pebbles"),
                  Map("Alpha", "LM_terrain_inner", 1, true), Map("Light", "LM_terrain_inner", 1, true)}});
  s.AddMaterial({"Terrain_outer",
                 {Map("Diffuse", "T_rock_cliff"), Map("Diffuse2", "T_grass_dry"), Map("Light", "LM_terrain_outer", 1, true)},
                 fbgen::kOuterTint, false, 0, R"({"diffuseMixMode":"MULTIPLY","diffuseMixIndex":1})"});
  s.AddMaterial({"Far_hills", {Map("Diffuse", "T_rock_cliff"), Map("Diffuse2", "T_grass_dry"), Map("Light", "LM_farhills", 1, true)}});
  s.AddMaterial({"Pondbed", {Map("Diffuse", "T_rock_boulder"), Map("Diffuse2", "T_earth_pebbles"), Map("Light", "LM_pond", 1, true)}});
  s.AddMaterial({"Riverbed",
                 {Map("Diffuse", "T_earth_pebbles"), Map("Diffuse2", "T_silt"), Map("Alpha", "A_terrain_inner", 1, true),
                  Map("Light", "LM_terrain_inner", 1, true)}});
  // The rocks have no light map: their material carries the light of where they lie, the sky's
  // fill and the sunlit ground's bounce on their shaded side, and in the hills' shadow the sun
  // kept off them (a quarter of it, for the sky round the sun).
  s.AddMaterial({"Rock_granite", {Map("Diffuse", "T_rock_boulder"), Map("Bump", "N_rock_boulder")}, {1, 1, 1}, false, 0, "", 1.6});
  s.AddMaterial({"Rock_granite_shaded", {Map("Diffuse", "T_rock_boulder"), Map("Bump", "N_rock_boulder")}, {0.25, 0.25, 0.25}, false, 0,
                 "", 1.4 / 0.25});
  // The escarpment's pieces share one light map; the wet rock behind the falls is its own.
  s.AddMaterial({"Cliff_stone", {Map("Diffuse", "T_cliff_face"), Map("Bump", "N_cliff_face"), Map("Light", "LM_cliff", 1, true)}});
  s.AddMaterial({"Cliff_wet", {Map("Diffuse", "T_cliff_wet"), Map("Bump", "N_cliff_face"), Map("Light", "LM_cliff", 1, true)}});
  basicBump("Rock_wet", "cliff_wet", "N_cliff_face");
  basicBump("Bark_birch", "bark_birch", "N_bark_birch");
  basicBump("Bark_pine", "bark_pine", "N_bark_pine");
  basicBump("Roof_tiles", "roof_tiles", "N_roof_tiles");
  basicBump("Wood_planks", "wood_planks", "N_wood_planks");
  basicBump("Stone_masonry", "stone_masonry", "N_stone_masonry");
  basicBump("Rail_track", "rail_track", "N_flat");
  basicBump("Metal_dark", "metal_dark", "N_flat");
  // Cut out: through the clear pond, whole cards read as green slabs.
  s.AddMaterial({"Pondweed", {Map("DiffuseAlpha", "T_leaves_reed")}, {1, 1, 1}, true, 110});
  basicBump("Tunnel_dark", "stone_masonry", "N_stone_masonry", {0.06, 0.06, 0.06});
  const Vec3 plaster[3] = {{0.86, 0.70, 0.46}, {0.93, 0.89, 0.80}, {0.72, 0.78, 0.82}};
  for (int i = 0; i < 3; ++i)
    s.AddMaterial({"Plaster_house_" + Num(i + 1), {Map("Diffuse", "T_plaster"), Map("Light", "LM_houses", 1, true)}, plaster[i], false, 0,
                   R"({"diffuseMixMode":"OVERLAY","diffuseMixIndex":0})"});
  for (auto [name, tex] : {std::pair{"Leaves_birch", "T_leaves_birch"}, {"Leaves_oak", "T_leaves_oak"},
                           {"Needles_fir", "T_needles_fir"}, {"Grass_blades", "T_grass_blades"}, {"Leaves_reed", "T_leaves_reed"}})
    s.AddMaterial({name, {Map("DiffuseAlpha", tex)}, {1, 1, 1}, true, 110});
  for (auto [name, tex] : {std::pair{"Grass_far", "T_grass_blades"}, {"Bush_twigs", "T_bush_twigs"},
                           {"Treeline_far", "T_treeline_far"}, {"Crown_proxy", "T_leaves_birch"}})
    s.AddMaterial({name, {Map("DiffuseAlpha", tex)}, {1, 1, 1}, true, 110});
  s.AddMaterial({"Bump_window_01",
                 {Map("Diffuse", "T_window"), Map("Bump", "N_window"), Map("EnvAlpha", "A_window"), Map("Light", "LM_window", 1, true)}});
  s.AddMaterial({"Water_river", {Map("Diffuse", "T_water_diffuse"), Map("Bump", "T_water_normal")}, {1, 1, 1}, true});
  s.AddMaterial({"Water_pond", {Map("Alpha", "A_pond_edge", 1, true), Map("Bump", "T_pond_normal")}, {1, 1, 1}, true});
  s.AddMaterial({"Foam_high", {Map("Diffuse", "T_foam"), Map("Alpha", "A_foam_high", 1, true), Map("Light", "LM_pond", 1, true)}, {1, 1, 1}, true});
  s.AddMaterial({"Foam_low", {Map("Diffuse", "T_foam"), Map("Alpha", "A_foam_low", 1, true), Map("Light", "LM_rapids", 1, true)}, {1, 1, 1}, true});
  // Shallow running water over the rapids' bed, under their foam: teal, rippled, reflecting the
  // water's sky by Fresnel, lit as the foam is.
  s.AddMaterial({"Water_rapids",
                 {Map("Diffuse", "T_water_diffuse"), Map("Bump", "T_water_normal"), Map("Environment", "EnvironmentWater"),
                  Map("Light", "LM_rapids", 1, true)}});
  s.AddMaterial({"Sky_cube", {Map("Environment", "Sky_cube")}, {1, 1, 1}, true});
  s.AddMaterial({"Sun_disc", {Map("Diffuse", "T_sun_disc", 0, true), Map("Alpha", "A_sun_disc", 0, true)}});
}

// Pond, pond bed, foam and sheet share one second UV space: pond in u 0..0.75, sheet in 0.75..1.
void PondUv(double x, double y, double* u, double* v) {
  *u = Clamp((x - 50) / 170.0, 0.0, 1.0) * 0.75;
  *v = Clamp((470 - y) / 130.0, 0.0, 1.0);
}

Vertex GroundVertex(double x, double y, double z, Vec3 n) {
  Vertex v;
  v.p = {x, y, z};
  v.n = n;
  v.u0 = x / 96.0;
  v.v0 = -y / 96.0;
  v.u1 = (x + 640) / 1280.0;
  v.v1 = (640 - y) / 1280.0;
  return v;
}

// How a ground triangle takes its tiled texture: from above, or on steep ground (walls of cuttings,
// banks, the escarpment) along the horizontal axis it faces most, so that rock is not drawn out
// down a wall.
enum class Projection { Top, FacingX, FacingY };

// The projection a surface of normal m takes by itself.
Projection Facing(Vec3 m) {
  if (m.z >= 0.6) return Projection::Top;
  return std::fabs(m.x) > std::fabs(m.y) ? Projection::FacingX : Projection::FacingY;
}

// A triangle of normal n takes the projection of the ground round its cell (normal around), so
// that neighbouring triangles agree and projections meet in long seams, not a sawtooth of
// triangles flipping between them; unless that would map the triangle itself too obliquely.
Projection ProjectionFor(Vec3 n, Vec3 around) {
  Projection p = Facing(around);
  double share = p == Projection::Top ? n.z : std::fabs(p == Projection::FacingX ? n.x : n.y);
  return share < 0.45 ? Facing(n) : p;
}

// A regular terrain grid of nx x ny quads from (x0, y0) with step; keep(cx, cy) selects cells.
// Triangles of different projections meet on shared positions and normals, with their own tiled UVs.
// With flatness above 0, a 2 x 2 block of cells off the grid's edge whose ground lies within
// flatness of the two triangles over its corners, and which takes one projection, is drawn as those
// two triangles; where a finer neighbour has a vertex on the block's side, as a fan round the
// block's centre, so no crack opens. Meadow and valley floor need no fine grid, and a software
// renderer pays for every triangle.
template <class Keep, class Uv1>
MeshBuilder GroundGrid(double x0, double y0, int nx, int ny, double step, Keep keep, Uv1 uv1, double lift = 0,
                       double flatness = 0) {
  MeshBuilder mb;
  std::map<std::pair<int, int>, Vertex> ground;
  std::map<std::tuple<int, int, Projection>, uint16_t> index;
  auto at = [&](int i, int j) -> const Vertex& {
    auto key = std::make_pair(i, j);
    auto it = ground.find(key);
    if (it != ground.end()) return it->second;
    double x = x0 + i * step, y = y0 + j * step;
    Vertex v = GroundVertex(x, y, TerrainHeight(x, y) + lift, TerrainNormal(x, y, step * 0.5));
    uv1(x, y, &v.u1, &v.v1);
    return ground[key] = v;
  };
  auto vertex = [&](int i, int j, Projection proj) {
    auto key = std::make_tuple(i, j, proj);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    Vertex v = at(i, j);
    if (proj != Projection::Top) {
      v.u0 = (proj == Projection::FacingX ? v.p.y : v.p.x) / 96.0;
      v.v0 = -v.p.z / 96.0;
    }
    return index[key] = mb.Add(v);
  };
  auto kept = [&](int i, int j) { return keep(x0 + (i + 0.5) * step, y0 + (j + 0.5) * step); };
  // The ground's slope over the 3 x 3 cells round cell (i, j).
  auto around = [&](int i, int j) {
    Vec3 a{0, 0, 0};
    for (int k = -1; k <= 2; ++k) {
      a.x += at(i - 1, j + k).p.z - at(i + 2, j + k).p.z;
      a.y += at(i + k, j - 1).p.z - at(i + k, j + 2).p.z;
    }
    return Normalize({a.x / (12 * step), a.y / (12 * step), 1});
  };
  // The projection of triangle (i, j) + c[0..2] in a cell whose ground round it slopes as `slope`.
  auto projection = [&](int i, int j, const int (&c)[3][2], int scale, Vec3 slope) {
    Vec3 p[3];
    for (int k = 0; k < 3; ++k) p[k] = at(i + c[k][0] * scale, j + c[k][1] * scale).p;
    Vec3 n = Normalize(Cross(p[1] - p[0], p[2] - p[0]));
    return ProjectionFor({n.x, n.y, std::fabs(n.z)}, slope);
  };
  // A cell's two triangles, as Quad splits them.
  const int corners[2][3][2] = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};

  const int bx = nx / 2, by = ny / 2;
  std::vector<char> merged(static_cast<size_t>(bx) * by, 0);
  std::vector<Projection> blockProjection(merged.size(), Projection::Top);
  auto isMerged = [&](int bi, int bj) { return bi >= 0 && bj >= 0 && bi < bx && bj < by && merged[bj * bx + bi]; };
  if (flatness > 0)
    for (int bj = 1; bj + 1 < by; ++bj)
      for (int bi = 1; bi + 1 < bx; ++bi) {
        const int i = 2 * bi, j = 2 * bj;
        const double z00 = at(i, j).p.z, z20 = at(i + 2, j).p.z, z02 = at(i, j + 2).p.z, z22 = at(i + 2, j + 2).p.z;
        bool flat = true;
        for (int b = 0; b <= 2 && flat; ++b)
          for (int a = 0; a <= 2 && flat; ++a) {
            const double u = a / 2.0, v = b / 2.0;
            const double plane = u >= v ? z00 + u * (z20 - z00) + v * (z22 - z20) : z00 + v * (z02 - z00) + u * (z22 - z02);
            flat = std::fabs(at(i + a, j + b).p.z - plane) <= flatness;
          }
        if (!flat) continue;
        std::vector<Projection> seen;
        for (int c = 0; c < 4; ++c) {
          const int ci = i + c % 2, cj = j + c / 2;
          if (!kept(ci, cj)) flat = false;
          const Vec3 slope = around(ci, cj);
          for (const auto& tri : corners) {
            seen.push_back(projection(ci, cj, tri, 1, slope));
            seen.push_back(projection(i, j, tri, 2, slope));
          }
        }
        if (!flat || std::count(seen.begin(), seen.end(), seen[0]) != static_cast<long>(seen.size())) continue;
        merged[bj * bx + bi] = 1;
        blockProjection[bj * bx + bi] = seen[0];
      }

  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int bi = i / 2, bj = j / 2;
      if (isMerged(bi, bj)) {
        if (i % 2 || j % 2) continue;
        const Projection proj = blockProjection[bj * bx + bi];
        auto corner = [&](int a, int b) { return vertex(i + a, j + b, proj); };
        // The block's outline counter-clockwise, with the midpoint of each side a finer
        // neighbour shares.
        const bool finer[4] = {!isMerged(bi, bj - 1), !isMerged(bi + 1, bj), !isMerged(bi, bj + 1), !isMerged(bi - 1, bj)};
        if (!finer[0] && !finer[1] && !finer[2] && !finer[3]) {
          mb.Tri(corner(0, 0), corner(2, 0), corner(2, 2));
          mb.Tri(corner(0, 0), corner(2, 2), corner(0, 2));
          continue;
        }
        const int outline[8][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
        std::vector<uint16_t> ring;
        for (int k = 0; k < 8; ++k)
          if (k % 2 == 0 || finer[k / 2]) ring.push_back(corner(outline[k][0], outline[k][1]));
        const uint16_t centre = corner(1, 1);
        for (size_t k = 0; k < ring.size(); ++k) mb.Tri(centre, ring[k], ring[(k + 1) % ring.size()]);
        continue;
      }
      if (!kept(i, j)) continue;
      const Vec3 slope = around(i, j);
      for (const auto& tri : corners) {
        const Projection proj = projection(i, j, tri, 1, slope);
        mb.Tri(vertex(i + tri[0][0], j + tri[0][1], proj), vertex(i + tri[1][0], j + tri[1][1], proj),
               vertex(i + tri[2][0], j + tri[2][1], proj));
      }
    }
  return mb;
}

// The ground piece drawn coarser where no camera comes near, tile by tile (square tiles of
// side `tile` from the piece's corner, their sides on the grid's lines): each tile's inside within
// a quarter of a pixel's tolerance at its nearest camera key's eye, then the whole piece within a
// quarter of the tolerance of its nearest tile. The simplifier's error underrates the height
// error on slopes, so the two passes keep half the pixel in hand. The piece's edges stay as they
// are, so the seams to its neighbours do not move; vertices only go, so the ones left keep their
// normals and both texture sets. A triangle left with no area (three vertices on a straight
// edge of the piece) is dropped: its long side lies on the same line.
MeshBuilder Simplified(const MeshBuilder& mesh, double tile, const std::vector<CameraKey>& keys) {
  const std::vector<Vertex>& vs = mesh.Vertices();
  std::vector<float> positions;
  Vec3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
  for (const Vertex& v : vs) {
    positions.insert(positions.end(), {static_cast<float>(v.p.x), static_cast<float>(v.p.y), static_cast<float>(v.p.z)});
    lo = {std::min(lo.x, v.p.x), std::min(lo.y, v.p.y), std::min(lo.z, v.p.z)};
    hi = {std::max(hi.x, v.p.x), std::max(hi.y, v.p.y), std::max(hi.z, v.p.z)};
  }
  const float scale = meshopt_simplifyScale(positions.data(), vs.size(), sizeof(float) * 3);
  // The nearest eye to a box's points.
  auto nearest = [&](Vec3 a, Vec3 b) {
    double best = 1e18;
    for (const CameraKey& k : keys) {
      const Vec3 d{std::max({a.x - k.eye.x, 0.0, k.eye.x - b.x}), std::max({a.y - k.eye.y, 0.0, k.eye.y - b.y}),
                   std::max({a.z - k.eye.z, 0.0, k.eye.z - b.z})};
      best = std::min(best, Length(d));
    }
    return best;
  };
  auto simplify = [&](std::vector<unsigned>& indices, double tolerance) {
    std::vector<unsigned> out(indices.size());
    out.resize(meshopt_simplify(out.data(), indices.data(), indices.size(), positions.data(), vs.size(), sizeof(float) * 3,
                                0, static_cast<float>(tolerance / scale), meshopt_SimplifyLockBorder, nullptr));
    indices = std::move(out);
  };

  const std::vector<uint16_t>& in = mesh.Indices();
  std::map<std::pair<int, int>, std::vector<unsigned>> tiles;
  for (size_t t = 0; t < in.size(); t += 3) {
    const Vec3 c = (vs[in[t]].p + vs[in[t + 1]].p + vs[in[t + 2]].p) * (1.0 / 3);
    std::vector<unsigned>& indices =
        tiles[{static_cast<int>(std::floor((c.x - lo.x) / tile)), static_cast<int>(std::floor((c.y - lo.y) / tile))}];
    indices.insert(indices.end(), {in[t], in[t + 1], in[t + 2]});
  }
  std::vector<unsigned> whole;
  double nearestTile = 1e18;
  for (auto& [cell, indices] : tiles) {
    Vec3 a{1e9, 1e9, 1e9}, b{-1e9, -1e9, -1e9};
    for (unsigned i : indices) {
      const Vec3& p = vs[i].p;
      a = {std::min(a.x, p.x), std::min(a.y, p.y), std::min(a.z, p.z)};
      b = {std::max(b.x, p.x), std::max(b.y, p.y), std::max(b.z, p.z)};
    }
    const double distance = nearest(a, b);
    nearestTile = std::min(nearestTile, distance);
    simplify(indices, 0.25 * fbgen::GroundTolerance(distance));
    whole.insert(whole.end(), indices.begin(), indices.end());
  }
  simplify(whole, 0.25 * fbgen::GroundTolerance(nearestTile));

  MeshBuilder out;
  std::vector<int> remap(vs.size(), -1);
  std::vector<uint16_t> tri(3);
  for (size_t t = 0; t < whole.size(); t += 3) {
    const Vec3 &a = vs[whole[t]].p, &b = vs[whole[t + 1]].p, &c = vs[whole[t + 2]].p;
    auto side = [&](double Vec3::*axis, double at) {
      return std::fabs(a.*axis - at) < 1e-9 && std::fabs(b.*axis - at) < 1e-9 && std::fabs(c.*axis - at) < 1e-9;
    };
    const bool onEdge = side(&Vec3::x, lo.x) || side(&Vec3::x, hi.x) || side(&Vec3::y, lo.y) || side(&Vec3::y, hi.y);
    const double longest = std::max({Length(b - a), Length(c - b), Length(a - c)});
    if (onEdge && Length(Cross(b - a, c - a)) <= 1e-6 * longest * longest) continue;
    for (int k = 0; k < 3; ++k) {
      int& r = remap[whole[t + k]];
      if (r < 0) r = out.Add(vs[whole[t + k]]);
      tri[k] = static_cast<uint16_t>(r);
    }
    out.Tri(tri[0], tri[1], tri[2]);
  }
  return out;
}

void InnerUv(double x, double y, double* u, double* v) {
  *u = (x + 640) / 1280.0;
  *v = (640 - y) / 1280.0;
}
void OuterUv(double x, double y, double* u, double* v) {
  *u = (x + 2048) / 4096.0;
  *v = (2048 - y) / 4096.0;
}

void BuildTerrain(SceneBuilder& s, std::vector<std::string>& riverSide) {
  auto all = [](double, double) { return true; };
  const std::vector<CameraKey> keys = CameraKeys();
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) {
      std::string name = "Terrain_inner_" + Num(r + 1) + "_" + Num(c + 1);
      double x0 = -640 + c * 256, y0 = -640 + r * 256;
      MeshBuilder chunk = GroundGrid(x0, y0, 64, 64, 4, all, InnerUv, 0, kGroundFlatness);
      // On the inner square's edge the outer ring has vertices only every 16 units: the inner
      // vertices between them lie on the ring's straight edges, so no crack opens at the seam.
      for (Vertex& v : chunk.Vertices()) {
        auto onRing = [](double a) { return std::fabs(std::fabs(a) - 640) < 1e-9; };
        auto along = [&](double a, double b, bool alongX) {
          double f = std::floor((a + 2048) / 16) * 16 - 2048, t = (a - f) / 16;
          if (t < 1e-9) return;
          v.p.z = alongX ? fbgen::Mix(TerrainHeight(f, b), TerrainHeight(f + 16, b), t)
                         : fbgen::Mix(TerrainHeight(b, f), TerrainHeight(b, f + 16), t);
        };
        if (onRing(v.p.y)) along(v.p.x, v.p.y, true);
        else if (onRing(v.p.x)) along(v.p.y, v.p.x, false);
      }
      s.AddMesh(s.AddObject(name, {}), "Terrain_valley", Simplified(chunk, 32, keys));
      bool nearRiver = false;
      for (int j = 0; j <= 8 && !nearRiver; ++j)
        for (int i = 0; i <= 8 && !nearRiver; ++i) {
          double x = x0 + i * 32, y = y0 + j * 32;
          RiverQuery q = QueryRiver(x, y);
          nearRiver = q.distance < q.halfWidth + 120;
        }
      if (nearRiver) riverSide.push_back(name);
    }
  // The ring round the inner square: four bands north and south split 4 x 2, four east and west
  // split 2 x 1, forty pieces of at most 512 x 704 units. A view culls pieces whole, and with the
  // ring in eight it drew three quarters of the ring's triangles every frame.
  struct Piece { double x0, y0; int nx, ny, sx, sy; };
  const Piece pieces[8] = {{-2048, 640, 128, 88, 4, 2}, {0, 640, 128, 88, 4, 2}, {-2048, -2048, 128, 88, 4, 2},
                           {0, -2048, 128, 88, 4, 2},   {640, -640, 88, 40, 2, 1}, {640, 0, 88, 40, 2, 1},
                           {-2048, -640, 88, 40, 2, 1}, {-2048, 0, 88, 40, 2, 1}};
  int outer = 0;
  for (const Piece& p : pieces)
    for (int b = 0; b < p.sy; ++b)
      for (int a = 0; a < p.sx; ++a) {
        const int nx = p.nx / p.sx, ny = p.ny / p.sy;
        s.AddMesh(s.AddObject("Terrain_outer_" + Num(++outer), {}), "Terrain_outer",
                  Simplified(GroundGrid(p.x0 + a * nx * 16, p.y0 + b * ny * 16, nx, ny, 16, all, OuterUv), 128, keys));
      }
}

// Far hills: the ground beyond the square low-passed from 2150 to 3000 units out (the ridged
// noise would alias into a saw-tooth on the grid), rising into three ridgelines, on the grid of
// FarHills.h. The heights go to world.bin for the baker, which lights them on the same grid.
void BuildFarHills(SceneBuilder& s, fbgen::WorldData& world) {
  const int around = fbgen::kFarHillsAround, rings = fbgen::kFarHillsRings;
  auto lowPassed = [](double x, double y) {
    double sum = 0;
    for (int b = -2; b <= 2; ++b)
      for (int a = -2; a <= 2; ++a) sum += TerrainHeight(x + a * 64, y + b * 64);
    return sum / 25;
  };
  world.farHills.assign(static_cast<size_t>(around) * (rings + 1), 0);
  std::vector<Vec3> grid(world.farHills.size());
  for (int j = 0; j <= rings; ++j)
    for (int i = 0; i < around; ++i) {
      const double t = static_cast<double>(j) / rings;
      Vec3 p = fbgen::FarHillsPoint(i, t);
      const double r = std::hypot(p.x, p.y), w = Smoothstep(2150, 3000, r);
      const double ground = w >= 1 ? lowPassed(p.x, p.y)
                            : w <= 0 ? TerrainHeight(p.x, p.y)
                                     : fbgen::Mix(TerrainHeight(p.x, p.y), lowPassed(p.x, p.y), w);
      p.z = ground + fbgen::FarRidges(p.x, p.y);
      grid[static_cast<size_t>(j) * around + i] = p;
      world.farHills[static_cast<size_t>(j) * around + i] = static_cast<float>(p.z);
    }
  auto at = [&](int i, int j) -> const Vec3& { return grid[static_cast<size_t>(j) * around + (i + around) % around]; };
  for (int k = 0; k < fbgen::kFarHillsSectors; ++k) {
    MeshBuilder mb;
    const int na = fbgen::kFarHillsSegments;
    std::vector<uint16_t> idx;
    for (int j = 0; j <= rings; ++j)
      for (int i = 0; i <= na; ++i) {
        const int g = k * na + i;
        Vertex v;
        v.p = at(g, j);
        // The rim shares the outer ground's normals; further out, the grid's own.
        const Vec3 du = at(g + 1, j) - at(g - 1, j), dv = at(g, std::min(j + 1, rings)) - at(g, std::max(j - 1, 0));
        v.n = j == 0 ? TerrainNormal(v.p.x, v.p.y, 16) : Normalize(Cross(du, dv));
        if (v.n.z < 0) v.n = -v.n;
        v.u0 = v.p.x / 96;
        v.v0 = -v.p.y / 96;
        v.u1 = static_cast<double>(g) / around;
        v.v1 = static_cast<double>(j) / rings;
        idx.push_back(mb.Add(v));
      }
    for (int j = 0; j < rings; ++j)
      for (int i = 0; i < na; ++i) {
        int a = j * (na + 1) + i;
        mb.Quad(idx[a], idx[a + 1], idx[a + na + 2], idx[a + na + 1]);
      }
    s.AddMesh(s.AddObject("Far_hills_" + Num(k + 1), {}), "Far_hills", mb);
  }
}

// Whether the river's surface covers the grid-8 cell centred at x, y: its ground dips below
// -39.5 within an 8-unit margin.
bool RiverCellWet(double x, double y) {
  RiverQuery q = QueryRiver(x, y);
  if (q.distance > q.halfWidth + 40) return false;
  for (double dy = -8; dy <= 8; dy += 8)
    for (double dx = -8; dx <= 8; dx += 8)
      if (TerrainHeight(x + dx, y + dy) < -39.5) return true;
  return false;
}

// Whether the river's surface lies over the point x, y.
bool UnderRiverSurface(double x, double y) {
  return RiverCellWet(std::floor(x / 8) * 8 + 4, std::floor(y / 8) * 8 + 4);
}

void BuildWater(SceneBuilder& s) {
  const auto wet = RiverCellWet;
  MeshBuilder river;
  std::map<std::pair<int, int>, uint16_t> index;
  auto vtx = [&](int i, int j) {
    auto key = std::make_pair(i, j);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    Vertex v;
    v.p = {i * 8.0, j * 8.0, 0};
    v.n = {0, 0, 1};
    v.u0 = v.p.x / 1000;
    v.v0 = v.p.y / 1000;
    v.u1 = v.u0;
    v.v1 = v.v0;
    return index[key] = river.Add(v);
  };
  for (int j = -256; j < 256; ++j)
    for (int i = -256; i < 256; ++i)
      if (wet(i * 8 + 4, j * 8 + 4)) river.Quad(vtx(i, j), vtx(i + 1, j), vtx(i + 1, j + 1), vtx(i, j + 1));
  s.AddMesh(s.AddObject("Water_low_01", Translation({0, 0, fbgen::kRiverLevel})), "Water_river", river);

  // Pond surface: an ellipse of rings, drawn at the object's height.
  MeshBuilder pond;
  const int rings = 14, seg = 64;
  uint16_t centre;
  {
    Vertex v;
    v.p = {135, 400, 0};
    v.n = {0, 0, 1};
    v.u0 = 135 / 64.0;
    v.v0 = -400 / 64.0;
    PondUv(135, 400, &v.u1, &v.v1);
    centre = pond.Add(v);
  }
  for (int r = 1; r <= rings; ++r)
    for (int k = 0; k < seg; ++k) {
      double a = 2 * kPi * k / seg, f = 1.12 * r / rings;
      Vertex v;
      v.p = {135 + 75 * f * std::cos(a), 400 + 55 * f * std::sin(a), 0};
      v.n = {0, 0, 1};
      v.u0 = v.p.x / 64;
      v.v0 = -v.p.y / 64;
      PondUv(v.p.x, v.p.y, &v.u1, &v.v1);
      pond.Add(v);
    }
  for (int k = 0; k < seg; ++k) pond.Tri(centre, static_cast<uint16_t>(1 + k), static_cast<uint16_t>(1 + (k + 1) % seg));
  for (int r = 1; r < rings; ++r)
    for (int k = 0; k < seg; ++k) {
      uint16_t a = static_cast<uint16_t>(1 + (r - 1) * seg + k), b = static_cast<uint16_t>(1 + (r - 1) * seg + (k + 1) % seg);
      pond.Quad(a, b, static_cast<uint16_t>(b + seg), static_cast<uint16_t>(a + seg));
    }
  s.AddMesh(s.AddObject("Water_high_01", Translation({0, 0, fbgen::kPondLevel})), "Water_pond", pond);

  // Foam ring on the pond round the impact, v = radius outward.
  MeshBuilder foam;
  const double fz = fbgen::kPondLevel + 0.15;
  for (int r = 0; r <= 10; ++r)
    for (int k = 0; k <= 24; ++k) {
      double a = kPi + kPi * k / 24, rad = 2 + 4.0 * r;
      Vertex v;
      v.p = {110 + std::cos(a) * (18 + rad), 450.5 + std::sin(a) * rad * 0.9, fz};
      v.n = {0, 0, 1};
      v.u0 = k / 6.0;
      v.v0 = rad;
      PondUv(v.p.x, v.p.y, &v.u1, &v.v1);
      foam.Add(v);
    }
  for (int r = 0; r < 10; ++r)
    for (int k = 0; k < 24; ++k) {
      uint16_t a = static_cast<uint16_t>(r * 25 + k);
      foam.Quad(a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 26), static_cast<uint16_t>(a + 25));
    }
  s.AddMesh(s.AddObject("Water_high_foam_01", {}), "Foam_high", foam);

  // The sheet: from the lip, curving out and down to the impact line. Its top row is tucked
  // behind the cliff's rim (y about 453.4, z 22.5) under the rim's cap, and the next row comes out
  // in front of the face just below the rim, so the sheet leaves the lip rather than standing
  // over it.
  // The foam's v is the time the water has fallen (scaled by the foam's scroll rate, against
  // which it runs), so its streaks fall with the water, slow off the lip and quickening, drawn out
  // as they go.
  MeshBuilder sheet;
  const int cols = 12, rows = 24;
  const double top = kLipZ + 0.2;
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= cols; ++i) {
      double s01 = static_cast<double>(j) / rows, x = 95 + 30.0 * i / cols;
      // Rows crowd toward the lip, so the second row sits just under the cliff's rim.
      double f = std::pow(s01, 1.5), z = j == 0 ? top : kLipZ + 0.5 - (kLipZ + 0.5 - fbgen::kPondLevel) * f;
      double y = j == 0 ? 453.8 : 452.6 - 3.6 * std::pow(f, 0.6);
      Vertex v;
      v.p = {x, y, z};
      v.n = Normalize({0, -1, 0.3 * (1 - s01)});
      v.u0 = (x - 95) / 10;
      v.v0 = kFoamSpeed * FallTime(top - z);
      v.u1 = 0.75 + 0.25 * (x - 95) / 30;
      v.v1 = s01;
      sheet.Add(v);
    }
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      uint16_t a = static_cast<uint16_t>(j * (cols + 1) + i);
      sheet.Quad(a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + cols + 2), static_cast<uint16_t>(a + cols + 1));
    }
  s.AddMesh(s.AddObject("Waterfall_sheet_01", {}), "Foam_high", sheet);
}

// Whether the river's surface shows over the ground at p.
bool RiverShows(Vec3 p) { return UnderRiverSurface(p.x, p.y) && TerrainHeight(p.x, p.y) < fbgen::kRiverLevel - 0.3; }

// The rapids' running level `along` units down from their top of `len`: the pond's at the top,
// the river's at the foot and wherever the river shows (`river`, RiverShows at the point).
double RapidsSurface(bool river, double along, double len) {
  if (river) return fbgen::kRiverLevel;
  return fbgen::RapidsLevel(Clamp(along / len, 0.0, 1.0));
}

// Rapids foam and rings round the river rocks: v runs downstream (1 per 3 units) or outward.
void BuildRiverFoam(SceneBuilder& s, const std::vector<Vec3>& riverRocks) {
  MeshBuilder mb;
  Vec3 top{kRapidsTop.x, kRapidsTop.y, 0}, foot{kRapidsFoot.x, kRapidsFoot.y, 0};
  Vec3 along = Normalize(foot - top), across = Cross({0, 0, 1}, along);
  double len = Length(foot - top);
  // The water the foam runs on: from under the pond's surface down to under the river's, and
  // wide enough that its sides end in the banks. Foam alone would leave the bed to read as dry
  // sand. UV1 as the foam's strip (u clamps beyond it), UV0 tiles the ripples every 24 units.
  // The river's head is carved up under the rapids' lower half: where its surface shows over
  // the ground, the rapids' water drops just under it within a cell, so the river (its
  // reflection, its rocks) shows there and no bed is left dry between the two.
  {
    MeshBuilder water;
    const int nl = 48, nw = 36;
    const double half = 54;
    std::vector<bool> underRiver;
    for (int j = 0; j <= nl; ++j)
      for (int i = 0; i <= nw; ++i) {
        double t = static_cast<double>(j) / nl, w = (static_cast<double>(i) / nw - 0.5) * 2 * half;
        Vec3 p = top + along * (t * (len + 20) - 10) + across * w;
        underRiver.push_back(RiverShows(p));
        Vertex v;
        v.p = {p.x, p.y, RapidsSurface(underRiver.back(), t * (len + 20) - 10, len) - 0.05};
        v.n = Normalize({along.x * 0.1, along.y * 0.1, 1});  // the slope it runs down
        v.u0 = w / 24;
        v.v0 = (t * (len + 20)) / 24;
        v.u1 = 0.5 + w / 44;
        v.v1 = 0.5 * t;
        water.Add(v);
      }
    // A cell all under the river's surface is the river's alone.
    for (int j = 0; j < nl; ++j)
      for (int i = 0; i < nw; ++i) {
        const int a = j * (nw + 1) + i;
        if (underRiver[a] && underRiver[a + 1] && underRiver[a + nw + 1] && underRiver[a + nw + 2]) continue;
        const auto k = static_cast<uint16_t>(a);
        water.Quad(k, static_cast<uint16_t>(k + 1), static_cast<uint16_t>(k + nw + 2), static_cast<uint16_t>(k + nw + 1));
      }
    s.AddMesh(s.AddObject("Water_rapids_01", {}), "Water_rapids", water);
  }
  const int nl = 20, nw = 8;
  for (int j = 0; j <= nl; ++j)
    for (int i = 0; i <= nw; ++i) {
      double t = static_cast<double>(j) / nl, w = (static_cast<double>(i) / nw - 0.5) * 44;
      Vec3 p = top + along * (t * (len + 20) - 10) + across * w;
      Vertex v;
      v.p = {p.x, p.y, RapidsSurface(RiverShows(p), t * (len + 20) - 10, len) + 0.1};  // on the water, also where it drops to the river
      v.n = {0, 0, 1};
      v.u0 = w / 12;
      v.v0 = kFoamSpeed * (t * (len + 20)) / kRapidsCurrent;  // the foam runs down with the current
      v.u1 = static_cast<double>(i) / nw;
      v.v1 = 0.5 * t;
      mb.Add(v);
    }
  for (int j = 0; j < nl; ++j)
    for (int i = 0; i < nw; ++i) {
      uint16_t a = static_cast<uint16_t>(j * (nw + 1) + i);
      mb.Quad(a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + nw + 2), static_cast<uint16_t>(a + nw + 1));
    }
  for (size_t k = 0; k < riverRocks.size(); ++k) {
    double cu = (k % 4) * 0.25, cv = 0.5 + (k / 4) * (0.5 / 3);
    uint16_t base = static_cast<uint16_t>(mb.VertexCount());
    for (int r = 0; r <= 3; ++r)
      for (int a = 0; a <= 16; ++a) {
        double ang = 2 * kPi * a / 16, rad = riverRocks[k].z + 1.5 * r;
        Vertex v;
        v.p = {riverRocks[k].x + std::cos(ang) * rad, riverRocks[k].y + std::sin(ang) * rad, fbgen::kRiverLevel + 0.12};
        v.n = {0, 0, 1};
        v.u0 = a / 4.0;
        v.v0 = 1.5 * r;
        v.u1 = cu + 0.125 + 0.11 * std::cos(ang) * (0.3 + 0.7 * r / 3);
        v.v1 = cv + 0.083 + 0.075 * std::sin(ang) * (0.3 + 0.7 * r / 3);
        mb.Add(v);
      }
    for (int r = 0; r < 3; ++r)
      for (int a = 0; a < 16; ++a) {
        uint16_t i0 = static_cast<uint16_t>(base + r * 17 + a);
        mb.Quad(i0, static_cast<uint16_t>(i0 + 1), static_cast<uint16_t>(i0 + 18), static_cast<uint16_t>(i0 + 17));
      }
  }
  s.AddMesh(s.AddObject("Water_low_foam_01", {}), "Foam_low", mb);
}

void BuildBeds(SceneBuilder& s) {
  // Copies of the ground under the water lines: the river in six runs, the pond in one.
  for (int k = 0; k < 6; ++k) {
    double a0 = -100 + k * 450.0, a1 = a0 + 450;
    auto keep = [&](double x, double y) {
      if (std::fabs(x) > 2048 || std::fabs(y) > 2048) return false;
      RiverQuery q = QueryRiver(x, y);
      return q.along >= a0 && q.along < a1 && q.distance < q.halfWidth + 20 && TerrainHeight(x, y) < -31.5;
    };
    s.AddMesh(s.AddObject("Underwater_low_riverbed_" + Num(k + 1), {}), "Riverbed",
              GroundGrid(-2048, -2048, 512, 512, 8, keep, InnerUv, 0.05));
  }
  auto inPond = [](double x, double y) {
    double dx = (x - 135) / 90, dy = (y - 400) / 68;
    return dx * dx + dy * dy < 1;
  };
  s.AddMesh(s.AddObject("Underwater_high_pondbed_01", {}), "Pondbed", GroundGrid(40, 330, 48, 36, 4, inPond, PondUv, 0.05));
}

// How far the cliff's rim sinks under the plateau at x: toward the escarpment's west end the
// ground in front rises to the plateau's height, and a rim kept on top would stand there as a
// low wall ending in a step; sunk (and sunk toward the mesh's west end), the escarpment fades
// into the slope.
double Sink(double x) {
  double line = EscarpmentLine(x);
  double drop = TerrainHeight(x, line + 12) - TerrainHeight(x, line - 16);
  return 5 * std::max(Smoothstep(20, 6, drop), Smoothstep(-240, -320, x));
}

// How far the escarpment's face stands behind the line at (x, z). Sandstone beds weather back
// where soft and stand out where hard: every kBedding units of height a hard bed juts out over
// a recessed soft one, its top a sloping ledge that catches the low sun, the beds dipping gently
// along the face (BeddingHeight). Behind the sheet the face is smooth and undercut, so the sheet
// runs clear of it from the rim down. A function of x and z alone, so the pieces meet without a
// crack.
constexpr double kBedding = 8;
double BeddingHeight(const fbgen::Noise& noise, double x, double z) { return z + 2.5 * noise.Fbm(x / 90 + 3.7, 0.5, 2); }
double FaceDepth(const fbgen::Noise& noise, double x, double z) {
  const double rough = Smoothstep(14, 26, std::fabs(x - 110));
  const double undercut = 7 * std::exp(-std::pow((z + 10) / 18, 2)) * (1 + 0.6 * Smoothstep(24, 12, std::fabs(x - 110)));
  const double phase = BeddingHeight(noise, x, z) / kBedding - std::floor(BeddingHeight(noise, x, z) / kBedding);
  const double hard = Smoothstep(0.0, 0.12, phase) * Smoothstep(0.62, 0.42, phase);
  const double jut = 1.6 + 0.8 * noise.Fbm(x / 40 + 1.3, z / 40, 2);
  return 3 * noise.Fbm(x / 12, z / 12, 3) * rough + undercut - jut * hard * rough;
}

// The escarpment's light map spans x -320 .. 440 in u, and in v its rows: the face's from the
// foot up to the rim, then the cap's rim and back.
constexpr double kCliffWest = -320, kCliffEast = 440;
constexpr int kCliffFaceRows = 56, kCliffRows = kCliffFaceRows + 3;

// Row j of the escarpment at x (0 .. kCliffFaceRows the face, then the cap's two rows), with its
// light map's coordinates.
Vertex CliffVertex(const fbgen::Noise& noise, double x, int j) {
  const double line = EscarpmentLine(x);
  Vertex v;
  if (j <= kCliffFaceRows) {
    const double top = TerrainHeight(x, line + 12) + 0.5 - Sink(x), bottom = -46;
    const double z = bottom + (top - bottom) * j / kCliffFaceRows;
    auto faceY = [&](double fx, double fz) { return EscarpmentLine(fx) - 2 + FaceDepth(noise, fx, fz); };
    const double e = 0.4;
    v.p = {x, faceY(x, z), z};
    v.n = Normalize({(faceY(x + e, z) - faceY(x - e, z)) / (2 * e), -1, (faceY(x, z + e) - faceY(x, z - e)) / (2 * e)});
    v.v0 = -BeddingHeight(noise, x, z) / 48;
  } else if (j == kCliffFaceRows + 1) {
    // The cap's rim: the face's top, facing up. Sharing the face's vertices, each cap quad
    // would shade as two unlike triangles and the rim would read as a row of teeth.
    v = CliffVertex(noise, x, kCliffFaceRows);
    v.n = Normalize({0, -0.2, 1});
    v.v0 = -(BeddingHeight(noise, x, v.p.z) + (v.p.y - line)) / 48;
  } else {
    const double yb = line + 12;
    v.p = {x, yb, TerrainHeight(x, yb) + 0.25 - Sink(x)};
    v.n = {0, 0, 1};
    v.v0 = -(BeddingHeight(noise, x, v.p.z) + (yb - line)) / 48;
  }
  v.u0 = x / 48;
  v.u1 = (x - kCliffWest) / (kCliffEast - kCliffWest);
  v.v1 = static_cast<double>(j) / (kCliffRows - 1);
  return v;
}

void BuildCliffs(SceneBuilder& s, fbgen::WorldData& world) {
  fbgen::Noise noise(SeedFor("Cliff_waterfall"));
  // The middle piece is the wet rock behind the sheet (the light map darkens the spray's reach
  // round it). Each piece
  // is the face and, over the undercut, a cap from the rim back onto the plateau at line + 12:
  // seen from above, the lip is rock, not the gap behind the overhanging face.
  const double ranges[3][2] = {{kCliffWest, 96}, {96, 124}, {124, kCliffEast}};
  for (int piece = 0; piece < 3; ++piece) {
    MeshBuilder mb;
    double x0 = ranges[piece][0], x1 = ranges[piece][1];
    int nx = std::max(4, static_cast<int>((x1 - x0) / 4));
    for (int j = 0; j < kCliffRows; ++j)
      for (int i = 0; i <= nx; ++i) mb.Add(CliffVertex(noise, x0 + (x1 - x0) * i / nx, j));
    for (int j = 0; j + 1 < kCliffRows; ++j)
      for (int i = 0; i < nx && j != kCliffFaceRows; ++i) {
        uint16_t a = static_cast<uint16_t>(j * (nx + 1) + i);
        mb.Quad(a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + nx + 2), static_cast<uint16_t>(a + nx + 1));
      }
    s.AddMesh(s.AddObject("Cliff_waterfall_" + Num(piece + 1), {}), piece == 1 ? "Cliff_wet" : "Cliff_stone", mb);
  }
  // The same surface on the light map's grid, for the baker: a column every 2 units.
  const int columns = static_cast<int>((kCliffEast - kCliffWest) / 2) + 1;
  world.cliffColumns = columns;
  world.cliff.clear();
  for (int j = 0; j < kCliffRows; ++j)
    for (int i = 0; i < columns; ++i) {
      const Vertex v = CliffVertex(noise, kCliffWest + 2.0 * i, j);
      world.cliff.push_back({{static_cast<float>(v.p.x), static_cast<float>(v.p.y), static_cast<float>(v.p.z)},
                             {static_cast<float>(v.n.x), static_cast<float>(v.n.y), static_cast<float>(v.n.z)}});
    }
  // The stone the falls strike lies under the pond, so they land in churning water.
  MeshBuilder base;
  AddRock(base, {110, 442, -47}, 34, 0.35, SeedFor("Cliff_waterfall_base_01"));
  s.AddMesh(s.AddObject("Cliff_waterfall_base_01", {}), "Rock_wet", base);
  world.casters.push_back({110, 470, 20, 40, 20});
}

Vec3 OnGround(double x, double y) { return {x, y, TerrainHeight(x, y)}; }

std::vector<Vec3> BuildRocks(SceneBuilder& s, fbgen::WorldData& world) {
  std::vector<Vec3> riverRocks;
  // Whether the ground hides the sun from a rock's top.
  auto inShadow = [](Vec3 top) {
    for (double d = 4; d < 1500; d *= 1.15) {
      const Vec3 q = top + fbgen::kToSun * d;
      if (TerrainHeight(q.x, q.y) > q.z) return true;
    }
    return false;
  };
  auto rock = [&](const std::string& name, Vec3 at, double r) {
    MeshBuilder mb;
    AddRock(mb, at, r, 0.7, SeedFor(name));
    s.AddMesh(s.AddObject(name, {}), inShadow(at + Vec3{0, 0, 0.4 * r}) ? "Rock_granite_shaded" : "Rock_granite", mb);
    world.casters.push_back({static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(at.z),
                             static_cast<float>(r), static_cast<float>(r * 1.1)});
  };
  Pcg32 rng(SeedFor("Rocks"));
  for (int i = 0; i < 8; ++i) {
    double a = kPi * (0.1 + 1.8 * i / 7.0) + kPi * 0.1 * rng.Uniform();
    double x = 135 + 80 * std::cos(a), y = 400 + 60 * std::sin(a);
    if (y > 440) y = 440;
    rock("Rock_pond_" + Num(i + 1), OnGround(x, y), rng.Range(4, 9));
  }
  for (int i = 0; i < 12; ++i) {
    // Along the river between the rapids and the viaduct, near the banks.
    double s01 = (i + 0.5) / 12;
    size_t seg = 1 + static_cast<size_t>(s01 * 3.999);
    double t = s01 * 4 - (seg - 1);
    Point2 a = kRiverLine[seg - 1], b = kRiverLine[seg];
    double side = (i % 2 ? 1 : -1) * rng.Range(10, 26);
    Vec3 dir = Normalize({b.x - a.x, b.y - a.y, 0});
    double x = a.x + (b.x - a.x) * t - dir.y * side, y = a.y + (b.y - a.y) * t + dir.x * side;
    double r = rng.Range(3, 6);
    // Sunk into the bed, but standing about 1.5 out of the water (a rock's top is some 0.42 r
    // above its centre), so its foam ring wraps a stone and not open water.
    double z = std::max(std::max(TerrainHeight(x, y), -46.0) + r * 0.2, fbgen::kRiverLevel + 1.5 - 0.42 * r);
    rock("Rock_river_" + Num(i + 1), {x, y, z}, r);
    riverRocks.push_back({x, y, r});
  }
  for (int i = 0; i < 10; ++i) {
    double a = rng.Range(0, 2 * kPi), d = rng.Range(100, 150);
    rock("Rock_meadow_" + Num(i + 1), OnGround(260 + d * std::cos(a), -120 + d * std::sin(a)), rng.Range(3, 8));
  }
  for (int i = 0; i < 30; ++i) {
    double x = rng.Range(-300, 420), y = rng.Range(500, 760);
    rock("Rock_plateau_" + Num(i + 1), OnGround(x, y), rng.Range(3, 10));
  }
  for (int i = 0; i < 4; ++i) {
    Point2 p = kRiverLine[2 + i];
    MeshBuilder mb;
    AddRock(mb, {p.x, p.y, TerrainHeight(p.x, p.y) + 0.5}, 2.5, 0.6, SeedFor("stones" + Num(i)));
    s.AddMesh(s.AddObject("Underwater_low_stones_" + Num(i + 1), {}), "Rock_granite", mb);
  }
  return riverRocks;
}

// Foliage's light inputs on UV1 (the foliage effect reads them): v the sway weight, which is
// also the depth in the crown or the tuft; u the share of the sun that reaches the vertex.

// The sun that reaches p past the land, soft at a shadow's edge as leaves and the sun's disc
// blur it: the narrowest clearance over the ground along the ray toward the sun, against a
// penumbra that widens with distance.
double SunPastLand(Vec3 p) {
  const Vec3 L = Normalize(fbgen::kToSun);
  double reach = 1;
  for (double t = 2; t < 2500; t += std::max(2.0, t * 0.05)) {
    Vec3 q = p + L * t;
    reach = std::min(reach, (q.z - TerrainHeight(q.x, q.y)) / (0.05 * t));
    if (reach <= 0) return 0;
  }
  return reach;
}

// What of the sun deep on a crown's far side gets through its leaves.
constexpr double kCrownCoreSun = 0.3;

// A crown's vertices from `from` on: the sun past the land at its centre c, and past its own
// leaves toward the sun by how far each vertex lies on the sun's side of c (radius r).
void LightCrown(MeshBuilder& mb, size_t from, Vec3 c, double r) {
  const Vec3 L = Normalize(fbgen::kToSun);
  const double land = SunPastLand(c);
  for (size_t i = from; i < mb.Vertices().size(); ++i) {
    Vertex& v = mb.Vertices()[i];
    double towardSun = fbgen::Dot(v.p - c, L) / r;
    v.u1 = land * (kCrownCoreSun + (1 - kCrownCoreSun) * Smoothstep(-0.9, 0.7, towardSun));
  }
}

// A crown of cards round centre c, sway weight from the tree's base to its top.
void AddCrown(MeshBuilder& mb, Pcg32& rng, Vec3 c, double r, double baseZ, double topZ, int cards, double cardSize,
              int atlasCells = 1) {
  const size_t from = mb.VertexCount();
  for (int k = 0; k < cards; ++k) {
    double a = rng.Range(0, 2 * kPi), e = rng.Range(-0.6, 1.0);
    Vec3 dir{std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
    Vec3 at = c + dir * (r * rng.Range(0.35, 0.95));
    double spin = rng.Range(0, 2 * kPi);
    Vec3 right{std::cos(spin) * cardSize, std::sin(spin) * cardSize, 0};
    Vec3 up = Normalize(Cross(dir, right)) * cardSize;
    if (Length(up) < 1e-6) up = {0, 0, cardSize};
    int cell = static_cast<int>(rng.Below(static_cast<uint32_t>(atlasCells)));
    double u0 = static_cast<double>(cell) / atlasCells, u1 = u0 + 1.0 / atlasCells;
    double sb = 1 - Clamp((at.z - up.z - baseZ) / (topZ - baseZ), 0.0, 1.0);
    double st = 1 - Clamp((at.z + up.z - baseZ) / (topZ - baseZ), 0.0, 1.0);
    AddCard(mb, at, right, up, u0, 0, u1, 1, sb, st, dir * 1.5);
  }
  LightCrown(mb, from, c, r);
}

void SwayByHeight(MeshBuilder& mb, size_t from, double baseZ, double topZ) {
  for (size_t i = from; i < mb.Vertices().size(); ++i)
    mb.Vertices()[i].v1 = 1 - Clamp((mb.Vertices()[i].p.z - baseZ) / (topZ - baseZ), 0.0, 1.0);
}

// The tree rules of common/Clearance.h, checked against every camera key: a tree's vertices
// and points every few units along its triangles' edges (a trunk's vertices are only at its
// foot and top) keep kTreeEyeClearance from each eye and kSightRadius from each line of sight.
class TreeClearance {
public:
  TreeClearance() : m_keys(CameraKeys()) {}

  bool Clear(const MeshBuilder& mb) const {
    std::vector<Vec3> points;
    const auto& v = mb.Vertices();
    const auto& idx = mb.Indices();
    for (const Vertex& x : v) points.push_back(x.p);
    for (size_t t = 0; t < idx.size(); t += 3)
      for (int e = 0; e < 3; ++e) {
        Vec3 a = v[idx[t + e]].p, b = v[idx[t + (e + 1) % 3]].p;
        int steps = static_cast<int>(std::ceil(Length(b - a) / 3.0));
        for (int k = 1; k < steps; ++k) points.push_back(fbgen::Lerp(a, b, static_cast<double>(k) / steps));
      }
    if (points.empty()) return true;
    Vec3 lo = points[0], hi = points[0];
    for (const Vec3& p : points) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    Vec3 centre = (lo + hi) * 0.5;
    double radius = Length(hi - lo) * 0.5;
    const double reach = std::max(fbgen::kTreeEyeClearance, fbgen::kSightLength + fbgen::kSightRadius);
    for (const CameraKey& k : m_keys) {
      if (Length(k.eye - centre) > radius + reach) continue;
      for (const Vec3& p : points) {
        Vec3 d = p - k.eye;
        if (Length(d) < fbgen::kTreeEyeClearance) return false;
        double along = Clamp(fbgen::Dot(d, k.forward), 0.0, fbgen::kSightLength);
        if (Length(d - k.forward * along) < fbgen::kSightRadius) return false;
      }
    }
    return true;
  }

private:
  std::vector<CameraKey> m_keys;
};

// A fir's needles of height h standing at foot: whorls of branch cards up the stem, each from
// the trunk outward (T_needles_fir's u 0 at the trunk), drooping and turned about its own axis
// between flat and upright, shorter toward the top, and a crossed pair for the leader. Normals
// lean out from the stem, so the crown shades as one body.
void AddFirBranches(MeshBuilder& nd, Pcg32& rng, Vec3 foot, double h) {
  const size_t from = nd.VertexCount();
  constexpr int kWhorls = 8, kBranches = 6;
  for (int w = 0; w < kWhorls; ++w) {
    const double t = (w + 0.5) / kWhorls;
    const double wz = foot.z + h * (0.2 + 0.72 * t), len = h * (0.26 * (1 - t) + 0.05);
    const double phase = rng.Range(0, 2 * kPi);
    for (int b = 0; b < kBranches; ++b) {
      const double a = phase + 2 * kPi * b / kBranches + rng.Range(-0.25, 0.25);
      const Vec3 out{std::cos(a), std::sin(a), 0}, tangent{-std::sin(a), std::cos(a), 0};
      const Vec3 dir = Normalize(out + Vec3{0, 0, -rng.Range(0.15, 0.45)});
      const double roll = rng.Range(0.2, 1.2);
      const Vec3 across = Normalize(Cross(dir, Normalize(Cross(tangent * std::cos(roll) + Vec3{0, 0, std::sin(roll)}, dir))));
      const Vec3 at = Vec3{foot.x, foot.y, wz} + dir * (len * 0.5);
      AddCard(nd, at, dir * (len * 0.5), across * (len * 0.33), 0, 0, 1, 1, 0, 0, out * 1.5 + Vec3{0, 0, 0.4});
    }
  }
  for (int k = 0; k < 2; ++k) {
    const double len = h * 0.12;
    const Vec3 across{std::cos(k * kPi / 2) * len * 0.3, std::sin(k * kPi / 2) * len * 0.3, 0};
    AddCard(nd, {foot.x, foot.y, foot.z + h * 0.9 + len * 0.5}, {0, 0, len * 0.5}, across, 0, 0, 1, 1, 0, 0, {0, 0, 1});
  }
  SwayByHeight(nd, from, foot.z, foot.z + h);
  LightCrown(nd, from, {foot.x, foot.y, foot.z + h * 0.5}, h * 0.3);
}

void BuildTrees(SceneBuilder& s, fbgen::WorldData& world) {
  Pcg32 rng(SeedFor("Trees"));
  const TreeClearance clearance;
  // A tree that breaks the clearance rules is drawn again, scattered a little wider each time.
  constexpr int kAttempts = 48;
  auto spread = [](int attempt) { return 1 + attempt / 12.0; };
  // Firs on the plateau and the northern hills.
  for (int k = 0; k < 15; ++k) {
    double cx = -280 + 700.0 * (k % 5) / 4 + rng.Range(-40, 40), cy = 540 + 90.0 * (k / 5) + rng.Range(-20, 30);
    MeshBuilder trunks, needles;
    int n = 5 + static_cast<int>(rng.Below(5));
    for (int t = 0; t < n; ++t)
      for (int attempt = 0; attempt < kAttempts; ++attempt) {
        double x = cx + rng.Range(-35, 35) * spread(attempt), y = cy + rng.Range(-30, 30) * spread(attempt);
        double z = TerrainHeight(x, y) - 0.5, h = rng.Range(55, 95);
        if (y < EscarpmentLine(x) + 30) continue;  // firs stay on the plateau, back from the edge
        MeshBuilder tr, nd;
        AddCylinder(tr, {x, y, z}, h * 0.018, h * 0.004, h * 0.9, 7, 8);
        SwayByHeight(tr, 0, z, z + h);
        AddFirBranches(nd, rng, {x, y, z}, h);
        if (!clearance.Clear(tr) || !clearance.Clear(nd)) continue;
        trunks.Append(tr);
        needles.Append(nd);
        world.casters.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(h * 0.2),
                                 static_cast<float>(h)});
        break;
      }
    if (needles.Empty()) throw std::runtime_error("no fir of cluster " + Num(k + 1) + " keeps clear of the cameras");
    s.AddMesh(s.AddObject("Fir_cluster_" + Num(k + 1) + "_trunks", {}), "Bark_pine", trunks);
    s.AddMesh(s.AddObject("Fir_cluster_" + Num(k + 1) + "_needles", {}), "Needles_fir", needles);
  }
  // Birches by the hamlet and the river, oaks by the meadow. The hamlet's east clump stands south
  // of the hamlet shot's start (460,40), not in front of its lens.
  const Point2 birchAt[5] = {{455, -15}, {360, 210}, {20, 90}, {-120, 60}, {200, 20}};
  const Point2 oakAt[3] = {{150, -60}, {380, -180}, {120, -190}};
  for (int kind = 0; kind < 2; ++kind)
    for (int k = 0; k < (kind ? 3 : 5); ++k) {
      Point2 c = kind ? oakAt[k] : birchAt[k];
      std::string base = std::string(kind ? "Oak_cluster_" : "Birch_cluster_") + Num(k + 1);
      MeshBuilder trunks, leaves;
      int n = kind ? 2 : 3 + static_cast<int>(rng.Below(3));
      for (int t = 0; t < n; ++t)
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          double x = c.x + rng.Range(-18, 18) * spread(attempt), y = c.y + rng.Range(-18, 18) * spread(attempt);
          double z = TerrainHeight(x, y) - 0.5, h = kind ? rng.Range(45, 60) : rng.Range(50, 75);
          if (WaterLevel(x, y) > z - 4) continue;  // no tree in the river or the pond
          // Slender, strongly tapering stems: the crowns are loose card clouds, and a stem much
          // wider than a wrist's share of the crown reads as a pole.
          MeshBuilder tr, lv;
          AddCylinder(tr, {x, y, z}, kind ? 1.15 : h * 0.010, kind ? 0.45 : h * 0.0025, h * 0.75, 8, 6);
          // T_bark_birch: the white stem on u 0..0.5, the dark fissured bark on 0.5..1, which
          // the oaks wear whole and the birches at their foot.
          for (Vertex& v : tr.Vertices()) v.u0 = v.u0 * 0.5 + (kind ? 0.5 : 0.0);
          if (!kind) {
            const size_t foot = tr.VertexCount();
            AddCylinder(tr, {x, y, z}, h * 0.0112, h * 0.0098, h * 0.09, 8, 6);
            for (size_t i = foot; i < tr.VertexCount(); ++i) tr.Vertices()[i].u0 = 0.5 + tr.Vertices()[i].u0 * 0.5;
          }
          SwayByHeight(tr, 0, z, z + h);
          double cr = kind ? h * 0.38 : h * 0.25;
          AddCrown(lv, rng, {x, y, z + h - cr}, cr, z, z + h, kind ? 70 : 50, kind ? 7 : 5.5, 2);
          if (!clearance.Clear(tr) || !clearance.Clear(lv)) continue;
          trunks.Append(tr);
          leaves.Append(lv);
          world.casters.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(cr),
                                   static_cast<float>(h)});
          break;
        }
      if (leaves.Empty()) throw std::runtime_error("no tree of " + base + " keeps clear of the cameras");
      s.AddMesh(s.AddObject(base + "_trunks", {}), "Bark_birch", trunks);
      s.AddMesh(s.AddObject(base + "_leaves", {}), kind ? "Leaves_oak" : "Leaves_birch", leaves);
    }
}

// Grass clumps rooted at the ground round c: three cards crossed at 60 degrees a clump, each
// showing the clump's cell of the atlas (sway 1 at the root, 0 at the tips), width and height
// the card's. Clumps thin out as the ground steepens. keep, when given, accepts or drops each
// clump.
MeshBuilder Tuft(Pcg32& rng, Point2 c, double radius, int clumps, double height, double width,
                 const std::function<bool(const MeshBuilder&)>& keep = {}) {
  MeshBuilder mb;
  // A tuft on steep ground still keeps one clump.
  for (int b = 0; b < clumps || (mb.Empty() && b < clumps * 20); ++b) {
    double a = rng.Range(0, 2 * kPi), d = radius * std::sqrt(rng.Uniform());
    double x = c.x + d * std::cos(a), y = c.y + d * std::sin(a), z = TerrainHeight(x, y);
    Vec3 n = TerrainNormal(x, y);
    double spin = rng.Range(0, kPi), h = height * rng.Range(0.75, 1.2), thin = rng.Uniform();
    double cell = rng.Below(4) * 0.25;
    if (thin > Smoothstep(0.82, 0.95, n.z)) continue;
    // Blades shade like the ground they stand in.
    const double sun = SunPastLand({x, y, z + 1});
    MeshBuilder clump;
    for (int k = 0; k < 3; ++k) {
      double yaw = spin + k * kPi / 3;
      Vec3 right{std::cos(yaw) * width * 0.5, std::sin(yaw) * width * 0.5, 0};
      AddCard(clump, {x, y, z + h * 0.5 - 0.2}, right, {0, 0, h * 0.5}, cell, 0, cell + 0.25, 1, 1, 0);
    }
    for (Vertex& v : clump.Vertices()) {
      v.n = n;
      v.u1 = sun;
    }
    if (!keep || keep(clump)) mb.Append(clump);
  }
  return mb;
}

void BuildGrass(SceneBuilder& s) {
  Pcg32 rng(SeedFor("Grass"));
  for (int k = 0; k < 40; ++k) {
    Point2 c = k < 24 ? Point2{260 + 110 * std::cos(k * 0.7), -120 + 100 * std::sin(k * 1.3)}
                      : Point2{360 + 60 * std::cos(k * 0.9), 120 + 60 * std::sin(k * 1.1)};
    s.AddMesh(s.AddObject("Grass_sway_" + Num(k + 1), {}), "Grass_blades", Tuft(rng, c, 14, 15, 4.2, 4.6));
  }
  for (int k = 0; k < 12; ++k) {
    // Reeds on the banks just above the river line.
    Point2 a = kRiverLine[1 + k / 4], b = kRiverLine[2 + k / 4];
    double t = (k % 4 + 0.5) / 4;
    Vec3 dir = Normalize({b.x - a.x, b.y - a.y, 0});
    double side = (k % 2 ? 1 : -1) * (QueryRiver(a.x, a.y).halfWidth + 6);
    Point2 c{a.x + (b.x - a.x) * t - dir.y * side, a.y + (b.y - a.y) * t + dir.x * side};
    s.AddMesh(s.AddObject("Grass_reeds_" + Num(k + 1), {}), "Leaves_reed", Tuft(rng, c, 9, 7, 8.5, 3.6));
  }
  // Far grass is a few big cards: a blade near a lens turns into a spike across the frame, so
  // blades keep kFarGrassClearance from every camera key's eye.
  const std::vector<Vec3> eyes = CameraPathPoints(1);
  auto farFromEyes = [&](const MeshBuilder& card) {
    for (const Vertex& v : card.Vertices())
      for (const Vec3& e : eyes)
        if (Length(v.p - e) < fbgen::kFarGrassClearance) return false;
    return true;
  };
  for (int k = 0; k < 20; ++k) {
    double a = 2 * kPi * k / 20, r = rng.Range(350, 600);
    MeshBuilder patch = Tuft(rng, {150 + r * std::cos(a), 50 + r * std::sin(a)}, 40, 14, 6, 9.5, farFromEyes);
    if (patch.Empty()) throw std::runtime_error("far grass patch " + Num(k + 1) + " lost every blade to the cameras");
    s.AddMesh(s.AddObject("Grass_patch_far_" + Num(k + 1), {}), "Grass_far", patch);
  }
  const TreeClearance clearance;
  for (int k = 0; k < 30; ++k) {
    double a = 2 * kPi * k / 30 + 0.1, r = rng.Range(160, 420);
    // Bushes keep the trees' clearance too (a bush under a low lens fills the frame's foot); one
    // that breaks it moves outward until it keeps it.
    MeshBuilder mb;
    for (int attempt = 0;; ++attempt, r += 20) {
      Point2 c{180 + r * std::cos(a), 100 + r * std::sin(a)};
      if (WaterLevel(c.x, c.y) > -1e8) c = {c.x + 90, c.y - 60};
      mb = MeshBuilder();
      Pcg32 local(SeedFor("Bush" + Num(k)));
      double z = TerrainHeight(c.x, c.y);
      AddCrown(mb, local, {c.x, c.y, z + 4}, 5, z, z + 9, 14, 3.5, 2);
      if (clearance.Clear(mb)) break;
      if (attempt == 20) throw std::runtime_error("bush " + Num(k + 1) + " finds no place clear of the cameras");
    }
    s.AddMesh(s.AddObject("Bush_twig_" + Num(k + 1), {}), "Bush_twigs", mb);
  }
  // Tree-line cards on the hill crests: quads in local XZ facing +y. A flat card only reads as
  // a distant tree line; close to a lens it turns into a painted wall, so cards move outward
  // along their ray until every camera path keeps its distance.
  // Every corner of the card keeps kTreeLineClearance from the eye of every camera key.
  auto clear = [&](Vec3 c) {
    for (const Vec3& e : eyes)
      for (double dx : {-45.0, 45.0})
        for (double dz : {-24.0, 24.0})
          if (Length(e - (c + Vec3{dx, 0, dz})) < fbgen::kTreeLineClearance) return false;
    return true;
  };
  for (int k = 0; k < 40; ++k) {
    double a = 2 * kPi * k / 40, r = 900 + 250 * std::sin(k * 2.3);
    double x = 100 + r * std::cos(a), y = 100 + r * std::sin(a);
    double z = TerrainHeight(x, y);
    // The card's centre stands 20 above the ground (object at z - 2, card centre 22 up).
    for (double out = 60; !clear({x, y, z + 20}); out += 60) {
      if (out > 1500) throw std::runtime_error("tree-line card " + Num(k + 1) + " finds no place clear of the cameras");
      x = 100 + (r + out) * std::cos(a);
      y = 100 + (r + out) * std::sin(a);
      z = TerrainHeight(x, y);
    }
    MeshBuilder mb;
    AddCard(mb, {0, 0, 22}, {45, 0, 0}, {0, 0, 24}, 0, 0, 1, 1, 1, 0);
    // The wood shades like the hill it stands on.
    const Vec3 ground = TerrainNormal(x, y, 8);
    const double sun = SunPastLand({x, y, z + 12});
    for (Vertex& v : mb.Vertices()) {
      v.n = ground;
      v.u1 = sun;
    }
    s.AddMesh(s.AddObject("bb_treeline_leaves_" + Num(k + 1), Translation({x, y, z - 2})), "Treeline_far", mb);
  }
}

void BuildReflectionProxies(SceneBuilder& s, const fbgen::WorldData& world) {
  Pcg32 rng(SeedFor("Crowns"));
  const Point2 at[8] = {{455, -15}, {360, 210}, {20, 90}, {-120, 60}, {200, 20}, {150, -60}, {-60, -110}, {-380, 20}};
  for (int k = 0; k < 8; ++k) {
    MeshBuilder mb;
    double z = TerrainHeight(at[k].x, at[k].y);
    AddCrown(mb, rng, {at[k].x, at[k].y, z + 45}, 16, z, z + 60, 10, 12, 1);
    s.AddMesh(s.AddObject("Abovewater_low_crowns_" + Num(k + 1), {}), "Crown_proxy", mb);
  }
  // The far hills' skyline as the river sees it from the valley: a band at r 5000 up to the
  // highest elevation the ring reaches in each of 64 headings (from the water), lit as the
  // ring's crest.
  MeshBuilder hills;
  std::vector<uint16_t> idx;
  const int step = fbgen::kFarHillsAround / 64;
  for (int i = 0; i <= 64; ++i) {
    const int g = (i % 64) * step;
    double best = 0, bestT = 1;
    for (int j = 0; j <= fbgen::kFarHillsRings; ++j) {
      const double t = static_cast<double>(j) / fbgen::kFarHillsRings;
      const Vec3 p = fbgen::FarHillsPoint(g, t);
      const double e = (world.farHills[static_cast<size_t>(j) * fbgen::kFarHillsAround + g] - fbgen::kRiverLevel) /
                       std::hypot(p.x, p.y);
      if (e > best) best = e, bestT = t;
    }
    const Vec3 rim = Normalize(fbgen::FarHillsRim(g));
    for (int j = 0; j < 2; ++j) {
      Vertex v;
      v.p = {rim.x * 5000, rim.y * 5000, j ? fbgen::kRiverLevel + best * 5000 : fbgen::kRiverLevel};
      v.n = Normalize({-rim.x, -rim.y, 0.3});
      v.u0 = i * 20.0 * 2 * kPi / 64;
      v.v0 = j * 4.0;
      v.u1 = static_cast<double>(g) / fbgen::kFarHillsAround;
      v.v1 = j ? bestT : 0;
      idx.push_back(hills.Add(v));
    }
  }
  for (int i = 0; i < 64; ++i) hills.Quad(idx[i * 2], idx[i * 2 + 2], idx[i * 2 + 3], idx[i * 2 + 1]);
  s.AddMesh(s.AddObject("Abovewater_low_hills_01", {}), "Far_hills", hills);
  s.AddMesh(s.AddObject("Abovewater_all_Skybox_01", {}), "Sky_cube", SkyBoxMesh(30000));
}

void BuildUnderwaterPlants(SceneBuilder& s) {
  Pcg32 rng(SeedFor("Weed"));
  for (int k = 0; k < 4; ++k) {
    MeshBuilder mb;
    for (int b = 0; b < 20; ++b) {
      double a = rng.Range(0, 2 * kPi), d = rng.Range(0.3, 0.85);
      double x = 135 + 75 * d * std::cos(a), y = 395 + 50 * d * std::sin(a);
      double z = TerrainHeight(x, y), h = std::min(6.0, fbgen::kPondLevel - z - 1);
      if (h < 1.5 || y > 440) continue;
      double spin = rng.Range(0, kPi);
      AddCard(mb, {x, y, z + h * 0.5}, {std::cos(spin) * 1.5, std::sin(spin) * 1.5, 0}, {0, 0, h * 0.5}, 0, 0, 0.5, 1, 1, 0);
    }
    s.AddMesh(s.AddObject("Pondweed_underwater_" + Num(k + 1), {}), "Pondweed", mb);
  }
  for (int k = 0; k < 3; ++k) {
    MeshBuilder mb;
    Point2 p = kRiverLine[3 + k];
    for (int b = 0; b < 12; ++b) {
      double x = p.x + rng.Range(-20, 20), y = p.y + rng.Range(-20, 20), z = TerrainHeight(x, y);
      if (z > -43) continue;
      AddCard(mb, {x, y, z + 2}, {1.5, 0.5, 0}, {0, 0, 2}, 0.5, 0, 1, 1, 1, 0);
    }
    s.AddMesh(s.AddObject("Underwater_all_weed_" + Num(k + 1), {}), "Pondweed", mb);
  }
}

// A house's four plaster walls, one quad each, tiled T_plaster on UV0 and their LM_houses place on
// UV1. No top or bottom: the roof and the plinth hide them.
void AddPlasterWalls(MeshBuilder& mb, const fbgen::HouseWalls& h, int house, int houses) {
  for (int w = 0; w < 4; ++w) {
    Vec3 corner, along, normal;
    fbgen::WallFrame(h, w, &corner, &along, &normal);
    const double width = fbgen::WallWidth(h, w);
    uint16_t idx[4];
    const double at[4][2] = {{0, 0}, {width, 0}, {width, h.height}, {0, h.height}};
    for (int i = 0; i < 4; ++i) {
      Vertex v;
      v.p = corner + along * at[i][0] + Vec3{0, 0, at[i][1]};
      v.n = normal;
      v.u0 = at[i][0] / 24;
      v.v0 = -at[i][1] / 24;
      fbgen::WallUv(h, house, houses, w, at[i][0], at[i][1], &v.u1, &v.v1);
      idx[i] = mb.Add(v);
    }
    mb.Quad(idx[0], idx[1], idx[2], idx[3]);
  }
}

void BuildHamlet(SceneBuilder& s, fbgen::WorldData& world) {
  const Point2 houses[3] = {{335, 95}, {395, 140}, {300, 165}};
  const double yaws[3] = {0.15, -0.1, 0.3};
  for (int k = 0; k < 3; ++k) {
    Vec3 c{houses[k].x, houses[k].y, -28};
    double yaw = yaws[k], hx = 12, hy = 8, wall = 14;
    MeshBuilder plaster, roof, wood, stone, glass;
    AddBox(stone, c + Vec3{0, 0, 1}, {hx + 0.6, hy + 0.6, 3}, yaw, 12);
    const fbgen::HouseWalls walls{static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(yaw),
                                  static_cast<float>(hx), static_cast<float>(hy), static_cast<float>(c.z + 4),
                                  static_cast<float>(wall), static_cast<int32_t>(world.casters.size())};
    AddPlasterWalls(plaster, walls, k, 3);
    AddGableRoof(roof, c + Vec3{0, 0, 4 + wall}, hx, hy, 8, yaw, 12);
    Vec3 X{std::cos(yaw), std::sin(yaw), 0}, Y{-std::sin(yaw), std::cos(yaw), 0};
    // Two storeys of windows on every wall, each pane its own copy of the window light map,
    // tilted a few degrees, mostly back, as old glass sits: a level view sees some panes mirror
    // the warm sky above the hills rather than their dark band.
    // A stone sill under each; the door on the west wall under a porch hood.
    Pcg32 panes(SeedFor("Panes" + Num(k)));
    const Vec3 door = c - X * (hx + 0.1) + Y * 6.5 + Vec3{0, 0, 7.5};
    for (int w = 0; w < 4; ++w) {
      Vec3 corner, along, out;
      fbgen::WallFrame(walls, w, &corner, &along, &out);
      const double width = fbgen::WallWidth(walls, w);
      const int perRow = width > 20 ? 3 : 2;
      for (int row = 0; row < 2; ++row)
        for (int i = 0; i < perRow; ++i) {
          const double x = width * (i + 0.5) / perRow, up = row ? 9.5 : 4.0;
          if (row == 0 && std::fabs(fbgen::Dot(door - corner, out)) < 1 && std::fabs(x - fbgen::Dot(door - corner, along)) < 4)
            continue;  // the door's place
          const Vec3 at = corner + along * x + out * 0.15 + Vec3{0, 0, up};
          const Vec3 tilt = Normalize(out + along * panes.Range(-0.12, 0.12) + Vec3{0, 0, panes.Range(0.0, 0.16)});
          Vertex v[4];
          Vec3 corners[4] = {at - along * 1.5 - Vec3{0, 0, 1.9}, at + along * 1.5 - Vec3{0, 0, 1.9},
                             at + along * 1.5 + Vec3{0, 0, 1.9}, at - along * 1.5 + Vec3{0, 0, 1.9}};
          double us[4] = {0, 1, 1, 0}, vs[4] = {1, 1, 0, 0};
          uint16_t idx[4];
          for (int c4 = 0; c4 < 4; ++c4) {
            v[c4].p = corners[c4];
            v[c4].n = tilt;
            v[c4].u0 = v[c4].u1 = us[c4];
            v[c4].v0 = v[c4].v1 = vs[c4];
            idx[c4] = glass.Add(v[c4]);
          }
          glass.Quad(idx[0], idx[1], idx[2], idx[3]);
          const double wallYaw = std::atan2(along.y, along.x);
          AddBox(stone, at + out * 0.35 - Vec3{0, 0, 2.2}, {1.9, 0.45, 0.25}, wallYaw, 6);  // sill
          AddBox(wood, at + out * 0.1 + Vec3{0, 0, 2.15}, {1.8, 0.25, 0.25}, wallYaw, 6);  // lintel
        }
    }
    AddBox(wood, door, {0.3, 1.8, 3.5}, yaw, 6);
    AddBox(wood, door - X * 1.6 + Vec3{0, 0, 4.2}, {1.6, 2.6, 0.25}, yaw, 6);  // porch hood
    for (int side = -1; side <= 1; side += 2) AddBox(wood, door - X * 3.0 + Y * (2.3 * side) + Vec3{0, 0, 0.35}, {0.22, 0.22, 3.6}, yaw, 6);
    AddBox(stone, door - X * 1.4 + Vec3{0, 0, -3.3}, {1.4, 2.2, 0.3}, yaw, 6);  // step
    // The roof's thickness: a fascia board under both eaves and along the gables' verges.
    for (int side = -1; side <= 1; side += 2)
      AddBox(wood, c + Y * ((hy + 1.5) * side) + Vec3{0, 0, 4 + wall - 0.25}, {hx + 1.5, 0.2, 0.45}, yaw, 6);
    Vec3 chimney = c + X * 5 + Y * 2 + Vec3{0, 0, 4 + wall + 6};
    AddBox(stone, chimney, {1.3, 1.3, 5}, yaw, 6);
    AddBox(stone, chimney + Vec3{0, 0, 5.2}, {1.55, 1.55, 0.35}, yaw, 6);  // the chimney's cap
    ScenePack::GeomObject* o = s.AddObject("House_" + Num(k + 1), {});
    s.AddMesh(o, "Plaster_house_" + Num(k + 1), plaster);
    s.AddMesh(o, "Roof_tiles", roof);
    s.AddMesh(o, "Wood_planks", wood);
    s.AddMesh(o, "Stone_masonry", stone);
    s.AddMesh(o, "Bump_window_01", glass);
    if (k != 1) s.AddDummy(k == 0 ? "Dummy_smoke01" : "Dummy_smoke02", chimney + Vec3{0, 0, 5.5});
    world.casters.push_back({static_cast<float>(c.x), static_cast<float>(c.y), -28.0f, 13.0f, 26.0f});
    world.houses.push_back(walls);
  }
  // Mill and its wheel, dipping into the river on the mill's west side.
  MeshBuilder stone, wood;
  Vec3 mill{255, 205, -28};
  // The stone storey goes down into the race bay on the west side (to z -47).
  AddBox(stone, mill + Vec3{0, 0, -4.5}, {12, 9, 14.5}, 0, 12);
  AddBox(wood, mill + Vec3{0, 0, 15}, {11.5, 8.5, 5}, 0, 12);
  AddGableRoof(wood, mill + Vec3{0, 0, 20}, 11.5, 8.5, 7, 0, 12);
  // The wheel's race: an outer stone wall beside the wheel, and the wooden launder that brings
  // the water over its top from upstream; shuttered windows and a door on the mill's faces.
  const Vec3 race{mill.x - 16, mill.y, -33};
  AddBox(stone, {race.x - 5, race.y, -39}, {0.9, 15, 7.5}, 0, 8);
  AddBox(wood, {race.x, race.y + 17, -20.6}, {2.4, 10, 0.3}, 0, 6);
  for (int side = -1; side <= 1; side += 2) AddBox(wood, {race.x + 2.4 * side, race.y + 17, -19.6}, {0.2, 10, 1.0}, 0, 6);
  for (int side = -1; side <= 1; side += 2) AddBox(wood, {race.x, race.y + 21 + 5 * side, -31}, {0.35, 0.35, 10}, 0, 6);
  for (int w = 0; w < 3; ++w) {
    AddBox(wood, mill + Vec3{-4 + 4.0 * w, -8.7, 16}, {1.1, 0.3, 1.5}, 0, 6);  // south face, upper storey
    AddBox(wood, mill + Vec3{-4 + 4.0 * w, 8.7, 16}, {1.1, 0.3, 1.5}, 0, 6);
  }
  AddBox(wood, mill + Vec3{12.2, 2, 4}, {0.3, 2.2, 3.6}, 0, 6);  // the door on the east face
  ScenePack::GeomObject* m = s.AddObject("Mill_01", {});
  s.AddMesh(m, "Wood_planks", wood);
  s.AddMesh(m, "Stone_masonry", stone);
  world.casters.push_back({255, 205, -28, 14, 28});

  MeshBuilder wheel;
  const double r = 11;
  for (int k = 0; k < 12; ++k) {
    double a = 2 * kPi * k / 12;
    Vec3 dir{0, std::cos(a), std::sin(a)};
    Vec3 tangent{0, -std::sin(a), std::cos(a)};
    AddTube(wheel, dir * 1.0 + Vec3{-2.2, 0, 0}, dir * r + Vec3{-2.2, 0, 0}, 0.35, 5, false, 4);
    AddTube(wheel, dir * 1.0 + Vec3{2.2, 0, 0}, dir * r + Vec3{2.2, 0, 0}, 0.35, 5, false, 4);
    AddBox(wheel, dir * (r - 1.5), {2.6, 0.2, 1.6}, 0, 4);
    Vec3 next{0, std::cos(a + 2 * kPi / 12), std::sin(a + 2 * kPi / 12)};
    AddTube(wheel, dir * r + Vec3{-2.2, 0, 0}, next * r + Vec3{-2.2, 0, 0}, 0.4, 5, false, 4);
    AddTube(wheel, dir * r + Vec3{2.2, 0, 0}, next * r + Vec3{2.2, 0, 0}, 0.4, 5, false, 4);
    (void)tangent;
  }
  AddTube(wheel, {-4, 0, 0}, {4, 0, 0}, 1.0, 8, false, 4);
  ScenePack::GeomObject* w = s.AddObject("Wheel_mill_01", {});
  std::vector<Matrix> keys;
  Vec3 axle{mill.x - 16, mill.y, -33};
  // Wheels turn at "Train.WheelAnimSpeed" x "Train.AnimSpeed" (5 x 0.5) times their keys' rate:
  // 100 s a turn in the keys shows as 40 s.
  for (int i = 0; i <= 400; ++i) keys.push_back(RotationAxis(0, -2 * kPi * i / 400, axle));
  s.SetKeys(w->mutable_object(), keys, 250);
  s.AddMesh(w, "Wood_planks", wheel);
  for (int k = 0; k < 6; ++k) {
    MeshBuilder f;
    Vec3 a{300 + 25.0 * k, 60 + 8.0 * k, 0};
    for (int p = 0; p < 5; ++p) {
      Vec3 post{a.x + p * 5, a.y - p * 1.2, 0};
      post.z = TerrainHeight(post.x, post.y) + 2;
      AddBox(f, post, {0.3, 0.3, 2.2}, 0, 4);
    }
    Vec3 mid{a.x + 10, a.y - 2.4, TerrainHeight(a.x + 10, a.y - 2.4) + 3};
    AddBox(f, mid, {10.5, 0.15, 0.3}, -0.235, 4);
    s.AddMesh(s.AddObject("Fence_wood_" + Num(k + 1), {}), "Wood_planks", f);
  }
}

// An arch between t = 0 and 1 of a centre line at(t): two spandrel walls, `half` either side
// along `side`, from the intrados intrados(t) up to top(t), and the barrel's soffit under them,
// in `slices` strips. UV0 tiles every uvScale units, continuous along the arch.
void AddArch(MeshBuilder& mb, const std::function<Vec3(double)>& at, Vec3 side, double half,
             const std::function<double(double)>& intrados, const std::function<double(double)>& top, int slices,
             double uvScale) {
  const double length = Length(at(1) - at(0));
  auto add = [&](double t, double offset, double z, Vec3 n, double v) {
    Vertex x;
    const Vec3 p = at(t) + side * offset;
    x.p = {p.x, p.y, z};
    x.n = n;
    x.u0 = x.u1 = t * length / uvScale;
    x.v0 = x.v1 = v / uvScale;
    return mb.Add(x);
  };
  for (int sgn = -1; sgn <= 1; sgn += 2) {
    const Vec3 n = side * sgn;
    for (int i = 0; i < slices; ++i) {
      const double t0 = static_cast<double>(i) / slices, t1 = static_cast<double>(i + 1) / slices;
      uint16_t b0 = add(t0, sgn * half, intrados(t0), n, -intrados(t0)), b1 = add(t1, sgn * half, intrados(t1), n, -intrados(t1));
      uint16_t u0 = add(t0, sgn * half, top(t0), n, -top(t0)), u1 = add(t1, sgn * half, top(t1), n, -top(t1));
      if (sgn > 0) mb.Quad(b1, b0, u0, u1);
      else mb.Quad(b0, b1, u1, u0);
    }
  }
  for (int i = 0; i < slices; ++i) {
    const double t0 = static_cast<double>(i) / slices, t1 = static_cast<double>(i + 1) / slices;
    const Vec3 l0 = at(t0) - side * half, l1 = at(t1) - side * half;
    const Vec3 chord{l1.x - l0.x, l1.y - l0.y, intrados(t1) - intrados(t0)};
    // The soffit faces down into the arch's opening.
    const Vec3 n = Normalize(Cross(chord, side * -1));
    uint16_t r0 = add(t0, half, intrados(t0), n, half), r1 = add(t1, half, intrados(t1), n, half);
    uint16_t q0 = add(t0, -half, intrados(t0), n, -half), q1 = add(t1, -half, intrados(t1), n, -half);
    mb.Quad(r0, r1, q1, q0);
  }
}

void BuildBridgeAndRailway(SceneBuilder& s, fbgen::WorldData& world) {
  // Footbridge: one smooth stone arch, its barrel springing from the banks under a level deck,
  // with parapets along both sides.
  MeshBuilder bridge;
  Vec3 c{80, 20, -29}, span = Normalize({0.59, -0.81, 0});
  double yaw = std::atan2(span.y, span.x), half = QueryRiver(80, 20).halfWidth + 18;
  const Vec3 across = Normalize(Cross({0, 0, 1}, span));
  AddBox(bridge, c + Vec3{0, 0, 0.6}, {half + 8, 4.5, 0.6}, yaw, 8);
  for (int side = -1; side <= 1; side += 2) AddBox(bridge, c + across * (4.15 * side) + Vec3{0, 0, 1.9}, {half + 8, 0.35, 0.7}, yaw, 8);
  AddArch(bridge, [&](double t) { return c + span * ((t * 2 - 1) * half); }, across, 4.2,
          [&](double t) { return -47 + 17 * std::sqrt(std::max(0.0, 1 - std::pow(t * 2 - 1, 2))); },
          [&](double) { return c.z; }, 24, 6);
  for (int side = -1; side <= 1; side += 2) AddBox(bridge, c + span * (side * (half + 4)) + Vec3{0, 0, -8}, {4, 4.5, 8}, yaw, 8);
  s.AddMesh(s.AddObject("Bridge_stone_01", {}), "Stone_masonry", bridge);

  // Viaduct: five segmental arches on four piers and two abutments, spandrel walls up to the
  // deck, a cornice under the parapets; the piers stand proud of the walls as pilasters.
  MeshBuilder deck;
  double total = RailLength();
  double sv0 = 0, sv1 = 0;
  for (double sv = 0; sv < total; sv += 2) {
    Vec3 p = RailPoint(sv);
    if (sv0 == 0 && p.x > -430) sv0 = sv;
    if (sv1 == 0 && p.x > -110) sv1 = sv;
  }
  constexpr double kDeckHalf = 5.2, kPierHalf = 3.5, kSpring = -21, kArchRise = 13;
  auto sideAt = [](double sv) {
    Vec3 d = Normalize(RailPoint(sv + 1) - RailPoint(sv - 1));
    return Normalize(Cross({0, 0, 1}, {d.x, d.y, 0}));
  };
  for (double sv = sv0; sv < sv1; sv += 10) {
    Vec3 a = RailPoint(sv), b = RailPoint(sv + 10);
    double yawd = std::atan2(b.y - a.y, b.x - a.x);
    AddBox(deck, (a + b) * 0.5 - Vec3{0, 0, 1.5}, {5.2, 6, 1.5}, yawd, 8);
    for (int side = -1; side <= 1; side += 2) {
      Vec3 off{-std::sin(yawd) * 5.6 * side, std::cos(yawd) * 5.6 * side, 1.0};
      AddBox(deck, (a + b) * 0.5 + off, {5.2, 0.4, 1.0}, yawd, 8);
      Vec3 cornice{-std::sin(yawd) * 5.9 * side, std::cos(yawd) * 5.9 * side, -0.7};
      AddBox(deck, (a + b) * 0.5 + cornice, {5.2, 0.7, 0.45}, yawd, 8);
    }
  }
  for (int k = 0; k < 5; ++k) {
    const double a = sv0 + (sv1 - sv0) * k / 5 + kPierHalf, b = sv0 + (sv1 - sv0) * (k + 1) / 5 - kPierHalf;
    const double halfSpan = (b - a) / 2, radius = (halfSpan * halfSpan + kArchRise * kArchRise) / (2 * kArchRise);
    AddArch(deck, [&](double t) { return RailPoint(a + (b - a) * t); }, sideAt((a + b) / 2), kDeckHalf,
            [&](double t) {
              const double d = (t * 2 - 1) * halfSpan;
              return kSpring + std::sqrt(std::max(0.0, radius * radius - d * d)) - (radius - kArchRise);
            },
            [&](double t) { return RailPoint(a + (b - a) * t).z - 3; }, 20, 8);
  }
  // The abutments at both ends carry the first and last arch down into the ground.
  for (double sv : {sv0, sv1}) {
    Vec3 p = RailPoint(sv);
    const double bottom = TerrainHeight(p.x, p.y) - 6, yawd = std::atan2(sideAt(sv).x, -sideAt(sv).y);
    if (bottom < -3) AddBox(deck, {p.x, p.y, (bottom - 3) / 2}, {kPierHalf + 1, 6.5, (-3 - bottom) / 2}, yawd, 8);
  }
  s.AddMesh(s.AddObject("Viaduct_01", {}), "Stone_masonry", deck);
  for (int k = 0; k < 4; ++k) {
    Vec3 p = RailPoint(sv0 + (sv1 - sv0) * (k + 1) / 5.0);
    Vec3 q = RailPoint(sv0 + (sv1 - sv0) * (k + 1) / 5.0 + 1);
    double yawd = std::atan2(q.y - p.y, q.x - p.x);
    MeshBuilder pier;
    double bottom = std::min(TerrainHeight(p.x, p.y), -40.0) - 6;
    AddBox(pier, {p.x, p.y, (bottom - 3) / 2}, {kPierHalf, 6.5, (-3 - bottom) / 2}, yawd, 8);
    // The impost: a band where the arches spring.
    AddBox(pier, {p.x, p.y, kSpring + 0.5}, {kPierHalf + 0.5, 7.0, 0.6}, yawd, 8);
    s.AddMesh(s.AddObject("Viaduct_pier_" + Num(k + 1), {}), "Stone_masonry", pier);
  }
  // Track: ballast with sloping shoulders and two raised rails, swept along the rail in four runs.
  // Each face of the cross-section has its own vertices (flat-shaded, own u); u on the bed follows
  // the texture's layout (rails' lines at 0.269 / 0.731), rail faces take its steel band.
  struct Face { double o0, z0, u0, o1, z1, u1; };  // offset across (left +), height, u; right to left
  std::vector<Face> profile = {{-6.8, -1.3, 0.0, -4.5, 0.35, 0.1}};
  double bedO = -4.5, bedU = 0.1;
  for (double rail : {-2.6, 2.6}) {
    double a = rail - 0.25, b = rail + 0.25, top = 0.95;
    profile.push_back({bedO, 0.35, bedU, a, 0.35, 0.5 + a / 11.25});
    profile.push_back({a, 0.35, 0.94, a, top, 0.97});
    profile.push_back({a, top, 0.97, b, top, 1.0});
    profile.push_back({b, top, 0.97, b, 0.35, 0.94});
    bedO = b;
    bedU = 0.5 + b / 11.25;
  }
  profile.push_back({bedO, 0.35, bedU, 4.5, 0.35, 0.9});
  profile.push_back({4.5, 0.35, 0.9, 6.8, -1.3, 1.0});
  for (int k = 0; k < 4; ++k) {
    MeshBuilder track;
    double a = total * k / 4, b = total * (k + 1) / 4;
    std::vector<std::vector<uint16_t>> rows(profile.size());
    for (double sv = a; sv <= b + 0.01; sv += 4) {
      Vec3 p = RailPoint(sv), q = RailPoint(std::min(sv + 1, total)), r0 = RailPoint(std::max(sv - 1, 0.0));
      Vec3 dir = Normalize(q - r0), side = Normalize(Cross({0, 0, 1}, dir));
      for (size_t f = 0; f < profile.size(); ++f) {
        const Face& fc = profile[f];
        // Outward normal: the face's direction across turned a quarter toward +Z.
        Vec3 n = Normalize(side * (fc.z0 - fc.z1) + Vec3{0, 0, fc.o1 - fc.o0});
        for (int e = 0; e < 2; ++e) {
          Vertex v;
          v.p = p + side * (e ? fc.o1 : fc.o0) + Vec3{0, 0, e ? fc.z1 : fc.z0};
          v.n = n;
          v.u0 = e ? fc.u1 : fc.u0;
          v.v0 = sv / 9;
          v.u1 = v.u0;
          v.v1 = v.v0;
          rows[f].push_back(track.Add(v));
        }
      }
    }
    for (const auto& idx : rows)
      for (size_t i = 0; i + 3 < idx.size(); i += 2) track.Quad(idx[i], idx[i + 1], idx[i + 3], idx[i + 2]);
    s.AddMesh(s.AddObject("Rail_track_" + Num(k + 1), {}), "Rail_track", track);
  }
  // Tunnels: a stone face round each portal and a dark lining 450 deep; the baker keeps the
  // ground inside the lining unlit.
  const double kLining = 11;
  for (int side = 0; side < 2; ++side) {
    double portalS = 0;
    for (double sv = 0; sv < total; sv += 1)
      if (std::fabs(RailPoint(sv).x - (side == 0 ? -780 : 640)) < 1) portalS = sv;
    Vec3 p = RailPoint(portalS), inward = Normalize(RailPoint(side == 0 ? portalS - 5 : portalS + 5) - p);
    double yawd = std::atan2(inward.y, inward.x);
    MeshBuilder face, lining;
    Vec3 sideV{-inward.y, inward.x, 0};
    AddBox(face, p + Vec3{0, 0, 20}, {2, 14, 3}, yawd, 8);
    for (int e = -1; e <= 1; e += 2) AddBox(face, p + sideV * (11.0 * e) + Vec3{0, 0, 8}, {2, 3, 12}, yawd, 8);
    for (double sv = 0; sv < 450; sv += 15) {
      double s0 = side == 0 ? portalS - sv : portalS + sv, s1 = side == 0 ? s0 - 15 : s0 + 15;
      AddTube(lining, RailPoint(s0) + Vec3{0, 0, 5}, RailPoint(s1) + Vec3{0, 0, 5}, kLining, 12, true, 12);
    }
    world.tunnels.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                             static_cast<float>(inward.x), static_cast<float>(inward.y), static_cast<float>(kLining)});
    std::string w = side == 0 ? "west" : "east";
    s.AddMesh(s.AddObject("Tunnel_portal_" + w + "_01", {}), "Stone_masonry", face);
    s.AddMesh(s.AddObject("Tunnel_inside_" + w + "_01", {}), "Tunnel_dark", lining);
  }
}

void BuildDummies(SceneBuilder& s) {
  Vec3 L = Normalize(fbgen::kToSun), sunPos = L * fbgen::kSunDistance;
  MeshBuilder disc;
  AddCard(disc, {0, 0, 0}, {240, 0, 0}, {0, 240, 0}, 0, 0, 1, 1, 0, 0);
  s.AddMesh(s.AddObject("Sun_billboard_01", LookAt(sunPos, {0, 0, 0})), "Sun_disc", disc);
  s.AddDummy("Dummy_sun01", sunPos);
  s.AddSunLight("Sun_light01", sunPos, L, fbgen::kSunColour);
  s.AddDummy("Dummy_sound_river01", {150, 60, -36});
  s.AddDummy("Dummy_sound_waterfall01", {115, 440, -20});
  s.AddDummy("Dummy_sound_train01", {-270, -50, 0});
  // The flight band is twice the centre-to-height distance about the centre: z -29 .. -21, which
  // the flutter's noise (up to 4) keeps above the meadow at -34. The cylinder stays on the flat
  // meadow: 130 out, its south rim meets the railway's bank.
  s.AddDummy("Butterflyarea_center01", {260, -120, -25});
  s.AddDummy("Butterflyarea_radius01", {370, -120, -25});
  s.AddDummy("Butterflyarea_height01", {260, -120, -21});
  s.AddDummy("Dummy_meter01", {260, -120, -34});
  s.AddDummy("Dummy_meter02", {265, -120, -34});
  // Water-particle emitters: main curve and two direction curves per emitter.
  struct Emitter {
    std::vector<Vec3> main;
    Vec3 v1, v2;         // offsets of the direction curves
    double spreadX = 0;  // fringes push outward in x
  };
  std::vector<Emitter> e = {
      {{{95, 455, 22}, {105, 455, 22}, {115, 455, 22}, {125, 455, 22}}, {0, -2, -1}, {0, -3, -2.5}},
      {{{93, 455, 21.5}, {95, 455, 21.8}, {97, 455, 22}}, {-2, -2, -1}, {-3, -2.5, -2}},
      {{{123, 455, 22}, {125, 455, 21.8}, {127, 455, 21.5}}, {2, -2, -1}, {3, -2.5, -2}},
      {{{98, 452.5, 0}, {110, 452.3, 0}, {122, 452.5, 0}}, {0, -1.5, -2}, {0, -2.5, -3}},
      {{{96, 449, -31.8}, {101, 450, -31.8}, {106, 451, -31.8}}, {0, 3, 4}, {0, -3, 4}},
      {{{106, 451, -31.8}, {111, 449.5, -31.8}, {116, 450.5, -31.8}}, {0, 3, 4}, {0, -3, 4}},
      {{{116, 450, -31.8}, {121, 451, -31.8}, {126, 449, -31.8}}, {0, 3, 4}, {0, -3, 4}},
      {{{100, 446, -30}, {122, 446, -30}}, {0, -1, 6}, {0, -2, 8}},
  };
  for (size_t k = 0; k < e.size(); ++k)
    for (size_t i = 0; i < e[k].main.size(); ++i) {
      std::string base = "Emitter" + Num(static_cast<int>(k + 1));
      std::string idx = Num(static_cast<int>(i + 1));
      s.AddDummy(base + "_main" + idx, e[k].main[i]);
      s.AddDummy(base + "_vector01_" + idx, e[k].main[i] + e[k].v1);
      s.AddDummy(base + "_vector02_" + idx, e[k].main[i] + e[k].v2);
    }
}

}  // namespace

MeshBuilder SkyBoxMesh(double h) {
  MeshBuilder mb;
  AddBox(mb, {0, 0, 0}, {h, h, h}, 0, 2 * h);
  for (Vertex& v : mb.Vertices()) v.n = -v.n;  // seen from inside
  MeshBuilder inward;
  const auto& idx = mb.Indices();
  for (size_t i = 0; i < idx.size(); i += 3) {
    uint16_t a = inward.Add(mb.Vertices()[idx[i]]), b = inward.Add(mb.Vertices()[idx[i + 1]]),
             c = inward.Add(mb.Vertices()[idx[i + 2]]);
    inward.Tri(a, b, c);
  }
  return inward;
}

void BuildMainScene(SceneBuilder& s, fbgen::WorldData& world, std::vector<std::string>& riverSideChunks) {
  AddMaterials(s);
  BuildTerrain(s, riverSideChunks);
  BuildFarHills(s, world);
  BuildCliffs(s, world);
  std::vector<Vec3> riverRocks = BuildRocks(s, world);
  // The baker lights the rapids and the rings from these, in the foam mesh's own layout.
  world.rapidsTop[0] = static_cast<float>(kRapidsTop.x);
  world.rapidsTop[1] = static_cast<float>(kRapidsTop.y);
  world.rapidsFoot[0] = static_cast<float>(kRapidsFoot.x);
  world.rapidsFoot[1] = static_cast<float>(kRapidsFoot.y);
  for (const Vec3& r : riverRocks)
    world.rings.push_back({static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.z)});
  BuildBeds(s);
  BuildUnderwaterPlants(s);
  BuildWater(s);
  BuildRiverFoam(s, riverRocks);
  BuildTrees(s, world);
  BuildGrass(s);
  BuildReflectionProxies(s, world);
  BuildHamlet(s, world);
  BuildBridgeAndRailway(s, world);
  BuildDummies(s);
}

void BuildSkybox(SceneBuilder& s) {
  s.AddMaterial({"Sky_cube", {Map("Environment", "Sky_cube")}, {1, 1, 1}, true});
  s.AddMesh(s.AddObject("Skybox_01", {}), "Sky_cube", SkyBoxMesh(30000));
}

}  // namespace fbworld
