/*
 * Drives thread creation, suspension, termination and Sleep from the test thread against small
 * worker functions. Worker and test share structs of atomics, passed as the thread parameter, and
 * SpinUntil polls them until the expected state shows or the patience runs out. Where the state to
 * observe is a blocked thread, Asleep reads it from /proc, since a blocked thread cannot announce
 * that itself.
 */
#include "Platform/Errors.h"
#include "Platform/Synchronization.h"
#include "Platform/Threads.h"

#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

// Yields between tries instead of sleeping, so the thousands of hand-overs in the suspend test
// stay quick. A condition that never holds gives false after kPatience, so a stuck worker fails
// the test rather than hanging it.
bool SpinUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + fbtest::kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Whether the kernel has the thread asleep (our threads sleep only where the layer stops them).
bool Asleep(DWORD tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The thread's name stands in parentheses and may itself hold spaces or ')', so the search runs
  // from the end. In "12 (a) b) S 1" the last ')' is at index 8 and the state letter at 10. If the
  // thread is gone the text is empty and the answer is false.
  const auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S';
}

// Each counter holds the last round that reached its point. The worker writes announced before its
// suspend and passed after it; the test writes resumed, in even rounds only. rounds is fixed
// before the thread starts, so it needs no atomic.
struct SelfSuspender {
  std::atomic<int> announced{0}, resumed{0}, passed{0};
  int rounds = 0;
};

DWORD WINAPI SuspendItselfRepeatedly(LPVOID p) {
  auto* s = static_cast<SelfSuspender*>(p);
  for (int i = 1; i <= s->rounds; ++i) {
    s->announced = i;
    if (i % 2 == 0) {  // this round the resume comes first
      while (s->resumed.load() < i) std::this_thread::yield();
    }
    // In an even round the resume has already been made and has to be remembered; otherwise the
    // thread would stop here with no further resume coming.
    SuspendThread(GetCurrentThread());
    s->passed = i;
  }
  return 0;
}

TEST(SuspendThread, ASelfSuspendRunsOnWhetherItsResumeComesBeforeOrAfter) {
  SelfSuspender s;
  s.rounds = 2000;  // a thousand rounds of each order, alternating
  DWORD tid = 0;
  HANDLE h = CreateThread(nullptr, 0, SuspendItselfRepeatedly, &s, 0, &tid);
  ASSERT_NE(h, nullptr);
  for (int i = 1; i <= s.rounds; ++i) {
    ASSERT_TRUE(SpinUntil([&] { return s.announced.load() >= i; })) << "round " << i;
    if (i % 2 == 0) {
      // The worker is still spinning on resumed, so the previous suspend count is 0. Storing
      // resumed only after the call guarantees that the resume precedes the suspend.
      ASSERT_EQ(ResumeThread(h), 0u) << "round " << i;
      s.resumed = i;
    } else {
      // announced is stored before the suspend, so it does not prove that the thread has stopped.
      // A resume sent too early would return 0 instead of the expected 1.
      ASSERT_TRUE(SpinUntil([&] { return Asleep(tid); })) << "round " << i;
      ASSERT_EQ(ResumeThread(h), 1u) << "round " << i;  // it had suspended itself
    }
    ASSERT_TRUE(SpinUntil([&] { return s.passed.load() >= i; })) << "stuck in round " << i;
  }
  EXPECT_EQ(WaitForSingleObject(h, fbtest::kPatienceMs), WAIT_OBJECT_0);
  CloseHandle(h);
}

struct Started {
  std::atomic<bool> ran{false};
  std::atomic<DWORD> tid{0};
};

DWORD WINAPI Record(LPVOID p) {
  auto* s = static_cast<Started*>(p);
  s->tid = GetCurrentThreadId();
  // Stored after tid, so a reader that sees ran as true also sees the id.
  s->ran = true;
  return 7;
}

TEST(CreateThread, SuspendedThreadStartsOnResumeAndReportsItsExitCode) {
  Started s;
  DWORD tid = 0;
  HANDLE h = CreateThread(nullptr, 0, Record, &s, CREATE_SUSPENDED, &tid);
  ASSERT_NE(h, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(s.ran);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_EQ(WaitForSingleObject(h, fbtest::kPatienceMs), WAIT_OBJECT_0);
  EXPECT_TRUE(s.ran);
  EXPECT_EQ(s.tid.load(), tid);
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 7u);
  // The thread has already ended here; its handle must still accept a priority change until it is
  // closed.
  EXPECT_TRUE(SetThreadPriority(h, THREAD_PRIORITY_ABOVE_NORMAL));
  CloseHandle(h);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

struct Worker {
  std::atomic<long> count{0};
  std::atomic<bool> stop{false};
};

DWORD WINAPI CountAndSleep(LPVOID p) {
  auto* w = static_cast<Worker*>(p);
  while (!w->stop) {
    ++w->count;
    Sleep(1);
  }
  return 0;
}

TEST(SuspendThread, AnotherThreadIsStoppedUntilResumed) {
  Worker w;
  HANDLE h = CreateThread(nullptr, 0, CountAndSleep, &w, 0, nullptr);
  ASSERT_TRUE(SpinUntil([&] { return w.count > 3; }));
  EXPECT_EQ(SuspendThread(h), 0u);
  // Read after SuspendThread has returned. The worker counts about once per millisecond, so the
  // 100 ms that follow would expose one that was still running.
  const long frozen = w.count;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(w.count, frozen);
  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_TRUE(SpinUntil([&] { return w.count > frozen + 3; }));
  // Set only after the resume, since a suspended worker could not see the flag and the wait below
  // would time out.
  w.stop = true;
  EXPECT_EQ(WaitForSingleObject(h, fbtest::kPatienceMs), WAIT_OBJECT_0);
  CloseHandle(h);
}

TEST(TerminateThread, TheThreadNeverRunsItsCodeAgain) {
  // Allocated separately so it can be deleted while the test is still going, which is valid only
  // if the worker has stopped for good by then.
  auto* w = new Worker;
  HANDLE h = CreateThread(nullptr, 0, CountAndSleep, w, 0, nullptr);
  ASSERT_TRUE(SpinUntil([&] { return w->count > 3; }));
  EXPECT_TRUE(TerminateThread(h, 5));
  const long frozen = w->count;
  // The zero timeout requires the termination to be complete when TerminateThread returns, not
  // merely requested.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 5u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(w->count, frozen);
  delete w;  // nothing touches it any more
  CloseHandle(h);
}

struct Locker {
  CRITICAL_SECTION cs;
  std::atomic<bool> waiting{false}, entered{false};
};

DWORD WINAPI EnterAndMark(LPVOID p) {
  auto* l = static_cast<Locker*>(p);
  l->waiting = true;
  EnterCriticalSection(&l->cs);
  l->entered = true;
  LeaveCriticalSection(&l->cs);
  return 0;
}

TEST(TerminateThread, ReachesAThreadWaitingForACriticalSection) {
  Locker l;
  InitializeCriticalSection(&l.cs);
  EnterCriticalSection(&l.cs);
  DWORD tid = 0;
  HANDLE h = CreateThread(nullptr, 0, EnterAndMark, &l, 0, &tid);
  // waiting is set just before the enter call, so the sleep state is needed as well to show that
  // the thread is blocked on the section.
  ASSERT_TRUE(SpinUntil([&] { return l.waiting && Asleep(tid); }));
  EXPECT_TRUE(TerminateThread(h, 1));
  // Frees the section the thread was waiting for. Had it survived, it could now enter and set
  // entered during the pause below.
  LeaveCriticalSection(&l.cs);
  DeleteCriticalSection(&l.cs);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(l.entered);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  CloseHandle(h);
}

DWORD WINAPI SuspendItself(LPVOID) {
  SuspendThread(GetCurrentThread());
  return 0;
}

TEST(TerminateThread, EndsASuspendedThreadAtOnce) {
  DWORD tid = 0;
  HANDLE h = CreateThread(nullptr, 0, SuspendItself, nullptr, 0, &tid);
  ASSERT_TRUE(SpinUntil([&] { return Asleep(tid); }));
  EXPECT_TRUE(TerminateThread(h, 3));
  DWORD code = 0;
  // No resume and no wait come before this, so the exit code must already be final.
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(h);
}

TEST(Sleep, LastsItsTime) {
  // The fastest of a few: every one lasted at least that, and a busy machine delays some, not all.
  const double fastest = fbtest::FastestMs(5, [] { Sleep(60); });
  EXPECT_GE(fastest, 60.0);
  EXPECT_LT(fastest, 300.0);
}

}  // namespace
