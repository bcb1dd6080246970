#include "common/FarHills.h"

#include <algorithm>
#include <cmath>

#include "common/Noise.h"
#include "common/Seed.h"

namespace fbgen {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStep = 4 * 2 * kFarHillsEdge / kFarHillsAround;  // 16 units of edge a step

const Noise& RidgeNoise() {
  static const Noise noise(SeedFor("Far_hills"));
  return noise;
}

double Wrap(double i) {
  double w = std::fmod(i, kFarHillsAround);
  return w < 0 ? w + kFarHillsAround : w;
}

}  // namespace

Vec3 FarHillsRim(double i) {
  const double e = kFarHillsEdge, p = Wrap(i) * kStep;
  if (p < e) return {e, p, 0};
  if (p < 3 * e) return {e - (p - e), e, 0};
  if (p < 5 * e) return {-e, e - (p - 3 * e), 0};
  if (p < 7 * e) return {-e + (p - 5 * e), -e, 0};
  return {e, -e + (p - 7 * e), 0};
}

Vec3 FarHillsPoint(double i, double t) {
  const Vec3 rim = FarHillsRim(i);
  const double edge = Length(rim);
  return rim * ((edge + (kFarHillsOuter - edge) * t * t) / edge);
}

bool FarHillsCoordinates(double x, double y, double* i, double* t) {
  const double m = std::max(std::fabs(x), std::fabs(y));
  if (m < kFarHillsEdge) return false;
  const double e = kFarHillsEdge, rx = x * e / m, ry = y * e / m;
  double p;
  if (std::fabs(x) >= std::fabs(y)) p = x > 0 ? (ry >= 0 ? ry : 8 * e + ry) : 3 * e + (e - ry);
  else p = y > 0 ? e + (e - rx) : 5 * e + (rx + e);
  *i = p / kStep;
  const double edge = std::hypot(rx, ry), r = std::hypot(x, y);
  *t = std::sqrt(Saturate((r - edge) / (kFarHillsOuter - edge)));
  return true;
}

double FarRidges(double x, double y) {
  const Noise& n = RidgeNoise();
  double a = std::atan2(y, x);
  if (a < 0) a += 2 * kPi;
  const double r = std::hypot(x, y);
  // Noise round the ring, periodic in the angle: twelve cells a turn, the finest octave an
  // eighth of one (about 400 units at r 6000), well above the grid's step.
  const double u = a / (2 * kPi) * 12;
  // The river's way out, south-west (heading 199 degrees): the nearest ridge parts there.
  const double off = std::fabs(std::remainder(a - 199.0 * kPi / 180, 2 * kPi));
  const double gap = Smoothstep(0.5, 0.12, off);
  struct Ridge {
    double radius, height, width;
  };
  const Ridge ridges[3] = {{3300, 160, 430}, {4700, 420, 560}, {6150, 820, 720}};
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const Ridge& g = ridges[k];
    const double crest = g.radius + 280 * n.Fbm(u, 3.1 + 2 * k, 3, 0.5, 12);
    double height = g.height * (0.85 + 0.35 * n.Fbm(u + 5.7, 9.4 + 2 * k, 4, 0.5, 12));
    if (k == 0) height *= 1 - 0.8 * gap;
    const double d = (r - crest) / g.width;
    // Steeper on the valley's side.
    const double h = height * std::exp(-d * d * (d < 0 ? 1.7 : 1.0));
    sum += h * h * h * h;
  }
  return std::pow(sum, 0.25) * Smoothstep(2300, 3200, r);
}

}  // namespace fbgen
