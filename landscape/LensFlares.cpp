#include "LensFlares.h"

LensFlaresSystem::LensFlaresSystem(const D3DXMATRIX& sunTransform, IDirect3DDevice9* pDevice, unsigned cx, unsigned cy,
                                   bool bAlphaFromLuminance, float hideAngleMin, float hideAngleMax)
    : m_sunTransform(sunTransform), m_centreX(cx), m_centreY(cy), m_bAlphaFromLuminance(bAlphaFromLuminance),
      m_pDevice(pDevice), m_hideAngleMin(hideAngleMin), m_hideAngleMax(hideAngleMax) {}

void LensFlaresSystem::Load(float sizeScale, const std::string&, TuningControl&) { m_sizeScale = sizeScale; }
void LensFlaresSystem::Render(Camera*) {}
