#pragma once
// Per-asset seeds: the master seed mixed with the FNV-1a hash of the asset's name, so adding an
// asset never changes another one.

#include <cstdint>
#include <string_view>

namespace fbgen {

constexpr uint64_t kMasterSeed = 0x46420001ULL;

// 64-bit FNV-1a of the bytes of text.
constexpr uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The seed of the asset called name.
constexpr uint64_t SeedFor(std::string_view name) { return kMasterSeed ^ Fnv1a(name); }

}  // namespace fbgen
