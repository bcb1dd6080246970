// Running the animated wallpaper once it is on the desktop: stop, start, restart, close, the
// pause while a screensaver runs, another instance's quit request and the watch on the desktop
// wallpaper.

#include "D3DApplication/ScreensaverApp.h"
#include "D3DApplication/DesktopWallpaper.h"
#include "Platform/Termination.h"
#include "Platform/Win32.h"
#include "Sound/MusicPlayer.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

const char kScreensaverMutex[] = "Quillmere Screensaver mutex";

// Time of the last pause check in timeGetTime milliseconds, valid once g_bPauseCheckStarted is
// set.
DWORD g_dwLastPauseCheck = 0;
bool g_bPauseCheckStarted = false;

}  // namespace

// Mutes by toggling, so each call needs a matching RestoreWallpaperSounds before the next one; a
// second toggle would bring the sound back. The deferred flags record which of the two was
// toggled. Pass the same bTrackByTrack to both calls.
void CScreensaverApp::SilenceWallpaperSounds(bool bTrackByTrack) {
  if (m_bSoundActive && IsSoundsInWallpaper()) {
    SoundObject::ToggleMuteAll();
    m_bSoundsToggleDeferred = true;
  }
  if (m_pMusicPlayer && IsMusicInWallpaper()) {
    if (bTrackByTrack)
      for (MusicTrack* pTrack : m_pMusicPlayer->m_tracks) pTrack->ToggleMute();
    else
      m_pMusicPlayer->ToggleMute();
    m_bMusicToggleDeferred = true;
  }
}

// Toggles back only what SilenceWallpaperSounds marked, so calling it with nothing silenced
// changes nothing.
void CScreensaverApp::RestoreWallpaperSounds(bool bTrackByTrack) {
  if (m_bSoundActive && IsSoundsInWallpaper() && m_bSoundsToggleDeferred) {
    SoundObject::ToggleMuteAll();
    m_bSoundsToggleDeferred = false;
  }
  if (m_pMusicPlayer && IsMusicInWallpaper() && m_bMusicToggleDeferred) {
    if (bTrackByTrack)
      for (MusicTrack* pTrack : m_pMusicPlayer->m_tracks) pTrack->ToggleMute();
    else
      m_pMusicPlayer->ToggleMute();
    m_bMusicToggleDeferred = false;
  }
}

// Clears the ready flag first, then gives the desktop back: overlay mode restores the saved
// settings and switches composition on if it is off, composition mode hides the window and has the
// desktop repaint.
void CScreensaverApp::StopWallpaper() {
  m_bDeviceObjectsReady = FALSE;
  if (m_pDesktopWallpaper && m_pDesktopWallpaper->m_bActive) {
    m_pDesktopWallpaper->RestoreDesktopSettings();
    BOOL bComposition = FALSE;
    if (FAILED(DwmIsCompositionEnabled(&bComposition)) || bComposition != TRUE)
      DwmEnableComposition(DWM_EC_ENABLECOMPOSITION);
  } else if (m_bDesktopComposition) {
    ShowWindow(m_hMainWnd, SW_HIDE);
    RefreshDesktopWorker();
  }
  SilenceWallpaperSounds(true);
}

void CScreensaverApp::StartWallpaper() {
  BOOL bComposition = FALSE;
  const bool bCompositionOn = SUCCEEDED(DwmIsCompositionEnabled(&bComposition)) && bComposition > 0;
  CLog::Print(GetMainLog(), "Start wallpaper: composition %s\n", bCompositionOn ? "Enabled" : "Disabled");
  // A tray start ends a pause: the resume step must not bring back a wallpaper stopped later.
  m_bWallpaperPaused = FALSE;
  D3DDISPLAYMODE mode{};
  if (m_pD3D) m_pD3D->GetAdapterDisplayMode(m_nCurMonitor, &mode);
  const D3DDISPLAYMODE& desktop = m_adapters[m_nCurMonitor].d3ddmDesktop;
  // A display mode that differs from the recorded desktop, say 1280x720 instead of 1920x1080, or
  // lost composition cannot be resumed in place, so a new process takes over. Without m_pD3D the
  // mode stays zero and normally leads here too.
  if (mode.Width != desktop.Width || mode.Height != desktop.Height || (m_bDesktopComposition && !bCompositionOn)) {
    RestartWallpaper();
  } else {
    m_pGlobalTimer->SetTime(m_pGlobalTimer->GetTime());
    m_bDeviceObjectsReady = TRUE;
    if (m_pDesktopWallpaper && m_pDesktopWallpaper->m_bActive) {
      // Saved afresh: a picture, style or colour the user chose while stopped is what the next
      // stop gives back, not the one from before the first start.
      m_pDesktopWallpaper->SaveDesktopSettings();
      m_pDesktopWallpaper->ApplyBackgroundWallpaper();
      m_pDesktopWallpaper->SetColorKey(kWallpaperColorKey);
      BOOL bOn = FALSE;
      // Overlay mode runs with composition off, and StopWallpaper had switched it on.
      if (SUCCEEDED(DwmIsCompositionEnabled(&bOn)) && bOn) DwmEnableComposition(DWM_EC_DISABLECOMPOSITION);
    } else if (m_bDesktopComposition) {
      ShowWindow(m_hMainWnd, SW_SHOWNA);
      RefreshDesktopWorker();
    }
  }
  RestoreWallpaperSounds(true);
}

void CScreensaverApp::RestartWallpaper() {
  std::string command = GetAutorunCommand();
  CLog::Print(GetMainLog(), "Restarting %s ... ", command.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CLog::Print(GetMainLog(), "succeeded\n");
    // Closing the handles does not end the new process; it only drops this one's references.
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  } else {
    CLog::Print(GetMainLog(), "failed (%u)\n", GetLastError());
    ShellExecuteA(GetDesktopWindow(), "open", command.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  GetMainLog().Close();
  m_bDeviceObjectsReady = FALSE;
  // Posted, not sent, so the caller finishes before the window closes. This instance closes even
  // if both ways of starting a new one failed.
  PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
}

// Quit requests are checked on every call, the screensaver pause only in wallpaper mode and about
// once a second.
void CScreensaverApp::ServiceFrame() {
  if (m_hQuitEvent && WaitForSingleObject(m_hQuitEvent, 0) == WAIT_OBJECT_0) RequestClose();
  if (!m_bTerminationTaken && platform::TerminationRequested()) {
    m_bTerminationTaken = true;
    CLog::Print(GetMainLog(), "SIGTERM received\n");
    RequestClose();
  }
  if (!m_bWallpaperMode) return;
  const DWORD dwNow = timeGetTime();
  if (!g_bPauseCheckStarted) {
    g_bPauseCheckStarted = true;
    g_dwLastPauseCheck = dwNow;
  }
  // The unsigned difference survives the timer's wrap: 200 - 4294967000 gives 496.
  if (dwNow - g_dwLastPauseCheck <= 1000) return;
  // The end of a pause is tested before a new one is taken, so a pause lasts at least until the
  // next check. The mutex exists while the screensaver runs; failing to open it counts as its end.
  if (m_bWallpaperPaused && !m_bDeviceObjectsReady) {
    if (HANDLE hMutex = OpenMutexA(SYNCHRONIZE, TRUE, kScreensaverMutex)) {
      CloseHandle(hMutex);
    } else {
      m_pGlobalTimer->SetTime(m_pGlobalTimer->GetTime());
      m_bDeviceObjectsReady = TRUE;
      RestoreWallpaperSounds(false);
      m_bWallpaperPaused = FALSE;
    }
  }
  if (m_hPauseEvent && WaitForSingleObject(m_hPauseEvent, 0) == WAIT_OBJECT_0 && m_bDeviceObjectsReady) {
    m_bDeviceObjectsReady = FALSE;
    SilenceWallpaperSounds(false);
    m_bWallpaperPaused = TRUE;
  }
  g_dwLastPauseCheck = dwNow;
}

bool CScreensaverApp::CheckDesktopWallpaperChanged() {
  if (!m_hWallpaperChangeEvent || WaitForSingleObject(m_hWallpaperChangeEvent, 0) != WAIT_OBJECT_0) return false;
  // A registry notification fires once and must be armed again. Doing so before the read means
  // that a change during the read raises the event again.
  if (m_hDesktopKey)
    RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWallpaperChangeEvent, TRUE);
  std::string text;
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", text, false))) text.clear();
  // Any value under the key can raise the event, so the path itself is compared. A failed read
  // counts as an empty path.
  const bool bChanged = text != m_strDesktopWallpaper;
  m_strDesktopWallpaper = text;
  return bChanged;
}
