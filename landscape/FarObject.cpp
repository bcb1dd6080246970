/*
 * Draws one object's meshes under temporary render states and a temporary projection, then puts
 * both back for whatever the queue draws next.
 */
#include "FarObject.h"

#include <cstring>

#include "D3DApplication/StateManager.h"
#include "Scene/GeomObject.h"

namespace {

constexpr DWORD kFarDepthBits = 0x3F7FFFEF;  // 0.999999

}  // namespace

FarObject::FarObject(GeomObject* pObject, std::int32_t nOrder, bool bDisableClipPlanes)
    : m_pObject(pObject), m_nOrder(nOrder), m_bDisableClipPlanes(bDisableClipPlanes) {}

void FarObject::Render() {
  CStateManager* pCache = CStateManager::Instance();
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_ZENABLE, FALSE);
  if (m_bDisableClipPlanes) pCache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  // Copied by value, because the SetTransform below replaces the projection held by the cache.
  const D3DXMATRIX saved = *pCache->GetTransform(D3DTS_PROJECTION);
  D3DXMATRIX far = saved;
  far._33 = 0.0f;
  std::memcpy(&far._43, &kFarDepthBits, sizeof far._43);
  pCache->SetTransform(D3DTS_PROJECTION, far);
  // Without an object nothing is drawn, but the states and projection are still restored.
  if (m_pObject)
    for (std::uint32_t i = 0; i < m_pObject->m_meshes.size(); ++i) m_pObject->RenderMesh(pCache->GetDevice(), i);
  pCache->SetTransform(D3DTS_PROJECTION, saved);
  pCache->PopStates();
}

void FarObject::UpdateSortKey() {
  // An order of 5 gives key 99005.
  m_nSortKey = m_nOrder + 99000;
  m_fSortKey = 0;
}
