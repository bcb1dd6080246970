/*
 * Checks the resource calls against resources linked into the test program: small texts, a few
 * bytes under an id, and a 300 MiB blob. Most lookups follow the usual chain from find to load,
 * lock and size, and compare the bytes with literals or with BlobByte, which yields the expected
 * byte for each offset. Other tests cover error codes, the release of memory, the range check and
 * the order of enumeration.
 */
#include "Platform/Win32.h"

#include "BlobPattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Copies by length, so zero bytes inside the data survive. The resource must have been found,
// since a null handle would give a null pointer.
std::string Bytes(HRSRC r) {
  const char* p = static_cast<const char*>(LockResource(LoadResource(nullptr, r)));
  return std::string(p, SizeofResource(nullptr, r));
}

}  // namespace

TEST(Resources, FindsByNameIdAndTypeWhateverTheCase) {
  struct Case {
    LPCSTR name;
    LPCSTR type;
    std::string bytes;
  };
  // Three spellings lead to one entry, and RT_RCDATA is id 10, so "#10" names the same type. Id
  // 108 is likewise reached as a number and as "#108".
  const Case cases[] = {
      {"Skybox.sss", RT_RCDATA, "alpha text\n"},
      {"SKYBOX.SSS", RT_RCDATA, "alpha text\n"},
      {"skybox.sss", "#10", "alpha text\n"},
      {MAKEINTRESOURCEA(108), "CONTROLFILE", "tuning = 1\n"},
      {"#108", "controlfile", "tuning = 1\n"},
      {MAKEINTRESOURCEA(11), RT_RCDATA, "\x01\x02\x03"},
  };
  for (const Case& c : cases) {
    HRSRC r = FindResourceA(nullptr, c.name, c.type);
    ASSERT_NE(r, nullptr) << (IS_INTRESOURCE(c.name) ? "id" : c.name);
    EXPECT_EQ(Bytes(r), c.bytes);
    // Text resources can be read as C strings: a zero byte follows the data.
    EXPECT_EQ(static_cast<const char*>(LockResource(LoadResource(nullptr, r)))[SizeofResource(nullptr, r)], '\0');
  }
  // Type comes before name in this call.
  EXPECT_NE(FindResourceExA(nullptr, RT_RCDATA, "Skybox.sss", 0), nullptr);
}

TEST(Resources, MissingNamesAndTypesFailAsDocumented) {
  // Clears the code so that the first check cannot pass on an earlier error.
  SetLastError(0);
  EXPECT_EQ(FindResourceA(nullptr, "Nothing.sss", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(12), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // The name exists, but under another type; with no entry of type RT_BITMAP, the type is what
  // gets reported.
  EXPECT_EQ(FindResourceA(nullptr, "Skybox.sss", RT_BITMAP), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // An id does not match a name that happens to spell it, nor the reverse.
  EXPECT_EQ(FindResourceA(nullptr, "108", "CONTROLFILE"), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
}

TEST(Resources, LargeGeneratedResourceIsIntact) {
  HRSRC r = FindResourceA(nullptr, "large blob", "jpegfile");
  ASSERT_NE(r, nullptr);
  const DWORD size = SizeofResource(nullptr, r);
  // 300 * 1024 * 1024 bytes.
  ASSERT_EQ(size, 314572800u);
  const auto* p = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, r)));
  std::size_t wrong = 0;
  // Counts mismatches instead of asserting on each byte, which would mean over 300 million
  // assertions.
  for (std::size_t i = 0; i < size; ++i) wrong += p[i] != BlobByte(i);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
}

// Resident memory of this process in KiB, or 0 if the line is not found. The prefix "VmRSS:" is
// six characters long; atol skips the blanks after it and stops before the unit, so "VmRSS:   5120
// kB" gives 5120.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// A freed resource leaves the resident set and reads the same when touched again.
TEST(Resources, FreedResourceLeavesMemoryAndReadsTheSame) {
  HRSRC r = FindResourceA(nullptr, "large blob", "jpegfile");
  ASSERT_NE(r, nullptr);
  HGLOBAL h = LoadResource(nullptr, r);
  const auto* p = static_cast<const std::uint8_t*>(LockResource(h));
  const DWORD size = SizeofResource(nullptr, r);
  // Volatile, so the compiler cannot drop reads whose result is not used.
  volatile std::uint8_t touched = 0;  // every page read, so resident
  for (std::size_t i = 0; i < size; i += 4096) touched = touched ^ p[i];
  const long before = ResidentKiB();
  EXPECT_EQ(FreeResource(h), FALSE);
  const long after = ResidentKiB();
  // The blob is 307200 KiB and the drop must exceed 256000, which leaves 51200 KiB for partial
  // pages and other changes in the process.
  EXPECT_LT(after, before - 250 * 1024) << "300 MB freed: " << before << " kB, then " << after << " kB";
  std::size_t wrong = 0;
  // Reading through the old pointer is the point here: it must still work after FreeResource and
  // give the same bytes.
  for (std::size_t i = 0; i < size; ++i) wrong += p[i] != BlobByte(i);
  EXPECT_EQ(wrong, 0u);
}

// Bytes within one resource's data count as a resource's; a range running past its end, or
// memory of the process's own, does not.
TEST(Resources, TellsWhetherBytesLieInAResource) {
  HRSRC r = FindResourceA(nullptr, "large blob", "jpegfile");
  ASSERT_NE(r, nullptr);
  const auto* p = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, r)));
  const std::size_t size = SizeofResource(nullptr, r);
  const std::uint8_t own[16] = {};
  // The refused ranges starting at p or p + 1 begin inside the resource and overrun its end by a
  // single byte, so they test the exact limit.
  struct Case { const char* what; const void* data; std::size_t size; bool expected; } cases[] = {
      {"the whole resource", p, size, true},
      {"its last byte", p + size - 1, 1, true},
      {"a range from its middle", p + size / 2, 4096, true},
      {"one byte past its end", p + 1, size, false},
      {"more than it holds", p, size + 1, false},
      {"the process's own memory", own, sizeof own, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsResourceData(c.data, c.size), c.expected) << c.what;
}

TEST(Resources, EnumeratesTypesAndNamesInThePlatformOrder) {
  std::vector<std::string> types;
  // A lambda can become a plain function pointer only without captures, so the vector travels
  // through the LONG_PTR argument.
  ASSERT_TRUE(EnumResourceTypesA(
      nullptr,
      [](HMODULE, LPSTR type, LONG_PTR p) -> BOOL {
        auto* out = reinterpret_cast<std::vector<std::string>*>(p);
        // An id must not be read as a string; it is recorded in the "#10" form instead.
        out->push_back(IS_INTRESOURCE(type) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(type)) : type);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&types)));
  // Texts come first in alphabetical order, then ids. JPEGFILE appears once, in the table's
  // spelling, although the tests search for it in lower case.
  EXPECT_EQ(types, (std::vector<std::string>{"CONTROLFILE", "JPEGFILE", "#10"}));

  std::vector<std::string> names;
  ASSERT_TRUE(EnumResourceNamesA(
      nullptr, RT_RCDATA,
      [](HMODULE, LPCSTR, LPSTR name, LONG_PTR p) -> BOOL {
        auto* out = reinterpret_cast<std::vector<std::string>*>(p);
        out->push_back(IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : name);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ(names, (std::vector<std::string>{"Skybox.sss", "#11"}));

  int calls = 0;
  // The first call raises the counter to 1, and 1 < 1 is FALSE. Two names exist, so a missed stop
  // would show as 2.
  EnumResourceNamesA(
      nullptr, RT_RCDATA, [](HMODULE, LPCSTR, LPSTR, LONG_PTR p) -> BOOL { return ++*reinterpret_cast<int*>(p) < 1; },
      reinterpret_cast<LONG_PTR>(&calls));
  EXPECT_EQ(calls, 1);  // FALSE from the callback stops the enumeration
  EXPECT_FALSE(EnumResourceNamesA(nullptr, RT_BITMAP, [](HMODULE, LPCSTR, LPSTR, LONG_PTR) -> BOOL { return TRUE; }, 0));
}
