#pragma once
// A textured screen-space sprite. Not built yet: it loads no texture and draws nothing.

#include <string>

#include "Platform/D3D9.h"
#include "Platform/D3DX9.h"

class BillBoard {
public:
  // A sprite of the texture asset, size texels wide, at the transform's fourth row (pixels);
  // with bAlphaFromLuminance its alpha follows the texture's brightness.
  BillBoard(IDirect3DDevice9* pDevice, const std::string& textureName, int size, const D3DXMATRIX& transform,
            bool bAlphaFromLuminance);
  virtual ~BillBoard() = default;
  BillBoard(const BillBoard&) = delete;
  BillBoard& operator=(const BillBoard&) = delete;

  // Draws the sprite once; nothing yet.
  void DrawFlare();

  IDirect3DTexture9* m_pTexture = nullptr;  // owned
  bool m_bVisible = true;
  int m_size;
  D3DXMATRIX m_transform;
  IDirect3DDevice9* m_pDevice;
};
