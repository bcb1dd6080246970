#pragma once
// The layer's one connection to the X server, for the platform layers that draw into windows or
// read the display (Direct3D, dialogs, input, monitors). The system's own code never needs it.
//
// Screen coordinates are X root coordinates moved so that the primary monitor's top-left corner
// is (0, 0), as the platform defines them; every position the layer takes or returns is one.

#include "Platform/Types.h"

#include <cstdint>

struct _XDisplay;
union _XEvent;

namespace platform {

// The process's display connection, opened on first use (threads enabled) with its event
// reader running; null when $DISPLAY names no reachable server. It stays open for the
// process's life.
_XDisplay* XDisplay();
// Whether $DISPLAY names an X server this process may connect to: tried on a connection of its
// own, closed again, so nothing of the process's own connection starts. On Wayland: whether the
// compositor's connection is open (the X display, XWayland's when there is one, then serves
// GTK's dialogs and message boxes only: no window of the layer is an X window there).
bool DisplayReachable();
// The X root window of the default screen (0 without a display).
unsigned long XRoot();
// The X window behind hwnd (a window of this or another process), 0 when it has none.
unsigned long XWindowOf(HWND hwnd);
// The X root position of the screen origin (the primary monitor's top-left corner, or the host
// window's).
POINT XScreenOrigin();
// The window a screensaver daemon gave the process to draw on in $XSCREENSAVER_WINDOW, 0 when
// the variable is unset or names no window of the display (said once on standard error). While
// there is one it is the process's whole screen: its one monitor, its top-left corner the
// screen origin; top-level windows are made inside it, take no focus and no input (it reaches
// the host), those that cover it follow its size, and when the host goes they get WM_CLOSE.
unsigned long XHostWindow();
// The host window's size as last reported, (0, 0) without one.
SIZE XHostSize();
// Reads a window id as $XSCREENSAVER_WINDOW holds it: decimal, or hex after "0x"; false for
// anything else, zero, or more than X's 29 bits.
bool ParseWindowId(const char* text, unsigned long* id);
// Interns an atom once per process and name.
unsigned long XAtom(const char* name);
// Whether the server has the extension (queried once per name).
bool XHasExtension(const char* name);

// Holds the connection's reading lock (re-entrant) while it lives. A request that may fail and
// waits for its reply (a property, tree, geometry or attribute query of a window that may be
// gone) must be made under it: then its error reaches the waiting thread instead of the event
// reader. Never wait for another thread while holding it.
class XLock {
 public:
  XLock();
  ~XLock();
  XLock(const XLock&) = delete;
  XLock& operator=(const XLock&) = delete;
};

// Catches the X errors of the requests made while it lives, on any thread, instead of ending
// the process; holds the XLock meanwhile. Failed() waits for the server's answer to those
// requests.
class XErrorTrap {
 public:
  XErrorTrap();
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Whether one of the trapped requests failed; the first error code into *code when given.
  bool Failed(int* code = nullptr);

  XLock m_lock;
  unsigned long m_first;     // serial of the first trapped request
  unsigned long m_last = 0;  // serial after the last one, 0 while open
  int m_code = 0;            // first error code seen
};

// One raw input event of any device of the display (XInput2), seen whatever window has the
// focus and without grabbing anything.
struct RawInput {
  enum Kind { Motion, ButtonDown, ButtonUp, KeyDown, KeyUp } kind;
  int detail;               // button number or X keycode
  double dx = 0, dy = 0;    // relative motion in device units (Motion)
  std::uint64_t tick = 0;   // GetTickCount time of arrival
};
using RawInputListener = void (*)(const RawInput& input);
// Calls listener (on the event reader's thread, with the XLock held) for every raw input event
// from now on.
void AddRawInputListener(RawInputListener listener);

}  // namespace platform
