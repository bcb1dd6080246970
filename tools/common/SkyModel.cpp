#include "common/SkyModel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <vector>

#include "common/Image.h"
#include "common/Look.h"
#include "common/Noise.h"
#include "common/Seed.h"

namespace fbgen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Hazy September air.
constexpr double kTurbidity = 3.5;
// Linear units per kcd/m² of the model's luminance.
constexpr double kExposure = 0.045;
// The picture's white: a camera balanced for late afternoon (about 5400 K), so the air away from
// the sun stays grey-blue and the sun's side gold.
constexpr double kWhiteX = 0.335, kWhiteY = 0.345;

// Cumulus: a slab between these heights above the valley, tops rising where the cover is thick.
constexpr double kCloudBase = 1400, kCloudTop = 2600;
// How far a heap's base lifts toward its thin edges, and how softly base and top fade in.
constexpr double kBaseLift = 180, kBaseSoftness = 90, kTopSoftness = 160;
// Marches a direction takes, each offset by a quarter step: one march's slices read as grain.
constexpr int kCloudMarches = 4;
// The cover's noise cell and period, in units and cells: the field repeats every 48 km.
constexpr double kCloudCell = 3000;
constexpr int kCloudPeriod = 16;
// Extinction per unit inside a cloud, and how far the light's march toward the sun reaches.
constexpr double kCloudExtinction = 0.012;
constexpr double kLightStep = 90;
// Clouds this far away are half lost in the haze.
constexpr double kCloudHaze = 30000;

Vec3 XyYToRgb(double x, double y, double Y) {
  const double X = x / y * Y, Z = (1 - x - y) / y * Y;
  return {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
          0.0557 * X - 0.2040 * Y + 1.0570 * Z};
}

struct Perez {
  double A, B, C, D, E;
  // Relative value in the direction at zenith angle theta, gamma from the sun.
  double F(double theta, double gamma) const {
    const double c = std::max(std::cos(theta), 0.01);
    return (1 + A * std::exp(B / c)) * (1 + C * std::exp(D * gamma) + E * std::cos(gamma) * std::cos(gamma));
  }
};

// The model at the sun of Look.h: the distributions' coefficients and their zenith values.
struct Daylight {
  Perez Y, x, y;
  double zenithY, zenithX, zenithYc;  // luminance (kcd/m²) and chromaticity at the zenith
  double sunTheta;
  Vec3 white;  // linear RGB of the white point at luminance 1

  Daylight() {
    const double T = kTurbidity;
    Y = {0.1787 * T - 1.4630, -0.3554 * T + 0.4275, -0.0227 * T + 5.3251, 0.1206 * T - 2.5771, -0.0670 * T + 0.3703};
    x = {-0.0193 * T - 0.2592, -0.0665 * T + 0.0008, -0.0004 * T + 0.2125, -0.0641 * T - 0.8989, -0.0033 * T + 0.0452};
    y = {-0.0167 * T - 0.2608, -0.0950 * T + 0.0092, -0.0079 * T + 0.2102, -0.0441 * T - 1.6537, -0.0109 * T + 0.0529};
    const double ts = std::acos(Clamp(Normalize(kToSun).z, -1.0, 1.0));
    sunTheta = ts;
    const double chi = (4.0 / 9.0 - T / 120.0) * (kPi - 2 * ts);
    zenithY = (4.0453 * T - 4.9710) * std::tan(chi) - 0.2155 * T + 2.4192;
    const double t2 = ts * ts, t3 = t2 * ts;
    zenithX = T * T * (0.00166 * t3 - 0.00375 * t2 + 0.00209 * ts) +
              T * (-0.02903 * t3 + 0.06377 * t2 - 0.03202 * ts + 0.00394) +
              (0.11693 * t3 - 0.21196 * t2 + 0.06052 * ts + 0.25886);
    zenithYc = T * T * (0.00275 * t3 - 0.00610 * t2 + 0.00317 * ts) +
               T * (-0.04214 * t3 + 0.08970 * t2 - 0.04153 * ts + 0.00516) +
               (0.15346 * t3 - 0.26756 * t2 + 0.06670 * ts + 0.26688);
    white = XyYToRgb(kWhiteX, kWhiteY, 1);
  }

  Vec3 Radiance(Vec3 dir) const {
    const double theta = std::acos(Clamp(std::max(dir.z, 0.0), 0.0, 1.0));
    const double gamma = std::acos(Clamp(Dot(dir, Normalize(kToSun)), -1.0, 1.0));
    const double lum = zenithY * Y.F(theta, gamma) / Y.F(0, sunTheta);
    const double cx = zenithX * x.F(theta, gamma) / x.F(0, sunTheta);
    const double cy = zenithYc * y.F(theta, gamma) / y.F(0, sunTheta);
    const Vec3 rgb = XyYToRgb(cx, cy, lum * kExposure);
    return {std::max(0.0, rgb.x / white.x), std::max(0.0, rgb.y / white.y), std::max(0.0, rgb.z / white.z)};
  }
};

const Daylight& Model() {
  static const Daylight model;
  return model;
}

// The filmic curve (a fit of the film-like tone scale used in film production: toe, shoulder).
double Filmic(double v) {
  v = std::max(v, 0.0);
  return Saturate(v * (2.51 * v + 0.03) / (v * (2.43 * v + 0.59) + 0.14));
}
double Encode(double v) {
  v = Saturate(v);
  return v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
double Decode(double v) {
  v = Saturate(v);
  return v < 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The sun's light on the clouds, linear: its colour at the golden hour (about 3700 K) through
// the picture's white balance, at a strength that lights the tops near white.
Vec3 CloudSun() { return Vec3{1.0, 0.70, 0.43} * 4.0; }

// Cloud cover 0..1 on a periodic grid over the field, so the march reads it bilinearly.
class CloudCover {
public:
  CloudCover() : m_size(1024), m_cover(static_cast<size_t>(m_size) * m_size) {
    const Noise noise(SeedFor("Sky_clouds"));
    ParallelRows(m_size, [&](int j) {
      for (int i = 0; i < m_size; ++i) {
        const double u = (i + 0.5) / m_size * kCloudPeriod, v = (j + 0.5) / m_size * kCloudPeriod;
        const double warp = noise.Fbm(u * 0.5, v * 0.5, 3, 0.5, kCloudPeriod / 2) * 0.7;
        const double d = noise.Fbm(u + warp, v - warp, 6, 0.55, kCloudPeriod) * 0.5 + 0.5;
        // Separate heaps with clear sky between them, a third of the sky covered.
        m_cover[static_cast<size_t>(j) * m_size + i] = static_cast<float>(Smoothstep(0.50, 0.80, d));
      }
    });
  }
  double At(double x, double y) const {
    const double period = kCloudCell * kCloudPeriod;
    double fx = (x / period - std::floor(x / period)) * m_size - 0.5;
    double fy = (y / period - std::floor(y / period)) * m_size - 0.5;
    const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    const double tx = fx - ix, ty = fy - iy;
    auto c = [&](int i, int j) {
      return static_cast<double>(m_cover[static_cast<size_t>((j + m_size) % m_size) * m_size + (i + m_size) % m_size]);
    };
    return Mix(Mix(c(ix, iy), c(ix + 1, iy), tx), Mix(c(ix, iy + 1), c(ix + 1, iy + 1), tx), ty);
  }

private:
  int m_size;
  std::vector<float> m_cover;
};

const CloudCover& Cover() {
  static const CloudCover cover;
  return cover;
}

// Density 0..1 at p: under a heap's heart the cloud stands on a flat base that lifts toward its
// thin edges, so the heap reads round from below, up to a top that rises with the cover.
double CloudDensity(const CloudCover& cover, Vec3 p) {
  if (p.z < kCloudBase || p.z > kCloudTop) return 0;
  const double c = cover.At(p.x, p.y);
  if (c <= 0) return 0;
  const double base = kCloudBase + kBaseLift * (1 - c) * (1 - c);
  const double top = kCloudBase + (kCloudTop - kCloudBase) * std::pow(c, 0.8);
  return Smoothstep(0, kBaseSoftness, p.z - base) * Smoothstep(0, kTopSoftness, top - p.z);
}

// A forward lobe for the silver rims toward the sun and a weak backward one.
double CloudPhase(double cosAngle) {
  auto hg = [](double g, double c) { return (1 - g * g) / std::pow(1 + g * g - 2 * g * c, 1.5) / (4 * kPi); };
  return (0.75 * hg(0.65, cosAngle) + 0.25 * hg(-0.15, cosAngle)) * 4 * kPi;
}

// A repeatable number in [0, 1) for a direction.
double Hash01(Vec3 d) {
  uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (double c : {d.x, d.y, d.z}) {
    h ^= static_cast<uint64_t>(static_cast<int64_t>(std::llround(c * 1e6)));
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

// The clear sky's linear light behind, and the cumulus in front marched from the valley: returns
// the linear light arriving from dir.
Vec3 CloudySky(Vec3 dir) {
  const Vec3 sky = SkyRadiance(dir);
  if (dir.z < 0.015) return sky;
  const CloudCover& cover = Cover();
  const Vec3 sun = Normalize(kToSun);
  const double enter = kCloudBase / dir.z, leave = std::min(kCloudTop / dir.z, enter + 12000);
  constexpr int kSteps = 40;
  const double ds = (leave - enter) / kSteps;
  // A fixed dither per direction, spread over the marches, leaves of their slices a faint grain.
  const double dither = Hash01(dir);
  const double phase = CloudPhase(Dot(dir, sun));
  // The sun's disc is drawn in front of the sky box: no heap may stand in front of it, so the
  // cover thins out within 20 degrees of the sun.
  const double clear = Smoothstep(std::cos(8 * kPi / 180), std::cos(20 * kPi / 180), Dot(dir, sun));
  if (clear <= 0) return sky;
  // Skylight on a cloud: blue-grey from the sky over its top, dimmer under its belly.
  const Vec3 skyAbove = SkyRadiance({0, 0, 1}) * 0.75;
  const Vec3 bounce = Vec3{0.30, 0.32, 0.30} * 0.2;
  double transmittance = 0;
  Vec3 light{0, 0, 0};
  for (int march = 0; march < kCloudMarches; ++march) {
    double through = 1;
    for (int k = 0; k < kSteps && through > 0.01; ++k) {
      const double s = enter + (k + (march + dither) / kCloudMarches) * ds;
      const Vec3 p = dir * s;
      const double d = CloudDensity(cover, p) * clear;
      if (d <= 0) continue;
      double depth = 0;
      for (int l = 1; l <= 6; ++l) depth += CloudDensity(cover, p + sun * (kLightStep * l * l * 0.5));
      const double toSun = std::exp(-kCloudExtinction * depth * kLightStep * 3.5);
      // Light scattered many times inside keeps a heap's shaded side from going black.
      const double powder = 1 - std::exp(-kCloudExtinction * ds * 4 * d);
      const double height = Saturate((p.z - kCloudBase) / (kCloudTop - kCloudBase));
      const Vec3 ambient = Lerp(bounce + skyAbove * 0.35, skyAbove, std::sqrt(height));
      const Vec3 scattered = CloudSun() * (toSun * phase * (0.35 + 0.65 * powder) * 0.55) + ambient;
      const double a = 1 - std::exp(-kCloudExtinction * d * ds);
      light = light + scattered * (a * through / kCloudMarches);
      through *= 1 - a;
    }
    transmittance += through / kCloudMarches;
  }
  // Far heaps sink into the haze of the horizon behind them.
  const double haze = 1 - std::exp(-enter / kCloudHaze);
  const Vec3 horizon = SkyRadiance(Normalize({dir.x, dir.y, 0.02}));
  light = Lerp(light, horizon * (1 - transmittance), haze);
  return sky * transmittance + light;
}

}  // namespace

Vec3 SkyRadiance(Vec3 dir) { return Model().Radiance(dir); }

Vec3 ToDisplay(Vec3 linear) {
  return {Encode(Filmic(linear.x)), Encode(Filmic(linear.y)), Encode(Filmic(linear.z))};
}

Vec3 FromDisplay(Vec3 display) { return {Decode(display.x), Decode(display.y), Decode(display.z)}; }

double HillSkyline(double heading) {
  static const Noise noise(SeedFor("Sky_hills"));
  const double u = heading / (2 * kPi) * 12;
  return (1.2 + 2.2 * (noise.Fbm(u, 0.5, 4, 0.5, 12) * 0.5 + 0.5)) * kPi / 180;
}

Vec3 HorizonInScatter(double heading) {
  return ToDisplay(SkyRadiance(Normalize({std::cos(heading), std::sin(heading), 0.017})));
}

Vec3 HazedHills(double heading, double elevation) {
  // Slopes facing the sun's heading catch it; the far side is in the sky's shade.
  const Vec3 sun = Normalize(kToSun);
  const double facing = std::cos(heading - std::atan2(sun.y, sun.x));
  const Vec3 woods{0.16, 0.21, 0.12};
  const Vec3 lit = Mul(woods, SkyFill({0, 0, 1}) + kSunColour * std::max(0.0, 0.25 + 0.45 * facing));
  // The nearer, lower slopes keep more of their own colour than the crest.
  const double depth = Saturate(elevation / std::max(HillSkyline(heading), 1e-3));
  const double haze = 0.55 + 0.25 * depth;
  return Lerp(lit, HorizonInScatter(heading), haze);
}

Vec3 SkyColour(Vec3 dir, bool withClouds) {
  const double heading = std::atan2(dir.y, dir.x);
  if (dir.z < 0) return HazedHills(heading, 0);
  const Vec3 linear = withClouds ? CloudySky(dir) : SkyRadiance(dir);
  return ToDisplay(linear);
}

Vec3 SkyFill(Vec3 n) {
  // The clear sky's display colour cosine-weighted over the upper hemisphere on a fixed grid of
  // directions, per normal on a grid of normals; looked up bilinearly.
  constexpr int kAz = 32, kEl = 9;
  struct Table {
    std::array<Vec3, (kAz + 1) * kEl> fill;
    Vec3 up;
    Table() {
      constexpr int kDirAz = 64, kDirEl = 24;
      std::vector<Vec3> dirs, colours;
      std::vector<double> solid;
      for (int e = 0; e < kDirEl; ++e) {
        const double el = (e + 0.5) / kDirEl * kPi / 2;
        for (int a = 0; a < kDirAz; ++a) {
          const double az = (a + 0.5) / kDirAz * 2 * kPi;
          const Vec3 d{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
          dirs.push_back(d);
          colours.push_back(ToDisplay(SkyRadiance(d)));
          solid.push_back(std::cos(el));
        }
      }
      auto integrate = [&](Vec3 normal) {
        Vec3 sum{0, 0, 0};
        double weight = 0;
        for (size_t k = 0; k < dirs.size(); ++k) {
          const double c = Dot(dirs[k], normal) * solid[k];
          if (c > 0) sum = sum + colours[k] * c;
          weight += std::max(0.0, dirs[k].z) * solid[k];
        }
        return sum * (1 / weight);
      };
      up = integrate({0, 0, 1});
      const double scale = kSkyFillLevel / (0.2126 * up.x + 0.7152 * up.y + 0.0722 * up.z);
      for (int e = 0; e < kEl; ++e)
        for (int a = 0; a <= kAz; ++a) {
          const double el = -kPi / 2 + e * kPi / (kEl - 1), az = a * 2 * kPi / kAz;
          fill[static_cast<size_t>(e) * (kAz + 1) + a] =
              integrate({std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)}) * scale;
        }
      up = up * scale;
    }
  };
  static const Table table;
  n = Normalize(n);
  const double el = std::asin(Clamp(n.z, -1.0, 1.0)), az = std::atan2(n.y, n.x);
  const double fe = (el + kPi / 2) / kPi * (kEl - 1), fa = (az < 0 ? az + 2 * kPi : az) / (2 * kPi) * kAz;
  const int ie = std::min(static_cast<int>(fe), kEl - 2), ia = std::min(static_cast<int>(fa), kAz - 1);
  const double te = fe - ie, ta = fa - ia;
  auto at = [&](int e, int a) { return table.fill[static_cast<size_t>(e) * (kAz + 1) + a]; };
  return Lerp(Lerp(at(ie, ia), at(ie, ia + 1), ta), Lerp(at(ie + 1, ia), at(ie + 1, ia + 1), ta), te);
}

}  // namespace fbgen
