/*
 * Checks when a registry watch signals and when it must stay silent. A watch is armed on a key,
 * then a change is made by the helper process, by this process or by a second thread, and the
 * event is waited for. An expected signal ends its wait at once, so its limit can be generous,
 * while silence can only be shown by letting the whole quiet time pass. The changes must come
 * after the arming, or the watch would have nothing to see.
 */
#include "Child.h"

#include "Platform/Win32.h"

#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

// Long enough for the watcher to have noticed a change if it were going to.
constexpr DWORD kQuietMs = 1500;
constexpr DWORD kFireMs = fbtest::kPatienceMs;

// Uses the running test's name, so tests do not share keys; it works only inside a test, because
// there is no current test info outside one.
std::string Base() {
  return std::string("Software\\Fellbrook Tests\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Opens the key if it is already there. A failure is recorded but does not stop the test, and the
// caller then gets the null handle.
HKEY Make(const std::string& path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  return key;
}

LONG Set(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
}

// Returns only when the helper has ended, so on status 0 the write is already done before the
// caller starts to wait on its event.
int SetFromOtherProcess(const std::string& path, const std::string& name, const std::string& data) {
  return regtest::Run({regtest::Helper(), "set", "HKCU", path, name, data}).status;
}

}  // namespace

TEST(RegistryNotify, AnotherProcessSettingAValueFiresOnceAndOnlyForTheWatchedKey) {
  const std::string desktop = Base() + "\\Control Panel\\Desktop", other = Base() + "\\Control Panel\\Colors";
  // Both keys exist before the watch starts: the open below needs the first, and the helper's own
  // create call then merely opens them.
  RegCloseKey(Make(desktop));
  RegCloseKey(Make(other));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, desktop.c_str(), 0, KEY_NOTIFY, &key), ERROR_SUCCESS);
  // The event resets itself, so each successful wait consumes the signal and a later timeout
  // proves that no second one came.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);

  ASSERT_EQ(SetFromOtherProcess(other, "Background", "0 0 0"), 0);
  // The other key is a sibling under the same parent, so this also catches a watch placed one
  // level too high.
  EXPECT_EQ(WaitForSingleObject(event, kQuietMs), WAIT_TIMEOUT) << "fired for another key";

  ASSERT_EQ(SetFromOtherProcess(desktop, "WallPaper", "C:\\new.bmp"), 0);
  EXPECT_EQ(WaitForSingleObject(event, kFireMs), WAIT_OBJECT_0);

  // One change, one signal: the next needs the watch armed again.
  ASSERT_EQ(SetFromOtherProcess(desktop, "WallPaper", "C:\\other.bmp"), 0);
  EXPECT_EQ(WaitForSingleObject(event, kQuietMs), WAIT_TIMEOUT) << "a spent watch fired again";
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(SetFromOtherProcess(desktop, "WallpaperStyle", "2"), 0);
  EXPECT_EQ(WaitForSingleObject(event, kFireMs), WAIT_OBJECT_0);

  RegCloseKey(key);
  CloseHandle(event);
}

// Each row gets a key of its own, arms one watch with the row's filter and subtree flag, performs
// the row's action and compares the outcome with fires.
TEST(RegistryNotify, FiltersSubtreesAndTheEndOfTheKey) {
  struct Case {
    const char* what;
    BOOL subtree;
    DWORD filter;
    std::function<void(HKEY watched, const std::string& path)> act;
    bool fires;
  };
  const Case cases[] = {
      {"value of a subkey, subtree", TRUE, REG_NOTIFY_CHANGE_LAST_SET,
       [](HKEY, const std::string& p) { HKEY k = Make(p + "\\Child"); Set(k, "v", "1"); RegCloseKey(k); }, true},
      {"value of a subkey, key only", FALSE, REG_NOTIFY_CHANGE_LAST_SET,
       [](HKEY, const std::string& p) { HKEY k = Make(p + "\\Child"); Set(k, "v", "2"); RegCloseKey(k); }, false},
      {"new subkey, names", FALSE, REG_NOTIFY_CHANGE_NAME, [](HKEY, const std::string& p) { RegCloseKey(Make(p + "\\New")); }, true},
      {"new subkey, values only", FALSE, REG_NOTIFY_CHANGE_LAST_SET,
       [](HKEY, const std::string& p) { RegCloseKey(Make(p + "\\Newer")); }, false},
      {"value deleted", FALSE, REG_NOTIFY_CHANGE_LAST_SET, [](HKEY k, const std::string&) { RegDeleteValueA(k, "Start"); }, true},
      {"key removed", FALSE, REG_NOTIFY_CHANGE_LAST_SET,
       [](HKEY, const std::string& p) {
         // Works through a second handle on the parent; the watch itself sits on Doomed. The
         // filter names only value changes, yet the end of the watched key must still signal.
         HKEY parent = Make(p);
         RegDeleteKeyA(parent, "Doomed");
         RegCloseKey(parent);
       },
       true},
      {"handle closed", FALSE, REG_NOTIFY_CHANGE_LAST_SET, [](HKEY k, const std::string&) { RegCloseKey(k); }, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Numbered paths keep rows apart, so the subkeys that some rows add are really new there.
    const std::string path = Base() + "\\" + std::to_string(n++);
    HKEY watched = Make(path);
    ASSERT_EQ(Set(watched, "Start", "0"), ERROR_SUCCESS);
    // Child exists before the watch is armed, so in the rows that write below it the value is the
    // only change.
    RegCloseKey(Make(path + "\\Child"));
    HKEY target = watched;
    if (std::string(c.what) == "key removed") target = Make(path + "\\Doomed");
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(RegNotifyChangeKeyValue(target, c.subtree, c.filter, event, TRUE), ERROR_SUCCESS) << c.what;
    c.act(watched, path);
    // A row that must not fire has to sit through the full 1500 ms and end in a timeout.
    EXPECT_EQ(WaitForSingleObject(event, c.fires ? kFireMs : kQuietMs), c.fires ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << c.what;
    CloseHandle(event);
    if (target != watched) RegCloseKey(target);
    // In the "handle closed" row the action has already closed this handle.
    if (std::string(c.what) != "handle closed") RegCloseKey(watched);
  }
}

TEST(RegistryNotify, SynchronousWatchReturnsAfterTheChangeAndBadArgumentsAreRefused) {
  HKEY key = Make(Base());
  // The writer starts late and writes again until the watch returns, so a watch set up late on a
  // busy machine still sees a change.
  std::atomic<bool> returned{false};
  // Taken before the thread exists, so the writer's 300 ms delay lies wholly inside the measured
  // time.
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; !returned; ++i) {
      // The counter makes each write store different data.
      Set(key, "Late", std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // With no event and the last argument FALSE the call itself blocks until a change arrives from
  // the writer thread.
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), ERROR_SUCCESS);
  // Must come before the join, since the writer loops until it sees this flag.
  returned = true;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  writer.join();

  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Each of these four calls has one thing wrong: no event for an asynchronous watch, an empty
  // filter, an unknown key handle, an unknown event handle.
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, 0, event, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(reinterpret_cast<HKEY>(0x777), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, reinterpret_cast<HANDLE>(0x778), TRUE), ERROR_INVALID_HANDLE);
  CloseHandle(event);
  RegCloseKey(key);
}
