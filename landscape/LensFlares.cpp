/*
 * Places and fades sprites along a line across the screen for a sun whose position is a matrix's
 * fourth row. Load ties tuning values to callbacks that write the fade times, the hide angles and
 * the settings of the flares. Render then projects the sun, multiplies the occlusion fade by the
 * view-angle fade, and writes position, alpha and rotation into each sprite before drawing it. The
 * callbacks point into m_flares, so the vector must be filled before Load and not resized
 * afterwards.
 */
#include "LensFlares.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>

#include "HaloSet.h"
#include "ScreenPoint.h"
#include "Scene/Camera.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

constexpr float kDegrees = 0.017453292f;  // radians per degree
constexpr float kPi = 3.1415927f;

}  // namespace

LensFlaresSystem::LensFlaresSystem(const D3DXMATRIX& sunTransform, IDirect3DDevice9* pDevice, unsigned cx, unsigned cy,
                                   bool bAlphaFromLuminance, float hideAngleMin, float hideAngleMax)
    : m_sunTransform(sunTransform), m_centreX(cx), m_centreY(cy), m_bAlphaFromLuminance(bAlphaFromLuminance),
      m_pDevice(pDevice), m_hideAngleMin(hideAngleMin), m_hideAngleMax(hideAngleMax) {}

LensFlaresSystem::~LensFlaresSystem() {
  // The callbacks capture this object, so they must go before it does; the tuning control has to
  // outlive it.
  if (m_pTuning) m_pTuning->DropBindings(this);
}

void LensFlaresSystem::Load(float sizeScale, const std::string& prefix, TuningControl& tuning) {
  m_sizeScale = sizeScale;
  m_pTuning = &tuning;
  const void* previous = tuning.SetBindingOwner(this);
  auto key = [&](const std::string& name, float value) {
    tuning.GetValuePtrWithDefault(prefix + name, value);
    return prefix + name;
  };
  tuning.Bind2(key("ShowTime", 1.0f), key("HideTime", 1.0f), [this](float show, float hide) {
    m_fade.m_showTime = show;
    m_fade.m_hideTime = hide;
  });
  tuning.Bind2(key("HideAngleMin", 0.5f), key("HideAngleMax", 7.0f), [this](float minimum, float maximum) {
    m_hideAngleMin = minimum * kDegrees;
    m_hideAngleMax = maximum * kDegrees;
  });
  for (size_t i = 0; i < m_flares.size(); ++i) {
    char flare[32];
    // At least two digits, counted from zero: the first flare reads "Flare00.Size" after the
    // prefix.
    std::snprintf(flare, sizeof flare, "Flare%.02i.", static_cast<int>(i));
    LensFlare* pFlare = &m_flares[i];
    tuning.Bind(key(std::string(flare) + "Size", 200.0f), [this, pFlare](float size) {
      pFlare->m_size = static_cast<int>(size * m_sizeScale);
      if (pFlare->m_pBillBoard) pFlare->m_pBillBoard->m_size = pFlare->m_size;
    });
    tuning.Bind(key(std::string(flare) + "Position", static_cast<float>(i + 1) * 0.1f),
                [pFlare](float position) { pFlare->m_position = position; });
    tuning.Bind(key(std::string(flare) + "Alpha", 1.0f), [pFlare](float alpha) { pFlare->m_alpha = alpha; });
  }
  // Gives the owner role back, so that bindings made later by the caller are not dropped with this
  // object.
  tuning.SetBindingOwner(previous);
}

bool LensFlaresSystem::ProjectToScreen(D3DXVECTOR4& point) const {
  const D3DXVECTOR3 sun(m_sunTransform._41, m_sunTransform._42, m_sunTransform._43);
  if (!ProjectPoint(m_pDevice, sun, point)) return false;
  D3DVIEWPORT9 viewport{};
  m_pDevice->GetViewport(&viewport);
  point.z = std::min(point.z, viewport.MaxZ);
  return true;
}

float LensFlaresSystem::AxisAngle(float x, float y) const {
  D3DXVECTOR2 d(x - static_cast<float>(m_centreX), y - static_cast<float>(m_centreY));
  D3DXVec2Normalize(&d, &d);
  // asin covers only -pi/2 to pi/2, so a sun above the centre (screen y grows downwards) is folded
  // into the outer half: direction (-0.6, -0.8) gives 0.644, then pi - 0.644 = 2.498.
  float a = std::asin(std::clamp(-d.x, -1.0f, 1.0f));
  if (d.y < 0) a = a > 0 ? kPi - a : -kPi - a;
  return a;
}

float LensFlaresSystem::AngleFade(float angle) const {
  // Equal limits would divide by zero below. With limits of 0.5 and 7 degrees, an angle of 3.75
  // gives 3.25 / 6.5 = 0.5.
  if (m_hideAngleMax == m_hideAngleMin) return angle > m_hideAngleMin ? 1.0f : 0.0f;
  return std::clamp((angle - m_hideAngleMin) / (m_hideAngleMax - m_hideAngleMin), 0.0f, 1.0f);
}

void LensFlaresSystem::Render(Camera* pCamera) {
  D3DXVECTOR4 sun;
  if (!ProjectToScreen(sun)) {
    // Behind the camera: no point to test, and no flare to draw.
    m_fade.Update(false);
    if (m_pHaloSet) m_pHaloSet->Render();
    return;
  }
  const float mirroredX = 2.0f * static_cast<float>(m_centreX) - sun.x;
  const float mirroredY = 2.0f * static_cast<float>(m_centreY) - sun.y;
  const float axis = AxisAngle(sun.x, sun.y);
  const float v = m_fade.Update(IsPointVisible(m_pDevice, sun));
  float w = 1;
  if (pCamera) {
    pCamera->UpdateViewMatrix();
    // The third column of the view matrix is the viewing axis in world space, current only after
    // the update above.
    D3DXVECTOR3 forward(pCamera->m_view._13, pCamera->m_view._23, pCamera->m_view._33), toSun;
    D3DXVec3Normalize(&forward, &forward);
    const D3DXVECTOR3 sunPosition(m_sunTransform._41, m_sunTransform._42, m_sunTransform._43);
    D3DXVECTOR3 delta = sunPosition - *pCamera->GetPosition();
    D3DXVec3Normalize(&toSun, &delta);
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
    w = AngleFade(std::acos(std::clamp(D3DXVec3Dot(&toSun, &forward), -1.0f, 1.0f)));
  }
  if (m_pHaloSet) m_pHaloSet->Render();
  const float a = w * v;
  // The negated test also stops a NaN from being drawn.
  if (!(a > 0.01f)) return;
  for (LensFlare& flare : m_flares) {
    if (!flare.m_pBillBoard) continue;
    BillBoard& sprite = *flare.m_pBillBoard;
    D3DXMATRIX& t = sprite.m_transform;
    std::fill(&t.m[0][0], &t.m[0][0] + 16, 0.0f);
    // With the sun at x = 100 and the centre at 400, the mirrored point is 700 and position 0.5
    // lands on 400.
    t._41 = (1 - flare.m_position) * sun.x + flare.m_position * mirroredX;
    t._42 = (1 - flare.m_position) * sun.y + flare.m_position * mirroredY;
    sprite.m_alpha = static_cast<std::uint8_t>(std::clamp(a * flare.m_alpha, 0.0f, 1.0f) * 255);
    sprite.m_rotation = axis;
    sprite.DrawFlare();
  }
}
