#pragma once
// The end of a process whose X server went away.
//
// When a connection of this process to the X server breaks (the layer's own, GTK's or the GL
// driver's, on any thread), the process ends at once with exit code 1: it is not reported as a
// crash, and no exit-time clean-up runs against a display that is gone. Before that it writes
// one line saying why to standard error and calls the program's handler, once, on the thread
// that noticed.

namespace platform {

using DisplayLostHandler = void (*)(const char* displayName);
// The program's handler of a lost display (null: none), for its own log.
void SetDisplayLostHandler(DisplayLostHandler handler);
// Makes the layer's handling of a lost display Xlib's again (GTK's start-up replaces it).
void HandleDisplayLoss();

}  // namespace platform
