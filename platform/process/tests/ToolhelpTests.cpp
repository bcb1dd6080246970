/*
 * Checks the process snapshot calls against what Linux itself reports, and the reading of /proc
 * files. A helper walks a whole snapshot into a map by process id, so a test can look up itself
 * and a child it has started. The child is kept running across the snapshot, then ended and waited
 * for. The other tests cover refused arguments with their last-error codes, and files that cannot
 * be read.
 */
#include "Platform/Errors.h"
#include "Platform/Process.h"
#include "Platform/Synchronization.h"
#include "Platform/Toolhelp.h"

#include "ChildHold.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

std::map<DWORD, PROCESSENTRY32> Snapshot() {
  std::map<DWORD, PROCESSENTRY32> all;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  EXPECT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 e{};
  // The caller states the size of its entry before the first call; a shorter one is refused, as a
  // test below shows.
  e.dwSize = sizeof e;
  for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e)) all[e.th32ProcessID] = e;
  // The loop stops on the end of the list and on a failure alike; the last error tells them apart,
  // so it is read before CloseHandle can change it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  CloseHandle(snap);
  return all;
}

TEST(Toolhelp, ListsThisProcessAndItsChildWithNamesAndParents) {
  // The child inherits this environment, so a report path set earlier would reach it.
  unsetenv("PROCESS_CHILD_REPORT");
  Hold hold("Fellbrook test listed child");  // never released: it runs until ended
  // An array, because CreateProcessA takes a writable command line. It differs from the program's
  // file name on purpose, so the check of szExeFile can tell which one is listed.
  char line[] = "child";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(PROCESS_CHILD, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));

  const auto all = Snapshot();
  ASSERT_TRUE(all.count(GetCurrentProcessId()));
  const PROCESSENTRY32& self = all.at(GetCurrentProcessId());
  EXPECT_EQ(self.th32ParentProcessID, static_cast<DWORD>(getppid()));
  EXPECT_EQ(std::string(self.szExeFile), std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_GE(self.cntThreads, 1u);
  ASSERT_TRUE(all.count(pi.dwProcessId));
  EXPECT_EQ(all.at(pi.dwProcessId).th32ParentProcessID, GetCurrentProcessId());
  EXPECT_STREQ(all.at(pi.dwProcessId).szExeFile, "process_child.exe");  // the file, not "child"

  TerminateProcess(pi.hProcess, 9);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, fbtest::kPatienceMs), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(Toolhelp, RefusesShortEntriesAndSnapshotsWithoutProcesses) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 e{};
  // One byte short is enough to be refused.
  e.dwSize = sizeof e - 1;
  SetLastError(0);
  EXPECT_FALSE(Process32First(snap, &e));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  CloseHandle(snap);
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// A file that cannot be read comes back empty instead of throwing: a directory fails its read
// as a /proc file does once its process has gone (there ESRCH, here EISDIR).
TEST(Toolhelp, ProcFilesReadWholeOrNotAtAll) {
  const std::string own = platform::ReadProcFile("/proc/self/cmdline");
  // Must stop the test when empty, since back() below needs at least one character.
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own.find("platform_process_tests"), std::string::npos) << own;
  // The kernel ends each argument with a zero byte, so the last one must survive the read.
  EXPECT_EQ(own.back(), '\0');
  std::string status;
  EXPECT_NO_THROW(status = platform::ReadProcFile("/proc/self/status"));
  EXPECT_NE(status.find("\nUid:"), std::string::npos);
  EXPECT_NO_THROW(status = platform::ReadProcFile("/proc/self"));
  EXPECT_TRUE(status.empty());
  EXPECT_TRUE(platform::ReadProcFile("/proc/0/cmdline").empty());
}

}  // namespace
