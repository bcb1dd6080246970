/*
 * Redirects drawing into a texture and back. Create takes defaults from the device's current
 * targets, makes the texture, picks a depth surface and sets created last; Begin saves what the
 * device has bound and binds the target, and End puts the saved state back. A successful Begin
 * should therefore be matched by one End before the next Begin. Depth surfaces made here sit in a
 * cache shared by all targets, which holds its own references until a device loss.
 */
#include "Graphics/RenderToTexture.h"

#include <cmath>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "D3DApplication/DXUtil.h"
#include "Platform/D3DX9Tex.h"
#include "Platform/ErrorString.h"
#include "Utils/Log.h"

namespace {

constexpr const char* kSource = "src/Graphics/RenderToTexture";
constexpr D3DFORMAT kD24FS8 = static_cast<D3DFORMAT>(83);

// Depth-stencil surfaces shared by every target; one reference each.
std::vector<IDirect3DSurface9*>& DepthCache() {
  // Built on first use and shared by every target, so a change here reaches them all.
  static std::vector<IDirect3DSurface9*> cache;
  return cache;
}

// Single precision on purpose: it decides which sizes count as powers of two.
float Log2(UINT n) { return std::log(static_cast<float>(n)) * 1.442695f; }

// Rounds on the logarithm, so the switch lies at 2^(k+0.5) and not halfway between two powers: 640
// has a log2 of about 9.32 and gives 512, 800 has about 9.64 and gives 1024. 0 returns early
// because its logarithm is minus infinity.
UINT NearestPowerOfTwo(UINT n) {
  if (n == 0) return 0;
  float p = Log2(n);
  float k = std::floor(p);
  if (p - k >= 0.5f) k += 1.f;
  return 1u << static_cast<unsigned>(k);
}

bool IsPowerOfTwo(UINT n) {
  float p = Log2(n);
  return p - std::floor(p) < 0.000001f;
}

// Clamps first so that the result fits one colour byte; adding 0.5 rounds to nearest, so 0.5 gives
// 128.
DWORD ColourChannel(float v) {
  if (v >= 1.f) return 255;
  if (v <= 0.f) return 0;
  return static_cast<DWORD>(v * 255.f + 0.5f);
}

// A negative nBytes wraps on the cast and so lowers a 32-bit counter: -1024 becomes 4294966272,
// and adding that modulo 2^32 takes 1024 off.
void AddCreatedMemory(int64_t nBytes) {
  CStateManager* sm = CStateManager::Instance();
  sm->m_nMemoryTotal += static_cast<uint32_t>(nBytes);
  sm->m_nMemoryCreatedTextures += static_cast<uint32_t>(nBytes);
}

}  // namespace

CRenderToTexture::CRenderToTexture() = default;

// Gives up only this target's reference to depthSurface; a cached surface lives on through the
// cache's own reference.
CRenderToTexture::~CRenderToTexture() {
  if (depthSurface) depthSurface->Release();
  ReleaseTexture();
  ReleaseSaved();
  if (device) device->Release();
}

void CRenderToTexture::LogFailure(unsigned nLine) {
  CLog::Print(GetMainLog(), "Error in %s, line %u\n", kSource, nLine);
}

void CRenderToTexture::ReleaseTexture() {
  if (!texture) return;
  // The size is read from the texture itself, so this has to come before Release.
  AddCreatedMemory(-static_cast<int64_t>(CStateManager::GetTextureMemorySize(texture)));
  texture->Release();
  texture = nullptr;
}

void CRenderToTexture::ReleaseSaved() {
  if (savedRenderTarget) savedRenderTarget->Release();
  if (savedDepthSurface) savedDepthSurface->Release();
  savedRenderTarget = savedDepthSurface = nullptr;
}

void CRenderToTexture::ReleaseTextures() {
  ReleaseTexture();
  if (depthSurface) depthSurface->Release();
  depthSurface = nullptr;
}

// Direct3D 9 cannot reset a device while D3DPOOL_DEFAULT resources are still held, so the cache's
// references must go as well as this target's.
void CRenderToTexture::OnDeviceLost() {
  ReleaseTextures();
  for (IDirect3DSurface9* s : DepthCache()) {
    D3DSURFACE_DESC d;
    if (SUCCEEDED(s->GetDesc(&d)))
      AddCreatedMemory(-static_cast<int64_t>(CStateManager::GetLevelMemorySize(d.Width, d.Height, d.Format)));
    s->Release();
  }
  // Emptying the list keeps the next target's OnDeviceLost from releasing the same surfaces again.
  DepthCache().clear();
}

HRESULT CRenderToTexture::Create(IDirect3DDevice9* pDevice, bool bUseDepth, UINT nWidth, UINT nHeight,
                                 D3DFORMAT targetFormat, IDirect3DSurface9* pExternalDepth) {
  // Stays false until the last step, so each early return leaves a target that Begin and End
  // refuse.
  created = false;
  capsRead = capsPow2 = false;
  externalDepth = false;
  depthHasStencil = false;
  D3DCAPS9 caps;
  // If the caps can't be read both flags stay false, and CreateTexture asks for the size as given.
  if (SUCCEEDED(pDevice->GetDeviceCaps(&caps))) {
    capsRead = true;
    capsPow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
  }

  useDepth = bUseDepth;
  // A second set-up must not leak what the first one made.
  ReleaseTextures();
  // AddRef comes before Release so that a second set-up on the same device can't drop its last
  // reference in between.
  pDevice->AddRef();
  if (device) device->Release();
  device = pDevice;

  HRESULT hr = device->GetViewport(&savedViewport);
  if (FAILED(hr)) return hr;
  IDirect3DSurface9* target = nullptr;
  hr = device->GetRenderTarget(0, &target);
  if (FAILED(hr)) return hr;
  hr = target->GetDesc(&backBufferDesc);
  target->Release();
  if (FAILED(hr)) return hr;
  IDirect3DSurface9* currentDepth = nullptr;
  // The device needs a depth surface bound even when bUseDepth is false, as a failure here ends
  // Create. Once this succeeds, each way out has to release currentDepth.
  hr = device->GetDepthStencilSurface(&currentDepth);
  if (FAILED(hr)) return hr;
  D3DSURFACE_DESC currentDepthDesc;
  hr = currentDepth->GetDesc(&currentDepthDesc);
  if (FAILED(hr)) {
    currentDepth->Release();
    return hr;
  }

  format = targetFormat ? targetFormat : backBufferDesc.Format;
  width = nWidth ? nWidth : backBufferDesc.Width;
  height = nHeight ? nHeight : backBufferDesc.Height;

  // May change width and height, so the depth buffer and viewport are sized after it. On a device
  // limited to powers of two, 640 x 480 is requested as 512 x 512, and an external depth buffer of
  // 640 x 480 then no longer matches.
  hr = CreateTexture();
  if (FAILED(hr)) {
    currentDepth->Release();
    return hr;
  }

  if (useDepth) {
    if (pExternalDepth) {
      D3DSURFACE_DESC d;
      hr = pExternalDepth->GetDesc(&d);
      if (FAILED(hr)) {
        currentDepth->Release();
        return hr;
      }
      if (d.Width == width && d.Height == height) {
        // Takes a reference of its own, so that depthSurface is released the same way whatever its
        // source.
        pExternalDepth->AddRef();
        depthSurface = pExternalDepth;
        externalDepth = true;
        CLog::Print(GetMainLog(), " RenderToTexture: using external depth buffer  %u x %u x %s\n", width, height,
                    GetFormatName(currentDepthDesc.Format));
      }
    }
    if (!depthSurface) {
      hr = GetDepthBuffer(width, height, currentDepthDesc.Format, &depthSurface);
      // The second request overwrites the recorded one, so a later Begin asks for D16 straight
      // away.
      if (FAILED(hr)) hr = GetDepthBuffer(width, height, D3DFMT_D16, &depthSurface);
      if (FAILED(hr)) {
        LogFailure(333);
        currentDepth->Release();
        ReleaseTexture();
        return hr;
      }
    }
    D3DSURFACE_DESC d;
    // Decides whether Begin adds D3DCLEAR_STENCIL, which Direct3D 9 rejects when the bound depth
    // format has no stencil bits.
    if (SUCCEEDED(depthSurface->GetDesc(&d)))
      depthHasStencil = d.Format == D3DFMT_D24S8 || d.Format == D3DFMT_D24X4S4 || d.Format == kD24FS8;
  }
  currentDepth->Release();

  targetViewport = {0, 0, width, height, 0.f, 1.f};
  created = true;
  return D3D_OK;
}

HRESULT CRenderToTexture::CreateTexture() {
  ReleaseTexture();
  UINT w2 = NearestPowerOfTwo(width), h2 = NearestPowerOfTwo(height);
  if (capsRead && capsPow2 && (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))) {
    width = w2;
    height = h2;
  }

  CStateManager* sm = CStateManager::Instance();
  CLog::Print(GetMainLog(), " RenderToTexture: Creating render target %u x %u x %s... ", width, height,
              GetFormatName(format));
  HRESULT hr =
      D3DXCreateTexture(sm->GetDevice(), width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture);
  if (FAILED(hr)) {
    texture = nullptr;
    created = false;
    CLog::Print(GetMainLog(), "error %x - %s\n", static_cast<unsigned>(hr), DXGetErrorStringA(hr));
    LogFailure(559);
    return hr;
  }
  AddCreatedMemory(CStateManager::GetTextureMemorySize(texture));
  D3DSURFACE_DESC real;
  texture->GetLevelDesc(0, &real);
  CLog::Print(GetMainLog(), "real params %u x %u\n", real.Width, real.Height);

  // Each side may come back as asked or as its nearest power of two; another size causes one retry
  // at the powers of two. Asked for 640 x 480, a real 512 x 512 is accepted, while 1024 x 512 is
  // dropped and 512 x 512 requested.
  if ((real.Width != width && real.Width != w2) || (real.Height != height && real.Height != h2)) {
    width = w2;
    height = h2;
    ReleaseTexture();
    CLog::Print(GetMainLog(), " RenderToTexture:  adjusting params to %u x %u x %s... ", width, height,
                GetFormatName(format));
    hr = D3DXCreateTexture(sm->GetDevice(), width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture);
    if (FAILED(hr)) {
      texture = nullptr;
      CLog::Print(GetMainLog(), "error %x\n", static_cast<unsigned>(hr));
      created = false;
      LogFailure(583);
      return hr;
    }
    AddCreatedMemory(CStateManager::GetTextureMemorySize(texture));
    texture->GetLevelDesc(0, &real);
    CLog::Print(GetMainLog(), "real params %u x %u\n", real.Width, real.Height);
  }
  // From here the members hold what the device made, not what was asked for.
  width = real.Width;
  height = real.Height;
  return D3D_OK;
}

HRESULT CRenderToTexture::GetDepthBuffer(UINT w, UINT h, D3DFORMAT depthFmt, IDirect3DSurface9** ppSurface) {
  CLog::Print(GetMainLog(), " RenderToTexture:  creating depth buffer %u x %u x %s... ", w, h, GetFormatName(depthFmt));
  // Recorded before the attempt, so that Begin can repeat the request after a device loss has
  // dropped the surface.
  depthRequested = true;
  depthWidth = w;
  depthHeight = h;
  depthFormat = depthFmt;

  for (IDirect3DSurface9* s : DepthCache()) {
    D3DSURFACE_DESC d;
    // Only an exact match counts. Matching targets share one surface, so drawing in one overwrites
    // the depth values another has left.
    if (SUCCEEDED(s->GetDesc(&d)) && d.Width == w && d.Height == h && d.Format == depthFmt) {
      CLog::Print(GetMainLog(), "found in cache\n");
      s->AddRef();
      *ppSurface = s;
      return D3D_OK;
    }
  }

  IDirect3DSurface9* made = nullptr;
  HRESULT hr = CStateManager::Instance()->CreateDepthStencilSurface(w, h, depthFmt, &made);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "error %x\n", static_cast<unsigned>(hr));
    return hr;
  }
  D3DSURFACE_DESC d;
  made->GetDesc(&d);
  CLog::Print(GetMainLog(), "real params %u x %u\n", d.Width, d.Height);
  // Creation gives one reference, which the cache keeps; this second one is the caller's.
  made->AddRef();
  DepthCache().push_back(made);
  *ppSurface = made;
  return D3D_OK;
}

HRESULT CRenderToTexture::Begin(bool bClear) {
  if (!created) {
    LogFailure(368);
    return E_FAIL;
  }
  if (!texture) {
    // Without a texture there is nothing to bind; CreateTexture has cleared created and logged.
    HRESULT hr = CreateTexture();
    if (FAILED(hr)) return hr;
  }

  // Callers must put the old bindings back before using this, since it drops the saved surfaces
  // needed for that.
  auto fail = [this](HRESULT hr, unsigned nLine) {
    LogFailure(nLine);
    ReleaseSaved();
    created = false;
    return hr;
  };
  HRESULT hr = device->GetViewport(&savedViewport);
  if (FAILED(hr)) return fail(hr, 379);
  // Lets go of surfaces still held from a Begin that had no End; the calls below overwrite the
  // pointers and would leak those references.
  ReleaseSaved();
  hr = device->GetRenderTarget(0, &savedRenderTarget);
  if (FAILED(hr)) return fail(hr, 386);
  hr = device->GetDepthStencilSurface(&savedDepthSurface);
  if (FAILED(hr)) return fail(hr, 393);

  IDirect3DSurface9* level = nullptr;
  hr = texture->GetSurfaceLevel(0, &level);
  if (FAILED(hr)) return fail(hr, 414);
  if (useDepth && !depthSurface) GetDepthBuffer(depthWidth, depthHeight, depthFormat, &depthSurface);
  hr = device->SetRenderTarget(0, level);
  if (SUCCEEDED(hr)) hr = device->SetDepthStencilSurface(useDepth ? depthSurface : nullptr);
  // GetSurfaceLevel added this reference; the device keeps its own while the surface is bound.
  level->Release();
  if (FAILED(hr)) {
    // Leave the device drawing where it drew before, not into a half-bound target.
    device->SetRenderTarget(0, savedRenderTarget);
    device->SetDepthStencilSurface(savedDepthSurface);
    device->SetViewport(&savedViewport);
    return fail(hr, 414);
  }

  // Has to follow SetRenderTarget, which in Direct3D 9 resets the viewport to the whole of the new
  // target.
  hr = device->SetViewport(&targetViewport);
  if (FAILED(hr)) {
    device->SetRenderTarget(0, savedRenderTarget);
    device->SetDepthStencilSurface(savedDepthSurface);
    device->SetViewport(&savedViewport);
    return fail(hr, 427);
  }

  if (bClear) {
    // A depth buffer handed in by the caller keeps its depth values through the clear.
    DWORD flags = !useDepth || externalDepth ? D3DCLEAR_TARGET : D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
    if (depthHasStencil) flags |= D3DCLEAR_STENCIL;
    // Packs alpha, red, green and blue from the top byte down: red 1, green 0.5, blue 0 and alpha
    // 1 give 0xFFFF8000.
    D3DCOLOR colour = ColourChannel(clearColour[3]) << 24 | ColourChannel(clearColour[0]) << 16 |
                      ColourChannel(clearColour[1]) << 8 | ColourChannel(clearColour[2]);
    device->Clear(0, nullptr, flags, colour, 1.f, 0);
  }
  return hr;
}

// Needs a successful Begin before it: otherwise the saved pointers are null, and Direct3D 9
// refuses a null render target 0, which clears created.
HRESULT CRenderToTexture::End() {
  if (!created) return E_FAIL;
  HRESULT hr = device->SetRenderTarget(0, savedRenderTarget);
  if (SUCCEEDED(hr)) hr = device->SetDepthStencilSurface(savedDepthSurface);
  // The device holds its own references to what is bound, so the saved ones can go whatever the
  // outcome.
  ReleaseSaved();
  if (FAILED(hr)) {
    LogFailure(454);
    created = false;
    return hr;
  }
  // Comes last because binding the render target has just reset the viewport.
  hr = device->SetViewport(&savedViewport);
  if (FAILED(hr)) {
    LogFailure(464);
    created = false;
    return hr;
  }
  return D3D_OK;
}
