#pragma once
// The built-in music track: a calm pastoral piece that loops on its own ending.

#include "Loop.h"

namespace fbsound {

// Stereo, 192 s: 64 bars at 80 beats a minute in D major; pad and harp throughout, a flute tune
// in the middle, strings late; the last bar's dominant leads back into bar 1.
Loop MakeMusic();

}  // namespace fbsound
