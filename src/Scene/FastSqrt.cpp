#include "Scene/FastSqrt.h"

#include <bit>
#include <cmath>

const std::array<std::uint32_t, 65536>& FastSqrt::BuildTable() {
  static const auto* table = [] {
    auto* t = new std::array<std::uint32_t, 65536>;
    for (std::uint32_t i = 0; i < 32768; ++i) {
      (*t)[i] = std::bit_cast<std::uint32_t>(std::sqrt(std::bit_cast<float>((i | 0x400000u) << 8))) & 0x7FFFFFu;
      (*t)[32768 + i] = std::bit_cast<std::uint32_t>(std::sqrt(std::bit_cast<float>((i | 0x3F8000u) << 8))) & 0x7FFFFFu;
    }
    return t;
  }();
  return *table;
}

namespace {
// Built at program start, not on the first distance asked for in a frame.
const bool g_tableReady = (FastSqrt::BuildTable(), true);
}  // namespace

float FastSqrt(float x) {
  if (x == 0) return 0;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  // Halving the unbiased exponent; its lowest bit picks the table's half with the mantissa.
  const std::uint32_t exponent = (((bits - 0x3F800000u) >> 1) + 0x3F800000u) & 0x7F800000u;
  return std::bit_cast<float>(exponent | FastSqrt::BuildTable()[(bits >> 8) & 0xFFFFu]);
}
