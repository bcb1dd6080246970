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

// Grass colour ranges of the inner valley (T_grass_meadow) and the outer ring (T_grass_dry), and
// Terrain_outer's diffuse tint: the outer light map leans toward the valley's green near the
// inner square's edge so the two grasses meet without a step.
inline const Vec3 kMeadowLow = {0.28, 0.42, 0.12}, kMeadowHigh = {0.55, 0.62, 0.22};
inline const Vec3 kDryGrassLow = {0.45, 0.45, 0.22}, kDryGrassHigh = {0.62, 0.58, 0.32};
inline const Vec3 kOuterTint = {0.92, 0.96, 0.80};

// Water levels: the river plane and the pond plane.
constexpr double kRiverLevel = -40.0;
constexpr double kPondLevel = -32.791;

}  // namespace fbgen
