// The frame copy to the other heads, the device cursor and the video-memory queries of
// CD3DApplication.

#include <cwchar>
#include <vector>

#include "D3DApplication/d3dapp.h"
#include "Platform/Wmi.h"
#include "Utils/Log.h"

// Draws the finished main picture on the remaining heads. With additional swap chains, chain 0 is
// the main one and the others come from the stored array in head order, skipping the current
// monitor; otherwise each head of the adapter group is reached by its index on the device. A head
// whose chain or back buffer can't be had is logged and skipped. The result is that of the last
// StretchRect, or S_OK if none ran.
HRESULT CD3DApplication::CopyToOtherHeads() {
  IDirect3DSwapChain9* pMainChain = nullptr;
  // GetSwapChain and GetBackBuffer each add a reference, so both objects are released on the early
  // returns as well as at the end.
  HRESULT hr = m_pd3dDevice->GetSwapChain(m_nAdditionalSwapChains ? 0 : m_nCurMonitor, &pMainChain);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pd3dDevice->GetSwapChain FAILED: %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  IDirect3DSurface9* pSource = nullptr;
  if (FAILED(hr = pMainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pSource))) {
    CLog::Print(GetMainLog(), "pMainSwapChain->GetBackBuffer FAILED: %s\n", DXGetErrorStringA(hr));
    pMainChain->Release();
    return hr;
  }
  D3DSURFACE_DESC source{};
  pSource->GetDesc(&source);
  const D3DTEXTUREFILTERTYPE filter =
      (m_deviceCaps.StretchRectFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR)) ? D3DTEXF_LINEAR
                                                                                                       : D3DTEXF_POINT;
  const UINT nHeads = m_nAdditionalSwapChains ? m_pD3D->GetAdapterCount() : m_deviceCaps.NumberOfAdaptersInGroup;
  uint16_t nNextChain = 0;
  HRESULT hrCopy = S_OK;  // a skipped head does not change what the copies reported
  for (UINT i = 0; i < nHeads; ++i) {
    if (i == m_nCurMonitor) continue;
    IDirect3DSwapChain9* pChain = nullptr;
    // A stored chain is borrowed from the array and must keep its reference; one fetched from the
    // device is owned by this pass and is released before the next head.
    const bool bStored = nNextChain < m_nAdditionalSwapChains;
    if (bStored) {
      pChain = m_pAdditionalSwapChains[nNextChain++];
    } else if (FAILED(hr = m_pd3dDevice->GetSwapChain(i, &pChain))) {
      CLog::Print(GetMainLog(), "m_pd3dDevice->GetSwapChain FAILED: %s\n", DXGetErrorStringA(hr));
      continue;
    }
    IDirect3DSurface9* pDest = nullptr;
    if (FAILED(hr = pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pDest))) {
      CLog::Print(GetMainLog(), "pSwapChain->GetBackBuffer FAILED: %s\n", DXGetErrorStringA(hr));
      if (!bStored) pChain->Release();
      continue;
    }
    D3DSURFACE_DESC dest{};
    pDest->GetDesc(&dest);
    // Crop the main picture to the head's aspect so it fills the head without bars.
    const float sw = static_cast<float>(source.Width), sh = static_cast<float>(source.Height);
    const float dw = static_cast<float>(dest.Width), dh = static_cast<float>(dest.Height);
    RECT rc{};
    // This is the width of the source strip that has the head's aspect at full source height. A
    // 1920x1080 picture for a 1280x1024 head gives 1080 / 1024 * 1280 = 1350, so columns 285 to
    // 1635 are copied.
    const float w = sh / dh * dw;
    if (sw > w) {
      rc.left = static_cast<LONG>((sw - w) * 0.5f);
      rc.right = static_cast<LONG>(rc.left + w);
      rc.top = 0;
      rc.bottom = static_cast<LONG>(source.Height);
    } else {
      // The source is too narrow for the head here, so rows are cut instead. A 1280x1024 picture
      // for a 1920x1080 head keeps 720 rows, from 152 to 872.
      const float h = sw / dw * dh;
      rc.top = static_cast<LONG>((sh - h) * 0.5f);
      rc.bottom = static_cast<LONG>(rc.top + h);
      rc.left = 0;
      rc.right = static_cast<LONG>(source.Width);
    }
    hrCopy = hr = m_pd3dDevice->StretchRect(pSource, &rc, pDest, nullptr, filter);
    // An additional swap chain shows its back buffer through its own Present; the chains of an
    // adapter group go out with the device's Present.
    if (bStored) pChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    if (FAILED(hr)) CLog::Print(GetMainLog(), "m_pd3dDevice->StretchRect FAILED: %s\n", DXGetErrorStringA(hr));
    pDest->Release();
    if (!bStored) pChain->Release();
  }
  pSource->Release();
  pMainChain->Release();
  return hrCopy;
}

// Turns an icon into an A8R8G8B8 surface and makes it the device's cursor, keeping the hot spot.
// The result stays E_FAIL until both bitmaps have been read; after that it is the result of the
// Direct3D calls.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* pDevice, HICON hCursor) {
  ICONINFO info{};
  // GetIconInfo creates new bitmaps that the caller owns, which is why the clean-up below deletes
  // them whatever happened in between.
  if (!GetIconInfo(hCursor, &info)) return E_FAIL;
  HRESULT hr = E_FAIL;
  IDirect3DSurface9* pSurface = nullptr;
  HDC hDC = nullptr;
  BITMAP mask{};
  // Without a colour bitmap the mask holds the AND mask above the image, at twice the height.
  const bool bColor = info.hbmColor != nullptr;
  if (GetObjectA(info.hbmMask, sizeof mask, &mask) && mask.bmWidth > 0 && mask.bmHeight > 0) {
    const UINT w = static_cast<UINT>(mask.bmWidth);
    // A monochrome 32x32 cursor has a 32x64 mask, so half the mask's height is the cursor's
    // height.
    const UINT h = static_cast<UINT>(bColor ? mask.bmHeight : mask.bmHeight / 2);
    std::vector<DWORD> maskBits(static_cast<size_t>(w) * mask.bmHeight), colorBits;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = mask.bmWidth;
    // A positive height asks GetDIBits for bottom-up rows, and 32 bits a pixel make a row exactly
    // w words without padding. The row arithmetic below relies on both.
    bi.bmiHeader.biHeight = mask.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    hDC = CreateCompatibleDC(nullptr);
    bool bRead = h > 0 && hDC &&
                 GetDIBits(hDC, info.hbmMask, 0, mask.bmHeight, maskBits.data(), &bi, DIB_RGB_COLORS) == mask.bmHeight;
    if (bRead && bColor) {
      colorBits.resize(static_cast<size_t>(w) * h);
      bi.bmiHeader.biHeight = static_cast<LONG>(h);
      bRead = GetDIBits(hDC, info.hbmColor, 0, h, colorBits.data(), &bi, DIB_RGB_COLORS) == static_cast<int>(h);
    }
    if (bRead) {
      hr = pDevice->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &pSurface, nullptr);
      D3DLOCKED_RECT lr{};
      if (SUCCEEDED(hr) && SUCCEEDED(hr = pSurface->LockRect(&lr, nullptr, 0))) {
        // Rows come bottom-up: the mask's top row is its last, a monochrome image's lies h rows below.
        const size_t nMaskRows = static_cast<size_t>(mask.bmHeight);
        for (UINT y = 0; y < h; ++y) {
          // The surface's pitch is in bytes and may exceed w * 4, so each row is addressed from
          // the start of the surface.
          auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch);
          // For a monochrome 32x32 cursor, y = 0 takes mask row 63 and image row 31; with a colour
          // bitmap both come from row h - 1.
          const DWORD* maskRow = &maskBits[(nMaskRows - 1 - y) * w];
          const DWORD* colorRow = bColor ? &colorBits[static_cast<size_t>(h - 1 - y) * w] : &maskBits[(h - 1 - y) * w];
          // A white mask pixel lets the screen through and becomes fully transparent; a black one
          // takes the image's colour with alpha 255. The colour bitmap's own top byte is ignored.
          for (UINT x = 0; x < w; ++x)
            row[x] = (maskRow[x] & 0x00FFFFFFu) ? 0u : 0xFF000000u | (colorRow[x] & 0x00FFFFFFu);
        }
        // The surface has to be unlocked before the device can read it for the cursor.
        pSurface->UnlockRect();
        hr = pDevice->SetCursorProperties(info.xHotspot, info.yHotspot, pSurface);
      }
    }
  }
  if (pSurface) pSurface->Release();
  if (hDC) DeleteDC(hDC);
  DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return hr;
}

// Prefers the stored adapter memory; -1 and 0 both count as unknown and lead to the DirectDraw
// query, and 0 is returned if that fails too.
UINT CD3DApplication::GetVideoMemorySize() {
  if (m_nAdapterRam != -1 && m_nAdapterRam != 0) return static_cast<UINT>(m_nAdapterRam);
  DWORD dwTotal = 0;
  return SUCCEEDED(platform::GetAvailableVidMem(DDSCAPS_VIDEOMEMORY, &dwTotal)) ? dwTotal : 0;
}

// Finds the display device whose name equals the monitor's and writes its device ID. The caller's
// buffer must hold 512 characters, the limit passed to the conversion.
HRESULT DirectDrawDeviceForMonitor(HMONITOR hMonitor, WCHAR* wszDeviceId) {
  // The layer has no DirectDraw device list; the device it would name is the monitor's own.
  MONITORINFOEXA info{};
  // This size tells GetMonitorInfoA that the extended structure is passed, the one that has the
  // device name compared below.
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(hMonitor, &info)) return E_FAIL;
  DISPLAY_DEVICEA device{};
  device.cb = sizeof device;
  for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); ++i) {
    if ((device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) ||
        !(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) || _stricmp(device.DeviceName, info.szDevice) != 0)
      continue;
    return MultiByteToWideChar(CP_ACP, 0, device.DeviceID, -1, wszDeviceId, 512) ? S_OK : E_FAIL;
  }
  return E_FAIL;
}

// Reports the memory of the first controller whose PNP ID contains the monitor's device ID,
// looking at no more than ten. The output is 0 when E_FAIL is returned.
HRESULT GetAdapterMemoryFromWmi(HMONITOR hMonitor, DWORD* pdwAdapterRam) {
  // Without a device ID the empty text matches the first controller: a machine with one card
  // still learns its memory.
  WCHAR wszDeviceId[512] = {};
  DirectDrawDeviceForMonitor(hMonitor, wszDeviceId);
  *pdwAdapterRam = 0;
  const std::vector<platform::VideoController> controllers = platform::VideoControllers();
  for (size_t i = 0; i < controllers.size() && i < 10; ++i) {
    const platform::VideoController& controller = controllers[i];
    WCHAR wszPnpId[512] = {};
    MultiByteToWideChar(CP_ACP, 0, controller.PNPDeviceID.c_str(), -1, wszPnpId, 512);
    // The match is a case-sensitive substring search, since a PNP ID can carry an instance part
    // after the device ID.
    if (std::wcsstr(wszPnpId, wszDeviceId)) {
      *pdwAdapterRam = controller.AdapterRAM;
      return S_OK;
    }
  }
  return E_FAIL;
}
