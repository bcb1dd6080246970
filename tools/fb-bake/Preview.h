#pragma once
// The front end's preview picture: the first camera's opening view of the valley, ray-marched
// over world.bin's heightfield on the processor (no display), lit as the light maps are.

#include <string>

#include "Irradiance.h"
#include "common/WorldData.h"

namespace fbbake {

// Writes the picture as a JPEG of width x height; throws std::runtime_error when it cannot.
void WritePreview(const fbgen::WorldData& world, const Irradiance& light, const std::string& path, int width,
                  int height);

}  // namespace fbbake
