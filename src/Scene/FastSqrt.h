#pragma once
// Square roots through a table of mantissas: one lookup and integer arithmetic, for distances
// where 15 bits of the argument's mantissa are enough.

#include <array>
#include <cstdint>

// The table behind the function of the same name below.
struct FastSqrt {
  // The mantissas of the square roots: entry i for an odd exponent (lowest exponent bit clear)
  // below 32768, for an even one from 32768 on, i indexed by the argument's 15 highest mantissa
  // bits. Built once, at program start.
  static const std::array<std::uint32_t, 65536>& BuildTable();
};

// The square root of x >= 0 within the table's precision; 0 gives 0.
float FastSqrt(float x);
