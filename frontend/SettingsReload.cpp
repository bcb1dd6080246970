/*
 * Finds the desktop's windows with two nested enumerations that fill one DesktopWindows, passed by
 * address as the callback parameter, then posts a registered message to the renderers found. The
 * search runs afresh for each notice, so no window handle is kept between calls.
 */
#include "SettingsReload.h"

#include <cstdlib>

#include "Platform/Messages.h"
#include "Platform/Strings.h"
#include "Platform/WindowSearch.h"

namespace {

constexpr char kRendererClass[] = "Direct3D Window";

bool HasClass(HWND hWnd, const char* className) {
  char name[1024] = {};
  GetClassNameA(hWnd, name, sizeof name);
  return lstrcmpA(name, className) == 0;
}

BOOL CALLBACK VisitChild(HWND hChild, LPARAM lParam) {
  auto* found = reinterpret_cast<DesktopWindows*>(lParam);
  if (HasClass(hChild, "SysListView32")) {
    // The list class is a common control that other programs use too, so only one sitting directly
    // in the shell view counts.
    const HWND hParent = GetParent(hChild);
    if (hParent && HasClass(hParent, "SHELLDLL_DefView")) {
      found->hShellView = hParent;
      found->hIconList = hChild;
    }
  } else if (HasClass(hChild, kRendererClass)) {
    found->renderers.push_back(hChild);
  }
  return TRUE;
}

BOOL CALLBACK VisitTopLevel(HWND hWnd, LPARAM lParam) {
  auto* found = reinterpret_cast<DesktopWindows*>(lParam);
  // EnumChildWindows reaches grandchildren by itself, so VisitChild need not recurse; a top-level
  // renderer's own children are not searched.
  if (HasClass(hWnd, kRendererClass))
    found->renderers.push_back(hWnd);
  else
    EnumChildWindows(hWnd, VisitChild, lParam);
  return TRUE;
}

}  // namespace

DesktopWindows FindDesktopWindows() {
  DesktopWindows found;
  found.hProgman = FindWindowA("Progman", nullptr);
  EnumWindows(VisitTopLevel, reinterpret_cast<LPARAM>(&found));
  return found;
}

void PostSettingsReload() {
  const DesktopWindows windows = FindDesktopWindows();
  const UINT nMessage = RegisterWindowMessageA("QuillmereReloadRegInfoMessage");
  // A screensaver and a wallpaper renderer may run at once: each gets the notice.
  for (HWND hRenderer : windows.renderers) PostMessageA(hRenderer, nMessage, 0, 0);
  if (windows.renderers.empty()) PostMessageA(HWND_BROADCAST, nMessage, 0, 0);
}

// For lo 3 and hi 5 the remainder by 3 is 0 to 2, giving 3 to 5.
int RandomInRange(int lo, int hi) { return lo + std::rand() % (hi - lo + 1); }
