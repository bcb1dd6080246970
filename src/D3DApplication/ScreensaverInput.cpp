// Input, exit rules and hotkeys: a screensaver ends on a key, a mouse button, movement away
// from the first position or the loss of activation, once its first frame is drawn; hotkeys
// are tried first. In wallpaper mode the tray commands and desktop messages come before them.

#include <algorithm>
#include <stdexcept>

#include "D3DApplication/ScreensaverApp.h"
#include "Platform/Win32.h"
#include "Reporting/Screenshots.h"
#include "Scene/Camera.h"
#include "Scene/ControlledCamera.h"
#include "Sound/MusicPlayer.h"
#include "Utils/Log.h"

// Routes window messages into closing, muting and reloading, then passes what is left to
// CD3DApplication::HandleMessage. Until a device exists, everything goes straight to
// DefWindowProcA. Keys and buttons walk the m_hotkeys list that RegisterHotkey fills: a callback
// returning true consumes the input, one returning false lets the walk, and in the end the closing
// step, go on. Render sets m_bInputEnabled when it first draws a scene; before that, hotkeys
// already act but a plain key, button or movement closes nothing.
LRESULT CScreensaverApp::HandleMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (!m_pd3dDevice) return DefWindowProcA(hWnd, uMsg, wParam, lParam);
  const bool bFramesToDesktop = m_bWallpaperMode && m_bWallpaperTargetReady;
  if (bFramesToDesktop) {
    if (uMsg == WM_DWMCOMPOSITIONCHANGED) {
      CLog::Print(GetMainLog(), "WM_DWMCOMPOSITIONCHANGED\n");
      ShowTrayNotice("Wallpaper has been stopped.");
      // With this flag clear, Render skips its own StopWallpaper branch, so the notice is not
      // shown twice.
      m_bDeviceObjectsReady = FALSE;
      ShowWindow(m_hMainWnd, SW_HIDE);
      RefreshDesktopWorker();
    } else if (uMsg == WM_COMMAND && wParam < 0x10000) {
      // Only a wParam with a zero high word gets here, as a menu choice has; an accelerator
      // carries 1 there and goes on to HandleWallpaperMessage.
      RunTrayCommand(LOWORD(wParam));
      return 0;
    } else if (HandleWallpaperMessage(hWnd, uMsg, wParam, lParam) == 0) {
      return 0;
    }
  }
  if (m_bDesktopComposition) {
    if (uMsg == WM_DESTROY) RequestClose();
  } else {
    switch (uMsg) {
      case WM_DESTROY:
        RequestClose();
        break;
      case WM_ACTIVATEAPP:
        // A zero wParam means activation is being lost. In wallpaper mode this still closes until
        // the target is ready.
        if (wParam == 0 && !bFramesToDesktop) {
          char title[2048] = {};
          if (HWND hForeground = GetForegroundWindow(); hForeground && GetWindowTextA(hForeground, title, sizeof title) > 0)
            CLog::Print(GetMainLog(), "WM_ACTIVATE received. New foreground window: %s\n", title);
          RequestClose();
        }
        break;
      case WM_SETCURSOR:
        // Returning 1 ends the processing, so the default handler cannot put the class cursor back
        // after it was hidden.
        if (!m_bWallpaperMode && !m_bCursorInFullscreen && !m_bWindowedDevice) SetCursor(nullptr);
        return 1;
      case WM_KEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
        if (!m_bWallpaperMode) OnKeyOrButton(hWnd, uMsg, wParam, lParam);
        break;
      case WM_MOUSEMOVE:
        if (!m_bWallpaperMode) OnMouseMove(hWnd, uMsg, wParam, lParam);
        break;
      case WM_USER:
        OnPowerMute(hWnd, uMsg, wParam, lParam);
        break;
      case WM_SYSCOMMAND:
        // Neither the system's close nor another screensaver.
        if ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_SCREENSAVE) return 0;
        break;
    }
  }
  // The first test keeps an unset id of 0 from matching WM_NULL.
  if (m_nReloadMessage && uMsg == m_nReloadMessage) {
    ReadSettings();
    ReadAutorun();
  }
  return CD3DApplication::HandleMessage(hWnd, uMsg, wParam, lParam);
}

// Tries hotkeys, then the steerable camera, then closes. For a mouse button wParam holds the MK_
// flags, not a virtual key, so a hotkey has to match the message as well as the value.
bool CScreensaverApp::OnKeyOrButton(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
  // With Ctrl held no hotkey acts, so the key closes.
  if (!(GetKeyState(VK_LCONTROL) & 0xF000) && !(GetKeyState(VK_RCONTROL) & 0xF000)) {
    for (const Hotkey& hotkey : m_hotkeys)
      if (hotkey.m_nKey == wParam && hotkey.m_nMessage == uMsg && hotkey.m_callback(hotkey.m_nArgument)) return true;
  }
  // The free-flying camera's keys and buttons steer it.
  if (m_pMainScene && m_pMainScene->m_pCurrentCamera && m_pMainScene->m_pCurrentCamera->m_name == "ControlledCamera")
    if (auto* pCamera = dynamic_cast<CControlledCamera*>(m_pMainScene->m_pCurrentCamera);
        pCamera && pCamera->HandlesKey(static_cast<int>(wParam)))
      return true;
  if (!m_bInputEnabled) return true;
  if (wParam == VK_SNAPSHOT) return false;
  if (!(m_bWallpaperMode && m_bWallpaperTargetReady)) RequestClose();
  return false;
}

bool CScreensaverApp::OnMouseMove(HWND, UINT, WPARAM, LPARAM lParam) {
  if (!m_bInputEnabled) return true;
  if (m_Settings.Get("DisableOnMouseActivate").GetInt() != 0 || (m_bWallpaperMode && m_bWallpaperTargetReady))
    return false;
  // The casts keep the sign: a low word of 0xFFFF becomes -1, not 65535.
  const LONG x = static_cast<SHORT>(LOWORD(lParam)), y = static_cast<SHORT>(HIWORD(lParam));
  // -1 marks a coordinate not yet recorded. After a first move at (400, 300), a repeat of that
  // position changes nothing, while (401, 300) closes.
  if (m_firstMousePos.x == -1) m_firstMousePos.x = x;
  if (m_firstMousePos.y == -1) m_firstMousePos.y = y;
  if (x != m_firstMousePos.x || y != m_firstMousePos.y) RequestClose();
  return false;
}

bool CScreensaverApp::OnPowerMute(HWND, UINT, WPARAM wParam, LPARAM) {
  // Whatever fade was running, the monitor coming back brings the set volumes back.
  const bool bMonitorOff = wParam != 0;
  SetSoundsVolume(bMonitorOff ? 0 : 100, false);
  if (m_pMusicPlayer) {
    const int nMusic = bMonitorOff ? 0 : m_Settings.Get("MusicVolumePercentage").GetInt();
    // The clamp comes before the unsigned cast, which would turn -1 into 4294967295.
    m_pMusicPlayer->m_nVolume = static_cast<uint32_t>(std::max(nMusic, 0));
    const int32_t nTrack = m_pMusicPlayer->m_nCurrentTrack;
    if (nTrack >= 0 && static_cast<size_t>(nTrack) < m_pMusicPlayer->m_tracks.size())
      m_pMusicPlayer->m_tracks[static_cast<size_t>(nTrack)]->SetVolume(static_cast<int32_t>(m_pMusicPlayer->m_nVolume));
  }
  return false;
}

bool CScreensaverApp::OnDebugCameraKey(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM) {
  if (uMsg != WM_KEYDOWN || !m_pMainScene) return false;
  if (wParam == VK_F1) {
    Camera* pCamera = nullptr;
    const auto& objects = m_pMainScene->m_objects;
    // The walk starts at Camera01 and runs on through the entries after it until one is a camera;
    // finding none leaves null, which OnKeyOrButton tests for.
    for (auto it = objects.find("Camera01"); it != objects.end(); ++it)
      if (it->second->GetType() == Object::TYPE_CAMERA) {
        pCamera = static_cast<Camera*>(it->second);
        break;
      }
    m_pMainScene->m_pCurrentCamera = pCamera;
    return true;
  }
  if (wParam == VK_F2) {
    CControlledCamera* pCamera = CreateControlledCamera(m_pMainScene->m_pCurrentCamera);
    pCamera->SetWindow(hWnd);  // input is taken while the pointer is over the render window
    m_pMainScene->m_pCurrentCamera = pCamera;
    return true;
  }
  return false;
}

// While control is enabled this consumes everything it is given, including messages other than key
// presses.
bool CScreensaverApp::OnControlKey(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
  if (*m_Tuning.GetValuePtrWithDefault("EnableControl", 0.0f) <= 0.0f) return false;
  if (uMsg != WM_KEYDOWN) return true;
  if (wParam == VK_ESCAPE) {
    if (m_Tuning.GetRoot().HasChanges()) m_Tuning.SaveToFile("values.txt");
    RequestClose();
  }
  m_Tuning.OnKeyDown(static_cast<int>(wParam));
  return true;
}

bool CScreensaverApp::OnHotkey(UINT nKey) {
  switch (nKey) {
    case VK_F1:
      ShowHotkeyHints();
      return true;
    case 'F':
      if (m_bFpsHotkeyLocked) return false;
      m_bShowFpsChanged = true;
      m_bShowFps = !m_bShowFps;
      return true;
    case 'M':
      SoundObject::ToggleMuteAll();
      if (m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
      return true;
    case 'P':
      // The global timer stands still while the file is written, so saving does not advance its
      // time. Catching the exception lets Resume run after a failed save.
      m_pGlobalTimer->Pause();
      try {
        SaveScreenshot(m_nCurMonitor, m_bEnableMultiMonitorMode, m_pd3dDevice, m_strProductName.c_str(), nullptr);
      } catch (const std::exception& e) {
        CLog::Print(GetMainLog(), "%s\n", e.what());
      }
      m_pGlobalTimer->Resume();
      return true;
    case 'S':
      // As a hotkey callback, the false result lets OnKeyOrButton go on to close, with both flags
      // already set.
      m_bResetBeforeRelease = true;
      m_bOpenSettingsOnExit = true;
      return false;
    case VK_F9:
      return true;
    default:
      return false;
  }
}

// The order of registration is the order in which hotkeys are tried and listed on screen; an empty
// label or description keeps one out of the lists.
void CScreensaverApp::RegisterHotkey(UINT nKey, UINT nMessage, const std::string& label,
                                     const std::string& description, Hotkey::Callback callback, UINT nArgument) {
  m_hotkeys.emplace_back(nKey, nMessage, label, description, std::move(callback), nArgument);
}
