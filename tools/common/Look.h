#pragma once
// The look of the landscape: sun, sky fill and haze. The tuning text repeats these values, so a
// change here goes there too.

#include "common/Vec.h"

namespace fbgen {

// Unit vector toward the sun: azimuth 205 degrees from east, elevation 20 degrees.
inline const Vec3 kToSun = {-0.852, -0.398, 0.342};
// Distance of the sun objects from the origin.
constexpr double kSunDistance = 9000.0;
// Warm key light (diffuse = specular of the sun light).
inline const Vec3 kSunColour = {1.45, 1.22, 0.92};
// Cool sky fill.
inline const Vec3 kAmbient = {0.42, 0.50, 0.62};
// Haze colour at the horizon and the exp2 fog density.
inline const Vec3 kFogColour = {0.76, 0.78, 0.80};
constexpr double kFogDensity = 0.00022;

// Water levels: the river plane and the pond plane.
constexpr double kRiverLevel = -40.0;
constexpr double kPondLevel = -32.791;

}  // namespace fbgen
