#pragma once
// The golden-hour sky: zenith blue to a hazy horizon, a warm glow round the sun and cumulus from
// a periodic cloud field lit from the sun's side. Sky box, water cube and light maps share it.

#include "common/Vec.h"

namespace fbgen {

// Colour (display space, 0..1) seen in world direction dir (unit). withClouds off gives the
// clear-sky dome that the light-map sky term integrates.
Vec3 SkyColour(Vec3 dir, bool withClouds = true);

}  // namespace fbgen
