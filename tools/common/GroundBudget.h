#pragma once
// How coarse fb-worldgen may draw the ground: a piece is simplified where no camera comes near,
// so that it stays within a pixel of the terrain seen from the nearest camera key's eye.
// tests/assets checks the generated ground against it, sample by sample.

namespace fbgen {

// A screen pixel's angle at the narrowest lens, fov 0.75 over 720 rows (2 tan(0.375) / 720).
constexpr double kPixelAngle = 0.00109;

// How far the drawn ground may stray from the terrain at `distance` from the nearest eye.
constexpr double GroundTolerance(double distance) { return kPixelAngle * distance; }

}  // namespace fbgen
