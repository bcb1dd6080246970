#pragma once
// The per-thread record behind cooperative suspension and termination: every wait of the
// layer is a place where the thread stops while it is suspended or ends when terminated.

#include "Platform/Types.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

struct ThreadControl {
  // Bumped on every change below; every wait of this thread also sleeps on it.
  std::atomic<std::uint32_t> word{0};
  std::mutex lock;
  std::condition_variable changed;  // for callers waiting until the thread stopped or ended
  pid_t tid = 0;
  int suspendCount = 0;
  bool resumePending = false;  // a resume that found the count at 0
  bool terminate = false;
  bool stopped = false;  // waiting at a stop point, running none of its code
  bool finished = false;
  DWORD exitCode = 0;
};

// The calling thread's record, made on first use for threads the layer did not start.
std::shared_ptr<ThreadControl> CurrentThreadControl();
// Makes control the calling thread's record (the first thing a started thread does).
void AdoptThreadControl(std::shared_ptr<ThreadControl> control);
// Stops the calling thread while it is suspended; never returns once it is terminated.
void StopPoint(ThreadControl& self);
// Drops a resume kept for a later self-suspend: called when a wait has blocked.
void DropPendingResume(ThreadControl& self);

}  // namespace platform
