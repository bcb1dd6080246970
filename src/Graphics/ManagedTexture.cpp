/*
 * GetTexture builds the texture from the stored description whenever the pointer is null, and
 * OnDeviceLost nulls it, because default-pool textures must be released before a device reset.
 */
#include "Graphics/ManagedTexture.h"

#include "D3DApplication/StateManager.h"

CManagedTexture::CManagedTexture(UINT nWidth, UINT nHeight, D3DFORMAT fmt)
    : width(nWidth), height(nHeight), format(fmt) {}

CManagedTexture::~CManagedTexture() {
  if (texture) texture->Release();
}

IDirect3DTexture9* CManagedTexture::GetTexture() {
  if (!texture) {
    lastResult = CStateManager::Instance()->GetDevice()->CreateTexture(width, height, levels, usage, format, pool,
                                                                      &texture, nullptr);
    if (FAILED(lastResult)) texture = nullptr;
  }
  return texture;
}

void CManagedTexture::OnDeviceLost() {
  if (texture) texture->Release();
  // Keeps the destructor from releasing a second time.
  texture = nullptr;
}
