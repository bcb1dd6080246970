#pragma once
// Holding the process tests' child: it waits for the named event that $PROCESS_CHILD_HOLD names.

#include "Platform/Synchronization.h"

#include <cstdlib>

// Keeps the children started from now on running until Release (or the end of the test).
class Hold {
 public:
  explicit Hold(const char* name) : m_event(CreateEventA(nullptr, TRUE, FALSE, name)) {
    setenv("PROCESS_CHILD_HOLD", name, 1);
  }
  ~Hold() {
    Release();
    CloseHandle(m_event);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  // Lets the held children go on; children started later are not held.
  void Release() {
    unsetenv("PROCESS_CHILD_HOLD");
    SetEvent(m_event);
  }

 private:
  HANDLE m_event;
};
