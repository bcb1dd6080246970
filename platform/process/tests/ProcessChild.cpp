// The child of the process tests. Writes to $PROCESS_CHILD_REPORT, each item ended by a zero
// byte: its argv entries, "--", GetCommandLineA(), its working folder. Then sleeps
// $PROCESS_CHILD_SLEEP ms and exits with $PROCESS_CHILD_EXIT.

#include "Platform/Process.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* report = std::getenv("PROCESS_CHILD_REPORT")) {
    if (FILE* f = std::fopen(report, "wb")) {
      for (int i = 0; i < argc; ++i) std::fprintf(f, "%s%c", argv[i], 0);
      char cwd[PATH_MAX] = "";
      std::fprintf(f, "--%c%s%c%s%c", 0, GetCommandLineA(), 0, getcwd(cwd, sizeof cwd) ? cwd : "", 0);
      std::fclose(f);
    }
  }
  if (const char* ms = std::getenv("PROCESS_CHILD_SLEEP")) Sleep(static_cast<DWORD>(std::atol(ms)));
  const char* code = std::getenv("PROCESS_CHILD_EXIT");
  return code ? std::atoi(code) : 0;
}
