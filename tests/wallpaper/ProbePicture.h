#pragma once
// The picture the wallpaper probe renders: four quadrants of known colours (X8R8G8B8), left to
// right, top to bottom.

#include <cstdint>

namespace probe {

inline constexpr uint32_t kQuadrants[4] = {0xFFC83C28, 0xFF28B450, 0xFF3050D0, 0xFFE6D2AA};

}  // namespace probe
