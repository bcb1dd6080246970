#pragma once
// A randomized check of the render-state cache against its device: random texture-stage and
// render states set through the cache, each read back from the device, with save levels opened
// and closed at random. It draws from the process's rand() sequence and never seeds it.

#include "Platform/D3D9.h"

// Sets 5,000,000 states on the cache's device and logs every state whose cached and device
// values differ; runs inside a save level of its own, opens at most nine in all and closes
// each, so cache and device end as they began.
void RunStateCacheSelfTest();
// A random member of the checked texture-stage (17) and render (69) state sets.
D3DTEXTURESTAGESTATETYPE RandomTextureStageStateType();
D3DRENDERSTATETYPE RandomRenderStateType();
// A random value that fits the state; 0 for a state outside the sets.
DWORD RandomTextureStageStateValue(D3DTEXTURESTAGESTATETYPE state);
DWORD RandomRenderStateValue(D3DRENDERSTATETYPE state);
