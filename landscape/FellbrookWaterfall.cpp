// The waterfall. Not built yet: its targets stay uncreated and its lists empty.

#include "Fellbrook.h"

void CFellbrook::InitWaterfall() {}
