#pragma once
// The one thread of the process that does all GTK work: message boxes, dialogs and their
// controls, the open-file dialog, popup menus and the tray icon. It starts on first use and runs
// the GTK main loop for the rest of the process. Other threads hand it work and wait; while they
// wait they still handle messages sent to their windows, so a window procedure that the GTK side
// reaches through SendMessageA never deadlocks with its caller. Code on the GTK thread never
// waits for another thread: it posts.

#include "Platform/Types.h"

#include <functional>

struct _GtkWindow;

namespace platform::gtk {

// Whether GTK could open the display (starting the thread on first call).
bool Available();
// Runs work on the GTK thread and waits until it has run; at once when called there. False,
// without running it, when GTK has no display.
bool Run(const std::function<void()>& work);
// Queues work for the GTK thread and returns at once; false when GTK has no display.
bool Post(std::function<void()> work);
// Whether the caller is the GTK thread.
bool OnGtkThread();

// Waits on the calling thread until done() holds, handling messages sent to the thread's windows
// meanwhile; done is checked whenever `wake` (an event handle) is set.
void WaitServingSent(HANDLE wake, const std::function<bool()>& done);

// Ties a GTK window to the undrawn layer window it draws (a dialog), so that windows owned by
// that HWND stand above it; null forgets it. GTK thread only.
void SetWindowOf(HWND hwnd, _GtkWindow* window);
// The GTK window drawn for hwnd, null when none. GTK thread only.
_GtkWindow* WindowOf(HWND hwnd);
// Makes window transient for owner: a dialog of this layer, a window of this process or another
// program's X window; nothing for null. GTK thread only, on a realized window.
void SetTransientFor(_GtkWindow* window, HWND owner);

}  // namespace platform::gtk
