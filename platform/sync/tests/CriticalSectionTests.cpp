/*
 * Checks that a critical section counts its holder's nested entries, shuts out other threads until
 * the last leave, and loses no contended updates.
 */
#include "Platform/Synchronization.h"
#include "Platform/Threads.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CriticalSection, IsReentrantForItsHolderAndExcludesOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Tried on another thread, since the holder itself would get in again.
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
  LeaveCriticalSection(&cs);
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();  // one level still held
  LeaveCriticalSection(&cs);
  std::thread([&] {
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
  }).join();
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, KeepsContendedUpdatesWhole) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) threads.emplace_back([&] {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(&cs);
      EnterCriticalSection(&cs);
      // Read and write are separate steps, so two threads inside at once could lose updates and
      // leave total short of 120000.
      const long seen = total;
      total = seen + 1;
      LeaveCriticalSection(&cs);
      LeaveCriticalSection(&cs);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 6 * 20000);
  DeleteCriticalSection(&cs);
}

}  // namespace
