/*
 * Injects input through XTest on a private display connection. The event calls need Ready() to be
 * true. Each ends in XSync, which returns once the server has processed the request, so events
 * keep their call order.
 */
#include "PointerHands.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {
Display* D(void* p) { return static_cast<Display*>(p); }
}  // namespace

PointerHands::PointerHands() : m_pDisplay(XOpenDisplay(nullptr)) {
  // Auto-repeat belongs to the server, not this connection, so the destructor must restore it.
  if (m_pDisplay) XAutoRepeatOff(D(m_pDisplay));
}

PointerHands::~PointerHands() {
  if (!m_pDisplay) return;
  XAutoRepeatOn(D(m_pDisplay));
  XCloseDisplay(D(m_pDisplay));
}

void PointerHands::Key(unsigned long keySym, bool down) {
  XTestFakeKeyEvent(D(m_pDisplay), XKeysymToKeycode(D(m_pDisplay), keySym), down, 0);
  XSync(D(m_pDisplay), False);
}

void PointerHands::Button(unsigned button, bool down) {
  XTestFakeButtonEvent(D(m_pDisplay), button, down, 0);
  XSync(D(m_pDisplay), False);
}

void PointerHands::MoveTo(int x, int y) {
  XTestFakeMotionEvent(D(m_pDisplay), DefaultScreen(D(m_pDisplay)), x, y, 0);
  XSync(D(m_pDisplay), False);
}

void PointerHands::MoveBy(int dx, int dy) {
  XTestFakeRelativeMotionEvent(D(m_pDisplay), dx, dy, 0);
  XSync(D(m_pDisplay), False);
}
