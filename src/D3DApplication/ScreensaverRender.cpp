// Frame rendering and overlays.

#include "D3DApplication/ScreensaverApp.h"
#include "D3DApplication/StateManager.h"

HRESULT CScreensaverApp::Render() {
  if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, m_clearColor, 1.0f, 0);
    m_bInputEnabled = true;
    UpdateAndRenderScene();
    m_pd3dDevice->EndScene();
  }
  return S_OK;
}

void CScreensaverApp::DrawLoadingScreen(UINT nSteps) { m_nLoadingIndex += nSteps; }
void CScreensaverApp::DrawHelp(D3DCOLOR, float, float, float) {}
int CScreensaverApp::GetHintsAlpha() { return 0; }
void CScreensaverApp::ShowHotkeyHints() {}

float CScreensaverApp::GetMonitorAspectRatio() {
  switch (m_Settings.Get("MonitorAspectRatio").GetInt()) {
    case 0: return 1.25f;
    case 1: return 4.0f / 3.0f;
    case 2: return 16.0f / 9.0f;
    case 3: return 1.6f;
    case 4: {
      D3DDISPLAYMODE mode{};
      if (m_pD3D && SUCCEEDED(m_pD3D->GetAdapterDisplayMode(m_nCurMonitor, &mode)) && mode.Height)
        return static_cast<float>(mode.Width) / static_cast<float>(mode.Height);
      return m_fAspectRatio;
    }
    case 5: return 7.0f / 3.0f;
    default: return m_fAspectRatio;
  }
}
