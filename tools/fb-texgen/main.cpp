// fb-texgen OUTDIR [NAME...]: writes the textures of the catalogue made by recipe (all, or the
// named ones) into OUTDIR: periodic noise surfaces, normal maps, cut-out foliage, the sky cubes,
// the sun sprites and the particle atlases.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/Image.h"
#include "common/Look.h"
#include "common/Noise.h"
#include "common/Pcg32.h"
#include "common/Seed.h"
#include "common/SkyModel.h"
#include "common/TextureCatalog.h"

using namespace fbgen;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Palette {
  Vec3 a, b;      // colours the noise blends between
  int cells;      // noise period in cells across the texture
  bool ridged;
};

// Surface colour recipes; N_ maps take the same name's height.
Palette PaletteFor(const std::string& n) {
  if (n.find("grass_meadow") != std::string::npos) return {kMeadowLow, kMeadowHigh, 16, false};
  if (n.find("grass_dry") != std::string::npos) return {kDryGrassLow, kDryGrassHigh, 16, false};
  // The ground's bare rock on slopes and cuttings: blasted sandstone rubble, duller than the face.
  if (n.find("rock_cliff") != std::string::npos) return {{0.40, 0.35, 0.29}, {0.56, 0.49, 0.40}, 8, true};
  if (n.find("earth_pebbles") != std::string::npos) return {{0.33, 0.25, 0.17}, {0.52, 0.45, 0.36}, 32, false};
  if (n.find("silt") != std::string::npos) return {{0.30, 0.30, 0.22}, {0.40, 0.38, 0.28}, 8, false};
  if (n.find("rock_boulder") != std::string::npos) return {{0.36, 0.34, 0.31}, {0.52, 0.50, 0.44}, 8, true};
  // Mid grey: the houses' overlay mix gives their tint back where the plaster is 0.5.
  if (n.find("plaster") != std::string::npos) return {{0.44, 0.44, 0.43}, {0.56, 0.55, 0.54}, 16, false};
  if (n.find("roof_tiles") != std::string::npos) return {{0.38, 0.15, 0.10}, {0.55, 0.24, 0.15}, 16, false};
  if (n.find("stone_masonry") != std::string::npos) return {{0.45, 0.42, 0.38}, {0.62, 0.58, 0.52}, 8, true};
  if (n.find("bark_birch") != std::string::npos) return {{0.80, 0.78, 0.74}, {0.92, 0.91, 0.88}, 8, false};
  if (n.find("bark_pine") != std::string::npos) return {{0.24, 0.16, 0.11}, {0.38, 0.27, 0.18}, 8, true};
  if (n.find("wood_planks") != std::string::npos) return {{0.34, 0.24, 0.15}, {0.50, 0.37, 0.24}, 8, false};
  if (n.find("rail_track") != std::string::npos) return {{0.28, 0.26, 0.24}, {0.40, 0.37, 0.33}, 8, false};
  if (n.find("metal") != std::string::npos || n.find("wheel") != std::string::npos) return {{0.10, 0.10, 0.11}, {0.22, 0.22, 0.24}, 4, false};
  if (n.find("loco_01") != std::string::npos) return {{0.08, 0.20, 0.12}, {0.12, 0.28, 0.16}, 4, false};
  if (n.find("coach_01") != std::string::npos) return {{0.40, 0.08, 0.08}, {0.50, 0.12, 0.10}, 4, false};
  if (n.find("loco_02") != std::string::npos) return {{0.06, 0.06, 0.07}, {0.14, 0.14, 0.16}, 4, false};
  if (n.find("wagon_02") != std::string::npos) return {{0.30, 0.22, 0.15}, {0.42, 0.32, 0.22}, 4, false};
  if (n.find("water_diffuse") != std::string::npos) return {{0.035, 0.10, 0.09}, {0.06, 0.14, 0.12}, 4, false};
  if (n.find("window") != std::string::npos) return {{0.10, 0.12, 0.14}, {0.20, 0.22, 0.25}, 2, false};
  return {{0.4, 0.4, 0.4}, {0.6, 0.6, 0.6}, 8, false};
}

double Height(const Noise& noise, const Palette& p, double u, double v) {
  double h = p.ridged ? noise.Ridged(u * p.cells, v * p.cells, 5, p.cells) : noise.Fbm(u * p.cells, v * p.cells, 5, 0.5, p.cells) * 0.5 + 0.5;
  double cell = noise.Cellular(u * p.cells * 2, v * p.cells * 2, p.cells * 2);
  return h * 0.75 + cell * 0.25;
}

Image Surface(const std::string& name, int size) {
  Palette p = PaletteFor(name);
  Noise noise(SeedFor(name.substr(2)));
  if (name[0] == 'N') {
    // Central differences over the texel grid of heights, wrapping as the surface tiles: one
    // height per texel instead of four.
    Image h = Render(size, size, [&](double u, double v, float* out) { out[0] = static_cast<float>(Height(noise, p, u, v)); });
    return Render(size, size, [&](double u, double v, float* out) {
      int x = static_cast<int>(u * size), y = static_cast<int>(v * size);
      auto at = [&](int i, int j) { return static_cast<double>(h.At((i + size) % size, (j + size) % size)[0]); };
      double k = 6.0, dx = at(x + 1, y) - at(x - 1, y), dy = at(x, y + 1) - at(x, y - 1);
      Vec3 n = Normalize({-dx * k, -dy * k, 1});
      out[0] = static_cast<float>(n.x * 0.5 + 0.5);
      out[1] = static_cast<float>(n.y * 0.5 + 0.5);
      out[2] = static_cast<float>(n.z * 0.5 + 0.5);
      out[3] = 1;
    });
  }
  return Render(size, size, [&](double u, double v, float* out) {
    double h = Height(noise, p, u, v);
    double jitter = noise.Fbm(u * 4, v * 4, 2, 0.5, 4) * 0.08;
    Vec3 c = Lerp(p.a, p.b, Saturate(h + jitter));
    out[0] = static_cast<float>(c.x);
    out[1] = static_cast<float>(c.y);
    out[2] = static_cast<float>(c.z);
    out[3] = 1;
  });
}

// The escarpment's sandstone, one tile 48 units high (the cliff's UV): six pairs of beds, 8
// units each as the mesh's ledges are, each a hard bed over a soft one. The hard beds stand out
// with rounded edges, cross-bedded, cut by vertical joints; the soft ones between are recessed,
// greyer and finely laminated. Each pair has its own hue between cream, buff, ochre and rust,
// drifting along the face; dark streaks run down where water does. The wet variant behind the
// falls is darker, with moss in the streaks and on the ledges.
struct Sandstone {
  double height;  // 0 recessed .. 1 standing out
  Vec3 colour;
};

Sandstone SandstoneAt(const Noise& noise, double u, double v, bool wet) {
  constexpr int kPairs = 6, kJoints = 3;
  // Within a pair q runs up the face from 0 to 1 (v runs down it): the hard bed holds q 0.05 ..
  // 0.6, where the mesh juts; its edges wander.
  const double w = v * kPairs + 0.03 * noise.Fbm(u * 3, v * 3, 3, 0.5, 3);
  const int pair = (static_cast<int>(std::floor(w)) % kPairs + kPairs) % kPairs;
  const double q = 1 - (w - std::floor(w));
  uint32_t hash = static_cast<uint32_t>(pair + 1) * 2654435761u;
  hash ^= hash >> 13;
  hash *= 0x5bd1e995u;
  hash ^= hash >> 15;
  const double pick = (hash & 0xffff) / 65535.0;
  const Vec3 hues[4] = {{0.58, 0.51, 0.39}, {0.54, 0.48, 0.38}, {0.57, 0.45, 0.30}, {0.52, 0.39, 0.28}};  // cream, buff, ochre, rust
  const int h0 = static_cast<int>(pick * 4) % 4;
  const double drift = Smoothstep(-0.5, 0.5, noise.Fbm(u * 2 + pair, 0.5 + pair, 2, 0.5, 2));
  Vec3 hue = Lerp(hues[h0], hues[(h0 + 1) % 4], 0.6 * drift);
  const double ragged = 0.06 * noise.Fbm(u * 24, v * 24, 3, 0.5, 24);
  const double lo = 0.05 + ragged, hi = 0.6 + ragged * 1.5;
  const bool hard = q > lo && q < hi;
  const double grain = noise.Fbm(u * 64, v * 64, 3, 0.5, 64) * 0.5 + 0.5;
  const double mottle = noise.Fbm(u * 6, v * 6, 4, 0.55, 6);
  double height;
  Vec3 c;
  if (hard) {
    const double t = (q - lo) / (hi - lo);
    const double edge = Smoothstep(0.0, 0.2, t) * Smoothstep(1.0, 0.75, t);
    // Cross-bedding: faint inclined laminae within the bed.
    const double cross = 0.5 + 0.5 * std::sin((t * 4 + u * 6 + 0.8 * noise.Fbm(u * 6, v * 6, 2, 0.5, 6)) * 2 * kPi);
    height = 0.6 + 0.35 * edge - 0.04 * cross;
    c = hue * (0.93 + 0.07 * edge) * (0.97 + 0.03 * cross);
  } else {
    const double t = (q < lo ? q + 1 - hi : q - hi) / (1 + lo - hi);
    const double lamina = 0.5 + 0.5 * std::sin((t * 7 + 0.3 * mottle) * 2 * kPi);
    height = 0.25 + 0.06 * lamina;
    c = Mul(hue, Vec3{0.84, 0.84, 0.86}) * (0.9 + 0.05 * lamina);
  }
  // Joints: vertical cracks at a few places along the face, each running through some pairs
  // and not others.
  const double across = u * kJoints + 0.05 * noise.Fbm(u * 3, v * 12, 2, 0.5, 3);
  const int jointIndex = static_cast<int>(std::floor(across + 0.5));
  const bool cracked = ((static_cast<uint32_t>(jointIndex * 7 + pair * 13) * 2654435761u) >> 29) < 5;
  const double joint = cracked ? Smoothstep(0.012, 0.0, std::fabs(across - jointIndex)) : 0.0;
  height -= 0.4 * joint;
  c = c * (1 - 0.4 * joint);
  height += 0.1 * (grain - 0.5);
  // Water and weather run down the face in vertical streaks; the rock is mottled.
  const double streak = Smoothstep(0.2, 0.7, noise.Fbm(u * 12, v * 2, 3, 0.5, 2) * 0.5 + 0.5);
  c = c * (0.9 + 0.12 * grain) * (1 + 0.12 * mottle) * (1 - 0.15 * streak);
  if (wet) {
    const double ledge = hard ? Smoothstep(0.75, 1.0, (q - lo) / (hi - lo)) : 0.0;
    const double moss = Saturate((0.7 * streak + 0.6 * ledge) * (0.5 + noise.Fbm(u * 10 + 5, v * 10, 3, 0.5, 10)));
    c = Lerp(Mul(c, Vec3{0.45, 0.45, 0.46}), Vec3{0.13, 0.17, 0.07} * (0.8 + 0.4 * grain), moss * 0.6);
  }
  return {Saturate(height), c};
}

Image CliffFace(const std::string& name, int size) {
  Noise noise(SeedFor("cliff_face"));
  const bool wet = name.find("wet") != std::string::npos;
  if (name[0] == 'N') {
    // A moderate relief: the mesh's ledges carry the large steps.
    Image h = Render(size, size, [&](double u, double v, float* out) { out[0] = static_cast<float>(SandstoneAt(noise, u, v, false).height); });
    return Render(size, size, [&](double u, double v, float* out) {
      int x = static_cast<int>(u * size), y = static_cast<int>(v * size);
      auto at = [&](int i, int j) { return static_cast<double>(h.At((i + size) % size, (j + size) % size)[0]); };
      double k = 2.5, dx = at(x + 1, y) - at(x - 1, y), dy = at(x, y + 1) - at(x, y - 1);
      Vec3 n = Normalize({-dx * k, -dy * k, 1});
      out[0] = static_cast<float>(n.x * 0.5 + 0.5);
      out[1] = static_cast<float>(n.y * 0.5 + 0.5);
      out[2] = static_cast<float>(n.z * 0.5 + 0.5);
      out[3] = 1;
    });
  }
  return Render(size, size, [&](double u, double v, float* out) {
    Vec3 c = SandstoneAt(noise, u, v, wet).colour;
    out[0] = static_cast<float>(c.x);
    out[1] = static_cast<float>(c.y);
    out[2] = static_cast<float>(c.z);
    out[3] = 1;
  });
}

// The track's atlas: ballast with three sleepers per tile across u 0.12..0.88 and the rails'
// lines at u 0.269 and 0.731 (where the track mesh puts them), and a steel band at u 0.94..1 for
// the rails' own faces.
Image RailTrack(const std::string& name, int size) {
  Image ballast = Surface(name, size);
  Noise noise(SeedFor(name.substr(2) + "_sleepers"));
  Image img = Render(size, size, [&](double u, double v, float* o) {
    const float* b = ballast.At(static_cast<int>(u * size), static_cast<int>(v * size));
    Vec3 c{b[0], b[1], b[2]};
    double grain = noise.Fbm(u * 64, v * 4, 3, 0.5, 4) * 0.5 + 0.5;
    double f = v * 3 - std::floor(v * 3);
    if (u > 0.12 && u < 0.88 && std::fabs(f - 0.5) < 0.2) c = Lerp(Vec3{0.17, 0.12, 0.08}, Vec3{0.30, 0.22, 0.15}, grain);
    if (std::fabs(u - 0.269) < 0.014 || std::fabs(u - 0.731) < 0.014 || u >= 0.94)
      c = Lerp(Vec3{0.34, 0.33, 0.32}, Vec3{0.56, 0.54, 0.51}, grain);
    o[0] = static_cast<float>(c.x);
    o[1] = static_cast<float>(c.y);
    o[2] = static_cast<float>(c.z);
    o[3] = 1;
  });
  return img;
}

// A grass atlas of four clump cells side by side: 30 to 60 curved, tapering blades of mixed
// height fanning from one root at the cell's foot, dark at the root and yellow-green at the
// tips; the last cell carries seed heads. Reeds take the same recipe, taller and straighter.
Image GrassClumps(const std::string& name, int size) {
  struct Blade {
    double root, lean, bend, height, width;
    Vec3 tip;
  };
  const bool reed = name.find("reed") != std::string::npos;
  // The card's width over its height, so blades are laid out in its own proportions.
  const double aspect = reed ? 3.6 / 8.5 : 4.6 / 4.2;
  const Vec3 rootColour{0.08, 0.11, 0.05}, midColour{0.22, 0.29, 0.11};
  const Vec3 tipColour = reed ? Vec3{0.40, 0.41, 0.22} : Vec3{0.43, 0.43, 0.22};
  const Vec3 seedColour{0.52, 0.46, 0.30};
  std::vector<Blade> cells[4];
  for (int k = 0; k < 4; ++k) {
    Pcg32 rng(SeedFor(name + "/clump" + std::to_string(k)));
    int n = 30 + static_cast<int>(rng.Below(31));
    for (int i = 0; i < n; ++i) {
      Blade b;
      b.root = rng.Range(-0.05, 0.05) * aspect;
      b.lean = rng.Range(-1, 1) * (reed ? 0.25 : 0.55);
      b.bend = b.lean * rng.Range(0.2, 0.6);
      b.height = rng.Range(0.35, 0.97) * (1 - 0.4 * std::fabs(b.lean));
      b.width = rng.Range(0.010, 0.018) * (reed ? 1.4 : 1.0);
      b.tip = Lerp(midColour, tipColour, rng.Range(0.5, 1.0)) * rng.Range(0.85, 1.15);
      cells[k].push_back(b);
    }
  }
  return Render(size, size, [&](double u, double v, float* out) {
    const int k = std::min(3, static_cast<int>(u * 4));
    const double x = (u * 4 - k - 0.5) * aspect, y = 1 - v;  // card units: root at (0, 0)
    double cov = 0;
    Vec3 c = rootColour;
    for (const Blade& b : cells[k]) {
      double t = y / b.height;  // 0 at the root, 1 at the tip
      if (t > 1) continue;
      double centre = b.root + b.lean * y + b.bend * t * t;
      double half = b.width * (1 - t * t * 0.92);
      double seed = 0;
      if (k == 3 && t > 0.78) seed = Smoothstep(1.0, 0.0, std::hypot((x - centre) / (b.width * 2.6), (t - 0.9) / 0.1));
      double d = std::fabs(x - centre);
      if (d < half || seed > 0.5) {
        cov = 1;
        // The blade's midrib catches light, its edge falls off; colour climbs from root to tip.
        double shade = 0.8 + 0.2 * (1 - d / std::max(half, 1e-6));
        c = (t < 0.35 ? Lerp(rootColour, midColour, t / 0.35) : Lerp(midColour, b.tip, (t - 0.35) / 0.65)) * shade;
        if (seed > 0.5) c = seedColour;
      }
    }
    out[0] = static_cast<float>(c.x);
    out[1] = static_cast<float>(c.y);
    out[2] = static_cast<float>(c.z);
    out[3] = static_cast<float>(cov);
  });
}

// A spray of leaves (Leaves_birch / Leaves_oak / Bush_twigs, two cells side by side): twigs fan
// from the card's centre with pointed leaves along them, each leaf its own green, the inner ones
// darker; the spray is round and thins toward the card's edge so no card outline shows. The
// birch's second cell is yellowing.
Image LeafClusters(const std::string& name, int size) {
  struct Leaf {
    double x, y, cosA, sinA, length, width;
    Vec3 colour;
  };
  const bool birch = name.find("birch") != std::string::npos, oak = name.find("oak") != std::string::npos;
  const Vec3 dark = oak ? Vec3{0.10, 0.17, 0.06} : (birch ? Vec3{0.16, 0.24, 0.07} : Vec3{0.14, 0.19, 0.08});
  const Vec3 light = oak ? Vec3{0.30, 0.40, 0.12} : (birch ? Vec3{0.46, 0.52, 0.16} : Vec3{0.36, 0.40, 0.16});
  const Vec3 autumn{0.66, 0.56, 0.16};
  const double leafLength = oak ? 0.060 : (birch ? 0.042 : 0.036);
  std::vector<Leaf> leaves[2];
  for (int k = 0; k < 2; ++k) {
    Pcg32 rng(SeedFor(name + "/spray" + std::to_string(k)));
    int twigs = 7 + static_cast<int>(rng.Below(4));
    for (int t = 0; t < twigs; ++t) {
      double a = 2 * kPi * (t + rng.Range(-0.3, 0.3)) / twigs, reach = rng.Range(0.25, 0.42);
      for (double s = 0.08; s < reach; s += leafLength * rng.Range(0.55, 0.8))
        for (int side = -1; side <= 1; side += 2) {
          Leaf l;
          double along = a + 0.15 * std::sin(s * 9);
          l.x = 0.5 + std::cos(along) * s;
          l.y = 0.5 + std::sin(along) * s;
          const double angle = along + side * rng.Range(0.5, 1.1);
          l.cosA = std::cos(angle);
          l.sinA = std::sin(angle);
          l.length = leafLength * rng.Range(0.8, 1.2) * (1.1 - s);
          l.width = l.length * (oak ? 0.55 : 0.45);
          double outer = Smoothstep(0.05, 0.4, s);
          l.colour = Lerp(dark, light, outer * rng.Range(0.5, 1.0)) * rng.Range(0.85, 1.15);
          if (birch && k == 1 && rng.Uniform() < 0.3) l.colour = Lerp(l.colour, autumn, rng.Range(0.4, 0.9));
          leaves[k].push_back(l);
        }
    }
  }
  return Render(size, size, [&](double u, double v, float* out) {
    const int k = u < 0.5 ? 0 : 1;
    const double x = (u - 0.5 * k) * 2, y = v;
    double cov = 0;
    Vec3 c = dark;
    for (const Leaf& l : leaves[k]) {
      double dx = x - l.x, dy = y - l.y;
      if (dx * dx + dy * dy > 4 * l.length * l.length) continue;
      double along = (dx * l.cosA + dy * l.sinA) / l.length, across = (-dx * l.sinA + dy * l.cosA) / l.width;
      // A pointed leaf from its stalk (along 0) to its tip (along 2).
      if (along < 0 || along > 2) continue;
      double w = std::sin(along * kPi * 0.5) * (along < 0.8 ? 1.0 : 1 - (along - 0.8) / 1.6);
      if (std::fabs(across) < w) {
        cov = 1;
        c = l.colour * (0.85 + 0.25 * (1 - std::fabs(across) / std::max(w, 1e-6)));
      }
    }
    out[0] = static_cast<float>(c.x);
    out[1] = static_cast<float>(c.y);
    out[2] = static_cast<float>(c.z);
    out[3] = static_cast<float>(cov);
  });
}

// A fir branch (T_needles_fir) from the trunk at u 0 to its tip at u 1: a stem drooping a
// little, side shoots swept toward the tip, all bristling with short needles, the whole
// tapering to the tip; dark inside, lighter at the shoots' ends.
Image FirBranch(const std::string& name, int size) {
  Noise noise(SeedFor(name));
  const Vec3 inner{0.05, 0.10, 0.07}, outer{0.16, 0.26, 0.13};
  return Render(size, size, [&](double u, double v, float* out) {
    const double stem = 0.5 + 0.08 * u * u;  // the stem's v at u
    const double reach = 0.42 * (1 - 0.75 * u) + 0.04;  // half width of the branch at u
    const double off = (v - stem) / reach;       // -1 .. 1 across the branch
    // Side shoots every 0.09 along, swept toward the tip: the distance to the nearest one.
    const double swept = u - std::fabs(off) * reach * 0.9;
    const double shoot = std::fabs(swept / 0.09 - std::floor(swept / 0.09 + 0.5)) * 0.09;
    const double needles = noise.Fbm(u * 90, v * 90, 2) * 0.5 + 0.5;
    double cov = 0;
    if (std::fabs(off) < 1 && u < 0.98) {
      // Needles fill round stem and shoots, thinning toward the branch's edge.
      double fill = std::max(Smoothstep(0.05, 0.0, std::fabs(v - stem) - 0.02), Smoothstep(0.028, 0.008, shoot));
      fill = std::max(fill, 0.55 * Smoothstep(1.0, 0.45, std::fabs(off)));
      cov = fill * (0.6 + 0.6 * needles) > 0.5 ? 1 : 0;
    }
    const double lit = Smoothstep(0.0, 1.0, std::fabs(off)) * 0.6 + 0.4 * u + 0.2 * (needles - 0.5);
    const Vec3 c = Lerp(inner, outer, Saturate(lit));
    out[0] = static_cast<float>(c.x);
    out[1] = static_cast<float>(c.y);
    out[2] = static_cast<float>(c.z);
    out[3] = static_cast<float>(cov);
  });
}

// Birch bark on two halves of u: the stem's white with black lenticels in short horizontal
// dashes and a few dark knots (u 0..0.5), and the dark, fissured base the trunk's foot wears
// (u 0.5..1).
Image BirchBark(const std::string& name, int size) {
  Noise noise(SeedFor(name));
  return Render(size, size, [&](double u, double v, float* out) {
    // Each half wraps round the trunk by itself: its noise is periodic over the half.
    const double w = u < 0.5 ? u * 2 : u * 2 - 1;
    const double grain = noise.Fbm(w * 4, v * 32, 3, 0.5, 4) * 0.5 + 0.5;
    Vec3 c;
    if (u < 0.5) {
      c = Lerp(Vec3{0.74, 0.72, 0.67}, Vec3{0.90, 0.89, 0.86}, grain);
      // Lenticels: dashes across the stem, longer than high, on a jittered grid of rows.
      const double row = v * 40, fr = row - std::floor(row);
      const double dash = noise.Fbm(w * 7, std::floor(row) * 1.7, 2, 0.5, 7);
      if (std::fabs(fr - 0.5) < 0.12 && dash > 0.15) c = Vec3{0.08, 0.07, 0.06};
      if (noise.Cellular(w * 3, v * 6, 3) < 0.08) c = Vec3{0.12, 0.10, 0.09};
    } else {
      const double fissure = noise.Ridged(w * 6, v * 6, 3, 6);
      c = Lerp(Vec3{0.10, 0.09, 0.08}, Vec3{0.36, 0.33, 0.30}, fissure * 0.7 + 0.3 * grain);
    }
    out[0] = static_cast<float>(c.x);
    out[1] = static_cast<float>(c.y);
    out[2] = static_cast<float>(c.z);
    out[3] = 1;
  });
}

// Cut-out foliage of the remaining kinds (butterflies' wings): cells of colour over the card.
Image Foliage(const std::string& name, int size) {
  Noise noise(SeedFor(name));
  Vec3 a{0.85, 0.45, 0.10}, b{0.95, 0.85, 0.40};
  return Render(size, size, [&](double u, double v, float* out) {
    double cell = noise.Cellular(u * 10, v * 10);
    double edge = Smoothstep(0.0, 0.1, std::min({u, v, 1 - u, 1 - v}));
    double cov = (cell < 0.45 ? 1.0 : 0.0) * edge;
    double shade = noise.Fbm(u * 8, v * 8, 3) * 0.5 + 0.5;
    Vec3 c = Lerp(a, b, shade);
    out[0] = static_cast<float>(c.x);
    out[1] = static_cast<float>(c.y);
    out[2] = static_cast<float>(c.z);
    out[3] = static_cast<float>(cov);
  });
}

// A distant tree line: one continuous band of merged crowns, round broadleaves and pointed firs,
// with a leafy broken skyline. The card is 90 x 48 units and the ground meets it 4 units above
// its foot, so the shapes are laid out in those units.
Image TreelineFar(const std::string& name, int size) {
  struct Tree {
    double x, top, halfWidth;
    bool fir;
    Vec3 colour;
  };
  Noise noise(SeedFor(name));
  Pcg32 rng(SeedFor(name + "/trees"));
  std::vector<Tree> trees;
  for (double x = 9; x < 82; x += rng.Range(6.5, 10)) {
    Tree t;
    t.fir = rng.Uniform() < 0.4;
    t.x = x + rng.Range(-1.5, 1.5);
    // Taller in the middle so the card's ends settle into the hill instead of stopping short.
    double middle = 1 - std::pow(std::fabs(t.x - 45) / 45, 2);
    t.top = 22 + 16 * middle + rng.Range(-3, 4);
    t.halfWidth = t.fir ? rng.Range(4.5, 6.5) : rng.Range(6.5, 9.5);
    if (t.fir) t.colour = Vec3{0.11, 0.19, 0.13} * rng.Range(0.9, 1.1);
    else if (rng.Uniform() < 0.2) t.colour = {0.40, 0.40, 0.19};
    else t.colour = Lerp(Vec3{0.20, 0.29, 0.12}, Vec3{0.29, 0.37, 0.15}, rng.Uniform());
    trees.push_back(t);
  }
  return Render(size, size, [&](double u, double v, float* out) {
    double x = u * 90, y = (1 - v) * 48;
    // Depth inside the silhouette in units: the most deeply covering tree is the one in front.
    double best = -1e9, top = 1, side = 0;
    Vec3 colour{0.16, 0.24, 0.11};
    for (const Tree& t : trees) {
      double f;
      if (t.fir) {
        // Tiers of drooping branches give the cone a ragged edge.
        double tier = std::fabs(std::fmod(t.top - y, 3.2) / 3.2 - 0.5);
        double w = t.halfWidth * Clamp((t.top - y) / (t.top - 6), 0.0, 1.0) * (0.8 + 0.4 * tier);
        f = (w - std::fabs(x - t.x)) * 0.8;
        f = std::min(f, t.top - y);
      } else {
        double r = t.halfWidth, cy = t.top - r * 1.05;
        double dy = y > cy ? (y - cy) / (r * 1.05) : (y - cy) / (r * 2.0);
        f = r * (1 - std::hypot((x - t.x) / r, dy));
      }
      if (f > best) {
        best = f;
        colour = t.colour;
        top = Clamp(1 - (t.top - y) / 14, 0.0, 1.0);
        side = Clamp((x - t.x) / t.halfWidth, -1.0, 1.0);
      }
    }
    // Undergrowth fills between the trunks so no sky shows under the crowns.
    double under = std::min({16 + 3 * noise.Fbm(x / 6, 0.5, 3) - y, x - 2, 88 - x});
    if (under > best) {
      best = under;
      top = 0.3;
      side = 0.5;
    }
    // Leaf clumps break the skyline and mottle the crowns with lit tufts and dark gaps.
    double clump = noise.Cellular(x / 1.8, y / 1.8);
    // Kept to a rim round the shape, so that no specks float free in the sky.
    double edge = best + (1.4 * noise.Fbm(x / 2.2, y / 2.2, 3) - 0.9 * Smoothstep(0.3, 0.9, clump)) * Smoothstep(-1.6, -0.6, best);
    double lit = Smoothstep(0.9, 0.2, clump) * (0.55 + 0.45 * top);
    double foot = 0.55 + 0.45 * Smoothstep(4, 20, y);
    double fleck = 0.9 + 0.2 * noise.Fbm(x / 0.9, y / 0.9, 2);
    Vec3 c = colour * ((0.55 + 0.6 * lit) * foot * fleck);
    // The sun stands west (-x, low u): each crown's west rim glows warm, its east side and the
    // undergrowth turn to the cooler, bluer light of the sky.
    const double rim = Smoothstep(0.2, -0.9, side) * Smoothstep(3.0, 0.5, best) * (0.5 + 0.5 * top);
    const double shadow = Smoothstep(-0.2, 0.9, side) * 0.6 + (1 - foot) * 0.5;
    c = Lerp(c, Vec3{c.x * 0.7, c.y * 0.85, c.z * 1.25 + 0.03}, Saturate(shadow));
    c = c + Vec3{0.20, 0.16, 0.05} * rim;
    out[0] = static_cast<float>(Saturate(c.x));
    out[1] = static_cast<float>(Saturate(c.y));
    out[2] = static_cast<float>(Saturate(c.z));
    out[3] = static_cast<float>(Smoothstep(-0.3, 0.3, edge));
  });
}

Image WaterNormal(const std::string& name, int size, double strength) {
  Noise noise(SeedFor(name));
  return Render(size, size, [&](double u, double v, float* out) {
    double e = 1.0 / size;
    auto h = [&](double x, double y) { return noise.Fbm(x * 8, y * 8, 4, 0.5, 8); };
    Vec3 n = Normalize({-(h(u + e, v) - h(u - e, v)) * strength, -(h(u, v + e) - h(u, v - e)) * strength, 1});
    out[0] = static_cast<float>(n.x * 0.5 + 0.5);
    out[1] = static_cast<float>(n.y * 0.5 + 0.5);
    out[2] = static_cast<float>(n.z * 0.5 + 0.5);
    out[3] = 1;
  });
}

std::vector<std::vector<Image>> Cube(int size, bool mips, const std::function<Vec3(Vec3)>& colour) {
  std::vector<std::vector<Image>> faces;
  for (int f = 0; f < 6; ++f) {
    Image img(size, size);
    ParallelRows(size, [&](int y) {
      for (int x = 0; x < size; ++x) {
        double d[3];
        CubeTexelDirection(f, x, y, size, d);
        Vec3 c = colour({d[0], d[1], d[2]});
        float* p = img.At(x, y);
        p[0] = static_cast<float>(c.x);
        p[1] = static_cast<float>(c.y);
        p[2] = static_cast<float>(c.z);
        p[3] = 1;
      }
    });
    faces.push_back(mips ? MipChain(img) : std::vector<Image>{img});
  }
  return faces;
}

Image Radial(int size, const std::function<void(double, float*)>& shade) {
  return Render(size, size, [&](double u, double v, float* out) { shade(std::hypot(u - 0.5, v - 0.5) * 2, out); });
}

void Make(const TextureInfo& t, const std::string& dir) {
  std::string name = t.name, base = name.substr(0, name.size() - 4), path = dir + "/" + name;
  if (base == "Sky_cube") {
    // With its whole chain: the cube's load asks for every level, and making them from the top
    // one (decode, halve, encode again) took most of the scene's load.
    WriteCubeDds(path, Cube(t.size, true, [](Vec3 d) { return SkyColour(d); }), t.format);
  } else if (base == "EnvironmentWater") {
    // What the water mirrors: the clear sky, and round the horizon the far hills' hazed band
    // under their skyline by heading; below the horizon the hills' dark foot.
    WriteCubeDds(path, Cube(t.size, true, [](Vec3 d) {
      const double heading = std::atan2(d.y, d.x), el = std::asin(Clamp(d.z, -1.0, 1.0));
      if (el < 0) return HazedHills(heading, 0) * 0.7;
      const double skyline = HillSkyline(heading);
      return Lerp(HazedHills(heading, el), SkyColour(d, false), Smoothstep(skyline - 0.004, skyline + 0.004, el));
    }), t.format);
  } else if (base == "Specular") {
    Vec3 L = Normalize(kToSun);
    WriteCubeDds(path, Cube(t.size, false, [&](Vec3 d) {
      double a = std::acos(Clamp(Dot(d, L), -1.0, 1.0)) * 180 / kPi;
      return Vec3{1.0, 0.85, 0.6} * Smoothstep(2.0, 0.5, a);
    }), t.format);
  } else if (base == "N_flat") {
    Image img(4, 4);
    for (int i = 0; i < 16; ++i) {
      img.rgba[i * 4 + 0] = 128 / 255.0f;
      img.rgba[i * 4 + 1] = 128 / 255.0f;
      img.rgba[i * 4 + 2] = 1;
      img.rgba[i * 4 + 3] = 1;
    }
    WriteDds(path, MipChain(img), t.format);
  } else if (base == "T_sun_disc" || base == "A_sun_disc" || base == "Sun_halo01") {
    Image img = Radial(t.size, [&](double r, float* o) {
      double a;
      if (base == "Sun_halo01") a = std::pow(Saturate(1 - r), 2.5) * 0.8 + 0.12 * std::exp(-std::pow((r - 0.55) / 0.03, 2)) * (r < 1);
      else a = Smoothstep(1.0, 0.3, r);
      // The glare adds over a bright sky: its light is deep gold so that the sum reads gold,
      // not white; the disc itself is the low sun's pale gold.
      const Vec3 gold = base == "Sun_halo01" ? Vec3{1.0, 0.62, 0.24} : Vec3{1.0, 0.86, 0.62};
      o[0] = static_cast<float>(gold.x);
      o[1] = base == "A_sun_disc" ? 1.0f : static_cast<float>(gold.y);
      o[2] = base == "A_sun_disc" ? 1.0f : static_cast<float>(gold.z);
      o[3] = static_cast<float>(r >= 1 ? 0 : a);
      if (base == "A_sun_disc") o[0] = o[1] = o[2] = o[3];
    });
    WriteDds(path, MipChain(img), t.format);
  } else if (base == "T_water_normal" || base == "T_pond_normal") {
    WriteDds(path, MipChain(WaterNormal(base, t.size, base == "T_pond_normal" ? 3 : 2)), t.format);
  } else if (base == "T_foam") {
    Noise noise(SeedFor(base));
    Image img = Render(t.size, t.size, [&](double u, double v, float* o) {
      double d = noise.Fbm(u * 16, v * 16, 5, 0.55, 16) * 0.5 + 0.5;
      double streak = noise.Fbm(u * 32, v * 4, 3, 0.5, 4) * 0.5 + 0.5;
      o[0] = 0.92f - static_cast<float>(0.15 * (1 - d));
      o[1] = 0.95f - static_cast<float>(0.12 * (1 - d));
      o[2] = 0.97f;
      o[3] = static_cast<float>(Saturate(Smoothstep(0.35, 0.75, d * 0.7 + streak * 0.3)));
    });
    WriteDds(path, MipChain(img), t.format);
  } else if (base == "A_window") {
    Image img = Render(t.size, t.size, [](double u, double v, float* o) {
      bool frame = std::fabs(u - 0.5) < 0.03 || std::fabs(v - 0.5) < 0.03 || u < 0.06 || u > 0.94 || v < 0.06 || v > 0.94;
      o[0] = o[1] = o[2] = 1;
      o[3] = frame ? 0.0f : 1.0f;
    });
    WriteDds(path, MipChain(img), t.format);
  } else if (base == "T_cliff_face" || base == "N_cliff_face" || base == "T_cliff_wet") {
    WriteDds(path, MipChain(CliffFace(base, t.size)), t.format);
  } else if (base == "T_rail_track") {
    WriteDds(path, MipChain(RailTrack(base, t.size)), t.format);
  } else if (base == "T_treeline_far") {
    WriteDds(path, MipChain(TreelineFar(base, t.size), 110.0 / 255.0), t.format);
  } else if (base == "T_grass_blades" || base == "T_leaves_reed") {
    WriteDds(path, MipChain(GrassClumps(base, t.size), 110.0 / 255.0), t.format);
  } else if (base == "T_leaves_birch" || base == "T_leaves_oak" || base == "T_bush_twigs") {
    WriteDds(path, MipChain(LeafClusters(base, t.size), 110.0 / 255.0), t.format);
  } else if (base == "T_needles_fir") {
    WriteDds(path, MipChain(FirBranch(base, t.size), 110.0 / 255.0), t.format);
  } else if (base == "T_bark_birch") {
    WriteDds(path, MipChain(BirchBark(base, t.size)), t.format);
  } else if (t.format == DdsFormat::DXT5) {
    WriteDds(path, MipChain(Foliage(base, t.size), 110.0 / 255.0), t.format);
  } else {
    WriteDds(path, MipChain(Surface(base, t.size)), t.format);
  }
}

// 2x2 atlases, cell k at column k div 2, row k mod 2.
void Atlas(const std::string& path, int size, bool smoke) {
  Noise noise(SeedFor(path.substr(path.find_last_of('/') + 1)));
  Image img = Render(size, size, [&](double u, double v, float* o) {
    int col = u < 0.5 ? 0 : 1, row = v < 0.5 ? 0 : 1, k = col * 2 + row;
    double cu = (u - col * 0.5) * 2 - 0.5, cv = (v - row * 0.5) * 2 - 0.5;
    double r = std::hypot(cu, cv) * 2;
    double n = noise.Fbm(u * 8 + k, v * 8, 4, 0.5) * 0.5 + 0.5;
    double a;
    // The spray's cells are soft streaks along v (the particles stretch them as they fall): a
    // narrow one, one broken into drops, a wide misty one and a pair side by side. No cell has a
    // hard rim: drawn small and many, a rim reads as rings.
    const double along = Smoothstep(1.0, 0.25, std::fabs(cv) * 2);
    if (smoke) a = Smoothstep(1.0, 0.2, r + (n - 0.5) * 0.6);
    else if (k == 0) a = Smoothstep(0.3, 0.0, std::fabs(cu) * 2) * along;
    else if (k == 1) a = Smoothstep(0.4, 0.0, std::fabs(cu) * 2) * along * Smoothstep(0.35, 0.7, n);
    else if (k == 2) a = Smoothstep(0.9, 0.0, std::fabs(cu) * 2) * along * (0.3 + 0.4 * n);
    else a = Smoothstep(0.18, 0.0, std::fabs(std::fabs(cu) * 2 - 0.35)) * along * (0.6 + 0.4 * n);
    double lit = smoke ? 0.75 + 0.25 * Saturate(0.5 - cu * 0.5 + cv * 0.3) : 1.0;
    o[0] = o[1] = o[2] = static_cast<float>(lit);
    o[3] = static_cast<float>(Saturate(a));
  });
  WriteTga(path, img);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fb-texgen OUTDIR [NAME...]\n");
    return 2;
  }
  std::string dir = argv[1];
  auto wanted = [&](const std::string& name) {
    if (argc == 2) return true;
    for (int i = 2; i < argc; ++i)
      if (name == argv[i]) return true;
    return false;
  };
  try {
    for (const TextureInfo& t : kTextures)
      if (std::strcmp(t.maker, "texgen") == 0 && wanted(t.name)) Make(t, dir);
    if (wanted("SmokeParticle.tga")) Atlas(dir + "/SmokeParticle.tga", 512, true);
    if (wanted("WaterParticle.tga")) Atlas(dir + "/WaterParticle.tga", 256, false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fb-texgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
