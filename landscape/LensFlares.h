#pragma once
// The sun's lens flares: screen-space sprites on the line from the sun's projected position
// through the screen centre, faded by an occlusion query on the sun's point and by the angle
// between the view axis and the sun. Nothing is drawn while the sun lies behind the camera. The
// system may also carry a set of object halos, drawn with it every frame.

#include <memory>
#include <string>
#include <vector>

#include "BillBoard.h"
#include "HaloSet.h"
#include "Platform/D3DX9.h"
#include "VisibilityFade.h"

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
  // Drops the system's tuning bindings.
  ~LensFlaresSystem();
  LensFlaresSystem(const LensFlaresSystem&) = delete;
  LensFlaresSystem& operator=(const LensFlaresSystem&) = delete;

  // Binds "ShowTime"/"HideTime", "HideAngleMin"/"HideAngleMax" (degrees) and each flare's
  // "FlareNN.Size" (times sizeScale), ".Position" and ".Alpha" under the prefix; keys missing
  // from the tuning text get their defaults (1, 1, 0.5, 7, 200, (N + 1) / 10, 1).
  void Load(float sizeScale, const std::string& prefix, TuningControl& tuning);
  // One frame of flares seen by the camera: the sun's point projected and tested, the fade
  // advanced, the halo set drawn if there is one, the flares drawn while the sun is visible
  // enough and off the view axis.
  void Render(Camera* pCamera);

  // The sun's point on the screen: pixels, depth limited to MaxZ, rhw = 1 / clip w; false
  // (and nothing written) when clip w <= 0, the sun behind the camera.
  bool ProjectToScreen(D3DXVECTOR4& point) const;
  // The flare line's angle for a sun at (x, y) on the screen, radians: 0 with the sun straight
  // below the centre, -pi/2 right of it, pi/2 left of it, -pi or pi above it.
  float AxisAngle(float x, float y) const;
  // The fade by the angle between the view axis and the direction to the sun: 0 within the
  // minimum hide angle, 1 beyond the maximum (a step where both are equal).
  float AngleFade(float angle) const;

  D3DXMATRIX m_sunTransform;  // the fourth row is the sun's world position
  unsigned m_centreX, m_centreY;
  std::unique_ptr<HaloSet> m_pHaloSet;  // none unless given
  std::vector<LensFlare> m_flares;
  VisibilityFade m_fade;  // by the sun's occlusion test: hide and show times, visibility
  bool m_bAlphaFromLuminance;
  IDirect3DDevice9* m_pDevice;
  float m_hideAngleMin, m_hideAngleMax;  // radians
  float m_sizeScale = 1.0f;  // the flare sizes' factor, after the screen height
  TuningControl* m_pTuning = nullptr;  // where the bindings live, once loaded
};
