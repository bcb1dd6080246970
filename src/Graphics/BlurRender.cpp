#include "Graphics/BlurRender.h"

CRandomBlur::CRandomBlur(IDirect3DDevice9*, IDirect3DTexture9* pSource, int, int, bool) : m_pSource(pSource) {}

void CRandomBlur::SetParams(int, int, float) {}
void CRandomBlur::SetLevel(int) {}

IDirect3DTexture9* CRandomBlur::Blur() {
  m_bReRender = false;
  return m_pSource;
}
