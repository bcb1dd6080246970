// The trains. Not built yet: no train departs.

#include "Fellbrook.h"

void CFellbrook::InitTrain() {}

void CFellbrook::UpdateTrain() {}
