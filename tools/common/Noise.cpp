/*
 * Evaluates repeatable noise by hashing integer lattice cells, so the only state is the seed and
 * one shared table of directions. Gradient wraps a cell's corners, hashes them to unit directions
 * and blends their dot products; Fbm and Ridged sum it over octaves. Cellular hashes cells to
 * points instead, and Gradient3 applies the corner scheme to a cube. Results depend only on
 * arguments and seed, so calls may come in any order.
 */
#include "common/Noise.h"

#include <array>
#include <cmath>
#include <initializer_list>

namespace fbgen {
namespace {

double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

// % takes the sign of v, so negative cells are shifted up: v = -1 with period 16 gives -1, then
// 15.
int Wrap(int v, int period) {
  if (period <= 0) return v;
  int m = v % period;
  return m < 0 ? m + period : m;
}

struct Direction {
  double c, s;
};

// The lattice angles take 65536 values; tabling their cosine and sine (the same library calls on
// the same arguments) keeps every field bit-identical while sparing the generators most of their
// time, which went into sincos.
const Direction& AngleDirection(uint32_t h) {
  static const std::array<Direction, 65536> table = [] {
    std::array<Direction, 65536> t{};
    for (uint32_t i = 0; i < t.size(); ++i) {
      double a = i * (6.283185307179586 / 65536.0);
      t[i] = {std::cos(a), std::sin(a)};
    }
    return t;
  }();
  // Only the low 16 bits choose the angle, which leaves the high 16 to Gradient3 as a second
  // number.
  return table[h & 0xffff];
}

}  // namespace

Noise::Noise(uint64_t seed) : m_seed(seed) {}

uint32_t Noise::Hash(int x, int y, int z) const {
  uint64_t h = m_seed ^ 0x9E3779B97F4A7C15ULL;
  // The step through uint32_t stops a negative coordinate from sign-extending over the high half:
  // -1 enters as 0xFFFFFFFF.
  for (uint64_t v : {static_cast<uint64_t>(static_cast<uint32_t>(x)), static_cast<uint64_t>(static_cast<uint32_t>(y)),
                     static_cast<uint64_t>(static_cast<uint32_t>(z))}) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

double Noise::Gradient(double x, double y, int period) const {
  double fx = std::floor(x), fy = std::floor(y);
  int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  double tx = x - fx, ty = y - fy;
  auto corner = [&](int dx, int dy) {
    const Direction& g = AngleDirection(Hash(Wrap(ix + dx, period), Wrap(iy + dy, period)));
    // Only the hash sees wrapped indices; the offsets stay relative to the unwrapped corner, so
    // distances remain right across the seam.
    return g.c * (tx - dx) + g.s * (ty - dy);
  };
  double u = Fade(tx), v = Fade(ty);
  double a = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * u;
  double b = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * u;
  // Unit gradients reach at most about 0.7071, at a cell's centre, so the factor sqrt(2) brings
  // the peak to 1.
  return (a + (b - a) * v) * 1.41421356;
}

double Noise::Fbm(double x, double y, int octaves, double gain, int period) const {
  double sum = 0, amp = 1, norm = 0, f = 1;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * Gradient(x * f + o * 17.31, y * f - o * 9.17, period > 0 ? period * static_cast<int>(f) : 0);
    norm += amp;
    amp *= gain;
    f *= 2;
  }
  // Needs octaves of at least 1, or norm stays 0. Three octaves at gain 0.5 divide by 1.75.
  return sum / norm;
}

double Noise::Ridged(double x, double y, int octaves, int period) const {
  double sum = 0, amp = 1, norm = 0, f = 1, weight = 1;
  for (int o = 0; o < octaves; ++o) {
    double n = 1 - std::fabs(Gradient(x * f + o * 5.7, y * f + o * 3.3, period > 0 ? period * static_cast<int>(f) : 0));
    n = n * n * weight;
    // The next octave is scaled by this one's ridge, so fine detail gathers on crests and fades in
    // hollows.
    weight = n < 1 ? n : 1;
    sum += amp * n;
    norm += amp;
    amp *= 0.5;
    f *= 2;
  }
  return sum / norm;
}

double Noise::Cellular(double x, double y, int period) const {
  double fx = std::floor(x), fy = std::floor(y);
  int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  double best = 1e9;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // The third coordinate 7 keeps these hashes apart from Gradient's, which use 0.
      uint32_t h = Hash(Wrap(ix + dx, period), Wrap(iy + dy, period), 7);
      double px = ix + dx + (h & 0xffff) / 65536.0;
      double py = iy + dy + (h >> 16) / 65536.0;
      double d = std::hypot(px - x, py - y);
      if (d < best) best = d;
    }
  return best;
}

double Noise::Gradient3(double x, double y, double z) const {
  double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  int ix = static_cast<int>(fx), iy = static_cast<int>(fy), iz = static_cast<int>(fz);
  double tx = x - fx, ty = y - fy, tz = z - fz;
  auto corner = [&](int dx, int dy, int dz) {
    uint32_t h = Hash(ix + dx, iy + dy, iz + dz);
    const Direction& g = AngleDirection(h);
    // A uniform height c with a uniform angle spreads directions evenly over the sphere; high bits
    // of 0x8000 give c = 0.
    double c = (h >> 16) * (2.0 / 65536.0) - 1.0;
    double s = std::sqrt(1 - c * c);
    return s * g.c * (tx - dx) + s * g.s * (ty - dy) + c * (tz - dz);
  };
  double u = Fade(tx), v = Fade(ty), w = Fade(tz);
  auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  double x00 = lerp(corner(0, 0, 0), corner(1, 0, 0), u), x10 = lerp(corner(0, 1, 0), corner(1, 1, 0), u);
  double x01 = lerp(corner(0, 0, 1), corner(1, 0, 1), u), x11 = lerp(corner(0, 1, 1), corner(1, 1, 1), u);
  return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w) * 1.5;
}

}  // namespace fbgen
