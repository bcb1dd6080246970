#pragma once
// Starting a program as a child process, and the state of a process the waits can take.

#include "Platform/Types.h"
#include "Platform/Waitable.h"

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct ProcessState {
  pid_t pid = 0;
  int pidfd = -1;
  bool child = false;  // started here and reaped here, so its exit code is known
  std::atomic<std::uint32_t> word{0};
  std::mutex lock;
  bool finished = false;
  bool exitKnown = false;
  DWORD exitCode = 0;
  bool killedHere = false;  // by TerminateProcess, with killCode
  DWORD killCode = 0;
  ~ProcessState();
};

// A handle's object for a process (and for its main thread).
class ProcessObject : public Waitable {
 public:
  explicit ProcessObject(std::shared_ptr<ProcessState> state) : state(std::move(state)) {}
  std::atomic<std::uint32_t>& Word() override { return state->word; }
  // Only children are reaped here; the end of another process is looked for now and then.
  bool Polled() const override { return !state->child; }
  Took TryTake() override;
  void Untake(Took) override {}

  const std::shared_ptr<ProcessState> state;
};

// Starts program (a Linux path; looked up in PATH when search) with argv and the inherited
// environment, in folder when not empty, closing every descriptor but 0 to 2. A thread reaps
// the child and records its exit code. Null with the last error set when it cannot start.
std::shared_ptr<ProcessState> Spawn(const std::string& program, const std::vector<std::string>& argv,
                                    const std::string& folder, bool search);
// A process by id: the state of a child started here, or a new one for any other process.
// Null with ERROR_INVALID_PARAMETER when there is no such process.
std::shared_ptr<ProcessState> FindProcess(pid_t pid);
// A descriptor for the process (pidfd_open), -1 when there is none.
int OpenPidfd(pid_t pid);
// The result code for a failed exec or spawn.
DWORD SpawnError(int error);

}  // namespace platform
