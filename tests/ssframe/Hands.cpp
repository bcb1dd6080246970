/*
 * Sends synthetic input over one X connection; if that failed to open, every call does nothing.
 * Input calls end in XSync, so the server has processed their events on return.
 */
#include "Hands.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {
Display* D(void* p) { return static_cast<Display*>(p); }
}  // namespace

Hands::Hands() : m_pDisplay(XOpenDisplay(nullptr)) {
  if (m_pDisplay) XAutoRepeatOff(D(m_pDisplay));
}

Hands::~Hands() {
  if (!m_pDisplay) return;
  if (m_window) XDestroyWindow(D(m_pDisplay), m_window);
  // Auto-repeat is a server-wide setting that outlives this connection, so it is turned back on
  // before closing.
  XAutoRepeatOn(D(m_pDisplay));
  XCloseDisplay(D(m_pDisplay));
}

void Hands::Key(unsigned long keySym, bool down) {
  if (!m_pDisplay) return;
  // Only a keycode is sent, without modifiers: XK_A presses the same key as XK_a.
  XTestFakeKeyEvent(D(m_pDisplay), XKeysymToKeycode(D(m_pDisplay), keySym), down, 0);
  XSync(D(m_pDisplay), False);
}

void Hands::Tap(unsigned long keySym) {
  Key(keySym, true);
  Key(keySym, false);
}

void Hands::MoveTo(int x, int y) {
  if (!m_pDisplay) return;
  XTestFakeMotionEvent(D(m_pDisplay), -1, x, y, 0);
  XSync(D(m_pDisplay), False);
}

void Hands::Click(unsigned button) {
  if (!m_pDisplay) return;
  XTestFakeButtonEvent(D(m_pDisplay), button, True, 0);
  XTestFakeButtonEvent(D(m_pDisplay), button, False, 0);
  XSync(D(m_pDisplay), False);
}

void Hands::TakeFocus() {
  if (!m_pDisplay) return;
  Display* d = D(m_pDisplay);
  m_window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, 0, 0);
  // Selected before mapping, or MapNotify could be missed and the loop below would block forever.
  XSelectInput(d, m_window, StructureNotifyMask);
  XMapRaised(d, m_window);
  XEvent ev;
  do XWindowEvent(d, m_window, StructureNotifyMask, &ev);
  while (ev.type != MapNotify);
  // Focusing a window that is not yet viewable is a BadMatch error, hence the wait.
  XSetInputFocus(d, m_window, RevertToParent, CurrentTime);
  XSync(d, False);
}
