// The frame copy to the other heads and the video-memory queries of CD3DApplication.

#include <cwchar>

#include "D3DApplication/d3dapp.h"
#include "Platform/Wmi.h"
#include "Utils/Log.h"

HRESULT CD3DApplication::CopyToOtherHeads() {
  IDirect3DSwapChain9* pMainChain = nullptr;
  HRESULT hr = m_pd3dDevice->GetSwapChain(m_nAdditionalSwapChains ? 0 : m_nCurMonitor, &pMainChain);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pd3dDevice->GetSwapChain FAILED: %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  IDirect3DSurface9* pSource = nullptr;
  if (FAILED(hr = pMainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pSource))) {
    CLog::Print(GetMainLog(), "pMainChain->GetBackBuffer FAILED: %s\n", DXGetErrorStringA(hr));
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
  for (UINT i = 0; i < nHeads; ++i) {
    if (i == m_nCurMonitor) continue;
    IDirect3DSwapChain9* pChain = nullptr;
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
    const float w = sh / dh * dw;
    if (sw > w) {
      rc.left = static_cast<LONG>((sw - w) * 0.5f);
      rc.right = static_cast<LONG>(rc.left + w);
      rc.top = 0;
      rc.bottom = static_cast<LONG>(source.Height);
    } else {
      const float h = sw / dw * dh;
      rc.top = static_cast<LONG>((sh - h) * 0.5f);
      rc.bottom = static_cast<LONG>(rc.top + h);
      rc.left = 0;
      rc.right = static_cast<LONG>(source.Width);
    }
    hr = m_pd3dDevice->StretchRect(pSource, &rc, pDest, nullptr, filter);
    if (bStored) pChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    if (FAILED(hr)) CLog::Print(GetMainLog(), "m_pd3dDevice->StretchRect FAILED: %s\n", DXGetErrorStringA(hr));
    pDest->Release();
    if (!bStored) pChain->Release();
  }
  pSource->Release();
  pMainChain->Release();
  return hr;
}

UINT CD3DApplication::GetVideoMemorySize() {
  if (m_nAdapterRam != -1 && m_nAdapterRam != 0) return static_cast<UINT>(m_nAdapterRam);
  DWORD dwTotal = 0;
  return SUCCEEDED(platform::GetAvailableVidMem(DDSCAPS_VIDEOMEMORY, &dwTotal)) ? dwTotal : 0;
}

HRESULT DirectDrawDeviceForMonitor(HMONITOR hMonitor, WCHAR* wszDeviceId) {
  // The layer has no DirectDraw device list; the device it would name is the monitor's own.
  MONITORINFOEXA info{};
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

HRESULT GetAdapterMemoryFromWmi(HMONITOR hMonitor, DWORD* pdwAdapterRam) {
  WCHAR wszDeviceId[512] = {};
  const bool bFound = SUCCEEDED(DirectDrawDeviceForMonitor(hMonitor, wszDeviceId));
  *pdwAdapterRam = 0;
  if (!bFound) return E_FAIL;
  for (const platform::VideoController& controller : platform::VideoControllers()) {
    WCHAR wszPnpId[512] = {};
    MultiByteToWideChar(CP_ACP, 0, controller.PNPDeviceID.c_str(), -1, wszPnpId, 512);
    if (std::wcsstr(wszPnpId, wszDeviceId)) {
      *pdwAdapterRam = controller.AdapterRAM;
      return S_OK;
    }
  }
  return E_FAIL;
}
