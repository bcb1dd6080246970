#pragma once
// The user's hands on the test's X server: keys, buttons, the wheel and pointer motion injected
// through XTest on a connection of their own, like another program's. Kept apart from the scene
// headers, which X11's names would clash with.

class PointerHands {
public:
  // Auto-repeat is off while it lives, so a slow run never repeats a held key.
  PointerHands();
  ~PointerHands();
  PointerHands(const PointerHands&) = delete;
  PointerHands& operator=(const PointerHands&) = delete;

  bool Ready() const { return m_pDisplay != nullptr; }
  // Presses or releases the key of an X key symbol (X11/keysym.h); sent at once.
  void Key(unsigned long keySym, bool down);
  // Presses or releases pointer button 1 (left) to 5 (4 and 5 are the wheel's notches).
  void Button(unsigned button, bool down);
  // Moves the pointer to screen (x, y).
  void MoveTo(int x, int y);
  // Moves the pointer by (dx, dy), as a mouse does.
  void MoveBy(int dx, int dy);

private:
  void* m_pDisplay;
};
