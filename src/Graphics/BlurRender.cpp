/*
 * Blurs a texture by drawing displaced, weighted copies of it additively, over several passes.
 * Blur saves the device's targets, calls Iterate once per pass while swapping two render targets,
 * restores the device and returns the target written last. Iterate takes a slice of the
 * process-wide offset table, centres it and hands the samples to DrawMulti in groups, or to
 * DrawSingle where only one sample or stage is left. The constructor makes the targets and the
 * table that Blur relies on. A failure to save, switch or restore targets clears m_bUsable, and
 * from then on Blur returns null.
 */
#include "Graphics/BlurRender.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "D3DApplication/StateManager.h"
#include "Platform/CRT.h"
#include "Utils/Log.h"

namespace {

constexpr const char* kSource = "src/Graphics/BlurRender";

void LogLine(unsigned line) { CLog::Print(GetMainLog(), "Error in %s, line %u\n", kSource, line); }

void LogSize(UINT width, UINT height) {
  CLog::Print(GetMainLog(), "CRandomBlur constructor. Width: %u; Height: %u\n", width, height);
}

// One table serves all instances. It stays empty until a constructor gets as far as FillOffsets,
// and each later construction replaces the values that existing blurs use.
std::vector<D3DXVECTOR2>& OffsetTable() {
  static std::vector<D3DXVECTOR2> table;
  return table;
}

// Box-Muller from four rand() calls each, in single precision.
void FillOffsets() {
  std::vector<D3DXVECTOR2>& table = OffsetTable();
  table.clear();
  table.reserve(CRandomBlur::kOffsets);
  const float uniformScale = 3.0512405e-05f, angleScale = 0.00019175345f;  // 0.9998 and 2 pi over 32767
  for (int i = 0; i < CRandomBlur::kOffsets; ++i) {
    // The added 0.0001 keeps the logarithm finite when rand() gives 0: the radius is then sqrt(-2
    // ln 0.0001), about 4.29, the longest possible. At 32767 the sum is about 0.9999, still below
    // 1, so the square root never gets a negative argument.
    const float u1 = static_cast<float>(rand()) * uniformScale + 0.0001f;
    const float c1 = std::cos(static_cast<float>(rand()) * angleScale);
    const float u2 = static_cast<float>(rand()) * uniformScale + 0.0001f;
    const float c2 = std::cos(static_cast<float>(rand()) * angleScale);
    table.push_back(D3DXVECTOR2(std::sqrt(-2.0f * std::log(u2)) * c2, std::sqrt(-2.0f * std::log(u1)) * c1));
  }
}

// The weight as a colour byte.
DWORD WeightByte(float w) {
  // The clamp matters because m_fModulateFactor can push a weight past 1. Otherwise the byte is
  // rounded: a weight of 0.25 gives 63.75 + 0.5, cut to 64.
  if (w >= 1.0f) return 255;
  if (w <= 0.0f) return 0;
  return static_cast<DWORD>(w * 255.0f + 0.5f);
}

// Callers push the state manager first, so its PopStates undoes the render states. The shaders are
// cleared on the device itself, because the stage setup and the FVF vertices need the
// fixed-function pipeline.
void NoDepthNoShaders(CStateManager* c, IDirect3DDevice9* pDevice) {
  c->SetRenderState(D3DRS_FOGENABLE, FALSE);
  c->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  c->SetRenderState(D3DRS_ZENABLE, FALSE);
  c->SetRenderState(D3DRS_DEPTHBIAS, 0);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
}

// Displaced coordinates leave 0..1 at the borders. Mirroring makes u = -0.01 read the texel at
// 0.01, where wrapping would bleed in the opposite edge.
void Mirror(CStateManager* c, DWORD sampler) {
  c->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  c->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
}

}  // namespace

const std::vector<D3DXVECTOR2>& CRandomBlur::Offsets() { return OffsetTable(); }

DWORD CRandomBlur::GetTextureFVF(int nTextures) {
  if (nTextures < 1 || nTextures > 8) {
    CLog::Print(GetMainLog(), "CRandomBlur::GetTextureFVF bad texture count %d.\n", nTextures);
    return D3DFVF_XYZRHW;
  }
  // The count sits in its own bit field: 2 sets give 0x004 | 0x200. With no size bits set, each
  // set is two floats, which is what the stride in the constructor assumes.
  return D3DFVF_XYZRHW | (static_cast<DWORD>(nTextures) << D3DFVF_TEXCOUNT_SHIFT);
}

CRandomBlur::CRandomBlur(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int nHeight, int nWidth,
                         bool bUseModulateFactor)
    : m_pDevice(pDevice), m_pSource(pSource), m_bUseModulateFactor(bUseModulateFactor) {
  // Leaves m_targets empty, so every later use has to pass the m_bUsable test in Blur before
  // indexing it.
  if (!m_pDevice || !m_pSource) {
    m_bUsable = false;
    return;
  }
  SaveTargets();

  D3DSURFACE_DESC desc{};
  if (FAILED(m_pSource->GetLevelDesc(0, &desc))) {
    LogLine(__LINE__);
    m_bUsable = false;
  }
  if (desc.Width == 0 || desc.Height == 0) LogSize(desc.Width, desc.Height);
  UINT width = desc.Width, height = desc.Height;
  // The given size counts only when both numbers are non-zero; 256 by 0 falls back to the source's
  // size.
  if (nHeight != 0 && nWidth != 0) {
    height = static_cast<UINT>(std::abs(nHeight));
    width = static_cast<UINT>(std::abs(nWidth));
    if (width == 0 || height == 0) LogSize(width, height);
  }
  for (int i = 0; i < 2; ++i) m_targets.emplace_back(new CManagedTexture(width, height, desc.Format));
  m_destination = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  m_viewport = {0, 0, width, height, 0.0f, 1.0f};
  if (width == 0 || height == 0) LogSize(width, height);

  FillOffsets();

  D3DCAPS9 caps{};
  if (FAILED(m_pDevice->GetDeviceCaps(&caps))) {
    LogLine(__LINE__);
    m_bUsable = false;
  }
  m_nStages = static_cast<int>(caps.MaxSimultaneousTextures);
  // Four position floats and one u, v pair per stage: 8 stages give 20 floats, a stride of 80
  // bytes and 120 floats for the six vertices. The layout is the same however few stages a draw
  // uses.
  m_nFloatsPerVertex = 4 + 2 * m_nStages;
  m_nStride = static_cast<UINT>(4 * m_nFloatsPerVertex);
  m_vertices.assign(static_cast<size_t>(6 * m_nFloatsPerVertex), 0.0f);
}

CRandomBlur::~CRandomBlur() = default;

void CRandomBlur::SetParams(int nIterations, int nSteps, float fDisplacement) {
  // The comparison is with the clamped stored values, so passing -1 again still differs from the
  // stored 0 and marks the result stale.
  if (nIterations != m_nIterations || nSteps != m_nSteps || fDisplacement != m_fDisplacement) m_bResultValid = false;
  m_fDisplacement = fDisplacement;
  m_nIterations = std::max(nIterations, 0);
  m_nSteps = std::max(nSteps, 0);
}

void CRandomBlur::SetLevel(int nLevel) {
  if (nLevel != m_nLevel) m_bResultValid = false;
  m_nLevel = nLevel;
  if (nLevel <= 0) {
    m_nIterations = 0;
    m_nSteps = 0;
    m_fDisplacement = 0.0f;
  } else if (nLevel < kThresholdLevel) {
    // The casts cut fractions off. Level 3 gives 3 iterations and 2 steps (from 2.4); level 1
    // gives 1 iteration and 0 steps, for which Blur returns the source itself.
    const float fraction = static_cast<float>(nLevel) * (1.0f / kThresholdLevel);
    m_nIterations = static_cast<int>(static_cast<float>(kThresholdIterations) * fraction);
    m_nSteps = static_cast<int>(static_cast<float>(kThresholdSteps) * fraction);
    m_fDisplacement = kBaseDisplacement;
  } else {
    m_nIterations = kThresholdIterations;
    m_nSteps = kThresholdSteps;
    // The displacement is in texture coordinates, a fraction of the picture's size: level 8 gives
    // 3 * 0.0001 + 0.000001 = 0.000301.
    m_fDisplacement = static_cast<float>(nLevel - kThresholdLevel) * kDisplacementPerLevel + kBaseDisplacement;
  }
}

// The device keeps the bound surfaces alive, so no reference is kept. No depth surface bound is
// remembered as none.
void CRandomBlur::SaveTargets() {
  IDirect3DSurface9* p = nullptr;
  if (FAILED(m_pDevice->GetRenderTarget(0, &p))) {
    LogLine(__LINE__);
    m_bUsable = false;
    p = nullptr;
  }
  if (p) p->Release();
  m_pSavedTarget = p;
  p = nullptr;
  const HRESULT hr = m_pDevice->GetDepthStencilSurface(&p);
  // D3DERR_NOTFOUND only means that no depth surface is bound, which is a valid state to return
  // to.
  if (FAILED(hr) && hr != D3DERR_NOTFOUND) {
    LogLine(__LINE__);
    m_bUsable = false;
  }
  if (FAILED(hr)) p = nullptr;
  if (p) p->Release();
  m_pSavedDepth = p;
  if (FAILED(m_pDevice->GetViewport(&m_savedViewport))) m_bUsable = false;
}

bool CRandomBlur::RestoreTargets() {
  // The viewport has to come last, because SetRenderTarget resets it to the whole of the new
  // target.
  if (FAILED(m_pDevice->SetRenderTarget(0, m_pSavedTarget)) || FAILED(m_pDevice->SetDepthStencilSurface(m_pSavedDepth)) ||
      FAILED(m_pDevice->SetViewport(&m_savedViewport))) {
    LogLine(__LINE__);
    m_bUsable = false;
    return false;
  }
  return true;
}

IDirect3DTexture9* CRandomBlur::Blur() {
  if (!m_bUsable) return nullptr;
  // Saved anew on each call, since the caller may have bound other targets since the last one. The
  // second test catches a failure in this step.
  SaveTargets();
  if (!m_bUsable) return nullptr;
  // Also guards the code below: zero steps would divide by zero in the weight, and zero iterations
  // would give the target index -1.
  if (m_nSteps == 0 || m_nIterations == 0 || std::fabs(m_fDisplacement) < 1e-7f) {
    RestoreTargets();
    return m_pSource;
  }
  if (m_bCache && m_bResultValid && !m_bReRender) return m_targets[static_cast<size_t>((m_nIterations - 1) % 2)]->GetTexture();
  m_bReRender = false;
  for (int i = 0; i < m_nIterations; ++i) {
    // Pass 0 reads the source and writes target 0, pass 1 reads 0 and writes 1, pass 2 reads 1 and
    // writes 0, so no pass reads the target it draws into. After 5 passes the result is in target
    // 0, after 2 in target 1.
    IDirect3DTexture9* pFrom = i == 0 ? m_pSource : m_targets[static_cast<size_t>((i + 1) % 2)]->GetTexture();
    IDirect3DTexture9* pTo = m_targets[static_cast<size_t>(i % 2)]->GetTexture();
    if (!pFrom || !pTo || FAILED(Iterate(pFrom, pTo, i))) {
      LogLine(__LINE__);
      // The caller's target goes back even so: the frame must not draw into a blur target.
      RestoreTargets();
      m_bUsable = false;
      return nullptr;
    }
  }
  if (!RestoreTargets()) return nullptr;
  m_bResultValid = true;
  return m_targets[static_cast<size_t>((m_nIterations - 1) % 2)]->GetTexture();
}

HRESULT CRandomBlur::Iterate(IDirect3DTexture9* pFrom, IDirect3DTexture9* pTo, int nSeed) {
  IDirect3DSurface9* pSurface = nullptr;
  HRESULT hr = pTo->GetSurfaceLevel(0, &pSurface);
  if (SUCCEEDED(hr)) hr = m_pDevice->SetRenderTarget(0, pSurface);
  // The device holds its own reference to a bound target, so the one from GetSurfaceLevel can go
  // at once, on failure too.
  if (pSurface) pSurface->Release();
  // The caller's depth surface might be smaller than the blur target, a pairing Direct3D 9 does
  // not allow; the quads need no depth.
  if (SUCCEEDED(hr)) hr = m_pDevice->SetDepthStencilSurface(nullptr);
  if (FAILED(hr)) {
    LogLine(__LINE__);
    m_bUsable = false;
    return hr;
  }
  hr = m_pDevice->SetViewport(&m_viewport);
  if (FAILED(hr)) {
    D3DSURFACE_DESC desc{};
    if (m_pSource) m_pSource->GetLevelDesc(0, &desc);
    CLog::Print(GetMainLog(), "ViewPort.W = %i, ViewPort.H = %i \n", static_cast<int>(m_viewport.Width),
                static_cast<int>(m_viewport.Height));
    CLog::Print(GetMainLog(), " Texture.W = %i,  Texture.H = %i \n", static_cast<int>(desc.Width),
                static_cast<int>(desc.Height));
    LogLine(__LINE__);
    m_bUsable = false;
    return hr;
  }
  // The sum has to start from black, as each quad only adds to what is there.
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);

  CStateManager* c = CStateManager::Instance();
  // All early returns lie above this push, which keeps it paired with the PopStates at the end.
  c->PushStates();
  c->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  c->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  c->SetRenderState(D3DRS_ZENABLE, FALSE);
  c->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  c->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);

  // The offsets of this iteration less their mean: the copies average to the half-texel shift.
  const int n = m_nSteps;
  const std::vector<D3DXVECTOR2>& table = OffsetTable();
  std::vector<D3DXVECTOR2> offsets(static_cast<size_t>(n));
  D3DXVECTOR2 mean(0, 0);
  for (int k = 0; k < n; ++k) {
    // Each pass takes its own run of entries: with 4 steps, pass 2 uses 8 to 11, wrapping at
    // kOffsets. Repeated blurs pick the same entries, so the pattern holds still between frames
    // until the table is refilled.
    offsets[static_cast<size_t>(k)] = table[static_cast<size_t>((nSeed * n + k) % kOffsets)];
    mean += offsets[static_cast<size_t>(k)];
  }
  // Without this the picture would drift by the mean offset. With a single step the offset equals
  // its mean, so the copy is not displaced, whatever m_fDisplacement is.
  if (n > 0) mean /= static_cast<float>(n);
  // Direct3D 9 puts pixel centres at whole coordinates for pre-transformed vertices but texel
  // centres at halves; the shift lines them up. For a width of 256 it is 0.5 / 256, about 0.00195.
  const float halfU = 0.5f / static_cast<float>(m_destination.right);
  const float halfV = 0.5f / static_cast<float>(m_destination.bottom);
  for (D3DXVECTOR2& p : offsets)
    p = D3DXVECTOR2((p.x - mean.x) * m_fDisplacement + halfU, (p.y - mean.y) * m_fDisplacement + halfV);

  // The n copies together keep the source's brightness. The modulate factor applies in every pass,
  // so over 5 passes it acts roughly to the fifth power.
  float weight = 1.0f / static_cast<float>(n);
  if (m_bUseModulateFactor) weight *= m_fModulateFactor;
  for (int k = 0; k < n;) {
    const int remaining = n - k;
    // With 4 stages, 5 samples become one DrawMulti of 4 and one DrawSingle; with 8 stages, one
    // DrawMulti of 5.
    if (remaining >= 2 && m_nStages >= 2) {
      const int count = std::min(remaining, m_nStages);
      DrawMulti(pFrom, offsets, k, count, weight);
      k += count;
    } else {
      DrawSingle(pFrom, offsets[static_cast<size_t>(k)].x, offsets[static_cast<size_t>(k)].y, weight);
      ++k;
    }
  }
  c->PopStates();
  return S_OK;
}

void CRandomBlur::DrawSingle(IDirect3DTexture9* pFrom, float du, float dv, float weight) {
  const float l = static_cast<float>(m_destination.left), t = static_cast<float>(m_destination.top);
  const float r = static_cast<float>(m_destination.right), b = static_cast<float>(m_destination.bottom);
  const float v[6][6] = {{l, t, 0, 1, du, dv},         {r, t, 0, 1, 1 + du, dv}, {r, b, 0, 1, 1 + du, 1 + dv},
                         {l, t, 0, 1, du, dv},         {r, b, 0, 1, 1 + du, 1 + dv}, {l, b, 0, 1, du, 1 + dv}};
  CStateManager* c = CStateManager::Instance();
  c->PushStates();
  Mirror(c, 0);
  c->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  m_pDevice->SetTexture(0, pFrom);
  const DWORD g = WeightByte(weight);
  c->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(255, g, g, g));
  // At a weight of 1 the texture passes through unchanged, so the multiplication is left out.
  c->SetTextureStageState(0, D3DTSS_COLOROP, std::fabs(1.0f - weight) < 1e-5f ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE);
  c->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  c->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  c->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  c->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  c->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  c->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  NoDepthNoShaders(c, m_pDevice);
  m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof v[0]);
  m_pDevice->SetTexture(0, nullptr);
  c->PopStates();
}

HRESULT CRandomBlur::DrawMulti(IDirect3DTexture9* pFrom, const std::vector<D3DXVECTOR2>& offsets, int nFirst,
                               int nCount, float weight) {
  // The vertex layout has room for m_nStages coordinate sets, so a larger count would write into
  // the next vertex.
  if (nCount < 2 || nCount > m_nStages) return E_FAIL;
  const float l = static_cast<float>(m_destination.left), t = static_cast<float>(m_destination.top);
  const float r = static_cast<float>(m_destination.right), b = static_cast<float>(m_destination.bottom);
  const float corners[6][4] = {{l, t, 0, 0}, {r, t, 1, 0}, {r, b, 1, 1}, {l, t, 0, 0}, {r, b, 1, 1}, {l, b, 0, 1}};
  for (int i = 0; i < 6; ++i) {
    // Sets from nCount up keep what an earlier draw left in them; no enabled stage reads them.
    float* v = &m_vertices[static_cast<size_t>(i * m_nFloatsPerVertex)];
    v[0] = corners[i][0];
    v[1] = corners[i][1];
    v[2] = 0;
    v[3] = 1;
    for (int j = 0; j < nCount; ++j) {
      const D3DXVECTOR2& o = offsets[static_cast<size_t>(nFirst + j)];
      v[4 + 2 * j] = corners[i][2] + o.x;
      v[5 + 2 * j] = corners[i][3] + o.y;
    }
  }
  CStateManager* c = CStateManager::Instance();
  c->PushStates();
  NoDepthNoShaders(c, m_pDevice);
  const DWORD g = WeightByte(weight);
  // Unlike in DrawSingle, alpha carries the weight as well, since the later stages take it from
  // there.
  c->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(g, g, g, g));
  // Stage 0 weighs the first sample; each further stage adds its own times the factor's alpha.
  for (int s = 0; s < nCount; ++s) {
    const DWORD stage = static_cast<DWORD>(s);
    // MODULATEALPHA_ADDCOLOR yields arg1 colour + arg1 alpha * arg2 colour. For two samples of
    // weight 0.5 the byte is 128: stage 0 gives T0 * 128/255 and stage 1 adds T1 * 128/255.
    c->SetTextureStageState(stage, D3DTSS_COLOROP, s == 0 ? D3DTOP_MODULATE : D3DTOP_MODULATEALPHA_ADDCOLOR);
    c->SetTextureStageState(stage, D3DTSS_COLORARG1, s == 0 ? D3DTA_TEXTURE : D3DTA_CURRENT);
    c->SetTextureStageState(stage, D3DTSS_COLORARG2, s == 0 ? D3DTA_TFACTOR : D3DTA_TEXTURE);
    c->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // Passes the weight on in the current alpha, where the next stage's colour operation finds it.
    c->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    Mirror(c, stage);
    c->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    m_pDevice->SetTexture(stage, pFrom);
  }
  // Disabling the stage after the last one ends the cascade. Stages run from 0 to 7, so with 8 in
  // use there is none to disable.
  if (nCount < 8) {
    c->SetTextureStageState(static_cast<DWORD>(nCount), D3DTSS_COLOROP, D3DTOP_DISABLE);
    c->SetTextureStageState(static_cast<DWORD>(nCount), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  // Built from m_nStages, not nCount, so that the format agrees with m_nStride; they match for 1
  // to 8 stages.
  m_pDevice->SetFVF(GetTextureFVF(m_nStages));
  const HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_vertices.data(), m_nStride);
  // The next iteration draws into this source: leave it bound nowhere.
  for (int s = 0; s < nCount; ++s) m_pDevice->SetTexture(static_cast<DWORD>(s), nullptr);
  c->PopStates();
  return hr;
}
