// fb-bake WORLD_BIN OUTDIR [NAME...]: bakes the light maps and the masks of the static scenery
// (all, or the named ones) in the UV1 layouts the world generator gives the meshes.

#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "Irradiance.h"
#include "common/Image.h"
#include "common/Look.h"
#include "common/Noise.h"
#include "common/Seed.h"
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

void Mask(float* out, double a) {
  out[0] = out[1] = out[2] = 1;
  out[3] = static_cast<float>(Clamp(a, 0, 1));
}

// The pond's UV1: u 0 .. 0.75 spans x 50 .. 220, v spans y 470 .. 340; u 0.75 .. 1 is the sheet.
void PondPoint(double u, double v, double* x, double* y) {
  *x = 50 + u / 0.75 * 170;
  *y = 470 - v * 130;
}

// The rapids' UV1: v 0 .. 0.5 is the strip (u across), above it 4 x 3 cells of rings round rocks.
const Vec3 kRapidsTop{185, 350, 0}, kRapidsFoot{230, 300, 0};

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
    const Vec3 along = fbgen::Normalize(kRapidsFoot - kRapidsTop), across = fbgen::Cross({0, 0, 1}, along);
    const double rapidsLen = fbgen::Length(kRapidsFoot - kRapidsTop);

    const std::vector<Bake> bakes = {
        {"LM_terrain_inner.dds", [&](double u, double v, float* o) { Store(o, light.Ground(u * 1280 - 640, 640 - v * 1280, river)); }},
        {"LM_terrain_outer.dds", [&](double u, double v, float* o) { Store(o, light.Ground(u * 4096 - 2048, 2048 - v * 4096, river)); }},
        {"LM_farhills.dds",
         [&](double u, double v, float* o) {
           // Sector angle round the square and the distance out to the hazy ring, as the far hills' UV1.
           double a = 2 * 3.14159265358979 * u;
           Vec3 dir{std::cos(a), std::sin(a), 0};
           Vec3 n = v < 0.05 ? light.Normal(dir.x * 2040, dir.y * 2040) : fbgen::Normalize({-dir.x * 0.2, -dir.y * 0.2, 1});
           double ndl = std::max(0.0, fbgen::Dot(n, fbgen::kToSun));
           Store(o, fbgen::kAmbient * (0.8 + 0.2 * v) + fbgen::kSunColour * ndl);
         }},
        {"LM_pond.dds",
         [&](double u, double v, float* o) {
           if (u < 0.75) {
             double x, y;
             PondPoint(u, v, &x, &y);
             Store(o, light.Ground(x, y, pond));
           } else {
             // The waterfall sheet faces south, lit by the low sun, dimmer toward its foot.
             Vec3 n = fbgen::Normalize({0, -1, 0.3 * (1 - v)});
             Store(o, fbgen::kAmbient * (0.9 - 0.2 * v) + fbgen::kSunColour * std::max(0.0, fbgen::Dot(n, fbgen::kToSun)));
           }
         }},
        {"LM_rapids.dds",
         [&](double u, double v, float* o) {
           if (v < 0.5) {
             double t = v * 2, w = (u - 0.5) * 44;
             Vec3 p = kRapidsTop + along * (t * (rapidsLen + 20) - 10) + across * w;
             Store(o, light.At({p.x, p.y, fbgen::Mix(pond, river, Clamp(t, 0, 1))}, {0, 0, 1}));
           } else {
             Store(o, light.At({230, 300, river}, {0, 0, 1}));
           }
         }},
        {"LM_window.dds",
         [&](double, double v, float* o) { Store(o, fbgen::kAmbient * (0.7 + 0.2 * (1 - v)) + fbgen::kSunColour * 0.25); }},
        {"A_terrain_inner.dds",
         [&](double u, double v, float* o) {
           // Pebbly banks a few units above the water and worn earth where the slope breaks.
           double x = u * 1280 - 640, y = 640 - v * 1280, h = groundZ(x, y);
           double bank = 1 - Smoothstep(1.5, 7.0 + 3 * noise.Fbm(x / 40, y / 40, 3), h - river);
           double steep = Smoothstep(0.78, 0.6, light.Normal(x, y).z);
           double worn = Smoothstep(0.35, 0.7, noise.Fbm(x / 90 + 7, y / 90, 4)) * 0.6;
           Mask(o, std::max({bank, steep, worn}));
         }},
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
             // The sheet: streaky, thickening as it falls.
             double s = (u - 0.75) * 4;
             double streak = 0.5 + 0.5 * noise.Fbm(s * 12, v * 1.5, 3);
             Mask(o, Smoothstep(0.0, 0.06, s) * Smoothstep(1.0, 0.94, s) * (0.35 + 0.5 * v) * (0.5 + streak));
           }
         }},
        {"A_foam_low.dds",
         [&](double u, double v, float* o) {
           double n = 0.5 + 0.5 * noise.Fbm(u * 16 + 31, v * 24, 4);
           if (v < 0.5) {
             double t = v * 2, edge = 1 - std::fabs(u - 0.5) * 2;
             Mask(o, Smoothstep(0.0, 0.5, edge) * Smoothstep(0.0, 0.15, t) * Smoothstep(1.0, 0.7, t) * (0.3 + 0.9 * n));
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
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fb-bake: %s\n", e.what());
    return 1;
  }
  return 0;
}
