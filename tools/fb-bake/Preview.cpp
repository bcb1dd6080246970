/*
 * Draws a perspective picture of the valley by following one ray per pixel through the
 * heightfield. WritePreview first settles the eye and the view axes, then March finds where each
 * ray meets the higher of ground and water, asking WaterAt for the level. A hit is shaded as water
 * or as lit ground and hazed by distance; a miss keeps the sky colour. The finished floats become
 * bytes for the JPEG.
 */
#include "Preview.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <stb/stb_image_write.h>

#include "common/Image.h"
#include "common/Look.h"
#include "common/Noise.h"
#include "common/Seed.h"
#include "common/SkyModel.h"

namespace fbbake {

namespace {

using fbgen::Vec3;

// Shot 1 at its first key: the overture's start south of the dale, looking north toward the
// falls (as the world generator places Camera01_r_0_01), with its vertical field of view.
const Vec3 kEye{140, -700, 100};
const Vec3 kTarget{112, 452, 10};
constexpr double kFov = 0.85;
constexpr double kClearance = 10;
constexpr double kFar = 7000;

// The water at (x, y) when it stands above the ground there, else -1e9: the pond on its
// escarpment shelf, the river in the valley floor.
double WaterAt(double x, double y, double ground) {
  // The ellipse confines the pond's level to its shelf; without it, all lower ground in the valley
  // would count as pond.
  const double px = (x - 135) / 75, py = (y - 400) / 55;
  if (px * px + py * py < 1 && ground < fbgen::kPondLevel) return fbgen::kPondLevel;
  if (ground < fbgen::kRiverLevel) return fbgen::kRiverLevel;
  return -1e9;
}

struct Hit {
  bool found = false;
  bool water = false;
  Vec3 p;
  double t = 0;
};

Hit March(const fbgen::WorldData& world, Vec3 eye, Vec3 dir) {
  auto surface = [&](double x, double y) {
    const double ground = world.HeightAt(static_cast<float>(x), static_cast<float>(y));
    return std::max(ground, WaterAt(x, y, ground));
  };
  // The eye must start above the surface: previous = 0 is the upper end of the bracket when the
  // first step already lands below.
  double t = 1, previous = 0;
  while (t < kFar) {
    const Vec3 p = eye + dir * t;
    if (p.z < surface(p.x, p.y)) {
      // Bisect between the last point above and this one below.
      double lo = previous, hi = t;
      // The widest step, 21 units near kFar, shrinks to about a millionth of a unit; hi stays on
      // the below side throughout.
      for (int i = 0; i < 24; ++i) {
        const double mid = (lo + hi) / 2;
        const Vec3 q = eye + dir * mid;
        (q.z < surface(q.x, q.y) ? hi : lo) = mid;
      }
      Hit hit;
      hit.found = true;
      hit.t = hi;
      hit.p = eye + dir * hi;
      const double ground = world.HeightAt(static_cast<float>(hit.p.x), static_cast<float>(hit.p.y));
      hit.water = WaterAt(hit.p.x, hit.p.y, ground) > ground;
      return hit;
    }
    previous = t;
    // Steps stay at 0.5 up to t of about 167, then grow with distance: 3 units at t = 1000.
    t += std::max(0.5, t * 0.003);
  }
  return {};
}

}  // namespace

void WritePreview(const fbgen::WorldData& world, const Irradiance& light, const std::string& path, int width,
                  int height) {
  fbgen::Noise noise(fbgen::SeedFor("Preview.jpg"));
  Vec3 eye = kEye;
  // Nine samples 6 units apart can raise the eye but not lower it. This comes before the axes,
  // since forward is aimed from the final eye.
  for (double dx = -6; dx <= 6; dx += 6)
    for (double dy = -6; dy <= 6; dy += 6)
      eye.z = std::max(eye.z, world.HeightAt(static_cast<float>(eye.x + dx), static_cast<float>(eye.y + dy)) + kClearance);
  const Vec3 forward = fbgen::Normalize(kTarget - eye);
  const Vec3 right = fbgen::Normalize(fbgen::Cross(forward, {0, 0, 1}));
  const Vec3 up = fbgen::Cross(right, forward);
  const double tanHalf = std::tan(kFov / 2), aspect = static_cast<double>(width) / height;

  const fbgen::Image image = fbgen::Render(width, height, [&](double u, double v, float* out) {
    const Vec3 dir = fbgen::Normalize(forward + right * ((2 * u - 1) * tanHalf * aspect) + up * ((1 - 2 * v) * tanHalf));
    Vec3 colour = fbgen::SkyColour(dir);
    const Hit hit = March(world, eye, dir);
    if (hit.found) {
      const double x = hit.p.x, y = hit.p.y;
      if (hit.water) {
        // The sky mirrored, darker toward the eye, over the deep green of the river bed.
        const Vec3 mirrored = fbgen::SkyColour(fbgen::Normalize({dir.x, dir.y, std::fabs(dir.z)}), false);
        // Looking straight down gives 0.25 and a grazing ray nearly 1; dir.z = -0.1 gives 0.25 +
        // 0.75 * 0.59 = 0.69.
        const double fresnel = 0.25 + 0.75 * std::pow(1 - std::fabs(dir.z), 5);
        colour = fbgen::Lerp(Vec3{0.10, 0.16, 0.14}, mirrored, fresnel);
      } else {
        const Vec3 n = light.Normal(x, y);
        const double variety = 0.5 + 0.5 * noise.Fbm(x / 60, y / 60, 4);
        Vec3 albedo = fbgen::Lerp(fbgen::kMeadowLow, fbgen::kMeadowHigh, variety);
        if (hit.p.z > 60) albedo = fbgen::Lerp(albedo, fbgen::Mul(fbgen::kDryGrassLow, fbgen::kOuterTint), 0.6);
        // The edges run downward, so rock is absent at n.z 0.8 and above and full at 0.55 and
        // below.
        albedo = fbgen::Lerp(albedo, Vec3{0.42, 0.40, 0.37}, fbgen::Smoothstep(0.8, 0.55, n.z));
        colour = fbgen::Mul(albedo, light.Ground(x, y));
      }
      const double haze = 1 - std::exp(-fbgen::kFogDensity * hit.t);
      colour = fbgen::Lerp(colour, fbgen::kFogColour, haze);
    }
    out[0] = static_cast<float>(fbgen::Saturate(colour.x));
    out[1] = static_cast<float>(fbgen::Saturate(colour.y));
    out[2] = static_cast<float>(fbgen::Saturate(colour.z));
    out[3] = 1;
  });

  std::vector<unsigned char> bytes(static_cast<size_t>(width) * height * 3);
  // Four floats per pixel become three bytes, dropping alpha. The Saturate calls above keep the
  // rounded value within a byte.
  for (size_t i = 0; i < bytes.size() / 3; ++i)
    for (int c = 0; c < 3; ++c)
      bytes[i * 3 + c] = static_cast<unsigned char>(std::lround(image.rgba[i * 4 + c] * 255.0f));
  if (!stbi_write_jpg(path.c_str(), width, height, 3, bytes.data(), 92))
    throw std::runtime_error("cannot write " + path);
}

}  // namespace fbbake
