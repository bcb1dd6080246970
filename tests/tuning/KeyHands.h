#pragma once
// The user's hands on the test's X server: keys pressed through XTest on a connection of their
// own. Kept apart from the tuning headers, which X11's names (Font, Bool) would clash with.

// Injects key events; auto-repeat is off while it lives, so a slow run never repeats a key.
class KeyHands {
public:
  KeyHands();
  ~KeyHands();
  KeyHands(const KeyHands&) = delete;
  KeyHands& operator=(const KeyHands&) = delete;

  // Presses or releases the key of an X key symbol (X11/keysym.h) and sends it at once.
  void Key(unsigned long keySym, bool down);

private:
  void* m_pDisplay;
};
