/*
 * Puts one hive under load from several processes and checks that no value is lost or torn. Both
 * tests start the helper program, wait for it, and read its work back in this process through the
 * registry calls. The second test kills its writer in mid-run and at the end also opens the hive
 * file directly with SQLite.
 */
#include "Child.h"

#include "Platform/Win32.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

// Asks for the size, then for the data. On failure of the first call the result is empty and the
// code is left in *result. The churn writer keeps each name at one length, so a write that lands
// between the two calls does not make the buffer too short.
std::string Read(HKEY key, const std::string& name, LONG* result) {
  DWORD size = 0;
  *result = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size);
  if (*result != ERROR_SUCCESS) return {};
  std::string data(size, '\0');
  *result = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<LPBYTE>(data.data()), &size);
  data.resize(size);
  return data;
}

// Joins the rows of the check into one string. A sound database yields the single row "ok"; a
// failed open yields an empty string, so it fails the comparison too.
std::string IntegrityCheck(const std::filesystem::path& hive) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** row, char**) {
          *static_cast<std::string*>(out) += row[0] ? row[0] : "";
          return 0;
        },
        &result, nullptr);
  // SQLite can hand out a connection even when the open fails, so the close is outside the if.
  sqlite3_close(db);
  return result;
}

}  // namespace

TEST(RegistryConcurrency, EightProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 8, kEach = 250;
  const std::string path = "Software\\Fellbrook Tests\\Shared";
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w)
    children.push_back(regtest::Start({regtest::Helper(), "write", "HKCU", path, "p" + std::to_string(w) + "-", std::to_string(kEach)}));
  // Waiting begins only after all eight are started, so that their runs can overlap.
  for (pid_t pid : children) EXPECT_EQ(regtest::Wait(pid), 0);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Each writer has its own prefix, so no two share a name and the total must be 8 * 250 = 2000.
  EXPECT_EQ(values, static_cast<DWORD>(kWriters * kEach));
  int intact = 0;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i) {
      const std::string name = "p" + std::to_string(w) + "-" + std::to_string(i);
      LONG r = 0;
      // && runs Read before r is looked at.
      intact += Read(key, name, &r) == "data of " + name && r == ERROR_SUCCESS;
    }
  EXPECT_EQ(intact, kWriters * kEach);
  RegCloseKey(key);
}

TEST(RegistryConcurrency, KilledWriterLeavesEveryValueOldOrNew) {
  constexpr int kValues = 60;
  // The helper writes the same pattern: length tells the index, the single letter tells the round.
  auto fill = [](int i, char c) { return std::string(8192 + i, c); };
  // Several kills at different moments of the writer's run.
  for (int run = 0; run < 3; ++run) {
    const std::string path = "Software\\Fellbrook Tests\\Churn" + std::to_string(run);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    for (int i = 0; i < kValues; ++i) {
      const std::string data = fill(i, 'a');
      ASSERT_EQ(RegSetValueExA(key, ("v" + std::to_string(i)).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())),
                ERROR_SUCCESS);
    }
    const pid_t child = regtest::Start({regtest::Helper(), "churn", "HKCU", path, std::to_string(kValues)});
    // Let it get into its second round, then kill it a little later each run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    LONG r = 0;
    // The values start as 'a' and the helper's round 1 writes 'b', so a 'c' in v0 means round 2
    // has begun.
    while (Read(key, "v0", &r).front() < 'c' && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Waits 3, 10 and 17 ms in the three runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * run + 3));
    kill(child, SIGKILL);
    // Also proves that the writer was still running when the kill came.
    ASSERT_EQ(regtest::Wait(child), 128 + SIGKILL);

    // Writes land in order, each whole: a run of values of the newer round, then the older.
    std::string rounds;
    for (int i = 0; i < kValues; ++i) {
      const std::string data = Read(key, "v" + std::to_string(i), &r);
      ASSERT_EQ(r, ERROR_SUCCESS) << "v" << i;
      ASSERT_EQ(data.size(), fill(i, 'a').size()) << "v" << i;
      ASSERT_EQ(data, fill(i, data[0])) << "v" << i << " holds a torn write";
      rounds += data[0];
    }
    const std::size_t cut = rounds.find_first_not_of(rounds[0]);
    if (cut != std::string::npos) {
      // With rounds "ccbb" cut is 2 and nothing else follows; "ccbc" would fail here.
      EXPECT_EQ(rounds.find_first_not_of(rounds[cut], cut), std::string::npos) << rounds;
      // The front must be exactly one round ahead, as 'c' before 'b'. Letters wrap after 26
      // rounds, so 'a' may also stand before 'z'.
      EXPECT_EQ(rounds[cut] + 1 == rounds[0] || (rounds[0] == 'a' && rounds[cut] == 'z'), true) << rounds;
    }
    RegCloseKey(key);
  }
  EXPECT_EQ(IntegrityCheck(platform::RegistryHivePath(HKEY_CURRENT_USER)), "ok");
}
