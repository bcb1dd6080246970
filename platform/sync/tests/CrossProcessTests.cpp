// Named objects between this process and peer processes (SyncPeer).

#include "Platform/Errors.h"
#include "Platform/Synchronization.h"
#include "Platform/Threads.h"

#include "Spawn.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace {

// Owns one child process and kills it on destruction, so a test that stops at a failed ASSERT
// leaves no peer running.
struct Peer {
  pid_t pid = -1;
  std::filesystem::path done;

  void Kill() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      // Waits until the process has really ended, so the tests can rely on its locks being gone.
      // The pid is then reset, which makes a second Kill do nothing.
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Peer() { Kill(); }
};

// A peer with this process's environment, or with env ("NAME=value" entries) when given.
Peer StartPeer(const std::string& mode, const std::string& name, std::vector<std::string> env = {}) {
  static int n = 0;
  Peer p;
  // The counter gives each peer its own report file: report1, report2 and so on.
  p.done = fbtest::FreshDir("peer") / ("report" + std::to_string(++n));
  std::vector<std::string> args = {SYNC_PEER, mode, name, p.done.string()};
  // These arrays only point into args and env, which must stay unchanged until the spawn; each
  // ends with the null pointer posix_spawn needs.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&p.pid, SYNC_PEER, nullptr, nullptr, argv.data(), env.empty() ? environ : envp.data()), 0);
  return p;
}

// Compares whole lines. A report that does not exist yet counts as 0, so it can be polled from the
// start.
int CountLines(const std::filesystem::path& file, const std::string& line) {
  std::ifstream in(file);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

int Reports(const std::vector<Peer*>& peers, const std::string& line) {
  int have = 0;
  for (Peer* p : peers) have += CountLines(p->done, line);
  return have;
}

// Waits until the peers' reports hold `line` `want` times in total.
bool AwaitReports(const std::vector<Peer*>& peers, const std::string& line, int want) {
  // Stops at the first count that is high enough; tests that need an exact number count again
  // afterwards.
  return fbtest::WaitUntil([&] { return Reports(peers, line) >= want; });
}

TEST(CrossProcessMutex, ExcludesIsAbandonedByAKilledHolderAndLeavesNoStaleName) {
  const char* name = "Fellbrook test instance mutex";
  Peer holder = StartPeer("hold-mutex", name);
  ASSERT_TRUE(AwaitReports({&holder}, "holding", 1));

  // Asks for ownership, but the name already exists, so the call only opens it and the peer stays
  // the owner.
  HANDLE second = CreateMutexA(nullptr, TRUE, name);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(second, 100), WAIT_TIMEOUT);

  // Kills from a second thread so that this one is already blocked in the wait. The death moves no
  // word, so the waiter finds it on one of its 50 ms looks.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.Kill();
  });
  EXPECT_EQ(WaitForSingleObject(second, fbtest::kPatienceMs), WAIT_ABANDONED);  // taken by the waiter
  killer.join();
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // reported once only
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_TRUE(CloseHandle(second));

  // Cleared so that the error checked below must come from OpenMutexA.
  SetLastError(0);
  // Closing the last handle dropped the storage, which removed the name's file.
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(CrossProcessMutex, AHolderKilledWhileNobodyElseHoldsTheNameLeavesNoStaleName) {
  const char* name = "Fellbrook test crashed instance";
  Peer holder = StartPeer("hold-mutex", name);
  ASSERT_TRUE(AwaitReports({&holder}, "holding", 1));
  // The killed peer cannot remove its file. The open below finds that file without a live lock
  // holder, deletes it and reports the name as not found.
  holder.Kill();

  SetLastError(0);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE next = CreateMutexA(nullptr, TRUE, name);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(next, 0), WAIT_OBJECT_0);  // owned, not abandoned: a new object
  // Two levels are held, one from creation and one from the wait, so two releases are needed.
  ReleaseMutex(next);
  ReleaseMutex(next);
  CloseHandle(next);
}

// Names are shared with a process that holds one of this session's, not with a holder under
// another runtime folder (its mutex of the same name is another) nor with one that has ended.
TEST(CrossProcessNames, SharedWithHoldersOfThisSessionsNamesOnly) {
  const char* name = "Fellbrook test session mutex";
  Peer here = StartPeer("hold-mutex", name);
  ASSERT_TRUE(AwaitReports({&here}, "holding", 1));
  EXPECT_TRUE(platform::SharesNamedObjects(static_cast<DWORD>(here.pid)));

  const std::filesystem::path runtime = fbtest::FreshDir("other-runtime");
  // This peer's file lies in another folder and has another inode, so it matches none of the files
  // this session knows.
  Peer there = StartPeer("hold-mutex", name, fbtest::EnvironmentWith({{"XDG_RUNTIME_DIR", runtime.string()}}, {}));
  ASSERT_TRUE(AwaitReports({&there}, "holding", 1));
  EXPECT_FALSE(platform::SharesNamedObjects(static_cast<DWORD>(there.pid)));

  // Copied first, because Kill resets the pid to -1.
  const DWORD ended = static_cast<DWORD>(here.pid);
  here.Kill();
  EXPECT_FALSE(platform::SharesNamedObjects(ended));
}

// Each set may free one waiter across all processes, so with three peers waiting the total must go
// 1, then 2.
TEST(CrossProcessEvent, AutoResetReleasesExactlyOneWaiterPerSet) {
  const char* name = "Fellbrook test auto event";
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, name);
  ASSERT_NE(e, nullptr);
  Peer a = StartPeer("wait-event", name), b = StartPeer("wait-event", name), c = StartPeer("wait-event", name);
  const std::vector<Peer*> peers = {&a, &b, &c};
  ASSERT_TRUE(AwaitReports(peers, "waiting", 3));

  ASSERT_TRUE(SetEvent(e));
  ASSERT_TRUE(AwaitReports(peers, "woke", 1));
  // Gives a second peer, if wrongly released, time to report before the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Reports(peers, "woke"), 1);

  ASSERT_TRUE(SetEvent(e));
  ASSERT_TRUE(AwaitReports(peers, "woke", 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Reports(peers, "woke"), 2);
  // The third peer is still waiting, but no signal is left over for this process to take.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // each set was taken by one waiter
  CloseHandle(e);
}

// One set must free all three peers and stay in force, as taking a manual-reset event does not
// clear it.
TEST(CrossProcessEvent, ManualResetReleasesEveryWaiter) {
  const char* name = "Fellbrook test manual event";
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name);
  ASSERT_NE(e, nullptr);
  Peer a = StartPeer("wait-event", name), b = StartPeer("wait-event", name), c = StartPeer("wait-event", name);
  const std::vector<Peer*> peers = {&a, &b, &c};
  ASSERT_TRUE(AwaitReports(peers, "waiting", 3));

  ASSERT_TRUE(SetEvent(e));
  EXPECT_TRUE(AwaitReports(peers, "woke", 3));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);  // still set
  CloseHandle(e);
}

}  // namespace
