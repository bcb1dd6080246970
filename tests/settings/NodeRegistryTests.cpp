// The registry form of the settings tree, on the real registry store of this test process.

#include "Settings/Node.h"

#include "Platform/Errors.h"
#include "Platform/Registry.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

// Checks Node's registry form from both sides: raw reads show the exact text a save stores, and a
// second Node shows what a load makes of it. WriteRaw plants texts a save need not produce, while
// ReadRaw and RawText look at the store without going through Node. A stored text is a type digit,
// a colon, a blank and the value, as in "2: 1920" for an int. The tests share one store and leave
// their keys behind, so they rely on TestKey to stay apart. Two tests near the end cover the same
// tree saved to a plain file.
extern char** environ;

namespace {

const std::string kSettingsKey = "Software\\Quillmere\\Fellbrook 3D Screensaver";

// A key of its own for each test, below the settings key.
std::string TestKey() {
  // There is a current test only while one runs, so TestKey must be called from a test's body. Its
  // repeated calls there give the same key, which is how a save and the later load meet. The suite
  // and test name make keys such as "...\NodeRegistry.LoadingMergesIntoTheDefaults".
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return kSettingsKey + "\\" + info->test_suite_name() + "." + info->name();
}

// Holds the bytes at the size the registry reports, so a stored terminating zero would show up as
// one more character.
struct RawValue {
  DWORD type = REG_NONE;
  std::string data;
};

// False covers both a missing key and a missing value, which is how a test shows that something
// was not saved.
bool ReadRaw(const std::string& subkey, const std::string& name, RawValue& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  // With no data pointer this query only asks for the size. If it fails, size stays 0, the data
  // ends up empty and the second query is not made.
  bool ok = RegQueryValueExA(key, name.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS;
  value.data.assign(size, '\0');
  ok = ok && RegQueryValueExA(key, name.c_str(), nullptr, &value.type, reinterpret_cast<BYTE*>(value.data.data()),
                              &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// ASSERT_EQ returns from the function it stands in, so this helper has to be void. A failure here
// is reported but ends only the helper, and the calling test runs on. Creating the key also makes
// its missing parents, which the subtree and depth tests count on.
void WriteRaw(const std::string& subkey, const std::string& name, const std::string& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size leaves out the terminating zero, to match what a save stores. It also carries a zero
  // inside the data through, as the ZeroEndsData case needs.
  ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. For a missing value it
// reports the failure and returns an empty text, so the caller's comparison fails as well.
std::string RawText(const std::string& subkey, const std::string& name) {
  RawValue value;
  EXPECT_TRUE(ReadRaw(subkey, name, value)) << name;
  EXPECT_EQ(value.type, REG_SZ) << name;
  return value.data;
}

TEST(NodeRegistry, SavesValueTextsWithoutATerminatingZeroAndLoadsThemBack) {
  Node tree;
  tree.Get("GraphicsQuality") = 2;
  tree.Get("Language") = "de";
  tree.Get("GammaControl") = 0.75f;
  // Get alone makes the slot and leaves it without a type. The save has to pass over it.
  tree.Get("Unassigned");
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, TestKey()));

  // The comparison covers the whole length: "2: 2" is four bytes, and a stored terminating zero
  // would make it five. The digits are 1 for float, 2 for int and 3 for string, and floats are
  // written with six decimals.
  EXPECT_EQ(RawText(TestKey(), "GraphicsQuality"), "2: 2");
  EXPECT_EQ(RawText(TestKey(), "Language"), "3: de");
  EXPECT_EQ(RawText(TestKey(), "GammaControl"), "1: 0.750000");
  RawValue none;
  EXPECT_FALSE(ReadRaw(TestKey(), "Unassigned", none)) << "an unassigned slot is never saved";

  Node loaded;
  ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(loaded.Get("GraphicsQuality").GetType(), NodeValue::TYPE_INT);
  EXPECT_EQ(loaded.Get("GraphicsQuality").GetInt(), 2);
  EXPECT_EQ(loaded.Get("Language").GetString(), "de");
  EXPECT_EQ(loaded.Get("GammaControl").GetType(), NodeValue::TYPE_FLOAT);
  // 0.75 has an exact binary form and survives six decimals, so comparing for equality holds here.
  EXPECT_EQ(loaded.Get("GammaControl").GetFloat(), 0.75f);
}

TEST(NodeRegistry, ReadsValueTextsAsTheReaderParsesThem) {
  // The three expected values are checked together. Getters do not convert, so a row of one type
  // expects 0 or an empty text from the getters of the others.
  struct Case {
    const char* name;
    std::string data;
    unsigned type;  // of the slot after loading; TYPE_NONE: the default stays
    int asInt;
    float asFloat;
    std::string asString;
  };
  // Ints follow the C prefixes: "010" is octal and gives 8, "0x10" gives 16. In a string the
  // blanks after the colon are dropped and a tab or a zero byte ends the text. ZeroEndsData passes
  // its length, 8, because the string would otherwise be built only up to the zero. The TYPE_NONE
  // rows lack the digit, colon and blank, have an unknown digit, or hold no number after them.
  const Case cases[] = {
      {"Octal", "2: 010", NodeValue::TYPE_INT, 8, 0, ""},
      {"Hex", "2: 0x10", NodeValue::TYPE_INT, 16, 0, ""},
      {"Negative", "2: -1", NodeValue::TYPE_INT, -1, 0, ""},
      {"Float", "1: 0.000000", NodeValue::TYPE_FLOAT, 0, 0.0f, ""},
      {"SpacesAfterColon", "3:    de", NodeValue::TYPE_STRING, 0, 0, "de"},
      {"TabEndsText", "3: left\tright", NodeValue::TYPE_STRING, 0, 0, "left"},
      {"EmptyText", "3: ", NodeValue::TYPE_STRING, 0, 0, ""},
      {"ZeroEndsData", std::string("3: ab\0cd", 8), NodeValue::TYPE_STRING, 0, 0, "ab"},
      {"AppPath", "C:\\Program Files\\Fellbrook 3D Screensaver", NodeValue::TYPE_NONE, 0, 0, ""},
      {"LastErrorReportTime", "2024-05-17", NodeValue::TYPE_NONE, 0, 0, ""},
      {"NoBlank", "2:5", NodeValue::TYPE_NONE, 0, 0, ""},
      {"UnknownDigit", "4: 5", NodeValue::TYPE_NONE, 0, 0, ""},
      {"NotANumber", "2: many", NodeValue::TYPE_NONE, 0, 0, ""},
      {"NotAFloat", "1: ", NodeValue::TYPE_NONE, 0, 0, ""},
  };
  // The good and the bad texts go below one key and are read by one load, so a rejected text must
  // not keep the others from loading.
  for (const Case& c : cases) WriteRaw(TestKey(), c.name, c.data);

  Node tree;
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.type == NodeValue::TYPE_NONE) {
      // Type 4 is left out of the loop. It is the number the file form gives an unassigned slot,
      // and what matters here is that a rejected text assigns nothing.
      for (unsigned type = 0; type <= 3; ++type) EXPECT_FALSE(tree.HasValue(c.name, type));
      continue;
    }
    const NodeValue& slot = tree.Get(c.name);
    EXPECT_EQ(slot.GetType(), c.type);
    EXPECT_EQ(slot.GetInt(), c.asInt);
    EXPECT_EQ(slot.GetFloat(), c.asFloat);
    EXPECT_EQ(slot.GetString(), c.asString);
  }
}

TEST(NodeRegistry, WhatTheTextFormLosesOnTheWayBack) {
  Node tree;
  // Saved behind the blank that follows the colon, these three blanks cannot be told from it, and
  // the reader skips them together.
  tree.Get("Blanks") = "   padded";
  tree.Get("Tab") = "one\ttwo";
  // With six decimals 0.0000004 rounds down to 0.000000, so the number is already lost in the
  // stored text, before any load.
  tree.Get("Tiny") = 0.0000004f;
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(RawText(TestKey(), "Tiny"), "1: 0.000000");

  Node loaded;
  ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(loaded.Get("Blanks").GetString(), "padded");
  EXPECT_EQ(loaded.Get("Tab").GetString(), "one");
  EXPECT_EQ(loaded.Get("Tiny").GetFloat(), 0.0f);
}

TEST(NodeRegistry, SkipsValueTextsThatDoNotFitTheBuffer) {
  // The longest text that still loads has 2047 characters. The "3: " takes three of them, which
  // leaves 2044 letters.
  const std::string longest = "3: " + std::string(2047 - 3, 'a');
  WriteRaw(TestKey(), "Longest", longest);
  // One character more, 2048 in all, is skipped whole: the load does not cut it to fit.
  WriteRaw(TestKey(), "TooLong", "3: " + std::string(2048 - 3, 'b'));
  WriteRaw(TestKey(), "FarTooLong", "3: " + std::string(5000, 'c'));
  WriteRaw(TestKey(), "After", "2: 1");

  Node tree;
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(tree.Get("Longest").GetString(), longest.substr(3));
  EXPECT_FALSE(tree.HasValue("TooLong", NodeValue::TYPE_STRING));
  EXPECT_FALSE(tree.HasValue("FarTooLong", NodeValue::TYPE_STRING));
  EXPECT_EQ(tree.Get("After").GetInt(), 1) << "the load goes on after a skipped value";
}

TEST(NodeRegistry, AMissingKeyReturnsFalseAndKeepsTheDefaults) {
  Node tree;
  tree.Get("GraphicsQuality") = 1;
  tree.Get("Language") = "en";
  // The test creates no key, so there is nothing to open. The defaults must come through the
  // failed load untouched.
  EXPECT_FALSE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey() + "\\Missing"));
  EXPECT_EQ(tree.Get("GraphicsQuality").GetInt(), 1);
  EXPECT_EQ(tree.Get("Language").GetString(), "en");
}

TEST(NodeRegistry, LoadingMergesIntoTheDefaults) {
  WriteRaw(TestKey(), "Language", "3: fr");
  Node tree;
  // Defaults are simply slots assigned before the load, which replaces those the key has a value
  // for and leaves the rest.
  tree.Get("Language") = "en";
  tree.Get("MusicVolumePercentage") = 80;
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(tree.Get("Language").GetString(), "fr");
  EXPECT_EQ(tree.Get("MusicVolumePercentage").GetInt(), 80);
}

TEST(NodeRegistry, AnEmptiedStringKeepsItsOldValue) {
  Node tree;
  tree.Get("Playlist") = "songs.m3u";
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  // The second save does not write the empty string, so the text of the first save is still in the
  // key.
  tree.Get("Playlist") = "";
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(RawText(TestKey(), "Playlist"), "3: songs.m3u");
}

TEST(NodeRegistry, KeysDifferingInCaseShareOneValueTheLaterWins) {
  Node tree;
  tree.Get("Language") = "de";
  // Node tells the two names apart but registry value names ignore case, so both slots are saved
  // to one value. "Language" is assigned first and also sorts first, since 'L' comes before 'l' in
  // ASCII, so "fr" is the later one in either order.
  tree.Get("language") = "fr";
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(RawText(TestKey(), "LANGUAGE"), "3: fr");
}

TEST(NodeRegistry, SubtreesAreSubkeysToAnyDepth) {
  Node tree;
  tree.Get("Monitors/1/ModeWidth") = 1920;
  tree.Get("Monitors/1/Name") = "DP-1";
  tree.Get("Monitors/Count") = 2;
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  // The "/" between levels of a tree path becomes the "\" between registry keys, and the last part
  // of the path becomes the value's name.
  EXPECT_EQ(RawText(TestKey() + "\\Monitors\\1", "ModeWidth"), "2: 1920");

  Node loaded;
  loaded.Get("Monitors") = 5;  // a leaf where the registry has a subkey gives way to it
  ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(loaded.Get("Monitors/1/ModeWidth").GetInt(), 1920);
  EXPECT_EQ(loaded.Get("Monitors/1/Name").GetString(), "DP-1");
  EXPECT_EQ(loaded.Get("Monitors/Count").GetInt(), 2);
}

// A key thousands of levels deep (fellbrook-reg makes one in a single import) is read to a
// bounded depth on a small stack; what lies above the bound still loads.
TEST(NodeRegistry, KeysFarDeeperThanTheSettingsAreReadToABoundedDepth) {
  std::string deep = TestKey();
  // The bound lies between the two planted values: "Last" in level 32 must load and "Beyond" in
  // level 33 must not.
  for (int level = 1; level <= 4000; ++level) {
    deep += "\\a";
    if (level == 32) WriteRaw(deep, "Last", "2: 32");
    if (level == 33) WriteRaw(deep, "Beyond", "2: 33");
  }
  // The levels from 34 to 4000 do not exist yet, so this one call has to create 3967 keys.
  WriteRaw(deep, "Bottom", "2: 4000");
  WriteRaw(TestKey(), "Top", "2: 1");
  Node tree;
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(tree.Get("Top").GetInt(), 1);
  std::string path = "a";
  // The path starts with one "a" and the loop adds 31, which makes the 32 levels of "Last".
  for (int level = 2; level <= 32; ++level) path += "/a";
  EXPECT_EQ(tree.Get(path + "/Last").GetInt(), 32);
  // The load must not leave even an empty branch for level 33.
  EXPECT_FALSE(tree.HasBranch(path + "/a"));
}

TEST(NodeRegistry, AValueAndASubkeyOfOneNameEndAsTheValue) {
  WriteRaw(TestKey() + "\\Display", "Width", "2: 640");
  // The value has the name of the subkey written above. The slot ends as the int 3, so the branch
  // with Width is gone. This is the reverse of a default leaf, which gives way to a subkey.
  WriteRaw(TestKey(), "Display", "2: 3");
  Node tree;
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(tree.Get("Display").GetInt(), 3);
}

TEST(NodeRegistry, NamesAreUsedAsPathsAndOnesThroughALeafAreSkipped) {
  // To the registry a "/" is an ordinary character in a name. The load hands the name to the tree
  // as a path, so this one value ends up as Width in a branch Nested.
  WriteRaw(TestKey(), "Nested/Width", "2: 800");
  WriteRaw(TestKey(), "CurMonitor/Width", "2: 1");
  WriteRaw(TestKey() + "\\CurMonitor/Sub", "Height", "2: 2");
  WriteRaw(TestKey(), "After", "3: yes");
  Node tree;
  // This leaf stands in the way of "CurMonitor/Width" and of the subkey "CurMonitor/Sub". Get
  // throws KeyNotFound for a path through a leaf, yet the load has to return true, keep the leaf
  // and still read After.
  tree.Get("CurMonitor") = 0;
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  EXPECT_EQ(tree.Get("Nested/Width").GetInt(), 800);
  EXPECT_EQ(tree.Get("CurMonitor").GetInt(), 0);
  EXPECT_EQ(tree.Get("After").GetString(), "yes");
}

// The front end saves the tree in its own process; the renderer loads it in another.
TEST(NodeRegistry, ATreeSavedByOneProcessLoadsInAnother) {
  std::string writer = fbtest::BuildPath("tests/settings_tree_writer").string();
  // The key's name is built here and passed on, since the writer runs no test it could be built
  // from. argv needs writable characters, so both strings are kept in variables that outlive the
  // call.
  std::string key = TestKey();
  char* argv[] = {writer.data(), key.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, with 0 for success, and does not report through
  // errno.
  ASSERT_EQ(posix_spawn(&pid, writer.c_str(), nullptr, nullptr, argv, environ), 0) << writer;
  int status = 0;
  // Waiting for the writer's end makes sure its save is over before the load below starts.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The writer exits with 0 only if its save returned true, with 1 if the save failed and with 2
  // for a wrong argument count. The exit code means something only after a normal exit, so
  // WIFEXITED comes first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";

  Node tree;
  tree.Get("Language") = "en";
  tree.Get("GraphicsQuality") = 0;
  tree.Get("ShowFPS") = 0;
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, key));
  EXPECT_EQ(tree.Get("Language").GetString(), "ru");
  EXPECT_EQ(tree.Get("GraphicsQuality").GetInt(), 2);
  EXPECT_EQ(tree.Get("GammaControl").GetFloat(), 1.25f);
  // The writer assigned -1, and GetUInt gives the same 32 bits as unsigned: 4294967295.
  EXPECT_EQ(tree.Get("CurMonitor").GetUInt(), 4294967295u);
  EXPECT_EQ(tree.Get("ShowFPS").GetInt(), 0) << "a value the writer never wrote keeps its default";
}

TEST(NodeFile, RoundTripsEveryAssignedSlotWithItsPath) {
  Node tree;
  tree.Get("Language") = "de";
  tree.Get("Gamma") = 1.5f;
  tree.Get("Monitors/1/Width") = -1280;
  tree.Get("Unassigned");
  std::string path = (fbtest::FreshDir("nodefile") / "settings.txt").string();
  ASSERT_TRUE(tree.SaveToFile(path));

  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A slot takes three lines: path, type number and value. An unassigned one has only the first
  // two, with type 4. The order is that of the keys, not of the assignments, and 1.5 is written
  // without the six decimals of the registry form.
  EXPECT_EQ(text, "Gamma\n1\n1.5\nLanguage\n3\nde\nMonitors/1/Width\n2\n-1280\nUnassigned\n4\n");

  Node loaded;
  ASSERT_TRUE(loaded.LoadFromFile(path));
  EXPECT_EQ(loaded.Get("Language").GetString(), "de");
  EXPECT_EQ(loaded.Get("Gamma").GetFloat(), 1.5f);
  EXPECT_EQ(loaded.Get("Monitors/1/Width").GetInt(), -1280);
  // HasValue would be true for TYPE_NONE if the slot existed without a value, so this shows that
  // the load did not even create it.
  EXPECT_FALSE(loaded.HasValue("Unassigned", NodeValue::TYPE_NONE)) << "type 4 assigns nothing";
}

TEST(NodeFile, ReadingStopsAtAnOverlongLineAndSkipsPathsThroughLeaves) {
  std::string path = (fbtest::FreshDir("nodefile") / "settings.txt").string();
  {
    // The inner block closes the stream, so the text is on disk before the load opens the file.
    std::ofstream out(path);
    // The entry below Leaf has to be skipped with its type and value lines, or Kept would be read
    // out of step. The line of 200 characters ends the reading, so Late is not reached, though the
    // load still returns true.
    out << "Leaf\n2\n1\n"
        << "Leaf/Below\n2\n5\n"
        << "Kept\n3\nyes\n"
        << std::string(200, 'x') << "\n2\n9\n"
        << "Late\n2\n3\n";
  }
  Node tree;
  ASSERT_TRUE(tree.LoadFromFile(path));
  EXPECT_EQ(tree.Get("Leaf").GetInt(), 1);
  EXPECT_EQ(tree.Get("Kept").GetString(), "yes");
  EXPECT_FALSE(tree.HasValue("Late", NodeValue::TYPE_INT));
  EXPECT_FALSE(tree.LoadFromFile(path + ".missing"));
}

}  // namespace

namespace {

// Saving over the tree as it was loaded: values that kept their text are not written again, so
// what another program wrote meanwhile stays; changed values, values of another type and values
// the key lacked are written, in subtrees too.
TEST(NodeRegistry, SavingOverWhatWasLoadedWritesOnlyTheChanges) {
  WriteRaw(TestKey(), "Same", "2: 1");
  WriteRaw(TestKey(), "Changed", "2: 1");
  // A save would write this as "1: 0.500000", which is not the stored text. It still counts as
  // unchanged, because before and tree both got 0.5 from the same load.
  WriteRaw(TestKey(), "Float", "1: 0.5");
  WriteRaw(TestKey(), "Retyped", "1: 3");
  WriteRaw(TestKey() + "\\Sub", "Inner", "2: 1");
  // Two separate loads of the same state: tree is edited, while before stays as the record of what
  // was there.
  Node before, tree;
  ASSERT_TRUE(before.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, TestKey()));
  tree.Get("Changed") = 2;
  // The number stays 3 but the type goes from float to int, so the text changes to "2: 3" and must
  // be written.
  tree.Get("Retyped") = 3;
  tree.Get("Missing") = 7;
  tree.Get("Sub/Inner") = 5;
  // Meanwhile another program writes the values the tree carries unchanged.
  WriteRaw(TestKey(), "Same", "2: 9");
  WriteRaw(TestKey(), "Float", "1: 0.25");
  // Given the earlier tree, the save writes only what differs from it. It does not look for
  // changes made in the registry since, so "2: 9" and "1: 0.25" stay.
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, TestKey(), &before));
  EXPECT_EQ(RawText(TestKey(), "Same"), "2: 9");
  EXPECT_EQ(RawText(TestKey(), "Float"), "1: 0.25");
  EXPECT_EQ(RawText(TestKey(), "Changed"), "2: 2");
  EXPECT_EQ(RawText(TestKey(), "Retyped"), "2: 3");
  EXPECT_EQ(RawText(TestKey(), "Missing"), "2: 7");
  EXPECT_EQ(RawText(TestKey() + "\\Sub", "Inner"), "2: 5");
}

}  // namespace
