#pragma once
// SIGTERM as a request to end: what a screensaver daemon, a session's end or `kill` sends. A
// program that catches it ends its own way, cleanly, where it looks at the request.

#include "Platform/Types.h"

namespace platform {

// From now on SIGTERM no longer ends the process: its handler only notes the request (and
// passes it on to the process set by PassTerminationTo). Async-signal-safe in the handler;
// calling it again changes nothing.
void CatchTermination();
// Whether SIGTERM arrived since CatchTermination.
bool TerminationRequested();
// SIGTERM also goes to process (a handle from CreateProcessA, kept open meanwhile), at once
// when it arrived already; null hands it on to nobody. A process that ended meanwhile, even
// one whose id went to another, gets nothing.
void PassTerminationTo(HANDLE process);
// SIGTERM ends the process at once with exit code 0 again, and now when it arrived already:
// for what waits on the user with nothing to pass the request to.
void EndOnTermination();

}  // namespace platform
