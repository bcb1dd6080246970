/*
 * Exercises events and mutexes through Win32-style calls: wake-up counts, reset modes, shared
 * names, recursion, ownership and abandonment. Many checks wait with a zero timeout to probe
 * state, and such a wait also takes an auto-reset event or a mutex when it succeeds. Named events
 * are checked on disk too, in the folder that ObjectFolder derives from the environment. Tests
 * that need a second waiter or owner start a std::thread and join it before closing the handle.
 */
#include "Platform/Errors.h"
#include "Platform/Synchronization.h"
#include "Platform/Threads.h"

#include "ObjectState.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// XDG_RUNTIME_DIR must be set when this runs, because a path cannot be built from the null that
// getenv gives for a missing variable.
std::filesystem::path ObjectFolder() { return std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "quillmere" / "objects"; }

TEST(Event, AutoResetReleasesOneThreadPerSet) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] {
    if (WaitForSingleObject(e, fbtest::kPatienceMs) == WAIT_OBJECT_0) ++woke;
  });
  for (int i = 1; i <= 4; ++i) {
    // The next set waits until the count reaches i. Setting an auto-reset event that is still set
    // has no further effect, so two quick sets could release just one thread.
    SetEvent(e);
    EXPECT_TRUE(fbtest::WaitUntil([&] { return woke >= i; })) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a second to wake, were it to
    EXPECT_EQ(woke, i);
  }
  for (auto& t : waiters) t.join();
  CloseHandle(e);
}

TEST(Event, ManualResetStaysSetUntilReset) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Event, NamesAreSharedWhileHeldAndGoneAfterTheLastClose) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "Fellbrook test shared");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE again = CreateEventA(nullptr, FALSE, TRUE, "Fellbrook test shared");  // its arguments are ignored
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Fellbrook test shared");
  ASSERT_NE(opened, nullptr);
  // The second create asked for an event that starts set; this timeout shows that the request did
  // not touch the existing one.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
  SetEvent(opened);
  // One set satisfies two waits in a row. An auto-reset event would be cleared by the first, so
  // the second create did not change the reset mode either.
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);  // manual reset, from the creation

  SetLastError(0);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "fellbrook test shared"), nullptr);  // names keep case
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Fellbrook test shared"), nullptr);  // one namespace
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  CloseHandle(first);
  CloseHandle(again);
  HANDLE last = OpenEventA(SYNCHRONIZE, FALSE, "Fellbrook test shared");  // still held by `opened`
  EXPECT_NE(last, nullptr);
  CloseHandle(opened);
  CloseHandle(last);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Fellbrook test shared"), nullptr);
  // Spaces in the object's name appear as '+' in its file name, so this is the file the event had
  // while it was open.
  EXPECT_FALSE(std::filesystem::exists(ObjectFolder() / "Fellbrook+test+shared"));
}

TEST(Event, HostileNamesStayInsideTheObjectFolder) {
  for (const char* name : {"..", "../escape", "a/b", "/tmp/x", "Global\\x", ".lock", "%2E%2E"}) {
    SCOPED_TRACE(name);
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));  // no collision with another name
    const std::string file = platform::NamedObjectFileName(name);
    // Without a slash the name cannot step out of the folder, and without a dot it cannot be ".."
    // or a hidden file.
    EXPECT_EQ(file.find_first_of("/."), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(ObjectFolder() / file));
    CloseHandle(e);
  }
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, std::string(MAX_PATH + 1, 'n').c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Mutex, IsRecursiveAndOnlyTheOwnerReleases) {
  // Created already owned, so the first wait raises the count to 2 and it takes two releases
  // before another thread can enter.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  std::thread other([&] {
    EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  });
  other.join();
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread stillHeld([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); });
  stillHeld.join();
  EXPECT_TRUE(ReleaseMutex(m));
  // The count is back at zero, so the former owner is refused just as a thread that never owned
  // the mutex would be.
  EXPECT_FALSE(ReleaseMutex(m));
  std::thread free([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
  });
  free.join();
  CloseHandle(m);
}

TEST(Mutex, AThreadThatEndsOwningItAbandonsIt) {
  // The cast gives both list elements the same type; a bare nullptr beside a string literal would
  // leave the loop's type undeducible.
  for (const char* name : {static_cast<const char*>(nullptr), "Fellbrook test abandoned"}) {
    SCOPED_TRACE(name ? name : "unnamed");
    HANDLE m = CreateMutexA(nullptr, FALSE, name);
    std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); });
    owner.join();
    // An abandoned wait still hands over ownership, which is why the release succeeds. The state
    // is reported once: the following wait gives a plain WAIT_OBJECT_0.
    EXPECT_EQ(WaitForSingleObject(m, fbtest::kPatienceMs), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
  }
}

}  // namespace
