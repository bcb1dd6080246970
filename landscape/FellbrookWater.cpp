// The river's water surface. Not built yet: the surface gets nothing and draws nothing.

#include "Fellbrook.h"

void CFellbrook::InitWater() {}
