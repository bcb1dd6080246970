// The per-machine switch and identifiers in HKLM\Software\Quillmere.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Platform/Win32.h"
#include "Reporting/AnalyticsIds.h"
#include "Reporting/AnalyticsSwitch.h"

namespace {

// The stored client id, session count and opt-out are tested against the registry itself: the
// helpers write, delete or read one value in the 64-bit view of the key, and the tests then call
// the functions that use it. Values outlive a test, so each test first deletes the one it is
// about. The key is created when absent, and whoever calls MakerKey() closes the handle.
HKEY MakerKey() {
  HKEY hKey = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillmere", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  return hKey;
}

void SetText(const char* name, const std::string& text) {
  HKEY hKey = MakerKey();
  // The size counts the closing zero, so even an empty text is stored, as one byte.
  RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
  RegCloseKey(hKey);
}

void SetNumber(const char* name, DWORD value) {
  HKEY hKey = MakerKey();
  RegSetValueExA(hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(hKey);
}

void Delete(const char* name) {
  HKEY hKey = MakerKey();
  // The result is ignored: deleting an absent value is fine, which lets this serve as set-up.
  RegDeleteValueA(hKey, name);
  RegCloseKey(hKey);
}

// False for an absent value, one that is not REG_SZ, or one over 128 bytes.
bool ReadText(const char* name, std::string& text) {
  HKEY hKey = MakerKey();
  char buffer[128] = {};
  DWORD dwType = 0, dwSize = sizeof buffer;
  const bool bOk = RegQueryValueExA(hKey, name, nullptr, &dwType, reinterpret_cast<LPBYTE>(buffer), &dwSize) ==
                       ERROR_SUCCESS && dwType == REG_SZ;
  RegCloseKey(hKey);
  text = buffer;
  return bOk;
}

TEST(AnalyticsIds, ClientGuidIsMadeOnceThenReadUnchanged) {
  Delete("ClientGuid");
  bool bNew = false;
  const std::string first = GetClientGuid(bNew);
  EXPECT_TRUE(bNew);
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << first;
  std::string stored;
  ASSERT_TRUE(ReadText("ClientGuid", stored));
  EXPECT_EQ(stored, first);
  // bNew is still true from the first call, so the check after this shows that it gets cleared.
  EXPECT_EQ(GetClientGuid(bNew), first);
  EXPECT_FALSE(bNew);
  // A stored id is taken as it stands.
  SetText("ClientGuid", "not-a-guid");
  EXPECT_EQ(GetClientGuid(bNew), "not-a-guid");
  EXPECT_FALSE(bNew);
  Delete("ClientGuid");
  EXPECT_NE(GetClientGuid(bNew), first);
}

TEST(AnalyticsIds, SessionCountCountsAndRestartsOnAnythingElse) {
  Delete("SessionCount");
  EXPECT_EQ(NextSessionCount(), 1);
  EXPECT_EQ(NextSessionCount(), 2);
  std::string stored;
  ASSERT_TRUE(ReadText("SessionCount", stored));
  EXPECT_EQ(stored, "2");
  // Leading zeros are fine: "0041" counts as 41. The last two are the 32-bit maximum, which has no
  // successor, and a number far beyond it.
  const struct {
    const char* stored;
    int32_t next;
  } rows[] = {{"41", 42}, {"0041", 42}, {"12a", 1}, {"", 1}, {"-3", 1}, {"2147483646", 2147483647},
              {"2147483647", 1}, {"99999999999999999999", 1}};
  for (const auto& row : rows) {
    SetText("SessionCount", row.stored);
    EXPECT_EQ(NextSessionCount(), row.next) << '"' << row.stored << '"';
    ASSERT_TRUE(ReadText("SessionCount", stored));
    // The count is written back as plain decimal: after "0041" the value is "42".
    EXPECT_EQ(stored, std::to_string(row.next));
  }
  SetNumber("SessionCount", 7);
  EXPECT_EQ(NextSessionCount(), 1) << "a number value is no stored count";
}

TEST(AnalyticsSwitch, AnyTextSwitchesOffANumberDoesNot) {
  Delete("DisableAnalytics");
  EXPECT_FALSE(IsAnalyticsDisabled());
  // The type of the value decides, not its content, so "0" and an empty text switch off too.
  for (const char* text : {"1", "0", "", "yes"}) {
    SetText("DisableAnalytics", text);
    EXPECT_TRUE(IsAnalyticsDisabled()) << '"' << text << '"';
  }
  SetNumber("DisableAnalytics", 1);
  EXPECT_FALSE(IsAnalyticsDisabled());
  Delete("DisableAnalytics");
}

}  // namespace
