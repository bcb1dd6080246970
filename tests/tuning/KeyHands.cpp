/*
 * Turns the server's auto-repeat off for as long as it holds its X connection; without a display
 * each call does nothing.
 */
#include "KeyHands.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

KeyHands::KeyHands() : m_pDisplay(XOpenDisplay(nullptr)) {
  if (m_pDisplay) XAutoRepeatOff(static_cast<Display*>(m_pDisplay));
}

KeyHands::~KeyHands() {
  if (!m_pDisplay) return;
  Display* pDisplay = static_cast<Display*>(m_pDisplay);
  XAutoRepeatOn(pDisplay);
  XCloseDisplay(pDisplay);
}

void KeyHands::Key(unsigned long keySym, bool down) {
  if (!m_pDisplay) return;
  Display* pDisplay = static_cast<Display*>(m_pDisplay);
  XTestFakeKeyEvent(pDisplay, XKeysymToKeycode(pDisplay, keySym), down, 0);
  // Returns only once the server has processed the event.
  XSync(pDisplay, False);
}
