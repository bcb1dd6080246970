#pragma once
// The fog's colour and density by view direction, interpolated between points around the
// horizon. Not built yet: it reads no keys and holds no fog (black, density 0).

#include <string>

#include "Platform/D3DX9.h"

class Camera;
class TuningControl;

class FogController {
public:
  // Reads the controller's keys under the prefix; nothing yet.
  void Load(TuningControl& tuning, const std::string& prefix);
  // The heading (0 to 2 pi) and elevation of the camera's view direction; 0, 0 yet.
  void GetCameraAngles(float& heading, float& elevation);
  // Interpolates colour and density for that view direction; nothing yet.
  void Update(float heading, float elevation);

  Camera* m_pCamera = nullptr;  // set by the frame
  D3DXCOLOR m_color{0.0f, 0.0f, 0.0f, 0.0f};
  float m_density = 0.0f;
};
