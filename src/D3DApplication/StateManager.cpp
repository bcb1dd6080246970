/*
 * Filters state changes on their way to the Direct3D 9 device through tables of last values and
 * undoes them in groups. Initialise fills the tables and must run before the first set. A set that
 * changes something stores the old value in the frame at m_nFrame, updates the table and calls the
 * device; PopStates plays that frame back through Restore. The three kinds of state share one
 * level number, so a push or pop covers them all. Transforms stay outside the levels and feed the
 * clip-space plane through a stale flag. The rest estimates texture sizes for the memory counters
 * and takes registered objects through a device reset.
 */
#include "D3DApplication/StateManager.h"

#include <algorithm>
#include <cstring>

#include "D3DApplication/DeviceObject.h"
#include "Platform/ErrorString.h"
#include "Platform/Threads.h"
#include "Utils/Log.h"

namespace {

// Direct3D takes float states as the raw bits in a DWORD, so 1.0f must arrive as 0x3F800000. A
// plain cast would convert the number and send 1.
DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

struct TStartValue {
  D3DRENDERSTATETYPE state;
  DWORD value;
};

// The render states every device starts with, as the drawing code assumes them.
const TStartValue kRenderStart[] = {
    {D3DRS_ZENABLE, 1}, {D3DRS_FILLMODE, 3}, {D3DRS_SHADEMODE, 2}, {D3DRS_ZWRITEENABLE, 1},
    {D3DRS_ALPHATESTENABLE, 0}, {D3DRS_LASTPIXEL, 1}, {D3DRS_SRCBLEND, 2}, {D3DRS_DESTBLEND, 1},
    {D3DRS_CULLMODE, 3}, {D3DRS_ZFUNC, 4}, {D3DRS_ALPHAREF, 0}, {D3DRS_ALPHAFUNC, 8},
    {D3DRS_DITHERENABLE, 0}, {D3DRS_ALPHABLENDENABLE, 0}, {D3DRS_FOGENABLE, 0},
    {D3DRS_SPECULARENABLE, 0}, {D3DRS_FOGCOLOR, 0}, {D3DRS_FOGTABLEMODE, 0},
    {D3DRS_FOGSTART, FloatBits(1.f)}, {D3DRS_FOGEND, FloatBits(1.f)}, {D3DRS_FOGDENSITY, FloatBits(1.f)},
    {D3DRS_RANGEFOGENABLE, 0}, {D3DRS_STENCILENABLE, 0}, {D3DRS_STENCILFAIL, 1},
    {D3DRS_STENCILZFAIL, 1}, {D3DRS_STENCILPASS, 1}, {D3DRS_STENCILFUNC, 8}, {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xFFFFFFFF}, {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF}, {D3DRS_WRAP0, 0}, {D3DRS_WRAP1, 0}, {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0}, {D3DRS_WRAP4, 0}, {D3DRS_WRAP5, 0}, {D3DRS_WRAP6, 0}, {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, 1}, {D3DRS_LIGHTING, 1}, {D3DRS_AMBIENT, 0}, {D3DRS_FOGVERTEXMODE, 0},
    {D3DRS_COLORVERTEX, 1}, {D3DRS_LOCALVIEWER, 1}, {D3DRS_NORMALIZENORMALS, 0},
    {D3DRS_DIFFUSEMATERIALSOURCE, 1}, {D3DRS_SPECULARMATERIALSOURCE, 2},
    {D3DRS_AMBIENTMATERIALSOURCE, 0}, {D3DRS_EMISSIVEMATERIALSOURCE, 0}, {D3DRS_VERTEXBLEND, 0},
    {D3DRS_CLIPPLANEENABLE, 0}, {D3DRS_POINTSIZE, FloatBits(1.f)}, {D3DRS_POINTSIZE_MIN, FloatBits(1.f)},
    {D3DRS_POINTSPRITEENABLE, 0}, {D3DRS_POINTSCALEENABLE, 0}, {D3DRS_POINTSCALE_A, FloatBits(1.f)},
    {D3DRS_POINTSCALE_B, FloatBits(1.f)}, {D3DRS_POINTSCALE_C, FloatBits(1.f)},
    {D3DRS_MULTISAMPLEANTIALIAS, 1}, {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF}, {D3DRS_PATCHEDGESTYLE, 0},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE}, {D3DRS_POINTSIZE_MAX, 0},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, 0}, {D3DRS_COLORWRITEENABLE, 0xF}, {D3DRS_TWEENFACTOR, 0},
    {D3DRS_BLENDOP, 1}, {D3DRS_DEPTHBIAS, 0},
};

struct TStageStart {
  D3DTEXTURESTAGESTATETYPE type;
  DWORD first, others;  // stage 0, stages 1 to 7
};

// Stage 0 starts at D3DTOP_MODULATE (4) and the later stages at D3DTOP_DISABLE (1) for colour.
// D3DTSS_TEXCOORDINDEX is absent because its value differs in every stage; Initialise loads it
// separately.
const TStageStart kStageStart[] = {
    {D3DTSS_COLOROP, 4, 1}, {D3DTSS_ALPHAOP, 2, 1}, {D3DTSS_COLORARG1, 2, 2}, {D3DTSS_COLORARG2, 1, 1},
    {D3DTSS_ALPHAARG1, 2, 2}, {D3DTSS_ALPHAARG2, 1, 1}, {D3DTSS_BUMPENVMAT00, 0, 0},
    {D3DTSS_BUMPENVMAT01, 0, 0}, {D3DTSS_BUMPENVMAT10, 0, 0}, {D3DTSS_BUMPENVMAT11, 0, 0},
    {D3DTSS_BUMPENVLSCALE, 0, 0}, {D3DTSS_BUMPENVLOFFSET, 0, 0}, {D3DTSS_TEXTURETRANSFORMFLAGS, 0, 0},
    {D3DTSS_COLORARG0, 1, 1}, {D3DTSS_ALPHAARG0, 1, 1}, {D3DTSS_RESULTARG, 1, 1},
};

struct TSamplerStart {
  D3DSAMPLERSTATETYPE type;
  DWORD value;
};

const TSamplerStart kSamplerStart[] = {
    {D3DSAMP_ADDRESSU, 1}, {D3DSAMP_ADDRESSV, 1}, {D3DSAMP_ADDRESSW, 1}, {D3DSAMP_BORDERCOLOR, 0},
    {D3DSAMP_MAGFILTER, 1}, {D3DSAMP_MINFILTER, 1}, {D3DSAMP_MIPFILTER, 0}, {D3DSAMP_MIPMAPLODBIAS, 0},
    {D3DSAMP_MAXMIPLEVEL, 0}, {D3DSAMP_MAXANISOTROPY, 1}, {D3DSAMP_SRGBTEXTURE, 0},
    {D3DSAMP_ELEMENTINDEX, 0},
};

// Slot 0 is the shared spare. Texture matrices follow the six named ones, so D3DTS_TEXTURE2 gets
// slot 9 and D3DTS_TEXTURE7 slot 14, the last of the kTransformSlots.
uint32_t TransformSlot(D3DTRANSFORMSTATETYPE type) {
  switch (static_cast<DWORD>(type)) {
    case D3DTS_VIEW: return 1;
    case D3DTS_WORLD: return 2;
    case D3DTS_PROJECTION: return 3;
    case D3DTS_WORLD1: return 4;
    case D3DTS_WORLD2: return 5;
    case D3DTS_WORLD3: return 6;
    default:
      if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7) return 7 + (type - D3DTS_TEXTURE0);
      return 0;
  }
}

}  // namespace

CStateManager* CStateManager::Instance() {
  // Never deleted: device objects destroyed at process exit still unregister here.
  static CStateManager* s_pInstance = new CStateManager;
  return s_pInstance;
}

// The frames have no initialisers of their own. PushStates clears a level when it opens it, but
// the base level is never opened that way and depends on this clearing.
CStateManager::CStateManager() {
  std::memset(m_stageFrames, 0, sizeof m_stageFrames);
  std::memset(m_samplerFrames, 0, sizeof m_samplerFrames);
  std::memset(m_renderFrames, 0, sizeof m_renderFrames);
  // A matrix read through GetTransform before its first SetTransform is therefore all zeros, not
  // identity.
  std::memset(m_transforms, 0, sizeof m_transforms);
}

void CStateManager::Initialise(IDirect3DDevice9* pDevice) {
  m_pd3dDevice = pDevice;
  // Whatever the table does not list is taken from the device, so no later set that happens to
  // equal an assumed value is dropped.
  for (uint32_t s = 0; s < kRenderStates; ++s)
    pDevice->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s), &m_dwRenderStates[s]);
  // The tables are flat, one run of types per stage: stage 2, type 5 lies at 2 * 33 + 5 = 71.
  for (uint32_t i = 0; i < kStages; ++i)
    for (uint32_t t = 0; t < kStageStateTypes; ++t)
      pDevice->GetTextureStageState(i, static_cast<D3DTEXTURESTAGESTATETYPE>(t), &m_dwStageStates[i * kStageStateTypes + t]);
  for (uint32_t i = 0; i < kSamplers; ++i)
    for (uint32_t t = 0; t < kSamplerStateTypes; ++t)
      pDevice->GetSamplerState(i, static_cast<D3DSAMPLERSTATETYPE>(t), &m_dwSamplerStates[i * kSamplerStateTypes + t]);

  // A listed state the device does not start at is sent, so cache and device agree.
  for (const TStartValue& v : kRenderStart) {
    if (m_dwRenderStates[v.state] == v.value) continue;
    // Sent straight to the device instead of through SetRenderState, so start values leave no
    // record in a save frame.
    pDevice->SetRenderState(v.state, v.value);
    m_dwRenderStates[v.state] = v.value;
  }
  for (uint32_t i = 0; i < kStages; ++i) {
    auto load = [&](D3DTEXTURESTAGESTATETYPE type, DWORD value) {
      DWORD& cached = m_dwStageStates[i * kStageStateTypes + type];
      if (cached == value) return;
      pDevice->SetTextureStageState(i, type, value);
      cached = value;
    };
    for (const TStageStart& v : kStageStart) load(v.type, i == 0 ? v.first : v.others);
    // Each stage starts with the texture coordinate set of its own number.
    load(D3DTSS_TEXCOORDINDEX, i);
  }
  for (uint32_t i = 0; i < kSamplers; ++i) {
    for (const TSamplerStart& v : kSamplerStart) {
      DWORD& cached = m_dwSamplerStates[i * kSamplerStateTypes + v.type];
      if (cached == v.value) continue;
      pDevice->SetSamplerState(i, v.type, v.value);
      cached = v.value;
    }
  }
}

// The setters call this once they know the value differs. Only the first change of a state in a
// level is recorded: a state that opens at 1 and is set to 5 and then 7 keeps the record 1, which
// is what the pop must bring back. As an index is recorded once, the count cannot pass N.
template <uint32_t N>
void CStateManager::CachedSet(DWORD* pValues, TSaveFrame<N>* pFrames, uint32_t index, DWORD dwValue) {
  TSaveFrame<N>& frame = pFrames[m_nFrame];
  if (!frame.m_recorded[index]) {
    frame.m_recorded[index] = 1;
    // Sixteen bits are enough, since the largest table has 8 * 33 = 264 entries.
    frame.m_index[frame.m_nRecords] = static_cast<uint16_t>(index);
    frame.m_old[frame.m_nRecords] = pValues[index];
    ++frame.m_nRecords;
  }
  pValues[index] = dwValue;
}

void CStateManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD dwValue) {
  // The comparison is with the cache, not the device. Code that sets a state directly on the
  // device leaves the cache behind, and a later set to the cached value is dropped here.
  if (m_dwRenderStates[state] == dwValue) return;
  CachedSet(m_dwRenderStates, m_renderFrames, state, dwValue);
  m_pd3dDevice->SetRenderState(state, dwValue);
}

void CStateManager::SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type, DWORD dwValue) {
  // Neither part is range checked: a type of 33 or more would land in the next stage's run, and a
  // stage past 7 can leave the table.
  uint32_t index = dwStage * kStageStateTypes + type;
  if (m_dwStageStates[index] == dwValue) return;
  CachedSet(m_dwStageStates, m_stageFrames, index, dwValue);
  m_pd3dDevice->SetTextureStageState(dwStage, type, dwValue);
}

void CStateManager::SetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type, DWORD dwValue) {
  // Vertex texture samplers, which Direct3D numbers from 257, have no place in this table.
  uint32_t index = dwSampler * kSamplerStateTypes + type;
  if (m_dwSamplerStates[index] == dwValue) return;
  CachedSet(m_dwSamplerStates, m_samplerFrames, index, dwValue);
  m_pd3dDevice->SetSamplerState(dwSampler, type, dwValue);
}

void CStateManager::PushStates() {
  // Level 0 is the base, so with 11 frames the last push accepted takes m_nFrame from 9 to 10.
  if (m_nFrame + 1 >= kSaveFrames) {
    // The states this level changes stay recorded in the innermost real level.
    ++m_nRefusedPushes;
    CLog::Print(GetMainLog(), "FAILED to push states: %u save levels are open already\n", m_nFrame);
    return;
  }
  ++m_nFrame;
  auto open = [](auto& frame) {
    // Clearing the marks and the count is enough; m_index and m_old are read only below
    // m_nRecords, so leftovers from an earlier use of the level do no harm.
    std::memset(frame.m_recorded, 0, sizeof frame.m_recorded);
    frame.m_nRecords = 0;
  };
  open(m_renderFrames[m_nFrame]);
  open(m_stageFrames[m_nFrame]);
  open(m_samplerFrames[m_nFrame]);
}

// Puts one frame's old values back into the table and passes those that differ to send. The order
// of the records does not matter, as each state appears once.
template <uint32_t N, class TSend>
void CStateManager::Restore(DWORD* pValues, TSaveFrame<N>& frame, TSend send) {
  for (uint32_t r = 0; r < frame.m_nRecords; ++r) {
    uint32_t index = frame.m_index[r];
    if (pValues[index] == frame.m_old[r]) continue;
    // Written without a record in the level outside. This returns the state to its value when the
    // inner level opened, and any change the outer level had made by then is already in its own
    // frame.
    pValues[index] = frame.m_old[r];
    send(index, frame.m_old[r]);
  }
}

void CStateManager::PopStates() {
  // Refused pushes are the innermost ones, so their pops arrive first. After 12 pushes from the
  // base level, two pops only count down and the third closes level 10.
  if (m_nRefusedPushes > 0) {
    --m_nRefusedPushes;
    return;
  }
  if (m_nFrame == 0) {
    CLog::Print(GetMainLog(), "FAILED to pop states: no save level is open\n");
    return;
  }
  IDirect3DDevice9* d = m_pd3dDevice;
  Restore(m_dwRenderStates, m_renderFrames[m_nFrame],
          [d](uint32_t i, DWORD v) { d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(i), v); });
  Restore(m_dwStageStates, m_stageFrames[m_nFrame], [d](uint32_t i, DWORD v) {
    // Splits the flat index back into its parts: 71 / 33 is stage 2 and 71 % 33 is type 5.
    d->SetTextureStageState(i / kStageStateTypes, static_cast<D3DTEXTURESTAGESTATETYPE>(i % kStageStateTypes), v);
  });
  Restore(m_dwSamplerStates, m_samplerFrames[m_nFrame], [d](uint32_t i, DWORD v) {
    d->SetSamplerState(i / kSamplerStateTypes, static_cast<D3DSAMPLERSTATETYPE>(i % kSamplerStateTypes), v);
  });
  // Lowered last, because the three restores above still read the frames of the closing level.
  --m_nFrame;
}

// A write through the returned pointer changes only the cache: the device is not told and the
// clip-space plane is not marked stale.
D3DXMATRIX* CStateManager::GetTransform(D3DTRANSFORMSTATETYPE type) { return &m_transforms[TransformSlot(type)]; }

void CStateManager::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX& m) {
  // Transforms are sent without comparison and are not recorded, so PopStates does not bring them
  // back.
  m_transforms[TransformSlot(type)] = m;
  m_pd3dDevice->SetTransform(type, &m);
  if (type == D3DTS_VIEW || type == D3DTS_PROJECTION) m_bPlaneStale = 1;
}

// A plane is carried over by the inverse transpose of the matrix that moves points, here view
// times projection. For a plain shift of 5 along z, the plane (0, 0, 1, -2) becomes (0, 0, 1, -7).
// Whoever changes m_worldPlane must set m_bPlaneStale, or the early return keeps the old result.
bool CStateManager::ComputeClipSpacePlane() {
  if (!m_bPlaneStale) return false;
  D3DXPLANE world = m_worldPlane;
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, GetTransform(D3DTS_VIEW), GetTransform(D3DTS_PROJECTION));
  D3DXMatrixInverse(&m, nullptr, &m);
  D3DXMatrixTranspose(&m, &m);
  D3DXPlaneTransform(&m_clipSpacePlane, &world, &m);
  m_bPlaneStale = 0;
  return true;
}

bool CStateManager::UpdateClipPlane() {
  // Bit 0 stands for clip plane 0, the only plane handled here; the bit is read from the cache.
  if (!(m_dwRenderStates[D3DRS_CLIPPLANEENABLE] & 1)) return false;
  IDirect3DVertexShader9* pShader = nullptr;
  m_pd3dDevice->GetVertexShader(&pShader);
  if (pShader) {
    // GetVertexShader adds a reference. Only whether a shader is bound matters, so the reference
    // is given back at once; keeping it would leak one on each call.
    pShader->Release();
    // Read before the flag is cleared below, so the first shader draw after a fixed-function one
    // returns true and the next returns false.
    bool bWasWorld = m_bWorldPlaneOnDevice != 0;
    ComputeClipSpacePlane();
    m_pd3dDevice->SetClipPlane(0, &m_clipSpacePlane.a);
    m_bWorldPlaneOnDevice = 0;
    return bWasWorld;
  }
  m_pd3dDevice->SetClipPlane(0, &m_worldPlane.a);
  m_bWorldPlaneOnDevice = 1;
  return false;
}

HRESULT CStateManager::CreateDepthStencilSurface(UINT nWidth, UINT nHeight, D3DFORMAT format,
                                                 IDirect3DSurface9** ppSurface) {
  HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(nWidth, nHeight, format, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                       ppSurface, nullptr);
  if (SUCCEEDED(hr)) {
    // Counted only after success: 1024 by 768 in D3DFMT_D24S8 adds 4 * 1024 * 768 = 3145728 bytes.
    // A format unknown to GetBytesPerPixel adds 0.
    uint32_t n = GetLevelMemorySize(nWidth, nHeight, format);
    m_nMemoryTotal += n;
    m_nMemoryCreatedTextures += n;
  }
  return hr;
}

HRESULT CStateManager::CreateTextureFromFileEx(LPCSTR pSrcFile, UINT nWidth, UINT nHeight, UINT nMipLevels,
                                               DWORD dwUsage, D3DFORMAT format, D3DPOOL pool, DWORD dwFilter,
                                               DWORD dwMipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* pSrcInfo,
                                               PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice) return D3DERR_INVALIDCALL;
  HRESULT hr = D3DXCreateTextureFromFileExA(m_pd3dDevice, pSrcFile, nWidth, nHeight, nMipLevels, dwUsage, format,
                                            pool, dwFilter, dwMipFilter, colorKey, pSrcInfo, pPalette, ppTexture);
  // The size is taken from the finished texture because D3DX may choose other dimensions, levels
  // or format than those requested.
  if (SUCCEEDED(hr) && ppTexture) CountLoadedTexture(GetTextureMemorySize(*ppTexture));
  return hr;
}

HRESULT CStateManager::CreateTextureFromResourceEx(LPCSTR pSrcResource, UINT nWidth, UINT nHeight, UINT nMipLevels,
                                                   DWORD dwUsage, D3DFORMAT format, D3DPOOL pool, DWORD dwFilter,
                                                   DWORD dwMipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                   PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice) return D3DERR_INVALIDCALL;
  HRESULT hr = D3DXCreateTextureFromResourceExA(m_pd3dDevice, nullptr, pSrcResource, nWidth, nHeight, nMipLevels,
                                                dwUsage, format, pool, dwFilter, dwMipFilter, colorKey, pSrcInfo,
                                                pPalette, ppTexture);
  if (SUCCEEDED(hr) && ppTexture) CountLoadedTexture(GetTextureMemorySize(*ppTexture));
  return hr;
}

void CStateManager::CountLoadedTexture(uint32_t nBytes) {
  m_nMemoryTotal += nBytes;
  m_nMemoryLoadedTextures += nBytes;
}

uint32_t CStateManager::GetBytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_D24S8: case D3DFMT_D24X8: case D3DFMT_G16R16F:
      return 4;
    case D3DFMT_R5G6B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_R16F:
      return 2;
    default:
      return 0;
  }
}

uint32_t CStateManager::GetLevelMemorySize(UINT nWidth, UINT nHeight, D3DFORMAT format) {
  switch (format) {
    case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5:
      // These formats use 16 bytes for each block of 4 by 4 pixels, which is one byte per pixel.
      return nWidth * nHeight;
    case D3DFMT_DXT1:
      // DXT1 uses 8 bytes per block, so 256 by 256 gives 32768. The division comes first and drops
      // the remainder, so a level of fewer than 16 pixels counts as 0.
      return nWidth * nHeight / 16 * 8;
    default:
      return GetBytesPerPixel(format) * nWidth * nHeight;
  }
}

uint32_t CStateManager::GetTextureMemorySize(IDirect3DTexture9* pTexture) {
  if (!pTexture) return 0;
  uint32_t n = 0;
  // Adds up the mip chain: 256 by 256 with four bytes per pixel and all nine levels comes to
  // 349524 bytes.
  for (DWORD l = 0; l < pTexture->GetLevelCount(); ++l) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(pTexture->GetLevelDesc(l, &desc))) n += GetLevelMemorySize(desc.Width, desc.Height, desc.Format);
  }
  return n;
}

uint32_t CStateManager::GetCubeTextureMemorySize(IDirect3DCubeTexture9* pTexture) {
  if (!pTexture) return 0;
  uint32_t n = 0;
  for (DWORD l = 0; l < pTexture->GetLevelCount(); ++l) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(pTexture->GetLevelDesc(l, &desc))) n += GetLevelMemorySize(desc.Width, desc.Height, desc.Format);
  }
  // GetLevelDesc describes a single face, and the six faces of a cube are equal in size.
  return n * 6;
}

bool CStateManager::ResetDevice(D3DPRESENT_PARAMETERS* pParams) {
  // Reset fails while resources in the default pool are still alive, so the objects let go first.
  // OnDeviceLost must not register or unregister objects, as that would disturb this loop, and it
  // must bear repeated calls, because a retry after a failed reset runs through the list again.
  for (CDeviceObject* pObject : m_deviceObjects) pObject->OnDeviceLost();
  HRESULT hr = m_pd3dDevice->Reset(pParams);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "FAILED to reset device: %s\n", DXGetErrorStringA(hr));
    Sleep(500);
    return false;
  }
  // A reset returns the device to its default states. Without reloading, the cache would still
  // hold the old values and drop sets that are needed.
  Initialise(m_pd3dDevice);
  return true;
}

// Duplicates are not filtered, so an object registered twice is told twice about a lost device.
// The list does not own its objects.
void CStateManager::RegisterDeviceObject(CDeviceObject* pObject) { m_deviceObjects.push_back(pObject); }

void CStateManager::UnregisterDeviceObject(CDeviceObject* pObject) {
  // The remaining objects keep their order, and an object that is not in the list changes nothing.
  m_deviceObjects.erase(std::remove(m_deviceObjects.begin(), m_deviceObjects.end(), pObject), m_deviceObjects.end());
}
