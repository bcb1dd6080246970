#pragma once
// Halos of lights in the world (lamps, lit windows): sprites that stand for a point, faded in
// and out as the point shows and hides, flickering if asked and shrinking toward their maximum
// distance. In occlusion mode each halo is a screen-space sprite that an occlusion query of its
// point hides; otherwise it is a quad in the world facing the camera that the depth test cuts.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BillBoard.h"
#include "Platform/D3DX9.h"
#include "VisibilityFade.h"

class Object;

struct Halo {
  // A halo of the texture asset (a JPG or BMP one takes its alpha from its brightness), size
  // pixels wide in occlusion mode and world units wide otherwise, at the world origin.
  Halo(IDirect3DDevice9* pDevice, const std::string& textureName, float size);

  // Where the halo stands: its object's world position when it has one, else m_position.
  D3DXVECTOR3 GetPosition() const;

  BillBoard m_sprite;             // the texture; size, alpha, place and turn are set each frame
  Object* m_pObject = nullptr;    // not owned; followed when set
  D3DXVECTOR3 m_position{0, 0, 0};  // world position without an object
  bool m_bEnabled = true;
  float m_size;                   // pixels in occlusion mode, world units otherwise
  std::uint8_t m_maxAlpha = 255;  // the alpha when fully shown
  float m_fadeInMs = 250, m_fadeOutMs = 250;  // milliseconds for a whole step of 255 up, down
  bool m_bDistanceLimited = false;
  float m_maxDistance = 0;  // hidden beyond it, shrinking from half of it, when distance-limited
  bool m_bFlicker = false;
  float m_flickerSize = 0;    // the size's flicker amplitude, in the size's unit
  float m_flickerOffset = 0;  // the centre's, in pixels or world units along the camera's axes
  // Occlusion mode: the sprite turns by m_rotationSpeed * screen x * 0.017444445 + m_rotationOffset.
  float m_rotationSpeed = 0, m_rotationOffset = 0;

  VisibilityFade m_fade;  // its times follow the fade rates and the maximum alpha each frame
  float m_alpha = 0;      // the alpha drawn, 0..m_maxAlpha
  // The flicker's size change and centre offset, moving from one random target to the next.
  struct Flicker {
    float size = 0, x = 0, y = 0;
  };
  Flicker m_flickerFrom, m_flickerTo;
  double m_flickerStart = -1;  // the set's clock at the current target's choice; < 0 before the first
};

class HaloSet {
public:
  // An empty set drawing on the device, in occlusion mode or as world quads.
  HaloSet(IDirect3DDevice9* pDevice, bool bOcclusionMode);

  // One frame of every enabled halo under the state cache's view and projection: its point
  // projected and tested (on the viewport, within the depth range and its maximum distance, and
  // in occlusion mode not occluded), its fade and flicker advanced, and, while its alpha is
  // above 0, drawn additively. As with the sun's flares, a halo's first frame shows or hides it
  // at once.
  void Render();
  // The flicker's size change and offset at the set's clock time: the targets are chosen anew
  // every 100 ms, and the values move linearly from the last ones to them over those 100 ms.
  Halo::Flicker UpdateFlicker(Halo& halo, double time);

  static constexpr double kFlickerStep = 0.1;  // seconds between flicker targets
  static constexpr float kRotationPerPixel = 0.017444445f;

  std::vector<std::unique_ptr<Halo>> m_halos;
  IDirect3DDevice9* m_pDevice;
  bool m_bOcclusionMode;
  CLocalTimer m_clock;          // the flicker's
  std::minstd_rand m_random;    // the flicker's targets: the same sequence in every run
};
