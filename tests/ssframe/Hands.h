#pragma once
// The user at the test's X server, through XTest on a connection of its own: keys, pointer
// movement, buttons, and a window of its own that takes the input focus. Kept apart from the
// application's headers, which X11's names (Font) would clash with.

class Hands {
public:
  // Auto-repeat is off while it lives, so a slow run never repeats a key.
  Hands();
  ~Hands();
  Hands(const Hands&) = delete;
  Hands& operator=(const Hands&) = delete;

  // Presses or releases the key of an X key symbol (X11/keysym.h), sent at once.
  void Key(unsigned long keySym, bool down);
  void Tap(unsigned long keySym);
  // Moves the pointer to screen pixel (x, y).
  void MoveTo(int x, int y);
  // Presses and releases a pointer button (1 left, 2 middle, 3 right).
  void Click(unsigned button);
  // Maps a window of its own and gives it the input focus, as another program would.
  void TakeFocus();

private:
  void* m_pDisplay;
  unsigned long m_window = 0;
};
