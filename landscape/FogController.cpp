/*
 * Turns a camera heading and pitch into one fog colour and density. Load fills the points and both
 * bands from tuning values in degrees, and its callbacks write later values into the same members.
 * Update interpolates around the compass by the heading, then blends that result toward the high
 * or low band by the pitch. Load has to run before Update for the points to count, and without
 * m_pCamera GetCameraAngles gives zeros.
 */
#include "FogController.h"

#include <cmath>
#include <cstdio>

#include "Scene/Camera.h"
#include "Scene/GeometryHelpers.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kDegrees = 0.017453292f;  // radians per degree

D3DXCOLOR Blend(const D3DXCOLOR& a, const D3DXCOLOR& b, float t) {
  return D3DXCOLOR(a.r * (1 - t) + b.r * t, a.g * (1 - t) + b.g * t, a.b * (1 - t) + b.b * t,
                   a.a * (1 - t) + b.a * t);
}

}  // namespace

// fmod keeps the sign of its argument, so a negative remainder is lifted by one turn: -90 degrees
// becomes 270. A tiny negative one can round to exactly 2 pi.
float FogController::Normalise(float angle) {
  float a = std::fmod(angle, kTwoPi);
  if (a < 0) a += kTwoPi;
  else if (a > kTwoPi) a -= kTwoPi;
  return a;
}

void FogController::Load(TuningControl& tuning, const std::string& prefix) {
  // The points must exist before the bindings run, because SetPoint drops an index beyond the
  // list. The callbacks hold this, so the controller must stay at its address while the tuning can
  // call them.
  m_points.resize(8);
  tuning.Bind(prefix + ".StartAngle", [this](float degrees) { SetStartAngle(degrees * kDegrees); });
  for (unsigned i = 0; i < 8; ++i) {
    char degrees[16];
    std::snprintf(degrees, sizeof degrees, "%u", i * 45);
    const std::string point = prefix + ".Points." + degrees;
    const float angle = static_cast<float>(i * 45) * kDegrees;
    tuning.Bind4(point + ".R", point + ".G", point + ".B", point + ".Density",
                 [this, i, angle](float r, float g, float b, float density) {
                   SetPoint(i, angle, D3DXCOLOR(r, g, b, 1.0f), density);
                 });
  }
  const std::string hi = prefix + ".HorizHiAngle.", low = prefix + ".HorizLowAngle.";
  tuning.Bind5(hi + "MinAngle", hi + "MaxAngle", hi + "Color.R", hi + "Color.G", hi + "Color.B",
               [this](float minAngle, float maxAngle, float r, float g, float b) {
                 SetHorizHiAngle(minAngle * kDegrees, maxAngle * kDegrees, D3DXCOLOR(r, g, b, 1.0f));
               });
  tuning.Bind(hi + "Density", [this](float density) { m_highDensity = density; });
  tuning.Bind5(low + "MinAngle", low + "MaxAngle", low + "Color.R", low + "Color.G", low + "Color.B",
               [this](float minAngle, float maxAngle, float r, float g, float b) {
                 SetHorizLowAngle(minAngle * kDegrees, maxAngle * kDegrees, D3DXCOLOR(r, g, b, 1.0f));
               });
  tuning.Bind(low + "Density", [this](float density) { m_lowDensity = density; });
}

void FogController::SetStartAngle(float angle) {
  m_startAngle = angle;
  // The place in the list sets the angle; colour and density stay. With a start of 90 degrees,
  // point 7 goes to 90 + 315 = 405, kept as 45.
  for (size_t i = 0; i < m_points.size(); ++i)
    m_points[i].m_angle = Normalise(angle + static_cast<float>(i) * (3.1415927f / 4));
}

void FogController::SetPoint(unsigned index, float angle, const D3DXCOLOR& color, float density) {
  if (index >= m_points.size()) return;
  m_points[index] = {Normalise(angle + m_startAngle), color, density};
}

void FogController::SetHorizHiAngle(float minAngle, float maxAngle, const D3DXCOLOR& color) {
  m_highMinAngle = minAngle;
  m_highMaxAngle = maxAngle;
  m_highColor = color;
}

void FogController::SetHorizLowAngle(float minAngle, float maxAngle, const D3DXCOLOR& color) {
  m_lowMinAngle = minAngle;
  m_lowMaxAngle = maxAngle;
  m_lowColor = color;
}

void FogController::GetCameraAngles(float& heading, float& pitch) {
  heading = pitch = 0;
  if (!m_pCamera) return;
  m_pCamera->UpdateViewMatrix();
  const D3DXMATRIX& view = m_pCamera->m_view;
  float yaw = 0;
  // The view matrix's third column is the camera's forward axis in world space.
  DirectionToAngles(D3DXVECTOR3(view._13, view._23, view._33), &yaw, &pitch);
  heading = Normalise(-yaw);
}

void FogController::Update(float heading, float pitch) {
  D3DXCOLOR color(0.0f, 0.0f, 0.0f, 0.0f);
  float density = 0;
  if (!m_points.empty()) {
    color = m_points[0].m_color;
    density = m_points[0].m_density;
  }
  // Between an earlier point a and a later one b, across north when b lies below a.
  auto interpolate = [&](const KeyPoint& a, const KeyPoint& b) {
    const float from = Normalise(a.m_angle);
    float h = Normalise(heading);
    if (h < from) h += kTwoPi;
    float to = Normalise(b.m_angle);
    if (to < from) to += kTwoPi;
    const float t = (h - from) / (to - from);
    color = Blend(a.m_color, b.m_color, t);
    density = a.m_density * (1 - t) + b.m_density * t;
  };
  bool matched = false;
  // A pair that spans north has its end raised by a turn, and the heading is tried as it is and a
  // turn higher: between 330 and 15 (375) degrees, a heading of 5 fits as 365.
  for (size_t i = 1; i < m_points.size() && !matched; ++i) {
    const float a = m_points[i - 1].m_angle;
    float b = m_points[i].m_angle;
    if (b < a) b += kTwoPi;
    if ((a <= heading && heading <= b) || (a <= heading + kTwoPi && heading + kTwoPi <= b)) {
      interpolate(m_points[i - 1], m_points[i]);
      matched = true;
    }
  }
  // The pairs above leave out the sector from the last point back to the first, so an unmatched
  // heading belongs there.
  if (!matched && m_points.size() >= 2) interpolate(m_points.back(), m_points.front());

  float s = 0;
  D3DXCOLOR bandColor(0.0f, 0.0f, 0.0f, 0.0f);
  float bandDensity = 0;
  // Looking up is a negative pitch. With a high band from 10 to 30 degrees, a pitch of -20 gives s
  // = (20 - 10) / 20 = 0.5; between the bands s stays 0 and the compass colour passes unchanged.
  if (pitch < -m_highMinAngle) {
    s = (-pitch - m_highMinAngle) / (m_highMaxAngle - m_highMinAngle);
    bandColor = m_highColor;
    bandDensity = m_highDensity;
  } else if (pitch > m_lowMinAngle) {
    s = (pitch - m_lowMinAngle) / (m_lowMaxAngle - m_lowMinAngle);
    bandColor = m_lowColor;
    bandDensity = m_lowDensity;
  }
  // A band whose two angles are equal is complete as soon as it is reached.
  if (!(s <= 1.0f)) s = 1.0f;
  m_color = Blend(color, bandColor, s);
  m_density = density * (1 - s) + bandDensity * s;
}
