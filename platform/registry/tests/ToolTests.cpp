/*
 * Runs the registry tool through Tool() and compares its exit status, output and error text with
 * what is expected. Raw() then reads the same keys through the registry API in the test's own
 * process, so a value counts as written only when its stored bytes and type match too. The tests
 * cover adding and querying, deleting, an export and import round trip, and refused arguments.
 * Within a test the order of the calls matters, since later steps rely on keys that earlier ones
 * wrote or removed.
 */
#include "Child.h"

#include "Platform/Win32.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Puts the tool in front of the arguments, so callers write only what would follow the program
// name.
regtest::Result Tool(std::vector<std::string> args) {
  args.insert(args.begin(), regtest::Tool());
  return regtest::Run(args);
}

// Returns the stored bytes exactly, with their full length and any zero bytes. A missing key and a
// missing value give different marker texts, so a test can tell them apart; in both cases type has
// no meaningful content.
std::string Raw(HKEY root, const std::string& path, const char* name, DWORD* type) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  DWORD size = 0;
  std::string data;
  // The first call passes no buffer and only learns the size; the second fills a string of that
  // size.
  if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<LPBYTE>(data.data()), &size);
  } else {
    data = "<no value>";
  }
  RegCloseKey(key);
  return data;
}

}  // namespace

// Each case goes through three views of one value: the add command, the query output and the raw
// stored bytes.
TEST(RegistryTool, AddThenQueryInSeparateProcesses) {
  const std::string key = "HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver";
  struct Case {
    std::vector<std::string> add;
    std::string shown;
    DWORD type;
    std::string stored;
  };
  // Strings with zero bytes are built with an explicit length, or they would end at the first
  // zero. 0x1F is stored as the four bytes 1f 00 00 00, lowest first. REG_SZ data is expected
  // without a closing zero, while the list "a\0b" takes five bytes: a, 0, b, 0, 0. In the last
  // case "/f" directly after "/d" is data, not a switch, and with no "/t" the type is REG_SZ.
  const Case cases[] = {
      {{"/v", "Language", "/t", "REG_SZ", "/d", "3: de"}, "    Language    REG_SZ    3: de\n", REG_SZ, "3: de"},
      {{"/v", "Count", "/t", "reg_dword", "/d", "0x1F"}, "    Count    REG_DWORD    0x1f\n", REG_DWORD, std::string("\x1f\0\0\0", 4)},
      {{"/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10"}, "    Blob    REG_BINARY    00FF10\n", REG_BINARY, std::string("\0\xff\x10", 3)},
      {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}, "    List    REG_MULTI_SZ    a\\0b\n", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
      {{"/ve", "/d", "/f"}, "    (Default)    REG_SZ    /f\n", REG_SZ, "/f"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"add", key};
    args.insert(args.end(), c.add.begin(), c.add.end());
    // Added after the case's own arguments, so the last case ends in "/d /f /f": first the data,
    // then the real switch.
    args.push_back("/f");
    const regtest::Result added = Tool(args);
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "The operation completed successfully.\n");
    // "/ve" stands for the default value, whose name is the empty string in the registry API.
    const std::string name = c.add[0] == "/ve" ? "" : c.add[1];
    // Any spelling of the root and the levels finds the key; the output keeps the one asked for.
    const std::string spelt = "hkey_local_machine\\SOFTWARE\\quillmere\\Fellbrook 3D Screensaver";
    const regtest::Result shown = Tool(name.empty() ? std::vector<std::string>{"query", spelt, "/ve"}
                                                    : std::vector<std::string>{"query", spelt, "/v", name});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The root is printed in its full upper-case form although it was asked for in lower case; the
    // levels below keep the query's spelling, not that of the add.
    EXPECT_EQ(shown.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\quillmere\\Fellbrook 3D Screensaver\n" + c.shown + "\n");
    DWORD type = 0;
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, "Software\\Quillmere\\Fellbrook 3D Screensaver", name.c_str(), &type), c.stored);
    EXPECT_EQ(type, c.type);
  }

  // Without /s a query lists the values, then the subkeys; with /s it walks the tree.
  ASSERT_EQ(Tool({"add", "HKCU\\Software\\T\\Sub", "/v", "Deep", "/d", "x", "/f"}).status, 0);
  // The add before this one named only the subkey, which creates T on the way; T gets its own
  // value here.
  ASSERT_EQ(Tool({"add", "HKCU\\Software\\T", "/v", "Top", "/d", "y", "/f"}).status, 0);
  EXPECT_EQ(Tool({"query", "HKCU\\Software\\T"}).out,
            "\nHKEY_CURRENT_USER\\Software\\T\n    Top    REG_SZ    y\n\nHKEY_CURRENT_USER\\Software\\T\\Sub\n");
  EXPECT_EQ(Tool({"query", "HKCU\\Software\\T", "/s"}).out,
            "\nHKEY_CURRENT_USER\\Software\\T\n    Top    REG_SZ    y\n"
            "\nHKEY_CURRENT_USER\\Software\\T\\Sub\n    Deep    REG_SZ    x\n"
            "\nEnd of search: 2 match(es) found.\n");
}

// Covers one value, a key with a subkey below it, a delete without "/f", a missing value and a
// bare root.
TEST(RegistryTool, DeleteRemovesValuesAndWholeTrees) {
  ASSERT_EQ(Tool({"add", "HKCU\\Software\\D\\A\\B", "/v", "V", "/d", "1", "/f"}).status, 0);
  ASSERT_EQ(Tool({"add", "HKCU\\Software\\D", "/v", "Keep", "/d", "1", "/f"}).status, 0);
  ASSERT_EQ(Tool({"add", "HKCU\\Software\\D", "/v", "Gone", "/d", "1", "/f"}).status, 0);
  // The value was added as "Gone", so this also checks that value names match in any case.
  EXPECT_EQ(Tool({"delete", "HKCU\\Software\\D", "/v", "gone", "/f"}).status, 0);
  EXPECT_EQ(Tool({"delete", "HKCU\\Software\\D\\A", "/f"}).status, 0);
  DWORD type = 0;
  EXPECT_EQ(Raw(HKEY_CURRENT_USER, "Software\\D", "Gone", &type), "<no value>");
  EXPECT_EQ(Raw(HKEY_CURRENT_USER, "Software\\D", "Keep", &type), "1");
  // V was stored in A\B, not in A. The marker "<no key>" rather than "<no value>" therefore shows
  // that A itself is gone.
  EXPECT_EQ(Raw(HKEY_CURRENT_USER, "Software\\D\\A", "V", &type), "<no key>");

  // Without /f the tool asks; with no answer nothing is deleted.
  EXPECT_NE(Tool({"delete", "HKCU\\Software\\D", "/v", "Keep"}).status, 0);
  EXPECT_EQ(Raw(HKEY_CURRENT_USER, "Software\\D", "Keep", &type), "1");

  const regtest::Result missing = Tool({"delete", "HKCU\\Software\\D", "/v", "Nothing", "/f"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "ERROR: The system was unable to find the specified registry key or value.\n");
  // A bare root is refused even with "/f".
  EXPECT_EQ(Tool({"delete", "HKCU", "/f"}).status, 1);
}

// Writes the values through the API rather than the tool, so names and bytes that are awkward on a
// command line can be tested as well.
TEST(RegistryTool, ExportAndImportKeepEveryByte) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\E\\Inner", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  struct Value {
    const char* name;
    DWORD type;
    std::string bytes;
  };
  // Chosen to strain a text format: quotes, backslashes, line breaks and control characters, a tab
  // in a name, a stored closing zero, the default value, a REG_DWORD of one byte instead of four,
  // and data of length zero.
  const Value values[] = {
      {"PlayList", REG_SZ, "C:\\Music\\a \"b\".ogg\nD:\\c.mp3\n"},
      {"LastErrorReportTime", REG_SZ, std::string("150524\0", 7)},
      {"Tab\tand\x01", REG_EXPAND_SZ, "%TEMP%\\x\r\x7f"},
      {"", REG_SZ, "default"},
      {"Dword", REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
      {"Short dword", REG_DWORD, std::string("\x01", 1)},
      {"Blob", REG_BINARY, std::string("\0\x80\xff", 3)},
      {"Qword", REG_QWORD, std::string(8, '\x11')},
      {"Empty", REG_BINARY, ""},
  };
  for (const Value& v : values)
    ASSERT_EQ(RegSetValueExA(key, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()), static_cast<DWORD>(v.bytes.size())),
              ERROR_SUCCESS);
  RegCloseKey(key);

  const std::string file = (fbtest::FreshDir("export") / "e.txt").string();
  ASSERT_EQ(Tool({"export", "HKCU\\Software\\E", file}).status, 0);
  // The tree must go before the import, or the checks below could pass on the values left from the
  // setup.
  ASSERT_EQ(Tool({"delete", "HKCU\\Software\\E", "/f"}).status, 0);
  const regtest::Result imported = Tool({"import", file});
  ASSERT_EQ(imported.status, 0) << imported.err;
  for (const Value& v : values) {
    DWORD type = 0;
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, "Software\\E\\Inner", v.name, &type), v.bytes) << v.name;
    EXPECT_EQ(type, v.type) << v.name;
  }

  // A text with a fault is refused whole: the good section before it is not written.
  std::ofstream(file) << "fellbrook-reg export 1\n\n[HKCU\\Software\\Good]\n\"A\"=\"1\"\n\n[HKCU\\Software\\Bad]\n\"B\"=dword:xyz\n";
  const regtest::Result bad = Tool({"import", file});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("line 7"), std::string::npos) << bad.err;
  DWORD type = 0;
  // Not even the key of the good section may exist.
  EXPECT_EQ(Raw(HKEY_CURRENT_USER, "Software\\Good", "A", &type), "<no key>");
}

// Each case must end with status 1 and exactly the given error text.
TEST(RegistryTool, BadArgumentsAreReportedAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // 4294967296 is 2^32, one more than a REG_DWORD can hold, and "abc" has an odd number of digits.
  // The query comes last on purpose of order: it finds no key only if none of the adds before it
  // created one.
  const Case cases[] = {
      {{"add", "HKXX\\Software\\Bad", "/v", "V", "/d", "1", "/f"}, "ERROR: Invalid key name.\n"},
      {{"add", "HKCU\\Software\\Bad", "/v", "V", "/t", "REG_FLOAT", "/d", "1", "/f"}, "ERROR: Invalid type \"REG_FLOAT\".\n"},
      {{"add", "HKCU\\Software\\Bad", "/v", "V", "/t", "REG_DWORD", "/d", "4294967296", "/f"},
       "ERROR: The number \"4294967296\" is too large for REG_DWORD.\n"},
      {{"add", "HKCU\\Software\\Bad", "/v", "V", "/t", "REG_BINARY", "/d", "abc", "/f"},
       "ERROR: Binary data must be an even number of hexadecimal digits.\n"},
      {{"add", "HKCU\\Software\\Bad", "/v", "V", "/ve", "/f"}, "ERROR: Invalid syntax.\nType \"fellbrook-reg add /?\" for usage.\n"},
      {{"query", "HKCU\\Software\\Bad"}, "ERROR: The system was unable to find the specified registry key or value.\n"},
  };
  for (const Case& c : cases) {
    const regtest::Result r = Tool(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.error);
  }
  DWORD type = 0;
  EXPECT_EQ(Raw(HKEY_CURRENT_USER, "Software\\Bad", "V", &type), "<no key>");
}
