/*
 * Copies what a monitor currently shows into system memory and has D3DX encode it to disk. The
 * target name is settled first, either the caller's path or the first free number found by probing
 * the pictures folder. The display mode then gives the surface size, and the read and the save
 * follow. Once the surface exists, each way out releases it before throwing or returning.
 */
#include "Reporting/Screenshots.h"

#include <stdexcept>

#include "Platform/D3DX9Tex.h"
#include "Platform/Win32.h"
#include "Utils/Helpers.h"

std::string NextScreenshotPath(const char* prefix) {
  char folder[MAX_PATH] = {};
  // Made when missing, as a fresh Linux home has no pictures folder yet.
  std::string base = SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, TRUE) ? std::string(folder) + "\\"
                                                                                       : std::string("C:\\");
  std::string candidate;
  for (int i = 1; i < 1000; ++i) {
    // The number is padded to at least two digits: 7 gives "07", 123 gives "123".
    candidate = base + prefix + FormatString(" Screenshot %02i.jpg", i);
    if (candidate.size() >= MAX_PATH) candidate.resize(MAX_PATH - 1);
    WIN32_FIND_DATAA found;
    HANDLE hFind = FindFirstFileA(candidate.c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE) return candidate;
    // Only existence matters, so the search handle is closed at once; otherwise each taken number
    // would leak one.
    FindClose(hFind);
  }
  return candidate;
}

int SaveScreenshot(UINT nMonitor, bool bMultiMonitor, IDirect3DDevice9* pDevice, const char* prefix,
                   const char* path) {
  if (!pDevice) throw std::invalid_argument("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
  const std::string file = path ? std::string(path) : NextScreenshotPath(prefix);

  D3DDISPLAYMODE mode{};
  IDirect3D9* pD3D = nullptr;
  if (SUCCEEDED(pDevice->GetDirect3D(&pD3D))) {
    pD3D->GetAdapterDisplayMode(nMonitor, &mode);
    // GetDirect3D added a reference, which must be given back here.
    pD3D->Release();
  }

  IDirect3DSurface9* pSurface = nullptr;
  // The front-buffer read takes a system-memory surface; a scratch surface is refused.
  if (FAILED(pDevice->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &pSurface,
                                                  nullptr)))
    throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
  // nMonitor always chooses the size above, but selects the swap chain only in multi-monitor mode.
  if (FAILED(pDevice->GetFrontBufferData(bMultiMonitor ? nMonitor : 0, pSurface))) {
    pSurface->Release();
    throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed.");
  }
  if (FAILED(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_JPG, pSurface, nullptr, nullptr))) {
    pSurface->Release();
    throw std::runtime_error(FormatString("Function \"Screenshot\": The file \"%s\" could not be created.", file.c_str()));
  }
  pSurface->Release();
  return 0;
}
