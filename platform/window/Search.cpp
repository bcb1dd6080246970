/*
 * Answers the Win32 search and enumeration calls from two sources: the X window tree when there is
 * a display, and this process's own window table otherwise. TopLevelWindows and ChildrenOf turn
 * either source into a plain list of handles, and the public functions then filter, walk or index
 * that list. The lists are snapshots, so no lock is held while a caller's callback runs, and a
 * handle in one may have gone by the time it is used. Order matters: callers read the front of a
 * list as the topmost window.
 */
#include "Platform/Errors.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace platform::win {

namespace {

// An X id is used directly as the window handle, which gives windows of other programs a handle
// although the table has no record of them. XWindowOf goes the other way.
HWND H(::Window x) { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(x)); }

// Whether an X window is a top-level client window: a layer window that is not a child, or a
// window the window manager manages (WM_STATE).
bool IsClient(::Window x) {
  // FindX has let go of the table's mutex by the time it returns, so it can be taken again here;
  // the mutex is not recursive.
  if (auto w = FindX(x)) {
    std::lock_guard g(Lock());
    return TopLevel(*w);
  }
  // Not in our table but carrying the class property: a layer window of another process, whose
  // style is read from its property. With no style property it counts as top-level.
  if (!TextProperty(x, kClassAtom).empty()) {
    std::vector<unsigned long> style = LongProperty(x, kStyleAtom);
    return style.empty() || !(style[0] & WS_CHILD);
  }
  return !LongProperty(x, "WM_STATE").empty();
}

// The client windows inside a window manager's frame (breadth first, a few levels deep).
std::vector<::Window> ClientsIn(::Window frame) {
  std::vector<::Window> found, level{frame};
  // The loop ends at the first level that yields a client. It looks at most at the frame's
  // children, grandchildren and great-grandchildren.
  for (int depth = 0; depth < 3 && !level.empty() && found.empty(); ++depth) {
    std::vector<::Window> next;
    for (::Window x : level) {
      std::vector<::Window> kids = XChildren(x);
      // X lists children from bottom to top; reversing them keeps the topmost client first.
      std::reverse(kids.begin(), kids.end());
      for (::Window k : kids) {
        if (IsClient(k)) found.push_back(k);
        else if (TextProperty(k, kClassAtom).empty()) next.push_back(k);  // a layer child stops the search
      }
    }
    level.swap(next);
  }
  return found;
}

// Children of a window, topmost first (X children, or this process's children without display).
std::vector<HWND> ChildrenOf(HWND parent) {
  std::vector<HWND> out;
  ::Window x = XWindowOf(parent);
  // Also taken with a display when this parent has no X window of its own, since the X tree then
  // knows nothing of its children.
  if (!x) {
    for (auto& w : AllWindows())
      if (w->parent == parent && (w->style & WS_CHILD)) out.push_back(w->hwnd);
    std::sort(out.begin(), out.end());  // local handles grow: the order of creation, first on top
    return out;
  }
  std::vector<::Window> kids = XChildren(x);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) out.push_back(H(*it));
  return out;
}

// A null class or title matches anything; given ones are compared without regard to case. A class
// passed as an atom is first resolved to its registered name, because windows are compared by
// name, and an atom that resolves to nothing matches no window.
bool Matches(HWND h, LPCSTR className, LPCSTR windowName) {
  if (className) {
    std::string name = ClassNameOf(h);
    if (IS_INTRESOURCE(className)) {
      std::shared_ptr<Class> c = FindClass(className);
      if (!c || strcasecmp(c->name.c_str(), name.c_str()) != 0) return false;
    } else if (strcasecmp(className, name.c_str()) != 0) {
      return false;
    }
  }
  return !windowName || strcasecmp(windowName, TitleOf(h).c_str()) == 0;
}

// Walks the descendants of parent, each child before its own children; false when visit stopped.
bool Walk(HWND parent, const std::function<bool(HWND)>& visit) {
  // The list of siblings is taken before the first visit, so visit may create or destroy windows
  // without upsetting the loop. A false result passes up through every level and ends the whole
  // walk.
  for (HWND child : ChildrenOf(parent)) {
    if (!visit(child)) return false;
    if (!Walk(child, visit)) return false;
  }
  return true;
}

}  // namespace

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> out;
  if (!XDisplay()) {
    for (auto& w : AllWindows()) {
      std::lock_guard g(Lock());
      if (TopLevel(*w)) out.push_back(w->hwnd);
    }
    return out;
  }
  // Windows of this process without an X window (dialogs drawn by GTK) first: they are the
  // newest and above the rest.
  for (auto& w : AllWindows()) {
    std::lock_guard g(Lock());
    // These would be missed below, because the root's X children cannot include a window without
    // an X id. Message-only windows are left out.
    if (TopLevel(*w) && !w->xid && !w->messageOnly) out.push_back(w->hwnd);
  }
  std::sort(out.begin(), out.end(), std::greater<>());
  std::vector<::Window> roots = XChildren(XRoot());
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    // A root child is either a client itself or a frame around clients. A frame F holding client C
    // gives C and not F; a root child with no client inside is listed as itself.
    if (IsClient(*it)) {
      out.push_back(H(*it));
      continue;
    }
    std::vector<::Window> clients = ClientsIn(*it);
    if (clients.empty()) out.push_back(H(*it));
    for (::Window c : clients) out.push_back(H(c));
  }
  return out;
}

}  // namespace platform::win

using namespace platform;
using namespace platform::win;

HWND FindWindowA(LPCSTR className, LPCSTR windowName) { return FindWindowExA(nullptr, nullptr, className, windowName); }

HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
  if (parent == HWND_MESSAGE) return nullptr;
  // This comes before the candidates are collected, so that windows it brings about can be among
  // them.
  if (!parent && className && !IS_INTRESOURCE(className) && strcasecmp(className, "Progman") == 0) EnsureDesktopShell();
  const std::vector<HWND> candidates = parent ? ChildrenOf(parent) : TopLevelWindows();
  auto it = candidates.begin();
  // The search resumes behind childAfter, so passing each result back in steps through all
  // matches. A childAfter that is no longer in the list ends the search with null.
  if (childAfter) {
    it = std::find(candidates.begin(), candidates.end(), childAfter);
    if (it == candidates.end()) return nullptr;
    ++it;
  }
  for (; it != candidates.end(); ++it)
    if (Matches(*it, className, windowName)) return *it;
  // Clears the last error, so a caller can tell "nothing matched" from a failure.
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  // The list is complete before the first call of proc, which may therefore open or close windows
  // itself.
  for (HWND h : TopLevelWindows())
    if (!proc(h, lParam)) break;
  return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  // A null parent means the top-level windows alone; their children are not visited.
  if (!parent) return EnumWindows(proc, lParam);
  Walk(parent, [&](HWND h) { return proc(h, lParam) != FALSE; });
  return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR className, int maxCount) {
  if (!className || maxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Set before the handle is checked, so a bad handle still leaves a terminated string behind.
  className[0] = 0;
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const std::string name = ClassNameOf(hwnd);
  // One place is kept for the terminator: "Button" with maxCount 4 gives "But" and returns 3.
  const size_t n = std::min(name.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(className, name.data(), n);
  className[n] = 0;
  return static_cast<int>(n);
}

HWND GetTopWindow(HWND hwnd) {
  const std::vector<HWND> list = hwnd ? ChildrenOf(hwnd) : TopLevelWindows();
  return list.empty() ? nullptr : list.front();
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (cmd == GW_CHILD) return GetTopWindow(hwnd);
  // A window of ours has its owner in its record. For other programs' windows the transient-for
  // property names it, as an X id that serves as the handle.
  if (cmd == GW_OWNER) {
    if (auto w = Find(hwnd)) {
      std::lock_guard g(Lock());
      return w->owner;
    }
    std::vector<unsigned long> owner = LongProperty(XWindowOf(hwnd), "WM_TRANSIENT_FOR");
    return owner.empty() ? nullptr : reinterpret_cast<HWND>(owner[0]);
  }
  DWORD style = 0, ex = 0;
  StyleOf(hwnd, &style, &ex);
  HWND parent = (style & WS_CHILD) ? GetParent(hwnd) : nullptr;
  std::vector<HWND> siblings = parent ? ChildrenOf(parent) : TopLevelWindows();
  if (siblings.empty()) return nullptr;
  // With siblings A, B, C from the top, B has C as next and A as previous. A window missing from
  // the list has neither, while first and last still answer.
  auto it = std::find(siblings.begin(), siblings.end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return it == siblings.end() || it + 1 == siblings.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == siblings.end() || it == siblings.begin() ? nullptr : *(it - 1);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// Climbs from child to parent, and gives up at the first window without WS_CHILD, so an owned
// dialog is not a child of its owner. The comparison follows the step up, so a window is not its
// own child. The limit of 64 steps ends the climb if the parents form a loop.
BOOL IsChild(HWND parent, HWND child) {
  for (int depth = 0; child && depth < 64; ++depth) {
    DWORD style, ex;
    if (!StyleOf(child, &style, &ex) || !(style & WS_CHILD)) return FALSE;
    child = GetParent(child);
    if (child == parent) return TRUE;
  }
  return FALSE;
}

HWND GetDesktopWindow() { return XDisplay() ? H(XRoot()) : nullptr; }
