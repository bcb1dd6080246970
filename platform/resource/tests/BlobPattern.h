#pragma once
// The byte pattern of the large generated test resource: cheap to make, cheap to check, and
// different at every offset inside a 4 GiB span.

#include <cstddef>
#include <cstdint>

inline std::uint8_t BlobByte(std::size_t i) {
  return static_cast<std::uint8_t>((i * 2654435761u) >> 13);
}
