#pragma once
// Seeded 2-D noise for terrain and textures. Every function tiles with the given integer period
// (in lattice cells), so textures made from it repeat without seams; 0 means no period.

#include <cstdint>

namespace fbgen {

class Noise {
public:
  // A noise field whose lattice gradients come from seed.
  explicit Noise(uint64_t seed);

  // Gradient noise in about [-1, 1], periodic in x and y with period cells (0: not periodic).
  double Gradient(double x, double y, int period = 0) const;
  // Fractal sum of octaves of gradient noise, each at twice the frequency and gain times the
  // amplitude; normalised to about [-1, 1]. The period doubles with the frequency.
  double Fbm(double x, double y, int octaves, double gain = 0.5, int period = 0) const;
  // Ridged fractal noise in [0, 1]: sharp crests where the gradient noise crosses zero.
  double Ridged(double x, double y, int octaves, int period = 0) const;
  // Distance to the nearest of one jittered feature point per cell, in cells (0 to about 1.2).
  double Cellular(double x, double y, int period = 0) const;
  // A 3-D gradient noise in about [-1, 1] (not periodic), for shapes such as rocks.
  double Gradient3(double x, double y, double z) const;

private:
  uint32_t Hash(int x, int y, int z = 0) const;
  uint64_t m_seed;
};

}  // namespace fbgen
