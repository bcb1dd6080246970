/*
 * Checks what waits on one or several objects return, take and leave behind: the index chosen,
 * all-or-nothing acquisition, timing, refused arguments and the extra wake signal of WaitWithWake.
 * Each test creates its own unnamed objects and, where a second party is needed, a std::thread
 * that holds, sets or raises something.
 */
#include "Platform/Errors.h"
#include "Platform/Synchronization.h"
#include "Platform/Threads.h"

#include "Waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(WaitForMultipleObjects, AnyGivesTheLowestSignalledIndex) {
  HANDLE e[3] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, TRUE, nullptr),
                 CreateEventA(nullptr, TRUE, TRUE, nullptr)};
  // Events 1 and 2 are both set and the lower index wins. Manual reset keeps this wait from
  // changing them, so only the explicit reset moves the next answer to 2.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  for (HANDLE h : e) CloseHandle(h);
}

TEST(WaitForMultipleObjects, AllTakesNothingUntilEverythingCanBeTaken) {
  HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE both[2] = {autoEvent, mutex};
  // held reports that the mutex is taken, and done lets the holder release it. Without held, the
  // wait for both could run first and succeed.
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr), done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    WaitForSingleObject(mutex, 0);
    SetEvent(held);
    WaitForSingleObject(done, INFINITE);
    ReleaseMutex(mutex);
  });
  WaitForSingleObject(held, INFINITE);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 50), WAIT_TIMEOUT);
  SetEvent(done);
  // Joining first ensures the mutex has been released by its owner, so the next wait finds both
  // objects free.
  holder.join();
  ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);  // the event was left set
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);          // and now both are taken
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(held);
  CloseHandle(done);

  // The mutex is free at this point, so the refusal comes from the repeated handle and not from an
  // object that cannot be taken.
  HANDLE twice[2] = {mutex, mutex};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(autoEvent);
  CloseHandle(mutex);
}

TEST(WaitForMultipleObjects, AllReleasesWhenTheLastObjectIsSetByAnotherThread) {
  HANDLE e[2] = {CreateEventA(nullptr, TRUE, TRUE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  // Event 0 is set from the start, so the outcome hangs on event 1 alone, set about 50 ms later
  // while the main thread would normally be waiting.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(e[1]);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, fbtest::kPatienceMs), WAIT_OBJECT_0);
  setter.join();
  for (HANDLE h : e) CloseHandle(h);
}

TEST(Waits, TimeOutAfterTheirTime) {
  // The fastest of a few tries: every one took at least that, and a busy machine delays some, not all.
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_LT(fbtest::FastestMs(5, [&] { EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT); }), 20.0);
  const double waited = fbtest::FastestMs(5, [&] { EXPECT_EQ(WaitForMultipleObjects(1, &e, FALSE, 120), WAIT_TIMEOUT); });
  EXPECT_GE(waited, 120.0);
  EXPECT_LT(waited, 400.0);
  CloseHandle(e);
}

TEST(Waits, RefuseWhatCannotBeWaitedOn) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1] = {};
  // The array holds only null handles, yet the expected error concerns the parameter: the count is
  // judged before the handles.
  EXPECT_EQ(WaitForMultipleObjects(0, many, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WaitWithWake, EndsWhenAnotherThreadRaisesTheSignal) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  platform::WakeSignal wake;
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wake.Raise();
  });
  // The signal takes the index just after the handles: WAIT_OBJECT_0 + 1 with one handle,
  // WAIT_OBJECT_0 with none.
  EXPECT_EQ(platform::WaitWithWake(1, &e, FALSE, fbtest::kPatienceMs, wake), WAIT_OBJECT_0 + 1);
  raiser.join();
  EXPECT_EQ(platform::WaitWithWake(0, nullptr, FALSE, 0, wake), WAIT_OBJECT_0);  // stays raised
  // Waiting leaves the signal raised; Consume lowers it, so the next wait times out and the one
  // after that can only be ended by the event.
  EXPECT_TRUE(wake.Consume());
  EXPECT_EQ(platform::WaitWithWake(0, nullptr, FALSE, 10, wake), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(platform::WaitWithWake(1, &e, FALSE, 0, wake), WAIT_OBJECT_0);
  CloseHandle(e);
}

}  // namespace
