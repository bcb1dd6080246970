// The settings tree, the display mode it chooses and the sampler and render states it sets.

#include "D3DApplication/DXUtil.h"
#include "D3DApplication/ScreensaverApp.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/MapTextureLoading.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

// Device ids whose linear mip filter is not used.
bool IsPointMipDevice(DWORD dwDeviceId) {
  for (DWORD id : {0x0020u, 0x0028u, 0x0029u, 0x002Cu, 0x002Du, 0x00A0u})
    if (dwDeviceId == id) return true;
  return false;
}

}  // namespace

// Defaults go in first and the registry is loaded over them, so after a failed load the defaults
// remain and the result is still S_OK. The reload message in HandleMessage runs this again on the
// same tree.
HRESULT CScreensaverApp::ReadSettings() {
  CLog::Print(GetMainLog(), "Reading m_Settings\n");
  SetDefaultSettings();
  // Logged before the registry is read, so this is the value the tree already held.
  if (m_Settings.HasValue("GraphicsQuality", NodeValue::TYPE_INT))
    CLog::Print(GetMainLog(), "Autodetected graphics quality: %i\n", m_Settings.Get("GraphicsQuality").GetInt());
  // The key path is cut to its first 199 characters.
  const std::string key = ("Software\\Quillmere\\" + m_strScreensaverName).substr(0, 199);
  if (!m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, key)) CLog::Print(GetMainLog(), "Warning: Can't load m_Settings!\n");
  return S_OK;
}

// Overwrites just the entries named here; others in the tree keep their values through a reload.
// The 4 for MonitorAspectRatio makes GetMonitorAspectRatio ask the adapter.
void CScreensaverApp::SetDefaultSettings() {
  m_Settings.Get("EnableMultiMonitorMode") = NodeValue(1);
  m_Settings.Get("ShowBlackScreens") = NodeValue(1);
  m_Settings.Get("ShowFPS") = NodeValue(0);
  m_Settings.Get("GammaControl") = NodeValue(50);
  m_Settings.Get("DisableOnMouseActivate") = NodeValue(1);
  m_Settings.Get("SoundsVolumePercentage") = NodeValue(100);
  m_Settings.Get("MusicVolumePercentage") = NodeValue(100);
  m_Settings.Get("DisableSound") = NodeValue(0);
  m_Settings.Get("DisableMusic") = NodeValue(0);
  m_Settings.Get("MonitorAspectRatio") = NodeValue(4);
  m_Settings.Get("WidescreenMode") = NodeValue(0);
  m_Settings.Get("HighQualityTextures") = NodeValue(1);
}

// The order matters: SelectDisplayMode takes its size and format from the settings that
// ReadSettings has just filled.
HRESULT CScreensaverApp::SetupGraphicsQuality() {
  ReadSettings();
  if (m_Settings.HasValue("GraphicsQuality", NodeValue::TYPE_INT))
    CLog::Print(GetMainLog(), "Setting graphics quality: %i\n", m_Settings.Get("GraphicsQuality").GetInt());
  m_bWindowedDevice = static_cast<BOOL>(*m_Tuning.GetValuePtr("Windowed"));
  if (m_bWallpaperMode) {
    CLog::Print(GetMainLog(), "Switching to windowed mode\n");
    // Comes after the tuning value is read, so wallpaper mode wins whatever "Windowed" says.
    m_bWindowedDevice = TRUE;
  }
  SelectDisplayMode(m_nCurMonitor);
  return S_OK;
}

void CScreensaverApp::SelectDisplayMode(DWORD n) {
  D3DAdapterInfo& adapter = m_adapters[n];
  adapter.dwCurrentDevice = 0;

  // Looks for a value of this adapter first and then for the shared one: for n = 1, "ModeWidth1"
  // and then "ModeWidth".
  auto read = [&](const char* name) { return m_Settings.GetOr(FormatString("%s%u", name, n), name).GetInt(); };
  const int bUseDesktop = read("UseDesktopRes");
  D3DDISPLAYMODE mode{static_cast<UINT>(read("ModeWidth")), static_cast<UINT>(read("ModeHeight")), 0,
                      static_cast<D3DFORMAT>(read("ModeFormat"))};
  // Wallpaper mode takes the desktop's own mode even if the settings ask for another. Without
  // m_pD3D the stored values stand.
  if ((bUseDesktop || m_bWallpaperMode) && m_pD3D) m_pD3D->GetAdapterDisplayMode(n, &mode);
  // Device 0 was made current above, so the mode index has to be stored in that same device entry.
  adapter.devices[0].dwCurrentMode = FindModeIndex(n, mode.Width, mode.Height, mode.Format);

  // Stays empty if no monitor belongs to this adapter; the name is used only in the log.
  const char* monitor = "";
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    if (m_monitors[i].iAdapter == static_cast<int32_t>(n)) {
      monitor = m_monitors[i].strMonitorName;
      break;
    }
  }
  const char* formatName = GetFormatName(mode.Format);
  CLog::Print(GetMainLog(), "Monitor %s:\n", monitor);
  CLog::Print(GetMainLog(), bUseDesktop ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n",
              mode.Width, mode.Height, formatName);
  CLog::Print(GetMainLog(), "Supported texture formats for %s:\n", formatName);
  LogTextureFormats(0, mode.Format);
  CLog::Print(GetMainLog(), "Supported depth/stencil buffer formats for %s:\n", formatName);
  LogDepthFormats(mode.Format);
  CLog::Print(GetMainLog(), "Supported render target texture formats for %s:\n", formatName);
  LogTextureFormats(D3DUSAGE_RENDERTARGET, mode.Format);
  CLog::Print(GetMainLog(), "\n");
}

// Picks the best filter the device reports, from anisotropic through linear to point, separately
// for enlarging and shrinking. Where none is reported, the sampler keeps its state.
void CScreensaverApp::SetTextureFiltering() {
  CStateManager* pStates = CStateManager::Instance();
  const DWORD F = m_deviceCaps.TextureFilterCaps;
  for (DWORD s = 0; s < 8; ++s) {
    const bool A = m_Settings.Get("DisableAnisotropicFiltering").GetInt() == 0;
    if (A && (F & D3DPTFILTERCAPS_MAGFANISOTROPIC))
      pStates->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
    else if (F & D3DPTFILTERCAPS_MAGFLINEAR)
      pStates->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    else if (F & D3DPTFILTERCAPS_MAGFPOINT)
      pStates->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    if (A && (F & D3DPTFILTERCAPS_MINFANISOTROPIC))
      pStates->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    else if (F & D3DPTFILTERCAPS_MINFLINEAR)
      pStates->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    else if (F & D3DPTFILTERCAPS_MINFPOINT)
      pStates->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  }
  if (m_deviceCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
    // Zero means no choice was made, and the mip filter is then left alone. A listed device that
    // reports both linear and point mip filters gets point; the id tested is that of adapter 0.
    DWORD dwMip = 0;
    if ((F & D3DPTFILTERCAPS_MIPFLINEAR) && !IsPointMipDevice(m_adapters[0].d3dAdapterIdentifier.DeviceId))
      dwMip = D3DTEXF_LINEAR;
    else if (F & D3DPTFILTERCAPS_MIPFPOINT)
      dwMip = D3DTEXF_POINT;
    if (dwMip)
      for (DWORD s = 0; s < 8; ++s) pStates->SetSamplerState(s, D3DSAMP_MIPFILTER, dwMip);
  }

  // Keeps normals at unit length after a scaling world matrix, which would otherwise change the
  // lighting.
  pStates->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  pStates->SetRenderState(D3DRS_DITHERENABLE, FALSE);
  pStates->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
  pStates->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  pStates->SetRenderState(D3DRS_LIGHTING, TRUE);
  pStates->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Source alpha and its inverse give the usual transparency: at alpha 0.25, a quarter of the new
  // colour is mixed with three quarters of the old.
  pStates->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pStates->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  pStates->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pStates->SetRenderState(D3DRS_CLIPPING, TRUE);
  pStates->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
  // With GREATER and a reference of 0, fully transparent pixels are dropped before they reach the
  // colour or depth buffer, while an alpha of 1 out of 255 still passes.
  pStates->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  pStates->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  pStates->SetRenderState(D3DRS_ALPHAREF, 0);

  // The tuning value is truncated to a whole number, and all four texture kinds share it.
  const int32_t nMips = static_cast<int32_t>(*m_Tuning.GetValuePtr("MipMapNumber"));
  MapMipLevels& mips = GetMapMipLevels();
  mips.colour = mips.light = mips.combined = mips.alpha = nMips;
}
