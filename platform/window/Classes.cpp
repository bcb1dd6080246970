/*
 * Keeps the window classes of the process in one table, created on first use with the system
 * classes already in it. Classes are registered, found by name or atom, described and removed
 * here, and the table is read and changed under Lock(). Entries are shared pointers, so a class
 * that was looked up stays valid after the lock is released or the class is unregistered. The A
 * variants without Ex translate between the two structures and leave the work to the Ex calls.
 */
#include "Platform/Errors.h"
#include "Platform/Messages.h"
#include "WindowState.h"

#include <strings.h>

#include <map>

namespace platform::win {

namespace {

struct ClassTable {
  std::vector<std::shared_ptr<Class>> classes;
  // Atoms run from 0xC000 to 0xFFFF. The type has 16 bits, so the increment after the last one
  // wraps to 0, which RegisterClassExA takes as the sign that none are left.
  ATOM next = 0xC000;
};

// Call with Lock() held: the static guard covers only the creation of the table, not later use of
// its contents.
ClassTable& Classes() {
  static auto* t = [] {
    auto* table = new ClassTable;
    // The system classes every process has; the dialog layer gives its controls their behaviour.
    for (const char* name : {"Static", "Button", "ComboBox", "msctls_trackbar32", "SysListView32", "#32770"}) {
      auto c = std::make_shared<Class>();
      c->name = name;
      c->atom = table->next++;
      c->info.cbSize = sizeof(WNDCLASSEXA);
      c->info.lpfnWndProc = DefWindowProcA;
      // Points into the class's own name. The Class is held by pointer and not copied, so this
      // stays valid as long as the Class exists.
      c->info.lpszClassName = c->name.c_str();
      if (c->name == "#32770") c->info.cbWndExtra = 3 * sizeof(LONG_PTR);  // DLGWINDOWEXTRA
      table->classes.push_back(c);
    }
    return table;
  }();
  return *t;
}

// The caller must hold Lock(). A value small enough to be an atom is compared with the atoms, and
// anything else is read as a name without regard to case, so "BUTTON" finds "Button".
std::shared_ptr<Class> FindLocked(LPCSTR name) {
  for (auto& c : Classes().classes) {
    if (IS_INTRESOURCE(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                             : strcasecmp(c->name.c_str(), name) == 0)
      return c;
  }
  return nullptr;
}

}  // namespace

// Takes the lock itself. RegisterClassExA and UnregisterClassA already hold it and call FindLocked
// directly.
std::shared_ptr<Class> FindClass(LPCSTR name) {
  if (!name) return nullptr;
  std::lock_guard g(Lock());
  return FindLocked(name);
}

}  // namespace platform::win

using namespace platform::win;

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpfnWndProc || !wc->lpszClassName ||
      (!IS_INTRESOURCE(wc->lpszClassName) && !*wc->lpszClassName) || IS_INTRESOURCE(wc->lpszClassName) ||
      wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Held from the duplicate check to the insertion, so two threads cannot both register the same
  // name.
  std::lock_guard g(Lock());
  if (FindLocked(wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassTable& t = Classes();
  // Atoms are not reused after a class is unregistered, so once the counter has wrapped, every
  // further registration fails here.
  if (t.next == 0) {  // past 0xFFFF
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto c = std::make_shared<Class>();
  c->name = wc->lpszClassName;
  c->atom = t.next++;
  c->info = *wc;
  // The caller's name string need not outlive this call, so the stored pointer is moved to the
  // class's own copy. The menu name is not copied but dropped, and queries report it as null.
  c->info.lpszClassName = c->name.c_str();
  c->info.lpszMenuName = nullptr;
  t.classes.push_back(c);
  return c->atom;
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Filled by position, in the order of the WNDCLASSEXA members. The older structure has no small
  // icon, hence the final null.
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                 wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExA(&ex);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  std::lock_guard g(Lock());
  // Looked up by name or atom alone; the instance plays no part, here or in GetClassInfoExA.
  std::shared_ptr<Class> c = className ? FindLocked(className) : nullptr;
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class with windows has to stay, so its windows must be destroyed before it can be removed.
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // Only the table's reference goes away; anyone still holding the shared pointer keeps a valid
  // Class.
  std::erase(Classes().classes, c);
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR className, LPWNDCLASSEXA wc) {
  std::shared_ptr<Class> c = FindClass(className);
  if (!c || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Copying the stored info overwrites cbSize, so the caller's own value is saved and put back.
  // The class name handed out points into the Class and lasts only as long as it does.
  const UINT size = wc->cbSize;
  *wc = c->info;
  wc->cbSize = size;
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA wc) {
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof ex;
  if (!wc || !GetClassInfoExA(instance, className, &ex)) return FALSE;
  *wc = WNDCLASSA{ex.style, ex.lpfnWndProc, ex.cbClsExtra, ex.cbWndExtra, ex.hInstance,
                  ex.hIcon, ex.hCursor, ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
  return TRUE;
}

ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard g(Lock());
  const WNDCLASSEXA& i = w->cls->info;
  switch (index) {
    case GCL_STYLE: return i.style;
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(i.lpfnWndProc);
    case GCLP_HINSTANCE: return reinterpret_cast<ULONG_PTR>(i.hInstance);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(i.hIcon);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(i.hCursor);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(i.hbrBackground);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(i.hIconSm);
    case GCW_ATOM: return w->cls->atom;
  }
  // Only an unknown index sets an error here. A null icon or brush also returns 0 but leaves the
  // last error alone, so callers have to clear it first to tell the two apart.
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

DWORD GetClassLongA(HWND hwnd, int index) { return static_cast<DWORD>(GetClassLongPtrA(hwnd, index)); }
