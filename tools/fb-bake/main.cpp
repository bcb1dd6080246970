// fb-bake WORLD_BIN OUTDIR [NAME...]: bakes the light maps and the masks of the static scenery
// (all, or the named ones) in the UV1 layouts the world generator gives the meshes, and the front
// end's preview picture Preview.jpg.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Irradiance.h"
#include "Preview.h"
#include "common/FarHills.h"
#include "common/HouseWalls.h"
#include "common/Image.h"
#include "common/Look.h"
#include "common/Noise.h"
#include "common/Seed.h"
#include "common/SkyModel.h"
#include "common/TextureCatalog.h"

namespace {

using fbgen::Clamp;
using fbgen::Smoothstep;
using fbgen::Vec3;

// Light maps hold irradiance / 2, so that the shaders' doubling gives headroom up to 2.
void Store(float* out, Vec3 e) {
  out[0] = static_cast<float>(Clamp(e.x * 0.5, 0, 1));
  out[1] = static_cast<float>(Clamp(e.y * 0.5, 0, 1));
  out[2] = static_cast<float>(Clamp(e.z * 0.5, 0, 1));
  out[3] = 1;
}

// Factor on the outer ring's light: at the inner square's edge it turns the outer ring's tinted
// dry grass into the valley's meadow colour (on average), fading to none 256 units out.
Vec3 OuterSeamTint(double outside) {
  Vec3 meadow = (fbgen::kMeadowLow + fbgen::kMeadowHigh) * 0.5;
  Vec3 dry = fbgen::Mul((fbgen::kDryGrassLow + fbgen::kDryGrassHigh) * 0.5, fbgen::kOuterTint);
  Vec3 seam{meadow.x / dry.x, meadow.y / dry.y, meadow.z / dry.z};
  return fbgen::Lerp(seam, {1, 1, 1}, Smoothstep(0, 256, outside));
}

// Factor on the far hills' light for their patchwork against the dry grass they are textured
// with: fields of gold and pale stubble and green pasture in warped strips, dark woods on the
// steeper flanks and along the crests; none at the rim, where they meet the outer ground.
Vec3 FarHillsColour(Vec3 p, Vec3 n, double amount) {
  static const fbgen::Noise noise(fbgen::SeedFor("LM_farhills"));
  const Vec3 dry = (fbgen::kDryGrassLow + fbgen::kDryGrassHigh) * 0.5;
  auto factor = [&](Vec3 albedo) { return Vec3{albedo.x / dry.x, albedo.y / dry.y, albedo.z / dry.z}; };
  const Vec3 gold = factor({0.66, 0.54, 0.26}), pale = factor({0.62, 0.57, 0.36}), pasture = factor({0.34, 0.45, 0.17}),
             woods = factor({0.12, 0.21, 0.12});
  const double wx = noise.Fbm(p.x / 1500, p.y / 1500, 3) * 260, wy = noise.Fbm(p.x / 1500 + 4.3, p.y / 1500 - 2.9, 3) * 260;
  const double fx = std::floor((p.x + wx) / 420), fy = std::floor((p.y + wy) / 300);
  const uint32_t cell = static_cast<uint32_t>(static_cast<int64_t>(fx) * 73856093 ^ static_cast<int64_t>(fy) * 19349663);
  const uint32_t pick = (cell * 2654435761u) >> 29;  // 0..7
  Vec3 field = pick < 3 ? gold : pick < 5 ? pale : pasture;
  const double wood = Smoothstep(0.05, 0.3, noise.Fbm(p.x / 900, p.y / 900, 4) * 0.6 + (1 - n.z) * 2.2 - 0.25);
  // On the far ridges the fields would be seen edge on, a few pixels deep: their strips read as
  // horizontal bands in the haze. There the hills keep one mean colour and their woods.
  const Vec3 mean = (gold * 3 + pale * 2 + pasture * 3) * (1.0 / 8);
  const double r = std::hypot(p.x, p.y);
  field = fbgen::Lerp(field, mean, Smoothstep(3000, 4200, r));
  return fbgen::Lerp({1, 1, 1}, fbgen::Lerp(field, woods, wood), amount);
}

void Mask(float* out, double a) {
  out[0] = out[1] = out[2] = 1;
  out[3] = static_cast<float>(Clamp(a, 0, 1));
}

// The pond's UV1: u 0 .. 0.75 spans x 50 .. 220, v spans y 470 .. 340; u 0.75 .. 1 is the sheet.
void PondPoint(double u, double v, double* x, double* y) {
  *x = 50 + u / 0.75 * 170;
  *y = 470 - v * 130;
}

// The rapids' UV1 (as the world generator lays out Water_low_foam_01): v 0 .. 0.5 is the strip
// (u across, 44 wide, from 10 above the top to 10 past the foot), above it 4 x 3 cells, one ring
// round each river rock: cell k at u (k % 4) / 4, v 0.5 + (k / 4) / 6; in a cell the ring's
// centre is at (+0.125, +0.083) and its rows r = 0..3 (radius rock + 1.5 r) lie at 0.3 + 0.7 r / 3
// of the half-extents (0.11, 0.075).
void RingPoint(const fbgen::WorldData& world, double u, double v, Vec3* p) {
  int cu = std::clamp(static_cast<int>(std::floor(u * 4)), 0, 3), cv = std::clamp(static_cast<int>(std::floor((v - 0.5) * 6)), 0, 2);
  size_t k = std::min(static_cast<size_t>(cu + 4 * cv), world.rings.size() - 1);
  double du = (u - (cu * 0.25 + 0.125)) / 0.11, dv = (v - (0.5 + cv / 6.0 + 0.083)) / 0.075;
  double rho = std::hypot(du, dv), a = std::atan2(dv, du);
  double row = Clamp((rho - 0.3) / 0.7 * 3, 0, 3);
  const fbgen::FoamRing& ring = world.rings[k];
  double rad = ring.radius + 1.5 * row;
  *p = {ring.x + std::cos(a) * rad, ring.y + std::sin(a) * rad, fbgen::kRiverLevel + 0.12};
}

// The west-facing windows (every window takes the whole map): glass 3.2 wide (u, 0 at the south
// jamb) and 4.4 tall (v, 0 at the lintel) set 0.8 back in its reveal, with a frame, a mullion and
// a transom standing 0.25 proud where A_window is clear. The low sun from the south-west throws
// the lintel's and the south jamb's shadows across the glass and each bar's shadow beside it;
// the sky reaches the glass less toward the reveal and the bars.
Vec3 WindowLight(double u, double v) {
  constexpr double kWide = 3.2, kTall = 4.4, kReveal = 0.8, kProud = 0.25, kSoft = 0.06;
  const Vec3 out{-1, 0, 0};  // the houses turn by 0.3 at most; the map is shared
  const Vec3& L = fbgen::kToSun;
  const double ln = fbgen::Dot(out, L);
  const double side = std::fabs(L.y) / ln, drop = L.z / ln;  // shadow run per unit of depth
  const double x = u * kWide, y = v * kTall;
  // Sun: the reveal's lintel and south jamb (u = 0: the sun is in the south-west).
  double sun = Smoothstep(-kSoft, kSoft, x - kReveal * side) * Smoothstep(-kSoft, kSoft, y - kReveal * drop);
  // The bars: frame width 0.06, mullion and transom 0.03 either side of the middle (A_window).
  const double bar = 0.03 * kWide, rail = 0.03 * kTall;
  bool onBar = std::fabs(u - 0.5) < 0.03 || std::fabs(v - 0.5) < 0.03 || u < 0.06 || u > 0.94 || v < 0.06 || v > 0.94;
  if (!onBar) {
    double mullionShade = Smoothstep(-kSoft, kSoft, x - (kWide / 2 + bar)) * Smoothstep(kSoft, -kSoft, x - (kWide / 2 + bar + kProud * side));
    double transomShade = Smoothstep(-kSoft, kSoft, y - (kTall / 2 + rail)) * Smoothstep(kSoft, -kSoft, y - (kTall / 2 + rail + kProud * drop));
    double frameShade = std::max(Smoothstep(kSoft, -kSoft, x - (0.06 * kWide + kProud * side)),
                                 Smoothstep(kSoft, -kSoft, y - (0.06 * kTall + kProud * drop)));
    sun *= (1 - mullionShade) * (1 - transomShade) * (1 - frameShade);
  }
  // Sky: half the sky and some bounce from the ground for an upright face, less in the corners
  // of the reveal and along the bars.
  double edge = std::min({x, kWide - x, y, kTall - y});
  double toBar = std::min(std::fabs(x - kWide / 2), std::fabs(y - kTall / 2));
  double sky = (0.56 + 0.08 * v) * (1 - 0.32 * std::exp(-edge / 0.35)) * (onBar ? 1.0 : 1 - 0.18 * std::exp(-toBar / 0.2));
  return fbgen::kAmbient * sky + fbgen::kSunColour * (ln * sun);
}

// The houses' plaster walls, each texel lit where it lies on its wall. The house's own caster
// stands for the whole house and would shade its walls from sun and sky: it is left out. The
// roof's eaves overhang the long walls, shading their top from the sun and from part of the sky;
// the gable ends rise into the gables unshaded. The foot darkens a little against the plinth.
Vec3 HouseWallLight(const fbbake::Irradiance& light, const fbgen::WorldData& world, double u, double v) {
  constexpr double kOverhang = 1.5;
  const fbgen::WallPoint w = fbgen::WallAt(world.houses, u, v);
  const fbgen::HouseWalls& h = world.houses[static_cast<size_t>(w.house)];
  Vec3 corner, along, n;
  fbgen::WallFrame(h, w.wall, &corner, &along, &n);
  const Vec3 p = corner + along * w.along + Vec3{0, 0, w.up};
  const double below = h.height - w.up;
  const bool eaves = w.wall % 2 == 0;
  const double ndl = fbgen::Dot(n, fbgen::kToSun);
  double sun = 0;
  if (ndl > 0) {
    sun = ndl * light.SunVisibility(p + n * 0.5, h.caster);
    if (eaves) sun *= Smoothstep(-0.25, 0.25, below - kOverhang * fbgen::kToSun.z / ndl);
  }
  double sky = light.SkyVisibility(p.x, p.y, h.caster) * 0.75 * (1 - 0.2 * std::exp(-w.up / 1.2));
  if (eaves) sky *= 1 - 0.35 * std::exp(-below / 1.2);
  // The open sky round the wall's own normal, and the sunlit ground in front of it.
  return fbgen::SkyFill(fbgen::Normalize(n + Vec3{0, 0, 1})) * sky + light.Bounce(p, n) + fbgen::kSunColour * sun;
}

// The escarpment at its light map's (u, v), bilinear on the world generator's grid.
fbgen::CliffPoint CliffAt(const fbgen::WorldData& world, double u, double v) {
  const int cols = world.cliffColumns, rows = static_cast<int>(world.cliff.size()) / cols;
  const double fx = Clamp(u * (cols - 1), 0, cols - 1.001), fy = Clamp(v * (rows - 1), 0, rows - 1.001);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const double tx = fx - ix, ty = fy - iy;
  auto at = [&](int i, int j) -> const fbgen::CliffPoint& { return world.cliff[static_cast<size_t>(j) * cols + i]; };
  fbgen::CliffPoint out;
  for (int c = 0; c < 3; ++c) {
    auto mix = [&](auto field) {
      return static_cast<float>(fbgen::Mix(fbgen::Mix(field(at(ix, iy)), field(at(ix + 1, iy)), tx),
                                           fbgen::Mix(field(at(ix, iy + 1)), field(at(ix + 1, iy + 1)), tx), ty));
    };
    out.p[c] = mix([c](const fbgen::CliffPoint& q) { return static_cast<double>(q.p[c]); });
    out.n[c] = mix([c](const fbgen::CliffPoint& q) { return static_cast<double>(q.n[c]); });
  }
  return out;
}

// Whether q lies inside the escarpment's rock: behind its face (the face's y at q's x and height,
// from the grid's columns) and in front of the cap's back edge. The heightfield alone has no
// overhang: under it, it would leave the undercut open to the sun and the sky.
bool InsideCliff(const fbgen::WorldData& world, Vec3 q) {
  const int cols = world.cliffColumns, faceRows = static_cast<int>(world.cliff.size()) / cols - 3;
  const double fx = (q.x - world.cliff[0].p[0]) / (world.cliff[1].p[0] - world.cliff[0].p[0]);
  if (fx < 0 || fx > cols - 1) return false;
  const int i = static_cast<int>(std::round(fx));
  auto at = [&](int j) -> const fbgen::CliffPoint& { return world.cliff[static_cast<size_t>(j) * cols + i]; };
  if (q.z < at(0).p[2] || q.z > at(faceRows).p[2] || q.y > at(faceRows + 2).p[1]) return false;
  int j = 0;
  while (j + 1 < faceRows && at(j + 1).p[2] < q.z) ++j;
  const double t = Clamp((q.z - at(j).p[2]) / std::max(1e-6, static_cast<double>(at(j + 1).p[2] - at(j).p[2])), 0, 1);
  return q.y > fbgen::Mix(at(j).p[1], at(j + 1).p[1], t) + 0.3;
}

// Light on the escarpment's rock: the sun where the terrain, the casters and the overhang leave
// it (the falls' sheet takes most of it off the rock behind), the sky the face opens onto (the
// overhang and the plateau's edge close it above an undercut, the valley's far slopes low down),
// and the light the sunlit valley floor throws back up.
Vec3 CliffLight(const fbbake::Irradiance& light, const fbgen::WorldData& world, Vec3 p, Vec3 n) {
  const double ndl = fbgen::Dot(n, fbgen::kToSun);
  const Vec3 lifted = p + n * 0.8;
  auto blocked = [&](Vec3 d, double reach) {
    for (double r = 1.5; r < reach; r *= 1.3) {
      const Vec3 q = lifted + d * r;
      if (q.z < world.HeightAt(static_cast<float>(q.x), static_cast<float>(q.y)) || InsideCliff(world, q)) return true;
    }
    return false;
  };
  const double behindSheet = Smoothstep(17, 13, std::fabs(p.x - 110)) * Smoothstep(448, 452, p.y) * Smoothstep(24, 20, p.z);
  double sun = ndl > 0 && !blocked(fbgen::kToSun, 120) ? ndl * light.SunVisibility(lifted) : 0;
  sun *= 1 - 0.8 * behindSheet;
  // Sky: cosine-weighted directions round the normal, each open unless the ground rises over it.
  const Vec3 side = fbgen::Normalize(fbgen::Cross(n, std::fabs(n.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0}));
  const Vec3 up = fbgen::Cross(side, n);
  double open = 0, weight = 0;
  for (int ring = 0; ring < 3; ++ring)
    for (int k = 0; k < 8; ++k) {
      const double sinT = std::sqrt((ring + 0.5) / 3), a = 2 * 3.14159265358979 * (k + 0.5 * ring) / 8;
      const Vec3 d = fbgen::Normalize(n * std::sqrt(1 - sinT * sinT) + side * (sinT * std::cos(a)) + up * (sinT * std::sin(a)));
      if (d.z < -0.05) continue;  // the valley floor below: its light is the bounce
      weight += 1;
      open += blocked(d, 400) ? 0 : 1;
    }
  const double sky = (weight > 0 ? open / weight : 0) * (1 - 0.6 * behindSheet);
  const double ground = Clamp(0.5 - 0.5 * n.z, 0, 1);
  return fbgen::SkyFill(fbgen::Normalize(n + Vec3{0, 0, 1})) * (sky * (1 - 0.5 * ground)) + light.Bounce(p, n) * (0.4 + 0.6 * sky) +
         fbgen::kSunColour * sun;
}

struct Bake {
  const char* name;
  std::function<void(double, double, float*)> shade;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fb-bake WORLD_BIN OUTDIR [NAME...]\n");
    return 2;
  }
  try {
    fbgen::WorldData world = fbgen::LoadWorldData(argv[1]);
    fbbake::Irradiance light(world);
    fbgen::Noise noise(fbgen::SeedFor("fb-bake"));
    const double river = fbgen::kRiverLevel, pond = fbgen::kPondLevel;
    auto groundZ = [&](double x, double y) { return static_cast<double>(world.HeightAt(static_cast<float>(x), static_cast<float>(y))); };
    // The rapids' end points and the rocks' rings as the world generator made them.
    const Vec3 rapidsTop{world.rapidsTop[0], world.rapidsTop[1], 0}, rapidsFoot{world.rapidsFoot[0], world.rapidsFoot[1], 0};
    if (fbgen::Length(rapidsFoot - rapidsTop) < 1 || world.rings.empty())
      throw std::runtime_error(std::string(argv[1]) + " holds no rapids or foam rings");
    if (world.houses.empty()) throw std::runtime_error(std::string(argv[1]) + " holds no houses");
    if (world.cliff.empty()) throw std::runtime_error(std::string(argv[1]) + " holds no escarpment");
    const Vec3 along = fbgen::Normalize(rapidsFoot - rapidsTop), across = fbgen::Cross({0, 0, 1}, along);
    const double rapidsLen = fbgen::Length(rapidsFoot - rapidsTop);

    // The valley ground's mask: pebbly banks a few units above the water and worn earth in
    // patches on the level. Slopes are left to the colour ramp, which gives them rock: earth on
    // every cutting and embankment read as raw brown scars. The ground reads the mask from its
    // light map's alpha, the river bed from A_terrain_inner.
    auto groundMask = [&](double u, double v) {
      double x = u * 1280 - 640, y = 640 - v * 1280, h = groundZ(x, y);
      double bank = 1 - Smoothstep(1.5, 7.0 + 3 * noise.Fbm(x / 40, y / 40, 3), h - river);
      double level = Smoothstep(0.8, 0.92, light.Normal(x, y).z);
      double worn = Smoothstep(0.35, 0.7, noise.Fbm(x / 90 + 7, y / 90, 4)) * 0.6 * level;
      return std::max(bank, worn);
    };

    const std::vector<Bake> bakes = {
        {"LM_terrain_inner.dds",
         [&](double u, double v, float* o) {
           Store(o, light.Ground(u * 1280 - 640, 640 - v * 1280, river));
           o[3] = static_cast<float>(Clamp(groundMask(u, v), 0, 1));
         }},
        {"LM_terrain_outer.dds",
         [&](double u, double v, float* o) {
           double x = u * 4096 - 2048, y = 2048 - v * 4096;
           Store(o, fbgen::Mul(light.Ground(x, y, river), OuterSeamTint(std::max(std::fabs(x), std::fabs(y)) - 640)));
         }},
        {"LM_farhills.dds",
         [&](double u, double v, float* o) {
           // UV1 is the far hills' grid (FarHills.h): u round the ring, v outward.
           const double i = u * fbgen::kFarHillsAround, t = v;
           const double di = 0.5, dt = 0.5 / fbgen::kFarHillsRings;
           auto point = [&](double gi, double gt) {
             Vec3 q = fbgen::FarHillsPoint(gi, fbgen::Clamp(gt, 0, 1));
             q.z = world.FarHillsHeightAt(gi, fbgen::Clamp(gt, 0, 1));
             return q;
           };
           const Vec3 p = point(i, t);
           Vec3 n = fbgen::Normalize(fbgen::Cross(point(i + di, t) - point(i - di, t), point(i, t + dt) - point(i, t - dt)));
           if (n.z < 0) n = -n;
           // At the rim the ring takes over the outer ground's light and colour.
           const double rim = Smoothstep(0.0, 0.12, t);
           const Vec3 outer = fbgen::Mul(light.Ground(p.x, p.y, river), OuterSeamTint(1e9));
           Store(o, fbgen::Lerp(outer, fbgen::Mul(light.FarHillsAt(p, n), FarHillsColour(p, n, rim)), rim));
         }},
        {"LM_houses.dds",
         [&](double u, double v, float* o) {
           Store(o, HouseWallLight(light, world, u, v));
         }},
        {"LM_pond.dds",
         [&](double u, double v, float* o) {
           if (u < 0.75) {
             double x, y;
             PondPoint(u, v, &x, &y);
             Store(o, light.Ground(x, y, pond));
           } else {
             // The waterfall sheet faces south, lit by the low sun, dimmer toward its foot; over
             // the first units below the lip the water is still a glassy, darker tongue.
             Vec3 n = fbgen::Normalize({0, -1, 0.3 * (1 - v)});
             const double tongue = 0.55 + 0.45 * Smoothstep(0.03, 0.18, v);
             Store(o, (fbgen::kAmbient * (0.9 - 0.2 * v) + fbgen::kSunColour * std::max(0.0, fbgen::Dot(n, fbgen::kToSun))) * tongue);
           }
         }},
        {"LM_rapids.dds",
         [&](double u, double v, float* o) {
           if (v < 0.5) {
             double t = v * 2, w = (u - 0.5) * 44;
             Vec3 p = rapidsTop + along * (t * (rapidsLen + 20) - 10) + across * w;
             Store(o, light.At({p.x, p.y, fbgen::RapidsLevel(Clamp(t, 0, 1))}, {0, 0, 1}));
           } else {
             // Each ring lit where it lies: the rock's own shadow falls across its far side from
             // the sun and the sky darkens toward the stone.
             Vec3 p;
             RingPoint(world, u, v, &p);
             Store(o, light.At(p, {0, 0, 1}));
           }
         }},
        {"LM_window.dds", [&](double u, double v, float* o) { Store(o, WindowLight(u, v)); }},
        {"LM_cliff.dds",
         [&](double u, double v, float* o) {
           const fbgen::CliffPoint c = CliffAt(world, u, v);
           // Where the falls' spray reaches, the rock is wet and darker, fading out along the face.
           const double spray = Smoothstep(70, 18, std::fabs(c.p[0] - 110)) * Smoothstep(20, -25, c.p[2]);
           Store(o, CliffLight(light, world, {c.p[0], c.p[1], c.p[2]}, fbgen::Normalize({c.n[0], c.n[1], c.n[2]})) *
                        (1 - 0.45 * spray));
         }},
        {"A_terrain_inner.dds", [&](double u, double v, float* o) { Mask(o, groundMask(u, v)); }},
        {"A_pond_edge.dds",
         [&](double u, double v, float* o) {
           double x, y;
           PondPoint(std::min(u, 0.75), v, &x, &y);
           Mask(o, u < 0.75 ? Smoothstep(0.0, 3.5, pond - groundZ(x, y)) : 1.0);
         }},
        {"A_foam_high.dds",
         [&](double u, double v, float* o) {
           if (u < 0.75) {
             // Churned round the impact, dissolving outward in broken streaks.
             double x, y;
             PondPoint(u, v, &x, &y);
             double r = std::hypot(x - 110, (y - 450.5) / 0.9);
             double n = 0.5 + 0.5 * noise.Fbm(x / 9, y / 9, 4);
             Mask(o, (1 - Smoothstep(8, 46, r)) * (0.45 + 0.75 * n));
           } else {
             // The sheet: a body of water, whole in its core and thinning to its edges, thinner
             // over the tongue below the lip, in ropes a little unlike in thickness.
             double s = (u - 0.75) * 4;
             double rope = 0.5 + 0.5 * noise.Fbm(s * 12, v * 1.5, 3);
             double edges = Smoothstep(0.0, 0.14, s) * Smoothstep(1.0, 0.86, s);
             Mask(o, edges * (0.6 + 0.4 * Smoothstep(0.02, 0.2, v)) * (0.8 + 0.25 * rope));
           }
         }},
        {"A_foam_low.dds",
         [&](double u, double v, float* o) {
           double n = 0.5 + 0.5 * noise.Fbm(u * 16 + 31, v * 24, 4);
           if (v < 0.5) {
             double t = v * 2, edge = 1 - std::fabs(u - 0.5) * 2;
             // White where the rapids fall steeply, thinning out as they run on into the river.
             Mask(o, Smoothstep(0.0, 0.5, edge) * Smoothstep(0.0, 0.12, t) * Smoothstep(0.85, 0.4, t) * (0.45 + 0.9 * n));
           } else {
             // Rings round the rocks: dense at the stone, gone at the ring's outer edge.
             double cu = std::floor(u * 4) * 0.25 + 0.125, cv = 0.5 + std::floor((v - 0.5) * 6) / 6 + 0.083;
             double rho = std::hypot((u - cu) / 0.11, (v - cv) / 0.075);
             Mask(o, (1 - Smoothstep(0.3, 1.0, rho)) * (0.4 + 0.8 * n));
           }
         }},
    };

    for (const Bake& b : bakes) {
      bool wanted = argc == 3;
      for (int i = 3; i < argc; ++i) wanted = wanted || b.name == std::string(argv[i]);
      if (!wanted) continue;
      const fbgen::TextureInfo* info = fbgen::FindTexture(b.name);
      fbgen::Image image = fbgen::Render(info->size, info->size, b.shade);
      fbgen::WriteDds(std::string(argv[2]) + "/" + b.name, fbgen::MipChain(image), info->format);
    }
    bool preview = argc == 3;
    for (int i = 3; i < argc; ++i) preview = preview || std::string(argv[i]) == "Preview.jpg";
    if (preview) fbbake::WritePreview(world, light, std::string(argv[2]) + "/Preview.jpg", 320, 240);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fb-bake: %s\n", e.what());
    return 1;
  }
  return 0;
}
