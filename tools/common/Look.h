#pragma once
// The look of the landscape: sun, sky fill and haze. The tuning text repeats these values, so a
// change here goes there too.

#include "common/Vec.h"

namespace fbgen {

// Unit vector toward the sun: azimuth 205 degrees from east, elevation 14 degrees: late
// afternoon, low enough for long shadows and gold light, high enough to light the cutting.
inline const Vec3 kToSun = {-0.879386, -0.410065, 0.241922};
// Distance of the sun objects from the origin.
constexpr double kSunDistance = 9000.0;
// Warm key light (diffuse = specular of the sun light): a sun of about 3700 K against the sky
// model's white, strong enough that on flat open ground it gives three times the sky's fill.
inline const Vec3 kSunColour = {2.85, 2.42, 1.94};
// Luminance of the clear sky's fill on flat open ground, and its colour there (SkyFill of the
// sky model, cool: the shadows read blue).
constexpr double kSkyFillLevel = 0.20;
inline const Vec3 kAmbient = {0.1658, 0.2055, 0.2456};
// The tuning text's "Ambient", which the effects multiply by a material's ambient: generated
// materials take the sky's fill over it, so unbaked objects match the baked ground.
inline const Vec3 kShippedAmbient = {0.66, 0.734, 0.779};
// Haze colour at the horizon and the exp2 fog density.
inline const Vec3 kFogColour = {0.76, 0.78, 0.80};
constexpr double kFogDensity = 0.00022;

// Grass colour ranges of the inner valley (T_grass_meadow) and the outer ring (T_grass_dry), and
// Terrain_outer's diffuse tint: the outer light map leans toward the valley's green near the
// inner square's edge so the two grasses meet without a step.
// The meadow is a late-summer one, its green calmed toward straw so that the low sun reads gold on it.
inline const Vec3 kMeadowLow = {0.27, 0.35, 0.14}, kMeadowHigh = {0.50, 0.53, 0.26};
inline const Vec3 kDryGrassLow = {0.45, 0.45, 0.22}, kDryGrassHigh = {0.62, 0.58, 0.32};
inline const Vec3 kOuterTint = {0.92, 0.96, 0.80};

// Water levels: the river plane and the pond plane.
constexpr double kRiverLevel = -40.0;
constexpr double kPondLevel = -32.791;
// The rapids' surface t (0 .. 1) of the way from their top to their foot: white water falling
// steeply over their first half, then running on at the river's level, so that the river's head
// meets it without a step.
inline double RapidsLevel(double t) { return Mix(kPondLevel, kRiverLevel, Smoothstep(0.0, 0.5, t)); }

}  // namespace fbgen
