/*
 * Tests the process calls with real children. Most tests start a copy of the helper program, steer
 * it through environment variables it inherits, and read back the report file it writes. Since
 * those variables belong to the whole test process, SetUp clears the hold and exit settings, and a
 * test must set what it needs before it starts the child. Others cover a process started outside
 * CreateProcessA, the error codes of failed starts, and this process's own command line and id.
 */
#include "Platform/Errors.h"
#include "Platform/Locations.h"
#include "Platform/Process.h"
#include "Platform/Synchronization.h"

#include "ChildHold.h"
#include "CommandLine.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// What the child saw: its arguments, its own GetCommandLineA text and its working folder.
struct Report {
  Args argv;
  std::string commandLine;
  std::string folder;
};

// Points the children started from now on to a fresh report file.
fs::path NewReport() {
  // A fresh folder for each report keeps an earlier child's file from being read by mistake.
  const fs::path file = fbtest::FreshDir("report") / "report";
  setenv("PROCESS_CHILD_REPORT", file.c_str(), 1);
  return file;
}

Report ReadReport(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Args items;
  // Only items closed by a zero byte count; empty ones are kept, since an empty argument is a
  // valid result.
  for (size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1)
    items.push_back(raw.substr(start, end - start));
  Report r;
  size_t i = 0;
  // The first "--" ends the arguments, so a test must not pass "--" itself. Command line and
  // folder follow it; if either is missing, both stay empty.
  for (; i < items.size() && items[i] != "--"; ++i) r.argv.push_back(items[i]);
  if (i + 2 < items.size()) {
    r.commandLine = items[i + 1];
    r.folder = items[i + 2];
  }
  return r;
}

// The child under a Windows-style name with blanks: "C:\Program Files\Fellbrook Test\child test.exe".
const char* kChild = "C:\\Program Files\\Fellbrook Test\\child test.exe";

class Processes : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path dir = platform::QuillmereRoot() / "drive_c" / "Program Files" / "Fellbrook Test";
    fs::create_directories(dir);
    // Overwriting replaces a copy left by an earlier run with the current build of the child.
    fs::copy_file(PROCESS_CHILD, dir / "child test.exe", fs::copy_options::overwrite_existing);
  }
  void SetUp() override {
    // A setting left by an earlier test would otherwise hold this test's children or change their
    // exit code.
    unsetenv("PROCESS_CHILD_HOLD");
    unsetenv("PROCESS_CHILD_EXIT");
  }

  // Runs the command line to its end and returns what the child saw.
  static Report Run(const std::string& line, const char* folder = nullptr) {
    const fs::path file = NewReport();
    // CreateProcessA takes a writable command line, so it gets a copy.
    std::string copy = line;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessA(nullptr, copy.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &si, &pi))
        << line << ": " << GetLastError();
    // The child renames its report into place before it exits, so after this wait the file is
    // complete.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, fbtest::kPatienceMs), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return ReadReport(file);
  }
};

TEST_F(Processes, CommandLinesArriveSplitByTheRuntimeRules) {
  struct Case {
    const char* arguments;
    Args expected;
  };
  const Case cases[] = {
      {"a b c", {"a", "b", "c"}},
      {R"("a b c" d)", {"a b c", "d"}},
      {R"("ab\"c" "\\" d)", {"ab\"c", "\\", "d"}},
      {R"(a\\\b d"e f"g h)", {"a\\\\\\b", "de fg", "h"}},
      {R"(a\\\"b c)", {"a\\\"b", "c"}},
      {R"(a\\\\"b c" d)", {"a\\\\b c", "d"}},
      {R"(a"b"" c d)", {"ab\" c d"}},
      {R"("" x "")", {"", "x", ""}},
      {"  spaced\targs  ", {"spaced", "args"}},
      {R"($(touch pwned) ; | && `id` *)", {"$(touch", "pwned)", ";", "|", "&&", "`id`", "*"}},
      {"/SHOWEXCEPTION", {"/SHOWEXCEPTION"}},
  };
  // Each line is checked twice: by the argv that reached the child, and by splitting the text its
  // GetCommandLineA rebuilt. The shell characters in one case must arrive as plain text, as no
  // shell takes part.
  for (const Case& c : cases) {
    const std::string line = std::string("\"") + kChild + "\" " + c.arguments;
    SCOPED_TRACE(line);
    Args expected = {kChild};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    const Report r = Run(line);
    EXPECT_EQ(r.argv, expected);
    EXPECT_EQ(platform::SplitCommandLine(r.commandLine), expected) << r.commandLine;
  }
  // The rebuilt text equals the original here because the program name is always quoted and a
  // plain argument stays bare.
  EXPECT_EQ(Run(std::string("\"") + kChild + "\" /SHOWEXCEPTION").commandLine,
            std::string("\"") + kChild + "\" /SHOWEXCEPTION");
}

TEST_F(Processes, RunInTheirFolderAndReportTheirExitCode) {
  const fs::path work = platform::QuillmereRoot() / "drive_c" / "Work Folder";
  fs::create_directories(work);
  Hold hold("Fellbrook test hold");  // the environment is inherited
  setenv("PROCESS_CHILD_EXIT", "7", 1);
  const fs::path file = NewReport();
  char line[] = "child";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = 1;
  PROCESS_INFORMATION pi{};
  // The application name chooses the file, while the line gives only "child" as argv[0].
  ASSERT_TRUE(CreateProcessA(kChild, line, nullptr, nullptr, FALSE, 0, nullptr, "C:\\Work Folder", &si, &pi));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // The held child cannot have exited yet, so this does not depend on timing.
  EXPECT_EQ(code, STILL_ACTIVE);
  // The thread handle shares the process's state: it times out now and is signalled once the
  // process has ended.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_TIMEOUT);
  hold.Release();
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, fbtest::kPatienceMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  const Report r = ReadReport(file);
  EXPECT_EQ(r.argv, Args{"child"});  // the command line as given: argv[0] is its first word
  // Canonical paths compare equal even if one of them leads through a symbolic link.
  EXPECT_EQ(fs::canonical(r.folder), fs::canonical(work));
  EXPECT_EQ(pi.dwThreadId, pi.dwProcessId);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Processes, WaitsTakeTheFirstToEndAndTerminateSetsTheExitCode) {
  PROCESS_INFORMATION quick{}, slow{};
  STARTUPINFOA si{};
  si.cb = sizeof si;
  char quickLine[] = "quick", slowLine[] = "slow";
  // Neither child should write to the report file of an earlier test.
  unsetenv("PROCESS_CHILD_REPORT");
  // Started before Hold sets its variable, so this child runs straight to its end.
  ASSERT_TRUE(CreateProcessA(kChild, quickLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &quick));
  Hold hold("Fellbrook test slow child");  // never released: the slow one runs until terminated
  ASSERT_TRUE(CreateProcessA(kChild, slowLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &slow));
  // The slow child comes first, so the result WAIT_OBJECT_0 + 1 can only mean the quick one ended.
  HANDLE both[2] = {slow.hProcess, quick.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, fbtest::kPatienceMs), WAIT_OBJECT_0 + 1);
  // Waiting for both must time out although the quick one has ended, as the slow one is still
  // held.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 50), WAIT_TIMEOUT);

  EXPECT_TRUE(TerminateProcess(slow.hProcess, 9));
  // The quick child's end was already taken by the first wait and still counts here: an ended
  // process stays signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, fbtest::kPatienceMs), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(slow.hProcess, &code));
  // The code given to TerminateProcess is reported, not 128 plus SIGKILL's 9, which would be 137.
  EXPECT_EQ(code, 9u);
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(slow.hProcess, 1));  // it has ended
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  for (HANDLE h : {quick.hProcess, quick.hThread, slow.hProcess, slow.hThread}) CloseHandle(h);
}

TEST_F(Processes, OpenProcessReachesProcessesNotStartedHere) {
  pid_t pid = 0;
  char sleep[] = "sleep", seconds[] = "600";  // ended by the test
  char* argv[] = {sleep, seconds, nullptr};
  // Starting it directly goes round Spawn, so FindProcess knows no state for it and must open a
  // pidfd by id.
  ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(h, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // No reaper thread watches this process, so the wait has to find its end by polling.
  EXPECT_EQ(WaitForSingleObject(h, 100), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(h, 9));
  // The process is still an unreaped zombie at this point; its pidfd reports the end all the same.
  EXPECT_EQ(WaitForSingleObject(h, fbtest::kPatienceMs), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(h, &code));
  // Known only because the kill went through this handle's state; the code of a process that is
  // not our child is otherwise unavailable.
  EXPECT_EQ(code, 9u);
  CloseHandle(h);
  // Reaps the zombie, which is this test's own child and is waited for nowhere else.
  waitpid(pid, nullptr, 0);

  SetLastError(0);
  // The id lies far above Linux's largest process id, so no process can have it.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x3FFFFFF0u), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Processes, ABareNameIsLookedForWithExeInTheCurrentFolder) {
  const fs::path dir = fbtest::FreshDir("bare");
  fs::copy_file(PROCESS_CHILD, dir / "bare.exe");
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is put back right after the run.
  fs::current_path(dir);
  // "bare" has no extension and becomes bare.exe for the lookup, while argv[0] stays as typed.
  const Report r = Run("bare one");
  fs::current_path(before);
  EXPECT_EQ(r.argv, (Args{"bare", "one"}));
}

TEST_F(Processes, FailuresSayWhy) {
  struct Case {
    const char* application;
    const char* line;
    const char* folder;
    DWORD error;
  };
  // A missing file in an existing folder differs from a missing folder; a folder given as the
  // program is denied access; a bad working folder has its own error, checked only after the
  // program has passed; with neither name nor line, the parameters are invalid.
  const Case cases[] = {
      {nullptr, "\"C:\\Program Files\\Fellbrook Test\\missing.exe\"", nullptr, ERROR_FILE_NOT_FOUND},
      {nullptr, "\"C:\\No Such Folder\\x.exe\" a", nullptr, ERROR_PATH_NOT_FOUND},
      {"C:\\Program Files", nullptr, nullptr, ERROR_ACCESS_DENIED},
      {nullptr, "\"D:\\x.exe\"", nullptr, ERROR_PATH_NOT_FOUND},
      {kChild, nullptr, "C:\\No Such Folder", ERROR_DIRECTORY},
      {nullptr, nullptr, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? c.line : c.application ? c.application : "nothing");
    std::string line = c.line ? c.line : "";
    PROCESS_INFORMATION pi{};
    // Cleared so that an error left by the previous case cannot pass for this one's.
    SetLastError(0);
    // A null line must stay null rather than become an empty string, because CreateProcessA treats
    // the two differently.
    EXPECT_FALSE(CreateProcessA(c.application, c.line ? line.data() : nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                c.folder, nullptr, &pi));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(CommandLineOfThisProcess, IsItsArgumentsWithTheQuotedProgramFirst) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argv0;
  // Reads up to the first zero byte, which is argv[0] alone.
  std::getline(in, argv0, '\0');
  const std::string line = GetCommandLineA();
  // Only the start is compared, so the test holds whatever arguments the test program was given.
  EXPECT_EQ(line.rfind("\"" + argv0 + "\"", 0), 0u) << line;
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

}  // namespace
