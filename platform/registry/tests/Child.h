#pragma once
// Other processes for the registry tests: the helper program and the built tool. Children
// inherit this test's environment, so they work on the same temporary hives.

#include <string>
#include <sys/types.h>
#include <vector>

namespace regtest {

struct Result {
  int status = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// Starts argv[0] with argv; standard input reads nothing, the output streams are inherited.
pid_t Start(const std::vector<std::string>& argv);
// Waits for pid to end; its exit code, or 128 + the signal that ended it.
int Wait(pid_t pid);
// Runs argv to its end with both output streams captured.
Result Run(const std::vector<std::string>& argv);

// The helper program and the tool, from the build tree.
std::string Helper();
std::string Tool();

}  // namespace regtest
