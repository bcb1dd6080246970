#pragma once
// A blend of two textures whose coordinates scroll at their own speeds, rendered once a frame
// into a render-target texture with the fixed-function stages. Not built yet: Mix draws nothing
// and fails, so the target keeps what it held. Main thread only.

#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "Utils/Timer.h"

class TextureMixer : public CLocalTimer {
public:
  // The inputs and the target are the owner's (no reference taken); the second may be null.
  TextureMixer(IDirect3DTexture9* pFirst, IDirect3DTexture9* pSecond, IDirect3DTexture9* pTarget);

  // Stores the mode (0, 1, 2; others behave as 0); the next Mix chooses its stages again.
  void SetMixMode(unsigned mode);
  // Scroll speeds of the first and second texture, texture units per second.
  void SetMoveSpeed1(D3DXVECTOR2 speed);
  void SetMoveSpeed2(D3DXVECTOR2 speed);
  // Takes a new target (after a device reset); the number of quad vertices.
  unsigned short SetTarget(IDirect3DTexture9* pTarget);
  // Renders the blend into the target; E_FAIL while nothing is drawn.
  HRESULT Mix(IDirect3DDevice9* pDevice);

  IDirect3DTexture9* m_pTarget;  // not owned
};
