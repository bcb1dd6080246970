/*
 * Blends two scrolling textures into a render-target texture with the fixed-function stages. Mix
 * drives it: while m_bRevalidate is set it picks a technique and tries it on the device through
 * Validate, then moves the quad's coordinates, swaps in the target, lets Draw issue one or two
 * quads and puts the caller's targets back. Stage, sampler and render states go through
 * CStateManager between a push and a pop, while textures, shaders and targets are set on the
 * device itself. The constructor or SetTarget must have built the quad before Mix can work.
 */
#include "Graphics/TextureMixer.h"

#include "D3DApplication/StateManager.h"
#include "Platform/ErrorString.h"
#include "Utils/Log.h"

namespace {

constexpr const char* kSource = "src/Graphics/TextureMixer";

void LogLine(unsigned line) { CLog::Print(GetMainLog(), "Error in %s, line %u\n", kSource, line); }

void Disable(CStateManager* c, DWORD stage) {
  c->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
  c->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// coords picks the vertex's coordinate set, 0 for tu1/tv1 and 1 for tu2/tv2. The transform is
// turned off so that a texture matrix cannot alter the scrolled values.
void Stage(CStateManager* c, DWORD stage, DWORD coords, DWORD colorOp, DWORD colorArg1, DWORD colorArg2,
           DWORD alphaOp, DWORD alphaArg1, DWORD alphaArg2 = D3DTA_CURRENT) {
  c->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, coords);
  c->SetTextureStageState(stage, D3DTSS_COLOROP, colorOp);
  c->SetTextureStageState(stage, D3DTSS_COLORARG1, colorArg1);
  c->SetTextureStageState(stage, D3DTSS_COLORARG2, colorArg2);
  c->SetTextureStageState(stage, D3DTSS_ALPHAOP, alphaOp);
  c->SetTextureStageState(stage, D3DTSS_ALPHAARG1, alphaArg1);
  c->SetTextureStageState(stage, D3DTSS_ALPHAARG2, alphaArg2);
  c->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

// Scrolled coordinates leave 0..1, so clamping would smear the edge texels instead of repeating
// the texture.
void Wrap(CStateManager* c, DWORD sampler) {
  c->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  c->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
}

// A surface reference held for one call.
struct SurfaceRef {
  // Owns one reference and drops it on every way out of Mix. It must not be copied, as each copy
  // would release the same surface.
  IDirect3DSurface9* p = nullptr;
  ~SurfaceRef() {
    if (p) p->Release();
  }
};

}  // namespace

TextureMixer::TextureMixer(IDirect3DTexture9* pFirst, IDirect3DTexture9* pSecond, IDirect3DTexture9* pTarget)
    : m_pFirst(pFirst), m_pSecond(pSecond), m_pTarget(pTarget), m_indices{0, 1, 2, 2, 3, 0} {
  if (!m_pTarget) return;
  D3DSURFACE_DESC desc{};
  m_pTarget->GetLevelDesc(0, &desc);
  m_viewport.Width = desc.Width;
  m_viewport.Height = desc.Height;
  BuildQuad();
}

void TextureMixer::BuildQuad() {
  const float w = static_cast<float>(m_viewport.Width), h = static_cast<float>(m_viewport.Height);
  const float e1 = m_fExtent1, e2 = m_fExtent2;
  // Corners run top left, top right, bottom right, bottom left; Mix relies on vertex 1 holding the
  // right edge's u and vertex 3 the bottom edge's v. The extents are read only here, so a change
  // to them shows at the next rebuild, which also undoes the scroll.
  m_vertices = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                {w, 0, 0, 1, 0xFFFFFFFF, 0, e1, 0, e2, 0},
                {w, h, 0, 1, 0xFFFFFFFF, 0, e1, e1, e2, e2},
                {0, h, 0, 1, 0xFFFFFFFF, 0, 0, e1, 0, e2}};
  m_nVertices = static_cast<unsigned short>(m_vertices.size());
}

void TextureMixer::SetMixMode(unsigned mode) {
  m_nMixMode = mode;
  // The old technique stays in place until Mix has validated the new choice; m_bFirstAlpha too is
  // read only while this flag is set.
  m_bRevalidate = true;
}

void TextureMixer::SetMoveSpeed1(D3DXVECTOR2 speed) { m_speed1 = speed; }
void TextureMixer::SetMoveSpeed2(D3DXVECTOR2 speed) { m_speed2 = speed; }

unsigned short TextureMixer::SetTarget(IDirect3DTexture9* pTarget) {
  m_pTarget = pTarget;
  D3DSURFACE_DESC desc{};
  // A null target counts as 0 x 0, so the real one that follows differs in size and gets a fresh,
  // unscrolled quad.
  if (m_pTarget) m_pTarget->GetLevelDesc(0, &desc);
  if (desc.Width != m_viewport.Width || desc.Height != m_viewport.Height || m_vertices.empty()) {
    m_viewport.Width = desc.Width;
    m_viewport.Height = desc.Height;
    BuildQuad();
  }
  return m_nVertices;
}

// One validation of a technique's set-up; part is the pass of the two-part validations.
bool TextureMixer::ValidateSetUp(IDirect3DDevice9* pDevice, int technique, int part) {
  CStateManager* c = CStateManager::Instance();
  // Alpha is the top byte of the factor: 128 gives 0x80000000, an alpha of 128/255.
  const DWORD factor = static_cast<DWORD>(m_blendFactor) << 24;
  c->PushStates();
  switch (technique) {
    case 1:
      Stage(c, 0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR);
      c->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
      Stage(c, 1, 1, D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_CURRENT);
      pDevice->SetTexture(1, m_pSecond);
      Disable(c, 2);
      break;
    case 2:
      Stage(c, 0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR);
      c->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
      pDevice->SetTexture(0, m_pFirst);
      Disable(c, 1);
      if (part == 1) pDevice->SetTexture(1, m_pSecond);
      break;
    case 3:
    case 4:
      Stage(c, 0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
      pDevice->SetTexture(0, m_pFirst);
      Stage(c, 1, 1, technique == 3 ? D3DTOP_BLENDCURRENTALPHA : D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT,
            D3DTOP_SELECTARG1, D3DTA_CURRENT);
      pDevice->SetTexture(1, m_pSecond);
      Disable(c, 2);
      break;
    case 5:
      Stage(c, 0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
      Disable(c, 1);
      pDevice->SetTexture(0, m_pFirst);
      // Part 1 mirrors the second quad in Draw, where the second texture is blended over the
      // first.
      if (part == 1) {
        c->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        c->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
        c->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
        c->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
        c->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
        c->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        c->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        pDevice->SetTexture(0, m_pSecond);
      }
      break;
  }
  DWORD passes = 0;
  // The device judges the states set at this moment, so this has to come before PopStates. Only
  // the result decides; the pass count is not used.
  const HRESULT hr = pDevice->ValidateDevice(&passes);
  if (FAILED(hr)) {
    if (technique == 2 && part == 0)
      CLog::Print(GetMainLog(), "TextureMixer: this device doesn't support mix two textures in two stages\n");
    else
      CLog::Print(GetMainLog(), "TextureMixer: ValidateDevice on tech %d failed(Error: %s)\n", technique,
                  DXGetErrorString(hr));
  }
  c->PopStates();
  return SUCCEEDED(hr);
}

bool TextureMixer::Validate(IDirect3DDevice9* pDevice, int technique) {
  // With one texture the device is not asked, and the technique Mix wants is accepted.
  if (!m_pSecond) return true;
  if (!ValidateSetUp(pDevice, technique, 0)) return false;
  return (technique != 2 && technique != 5) || ValidateSetUp(pDevice, technique, 1);
}

void TextureMixer::DrawQuad(IDirect3DDevice9* pDevice) {
  // The vertices are read from memory at the call, so scrolling needs no buffer update. Direct3D 9
  // leaves stream 0 and the index buffer unset afterwards.
  pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, m_nVertices, 2, m_indices.data(), D3DFMT_INDEX16,
                                  m_vertices.data(), sizeof(Vertex));
}

void TextureMixer::Draw(IDirect3DDevice9* pDevice) {
  CStateManager* c = CStateManager::Instance();
  const DWORD factor = static_cast<DWORD>(m_blendFactor) << 24;
  Wrap(c, 0);
  Wrap(c, 1);
  switch (m_nTechnique) {
    case 1:
    case 3:
      if (m_nTechnique == 1) {
        Stage(c, 0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR);
        c->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
      } else {
        // The first texture's alpha a becomes the current alpha that stage 1 blends by: second * a
        // + first * (1 - a). With a = 0.25, second 0.4 and first 0.8 the result is 0.1 + 0.6 =
        // 0.7.
        Stage(c, 0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
      }
      // Ends the cascade after the first texture, which is then drawn alone unless a second one
      // switches stage 1 on again.
      Disable(c, 1);
      pDevice->SetTexture(0, m_pFirst);
      if (m_pSecond) {
        // Technique 1 is validated as a factor blend but draws the product of the two textures.
        Stage(c, 1, 1, m_nTechnique == 1 ? D3DTOP_MODULATE : D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE,
              D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT);
        Disable(c, 2);
        pDevice->SetTexture(1, m_pSecond);
      }
      c->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      DrawQuad(pDevice);
      break;
    case 2:
    case 4:
    case 5:
      // The first quad goes out opaque, because Mix has turned blending off, and becomes the
      // destination the second quad blends with.
      Stage(c, 0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE);
      c->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
      Disable(c, 1);
      pDevice->SetTexture(0, m_pFirst);
      DrawQuad(pDevice);
      if (!m_pSecond) break;
      c->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      // Techniques 2 and 4 keep the blend factors Mix has set: second * 128/255 + first * 127/255.
      // Technique 5 swaps the two weights.
      if (m_nTechnique == 5) {
        c->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
        c->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
      }
      // The second texture also goes through stage 0, so that stage must switch to the second
      // coordinate set to scroll at its own speed.
      c->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
      c->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
      c->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      c->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
      pDevice->SetTexture(0, m_pSecond);
      DrawQuad(pDevice);
      break;
  }
}

HRESULT TextureMixer::Mix(IDirect3DDevice9* pDevice) {
  if (m_vertices.empty() || !pDevice || !m_pTarget) return E_FAIL;
  if (m_bRevalidate) {
    // Modes 2 and 1 take precedence over m_bFirstAlpha. Technique 1 is chosen only after
    // validating, so only the others are checked below. On failure the flag stays set and the next
    // Mix tries again.
    int technique;
    if (m_nMixMode == 2)
      technique = 5;
    else if (m_nMixMode == 1)
      technique = 4;
    else if (m_bFirstAlpha)
      technique = 3;
    else
      technique = Validate(pDevice, 1) ? 1 : 2;
    if (technique != 1 && !Validate(pDevice, technique)) return E_FAIL;
    m_nTechnique = technique;
    m_bRevalidate = false;
  }
  if (m_nTechnique == 0) return E_FAIL;

  // Whole multiples of 5 keep the coordinates bounded; wrap addressing hides the shift.
  const float dt = static_cast<float>(GetFrameTime());
  // high is the vertex on the far edge; vertex 0 holds the near one. The shifts are taken before
  // the loop moves any vertex, and all corners get the same one, so the span is kept. With edges
  // at 4.02 and 5.02 and a step of 0.01, the new edges are -0.97 and 0.03.
  auto shift = [&](float Vertex::*coord, int high) {
    float d = 0;
    if (m_vertices[high].*coord > 5) d -= 5;
    if (m_vertices[0].*coord < -5) d += 5;
    return d;
  };
  const float du1 = shift(&Vertex::tu1, 1), dv1 = shift(&Vertex::tv1, 3);
  const float du2 = shift(&Vertex::tu2, 1), dv2 = shift(&Vertex::tv2, 3);
  for (Vertex& v : m_vertices) {
    v.tu1 += m_speed1.x * dt + du1;
    v.tv1 += m_speed1.y * dt + dv1;
    v.tu2 += m_speed2.x * dt + du2;
    v.tv2 += m_speed2.y * dt + dv2;
  }

  D3DVIEWPORT9 previousViewport{};
  SurfaceRef previousTarget, previousDepth, target;
  pDevice->GetViewport(&previousViewport);
  if (FAILED(pDevice->GetRenderTarget(0, &previousTarget.p))) {
    LogLine(__LINE__);
    return E_FAIL;
  }
  // No depth surface bound is a state like any other: it is put back as it was.
  const HRESULT depth = pDevice->GetDepthStencilSurface(&previousDepth.p);
  if (FAILED(depth) && depth != D3DERR_NOTFOUND) {
    LogLine(__LINE__);
    return E_FAIL;
  }
  if (FAILED(m_pTarget->GetSurfaceLevel(0, &target.p))) {
    LogLine(__LINE__);
    return E_FAIL;
  }
  // A failure past this point puts the caller's target back before it returns.
  auto restoreTargets = [&] {
    // The target goes before the viewport, because setting render target 0 resets the viewport to
    // the whole surface.
    pDevice->SetRenderTarget(0, previousTarget.p);
    pDevice->SetDepthStencilSurface(previousDepth.p);
    pDevice->SetViewport(&previousViewport);
  };
  // The quad uses no depth, and a bound depth surface smaller than the target would not be valid
  // with it.
  if (FAILED(pDevice->SetRenderTarget(0, target.p)) || FAILED(pDevice->SetDepthStencilSurface(nullptr)) ||
      FAILED(pDevice->SetViewport(&m_viewport))) {
    LogLine(__LINE__);
    restoreTargets();
    return E_FAIL;
  }

  CStateManager* c = CStateManager::Instance();
  // Pushed only once the targets are set, so the failure returns above have nothing to pop.
  c->PushStates();
  c->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  c->SetRenderState(D3DRS_ZENABLE, FALSE);
  c->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  c->SetRenderState(D3DRS_FOGENABLE, FALSE);
  c->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  c->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  c->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  pDevice->SetFVF(kFVF);
  // With a pixel shader bound the texture stage states would be ignored.
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  Draw(pDevice);

  HRESULT hr = S_OK;
  // The blend has been drawn by now, so a failure here concerns the caller's targets; the states
  // are popped either way.
  if (FAILED(pDevice->SetRenderTarget(0, previousTarget.p)) ||
      FAILED(pDevice->SetDepthStencilSurface(previousDepth.p)) || FAILED(pDevice->SetViewport(&previousViewport))) {
    LogLine(__LINE__);
    hr = E_FAIL;
  }
  c->PopStates();
  return hr;
}
