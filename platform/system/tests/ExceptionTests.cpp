// The unhandled-exception filter on real faults, each in a forked child: the record of every
// fatal signal, the alternate stack (also of the threads the layer starts), faults of other
// threads, what the filter's result does, and the ends that must come without it: a filter
// that blocks, a filter that faults.

#include "Platform/Exceptions.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "ForkedChild.h"
#include "Platform/Synchronization.h"
#include "Platform/Threads.h"
#include "TestRoot.h"

namespace {

constexpr int kFilterExit = 77;

// Writes the record as one line to standard error (only what is safe in a signal handler).
void Describe(const EXCEPTION_POINTERS* p) {
  const EXCEPTION_RECORD& r = *p->ExceptionRecord;
  char line[256];
  const int n = std::snprintf(line, sizeof line, "code %08X flags %u params %u [%" PRIuPTR " %" PRIxPTR " %" PRIxPTR "] ip %s\n",
                              r.ExceptionCode, r.ExceptionFlags, r.NumberParameters, r.ExceptionInformation[0],
                              r.ExceptionInformation[1], r.ExceptionInformation[2],
                              r.ExceptionAddress && reinterpret_cast<DWORD64>(r.ExceptionAddress) == p->ContextRecord->Rip &&
                                      p->ContextRecord->Rsp != 0
                                  ? "ok"
                                  : "wrong");
  if (write(2, line, static_cast<size_t>(n)) < 0) _exit(2);
}

LONG WINAPI DescribeAndExit(EXCEPTION_POINTERS* p) {
  Describe(p);
  _exit(kFilterExit);
}

// Deep enough to run out of the main thread's stack.
__attribute__((noinline)) int Recurse(int depth) {
  if (depth < 0) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

// The undefined-behaviour sanitizer would stop these faults before the processor raises them.
#define FB_REAL_FAULT __attribute__((no_sanitize("undefined")))

FB_REAL_FAULT void NullWrite() { *static_cast<volatile int*>(nullptr) = 1; }

FB_REAL_FAULT void DivideByZero() {
  volatile int a = 1, b = 0;
  a = a / b;
}

struct FaultRow {
  const char* name;
  void (*fault)();
  const char* expected;  // the described record, from its start
};

TEST(UnhandledExceptionFilter, GetsARecordOfEveryFatalSignal) {
  const FaultRow rows[] = {
      {"write to null", NullWrite, "code C0000005 flags 0 params 2 [1 0 0] ip ok"},
      {"read at 0x10", [] {
         volatile int* volatile p = reinterpret_cast<int*>(0x10);
         (void)*p;
       }, "code C0000005 flags 0 params 2 [0 10 0] ip ok"},
      {"illegal instruction", [] { __builtin_trap(); }, "code C000001D flags 0 params 0 [0 0 0] ip ok"},
      {"integer division by zero", DivideByZero, "code C0000094 flags 0 params 0 [0 0 0] ip ok"},
      {"abort", [] { std::abort(); }, "code 40000015 flags 1 params 0 [0 0 0] ip ok"},
      {"stack overflow", [] { Recurse(0); }, "code C00000FD flags 0 params 2 [1 "},
      {"fault of another thread", [] { std::thread(NullWrite).join(); }, "code C0000005 flags 0 params 2 [1 0 0] ip ok"},
      {"stack overflow of a thread the layer starts",
       [] {
         const HANDLE thread = CreateThread(nullptr, 256 * 1024, [](LPVOID) -> DWORD { return static_cast<DWORD>(Recurse(0)); },
                                            nullptr, 0, nullptr);
         WaitForSingleObject(thread, INFINITE);
       },
       "code C00000FD flags 0 params 2 [1 "},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fbtest::ChildEnd end = fbtest::RunInChild([&] {
      if (SetUnhandledExceptionFilter(DescribeAndExit) != nullptr) _exit(3);
      row.fault();
    });
    ASSERT_TRUE(end.bEnded);
    EXPECT_EQ(end.nExitCode, kFilterExit) << end.stderrText;
    EXPECT_NE(end.stderrText.find(row.expected), std::string::npos) << end.stderrText;
  }
}

TEST(UnhandledExceptionFilter, InPageErrorNamesTheAddressAndItsCause) {
  const fbtest::ChildEnd end = fbtest::RunInChild([] {
    SetUnhandledExceptionFilter(DescribeAndExit);
    const auto file = fbtest::FreshDir("bus") / "empty";
    std::fclose(std::fopen(file.c_str(), "w"));
    auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, open(file.c_str(), O_RDONLY), 0));
    char line[64];
    const int n = std::snprintf(line, sizeof line, "[0 %" PRIxPTR " c0000011]", reinterpret_cast<uintptr_t>(page + 8));
    if (write(2, line, static_cast<size_t>(n)) < 0) _exit(2);
    (void)page[8];
  });
  const size_t bracket = end.stderrText.find(']');
  ASSERT_NE(bracket, std::string::npos) << end.stderrText;
  const std::string expected = end.stderrText.substr(0, bracket + 1);
  EXPECT_NE(end.stderrText.find("code C0000006 flags 0 params 3 " + expected), std::string::npos) << end.stderrText;
}

TEST(UnhandledExceptionFilter, ItsResultDecidesHowTheProcessGoesOn) {
  // Ending results: the process dies of the fault's own signal.
  for (LONG result : {EXCEPTION_EXECUTE_HANDLER, EXCEPTION_CONTINUE_SEARCH}) {
    static LONG s_result;
    s_result = result;
    const fbtest::ChildEnd end = fbtest::RunInChild([] {
      SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* p) -> LONG {
        Describe(p);
        return s_result;
      });
      NullWrite();
    });
    EXPECT_EQ(end.nSignal, SIGSEGV) << result;
    EXPECT_NE(end.stderrText.find("code C0000005"), std::string::npos) << end.stderrText;
  }

  // Continuing: a raised signal returns to its caller, and the next fault reaches the filter too.
  const fbtest::ChildEnd end = fbtest::RunInChild([] {
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* p) -> LONG {
      Describe(p);
      return EXCEPTION_CONTINUE_EXECUTION;
    });
    raise(SIGFPE);
    raise(SIGSEGV);
    if (write(2, "went on\n", 8) < 0) _exit(2);
    _exit(5);
  });
  EXPECT_EQ(end.nExitCode, 5);
  EXPECT_NE(end.stderrText.find("code C0000094 flags 0 params 0"), std::string::npos) << end.stderrText;
  EXPECT_NE(end.stderrText.find("code C0000005 flags 0 params 0"), std::string::npos) << end.stderrText;
  EXPECT_NE(end.stderrText.find("went on"), std::string::npos) << end.stderrText;

  // Without a filter the signal ends the process as it would anyway.
  const fbtest::ChildEnd none = fbtest::RunInChild([] {
    SetUnhandledExceptionFilter(DescribeAndExit);
    if (SetUnhandledExceptionFilter(nullptr) != &DescribeAndExit) _exit(3);
    NullWrite();
  });
  EXPECT_EQ(none.nSignal, SIGSEGV);
  EXPECT_EQ(none.stderrText.find("code"), std::string::npos) << none.stderrText;
}

std::mutex g_heldLock;

TEST(UnhandledExceptionFilter, ABlockedFilterStillEndsTheProcessWithinTheDeadline) {
  const fbtest::ChildEnd end = fbtest::RunInChild([] {
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* p) -> LONG {
      Describe(p);
      g_heldLock.lock();  // held by the thread below for good
      _exit(kFilterExit);
    });
    std::thread([] {
      g_heldLock.lock();
      for (;;) pause();
    }).detach();
    while (g_heldLock.try_lock()) g_heldLock.unlock();
    DivideByZero();
  });
  ASSERT_TRUE(end.bEnded) << "the blocked crash path never ended";
  EXPECT_EQ(end.nSignal, SIGFPE);
  EXPECT_NE(end.stderrText.find("code C0000094"), std::string::npos) << end.stderrText;
  // Only the deadline could end it, so it took that long at least.
  EXPECT_GE(end.seconds, platform::kCrashDeadlineSeconds - 0.5);
}

TEST(UnhandledExceptionFilter, AFaultInsideTheFilterEndsTheProcessAtOnce) {
  // abort() enters the filter, which then faults: the process dies of that second fault, not of
  // SIGABRT at the deadline.
  const fbtest::ChildEnd end = fbtest::RunInChild([] {
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* p) -> LONG {
      Describe(p);
      NullWrite();
      _exit(kFilterExit);
    });
    std::abort();
  });
  EXPECT_EQ(end.nSignal, SIGSEGV);
  EXPECT_NE(end.stderrText.find("code 40000015"), std::string::npos) << end.stderrText;
}

TEST(ErrorMode, SetGivesThePreviousMode) {
  const UINT original = GetErrorMode();
  EXPECT_EQ(SetErrorMode(SEM_NOGPFAULTERRORBOX), original);
  EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
  EXPECT_EQ(SetErrorMode(original), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
}

}  // namespace
