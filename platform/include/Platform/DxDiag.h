#pragma once
// The DirectX diagnostics provider: CoCreateInstance(CLSID_DxDiagProvider) once the caller links
// platform_dxdiag. Its tree holds what the layer knows of the machine's display devices: the
// root container's child "DxDiag_DisplayDevices" has one child per video controller of the WMI
// layer, named "0", "1", ..., with the text properties "szKeyDeviceID" (the display device's
// DeviceID) and "szDisplayMemoryEnglish" ("<n> MB", "n/a" when the size is unknown).

#include "Platform/Com.h"
#include "Platform/OleAuto.h"

#define DXDIAG_DX9_SDK_VERSION 111

struct DXDIAG_INIT_PARAMS {
  DWORD dwSize;                 // sizeof(DXDIAG_INIT_PARAMS)
  DWORD dwDxDiagHeaderVersion;  // DXDIAG_DX9_SDK_VERSION
  BOOL bAllowWHQLChecks;        // accepted; no check is made
  LPVOID pReserved;             // null
};

struct IDxDiagContainer : IUnknown {
  // The number of child containers.
  virtual HRESULT GetNumberOfChildContainers(DWORD* count) = 0;
  // Writes child index's name; E_INVALIDARG past the end, DXDIAG_E_INSUFFICIENT_BUFFER when
  // chars cannot hold it with its zero.
  virtual HRESULT EnumChildContainerNames(DWORD index, LPWSTR name, DWORD chars) = 0;
  // The child of that name (a reference the caller releases); E_INVALIDARG when there is none.
  virtual HRESULT GetChildContainer(LPCWSTR name, IDxDiagContainer** child) = 0;
  // The number of properties.
  virtual HRESULT GetNumberOfProps(DWORD* count) = 0;
  // Writes property index's name, as EnumChildContainerNames does.
  virtual HRESULT EnumPropNames(DWORD index, LPWSTR name, DWORD chars) = 0;
  // The property's value into value (cleared first; the caller clears it after use);
  // E_INVALIDARG when there is no such property.
  virtual HRESULT GetProp(LPCWSTR name, VARIANT* value) = 0;

 protected:
  ~IDxDiagContainer() = default;
};

struct IDxDiagProvider : IUnknown {
  // Gathers the information; E_INVALIDARG for a wrong size or header version.
  virtual HRESULT Initialize(DXDIAG_INIT_PARAMS* params) = 0;
  // The root container; CO_E_NOTINITIALIZED before Initialize.
  virtual HRESULT GetRootContainer(IDxDiagContainer** root) = 0;

 protected:
  ~IDxDiagProvider() = default;
};

#define DXDIAG_E_INSUFFICIENT_BUFFER FB_HR(0x8007007A)

extern const CLSID CLSID_DxDiagProvider;
extern const IID IID_IDxDiagProvider;
extern const IID IID_IDxDiagContainer;
