// Water particles. Not built yet: there are no systems to advance or draw.

#include "Fellbrook.h"

void CFellbrook::InitWaterParticles() {}

void CFellbrook::UpdateAndRenderWaterParticles(bool bUpdate) {}
