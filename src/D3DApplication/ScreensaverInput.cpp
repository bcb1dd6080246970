// Input, exit rules and hotkeys.

#include "D3DApplication/ScreensaverApp.h"

LRESULT CScreensaverApp::HandleMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (m_nReloadMessage && uMsg == m_nReloadMessage) ReadSettings();
  return CD3DApplication::HandleMessage(hWnd, uMsg, wParam, lParam);
}

bool CScreensaverApp::OnKeyOrButton(HWND, UINT, WPARAM, LPARAM) { return false; }
bool CScreensaverApp::OnMouseMove(HWND, UINT, WPARAM, LPARAM) { return false; }
bool CScreensaverApp::OnPowerMute(HWND, UINT, WPARAM, LPARAM) { return false; }
bool CScreensaverApp::OnDebugCameraKey(HWND, UINT, WPARAM, LPARAM) { return false; }
bool CScreensaverApp::OnControlKey(HWND, UINT, WPARAM, LPARAM) { return false; }
bool CScreensaverApp::OnHotkey(UINT) { return false; }

void CScreensaverApp::RegisterHotkey(UINT nKey, UINT nMessage, const std::string& label,
                                     const std::string& description, Hotkey::Callback callback, UINT nArgument) {
  m_hotkeys.emplace_back(nKey, nMessage, label, description, std::move(callback), nArgument);
}
