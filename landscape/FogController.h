#pragma once
// The fog's colour and density by where the camera looks: eight key points 45 degrees apart
// around the compass, interpolated by the heading, and two horizon bands blended in when the
// camera looks down or up beyond their angles.

#include <string>
#include <vector>

#include "Platform/D3DX9.h"

class Camera;
class TuningControl;

class FogController {
public:
  // One point around the horizon.
  struct KeyPoint {
    float m_angle = 0;  // radians, kept in [0, 2 pi]
    D3DXCOLOR m_color{0.0f, 0.0f, 0.0f, 0.0f};
    float m_density = 0;
  };

  // Eight points (new ones zeroed), then the start angle, the points' colours and densities
  // and both bands bound under the prefix; the controller is filled when this returns.
  void Load(TuningControl& tuning, const std::string& prefix);
  // Re-spaces the points 45 degrees apart from the start angle (radians).
  void SetStartAngle(float angle);
  // Point index at angle + start angle (radians), with the colour and density.
  void SetPoint(unsigned index, float angle, const D3DXCOLOR& color, float density);
  // The band beyond the pitch -minAngle (looking up), complete at -maxAngle (radians).
  void SetHorizHiAngle(float minAngle, float maxAngle, const D3DXCOLOR& color);
  // The band beyond the pitch minAngle (looking down), complete at maxAngle (radians).
  void SetHorizLowAngle(float minAngle, float maxAngle, const D3DXCOLOR& color);
  // The camera's heading (0 to 2 pi, (cos h, -sin h) ahead) and pitch (-asin of the view's z).
  void GetCameraAngles(float& heading, float& pitch);
  // The colour and density seen at that heading and pitch (radians), into m_color, m_density.
  void Update(float heading, float pitch);

  // The remainder of angle over 2 pi, brought into [0, 2 pi].
  static float Normalise(float angle);

  std::vector<KeyPoint> m_points;  // 8 after loading
  float m_lowMinAngle = 0, m_highMinAngle = 0, m_lowMaxAngle = 0;
  D3DXCOLOR m_lowColor{0.0f, 0.0f, 0.0f, 0.0f};
  float m_lowDensity = 0;
  float m_highMaxAngle = 0;
  D3DXCOLOR m_highColor{0.0f, 0.0f, 0.0f, 0.0f};
  float m_highDensity = 0;
  Camera* m_pCamera = nullptr;  // not owned; set by the frame before GetCameraAngles
  D3DXCOLOR m_color{0.0f, 0.0f, 0.0f, 0.0f};
  float m_density = 0.0f;
  float m_startAngle = 0;  // radians, heading of point 0
};
