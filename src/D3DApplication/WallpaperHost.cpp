// The wallpaper host's side of composition mode: the desktop worker window that becomes the
// main window's parent, and the refresh message that makes the desktop repaint without it.

#include "D3DApplication/d3dapp.h"

#include "Platform/SystemInfo.h"
#include "Platform/Time.h"
#include "Platform/WindowSearch.h"

namespace {

// Program Manager's message that puts a worker window behind the icon view.
constexpr UINT kSpawnWorker = 0x052C;

HWND FindProgramManager() { return FindWindowA("Progman", "Program Manager"); }

bool IsWindows8OrLater() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 2;
  version.wServicePackMajor = 0;
  ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

}  // namespace

void RefreshDesktopWorker() { SendMessageA(FindProgramManager(), kSpawnWorker, 13, 1); }

void CD3DApplication::FindDesktopWorkerWindow(bool bForce) {
  m_bLayeredWindow = m_bLayeredWindow || bForce;
  HWND hProgman = FindProgramManager();
  if (!hProgman) return;
  DWORD_PTR result = 0;
  SendMessageTimeoutA(hProgman, kSpawnWorker, 13, 0, SMTO_NORMAL, 1000, &result);
  SendMessageTimeoutA(hProgman, kSpawnWorker, 13, 1, SMTO_NORMAL, 1000, &result);
  if (m_bLayeredWindow) {
    m_hDesktopWorker = hProgman;
    return;
  }

  HWND hWorker = nullptr;
  bool bIconViewSeen = false;
  const DWORD dwStart = GetTickCount();
  while (GetTickCount() - dwStart < 5000) {
    SleepBracketed(10);
    hWorker = FindWindowExA(nullptr, hWorker, "WorkerW", nullptr);
    if (hWorker && FindWindowExA(hWorker, nullptr, "SHELLDLL_DefView", nullptr)) {
      bIconViewSeen = true;
      if (HWND hBehind = FindWindowExA(nullptr, hWorker, "WorkerW", nullptr)) {
        hWorker = hBehind;
        break;
      }
    }
  }
  if (bIconViewSeen) {
    if (IsWindows8OrLater()) {
      m_hDesktopWorker = hWorker;
    } else {
      ShowWindow(hWorker, SW_HIDE);
      m_hDesktopWorker = hProgman;
    }
  }
  if (!m_hDesktopWorker && !m_bLayeredWindow) FindDesktopWorkerWindow(true);
}
