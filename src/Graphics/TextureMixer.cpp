#include "Graphics/TextureMixer.h"

TextureMixer::TextureMixer(IDirect3DTexture9*, IDirect3DTexture9*, IDirect3DTexture9* pTarget) : m_pTarget(pTarget) {}

void TextureMixer::SetMixMode(unsigned) {}
void TextureMixer::SetMoveSpeed1(D3DXVECTOR2) {}
void TextureMixer::SetMoveSpeed2(D3DXVECTOR2) {}

unsigned short TextureMixer::SetTarget(IDirect3DTexture9* pTarget) {
  m_pTarget = pTarget;
  return 0;
}

HRESULT TextureMixer::Mix(IDirect3DDevice9*) { return E_FAIL; }
