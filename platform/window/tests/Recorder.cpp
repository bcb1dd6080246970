/*
 * Records the messages that reach a window class and pumps the calling thread's queue until a
 * condition holds. Proc is the procedure of the registered classes; it stores each message in the
 * one shared Recorder, then answers with a handler set through On or with the default procedure.
 * Tests read copies made under the lock, and call Clear to drop both the messages and the handlers
 * of the test before.
 */
#include "Recorder.h"

#include "Platform/Errors.h"
#include "Platform/Threads.h"
#include "Platform/WindowClass.h"

#include <set>

namespace wintest {

Recorder& Recorder::Instance() {
  static Recorder r;
  return r;
}

void Recorder::Clear() {
  std::lock_guard g(m_lock);
  m_seen.clear();
  m_handlers.clear();
}

std::vector<Seen> Recorder::All() {
  std::lock_guard g(m_lock);
  return m_seen;
}

std::vector<Seen> Recorder::Of(UINT msg, HWND hwnd) {
  std::vector<Seen> out;
  for (const Seen& s : All())
    if (s.msg == msg && (!hwnd || s.hwnd == hwnd)) out.push_back(s);
  return out;
}

std::vector<UINT> Recorder::Sequence(const std::vector<UINT>& wanted, HWND hwnd) {
  const std::set<UINT> keep(wanted.begin(), wanted.end());
  std::vector<UINT> out;
  for (const Seen& s : All())
    if (keep.count(s.msg) && (!hwnd || s.hwnd == hwnd)) out.push_back(s.msg);
  return out;
}

void Recorder::On(UINT msg, std::function<LRESULT(HWND, WPARAM, LPARAM)> handler) {
  std::lock_guard g(m_lock);
  m_handlers.emplace_back(msg, std::move(handler));
}

LRESULT CALLBACK Recorder::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Recorder& r = Instance();
  std::function<LRESULT(HWND, WPARAM, LPARAM)> handler;
  {
    std::lock_guard g(r.m_lock);
    r.m_seen.push_back({hwnd, msg, wParam, lParam, GetCurrentThreadId()});
    // No break: of several handlers for one message the last one set answers.
    for (auto& [m, h] : r.m_handlers)
      if (m == msg) handler = h;
  }
  // Called without the lock, because a handler may send messages that enter Proc again on this
  // thread.
  return handler ? handler(hwnd, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

void RegisterRecordingClass(const char* name) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Recorder::Proc;
  wc.lpszClassName = name;
  if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) throw std::runtime_error("class");
}

void Pump(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& pred, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (pred()) return true;
    if (GetTickCount64() >= end) return false;
    // Wakes after 10 ms at the latest, since pred may turn true without a message arriving.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

}  // namespace wintest
