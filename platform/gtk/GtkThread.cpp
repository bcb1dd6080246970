/*
 * Runs GTK on one detached thread, started on first use, and lets other threads hand it work.
 * Start blocks its callers until that thread has recorded whether GTK came up. Post does not wait
 * for the work to finish, while Run does and keeps serving messages sent to the calling thread.
 * One locked state holds the start result and the map from HWND to GtkWindow, which
 * SetTransientFor consults first.
 */
#include "Platform/GtkThread.h"

#include "Platform/DisplayLoss.h"
#include "Platform/KernelObject.h"
#include "Platform/Messages.h"
#include "Platform/Synchronization.h"
#include "Platform/X11Display.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform::gtk {

namespace {

// A default thread id means that startup has not finished. The window pointers are borrowed; no
// reference is taken.
struct State {
  std::mutex lock;
  std::condition_variable ready;
  bool started = false, available = false;
  std::thread::id thread;
  std::map<HWND, GtkWindow*> windows;
};

State& S() {
  static State* s = new State;  // lives past exit: the GTK thread may still run then
  return *s;
}

gboolean RunQueued(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
  return G_SOURCE_REMOVE;
}

void Start() {
  State& s = S();
  std::unique_lock g(s.lock);
  // The first caller gives up the lock while it waits, so a second one can get here before GTK is
  // ready and must wait too.
  if (s.started) {
    s.ready.wait(g, [&] { return s.thread != std::thread::id(); });
    return;
  }
  s.started = true;
  std::thread([&s] {
    // GTK reads the display from the environment; the layer's own connection is separate.
    const bool ok = XDisplay() && gtk_init_check(nullptr, nullptr);
    // GTK's own end of a lost display says nothing to the program's log.
    if (ok) HandleDisplayLoss();
    // Other programs destroy windows under GTK (a tray manager that quits, a foreign owner): the
    // errors that follow are ignored instead of ending the process.
    if (ok && GDK_IS_X11_DISPLAY(gdk_display_get_default())) gdk_x11_display_error_trap_push(gdk_display_get_default());
    {
      // The id is set even when GTK fails, or the waiters would never wake. The lock ends before
      // gtk_main, which would otherwise hold it for the whole run.
      std::lock_guard g2(s.lock);
      s.available = ok;
      s.thread = std::this_thread::get_id();
    }
    s.ready.notify_all();
    if (ok) gtk_main();
  }).detach();
  s.ready.wait(g, [&] { return s.thread != std::thread::id(); });
}

}  // namespace

bool Available() {
  Start();
  std::lock_guard g(S().lock);
  return S().available;
}

bool OnGtkThread() {
  Start();
  return std::this_thread::get_id() == S().thread;
}

bool Post(std::function<void()> work) {
  if (!Available()) return false;
  // The closure is copied to the heap because it can outlive this call; RunQueued deletes it. On
  // the thread that owns the main context it runs at once.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, RunQueued, new std::function<void()>(std::move(work)),
                             nullptr);
  return true;
}

void WaitServingSent(HANDLE wake, const std::function<bool()>& done) {
  while (!done()) {
    // Wakes for the event or for a sent message, so done() is tested again each time.
    MsgWaitForMultipleObjects(1, &wake, FALSE, INFINITE, QS_SENDMESSAGE);
    MSG msg;
    PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0x3FF, 0x3FF, PM_NOREMOVE);  // handles sent messages
  }
}

bool Run(const std::function<void()>& work) {
  if (!Available()) return false;
  // Waiting here would block the very loop that has to run the work.
  if (OnGtkThread()) {
    work();
    return true;
  }
  struct Call {
    std::function<void()> work;
    std::atomic<bool> done{false};
    HANDLE wake;
  };
  auto call = std::make_shared<Call>();
  call->work = work;
  call->wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Post([call] {
    call->work();
    call->done = true;
    SetEvent(call->wake);
  });
  WaitServingSent(call->wake, [&] { return call->done.load(); });
  CloseHandle(call->wake);
  return true;
}

void SetWindowOf(HWND hwnd, GtkWindow* window) {
  std::lock_guard g(S().lock);
  if (window) S().windows[hwnd] = window;
  else S().windows.erase(hwnd);
}

GtkWindow* WindowOf(HWND hwnd) {
  std::lock_guard g(S().lock);
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : it->second;
}

void SetTransientFor(GtkWindow* window, HWND owner) {
  if (!owner) return;
  if (GtkWindow* mine = WindowOf(owner)) {
    gtk_window_set_transient_for(window, mine);
    return;
  }
  const unsigned long xid = XWindowOf(owner);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // A foreign owner needs the GDK window, which is null until the widget is realized; before that
  // the call changes nothing.
  if (!xid || !GDK_IS_X11_DISPLAY(display) || !gtk_widget_get_window(GTK_WIDGET(window))) return;
  gdk_x11_display_error_trap_push(display);
  if (GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, xid)) {
    gdk_window_set_transient_for(gtk_widget_get_window(GTK_WIDGET(window)), foreign);
    g_object_unref(foreign);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace platform::gtk
