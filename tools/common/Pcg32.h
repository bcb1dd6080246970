#pragma once
// PCG32 (XSH RR): the only random source of the generators, so every asset is reproducible.

#include <cstdint>

namespace fbgen {

class Pcg32 {
public:
  // A generator on the stream chosen by seed; equal seeds give equal sequences.
  explicit Pcg32(uint64_t seed, uint64_t stream = 0x5851f42d4c957f2dULL) {
    m_inc = (stream << 1u) | 1u;
    Next();
    m_state += seed;
    Next();
  }

  // The next 32 uniformly distributed bits.
  uint32_t Next() {
    uint64_t old = m_state;
    m_state = old * 6364136223846793005ULL + m_inc;
    uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    uint32_t rot = static_cast<uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  }

  // Uniform in [0, 1).
  double Uniform() { return Next() * (1.0 / 4294967296.0); }
  // Uniform in [lo, hi).
  double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  // Uniform integer in [0, n).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Uniform() * n); }

private:
  uint64_t m_state = 0;
  uint64_t m_inc = 0;
};

}  // namespace fbgen
