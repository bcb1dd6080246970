#pragma once
// A window class whose procedure records what it gets, for the window-layer tests.

#include "Platform/Messages.h"
#include "Platform/Time.h"
#include "Platform/Timers.h"
#include "Platform/Window.h"

#include "Waiting.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wintest {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};

// Every message a recording window received, and optional reactions to some.
class Recorder {
 public:
  static Recorder& Instance();
  void Clear();
  std::vector<Seen> All();
  // The messages of one kind (hwnd null: of any window).
  std::vector<Seen> Of(UINT msg, HWND hwnd = nullptr);
  // The message numbers received, in order, keeping only those in `wanted`.
  std::vector<UINT> Sequence(const std::vector<UINT>& wanted, HWND hwnd = nullptr);
  // Makes the procedure answer msg with handler's result (after recording it).
  void On(UINT msg, std::function<LRESULT(HWND, WPARAM, LPARAM)> handler);

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  std::mutex m_lock;
  std::vector<Seen> m_seen;
  std::vector<std::pair<UINT, std::function<LRESULT(HWND, WPARAM, LPARAM)>>> m_handlers;
};

// Registers the recording class once under name.
void RegisterRecordingClass(const char* name);
// Pumps the calling thread's messages for ms milliseconds (dispatching them), at least once.
void Pump(DWORD ms);
// Pumps until pred holds or ms pass, at least once; returns pred().
bool PumpUntil(const std::function<bool()>& pred, DWORD ms = fbtest::kPatienceMs);

}  // namespace wintest
