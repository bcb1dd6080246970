#pragma once
// The landscape's looping ambient sounds. Each recipe draws its randomness from the asset's own
// seed and returns a normalised loop.

#include "Loop.h"

namespace fbsound {

// Mono, 48 s: band-passed noise flow with sparse bubbles.
Loop MakeRiver();
// Mono, 40 s: dense roar over a low rumble with a slow swell.
Loop MakeWaterfall();
// Mono, 24 s: chuffs, paired rail clicks, rumble and one distant whistle.
Loop MakeTrain();
// Stereo, 60 s: songbird phrases, trills and distant calls over soft wind.
Loop MakeBirds();

}  // namespace fbsound
