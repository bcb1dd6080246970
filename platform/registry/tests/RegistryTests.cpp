/*
 * Runs the registry calls against real hive files and checks stored bytes, name matching, buffer
 * sizes, enumeration order, deletion, handles, damaged hives and refused writes. Tests typically
 * create a key with Make, write with Set and read back with Get, and except for the corrupt-hive
 * test they work below a key named after themselves. The two tests that damage a hive first point
 * QUILLMERE_ROOT at a fresh directory, because the hive paths follow that variable, and put the
 * old value back at the end.
 */
#include "Platform/Win32.h"

#include "TestRoot.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A key of its own for every test.
std::string TestKey() {
  // Gives the same path on every call within one test, so a test can build the path again to
  // reopen its key. There is no current test info outside a running test.
  return std::string("Software\\Fellbrook Tests\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Creates missing levels on the way and opens the key if it exists. A failure is recorded without
// stopping the test, and the returned handle is then whatever the call left there. The caller
// closes the handle.
HKEY Make(const std::string& path, HKEY root = HKEY_CURRENT_USER) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << path;
  return key;
}

// Stores exactly bytes.size() bytes and adds no terminating zero; a caller who wants one stored
// must include it in the string.
LONG Set(HKEY key, const char* name, DWORD type, const std::string& bytes) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
}

// The value's bytes, read the way callers do: size first, then the data.
std::string Get(HKEY key, const char* name, DWORD* type = nullptr) {
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS) << name;
  // An empty value gives size 0, yet data() is still a valid pointer, so the second call remains a
  // data read and not another size query.
  std::string data(size, '\0');
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<LPBYTE>(data.data()), &size), ERROR_SUCCESS) << name;
  // The second call reports the size again, and that is the count that holds for the bytes just
  // read.
  data.resize(size);
  return data;
}

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty string.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(Registry, EveryValueTypeRoundTripsByteForByte) {
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  };
  // Strings with zeros inside are built with an explicit length, as a plain literal would end at
  // its first zero. "200524\0" with length 7 keeps its zero as the seventh byte, while "2: 1" is
  // stored as four bytes without one.
  const Case cases[] = {
      {"NoZero", REG_SZ, "2: 1"},  // the programs' own text values carry no terminating zero
      {"WithZero", REG_SZ, std::string("200524\0", 7)},
      {"Empty", REG_SZ, ""},
      {"Expand", REG_EXPAND_SZ, "%TEMP%\\fellbrook"},
      {"Dword", REG_DWORD, std::string("\x2a\x00\x00\x80", 4)},
      {"Binary", REG_BINARY, std::string("\x00\xff\x00\x10", 4)},
      {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"Qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {"Utf8 \xc3\xbc", REG_SZ, "\xd0\xbf\xd1\x80\xd0\xb8"},
  };
  HKEY key = Make(TestKey());
  for (const Case& c : cases) ASSERT_EQ(Set(key, c.name, c.type, c.bytes), ERROR_SUCCESS) << c.name;
  RegCloseKey(key);

  // Read back through a new handle, from the store.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, TestKey().c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const Case& c : cases) {
    DWORD type = 0;
    // Get passes the type through both of its calls, so one read checks bytes and type together.
    EXPECT_EQ(Get(key, c.name, &type), c.bytes) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  RegCloseKey(key);
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  HKEY key = Make(TestKey() + "\\Quillmere\\Fellbrook 3D Screensaver");
  ASSERT_EQ(Set(key, "ShowFPS", REG_SZ, "2: 0"), ERROR_SUCCESS);
  // Same name in other capitals: this has to replace the data of ShowFPS rather than add a second
  // value.
  ASSERT_EQ(Set(key, "SHOWfps", REG_SZ, "2: 1"), ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY again = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (TestKey() + "\\QUILLMERE\\fellbrook 3d SCREENSAVER").c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  // Every level of the path was spelled differently, so opening the existing key shows that each
  // level is matched without regard to case.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(Get(again, "showfps"), "2: 1");
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(again, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // A count of 2 would mean that the second spelling had been stored beside the first.
  EXPECT_EQ(values, 1u);
  char name[64];
  // Goes in as the room in the buffer, zero included, and comes back as the name's length without
  // it.
  DWORD cch = sizeof name;
  ASSERT_EQ(RegEnumValueA(again, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "ShowFPS");
  RegCloseKey(again);

  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (TestKey() + "\\quillmere").c_str(), 0, KEY_READ, &parent), ERROR_SUCCESS);
  ASSERT_EQ(RegEnumKeyA(parent, 0, name, sizeof name), ERROR_SUCCESS);
  // The create call above used other capitals for this key, and that must not have renamed it.
  EXPECT_STREQ(name, "Fellbrook 3D Screensaver");
  RegCloseKey(parent);
}

TEST(Registry, SizeQueriesAndShortBuffers) {
  HKEY key = Make(TestKey());
  ASSERT_EQ(Set(key, "Text", REG_SZ, "3: de"), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // "3: de" is five bytes; the count covers only what was stored, with no zero added.
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);  // a mere existence test

  char buffer[8] = {};
  // One byte short of the five needed. The call must refuse and put 5 into size, so that a caller
  // can enlarge the buffer and try again.
  size = 4;
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  size = 5;
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, size), "3: de");
  // A data buffer without a size is refused, because the call could not know how much room there
  // is.
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // Enumeration: a name needs room for its zero; the data's size comes back as for a query.
  char name[5];
  // Five places are just enough for "Text" and its zero; on return cch is 4, the length alone.
  DWORD cch = sizeof name;
  // Not used until the enumeration call that also asks for data, where it is too small on purpose.
  size = 2;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(cch, 4u);
  // Four places hold the letters but not the zero, so this must fail.
  cch = 4;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // The enumeration writes to cch, so the room has to be set again before each call.
  cch = sizeof name;
  // Now the name fits and only the data is short: 2 bytes of room for 5. The error is the same as
  // for a short name, and size tells the need.
  EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);

  HKEY sub = Make(TestKey() + "\\LongerName");
  RegCloseKey(sub);
  // "LongerName" needs 11 places with its zero, and the buffer has 5.
  EXPECT_EQ(RegEnumKeyA(key, 0, name, sizeof name), ERROR_MORE_DATA);
  char klass[200];
  DWORD cchClass = sizeof klass, subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, klass, &cchClass, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  // The key was made without a class, so the 200 that went in comes back as length 0.
  EXPECT_EQ(cchClass, 0u);
  EXPECT_EQ(subKeys, 1u);
  // The longest lengths leave out the zero: 10 for "LongerName", 4 for "Text". The longest data is
  // the 5 bytes of "3: de".
  EXPECT_EQ(maxSub, 10u);
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(maxName, 4u);
  EXPECT_EQ(maxData, 5u);
  RegCloseKey(key);
}

TEST(Registry, EnumerationOrderIsStable) {
  HKEY key = Make(TestKey());
  // Created in an order that differs from the sorted one, so a listing in creation order would be
  // noticed.
  for (const char* sub : {"beta", "Alpha", "_under", "Gamma", "delta"}) RegCloseKey(Make(TestKey() + "\\" + sub));
  for (const char* value : {"Zulu", "alpha", "Mike", "(default)"}) ASSERT_EQ(Set(key, value, REG_SZ, value), ERROR_SUCCESS);

  // Asks for index 0, 1, 2 and so on until a call fails. Any error ends the walk, so a name too
  // long for the buffer would show up as a shortened list.
  auto subKeys = [&] {
    std::vector<std::string> names;
    char name[64];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) names.push_back(name);
    return names;
  };
  auto values = [&] {
    std::vector<std::string> names;
    char name[64];
    DWORD cch = sizeof name;
    // The step puts cch back to the full room. After "Zulu" it holds 4, and "alpha" needs 6, so
    // without this the walk would stop after one name.
    for (DWORD i = 0; RegEnumValueA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i, cch = sizeof name)
      names.push_back(name);
    return names;
  };
  // Subkeys in case-blind order (compared in upper case, so '_' follows the letters); values as first written.
  const std::vector<std::string> keys = {"Alpha", "beta", "delta", "Gamma", "_under"};
  EXPECT_EQ(subKeys(), keys);
  // A second walk over unchanged keys must give the same order.
  EXPECT_EQ(subKeys(), keys);
  EXPECT_EQ(values(), (std::vector<std::string>{"Zulu", "alpha", "Mike", "(default)"}));
  // Setting a value again keeps its place.
  ASSERT_EQ(Set(key, "ZULU", REG_DWORD, std::string(4, '\1')), ERROR_SUCCESS);
  // The write used another spelling and another type, and neither may move the value or rename it.
  EXPECT_EQ(values(), (std::vector<std::string>{"Zulu", "alpha", "Mike", "(default)"}));

  char name[64];
  DWORD cch = sizeof name;
  // Five subkeys take indexes 0 to 4 and four values 0 to 3, so 5 and 4 are the first ones past
  // the end.
  EXPECT_EQ(RegEnumKeyA(key, 5, name, sizeof name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumValueA(key, 4, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

TEST(Registry, DeletesKeysAndValues) {
  HKEY key = Make(TestKey());
  // Creates Branch on the way. This handle stays open while the key is deleted below, because the
  // test needs to see what a stale handle reports.
  HKEY leaf = Make(TestKey() + "\\Branch\\Leaf");
  ASSERT_EQ(Set(key, "Keep", REG_SZ, "k"), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, "Drop", REG_SZ, "d"), ERROR_SUCCESS);
  ASSERT_EQ(Set(leaf, "Inside", REG_SZ, "i"), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteValueA(key, "DROP"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Drop", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // Deleting the value twice is an error the second time, not a quiet success.
  EXPECT_EQ(RegDeleteValueA(key, "Drop"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(key, "Keep"), "k");

  // A key with subkeys stays; its leaf goes first, with its values.
  EXPECT_EQ(RegDeleteKeyA(key, "Branch"), ERROR_ACCESS_DENIED);
  // Only the last level of the path is removed; Branch itself stays until its own delete call.
  EXPECT_EQ(RegDeleteKeyA(key, "branch\\LEAF"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(key, "Branch\\Leaf"), ERROR_FILE_NOT_FOUND);
  // A handle still open on the removed key reports it gone.
  EXPECT_EQ(Set(leaf, "Inside", REG_SZ, "again"), ERROR_KEY_DELETED);
  // A missing value would give ERROR_FILE_NOT_FOUND, so the distinct code tells the caller that
  // the whole key is gone.
  EXPECT_EQ(RegQueryValueExA(leaf, "Inside", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  // The stale handle is still a handle and has to be closed like any other.
  EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
  // The same call was refused while Leaf existed; now that Branch has no subkeys it succeeds.
  EXPECT_EQ(RegDeleteKeyA(key, "Branch"), ERROR_SUCCESS);

  // Recreating a removed key gives an empty key, not the old values.
  leaf = Make(TestKey() + "\\Branch\\Leaf");
  EXPECT_EQ(RegQueryValueExA(leaf, "Inside", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(leaf);
  // An empty path names the key that was passed in, here the root, and a root cannot be deleted.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

TEST(Registry, HandlesPathsAndRoots) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  const std::string path = TestKey() + "\\One\\Two\\Three";
  // Several levels at once, through the access the settings writer asks for.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, const_cast<LPSTR>(""), REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  HKEY sub = nullptr;
  // A subkey can be created relative to an open key, even when that handle was opened only for
  // setting values.
  EXPECT_EQ(RegCreateKeyExA(key, "Four", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &sub, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(Set(key, "AppPath", REG_SZ, "C:\\Program Files\\Fellbrook"), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // One view: the 32-bit and 64-bit views see the same key; HKCU is another hive.
  for (REGSAM view : {KEY_READ, KEY_READ | KEY_WOW64_64KEY, KEY_READ | KEY_WOW64_32KEY}) {
    // One backslash at the end of a path is accepted, unlike the leading and doubled ones tried
    // further down.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (path + "\\").c_str(), 0, view, &key), ERROR_SUCCESS);
    EXPECT_EQ(Get(key, "AppPath"), "C:\\Program Files\\Fellbrook");
    RegCloseKey(key);
  }
  // Starts as a non-null marker, so the null check after the failed open proves that the call
  // itself cleared the handle.
  key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_TRUE(std::filesystem::exists(platform::RegistryHivePath(HKEY_LOCAL_MACHINE)));
  EXPECT_TRUE(std::filesystem::exists(platform::RegistryHivePath(HKEY_CURRENT_USER)));

  // A root opened with no subkey is the root itself.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The root handle comes back unchanged instead of a new one, and closing it succeeds.
  EXPECT_EQ(key, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  struct Bad {
    const char* path;
    LONG result;
  };
  for (const Bad& b : {Bad{"\\Software", ERROR_BAD_PATHNAME}, Bad{"Software\\\\Quillmere", ERROR_BAD_PATHNAME}}) {
    // Create and open must judge a malformed path alike, so neither can reach a key that the other
    // refuses.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, b.path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), b.result) << b.path;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, b.path, 0, KEY_READ, &key), b.result) << b.path;
  }

  // Closed and foreign handles are refused.
  HKEY closed = Make(TestKey());
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // One handle that was valid until just now and one made-up number. Each call must refuse both,
  // including a second close of the same handle.
  for (HKEY h : {closed, reinterpret_cast<HKEY>(0x12345)}) {
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(h, "x", REG_SZ, "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(h, "x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(h, "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  }
}

TEST(Registry, NullAndEmptyNamesAreTheDefaultValue) {
  HKEY key = Make(TestKey());
  // Written under null, read and deleted under the empty name, then looked up under null again, so
  // both spellings have to lead to the same value.
  ASSERT_EQ(Set(key, nullptr, REG_SZ, "default"), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, ""), "default");
  EXPECT_EQ(RegDeleteValueA(key, ""), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST(Registry, CorruptHiveIsMovedAsideWithAMessage) {
  // Copied into a string, because the setenv below may invalidate the pointer that getenv
  // returned.
  const std::string saved = std::getenv("QUILLMERE_ROOT");
  const std::filesystem::path root = fbtest::FreshDir("corrupt-root");
  setenv("QUILLMERE_ROOT", root.c_str(), 1);

  // A healthy machine hive with a value, a damaged user hive, and other files of the user.
  HKEY key = Make("Software\\Quillmere", HKEY_LOCAL_MACHINE);
  ASSERT_EQ(Set(key, "ClientGuid", REG_SZ, "0F1E2D3C"), ERROR_SUCCESS);
  RegCloseKey(key);
  // Asked for after the root was switched, so the path lies in the fresh directory.
  const std::filesystem::path hive = platform::RegistryHivePath(HKEY_CURRENT_USER);
  const std::string garbage = "this was never a database\n" + std::string(5000, '\x5a');
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the hive is opened. A file stream creates no directories, so the registry directory has
  // to exist by now.
  std::ofstream(hive, std::ios::binary) << garbage;
  std::filesystem::create_directories(root / "system");
  std::ofstream(root / "system" / "Fellbrook.log") << "log line\n";
  std::ofstream(root / "registry" / "notes.txt") << "mine\n";

  ::testing::internal::CaptureStderr();
  // First use of the damaged hive. The call has to succeed all the same, with the bad file set
  // aside and a new hive taking writes in its place.
  key = Make("Software\\Quillmere");
  ASSERT_EQ(Set(key, "After", REG_SZ, "works"), ERROR_SUCCESS);
  RegCloseKey(key);
  key = Make("Software\\Quillmere");  // the same hive again: no second message
  RegCloseKey(key);
  const std::string message = ::testing::internal::GetCapturedStderr();

  std::vector<std::filesystem::path> aside;
  // Matches by prefix, as the rest of the name is not fixed. Exactly one match is expected, so the
  // second Make must not have set the new hive aside as well.
  for (const auto& entry : std::filesystem::directory_iterator(root / "registry"))
    if (entry.path().filename().string().starts_with("HKCU.db.corrupt-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  // The damaged file is kept byte for byte, not repaired or cut short.
  EXPECT_EQ(Slurp(aside[0]), garbage);
  EXPECT_NE(message.find(hive.string()), std::string::npos) << message;
  EXPECT_NE(message.find(aside[0].string()), std::string::npos) << message;
  // The first line break must be the last character, so a second line of output would fail here.
  EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line, once: " << message;

  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quillmere", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "After"), "works");
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillmere", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Damage to the user hive must leave the machine hive and its values alone.
  EXPECT_EQ(Get(key, "ClientGuid"), "0F1E2D3C");
  RegCloseKey(key);
  EXPECT_EQ(Slurp(root / "system" / "Fellbrook.log"), "log line\n");
  EXPECT_EQ(Slurp(root / "registry" / "notes.txt"), "mine\n");

  // Later tests in this process would otherwise go on using the temporary root.
  setenv("QUILLMERE_ROOT", saved.c_str(), 1);
}

// Rows a damaged hive can hold that no key could have: an empty name (the root's, so opening it
// gives the parent again and a reader of the tree never ends), a name with a backslash, and the
// root made the child of one of its own subkeys. Enumeration and information leave them out,
// and a watch on the subtree still starts.
TEST(Registry, ADamagedHiveNeverListsAKeyThatOpensAnother) {
  const std::string saved = std::getenv("QUILLMERE_ROOT");
  setenv("QUILLMERE_ROOT", fbtest::FreshDir("damaged-root").c_str(), 1);
  const std::string path = TestKey();
  HKEY key = Make(path + "\\Child");
  RegCloseKey(key);
  key = Make(path + "\\Other");
  RegCloseKey(key);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(platform::RegistryHivePath(HKEY_CURRENT_USER).c_str(), &db), SQLITE_OK);
    // folded holds the upper-case name used for matching. The first two statements hang an unnamed
    // row and a row with a backslash under Child. The third moves row 1, the root, below Other,
    // which closes a loop: root, Software, down to Other, and back to the root.
    const std::string sql =
        "INSERT INTO keys(parent, name, folded) SELECT id, '', '' FROM keys WHERE folded = 'CHILD';"
        "INSERT INTO keys(parent, name, folded) SELECT id, 'Child\\..', 'CHILD\\..' FROM keys WHERE folded = 'CHILD';"
        "UPDATE keys SET parent = (SELECT id FROM keys WHERE folded = 'OTHER') WHERE id = 1;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // The direct connection ends before the registry calls read the file again.
    sqlite3_close(db);
  }
  // Child holds the two rows with impossible names and Other holds the root, so both have rows
  // beneath them and both must still look empty.
  for (const char* damaged : {"\\Child", "\\Other"}) {
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (path + damaged).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[64];
    EXPECT_EQ(RegEnumKeyA(key, 0, name, sizeof name), ERROR_NO_MORE_ITEMS) << damaged << ": " << name;
    // Start at 99 so that the zeros expected below can only come from the call.
    DWORD subKeys = 99, maxLength = 99;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxLength, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u) << damaged;
    EXPECT_EQ(maxLength, 0u) << damaged;
    RegCloseKey(key);
  }

  // The whole hive, through the cycle: a subtree watch reads the stamps of every key below.
  HANDLE changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_NOTIFY, &key), ERROR_SUCCESS);
  // Software lies below itself through the loop, so the walk over the subtree must recognise that
  // and end. Only the start of the watch is checked; nothing waits on the event.
  EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE), ERROR_SUCCESS);
  RegCloseKey(key);
  CloseHandle(changed);
  setenv("QUILLMERE_ROOT", saved.c_str(), 1);
}

// A hive named by the test switch refuses every write as a user without rights sees it, reads
// on, and takes writes again once the switch is gone; the other hive is untouched by it.
TEST(Registry, AHiveCanRefuseWrites) {
  const std::string path = TestKey();
  // Opened with full access before the switch is set. The refusals below therefore show that the
  // switch is checked at each write, not only when a key is opened.
  HKEY before = Make(path, HKEY_LOCAL_MACHINE);
  ASSERT_EQ(Set(before, "Kept", REG_SZ, "1"), ERROR_SUCCESS);
  setenv("QUILLMERE_REGISTRY_READONLY", "HKCU,HKLM", 1);
  HKEY key = nullptr;
  EXPECT_EQ(Set(before, "Kept", REG_SZ, "2"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Set(before, "New", REG_SZ, "2"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(before, "Kept"), ERROR_ACCESS_DENIED);
  // The key already exists, but asking for write access is enough to be refused.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // Here the access asked for is only reading, but the subkey does not exist and making it would
  // be a write.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (path + "\\Sub").c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str()), ERROR_ACCESS_DENIED);
  // The same create call succeeds when the key exists and only reading is asked for, since nothing
  // has to be written.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Still "1", so the refused write of "2" left no trace.
  EXPECT_EQ(Get(key, "Kept"), "1");
  RegCloseKey(key);

  // The switch holds a list of hive names; with HKCU taken out, the user's hive accepts writes
  // again at once.
  setenv("QUILLMERE_REGISTRY_READONLY", "HKLM", 1);
  HKEY user = Make(path);  // the user's hive writes on
  EXPECT_EQ(Set(user, "Mine", REG_SZ, "3"), ERROR_SUCCESS);
  RegCloseKey(user);

  unsetenv("QUILLMERE_REGISTRY_READONLY");
  // The handle opened at the start works again without being reopened.
  EXPECT_EQ(Set(before, "Kept", REG_SZ, "2"), ERROR_SUCCESS);
  EXPECT_EQ(Get(before, "Kept"), "2");
  RegCloseKey(before);
}
