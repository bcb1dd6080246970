#include "FogController.h"

void FogController::Load(TuningControl&, const std::string&) {}

void FogController::GetCameraAngles(float& heading, float& elevation) {
  heading = 0.0f;
  elevation = 0.0f;
}

void FogController::Update(float, float) {}
