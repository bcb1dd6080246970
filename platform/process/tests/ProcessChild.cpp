// The child of the process tests. Writes to $PROCESS_CHILD_REPORT, each item ended by a zero
// byte: its argv entries, "--", GetCommandLineA(), its working folder; the file appears whole
// (written beside it, then renamed into place). Then waits for the named event
// $PROCESS_CHILD_HOLD to be set, when given (ending with the test, should that end first), and
// exits with $PROCESS_CHILD_EXIT.

#include "Platform/Process.h"
#include "Platform/Synchronization.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (const char* report = std::getenv("PROCESS_CHILD_REPORT")) {
    const std::string part = std::string(report) + ".part";
    if (FILE* f = std::fopen(part.c_str(), "wb")) {
      for (int i = 0; i < argc; ++i) std::fprintf(f, "%s%c", argv[i], 0);
      char cwd[PATH_MAX] = "";
      std::fprintf(f, "--%c%s%c%s%c", 0, GetCommandLineA(), 0, getcwd(cwd, sizeof cwd) ? cwd : "", 0);
      if (std::fclose(f) != 0 || std::rename(part.c_str(), report) != 0) return 90;
    }
  }
  if (const char* hold = std::getenv("PROCESS_CHILD_HOLD")) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, hold);
    if (!e || WaitForSingleObject(e, INFINITE) != WAIT_OBJECT_0) return 91;
  }
  const char* code = std::getenv("PROCESS_CHILD_EXIT");
  return code ? std::atoi(code) : 0;
}
