// Butterflies. Not built yet: there are no flocks.

#include "Fellbrook.h"

void CFellbrook::InitButterflies() {}

void CFellbrook::SetUpButterflies() {}

void CFellbrook::UpdateButterflies() {}
