/*
 * Runs the message queues of the process's threads: sending, posting, retrieving and dispatching
 * messages, plus timers and waiting. A send to a window of the calling thread becomes a direct
 * call, one to another thread goes into that thread's sent list, and one to another process
 * travels as a registered message. The retrieval functions consume the wake signal, then let Peek
 * run sent messages, translate X events and choose the next message. Each queue's lists and flags
 * are guarded by its own lock, and window procedures are called with that lock released because
 * they may come back into these functions.
 */
#include "Platform/CodePages.h"
#include "Platform/Errors.h"
#include "Platform/Keyboard.h"
#include "Platform/Threads.h"
#include "Platform/Time.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace platform::win {

// Delivers a registered message to another process's X window.
void SendRegistered(::Window xid, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts a registered message to the top-level layer windows of every other process.
void BroadcastRegistered(UINT msg, WPARAM wParam, LPARAM lParam);

LRESULT Call(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  // The procedure is copied under the window lock and called after the lock is released, so a
  // handler can use windows itself. An unknown window or a null procedure gives 0.
  if (auto w = Find(hwnd)) {
    std::lock_guard g(Lock());
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// Runs the messages other threads have sent here, oldest first. Each is taken off the list before
// its handler runs, so a handler that sends or peeks re-enters this loop and goes on with the next
// one instead of repeating its own.
void HandleSentMessages(Queue& q) {
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      std::lock_guard g(q.lock);
      if (q.sent.empty()) return;
      s = q.sent.front();
      q.sent.pop_front();
    }
    if (s->abandoned) continue;
    // The order matters: the waiting sender reads result as soon as it sees done, and looks at
    // done again after the wake. Notify messages have no sender to wake.
    s->result = Call(s->hwnd, s->msg, s->wParam, s->lParam);
    s->done = true;
    if (s->sender) s->sender->wake.Raise();
  }
}

namespace {

// Selects messages by number and window. A range of 0 to 0 admits every number, but 5 to 0 admits
// none. A null hwnd admits all windows, -1 only messages without a window, and another handle that
// window and its children.
struct Filter {
  HWND hwnd;
  UINT min, max;
  bool Message(UINT m) const { return (min == 0 && max == 0) || (m >= min && m <= max); }
  bool Window(HWND h) const {
    if (!hwnd) return true;
    if (hwnd == reinterpret_cast<HWND>(-1)) return h == nullptr;
    return h == hwnd || (h && IsChild(hwnd, h));
  }
};

// Turns the X events waiting for the thread into messages, one at a time (handlers may look at
// the queue again meanwhile).
void TranslatePending(Queue& q) {
  for (;;) {
    XEvent ev;
    {
      std::lock_guard g(q.lock);
      if (q.events.empty()) return;
      ev = q.events.front();
      q.events.pop_front();
    }
    TranslateEvent(q, ev);
  }
}

// Finds the first matching posted message. Messages whose window no longer exists are erased on
// the way, even when the caller only peeks.
bool TakePosted(Queue& q, const Filter& f, bool remove, MSG* out) {
  std::lock_guard g(q.lock);
  for (auto it = q.posted.begin(); it != q.posted.end();) {
    if (it->hwnd && !Find(it->hwnd)) {  // its window is gone
      it = q.posted.erase(it);
      continue;
    }
    if (f.Message(it->message) && f.Window(it->hwnd)) {
      *out = *it;
      if (remove) {
        q.posted.erase(it);
        // Done only on removal, so peeking at the same key message repeatedly does not repeat it.
        // It gets the copy because the list element is already erased.
        TakeKeyMessage(q, *out);
      }
      return true;
    }
    ++it;
  }
  return false;
}

// WM_PAINT is never stored; it is made from a window's invalid flag. The flag is not cleared here,
// so the same window is reported again until it is no longer invalid.
bool TakePaint(Queue& q, const Filter& f, MSG* out) {
  if (!f.Message(WM_PAINT)) return false;
  for (auto& w : AllWindows()) {
    bool invalid;
    {
      std::lock_guard g(Lock());
      invalid = w->invalid && w->thread == q.thread;
    }
    if (invalid && f.Window(w->hwnd)) {
      *out = MSG{w->hwnd, WM_PAINT, 0, 0, GetTickCount(), LastPointer()};
      return true;
    }
  }
  return false;
}

// Makes WM_TIMER on demand for the first due timer in list order, not the one longest overdue. The
// scan uses a copy so that the window filter runs without the queue's lock. The callback travels
// in lParam for DispatchMessageA.
bool TakeTimer(Queue& q, const Filter& f, bool remove, MSG* out) {
  if (!f.Message(WM_TIMER)) return false;
  std::vector<Timer> timers;
  {
    std::lock_guard g(q.lock);
    timers = q.timers;
  }
  const std::uint64_t now = GetTickCount64();
  for (const Timer& t : timers) {
    if (t.due > now || !f.Window(t.hwnd)) continue;
    *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), static_cast<DWORD>(now), LastPointer()};
    if (remove) {
      std::lock_guard g(q.lock);
      // Moves the due time past now in whole intervals, so missed ticks merge into one message and
      // the rhythm is kept. With due 1000, interval 100 and now 1250, it adds 100 * (2 + 1) and
      // the next tick is at 1300.
      for (Timer& live : q.timers)
        if (live.hwnd == t.hwnd && live.id == t.id) live.due += live.interval * ((now - live.due) / live.interval + 1);
    }
    return true;
  }
  return false;
}

// Milliseconds until the thread's next timer is due (INFINITE without timers).
DWORD UntilNextTimer(Queue& q) {
  std::lock_guard g(q.lock);
  if (q.timers.empty()) return INFINITE;
  const std::uint64_t now = GetTickCount64();
  std::uint64_t next = UINT64_MAX;
  for (const Timer& t : q.timers) next = std::min(next, t.due);
  // Capped one below INFINITE so that a very distant timer is not taken for no timer.
  return next <= now ? 0 : static_cast<DWORD>(std::min<std::uint64_t>(next - now, INFINITE - 1));
}

// Picks the next message in a fixed order: posted, quit, paint, timer. Sent messages are run here
// and never returned to the caller.
bool Peek(Queue& q, MSG* msg, const Filter& f, bool remove) {
  HandleSentMessages(q);
  TranslatePending(q);
  // Again, for messages sent while the events were being translated.
  HandleSentMessages(q);
  {
    std::lock_guard g(q.lock);
    // Everything that has arrived so far now counts as seen, whether or not the filter admits it;
    // MsgWaitForMultipleObjects then waits for something newer.
    q.newKinds = 0;
  }
  bool got = TakePosted(q, f, remove, msg);
  // Quit is reported only when no matching posted message is left, and only if the number range
  // admits WM_QUIT. The window filter is not applied to it.
  if (!got && f.Message(WM_QUIT)) {
    std::lock_guard g(q.lock);
    if (q.quit) {
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), LastPointer()};
      if (remove) q.quit = false;
      got = true;
    }
  }
  if (!got) got = TakePaint(q, f, msg) || TakeTimer(q, f, remove, msg);
  return got;
}

bool BadFilterWindow(HWND hwnd) {
  return hwnd && hwnd != reinterpret_cast<HWND>(-1) && !Find(hwnd);
}

std::atomic<UINT_PTR> g_nextTimerId{1};

// Sends to a window of another thread of this process; false when that thread is gone or the
// time ran out.
bool SendToThread(const std::shared_ptr<Wnd>& w, UINT msg, WPARAM wParam, LPARAM lParam, bool notify,
                  DWORD timeoutMs, LRESULT* result) {
  std::shared_ptr<Queue> target = QueueOf(w->thread);
  std::shared_ptr<Queue> self = QueueOf(GetCurrentThreadId());
  if (!target) return false;
  auto s = std::make_shared<SentMessage>();
  s->hwnd = w->hwnd;
  s->msg = msg;
  s->wParam = wParam;
  s->lParam = lParam;
  if (!notify) {
    s->sender = self.get();
    s->senderRef = self;
  }
  {
    std::lock_guard g(target->lock);
    // Checked under the same lock as the push, so nothing is added to a queue already marked dead.
    if (target->dead) return false;
    target->sent.push_back(s);
    target->newKinds |= QS_SENDMESSAGE;
  }
  target->wake.Raise();
  if (notify) return true;
  const std::uint64_t deadline = timeoutMs == INFINITE ? UINT64_MAX : GetTickCount64() + timeoutMs;
  // While waiting, the thread keeps running messages sent to itself. Otherwise two threads sending
  // to each other would both wait forever.
  for (;;) {
    self->wake.Consume();
    HandleSentMessages(*self);
    if (s->done) {
      if (result) *result = s->result;
      return true;
    }
    const std::uint64_t now = GetTickCount64();
    if (now >= deadline) {
      // A message not yet started is then skipped by HandleSentMessages. The list shares ownership
      // of it, so it outlives this call.
      s->abandoned = true;
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    Flush();
    WaitWithWake(0, nullptr, FALSE, deadline == UINT64_MAX ? INFINITE : static_cast<DWORD>(deadline - now), self->wake);
  }
}

// Collects the handles first, so handlers that create or destroy windows during a broadcast do not
// disturb the caller's loop.
std::vector<HWND> OwnTopLevelWindows() {
  std::vector<HWND> out;
  for (auto& w : AllWindows()) {
    std::lock_guard g(Lock());
    if (TopLevel(*w)) out.push_back(w->hwnd);
  }
  return out;
}

// With two entries in the table of registered names, 0xC001 can be registered but 0xC002 cannot,
// since its index 2 is past the end.
bool IsRegistered(UINT msg) {
  unsigned long atom;
  return msg >= 0xC000 && msg <= 0xFFFF && RegisteredAtom(msg, &atom);
}

// Sends (or, notify, sends without waiting) with the rules shared by the three send calls.
bool SendCommon(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool notify, DWORD timeoutMs, LRESULT* result) {
  if (result) *result = 0;
  if (hwnd == HWND_BROADCAST) {
    // The time limit applies to each window separately: three unresponsive windows at 1000 ms can
    // take about 3000 ms. Single failures are ignored.
    for (HWND top : OwnTopLevelWindows()) SendCommon(top, msg, wParam, lParam, notify, timeoutMs, nullptr);
    if (IsRegistered(msg)) BroadcastRegistered(msg, wParam, lParam);
    return true;
  }
  if (auto w = Find(hwnd)) {
    // A direct call, so no time limit applies, and even a notify send runs the handler before
    // returning.
    if (w->thread == GetCurrentThreadId()) {
      const LRESULT r = Call(hwnd, msg, wParam, lParam);
      if (result) *result = r;
      return true;
    }
    if (SendToThread(w, msg, wParam, lParam, notify, timeoutMs, result)) return true;
    if (GetLastError() != ERROR_TIMEOUT) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (!IsRegistered(msg)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // No answer comes back from another process, so success means only that the message was handed
  // over, and result stays 0.
  SendRegistered(XWindowOf(hwnd), msg, wParam, lParam);
  return true;
}

}  // namespace

// Called by ReceiveRegistered once the atom has been turned into this process's number. The
// message is posted, so it is handled in the window's own thread; it is dropped if the window or
// queue is gone.
void DeliverRegistered(HWND hwnd, UINT number, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return;
  if (std::shared_ptr<Queue> q = QueueOf(w->thread)) Post(*q, MSG{hwnd, number, wParam, lParam, 0, {}});
}

}  // namespace platform::win

using namespace platform;
using namespace platform::win;

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg || BadFilterWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Queue& q = Current();
  q.wake.Consume();
  return Peek(q, msg, Filter{hwnd, filterMin, filterMax}, removeFlags & PM_REMOVE) ? TRUE : FALSE;
}

// Returns -1 for bad arguments, which a plain truth test in a message loop takes for a message.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg || BadFilterWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  Queue& q = Current();
  const Filter f{hwnd, filterMin, filterMax};
  for (;;) {
    q.wake.Consume();
    if (Peek(q, msg, f, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    Flush();
    // Timers raise no wake, so the wait must end when the next one falls due.
    WaitWithWake(0, nullptr, FALSE, UntilNextTimer(q), q.wake);
  }
}

// Returns TRUE for all four key messages, though only key-down messages can produce a character.
BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  const UINT m = msg->message;
  if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
  if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
    Queue& q = Current();
    const unsigned code = CharacterOf(q, msg->lParam);
    if (code) {
      char utf8[5] = {};
      // Encodes the character as UTF-8 for the conversion: 0xE9 becomes C3 A9, and 0x20AC becomes
      // E2 82 AC. The zeroed buffer supplies the terminator.
      if (code < 0x80) {
        utf8[0] = static_cast<char>(code);
      } else if (code < 0x800) {
        utf8[0] = static_cast<char>(0xC0 | code >> 6);
        utf8[1] = static_cast<char>(0x80 | (code & 0x3F));
      } else {
        utf8[0] = static_cast<char>(0xE0 | code >> 12);
        utf8[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        utf8[2] = static_cast<char>(0x80 | (code & 0x3F));
      }
      const std::string ansi = Utf8ToAnsi(utf8);
      // A '?' counts only if it was the character typed; otherwise it is taken as a failed
      // conversion. Results longer than one byte do not fit a single WM_CHAR and give no message.
      if (ansi.size() == 1 && (ansi[0] != '?' || code == '?')) {
        MSG ch{msg->hwnd, m == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
               static_cast<WPARAM>(static_cast<unsigned char>(ansi[0])), msg->lParam, GetTickCount(), msg->pt};
        {
          std::lock_guard g(q.lock);
          q.posted.push_front(ch);  // read before anything that came after the key
          q.newKinds |= QS_KEY;
        }
        q.wake.Raise();
      }
    }
  }
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // Comes before the window checks because a timer with a callback may have no window.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  // Thread messages from PostThreadMessageA end here, so a loop must handle them before
  // dispatching.
  if (!msg->hwnd) return 0;
  auto w = Find(msg->hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  return Call(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) {
    Post(Current(), MSG{nullptr, msg, wParam, lParam, 0, {}});
    return TRUE;
  }
  if (hwnd == HWND_BROADCAST) {
    for (HWND top : OwnTopLevelWindows()) PostMessageA(top, msg, wParam, lParam);
    if (IsRegistered(msg)) BroadcastRegistered(msg, wParam, lParam);
    return TRUE;
  }
  if (auto w = Find(hwnd)) {
    std::shared_ptr<Queue> q = QueueOf(w->thread);
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    Post(*q, MSG{hwnd, msg, wParam, lParam, 0, {}});
    return TRUE;
  }
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // As with sends, only registered messages may cross to another process.
  if (!IsRegistered(msg)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SendRegistered(XWindowOf(hwnd), msg, wParam, lParam);
  return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> q = QueueOf(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  Post(*q, MSG{nullptr, msg, wParam, lParam, 0, {}});
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  SendCommon(hwnd, msg, wParam, lParam, false, INFINITE, &r);
  return r;
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            PDWORD_PTR result) {
  LRESULT r = 0;
  const bool ok = SendCommon(hwnd, msg, wParam, lParam, false, timeoutMs, &r);
  // Written on failure too, as 0.
  if (result) *result = static_cast<DWORD_PTR>(r);
  return ok ? TRUE : FALSE;
}

BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendCommon(hwnd, msg, wParam, lParam, true, INFINITE, nullptr) ? TRUE : FALSE;
}

// Sets a flag instead of posting, so messages already posted are still read first. A second call
// before the flag is read replaces the exit code.
void PostQuitMessage(int exitCode) {
  Queue& q = Current();
  {
    std::lock_guard g(q.lock);
    q.quit = true;
    q.quitCode = exitCode;
    q.newKinds |= QS_POSTMESSAGE;
  }
  q.wake.Raise();
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
  Queue& q = Current();
  const std::uint64_t deadline = ms == INFINITE ? UINT64_MAX : GetTickCount64() + ms;
  for (;;) {
    q.wake.Consume();
    bool ready;
    {
      std::lock_guard g(q.lock);
      // Only arrivals since the last look count. A match clears every kind, so the caller should
      // empty its queue before waiting again.
      ready = (q.newKinds & wakeMask) != 0;
      if (ready) q.newKinds = 0;
    }
    MSG probe;
    // Paint is derived from window state, so it is looked for directly and the message found is
    // discarded.
    if (!ready && (wakeMask & QS_PAINT)) ready = TakePaint(q, Filter{}, &probe);
    // The min keeps the unsigned difference from wrapping: deadline 5000 at time 5020 gives 0.
    DWORD wait = deadline == UINT64_MAX ? INFINITE : static_cast<DWORD>(deadline - std::min(deadline, GetTickCount64()));
    if (wakeMask & QS_TIMER) {
      const DWORD timer = UntilNextTimer(q);
      if (timer == 0) ready = true;
      wait = std::min(wait, timer);
    }
    // Ready input wins over handles that are already signalled.
    if (ready) return WAIT_OBJECT_0 + count;
    Flush();
    const DWORD r = WaitWithWake(count, handles, waitAll, wait, q.wake);
    // The wake may have been for a kind outside the mask, so everything is checked again.
    if (r == WAIT_OBJECT_0 + count) continue;
    if (r == WAIT_TIMEOUT && GetTickCount64() < deadline) continue;  // a timer came due
    return r;
  }
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  Queue& q = Current();
  if (hwnd) {
    auto w = Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->thread != q.thread) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  const UINT interval = std::clamp<UINT>(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  const std::uint64_t due = GetTickCount64() + interval;
  std::lock_guard g(q.lock);
  // Setting an existing timer again replaces its interval and callback and restarts its period.
  for (Timer& t : q.timers)
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
      t.interval = interval;
      t.proc = proc;
      t.due = due;
      return hwnd ? (id ? id : 1) : id;
    }
  // Without a window the caller's id is not kept; the returned number is the one to pass to
  // KillTimer.
  if (!hwnd) id = g_nextTimerId.fetch_add(1);
  q.timers.push_back(Timer{hwnd, id, interval, proc, due});
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<Queue> q;
  if (hwnd) {
    auto w = Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Uses the queue of the window's thread, so another thread can stop the timer too.
    q = QueueOf(w->thread);
  } else {
    q = QueueOf(GetCurrentThreadId());
  }
  if (q) {
    std::lock_guard g(q->lock);
    const size_t before = q->timers.size();
    std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (q->timers.size() != before) return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
