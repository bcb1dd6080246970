/*
 * Checks free helper functions: printf-style formatting, float to integer text, registry strings,
 * string list assets and the processor clock estimate. The registry tests work around the
 * functions under test: RawValue fetches the exact bytes that a write left behind, and SetRawValue
 * plants values of other types or with odd zeros for the reader to meet. Most registry cases share
 * the key kKey, but each test writes the values it expects to find, so the tests need no order
 * among themselves. The failure cases start from a known text or list, which shows whether the
 * helper touched it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Errors.h"
#include "Platform/Registry.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

const char kKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";

// The raw registry bytes of a value, with its type.
std::string RawValue(const char* name, DWORD* pType) {
  HKEY key = nullptr;
  // An ASSERT returns without a value and so compiles only in void functions; this one returns a
  // string and has to use EXPECT.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, pType, nullptr, &size), ERROR_SUCCESS);
  // The first query, without a buffer, gives only the size. The string keeps every byte, so a
  // stored terminating zero would show up in a comparison.
  std::string data(size, '\0');
  RegQueryValueExA(key, name, nullptr, pType, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  return data;
}

// A failed ASSERT leaves only this function; the calling test carries on.
void SetRawValue(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

// A result that is too long is dropped whole, not cut: 4089 + 2 = 4091 characters give an empty
// string. A caller can't tell that from a result that really is empty.
TEST(FormatString, KeepsResultsOfOneTo4090CharactersAndDropsLongerOnes) {
  EXPECT_EQ(FormatString("_%02u", 7u), "_07");
  EXPECT_EQ(FormatString("%s: %i", "2", -3), "2: -3");
  EXPECT_EQ(FormatString("%s", ""), "");
  EXPECT_EQ(FormatString("%s", std::string(4090, 'x').c_str()), std::string(4090, 'x'));
  EXPECT_EQ(FormatString("%s", std::string(4091, 'x').c_str()), "");
  EXPECT_EQ(FormatString("%s%s", std::string(4089, 'x').c_str(), "yz"), "");
}

// Converting a float outside int's range is undefined in C++, so far values and infinities have to
// be held to the limits first, and NaN gives 0. -0.5 becomes "0" without a sign.
TEST(TruncatedInteger, TruncatesTowardsZeroAndHoldsFarValuesToIntsRange) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0"},           {2.9f, "2"},         {-2.9f, "-2"},          {-0.5f, "0"},
      {1e9f, "1000000000"},  {1e30f, "2147483647"}, {-1e30f, "-2147483648"}, {INFINITY, "2147483647"},
      {-INFINITY, "-2147483648"}, {NAN, "0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(TruncatedInteger(value), text) << value;
}

TEST(RegistryString, RoundTripsSettingsValueTextsWithoutATerminatingZero) {
  EXPECT_FALSE(IsWow64());  // a 64-bit process: the 64-bit view flag adds nothing
  const struct {
    const char* name;
    std::string text;
  } values[] = {
      {"ShowFPS", FormatString("2: %u", 1u)},
      {"Language", "3: de"},
      {"Fog", FormatString("%u: %f", 1u, 0.75)},
      {"AppPath", "C:\\Program Files\\Fellbrook"},
  };
  for (const auto& value : values) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, value.name, value.text, true), 0) << value.name;
    DWORD type = 0;
    EXPECT_EQ(RawValue(value.name, &type), value.text) << value.name;  // exactly its length
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    std::string read = "old";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, value.name, read, true), S_OK);
    EXPECT_EQ(read, value.text);
  }
  EXPECT_EQ(RawValue("Fog", nullptr), "1: 0.750000");

  // Value names ignore case; a second write replaces the first.
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "showfps", "2: 0", true), 0);
  // The value was written as ShowFPS, overwritten as showfps and is read as SHOWFPS; all three
  // names reach one value.
  std::string read;
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, "SHOWFPS", read, false), S_OK);
  EXPECT_EQ(read, "2: 0");
}

TEST(RegistryString, ReadsUpToTheFirstZeroAndFailsWithoutTouchingTheText) {
  // The sizes count bytes: 6 takes in the explicit zero after the five characters, and 5 for
  // "Inner" stops before the literal's own terminator.
  SetRawValue("Zeroed", REG_SZ, "3: en\0", 6);
  SetRawValue("Inner", REG_SZ, "ab\0cd", 5);
  SetRawValue("Empty", REG_SZ, "", 0);
  DWORD number = 5;
  SetRawValue("Number", REG_DWORD, &number, sizeof number);

  const struct {
    const char* subkey;
    const char* name;
    HRESULT result;
    // S_OK does not mean that the text was set: a value of no bytes succeeds and leaves the string
    // as it was, so a caller has to give it a default beforehand.
    const char* text;
  } cases[] = {
      {kKey, "Zeroed", S_OK, "3: en"},
      {kKey, "Inner", S_OK, "ab"},
      {kKey, "Empty", S_OK, "unchanged"},
      {kKey, "Number", E_FAIL, "unchanged"},
      {kKey, "Missing", E_FAIL, "unchanged"},
      {"Software\\Quillmere\\No Such Key", "AppPath", E_FAIL, "unchanged"},
  };
  for (const auto& c : cases) {
    std::string text = "unchanged";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, c.subkey, c.name, text, true), c.result) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(RegistryString, WriteCreatesMissingKeysAndEmptyTexts) {
  const char subkey[] = "Software\\Quillmere\\New\\Deep";
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, subkey, "Value", "", false), 0);
  std::string text = "unchanged";
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, subkey, "Value", text, false), S_OK);
  EXPECT_EQ(text, "unchanged");
  // The same subkey under the other root stays missing, so the write touched only the root it was
  // given.
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, subkey, "Value", text, false), E_FAIL);
}

TEST(ReadStringsFile, SplitsAtEveryLineFeedAndCarriageReturn) {
  const struct {
    const char* asset;
    std::vector<std::string> lines;
  } cases[] = {
      {"Lines.txt", {"A", "", "B"}},
      {"trailing.TXT", {"one", "two", ""}},
      {"Patterns.txt", {"Rock_.*", "", "Tree", ""}},
  };
  for (const auto& c : cases) {
    // The vector starts with an entry, so equality shows that a read replaces the contents and
    // does not append.
    std::vector<std::string> lines = {"replaced"};
    ReadStringsFile(c.asset, lines);
    EXPECT_EQ(lines, c.lines) << c.asset;
  }
}

// An asset without content is treated like a missing one, with the same message. The main log is
// shared and stamps its lines, so the test searches for the message instead of comparing the whole
// text.
TEST(ReadStringsFile, MissingOrEmptyAssetsAreLoggedAndChangeNothing) {
  for (const char* asset : {"Empty.txt", "NoSuchList.txt"}) {
    std::vector<std::string> lines = {"kept"};
    ReadStringsFile(asset, lines);
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    std::string expected = std::string("Error: Failed to open strings file name \"") + asset + "\".\n";
    std::string log = GetMainLog().GetText();
    EXPECT_NE(log.find(expected), std::string::npos) << log;
  }
}

TEST(EstimateCpuClockMhz, MeasuresAPlausibleProcessorClock) {
  // Constructing the object takes the measurement; the wide bounds only catch results of the wrong
  // magnitude.
  EstimateCpuClockMhz estimate;
  EXPECT_GT(estimate.m_nMhz, 200);
  EXPECT_LT(estimate.m_nMhz, 10000);
}
