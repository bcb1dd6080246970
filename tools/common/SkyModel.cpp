#include "common/SkyModel.h"

#include <cmath>

#include "common/Look.h"
#include "common/Noise.h"
#include "common/Seed.h"

namespace fbgen {
namespace {

const Noise& CloudNoise() {
  static const Noise noise(SeedFor("Sky_clouds"));
  return noise;
}

}  // namespace

Vec3 SkyColour(Vec3 dir, bool withClouds) {
  const Vec3 sun = Normalize(kToSun);
  const Vec3 zenith{0.28, 0.47, 0.78};
  const Vec3 warmHaze{0.86, 0.80, 0.68};
  const Vec3 coolHaze{0.70, 0.77, 0.86};
  double cosSun = Dot(dir, sun);
  double elevation = std::asin(Clamp(dir.z, -1.0, 1.0));
  if (elevation < 0) {
    // Below the horizon: the dim ground of far hills, darkening downward.
    Vec3 ground{0.22, 0.25, 0.22};
    return Lerp(ground, ground * 0.5, Saturate(-elevation * 3));
  }
  double sunSide = Saturate(0.5 + 0.5 * cosSun);
  Vec3 haze = Lerp(coolHaze, warmHaze, sunSide * sunSide);
  double t = std::pow(Saturate(elevation / 1.3), 0.45);
  Vec3 c = Lerp(haze, zenith, t);
  double glow = std::pow(Saturate(cosSun), 8.0) * 0.35 + std::pow(Saturate(cosSun), 64.0) * 0.5;
  c = c + Vec3{1.0, 0.78, 0.45} * glow;
  if (withClouds && dir.z > 0.02) {
    // Clouds on a plane 1500 above, in a field periodic over 24 cells.
    double s = 1500.0 / dir.z;
    double px = dir.x * s / 2400.0, py = dir.y * s / 2400.0;
    const Noise& n = CloudNoise();
    double wx = n.Fbm(px * 0.5, py * 0.5, 3, 0.5, 12) * 0.6;
    double d = n.Fbm(px + wx, py - wx, 6, 0.55, 24) * 0.5 + 0.5;
    double density = Smoothstep(0.52, 0.78, d) * Smoothstep(0.02, 0.25, dir.z);
    if (density > 0) {
      // Lit from the sun's side: sample toward the sun for self-shadowing.
      double ahead = n.Fbm(px + wx + sun.x * 0.08, py - wx + sun.y * 0.08, 6, 0.55, 24) * 0.5 + 0.5;
      double shade = Saturate(0.55 + (d - ahead) * 6.0);
      Vec3 belly{0.55, 0.60, 0.70};
      Vec3 lit{1.0, 0.93, 0.80};
      Vec3 cloud = Lerp(belly, lit, shade);
      double rim = std::pow(Saturate(cosSun), 6.0) * (1 - density) * 0.6;
      cloud = cloud + Vec3{1.0, 0.85, 0.6} * rim;
      cloud = Lerp(cloud, haze, Saturate(1 - dir.z * 4) * 0.5);
      c = Lerp(c, cloud, density * 0.9);
    }
  }
  return {Saturate(c.x), Saturate(c.y), Saturate(c.z)};
}

}  // namespace fbgen
