/*
 * Holds the process-wide tables that find a window by handle or X id and a message queue by
 * thread. A thread gets its queue on first use through Current, and a thread-local holder takes
 * the queue and the thread's windows down when the thread ends. Other threads reach a queue
 * through QueueOf, add to it under its own lock and then raise its wake signal. Window records are
 * shared pointers, so one may outlive its table entry.
 */
#include "Platform/Cursor.h"
#include "Platform/Threads.h"
#include "Platform/Time.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <map>
#include <unordered_map>

namespace platform::win {

namespace {

// The first mutex guards both window maps and is handed out by Lock() for reading record fields;
// the second guards the queue map. Neither is recursive, so Find, FindX, AllWindows, AddWindow and
// RemoveWindow must not be called with Lock() held.
struct Tables {
  std::mutex lock;
  std::unordered_map<HWND, std::shared_ptr<Wnd>> windows;
  std::unordered_map<::Window, std::shared_ptr<Wnd>> byX;
  std::mutex queuesLock;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
};

Tables& T() {
  // Not deleted at exit, so threads that end late can still take down their queues.
  static auto* t = new Tables;
  return *t;
}

// Ends a thread's queue with the thread: its windows go (without messages: the thread's code
// is gone) and whoever waits on a message sent to it gets 0.
struct QueueHolder {
  std::shared_ptr<Queue> q;
  ~QueueHolder() {
    if (!q) return;
    {
      // Taken off the map first, so QueueOf stops finding it. A thread that already holds the
      // pointer sees the dead mark set below.
      std::lock_guard g(T().queuesLock);
      T().queues.erase(q->thread);
    }
    std::deque<std::shared_ptr<SentMessage>> sent;
    {
      std::lock_guard g(q->lock);
      q->dead = true;
      // Swapped out so that the senders are woken without holding this queue's lock.
      sent.swap(q->sent);
    }
    for (auto& s : sent) {
      s->done = true;
      if (s->sender) s->sender->wake.Raise();
    }
    Display* dpy = XDisplay();
    for (auto& w : AllWindows()) {
      if (w->thread != q->thread) continue;
      // Destroying a top-level X window destroys its X children with it, so child windows need
      // just their records removed.
      if (dpy && w->xid && TopLevel(*w)) XDestroyWindow(dpy, w->xid);
      RemoveWindow(w->hwnd);
    }
    if (dpy) XFlush(dpy);
  }
};

thread_local QueueHolder t_queue;

}  // namespace

std::mutex& Lock() { return T().lock; }

std::shared_ptr<Wnd> Find(HWND hwnd) {
  std::lock_guard g(T().lock);
  auto it = T().windows.find(hwnd);
  if (it == T().windows.end() || it->second->destroyed) return nullptr;
  return it->second;
}

// Unlike Find, this does not test the destroyed mark.
std::shared_ptr<Wnd> FindX(::Window xid) {
  std::lock_guard g(T().lock);
  auto it = T().byX.find(xid);
  return it == T().byX.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Wnd>> AllWindows() {
  std::lock_guard g(T().lock);
  std::vector<std::shared_ptr<Wnd>> all;
  for (auto& [h, w] : T().windows)
    if (!w->destroyed) all.push_back(w);
  return all;
}

void AddWindow(const std::shared_ptr<Wnd>& w) {
  // The X id must be set before this call, as the second map is filled here and nowhere else. The
  // class's window count goes up here and down in RemoveWindow.
  std::lock_guard g(T().lock);
  T().windows[w->hwnd] = w;
  if (w->xid) T().byX[w->xid] = w;
  w->cls->windows++;
}

void RemoveWindow(HWND hwnd) {
  std::lock_guard g(T().lock);
  auto it = T().windows.find(hwnd);
  // A second removal finds nothing and returns, so the class's count drops once per window.
  if (it == T().windows.end()) return;
  it->second->destroyed = true;
  it->second->cls->windows--;
  if (it->second->xid) T().byX.erase(it->second->xid);
  T().windows.erase(it);
}

Queue& Current() {
  if (!t_queue.q) {
    auto q = std::make_shared<Queue>();
    q->thread = GetCurrentThreadId();
    q->cursor = LoadCursorA(nullptr, IDC_ARROW);
    SyncLockKeys(*q);
    // Registered last, when the queue is filled in, so other threads do not find a half-made one.
    std::lock_guard g(T().queuesLock);
    T().queues[q->thread] = q;
    t_queue.q = q;
  }
  return *t_queue.q;
}

std::shared_ptr<Queue> QueueOf(DWORD thread) {
  // A thread asking for its own queue gets one made; for another thread without a queue the answer
  // is null.
  if (thread == GetCurrentThreadId()) {
    Current();
    return t_queue.q;
  }
  std::lock_guard g(T().queuesLock);
  auto it = T().queues.find(thread);
  return it == T().queues.end() ? nullptr : it->second;
}

void Post(Queue& q, const MSG& msg, DWORD kind) {
  MSG m = msg;
  m.time = GetTickCount();
  if (!(kind & QS_INPUT)) m.pt = LastPointer();
  {
    // Just the last entry is compared: two moves in a row over one window leave one entry, but
    // move, click, move leaves three, so a click keeps its place.
    std::lock_guard g(q.lock);
    // Pointer motion is coalesced: only the newest position waits in the queue.
    if (m.message == WM_MOUSEMOVE && !q.posted.empty() && q.posted.back().message == WM_MOUSEMOVE &&
        q.posted.back().hwnd == m.hwnd)
      q.posted.back() = m;
    else
      q.posted.push_back(m);
    q.newKinds |= kind;
  }
  q.wake.Raise();
}

void PostEvent(DWORD thread, const XEvent& ev) {
  std::shared_ptr<Queue> q = QueueOf(thread);
  if (!q) return;
  {
    std::lock_guard g(q->lock);
    // The thread may have ended between QueueOf and this lock.
    if (q->dead) return;
    q->events.push_back(ev);
    q->newKinds |= QS_INPUT | QS_PAINT | QS_POSTMESSAGE;
  }
  q->wake.Raise();
}

}  // namespace platform::win

namespace platform {

unsigned long XWindowOf(HWND hwnd) {
  if (auto w = win::Find(hwnd)) return w->xid;
  // For a window not in our table the handle is itself the X id. X ids fit in 29 bits, hence the
  // bound 0x20000000: with a display 0x1400007 comes back unchanged, without one the result is 0.
  const auto value = reinterpret_cast<ULONG_PTR>(hwnd);
  return XDisplay() && value > 1 && value != 0xFFFF && value < 0x20000000 ? value : 0;
}

}  // namespace platform
