// The wallpaper host: in composition mode the desktop worker window that becomes the main
// window's parent, and the refresh message that makes the desktop repaint without it; in overlay
// mode the off-screen targets, the desktop renderer and the hand-off of each frame.

#include "D3DApplication/d3dapp.h"

#include "D3DApplication/DXUtil.h"
#include "D3DApplication/DesktopWallpaper.h"
#include "D3DApplication/OverlayRenderer.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/ManagedTexture.h"
#include "Platform/D3DX9Shader.h"
#include "Platform/Dwm.h"
#include "Platform/ErrorString.h"
#include "Platform/SystemInfo.h"
#include "Platform/Time.h"
#include "Platform/WindowSearch.h"
#include "Utils/Log.h"

namespace {

// Program Manager's message that puts a worker window behind the icon view.
constexpr UINT kSpawnWorker = 0x052C;

HWND FindProgramManager() { return FindWindowA("Progman", "Program Manager"); }

bool IsWindows8OrLater() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 2;
  version.wServicePackMajor = 0;
  ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

// The process's first hand-off gives no colour key; the second does.
bool g_bFirstHandOff = true;

}  // namespace

// SendMessageA waits until Program Manager has handled the message, with no time limit, unlike the
// calls in FindDesktopWorkerWindow.
void RefreshDesktopWorker() { SendMessageA(FindProgramManager(), kSpawnWorker, 13, 1); }

// Finds the window that will hold the wallpaper and stores it in m_hDesktopWorker. Layered mode,
// forced or already set, takes Program Manager itself; otherwise the worker behind the icons is
// searched for. Without Program Manager it returns and leaves the member as it was.
void CD3DApplication::FindDesktopWorkerWindow(bool bForce) {
  m_bLayeredWindow = m_bLayeredWindow || bForce;
  HWND hProgman = FindProgramManager();
  if (!hProgman) return;
  DWORD_PTR result = 0;
  // The timeouts keep a hung shell from blocking start-up for more than about a second per
  // message.
  SendMessageTimeoutA(hProgman, kSpawnWorker, 13, 0, SMTO_NORMAL, 1000, &result);
  SendMessageTimeoutA(hProgman, kSpawnWorker, 13, 1, SMTO_NORMAL, 1000, &result);
  if (m_bLayeredWindow) {
    m_hDesktopWorker = hProgman;
    return;
  }

  HWND hWorker = nullptr;
  bool bIconViewSeen = false;
  const DWORD dwStart = GetTickCount();
  // Each pass moves on to the next top-level WorkerW after the last one, and a null result makes
  // the following pass start again from the top. The loop ends early only when a WorkerW that
  // holds the icon view has another one after it, which is the window wanted. The shell may create
  // it late, hence the sleep and the five-second limit.
  while (GetTickCount() - dwStart < 5000) {
    SleepBracketed(10);
    hWorker = FindWindowExA(nullptr, hWorker, "WorkerW", nullptr);
    if (hWorker && FindWindowExA(hWorker, nullptr, "SHELLDLL_DefView", nullptr)) {
      bIconViewSeen = true;
      if (HWND hBehind = FindWindowExA(nullptr, hWorker, "WorkerW", nullptr)) {
        hWorker = hBehind;
        break;
      }
    }
  }
  if (bIconViewSeen) {
    // From Windows 8 on the worker itself becomes the host. On earlier systems it is hidden, as it
    // would cover Program Manager, which is the host there.
    if (IsWindows8OrLater()) {
      m_hDesktopWorker = hWorker;
    } else {
      ShowWindow(hWorker, SW_HIDE);
      m_hDesktopWorker = hProgman;
    }
  }
  // If the search gave no window, falls back to layered mode. This recurses once at most, because
  // the forced call sets m_bLayeredWindow and returns before the search.
  if (!m_hDesktopWorker && !m_bLayeredWindow) FindDesktopWorkerWindow(true);
}

// Creates the overlay mode resources at back buffer size: scene target, readback texture,
// conversion target, desktop record and renderer. It can run again, since old objects are released
// first. A missing shader is not a failure, as frames can be handed over unconverted; a failed
// readback texture or DirectDraw setup is.
HRESULT CD3DApplication::InitWallpaperTarget() {
  const UINT w = m_backBufferDesc.Width, h = m_backBufferDesc.Height;
  m_bWallpaperTargetReady = true;
  auto replace = [](CManagedTexture*& pTarget, CManagedTexture* pNew) {
    pNew->AddRef();
    if (pTarget) pTarget->Release();
    pTarget = pNew;
  };
  replace(m_pWallpaperTarget, new CManagedTexture(w, h, D3DFMT_X8R8G8B8));
  if (m_pWallpaperReadback) m_pWallpaperReadback->Release();
  m_pWallpaperReadback = nullptr;
  // GetRenderTargetData copies only into system memory, and the size and format must match the
  // source, so these arguments have to follow those of the two targets.
  HRESULT hr = m_pd3dDevice->CreateTexture(w, h, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &m_pWallpaperReadback, nullptr);
  if (FAILED(hr)) {
    m_bWallpaperTargetReady = false;
    CLog::Print(GetMainLog(), "Failed to create wallpaper lockable texture: %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  replace(m_pOverlayTarget, new CManagedTexture(w, h, D3DFMT_X8R8G8B8));

  delete m_pDesktopWallpaper;
  m_pDesktopWallpaper = new DesktopWallpaper();
  BOOL bComposition = FALSE;
  if (SUCCEEDED(DwmIsCompositionEnabled(&bComposition)) && bComposition) DwmEnableComposition(DWM_EC_DISABLECOMPOSITION);
  // The user's settings are saved before the wallpaper changes them, so StopWallpaper can give
  // them back. m_bActive stays false until DirectDraw is set up, and PresentToDesktop refuses to
  // run until then.
  m_pDesktopWallpaper->SaveDesktopSettings();
  m_pDesktopWallpaper->m_bActive = false;

  auto* pOverlay = new OverlayRenderer();
  m_pDesktopWallpaper->m_pOverlayRenderer = pOverlay;
  hr = pOverlay->InitDirectDraw(w, h);
  if (FAILED(hr)) {
    // The record's pointer is cleared along with the delete so that it does not dangle. m_bActive
    // is still false here.
    delete pOverlay;
    m_pDesktopWallpaper->m_pOverlayRenderer = nullptr;
    m_pDesktopWallpaper->m_bColorKeyMode = true;
    m_bWallpaperTargetReady = false;
    CLog::Print(GetMainLog(), "Failed to initialize RenderToDesktop object: %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  m_pDesktopWallpaper->m_pCurrentRenderer = pOverlay;
  m_pDesktopWallpaper->m_bActive = true;
  m_pDesktopWallpaper->m_bColorKeyMode = true;

  // A shader beside the program takes precedence over the built-in one.
  LPD3DXBUFFER pCode = nullptr, pErrors = nullptr;
  if (FAILED(D3DXAssembleShaderFromFileA("Overlay.psh", nullptr, nullptr, 0, &pCode, &pErrors))) {
    // The buffers of the failed file attempt are released before the built-in shader reuses the
    // pointers. Its messages are dropped, since having no such file is the ordinary case.
    if (pCode) pCode->Release();
    if (pErrors) pErrors->Release();
    pCode = pErrors = nullptr;
    D3DXAssembleShaderFromResourceA(GetModuleHandleA(nullptr), "Overlay.psh", nullptr, nullptr, 0, &pCode, &pErrors);
  }
  if (pErrors) {
    CLog::Print(GetMainLog(), "%s\n", static_cast<const char*>(pErrors->GetBufferPointer()));
    pErrors->Release();
  }
  if (pCode) {
    if (m_pOverlayShader) m_pOverlayShader->Release();
    m_pOverlayShader = nullptr;
    if (FAILED(m_pd3dDevice->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &m_pOverlayShader)))
      CLog::Print(GetMainLog(), "Failed to create pixel shader.\n");
    pCode->Release();
  } else {
    CLog::Print(GetMainLog(), "Failed to assemble overlay shader.\n");
  }
  // The renderer is told to expect converted pixels only when the shader exists, the same
  // condition under which PresentToDesktop runs the conversion.
  if (m_pOverlayShader) m_pDesktopWallpaper->m_pCurrentRenderer->UseShaderOutput(true);
  return S_OK;
}

// Takes one finished frame to the desktop: converts it with the overlay shader if there is one,
// copies the bound render target to system memory, locks it and gives the pixels to the current
// renderer. After a conversion the scene target is bound again for the next frame.
HRESULT CD3DApplication::PresentToDesktop() {
  // Only the first error is logged, whichever it is, so a fault that repeats every frame does not
  // fill the log. The result code is still returned each time.
  auto fail = [this](HRESULT hr, const char* text) {
    if (!m_bWallpaperErrorLogged) CLog::Print(GetMainLog(), "%s", text);
    m_bWallpaperErrorLogged = true;
    return hr;
  };
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (FAILED(hr)) return fail(hr, "Wallpaper render error: failed to test cooperative level.\n");
  if (!m_pDesktopWallpaper->m_bActive) return fail(E_FAIL, "Wallpaper render error: render to desktop is not initialized.\n");

  IDirect3DSurface9* pReadback = nullptr;
  if (FAILED(hr = m_pWallpaperReadback->GetSurfaceLevel(0, &pReadback)))
    return fail(hr, "Wallpaper render error: failed to lock wallpaper lockable texture.\n");

  bool bConverted = false;
  IDirect3DSurface9* pDepth = nullptr;
  // Every return after this point goes through here so that the surface references are dropped.
  // pDepth is null until the conversion branch fetches it.
  auto release = [&](HRESULT result) {
    if (pDepth) pDepth->Release();
    pReadback->Release();
    return result;
  };
  if (m_pOverlayTarget && m_pOverlayShader) {
    IDirect3DTexture9* pOverlayTexture = m_pOverlayTarget->GetTexture();
    IDirect3DSurface9* pOverlaySurface = nullptr;
    if (!pOverlayTexture || FAILED(hr = pOverlayTexture->GetSurfaceLevel(0, &pOverlaySurface)))
      return release(fail(pOverlayTexture ? hr : E_FAIL, "Wallpaper render error: filed to get overlay render target surface.\n"));
    // This reference is kept until the end, because the same depth surface is bound again when the
    // scene target is restored.
    if (FAILED(hr = m_pd3dDevice->GetDepthStencilSurface(&pDepth))) {
      pOverlaySurface->Release();
      return release(fail(hr, "Wallpaper render error: failed to get depth stencil surface.\n"));
    }
    hr = m_pd3dDevice->SetRenderTarget(0, pOverlaySurface);
    if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(pDepth);
    pOverlaySurface->Release();
    if (FAILED(hr))
      return release(fail(hr, "Wallpaper render error: failed to set render target or set depth stencil surface.\n"));
    CStateManager* pCache = CStateManager::Instance();
    // The pass sets its own shader and states, so they are saved here and put back by PopStates
    // before the next scene.
    pCache->PushStates();
    m_pd3dDevice->BeginScene();
    m_pd3dDevice->SetPixelShader(m_pOverlayShader);
    DXUtil::DrwaRect(m_pd3dDevice, m_backBufferDesc.Width, m_backBufferDesc.Height, m_pWallpaperTarget->GetTexture());
    m_pd3dDevice->EndScene();
    pCache->PopStates();
    bConverted = true;
  }

  IDirect3DSurface9* pTarget = nullptr;
  if (FAILED(hr = m_pd3dDevice->GetRenderTarget(0, &pTarget)))
    return release(fail(hr, "Wallpaper render error: failed to get render target.\n"));
  // The source is the overlay target after a conversion and otherwise whatever target is bound.
  // The copy makes the CPU wait for the graphics card.
  hr = m_pd3dDevice->GetRenderTargetData(pTarget, pReadback);
  pTarget->Release();
  if (FAILED(hr)) return release(fail(hr, "Wallpaper render error: failed to get render target data.\n"));
  D3DLOCKED_RECT locked{};
  if (FAILED(hr = pReadback->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
    return release(fail(hr, "Wallpaper render error: failed to lock rect.\n"));
  DesktopWallpaper& record = *m_pDesktopWallpaper;
  // The pitch goes along because a row can be longer than its pixels: 1366 pixels take 5464 bytes,
  // but the driver may pad the row. The pointer is valid only until UnlockRect, so the renderer
  // must be done with it on return.
  if (record.m_pCurrentRenderer && record.m_bActive)
    hr = record.m_pCurrentRenderer->PresentFrame(static_cast<const BYTE*>(locked.pBits), static_cast<UINT>(locked.Pitch));
  pReadback->UnlockRect();

  // The first call only clears g_bFirstHandOff below; the next one that gets this far sets the key
  // and marks it as set.
  if (!m_bColorKeySet && !g_bFirstHandOff) {
    record.SetColorKey(kWallpaperColorKey);
    m_bColorKeySet = true;
  }
  g_bFirstHandOff = false;

  if (bConverted) {
    IDirect3DTexture9* pSceneTexture = m_pWallpaperTarget->GetTexture();
    IDirect3DSurface9* pScene = nullptr;
    // A separate result is used so that a successful restore does not hide an error from
    // PresentFrame, which is returned at the end.
    HRESULT hrBack = pSceneTexture ? pSceneTexture->GetSurfaceLevel(0, &pScene) : E_FAIL;
    if (FAILED(hrBack)) return release(fail(hrBack, "Wallpaper render error: failed to get wallpaper render texture surface.\n"));
    hrBack = m_pd3dDevice->SetRenderTarget(0, pScene);
    if (SUCCEEDED(hrBack)) hrBack = m_pd3dDevice->SetDepthStencilSurface(pDepth);
    pScene->Release();
    if (FAILED(hrBack))
      return release(fail(hrBack, "Wallpaper render error: failed to restore render target or depth stencil surface.\n"));
  }
  return release(hr);
}
