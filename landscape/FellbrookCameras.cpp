// The scene cameras as shots of the camera selector.

#include "Fellbrook.h"

void CFellbrook::InitCameras() {}

void CFellbrook::ApplyCameraSettings() {}
