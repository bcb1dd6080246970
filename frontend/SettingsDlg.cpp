#include "SettingsDlg.h"

#include <cstring>

#include "ProductNames.h"
#include "Platform/Registry.h"
#include "Reporting/GoogleAnalytics4.h"

CSettingsDlg::CSettingsDlg() { std::memset(&m_d3dCaps, 0, sizeof m_d3dCaps); }

CSettingsDlg::~CSettingsDlg() = default;

int CSettingsDlg::LoadSettings() {
  if (IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION)) {
    pD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_d3dCaps);
    pD3D->GetAdapterIdentifier(0, 0, &m_monitors[0].AdapterIdentifier);
    pD3D->Release();
  }
  ApplyHardwareDefaults();
  m_settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, kSettingsKey);
  return 0;
}

std::shared_ptr<GoogleAnalytics4>& FrontendAnalytics() {
  static std::shared_ptr<GoogleAnalytics4> pAnalytics;
  return pAnalytics;
}
