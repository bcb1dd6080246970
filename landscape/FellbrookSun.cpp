// The sun with its lens flares, and the window glass.

#include "Fellbrook.h"

void CFellbrook::InitSun() {}

void CFellbrook::InitEnvSpecObjects() {}
