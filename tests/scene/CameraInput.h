#pragma once
// Input for the cameras' tests on the test's X server: messages dispatched until a condition
// holds, the camera's thread-timer ticks taken but not run (so it moves only in the ticks a test
// runs), exactly n of those ticks run, and keys pressed through XTest until the window's key
// state shows them.

#include "Platform/Keyboard.h"
#include "Platform/Messages.h"
#include "PointerHands.h"
#include "Waiting.h"

#include <initializer_list>
#include <utility>

namespace cameratest {

using KeyPair = std::pair<unsigned long, int>;  // X key symbol, virtual key

template <class Ready>
bool PumpUntil(Ready&& ready) {
  return fbtest::WaitUntil([&] {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
      if (!(msg.message == WM_TIMER && !msg.hwnd)) DispatchMessageA(&msg);
    return ready();
  });
}

// Runs exactly n of the camera's timer ticks through the message loop.
inline bool Ticks(int n) {
  int seen = 0;
  return fbtest::WaitUntil([&] {
    MSG msg;
    while (seen < n && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_TIMER && !msg.hwnd) ++seen;
      DispatchMessageA(&msg);
    }
    return seen == n;
  });
}

// Presses (or releases) the keys and waits until the key state shows them so.
inline bool SetKeys(PointerHands& hands, std::initializer_list<KeyPair> keys, bool down) {
  for (auto [sym, vk] : keys) hands.Key(sym, down);
  return PumpUntil([&] {
    for (auto [sym, vk] : keys)
      if ((GetKeyState(vk) < 0) != down) return false;
    return true;
  });
}

}  // namespace cameratest
