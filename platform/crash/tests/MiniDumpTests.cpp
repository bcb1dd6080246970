// The minidump of real faults, each in a forked child whose filter writes it: the file reads
// whole (stream directory, system information, exception, thread with its context and stack,
// modules with build ids, the maps text), and lldb opens it at the faulting function. The crash
// file never follows a symbolic link planted in its place.

#include "Platform/DbgHelp.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "ForkedChild.h"
#include "MinidumpReader.h"
#include "Platform/Modules.h"
#include "Platform/Process.h"
#include "Platform/Threads.h"
#include "TestRoot.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDumped = 1, kNotDumped = 2;
constexpr uint64_t kMarker = 0x5EEDC0FFEE15BAD1ull;

MINIDUMPWRITEDUMP g_pfnDump = nullptr;

LONG WINAPI DumpAndExit(EXCEPTION_POINTERS* p) {
  const HANDLE file = platform::CreateCrashFile();
  MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), p, FALSE};
  const BOOL ok = file != INVALID_HANDLE_VALUE &&
                  g_pfnDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr);
  platform::CloseCrashFile(file);
  _exit(ok ? kDumped : kNotDumped);
}

// The faults, each in a function of its own name; the first keeps a marker in its frame. The
// undefined-behaviour sanitizer would stop the null write and the division before they fault.
__attribute__((noinline, noclone, no_sanitize("undefined"))) void FaultingNullWrite() {
  volatile uint64_t marker = kMarker;
  volatile uint64_t* volatile target = nullptr;
  *target = marker;
}
__attribute__((noinline, noclone)) int FaultingRecursion(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return depth < 0 ? 0 : FaultingRecursion(depth + 1) + frame[0];
}
__attribute__((noinline, noclone, no_sanitize("undefined"))) int FaultingDivision(int divisor) {
  volatile int d = divisor;
  return 7 / d;
}
__attribute__((noinline, noclone)) void FaultingAbort() { std::abort(); }
__attribute__((noinline, noclone)) void FaultingThrow() { throw std::runtime_error("not caught"); }
// On a thread of its own nothing can catch it (the test framework would, on the test's thread).
void ThrowWhereNothingCatches() {
  pthread_t thread;
  pthread_create(&thread, nullptr, [](void*) -> void* {
    FaultingThrow();
    return nullptr;
  }, nullptr);
  pthread_join(thread, nullptr);
}
__attribute__((noinline, noclone)) void FaultingThread() { std::thread(FaultingNullWrite).join(); }

struct FaultRow {
  const char* name;
  void (*fault)();
  int signal;
  const char* function;  // in lldb's backtrace
  bool bFirstFrame;      // the faulting function is frame #0 (else libc's abort is)
};

TEST(MiniDump, EveryFaultLeavesADumpThatReadsWholeAndOpensAtTheFaultingFunction) {
  const FaultRow rows[] = {
      {"write to null", FaultingNullWrite, SIGSEGV, "FaultingNullWrite", true},
      {"stack overflow", [] { FaultingRecursion(0); }, SIGSEGV, "FaultingRecursion", true},
      {"integer division by zero", [] { FaultingDivision(0); }, SIGFPE, "FaultingDivision", true},
      {"abort", FaultingAbort, SIGABRT, "FaultingAbort", false},
      {"uncaught exception", ThrowWhereNothingCatches, SIGABRT, "FaultingThrow", false},
      {"fault of another thread", FaultingThread, SIGSEGV, "FaultingNullWrite", true},
  };
  const fs::path program = fs::read_symlink("/proc/self/exe");
  const std::string programBuildId = fbtest::ElfBuildId(program);
  ASSERT_FALSE(programBuildId.empty());
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = fbtest::FreshDir("dump");
    const fs::path dump = dir / "minidump.dmp";
    const fbtest::ChildEnd end = fbtest::RunInChild([&] {
      const HMODULE library = LoadLibraryA("DBGHELP.DLL");
      g_pfnDump = reinterpret_cast<MINIDUMPWRITEDUMP>(reinterpret_cast<void*>(GetProcAddress(library, "MiniDumpWriteDump")));
      if (!g_pfnDump || !platform::PrepareCrashFile(dump.c_str())) _exit(3);
      SetUnhandledExceptionFilter(DumpAndExit);
      row.fault();
    });
    ASSERT_TRUE(end.bEnded);
    ASSERT_EQ(end.nExitCode, kDumped) << end.stderrText;

    const fbtest::Minidump d = fbtest::ReadMinidump(dump);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.architecture, 9) << "x86-64";
    EXPECT_EQ(d.platform, 0x8201u) << "Linux";
    EXPECT_EQ(d.systemText.rfind("Linux ", 0), 0u) << d.systemText;
    EXPECT_EQ(d.exceptionCode, static_cast<uint32_t>(row.signal));
    ASSERT_EQ(d.threadCount, 1u);
    EXPECT_EQ(d.exceptionThread, d.threadId);
    EXPECT_EQ(d.contextFlags & 0x00100003u, 0x00100003u) << "control and integer registers";
    EXPECT_TRUE(d.stackInMemoryList);
    // A stack that ran out is kept from its lowest mapped byte, just above the pointer.
    EXPECT_GE(d.rsp + 64 * 1024, d.stackStart);
    EXPECT_LT(d.rsp, d.stackStart + d.stack.size());
    if (row.fault == FaultingNullWrite) {
      EXPECT_NE(d.stack.find(std::string(reinterpret_cast<const char*>(&kMarker), 8)), std::string::npos)
          << "the faulting frame's marker";
    }
    const fbtest::DumpModule* self = nullptr;
    for (const fbtest::DumpModule& m : d.modules)
      if (m.name == program.string()) self = &m;
    ASSERT_NE(self, nullptr) << "the test program among " << d.modules.size() << " modules";
    EXPECT_EQ(self->buildId, programBuildId);
    if (row.bFirstFrame) {
      EXPECT_EQ(d.ModuleAt(d.rip), self) << "the fault lies in the test program";
    }
    EXPECT_NE(d.maps.find(program.string()), std::string::npos);

    const std::string trace = fbtest::LldbBacktrace(dump);
    const size_t frame0 = trace.find("frame #0");
    ASSERT_NE(frame0, std::string::npos) << trace;
    const size_t at = trace.find(row.function);
    ASSERT_NE(at, std::string::npos) << trace;
    if (row.bFirstFrame) {
      EXPECT_LT(at, trace.find("frame #1")) << "frame #0 is the faulting function\n" << trace;
    }
  }
}

TEST(CrashFile, IsMadeAnewAndNeverThroughASymbolicLink) {
  const fs::path dir = fbtest::FreshDir("crashfile");
  const fs::path file = dir / "minidump.dmp", target = dir / "precious.txt";
  std::ofstream(target) << "keep";
  EXPECT_EQ(platform::CreateCrashFile(), INVALID_HANDLE_VALUE) << "nothing prepared";
  ASSERT_TRUE(platform::PrepareCrashFile(file.c_str()));

  fs::create_symlink(target, file);
  HANDLE h = platform::CreateCrashFile();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::CreateCrashFile(), INVALID_HANDLE_VALUE) << "one at a time";
  EXPECT_TRUE(platform::CloseCrashFile(h));
  EXPECT_FALSE(platform::CloseCrashFile(h));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(fbtest::ReadMinidump(target).error, "no minidump header");
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");

  fs::remove(file);
  fs::create_symlink(target, file);
  platform::DeleteCrashFile();
  EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "the link itself is removed";
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(platform::PrepareCrashFile((dir / "missing" / "minidump.dmp").c_str()));
}

}  // namespace
