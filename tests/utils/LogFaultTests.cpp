// The crash path logging from the fault filter: with the log's lock free, or held by the
// faulting thread itself, the line is logged; with the lock held for good by another thread the
// process still ends, by its fault, within the layer's deadline.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "ForkedChild.h"
#include "Platform/Exceptions.h"
#include "Utils/Log.h"

namespace {

constexpr int kLogged = 77;

LONG WINAPI LogAndExit(EXCEPTION_POINTERS* p) {
  CLog::Print(GetMainLog(), "Crash %08X\n", p->ExceptionRecord->ExceptionCode);
  const std::string text = GetMainLog().GetText();
  if (write(2, text.data(), text.size()) < 0) _exit(2);
  _exit(kLogged);
}

std::atomic<bool> g_bHolding{false};

// A log whose Write never returns: CLog::Print holds the log's lock around it.
class CStuckLog : public CLog {
public:
  bool Write(const std::string&) override {
    g_bHolding = true;
    for (;;) pause();
  }
};

// The undefined-behaviour sanitizer would stop the null writes before the processor faults.
#define FB_REAL_FAULT __attribute__((no_sanitize("undefined")))

FB_REAL_FAULT void FaultWhileAnotherThreadLogs() {
  std::thread([] {
    CStuckLog stuck;
    CLog::Print(stuck, "never done\n");
  }).detach();
  while (!g_bHolding) std::this_thread::yield();
  *static_cast<volatile int*>(nullptr) = 1;
}

void FaultInsideTheLog() {
  // A bad text argument faults in the formatting, under the log's lock.
  CLog::Print(GetMainLog(), "%s\n", reinterpret_cast<const char*>(16));
}

TEST(LogFault, TheCrashPathLogsOrTheProcessEndsAtTheDeadline) {
  struct Row {
    const char* name;
    void (*fault)();
    bool bLogs;
  } rows[] = {
      {"lock free", []() FB_REAL_FAULT { *static_cast<volatile int*>(nullptr) = 1; }, true},
      {"lock held by the faulting thread", FaultInsideTheLog, true},
      {"lock held by another thread", FaultWhileAnotherThreadLogs, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fbtest::ChildEnd end = fbtest::RunInChild([&] {
      SetUnhandledExceptionFilter(LogAndExit);
      row.fault();
    });
    ASSERT_TRUE(end.bEnded) << "the crash path never ended";
    if (row.bLogs) {
      EXPECT_EQ(end.nExitCode, kLogged);
      EXPECT_NE(end.stderrText.find(" - Crash C0000005\n"), std::string::npos) << end.stderrText;
    } else {
      EXPECT_EQ(end.nSignal, SIGSEGV);
      EXPECT_EQ(end.stderrText.find("Crash"), std::string::npos) << end.stderrText;
      EXPECT_GE(end.seconds, platform::kCrashDeadlineSeconds - 0.5);
    }
  }
}

}  // namespace
