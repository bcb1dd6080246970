#pragma once
// A blur of a texture on the GPU with the fixed-function stages: each iteration adds up copies
// of the source displaced by normally distributed offsets. Not built yet: no blur is made, Blur
// hands back the source. Main thread only.

#include "Platform/D3D9.h"

class CRandomBlur {
public:
  // Over pSource (not owned) at height x width (0 x 0: the source's size); with
  // bUseModulateFactor every sample is weighted by m_fModulateFactor too.
  CRandomBlur(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int nHeight, int nWidth, bool bUseModulateFactor);

  // Iterations and steps (negative ones as 0) and the offsets' scale; marks the result stale.
  void SetParams(int nIterations, int nSteps, float fDisplacement);
  // All three from one level (0 or less: off).
  void SetLevel(int nLevel);
  // The blurred texture; the source while the blur is off; null after a failure.
  IDirect3DTexture9* Blur();

  IDirect3DTexture9* m_pSource;    // the owner may replace it between calls
  float m_fModulateFactor = 1.0f;  // written by the owner
  bool m_bReRender = false;        // the owner asks for a fresh render before a call
};
