#pragma once
// The sun's lens flares: sprites along the line from the sun through the screen centre. Not
// built yet: the system binds no keys and draws nothing.

#include <memory>
#include <string>
#include <vector>

#include "BillBoard.h"
#include "Platform/D3DX9.h"
#include "Utils/Timer.h"

class Camera;
class TuningControl;

// One flare: its sprite and its place on the flare line.
struct LensFlare {
  std::unique_ptr<BillBoard> m_pBillBoard;
  bool m_bFlag = false;
  int m_size = 0;        // pixels
  float m_position = 0;  // 0 at the sun, 1 at the mirrored point
  float m_alpha = 1.0f;
  float m_reserved = 0;
};

class LensFlaresSystem {
public:
  // Flares of the sun at sunTransform's fourth row, around the screen centre (cx, cy), hidden
  // between the angles (radians); bAlphaFromLuminance goes to the sprites.
  LensFlaresSystem(const D3DXMATRIX& sunTransform, IDirect3DDevice9* pDevice, unsigned cx, unsigned cy,
                   bool bAlphaFromLuminance, float hideAngleMin, float hideAngleMax);
  LensFlaresSystem(const LensFlaresSystem&) = delete;
  LensFlaresSystem& operator=(const LensFlaresSystem&) = delete;

  // Keeps sizeScale; binds the show, hide and flare keys under the prefix, sizes times
  // sizeScale (not yet).
  void Load(float sizeScale, const std::string& prefix, TuningControl& tuning);
  // One frame of flares seen by the camera; nothing yet.
  void Render(Camera* pCamera);

  D3DXMATRIX m_sunTransform;
  float m_hideTime = 0, m_showTime = 0;
  unsigned m_centreX, m_centreY;
  std::vector<LensFlare> m_flares;
  CLocalTimer m_fadeClock;
  bool m_bAlphaFromLuminance;
  IDirect3DDevice9* m_pDevice;
  float m_hideAngleMin, m_hideAngleMax;  // radians
  float m_sizeScale = 1.0f;  // the flare sizes' factor, after the screen height
};
