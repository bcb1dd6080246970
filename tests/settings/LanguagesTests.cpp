// The language table: the programs' texts in every language, lookups, code pages and the
// tables that cannot be used.

#include "Settings/Languages.h"

#include "Platform/CodePages.h"
#include "TestRoot.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The test binary has to embed tables under 111 to 114, because the tests load them by these
// numbers.
constexpr unsigned kTableResource = 111;  // the real table, as the renderer embeds it
constexpr unsigned kBrokenResource = 112;
constexpr unsigned kEmptyResource = 113;
constexpr unsigned kNoLanguagesResource = 114;
// Must stay unused among the embedded resources. The quirk tests pass it so that a fixture that
// fails to load cannot be hidden by a fallback table.
constexpr unsigned kMissingResource = 999;

const char* const kLanguages[] = {"ru", "en", "de", "fr"};

// A path under the test root where no file is expected, so a CLanguages built with it has to take
// its table from the resource.
std::string NoFile() { return (fbtest::TestRoot() / "no such table.xml").string(); }
std::string Fixture(const char* name) { return fbtest::SourcePath(std::string("tests/settings/fixtures/") + name).string(); }

// How often the main log holds text, to see what a call logged.
size_t LogCount(const std::string& text) {
  std::string log = GetMainLog().GetText();
  size_t count = 0;
  // The search resumes after the whole match, so overlapping hits count once. The text must not be
  // empty: an empty string is found again at the same position and the loop would not end.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

// Converts in two passes: the first call has no buffer and returns the length needed, the second
// fills the string. The size is passed explicitly, so no terminating zero is counted. Empty input
// gives length 0 and an empty result.
std::wstring Widen(const std::string& text, UINT codePage) {
  int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// The reverse of Widen with the same two passes, fixed to UTF-8 as the target. The length counts
// bytes, so one Cyrillic letter takes up two.
std::string ToUtf8(const std::wstring& wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

// The printf conversions of a text, in order: a translation must take the same arguments.
std::vector<std::string> Conversions(const std::string& text) {
  // Matches flags, width, precision and then one letter or a percent sign, so "%5.1f" is one
  // conversion and "%%" is another. Length modifiers are not part of the pattern: "%ld" is
  // recorded as "%l". It is static so that the regex is compiled once.
  static const std::regex conversion("%[-+ #0]*[0-9]*(\\.[0-9]*)?[a-zA-Z%]");
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), conversion), end; it != end; ++it) found.push_back(it->str());
  return found;
}

// The text is held unescaped, in the form that Translate takes.
struct Key {
  std::string block;
  std::string text;
};

// resources/LanguageKeys.txt: "[block]" lines, then one text per line with \n and \\ escaped.
std::vector<Key> ReadKeyList() {
  std::ifstream in(fbtest::SourcePath("resources/LanguageKeys.txt"));
  std::vector<Key> keys;
  std::string line, block;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A header applies to the texts after it until the next header. A text that itself starts with
    // "[" and ends with "]" would be taken for a header.
    if (line.front() == '[' && line.back() == ']') {
      block = line.substr(1, line.size() - 2);
      continue;
    }
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      // A backslash followed by n becomes a line feed, and before another character it gives that
      // character, so two backslashes become one. A backslash at the very end of the line has
      // nothing to escape and is kept.
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;
        text += line[i] == 'n' ? '\n' : line[i];
      } else {
        text += line[i];
      }
    }
    keys.push_back({block, text});
  }
  return keys;
}

TEST(LanguageTable, EveryTextOfTheKeyListIsTranslatedIntoEveryLanguage) {
  std::vector<Key> keys = ReadKeyList();
  // A key file that cannot be opened gives an empty list, and the loops below would then pass
  // without checking anything.
  ASSERT_GT(keys.size(), 60u);
  CLanguages languages(NoFile(), kTableResource);
  // The log is shared with the other tests, so misses are measured as a difference from this
  // starting count.
  size_t misses = LogCount("Can't translate string");
  for (const char* language : kLanguages) {
    ASSERT_TRUE(languages.SetLanguage(language));
    for (const Key& key : keys) {
      SCOPED_TRACE(std::string(language) + " / " + key.block + " / " + key.text);
      ASSERT_TRUE(languages.SetTextBlock(key.block));
      std::string translation;
      ASSERT_TRUE(languages.Translate(key.text, translation));
      // Every character survives the language's code page.
      std::string utf8 = ToUtf8(Widen(translation, languages.GetCodePage()));
      // GetWideText gives the wide text without the caller choosing a code page. A character that
      // the language's code page cannot hold would be lost in translation and make the two sides
      // differ.
      EXPECT_EQ(Widen(utf8, CP_UTF8), languages.GetWideText(key.text));
      EXPECT_EQ(Conversions(utf8), Conversions(key.text));
      // The English entries repeat their keys, apart from this one text, which is exempt from the
      // comparison.
      if (std::string(language) == "en" && key.text != "Show a blank screen on all monitors") {
        EXPECT_EQ(translation, key.text);
      }
    }
  }
  EXPECT_EQ(LogCount("Can't translate string"), misses);
}

TEST(LanguageTable, ListsTheFourLanguagesAndStartsInEnglish) {
  CLanguages languages(NoFile(), kTableResource);
  // Checked before the first SetLanguage call, so this is the state that the constructor leaves.
  EXPECT_EQ(languages.GetLanguageTag(), "en");
  EXPECT_EQ(languages.GetLanguageName(), "English");
  EXPECT_EQ(GetACP(), 1252u);
  struct Case {
    const char* tag;
    unsigned codePage;
    const char* name;
  };
  const Case cases[] = {{"ru", 1251, "Русский"}, {"en", 1252, "English"}, {"de", 1252, "Deutsch"}, {"fr", 1252, "Français"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(languages.SetLanguage(c.tag));
    EXPECT_EQ(languages.GetLanguageTag(), c.tag);
    EXPECT_EQ(languages.GetCodePage(), c.codePage);
    EXPECT_EQ(GetACP(), c.codePage) << "selecting a language sets the ANSI code page";
    // Code page 0 means the active ANSI code page. The Russian name has different bytes in 1251
    // than it could have in 1252, so the two conversions agree for it when the active page has
    // really followed the language.
    EXPECT_EQ(Utf8ToCodePage(c.name, c.codePage), Utf8ToCodePage(c.name, 0));
  }
  // SetLanguage changes what GetACP reports, which does not belong to this object. Going back to
  // English leaves 1252 for the tests that follow.
  languages.SetLanguage("en");
}

TEST(LanguageTable, RussianComesInCodePage1251AndConvertsBack) {
  CLanguages languages(NoFile(), kTableResource);
  ASSERT_TRUE(languages.SetLanguage("ru"));
  ASSERT_TRUE(languages.SetTextBlock("Screensaver"));
  std::string exit = languages.TranslateText("Exit");
  // One byte for each of the five letters, which shows that Translate delivers code page text and
  // not the two bytes per letter of UTF-8.
  EXPECT_EQ(exit, "\xC2\xFB\xF5\xEE\xE4");
  EXPECT_EQ(AnsiToUtf8(exit), "Выход") << "the ANSI code page is now the language's";
  // Names 1251 explicitly, so this conversion holds whatever the active code page is, unlike the
  // AnsiToUtf8 check above.
  EXPECT_EQ(ToUtf8(Widen(exit, 1251)), "Выход");
  languages.SetLanguage("en");
}

TEST(LanguageTable, GermanComesInCodePage1252) {
  CLanguages languages(NoFile(), kTableResource);
  ASSERT_TRUE(languages.SetLanguage("de"));
  ASSERT_TRUE(languages.SetTextBlock("Screensaver"));
  EXPECT_EQ(languages.TranslateText("Exit"), "Beenden");
  // The literal is split because a hex escape takes in all hex digits that follow, and the two
  // letters f after it would be read as part of the number.
  EXPECT_EQ(languages.TranslateText("- Open settings"), "- Einstellungen \xF6" "ffnen");
  languages.SetLanguage("en");
}

TEST(LanguageTable, AnUnknownTextStaysEnglishAndIsLoggedOnce) {
  CLanguages languages(NoFile(), kTableResource);
  ASSERT_TRUE(languages.SetTextBlock("Screensaver"));
  // The closing quote and line feed are included so that longer texts starting with the same
  // letters are not counted.
  size_t before = LogCount("Can't translate string \"exit\"\n");
  std::string out;
  // The table has "Exit", so this miss shows that case matters. A failed lookup still fills the
  // output, with the key itself.
  EXPECT_FALSE(languages.Translate("exit", out));
  EXPECT_EQ(out, "exit");
  EXPECT_EQ(LogCount("Can't translate string \"exit\"\n"), before + 1);

  // A text of the other block is not found in this one.
  ASSERT_TRUE(languages.SetTextBlock("Screensaver Settings Dialog"));
  EXPECT_EQ(languages.TranslateText("Settings..."), "Settings...");
  // This count is absolute, not a difference, so no earlier test may have missed the same text in
  // this log.
  EXPECT_EQ(LogCount("Can't translate string \"Settings...\"\n"), 1u);
}

TEST(LanguageTable, KeysMatchTheTableAfterItsCharacterReferences) {
  CLanguages languages(NoFile(), kTableResource);
  ASSERT_TRUE(languages.SetLanguage("fr"));
  ASSERT_TRUE(languages.SetTextBlock("Screensaver Settings Dialog"));
  std::string out;
  // The quote in this key, and the line feed in the next, are given as plain characters. The
  // lookup has to compare against the decoded table text, not its markup.
  EXPECT_TRUE(languages.Translate("5:4 (most LCDs 17-19\")", out));
  EXPECT_EQ(out, "5:4 (la plupart des LCD 17-19\")");
  ASSERT_TRUE(languages.SetTextBlock("Screensaver"));
  EXPECT_TRUE(languages.Translate(
      "No hardware-accelerated Direct3D devices were found.\nPlease refer to https://quillmere.example/help", out));
  // The line feed inside the translation has to arrive decoded as well.
  EXPECT_NE(out.find("\nConsultez"), std::string::npos) << out;
  languages.SetLanguage("en");
}

TEST(LanguageTable, AnUnknownLanguageKeepsThePreviousOne) {
  CLanguages languages(NoFile(), kTableResource);
  // The block is chosen before the language here, and the lookups below show that it survives the
  // change of language.
  ASSERT_TRUE(languages.SetTextBlock("Screensaver"));
  ASSERT_TRUE(languages.SetLanguage("de"));
  EXPECT_FALSE(languages.SetLanguage("it"));
  EXPECT_EQ(languages.GetLanguageTag(), "de");
  EXPECT_EQ(languages.TranslateText("Stop"), "Anhalten");
  // A failed SetTextBlock leaves the current block in place, so "Stop" is still found afterwards.
  EXPECT_FALSE(languages.SetTextBlock("Tray"));
  EXPECT_EQ(languages.TranslateText("Stop"), "Anhalten");
  languages.SetLanguage("en");
}

TEST(LanguageTable, LookupsRunFromTwoThreadsAtOnce) {
  CLanguages languages(NoFile(), kTableResource);
  ASSERT_TRUE(languages.SetLanguage("ru"));
  ASSERT_TRUE(languages.SetTextBlock("Screensaver"));
  // The right answers are taken before the threads start. The two keys differ so that a result
  // mixed up between the threads would be noticed.
  const std::string expected[2] = {languages.TranslateText("Exit"), languages.TranslateText("Wallpaper has been stopped.")};
  const char* keys[2] = {"Exit", "Wallpaper has been stopped."};
  int wrong[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value because the loop changes it while the thread runs. Each
    // thread counts in its own element of wrong, so the counters need no lock, and they are read
    // after the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        if (languages.TranslateText(keys[t]) != expected[t]) ++wrong[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong[0] + wrong[1], 0);
  languages.SetLanguage("en");
}

TEST(LanguageTableQuirks, LookupRulesOfTheDocument) {
  CLanguages languages(Fixture("Quirks.xml"), kMissingResource);
  ASSERT_TRUE(languages.SetLanguage("de"));
  ASSERT_TRUE(languages.SetTextBlock("Quirks"));
  size_t misses = LogCount("Can't translate string");
  std::string out;
  struct Case {
    const char* key;
    bool found;
    const char* result;
  };
  const Case cases[] = {
      {"Visit our <a>site</a>", true, "Besuchen Sie unsere <a>Seite</a>"},  // a raw "<" in attributes
      {"20\xB0", true, "20 Grad"},                                          // the key in code page 1252
      {"Twice", true, "Erste"},                                             // the first Var decides
      {"Repeated", true, "Neu"},                                            // a later String replaces
      {"English only", false, "English only"},                              // no String of the language
      {"No text", false, "No text"},                                        // a String without Text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(languages.Translate(c.key, out), c.found) << c.key;
    // The output string is reused from case to case, so a miss that left it alone would show the
    // previous result, such as "Neu" in place of "English only".
    EXPECT_EQ(out, c.result);
  }
  EXPECT_EQ(LogCount("Can't translate string"), misses) << "a known text without translation is not logged";

  // A Var without a Tag ends every lookup that reaches it.
  ASSERT_TRUE(languages.SetTextBlock("Broken"));
  // "Before" is found because its Var comes ahead of the one without a Tag. "After" comes behind
  // it and is out of reach.
  EXPECT_TRUE(languages.Translate("Before", out));
  EXPECT_FALSE(languages.Translate("After", out));
  EXPECT_EQ(out, "After");
  EXPECT_EQ(LogCount("Can't translate string"), misses);

  // An unusable code page does not make the selection fail; the language is taken with code page
  // 0.
  ASSERT_TRUE(languages.SetLanguage("xx"));
  EXPECT_EQ(languages.GetCodePage(), 0u) << "a code page that is not a number";
  EXPECT_EQ(languages.GetLanguageName(), "Nowhere");
  languages.SetLanguage("en");
}

TEST(LanguageTableQuirks, WideLookup) {
  CLanguages languages(Fixture("Quirks.xml"), kMissingResource);
  ASSERT_TRUE(languages.SetLanguage("de"));
  ASSERT_TRUE(languages.SetTextBlock("Quirks"));
  // The same entry is found through Translate with the single byte B0, while here the key has to
  // hold the two UTF-8 bytes C2 B0.
  EXPECT_EQ(languages.GetWideText("20°"), L"20 Grad") << "compared with the table's UTF-8 as it is";
  // GetWideText and GetText answer an unknown text with this fixed marker, whereas TranslateText
  // gives back the key.
  EXPECT_EQ(languages.GetWideText("Nothing"), L"translate me!");
  EXPECT_EQ(languages.GetText("Twice"), "Erste");
  EXPECT_EQ(languages.GetText("Nothing"), "translate me!");
  languages.SetLanguage("en");
}

TEST(LanguageTableLoading, AFileBesideTheProgramReplacesTheResource) {
  CLanguages languages(Fixture("Quirks.xml"), kTableResource);
  // The built-in table has a "Screensaver" block, so failing to find it shows that the file
  // replaces that table and is not merged with it.
  EXPECT_FALSE(languages.SetTextBlock("Screensaver"));
  EXPECT_TRUE(languages.SetTextBlock("Quirks"));
}

TEST(LanguageTableLoading, AnUnreadableFileFallsBackToTheResource) {
  size_t logged = LogCount("Broken.xml");
  CLanguages languages(Fixture("Broken.xml"), kTableResource);
  // The constructor names the unreadable file in the log once, then goes on to the resource.
  EXPECT_EQ(LogCount("Broken.xml"), logged + 1);
  EXPECT_TRUE(languages.SetTextBlock("Screensaver"));
}

// The byte EC announces two more bytes, and exactly two zero bytes follow it. A reader that
// trusted the lead byte would swallow both and find a well-formed end of the document.
TEST(LanguageTableLoading, ATableEndsAtItsFirstZeroByteEvenInsideACutSequence) {
  // A three-byte lead right before the zero byte: read on past it, the rest would close the table.
  const std::string table = std::string("<Root><Languages><Language Tag=\"en\" Codepage=\"1252\" Name=\"English\"/></Languages>"
                                        "<TextBlock Tag=\"Cut\">x\xEC") +
                            std::string(2, '\0') + "</TextBlock></Root>";
  const std::filesystem::path file = fbtest::TestRoot() / "Cut.xml";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is loaded. Binary mode keeps the bytes as they are.
  std::ofstream(file, std::ios::binary) << table;
  size_t logged = LogCount("Can't parse the language table (\"" + file.string() + "\")");
  CLanguages languages(file.string(), kTableResource);
  EXPECT_EQ(LogCount("Can't parse the language table (\"" + file.string() + "\")"), logged + 1);
  EXPECT_FALSE(languages.SetTextBlock("Cut"));
  EXPECT_TRUE(languages.SetTextBlock("Screensaver")) << "the built-in table stands in";
}

TEST(LanguageTableLoading, UnusableTablesFailAreLoggedAndLeaveEnglish) {
  struct Case {
    const char* what;
    unsigned resource;
    const char* logged;
  };
  const Case cases[] = {
      {"missing", kMissingResource, "Can't find the language table (resource 999)"},
      {"not XML", kBrokenResource, "Can't parse the language table (resource 112)"},
      {"empty", kEmptyResource, "The language table (resource 113) is empty"},
      {"no languages", kNoLanguagesResource, "The language table (resource 114) lists no languages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t logged = LogCount(c.logged);
    size_t misses = LogCount("Can't translate string");
    CLanguages broken(NoFile(), c.resource);
    // The constructor has already tried the same table, so the message is logged a second time,
    // hence the difference of 2 below.
    EXPECT_FALSE(broken.Load(NoFile(), c.resource));
    EXPECT_EQ(LogCount(c.logged), logged + 2);
    // With no usable table there is no language at all, not even "en", and the texts stay English
    // because the keys are returned.
    EXPECT_EQ(broken.GetLanguageTag(), "");
    EXPECT_FALSE(broken.SetLanguage("de"));
    std::string out;
    EXPECT_FALSE(broken.Translate("Exit", out));
    EXPECT_EQ(out, "Exit");
    EXPECT_EQ(LogCount("Can't translate string"), misses) << "nothing to look up in, nothing logged";
  }
}

}  // namespace
