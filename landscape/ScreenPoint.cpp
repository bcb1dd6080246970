/*
 * Turns a world point into a pretransformed screen point and asks the device whether that point is
 * hidden. ProjectPoint's result is what IsPointVisible takes as the position and reciprocal w of
 * its one vertex. The test runs against the depth buffer as it stands, so whatever may hide the
 * point must be drawn before the call.
 */
#include "ScreenPoint.h"

#include "BillBoard.h"
#include "D3DApplication/StateManager.h"
#include "Platform/Threads.h"

bool ProjectPoint(IDirect3DDevice9* pDevice, const D3DXVECTOR3& world, D3DXVECTOR4& point) {
  CStateManager* pCache = CStateManager::Instance();
  D3DVIEWPORT9 viewport{};
  pDevice->GetViewport(&viewport);
  const D3DXMATRIX m = *pCache->GetTransform(D3DTS_VIEW) * *pCache->GetTransform(D3DTS_PROJECTION);
  const D3DXVECTOR4 p(world.x, world.y, world.z, 1.0f);
  D3DXVECTOR4 c;
  D3DXVec4Transform(&c, &p, &m);
  // Written as a negation so that a NaN w is rejected too.
  if (!(c.w > 0)) return false;
  const float r = 1.0f / c.w;
  const float halfW = static_cast<float>(viewport.Width / 2), halfH = static_cast<float>(viewport.Height / 2);
  // With clip x / w = 0.5 and a 1280 wide viewport at X = 0, this gives (0.5 + 1) * 640 = 960.
  point.x = (c.x * r + 1) * halfW + static_cast<float>(viewport.X);
  point.y = (1 - c.y * r) * halfH + static_cast<float>(viewport.Y);
  point.z = c.z * r;
  point.w = r;
  return true;
}

bool IsPointVisible(IDirect3DDevice9* pDevice, const D3DXVECTOR4& point) {
  IDirect3DQuery9* pQuery = nullptr;
  if (FAILED(pDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, &pQuery)) || !pQuery) return false;
  pQuery->Issue(D3DISSUE_BEGIN);
  const BillBoard::Vertex vertex{point.x, point.y, point.z, point.w, 0xFF787878, 0xFF787878, 0, 0};
  CStateManager* pCache = CStateManager::Instance();
  pCache->PushStates();
  pDevice->SetFVF(BillBoard::kFvf);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Zero times the source plus one times the target leaves the colours as they were, while the
  // samples are still counted.
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  for (DWORD stage = 0; stage < 2; ++stage) {
    pDevice->SetTexture(stage, nullptr);
    pCache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
  }
  pDevice->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &vertex, sizeof vertex);
  pCache->PopStates();
  pQuery->Issue(D3DISSUE_END);
  DWORD samples = 0;
  // S_FALSE means the answer is still pending, and the flush gets the commands to the GPU so that
  // it can arrive. An error code ends the wait as well.
  HRESULT hr;
  while ((hr = pQuery->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH)) == S_FALSE) Sleep(0);
  pQuery->Release();
  return hr == S_OK && samples > 0;
}
