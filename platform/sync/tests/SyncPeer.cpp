// The other process of the cross-process tests:
//   SyncPeer hold-mutex NAME DONEFILE    takes the named mutex, reports, sleeps for good
//   SyncPeer wait-event NAME DONEFILE    opens the named event, reports, waits, reports again
// A report is a line appended to DONEFILE.

#include "Platform/Errors.h"
#include "Platform/Synchronization.h"
#include "Platform/Threads.h"

#include <cstdio>
#include <cstring>

namespace {
void Report(const char* file, const char* line) {
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* name = argv[2];
  const char* done = argv[3];
  if (std::strcmp(argv[1], "hold-mutex") == 0) {
    HANDLE m = CreateMutexA(nullptr, TRUE, name);
    if (!m || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
    Report(done, "holding");
    Sleep(INFINITE);
  }
  if (std::strcmp(argv[1], "wait-event") == 0) {
    HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (!e) return 3;
    Report(done, "waiting");
    if (WaitForSingleObject(e, INFINITE) != WAIT_OBJECT_0) return 4;
    Report(done, "woke");
    return 0;
  }
  return 2;
}
