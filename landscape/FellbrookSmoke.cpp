// Smoke. Not built yet: there are no smoke systems.

#include "Fellbrook.h"

void CFellbrook::InitSmoke() {}

void CFellbrook::UpdateAndRenderSmoke() {}
