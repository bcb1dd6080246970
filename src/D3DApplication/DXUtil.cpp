/*
 * Draws textured screen rectangles, keeps the application clock, adjusts the display gamma,
 * projects world points to pixels and turns stored assets into textures. The texture loaders pass
 * a creation callback to one shared helper, which opens the asset, runs the callback on its bytes
 * and closes it again. Render state goes mostly through the CStateManager singleton, while
 * textures, shaders, vertex formats and draw calls go straight to the device. The clock, the saved
 * gamma ramp and the quad's buffers are file-level state that lasts between calls, with no locking
 * around it here.
 */
#include "D3DApplication/DXUtil.h"

#include <cmath>
#include <memory>

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/StateManager.h"
#include "Platform/Time.h"
#include "Storage/MetaStorage.h"

namespace {

// Field order and sizes must match kScreenVertexFVF, because Direct3D reads the raw bytes:
// position with rhw, then diffuse colour, then one texture coordinate pair. Positions are already
// in pixels, so no matrix is applied.
struct TScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kScreenVertexFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The same layout without a colour; it must stay in step with kQuadVertexFVF and with the stride
// passed to SetStreamSource.
struct TQuadVertex {
  float x, y, z, rhw;
  float u, v;
};
constexpr DWORD kQuadVertexFVF = D3DFVF_XYZRHW | D3DFVF_TEX1;

// The counter never fails on this platform, so the timer has no millisecond fallback.
struct TAppTimer {
  bool m_bInitialised = false;
  bool m_bStarted = false;
  LONGLONG m_llFrequency = 1;
  // Counter value that stands for application time zero. Each restart moves it forward by the
  // length of the pause, so paused time is not counted.
  LONGLONG m_llBase = 0;
  // Counter value at which the clock was stopped; zero means it is not stopped.
  LONGLONG m_llStop = 0;
  LONGLONG m_llLastElapsed = 0;
} g_timer;

// Holds the ramp read on the first SetGammaRamp call, after its entries were shifted. Later calls
// start from this copy.
D3DGAMMARAMP g_savedRamp;
bool g_bFirstGammaCall = true;

// Created on the first DrwaRect call and reused by later ones, whatever size they draw.
std::shared_ptr<CManagedVertexBuffer> g_pQuadVertices;
std::shared_ptr<CManagedIndexBuffer> g_pQuadIndices;

// Hands the whole asset to create while it is open; null without a device to create on.
template <class TCreate>
auto CreateFromAsset(const char* pName, TCreate create) -> decltype(create(nullptr, 0u)) {
  // The device is checked before the asset is opened, so the callbacks can use GetDevice without
  // testing it themselves.
  if (!pName || !CStateManager::Instance()->GetDevice()) return nullptr;
  Storage::CMainStorage& storage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = storage.Open(pName);
  if (!pFile) return nullptr;
  const uint32_t size = pFile->GetSize();
  // The bytes are valid only until ReleaseData, so create must finish reading them before it
  // returns. A null result still passes through the release and close below.
  auto* pTexture = create(pFile->GetData(size), size);
  pFile->ReleaseData();
  storage.Close(pFile);
  return pTexture;
}

}  // namespace

namespace DXUtil {

// Returns seconds for TIMER_GETAPPTIME, 0 for start and stop, and -1 for other commands. The
// counter frequency is read once, on the first call of whatever kind.
float Timer(int nCommand) {
  if (!g_timer.m_bInitialised) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_timer.m_llFrequency = f.QuadPart;
    g_timer.m_bInitialised = true;
  }
  LONGLONG t;
  // While stopped, the stop time stands in for the current time: the application time freezes and
  // a second stop keeps the first stop's value. A start needs the real counter to measure the
  // pause.
  if (g_timer.m_llStop != 0 && nCommand != TIMER_START) {
    t = g_timer.m_llStop;
  } else {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    t = c.QuadPart;
  }
  switch (nCommand) {
    case TIMER_START:
      // Starting a running clock would add the whole counter time to the base.
      if (g_timer.m_bStarted && g_timer.m_llStop == 0) return 0.0f;
      // On the first start both fields are zero, so the base becomes t. After a stop at 1000 and a
      // start at 1500, the base grows by 500 and the time continues from where it stopped.
      g_timer.m_llBase += t - g_timer.m_llStop;
      g_timer.m_llStop = 0;
      g_timer.m_llLastElapsed = t;
      g_timer.m_bStarted = true;
      return 0.0f;
    case TIMER_STOP:
      g_timer.m_llStop = t;
      g_timer.m_llLastElapsed = t;
      return 0.0f;
    case TIMER_GETAPPTIME:
      // The subtraction is done in integers and the division in double; a float could not hold
      // large counter values exactly.
      return static_cast<float>(static_cast<double>(t - g_timer.m_llBase) / static_cast<double>(g_timer.m_llFrequency));
    default:
      return -1.0f;
  }
}

// Draws rect in screen pixels, with right and bottom exclusive. A null device means the state
// manager's. dwAlpha must be 0 to 255, because the shift by 24 drops higher bits: 256 would act as
// 0.
void DrawTexturedRect(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DBaseTexture9* pTexture, DWORD dwAlpha,
                      DWORD dwSrcBlend, DWORD dwDestBlend, BOOL bBlend, D3DCOLOR color) {
  CStateManager* pCache = CStateManager::Instance();
  if (!pDevice) pDevice = pCache->GetDevice();
  // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift lines texels up
  // with pixels. A rect from 0 to 100 spans -0.5 to 99.5 and covers pixels 0 to 99.
  const float l = rect.left - 0.5f, t = rect.top - 0.5f, r = rect.right - 0.5f, b = rect.bottom - 0.5f;
  const TScreenVertex v[6] = {
      {l, t, 0, 1, color, 0, 0}, {r, t, 0, 1, color, 1, 0}, {r, b, 0, 1, color, 1, 1},
      {l, t, 0, 1, color, 0, 0}, {r, b, 0, 1, color, 1, 1}, {l, b, 0, 1, color, 0, 1},
  };

  // Matched by PopStates at the end; a return added in between would leave the push unbalanced.
  pCache->PushStates();
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  pCache->SetRenderState(D3DRS_DEPTHBIAS, 0);
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, bBlend);
  pCache->SetRenderState(D3DRS_SRCBLEND, dwSrcBlend);
  pCache->SetRenderState(D3DRS_DESTBLEND, dwDestBlend);
  pCache->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  if (dwSrcBlend == D3DBLEND_DESTCOLOR && dwDestBlend == D3DBLEND_SRCCOLOR) {
    // Grey 0x7F leaves the screen as it is under this blend, so fading goes towards it.
    pCache->SetRenderState(D3DRS_TEXTUREFACTOR, (dwAlpha << 24) | 0x7F7F7F);
    pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    // Mixes the tinted texture with the grey factor by the alpha from stage 0. With dwAlpha 0 only
    // the grey remains; with 255 and an opaque texel only the tinted texture does.
    pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
    pCache->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    pCache->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    pCache->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  } else {
    pCache->SetRenderState(D3DRS_TEXTUREFACTOR, dwAlpha << 24);
    // Colour comes from the texture alone, so the color argument has no effect in this branch.
    // Alpha is the texel's alpha times dwAlpha / 255, and counts only if the blend factors use it
    // and bBlend is set.
    pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  }
  pDevice->SetTexture(0, pTexture);
  pDevice->SetFVF(kScreenVertexFVF);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(TScreenVertex));
  pCache->PopStates();
}

void DrawTexturedRectAlpha(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DBaseTexture9* pTexture,
                           DWORD dwAlpha, BOOL bBlend) {
  DrawTexturedRect(pDevice, rect, pTexture, dwAlpha, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, bBlend, 0xFFFFFFFF);
}

// Covers the area from the top left corner to nWidth by nHeight with the texture, blended by its
// own alpha. Unlike DrawTexturedRect it does nothing on a null device, and it does not push or pop
// states, so its settings stay in force afterwards.
void DrwaRect(IDirect3DDevice9* pDevice, UINT nWidth, UINT nHeight, IDirect3DBaseTexture9* pTexture) {
  if (!pDevice) return;
  if (!g_pQuadVertices) {
    g_pQuadVertices = CVertexBufferManager::Instance()->CreateBuffer(
        4 * sizeof(TQuadVertex), kQuadVertexFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
        "DXUtil::DrwaRect");
    g_pQuadIndices = CIndexBufferManager::Instance()->CreateBuffer(6 * sizeof(WORD), D3DFMT_INDEX16,
                                                                   D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                                   "DXUtil::DrwaRect");
    // Corners are numbered top left, top right, bottom left, bottom right; the two triangles share
    // the edge from 1 to 2. The indices do not depend on the size, so they are written only once.
    static const WORD kIndices[6] = {0, 1, 2, 1, 3, 2};
    std::copy(kIndices, kIndices + 6, static_cast<WORD*>(g_pQuadIndices->Lock(true)));
  }
  if (g_pQuadVertices) {
    const float w = nWidth - 0.5f, h = nHeight - 0.5f;
    // The corners are rewritten on each call, since the size may differ from the last one.
    TQuadVertex* v = static_cast<TQuadVertex*>(g_pQuadVertices->Lock(true));
    v[0] = {-0.5f, -0.5f, 0, 1, 0, 0};
    v[1] = {w, -0.5f, 0, 1, 1, 0};
    v[2] = {-0.5f, h, 0, 1, 0, 1};
    v[3] = {w, h, 0, 1, 1, 1};
    g_pQuadVertices->Update();
  }
  g_pQuadIndices->Update();

  CStateManager* pCache = CStateManager::Instance();
  pDevice->SetStreamSource(0, g_pQuadVertices->GetDeviceBuffer(), g_pQuadVertices->GetOffset(), sizeof(TQuadVertex));
  pDevice->SetIndices(g_pQuadIndices->GetDeviceBuffer());
  pDevice->SetFVF(kQuadVertexFVF);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetTexture(0, pTexture);
  pDevice->SetTexture(1, nullptr);
  pDevice->SetTexture(2, nullptr);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  pCache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  pCache->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  // GetOffset is in bytes but the draw call wants a start index, hence the division: byte offset
  // 24 becomes index 12. The vertex offset was given to SetStreamSource in bytes, so the base
  // vertex stays 0.
  pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, g_pQuadIndices->GetOffset() / sizeof(WORD), 2);
}

WORD GammaScale(WORD wEntry, double dParameter) { return static_cast<WORD>(static_cast<int>(wEntry * dParameter)); }

// Works on the entry as a fraction of 65535, so both ends of the range stay fixed. Parameters
// above 1 brighten: 16384 with 2.0 is about 0.25, its root about 0.5, and the result 32767.
WORD GammaPower(WORD wEntry, double dParameter) {
  return static_cast<WORD>(static_cast<int>(std::pow(wEntry * (1.0 / 65535.0), 1.0 / dParameter) * 65535.0));
}

void SetGammaRamp(IDirect3DDevice9* pDevice, GammaFunction pFunction, double dParameter) {
  if (!pDevice) pDevice = CStateManager::Instance()->GetDevice();
  // Runs once only: a later read would return a ramp already changed here, and a second shift
  // would clear the entries. The shift turns 0x0080 into 0x8000.
  if (g_bFirstGammaCall) {
    pDevice->GetGammaRamp(0, &g_savedRamp);
    for (WORD* channel : {g_savedRamp.red, g_savedRamp.green, g_savedRamp.blue})
      for (int i = 0; i < 256; ++i) channel[i] = static_cast<WORD>(channel[i] << 8);
    g_bFirstGammaCall = false;
  }
  // Working on a copy of the saved ramp keeps calls from adding up: scaling by 0.5 twice gives the
  // same ramp as once. Entries 0 and 1 keep their saved values.
  D3DGAMMARAMP ramp = g_savedRamp;
  for (WORD* channel : {ramp.red, ramp.green, ramp.blue})
    for (int i = 2; i < 256; ++i) channel[i] = pFunction(channel[i], dParameter);
  pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

}  // namespace DXUtil

// Expects a point in world space, as only view and projection are applied. The result is relative
// to the viewport's corner, because its X and Y are not added.
D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* pOut, const D3DXVECTOR3* pWorld) {
  CStateManager* pCache = CStateManager::Instance();
  D3DVIEWPORT9 viewport{};
  pCache->GetDevice()->GetViewport(&viewport);
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, pCache->GetTransform(D3DTS_VIEW), pCache->GetTransform(D3DTS_PROJECTION));
  D3DXVECTOR4 p;
  D3DXVec3Transform(&p, pWorld, &m);
  // After the division by w, x runs from -1 to 1 across the viewport: 0.5 at width 800 gives 600.
  // In the next line y is flipped, since screen rows count downwards: 0.5 at height 600 gives 150.
  pOut->x = (p.x / p.w + 1.0f) * 0.5f * viewport.Width;
  pOut->y = (0.5f - p.y / p.w * 0.5f) * viewport.Height;
  // Depth is left in clip space, not divided by w, so it is not confined to 0 to 1.
  pOut->z = p.z;
  return pOut;
}

// Returns null if the asset, the device or the decoding fails; otherwise the caller owns the new
// texture's reference. Its size is counted only after creation succeeded.
IDirect3DTexture9* LoadTextureFromStorage(const char* pName) {
  return CreateFromAsset(pName, [](const void* pData, uint32_t size) -> IDirect3DTexture9* {
    CStateManager* pCache = CStateManager::Instance();
    IDirect3DTexture9* pTexture = nullptr;
    if (FAILED(D3DXCreateTextureFromFileInMemory(pCache->GetDevice(), pData, size, &pTexture))) return nullptr;
    pCache->CountLoadedTexture(CStateManager::GetTextureMemorySize(pTexture));
    return pTexture;
  });
}

// The unnamed parameters are ignored: the texture is always in the managed pool, with default
// filters and no colour key. pInfo is left untouched when the asset cannot be opened or there is
// no device.
IDirect3DTexture9* LoadTextureFromStorageEx(const char* pName, UINT nWidth, UINT nHeight, UINT nMipLevels,
                                            D3DFORMAT format, D3DPOOL, DWORD, DWORD, D3DCOLOR,
                                            D3DXIMAGE_INFO* pInfo) {
  return CreateFromAsset(pName, [&](const void* pData, uint32_t size) -> IDirect3DTexture9* {
    CStateManager* pCache = CStateManager::Instance();
    IDirect3DTexture9* pTexture = nullptr;
    if (FAILED(D3DXCreateTextureFromFileInMemoryEx(pCache->GetDevice(), pData, size, nWidth, nHeight, nMipLevels, 0,
                                                   format, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, pInfo,
                                                   nullptr, &pTexture)))
      return nullptr;
    pCache->CountLoadedTexture(CStateManager::GetTextureMemorySize(pTexture));
    return pTexture;
  });
}

IDirect3DCubeTexture9* LoadCubeTextureFromStorage(const char* pName) {
  return CreateFromAsset(pName, [](const void* pData, uint32_t size) -> IDirect3DCubeTexture9* {
    CStateManager* pCache = CStateManager::Instance();
    IDirect3DCubeTexture9* pTexture = nullptr;
    if (FAILED(D3DXCreateCubeTextureFromFileInMemory(pCache->GetDevice(), pData, size, &pTexture))) return nullptr;
    pCache->CountLoadedTexture(CStateManager::GetCubeTextureMemorySize(pTexture));
    return pTexture;
  });
}

// Returns string literals, so the caller must not free them. D3DFMT_UNKNOWN has its own name;
// values not listed give "UNKNOWN FORMAT".
const char* GetFormatName(D3DFORMAT format) {
  switch (format) {
// Builds both the case label and its text from one name, so the two cannot drift apart.
#define FORMAT_NAME(name) \
  case D3DFMT_##name:     \
    return "D3DFMT_" #name;
    FORMAT_NAME(UNKNOWN) FORMAT_NAME(R8G8B8) FORMAT_NAME(A8R8G8B8) FORMAT_NAME(X8R8G8B8) FORMAT_NAME(R5G6B5)
    FORMAT_NAME(X1R5G5B5) FORMAT_NAME(A1R5G5B5) FORMAT_NAME(A4R4G4B4) FORMAT_NAME(R3G3B2) FORMAT_NAME(A8)
    FORMAT_NAME(A8R3G3B2) FORMAT_NAME(X4R4G4B4) FORMAT_NAME(A8P8) FORMAT_NAME(P8) FORMAT_NAME(L8) FORMAT_NAME(A8L8)
    FORMAT_NAME(A4L4) FORMAT_NAME(V8U8) FORMAT_NAME(L6V5U5) FORMAT_NAME(X8L8V8U8) FORMAT_NAME(Q8W8V8U8)
    FORMAT_NAME(V16U16) FORMAT_NAME(D16_LOCKABLE) FORMAT_NAME(D32) FORMAT_NAME(D15S1) FORMAT_NAME(D24S8)
    FORMAT_NAME(D24X8) FORMAT_NAME(D24X4S4) FORMAT_NAME(D16) FORMAT_NAME(L16) FORMAT_NAME(D32_LOCKABLE)
    FORMAT_NAME(S8_LOCKABLE) FORMAT_NAME(VERTEXDATA) FORMAT_NAME(INDEX16) FORMAT_NAME(INDEX32)
    FORMAT_NAME(Q16W16V16U16) FORMAT_NAME(R16F) FORMAT_NAME(G16R16F) FORMAT_NAME(A16B16G16R16F) FORMAT_NAME(R32F)
    FORMAT_NAME(G32R32F) FORMAT_NAME(A32B32G32R32F) FORMAT_NAME(CxV8U8) FORMAT_NAME(MULTI2_ARGB8) FORMAT_NAME(DXT1)
    FORMAT_NAME(DXT2) FORMAT_NAME(DXT3) FORMAT_NAME(DXT4) FORMAT_NAME(DXT5) FORMAT_NAME(UYVY) FORMAT_NAME(YUY2)
#undef FORMAT_NAME
    default:
      return "UNKNOWN FORMAT";
  }
}
