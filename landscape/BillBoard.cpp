/*
 * Loads one texture and draws it as an additive quad, placed either in screen pixels or in the
 * world. Both public draws build four vertices in the same corner order and hand them to Draw,
 * which sets the texture, blend and depth states around one indexed call. Visibility, alpha and
 * depth mode are read at each draw, so a change to those fields shows the next time.
 */
#include "BillBoard.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "D3DApplication/DXUtil.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/Texels.h"

BillBoard::BillBoard(IDirect3DDevice9* pDevice, const std::string& textureName, int size, const D3DXMATRIX& transform,
                     bool bAlphaFromLuminance)
    : m_size(size), m_transform(transform), m_pDevice(pDevice) {
  m_pTexture = LoadTextureFromStorageEx(textureName.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8,
                                        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr);
  // The length test keeps the unsigned size() - 3 from wrapping, which would make substr throw.
  // The extension is compared in upper case, so "sun.jpg" and "SUN.JPG" are treated alike.
  if (m_pTexture && bAlphaFromLuminance && textureName.size() >= 3) {
    std::string ext = textureName.substr(textureName.size() - 3);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
    if (ext == "JPG" || ext == "BMP") TextureAlphaFromLuminance(m_pTexture);
  }
  for (Vertex& v : m_vertices) v.rhw = 1.0f;
}

BillBoard::~BillBoard() {
  if (m_pTexture) m_pTexture->Release();
}

void BillBoard::DrawFlare() {
  // Without its texture the sprite would add a bare untextured square over the sky.
  if (!m_bVisible || !m_pTexture) return;
  const float half = static_cast<float>(m_size) / 2;
  const float c = std::cos(m_rotation), s = std::sin(m_rotation);
  const float corners[4][2] = {{-half, -half}, {-half, half}, {half, -half}, {half, half}};
  const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    const float x = corners[i][0], y = corners[i][1];
    // The corner is turned first and moved to the centre afterwards, so the sprite spins in place.
    // With size 64, no rotation and centre (400, 300), corner 0 lands on (368, 268) and corner 3
    // on (432, 332).
    m_vertices[i] = {x * c - y * s + m_transform._41, x * s + y * c + m_transform._42, 0.0f, 1.0f,
                     0xFFFFFFFF, 0xFF000000, uv[i][0], uv[i][1]};
  }
  Draw(kFvf, m_vertices, sizeof(Vertex));
}

void BillBoard::DrawWorldQuad(const D3DXVECTOR3& centre, const D3DXVECTOR3& right, const D3DXVECTOR3& up) {
  if (!m_bVisible || !m_pTexture) return;
  // The screen sprite's corners and coordinates, with the screen's y (down) along -up.
  const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  D3DXVECTOR3 normal;
  D3DXVec3Cross(&normal, &up, &right);  // toward the camera, which looks along right x up
  D3DXVec3Normalize(&normal, &normal);
  WorldVertex vertices[4];
  // Corner 0, (-1, -1), becomes centre - right + up with texture coordinate (0, 0). m_size,
  // m_rotation and m_transform play no part here; the lengths of right and up set the size.
  for (int i = 0; i < 4; ++i)
    vertices[i] = {centre + right * corners[i][0] - up * corners[i][1], normal, uv[i][0], uv[i][1]};
  CStateManager* pCache = CStateManager::Instance();
  // This outer pair covers lighting and fog, which Draw leaves alone; Draw nests its own pair
  // inside.
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_LIGHTING, FALSE);
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  Draw(kWorldFvf, vertices, sizeof(WorldVertex));
  pCache->PopStates();
}

void BillBoard::Draw(DWORD fvf, const void* pVertices, UINT stride) {
  CStateManager* pCache = CStateManager::Instance();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The world quad's corners are already in world space, so the world matrix must be identity;
  // pre-transformed vertices ignore it.
  pCache->SetTransform(D3DTS_WORLD, identity);
  pCache->PushStates();
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  pCache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  // Only the factor's alpha byte matters, as the colour stage selects the texture alone. An
  // m_alpha of 128 gives 0x80FFFFFF and adds about half the light.
  pCache->SetRenderState(D3DRS_TEXTUREFACTOR, (static_cast<DWORD>(m_alpha) << 24) | 0x00FFFFFF);
  m_pDevice->SetTexture(0, m_pTexture);
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  // The frame keeps its full colour and gains texture colour times alpha, so texels with zero
  // alpha leave it unchanged.
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  pCache->SetRenderState(D3DRS_ZENABLE, m_dwDepthTest);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m_pDevice->SetFVF(fvf);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  m_pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, m_indices, D3DFMT_INDEX16, pVertices, stride);
  // The texture was set on the device directly, not through the cache, so it is unbound by hand.
  m_pDevice->SetTexture(0, nullptr);
  pCache->PopStates();
}
