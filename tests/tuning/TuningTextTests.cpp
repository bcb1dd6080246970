// The tuning text: line kinds, what each item does, the writer's form, loading and saving.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "DecimalCommaLocale.h"
#include "TuningTestSupport.h"
#include "Utils/Helpers.h"

namespace {

using tuningtest::LogMark;
using tuningtest::LogSince;
using tuningtest::Occurrences;
using tuningtest::ReadFile;
using tuningtest::SavedText;

// Logged once for each value after the first on a path without brackets, each replacing the one
// before: "A.b 1; 2; 3" logs it twice and keeps 3.
const char kNonVector[] = "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";
// A prefix: the log continues with the full dotted path and a line end, so the duplicate case
// appends "Tuning.Pos.y\n" to it.
const char kNonUnique[] = "ошибка файла настроек: неуникальное имя параметра ...";
// Also a prefix, followed by the type's name, a blank and a line end. The parameter still loads,
// as a float. The type group has to close before this is logged.
const char kUnknownType[] = "Ошибка файла настроек: неизвестный тип параметра: ";

struct LineCase {
  // Becomes the test's name suffix through the lambda at the end of the suite, so it must be
  // unique and made of characters that googletest accepts in a name.
  const char* name;
  std::vector<std::string> lines;
  // How a line starting with '#' is taken: 0 drops it, 1 loads it as if the '#' were not there, 2
  // loads it as a commented leaf that is saved with its '#' again.
  int mode;
  bool loads;          // LoadLines' result: no line stopped the load
  std::string saved;   // SaveToFile's text after every uncommented leaf was asked for
  // An empty string demands that the load logs nothing at all. Otherwise only this text is
  // counted, so other messages may appear beside it, and a count of 0 asserts that this one is
  // absent.
  std::string logged = "";  // a message the load logs ("" for none)
  int times = 0;            // how often it is logged
};

class TuningLines : public ::testing::TestWithParam<LineCase> {};

// Runs one case through load, marking and save. The saved text is the main check, because it shows
// the values, steps, ranges, kinds, labels, open nodes and cursor that the load left in the tree.
TEST_P(TuningLines, LoadAsTheGrammarSays) {
  const LineCase& c = GetParam();
  TuningControl tuning;
  // The main log is shared by the whole process, so only the text added after this mark belongs to
  // the load. It is read again before the marking and saving below, which keeps their messages out
  // of the comparison.
  size_t mark = LogMark();
  EXPECT_EQ(tuning.LoadLines(c.lines, c.mode), c.loads);
  std::string log = LogSince(mark);
  if (c.logged.empty())
    EXPECT_EQ(log, "");
  else
    EXPECT_EQ(Occurrences(log, c.logged), c.times) << log;
  // A leaf that nobody asked for is written with a '#'. Without this step each plain line of the
  // expected texts would come back commented.
  tuningtest::MarkUncommentedUsed(tuning);
  EXPECT_EQ(SavedText(tuning), c.saved);
}

// Already in the writer's form, ten decimals for the value and six for the labels, so mode 2 must
// give it back unchanged. The mode 1 case expects kFogMode + 1, the same text without its first
// character, the '#'.
const char kFogMode[] =
    "#Fog.Mode 1.0000000000 {D3DFOG_NONE = 0.000000} {D3DFOG_EXP = 1.000000} {D3DFOG_EXP2 = 2.000000} "
    "{D3DFOG_LINEAR = 3.000000}";

// Steps come back as powers of ten: 0.05 becomes 0.1, 5 becomes 1, and a step of 1 is left out of
// the saved text. A reported column is the one right after the last accepted item, with tab stops
// every four columns: in "\tA.b 1 x" the tab fills columns 1 to 4, the 1 stands in column 9, and
// 10 is logged. Lines take effect in order, so a state line opens just what is already loaded, and
// a line that stops the load keeps everything read before it. The writer puts a branch's
// sub-branches before its own leaves, then the state lines, then the cursor.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TuningLines,
    ::testing::Values(
        // value lines as shipped come back unchanged
        LineCase{"ShippedColour",
                 {"Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)"}, 2, true,
                 "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)\n"},
        LineCase{"ShippedInt", {"Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)"}, 2, true,
                 "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)\n"},
        LineCase{"ShippedBool", {"Tuning.EnableDraw 0.0000000000 (bool)"}, 2, true,
                 "Tuning.EnableDraw 0.0000000000 (bool)\n"},
        LineCase{"CommentedLabelsMode2", {kFogMode}, 2, true, std::string(kFogMode) + "\n"},
        LineCase{"CommentedMode0Dropped", {kFogMode, "A.b 1"}, 0, true, "A.b 1.0000000000\n"},
        LineCase{"CommentedMode1Ignored", {kFogMode}, 1, true, std::string(kFogMode + 1) + "\n"},
        // values, steps, ranges and kinds
        LineCase{"NonVectorKeepsTheLast", {"A.b 1; 2; 3"}, 2, true, "A.b 3.0000000000\n", kNonVector, 2},
        LineCase{"Array", {"A.b[] 1;2;3"}, 2, true, "A.b[] 1.0000000000; 2.0000000000; 3.0000000000\n"},
        LineCase{"InfIsZero", {"A.b inf"}, 2, true, "A.b 0.0000000000\n"},
        LineCase{"NumberForms", {"A.a 10", "A.b 1.", "A.c .5", "A.d -2.5e1", "A.e +3E-1"}, 2, true,
                 "A.a 10.0000000000\nA.b 1.0000000000\nA.c 0.5000000000\nA.d -25.0000000000\nA.e 0.3000000119\n"},
        LineCase{"StepTenth", {"A.b 1 0.05"}, 2, true, "A.b 1.0000000000 0.1000000015\n"},
        LineCase{"StepThousandthSinglePrecision", {"A.b 1 0.0010000000"}, 2, true, "A.b 1.0000000000 0.0010000000\n"},
        LineCase{"StepHundredth", {"A.b 1 0.0099999998"}, 2, true, "A.b 1.0000000000 0.0099999998\n"},
        LineCase{"StepTen", {"A.b 1 10"}, 2, true, "A.b 1.0000000000 10.0000000000\n"},
        LineCase{"StepFiveIsOne", {"A.b 1 5"}, 2, true, "A.b 1.0000000000\n"},
        LineCase{"StepTinyIsOne", {"A.b 1 1e-11"}, 2, true, "A.b 1.0000000000\n"},
        LineCase{"StepBeyondAFloatIsOne", {"A.b 1 1e39"}, 2, true, "A.b 1.0000000000\n"},
        LineCase{"RangeMaxOnly", {"A.b 1 <, 2>"}, 2, true, "A.b 1.0000000000 <, 2.0000000000>\n"},
        LineCase{"RangeNeither", {"A.b 1 <,>"}, 2, true, "A.b 1.0000000000\n"},
        LineCase{"RangeDoesNotClampTheLoadedValue", {"A.b 5 <0, 1>"}, 2, true,
                 "A.b 5.0000000000 <0.0000000000, 1.0000000000>\n"},
        LineCase{"TypeFloat", {"A.b 1 (float)"}, 2, true, "A.b 1.0000000000\n"},
        LineCase{"TypeUnknownIsFloat", {"A.b 1 (colour)"}, 2, true, "A.b 1.0000000000\n",
                 std::string(kUnknownType) + "colour \n", 1},
        LineCase{"Precision", {"A.b 1 (-3)"}, 2, true, "A.b 1.0000000000 (-3)\n"},
        LineCase{"IntNeverWritesPrecisionOrNegativeStep", {"A.b 1 0.01 (int)"}, 2, true, "A.b 1.0000000000 (int)\n"},
        LineCase{"BoolNeverWritesAStep", {"A.b 1 10 (bool)"}, 2, true, "A.b 1.0000000000 (bool)\n"},
        LineCase{"Labels", {"A.b 2 {One = 1} {Two = 2.5}"}, 2, true,
                 "A.b 2.0000000000 {One = 1.000000} {Two = 2.500000}\n"},
        LineCase{"BlanksBetweenItems", {"\t A.b   1 ;2 0.1  < 0 , 2 >  ( int )  { L = 1 } \r"}, 2, true,
                 "A.b 2.0000000000 <0.0000000000, 2.0000000000> (int) {L = 1.000000}\n", kNonVector, 1},
        LineCase{"NumberRightAfterThePath", {"A.b .5"}, 2, true, "A.b 0.5000000000\n"},
        LineCase{"BlanksBesideThePathsDots", {"Fog .Mode 1", "Fog. Start 2", "A . B . c[] 3", "%A . B", "( Fog . Mode )"},
                 2, true, "Fog.Mode 1.0000000000\nFog.Start 2.0000000000\nA.B.c[] 3.0000000000\n%Fog \n%A.B \n(Fog.Mode) \n"},
        LineCase{"NumbersWithoutTheirZeroAfterThePath", {"A.b .70 .01", "A.c -.5 .1", "A.d .70 1 <0, 1>", "A.e .70"},
                 2, true,
                 "A.b 0.6999999881 0.0099999998\nA.c -0.5000000000 0.1000000015\n"
                 "A.d 0.6999999881 <0.0000000000, 1.0000000000>\nA.e 0.6999999881\n"},
        LineCase{"ABlankDotThenANameIsStillThePath", {"A .b .5 .25", "A.01 .5 1"}, 2, true,
                 "A.b 0.5000000000\nA.01 0.5000000000\n"},
        LineCase{"NumberNameAfterADotWithoutAValueIsTheValue", {"A.01 .5"}, 2, true, "A.01 0.5000000000\n"},
        // optional groups that do not close leave nothing behind
        LineCase{"UnclosedPrecisionSetsNothing", {"A.b 1 (3.5)"}, 2, true, "A.b 1.0000000000\n",
                 "Get : Error: Expected command or object tag [Line: 1; Column: 6]\n", 1},
        LineCase{"UnclosedTypeSetsNothing", {"A.b 1 (int"}, 2, true, "A.b 1.0000000000\n",
                 "Get : Error: Expected command or object tag [Line: 1; Column: 6]\n", 1},
        LineCase{"UnclosedUnknownTypeIsNotLogged", {"A.b 1 (colour"}, 2, true, "A.b 1.0000000000\n", kUnknownType, 0},
        LineCase{"RangeWithoutCommaSetsNoBound", {"A.b 1 <0 1>"}, 2, true, "A.b 1.0000000000\n",
                 "Get : Error: Expected command or object tag [Line: 1; Column: 6]\n", 1},
        LineCase{"UnclosedRangeSetsNoBound", {"A.b 1 <0, 2"}, 2, true, "A.b 1.0000000000\n",
                 "Get : Error: Expected command or object tag [Line: 1; Column: 6]\n", 1},
        LineCase{"UnclosedLabelIsNotAdded", {"A.b 1 {One = 1} {Two = 2"}, 2, true, "A.b 1.0000000000 {One = 1.000000}\n",
                 "Get : Error: Expected command or object tag [Line: 1; Column: 16]\n", 1},
        LineCase{"TrailingWordLoggedAndLoaded", {"A.b 1 word"}, 2, true, "A.b 1.0000000000\n",
                 "Get : Error: Expected command or object tag [Line: 1; Column: 6]\n", 1},
        LineCase{"TrailingWordColumnCountsTabStops", {"\tA.b 1 x"}, 2, true, "A.b 1.0000000000\n",
                 "Get : Error: Expected command or object tag [Line: 1; Column: 10]\n", 1},
        LineCase{"DuplicateLaterLineWins", {"Tuning.Pos.y 1", "Tuning.Pos.y 2 (int)"}, 2, true,
                 "Tuning.Pos.y 2.0000000000 (int)\n", std::string(kNonUnique) + "Tuning.Pos.y\n", 1},
        LineCase{"SameNameInAnotherBranchIsUnique", {"A.y 1", "B.y 2"}, 2, true, "A.y 1.0000000000\nB.y 2.0000000000\n"},
        // lines that are skipped
        LineCase{"CommentsAndEmptyLines", {"; note", "/ note", "\\ note", "", "\r", "\n", "A.b 1"}, 2, true,
                 "A.b 1.0000000000\n"},
        // lines that stop the load
        LineCase{"BlanksOnlyStop", {"A.a 1", "   ", "A.b 1"}, 2, false, "A.a 1.0000000000\n"},
        LineCase{"PathWithoutValueStops", {"A.b", "A.c 1"}, 2, false, ""},
        LineCase{"HashWithWordsStops", {"# a comment in words", "A.c 1"}, 2, false, ""},
        LineCase{"BracketStops", {"[Section]", "A.c 1"}, 2, false, ""},
        LineCase{"BraceStops", {"{x = 1}", "A.c 1"}, 2, false, ""},
        // state lines and the cursor line
        LineCase{"StateAndCursor", {"A.x 1", "A.B.y[] 1; 2", "%A ", "%A.B ", "%A.B.y[] ", "(A.B.y) "}, 2, true,
                 "A.B.y[] 1.0000000000; 2.0000000000\nA.x 1.0000000000\n%A \n%A.B \n%A.B.y[] \n(A.B.y) \n"},
        LineCase{"CursorOpensTheBranchesAbove", {"A.B.c 1", "(A.B.c)"}, 2, true,
                 "A.B.c 1.0000000000\n%A \n%A.B \n(A.B.c) \n"},
        LineCase{"StateLineForALeafWithoutBracketsOpensNothing", {"A.x 1", "%A.x "}, 2, true, "A.x 1.0000000000\n"},
        LineCase{"StateLineOfAMissingBranchOpensNothing", {"%No.Such ", "A.x 1"}, 2, true, "A.x 1.0000000000\n"},
        LineCase{"StateLineBeforeItsBranchOpensNothing", {"%A ", "A.x 1"}, 2, true, "A.x 1.0000000000\n"},
        LineCase{"LastCursorLineWins", {"A.x 1", "B.y 1", "(A) ", "(B) "}, 2, true,
                 "A.x 1.0000000000\nB.y 1.0000000000\n(B) \n"},
        LineCase{"CursorOnAMissingNodeIsNotWritten", {"A.x 1", "(Sounds) "}, 2, true, "A.x 1.0000000000\n"},
        LineCase{"CursorOnAHiddenNodeIsNotWritten", {"#A.x 1", "B.y 1", "(A.x) "}, 2, true,
                 "#A.x 1.0000000000\nB.y 1.0000000000\n%A \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers three origins: loaded and not asked for, loaded and asked for, and created in code
// without being asked for. Saving comments out the first and the last, and reloading the text
// shows what each mode makes of that.
TEST(TuningText, LeavesNobodyAskedForAreWrittenCommented) {
  TuningControl tuning;
  tuning.LoadLines({"Loaded.Never 1", "Loaded.Asked 2"}, 2);
  tuning.GetValuePtr("Loaded.Asked");
  // Creating or finding a leaf this way does not count as asking for its value; GetValuePtr does.
  // The new leaf holds 0 and is saved with a '#'.
  tuning.FindOrCreateLeaf("Created.ByComponent");
  std::string saved = SavedText(tuning);
  // Branches are written in the order they were first added, not by name: Loaded stands before
  // Created, and Never before Asked.
  EXPECT_EQ(saved, "#Loaded.Never 1.0000000000\nLoaded.Asked 2.0000000000\n#Created.ByComponent 0.0000000000\n");

  const std::vector<std::string> lines = tuningtest::Lines(saved);
  TuningControl mode2, mode0;
  mode2.LoadLines(lines, 2);
  EXPECT_TRUE(mode2.FindOrCreateLeaf("Loaded.Never").IsCommented());
  EXPECT_TRUE(mode2.FindOrCreateLeaf("Created.ByComponent").IsCommented());
  EXPECT_FALSE(mode2.FindOrCreateLeaf("Loaded.Asked").IsCommented());
  mode0.LoadLines(lines, 0);
  // Exists is used here because FindOrCreateLeaf would add the dropped leaves and so hide that
  // they are missing.
  EXPECT_TRUE(mode0.Exists("Loaded.Asked"));
  EXPECT_FALSE(mode0.Exists("Loaded.Never"));
  EXPECT_FALSE(mode0.Exists("Created.ByComponent"));
}

// The 3 lies outside its range and is neither 0 nor 1, yet loading neither clamps it nor turns it
// into a bool.
TEST(TuningText, LoadedValuesAreStoredUnusedAndUnchanged) {
  TuningControl tuning;
  tuning.LoadLines({"A.b 3 <0, 1> (bool)"}, 2);
  // Reached through FindOrCreateLeaf, since GetValuePtr would count as asking for the value and
  // spoil the m_used check.
  const TuningControl::CValue& value = tuning.FindOrCreateLeaf("A.b").GetValues()[0];
  EXPECT_EQ(value.m_stored, 3);
  EXPECT_EQ(value.m_value, 3);
  EXPECT_FALSE(value.m_used);
  // Holds because the load sets the current and the stored value to the same number.
  EXPECT_FALSE(tuning.GetRoot().HasChanges());
}

// A typed value is read as a line's number is: the number at its start is set, and text after
// it is logged as the line parser logs it, under its own name.
TEST(TuningText, TypedValuesParseAsALinesNumber) {
  struct Case {
    const char* typed;
    // ParseEditText's result: true when nothing but blanks surrounds the number. Text that does
    // not start with a number also gives false, but logs nothing and leaves the value at 5.
    bool whole;
    float value;         // after the edit, from 5
    const char* logged;  // "" for nothing
  } cases[] = {
      {"12", true, 12, ""},
      {" 1.5e1 ", true, 15, ""},
      {"12x", false, 12, "ValueCandidate : Error: Expected command or object tag [Line: 1; Column: 3]\n"},
      {"\t7 ;", false, 7, "ValueCandidate : Error: Expected command or object tag [Line: 1; Column: 6]\n"},
      {"x12", false, 5, ""},
  };
  // Each case gets a new tree, so every edit starts from 5 and no earlier edit can show through.
  for (const Case& c : cases) {
    TuningControl tuning;
    tuning.LoadLines({"A.b 5"}, 2);
    TuningControl::CValue& value = tuning.FindOrCreateLeaf("A.b").GetValues()[0];
    value.m_editText = c.typed;
    const size_t mark = LogMark();
    EXPECT_EQ(value.ParseEditText(), c.whole) << c.typed;
    const std::string log = LogSince(mark);
    if (*c.logged)
      EXPECT_EQ(Occurrences(log, c.logged), 1) << c.typed << ": " << log;
    // Counting line ends proves that the expected message is the only line logged, or that there
    // is none.
    EXPECT_EQ(Occurrences(log, "\n"), *c.logged ? 1 : 0) << c.typed << ": " << log;
    EXPECT_FLOAT_EQ(value.m_value, c.value) << c.typed;
    // The typed text is used up even when it could not be parsed.
    EXPECT_TRUE(value.m_editText.empty()) << c.typed;
  }
}

// The tree is loaded and marked before the locale changes, so the first half tests the writer
// alone. The reload then tests the parser under the same locale, where a locale-aware reader would
// stop at the point and read 0.25 as 0.
TEST(TuningText, NumbersKeepTheirPointUnderADecimalCommaLocale) {
  TuningControl tuning;
  tuning.LoadLines({"Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)",
                    "Fog.Mode[] 1.5; 2 {D3DFOG_EXP = 1.500000}", "Fog.Start 0.25"},
                   2);
  tuningtest::MarkUncommentedUsed(tuning);
  fbtest::CDecimalCommaLocale comma;
  ASSERT_TRUE(comma.Active());
  // Shows that ordinary formatting in this process really gives a comma now. Otherwise the checks
  // below would pass without testing anything.
  ASSERT_EQ(FormatString("%.2f", 0.5), "0,50") << "the locale is in force";

  const std::string saved = SavedText(tuning);
  EXPECT_EQ(saved,
            "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)\n"
            "Fog.Mode[] 1.5000000000; 2.0000000000 {D3DFOG_EXP = 1.500000}\n"
            "Fog.Start 0.2500000000\n");
  const std::vector<std::string> lines = tuningtest::Lines(saved);
  TuningControl reloaded;
  EXPECT_TRUE(reloaded.LoadLines(lines, 2));
  EXPECT_FLOAT_EQ(*reloaded.GetValuePtr("Fog.Start"), 0.25f);
  EXPECT_FLOAT_EQ(*reloaded.GetValuePtr("Tuning.Colors.ActiveAdd.r"), 0.79f);
  EXPECT_EQ(tuning.FindOrCreateLeaf("Fog.Start").GetValues()[0].ToString(), "0.2500000000");
}

// Even a load without lines opens the root and puts the cursor on it; before the first load there
// is no current node.
TEST(TuningText, LoadingOpensTheRootAndPlacesTheCursor) {
  TuningControl tuning;
  EXPECT_FALSE(tuning.GetRoot().IsOpen());
  EXPECT_EQ(tuning.GetCurrentNode(), nullptr);
  EXPECT_TRUE(tuning.LoadLines({}, 2));
  EXPECT_TRUE(tuning.GetRoot().IsOpen());
  EXPECT_EQ(tuning.GetCurrentNode(), &tuning.GetRoot());
}

// --- named assets (resources of this program, see tuning.manifest) ---

TEST(TuningAssets, LoadFileReadsTheAssetsLinesInTheGivenMode) {
  // CR LF line ends: the strings-file reader gives an empty line between two lines.
  TuningControl tuning;
  // Succeeds because empty lines are skipped. A line holding just blanks would stop the load
  // instead.
  EXPECT_TRUE(tuning.LoadFile("ColorRamp.txt", 0));
  EXPECT_EQ(*tuning.GetValuePtr("MultiMaterials.Fallen_Fir_tkerbglda.ColorRamp.Min"), 0.25f);
  EXPECT_FALSE(tuning.Exists("Hidden.Leaf"));
  EXPECT_EQ(tuning.GetCurrentPath(), "MultiMaterials");
}

// A stopped load is not undone: the leaf before the bad line stays, and the one after it is not
// read.
TEST(TuningAssets, LoadFileStopsAtALineOfNoKind) {
  TuningControl tuning;
  EXPECT_FALSE(tuning.LoadFile("Broken.txt", 2));
  EXPECT_TRUE(tuning.Exists("A.a"));
  EXPECT_FALSE(tuning.Exists("A.c"));
}

// An empty asset is treated like a missing one: a message is logged, the load still succeeds, and
// values loaded earlier stay.
TEST(TuningAssets, AnAssetWithNoLinesLoadsNothingAndSucceeds) {
  TuningControl tuning;
  tuning.LoadLines({"Kept 4"}, 2);
  // LoadLines has just opened the root, so it is closed here to let the check below see LoadFile
  // open it.
  tuning.GetRoot().SetOpen(false);
  for (const char* name : {"Empty.txt", "Missing.txt"}) {
    size_t mark = LogMark();
    EXPECT_TRUE(tuning.LoadFile(name, 2));
    EXPECT_THAT(LogSince(mark), ::testing::HasSubstr("Failed to open strings file"));
    EXPECT_TRUE(tuning.GetRoot().IsOpen());
    EXPECT_EQ(*tuning.GetValuePtr("Kept"), 4);
  }
}

// --- saving ---

class TuningSave : public ::testing::Test {
protected:
  void SetUp() override {
    m_file = fbtest::FreshDir("save") / "values.txt";
    m_tuning.LoadLines({"A.b 1"}, 2);
    // Asking for the value also marks the leaf as used, which is why the saved lines in these
    // tests carry no '#'.
    m_value = m_tuning.GetValuePtr("A.b");
  }
  // Changes the value in the tree directly through the pointer, as a component holding it would,
  // and then saves.
  bool SaveWith(float v) {
    *m_value = v;
    return m_tuning.SaveToFile(m_file.string());
  }
  std::string Backup(int i) const { return ReadFile(m_file.string() + ".bak" + std::to_string(i)); }
  bool Exists(const std::string& suffix) const { return std::filesystem::exists(m_file.string() + suffix); }

  std::filesystem::path m_file;
  TuningControl m_tuning;
  // Points into m_tuning's tree and has to stay valid while other leaves are added: the
  // short-write test adds 2000 before it writes through this pointer again.
  float* m_value = nullptr;
};

// Seven saves leave 7 in the file and 6, 5, 4, 3, 2 in .bak1 to .bak5, hence 7 - i. The text of
// the first save has dropped off the end.
TEST_F(TuningSave, KeepsFiveBackupsNewestFirst) {
  for (int i = 1; i <= 7; ++i) ASSERT_TRUE(SaveWith(float(i)));
  EXPECT_EQ(ReadFile(m_file), "A.b 7.0000000000\n");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Backup(i), "A.b " + std::to_string(7 - i) + ".0000000000\n") << i;
  EXPECT_FALSE(Exists(".bak6"));
  EXPECT_FALSE(Exists(".tmp"));
}

// Changes are measured against the loaded value, not against the file: after saving 5 the stored
// value is still 1, so the tree still reports a change.
TEST_F(TuningSave, SavingLeavesTheStoredValuesAlone) {
  ASSERT_TRUE(SaveWith(5));
  EXPECT_TRUE(m_tuning.GetRoot().HasChanges());
  EXPECT_EQ(m_tuning.FindOrCreateLeaf("A.b").GetValues()[0].m_stored, 1);
}

TEST_F(TuningSave, AFileThatCannotBeCreatedChangesNothingAndSaysNothing) {
  ASSERT_TRUE(SaveWith(1));
  ASSERT_TRUE(SaveWith(2));
  // A directory under the temporary file's name keeps that file from being opened for writing. The
  // two saves before it provide a .bak1, so a rotation done too early would show up as a .bak2.
  std::filesystem::create_directory(m_file.string() + ".tmp");
  size_t mark = LogMark();
  EXPECT_FALSE(SaveWith(3));
  EXPECT_EQ(LogSince(mark), "");
  EXPECT_EQ(ReadFile(m_file), "A.b 2.0000000000\n");
  EXPECT_EQ(Backup(1), "A.b 1.0000000000\n");
  EXPECT_FALSE(Exists(".bak2"));
}

TEST_F(TuningSave, AShortWriteIsLoggedAndKeepsThePreviousFileAndBackups) {
  ASSERT_TRUE(SaveWith(1));
  ASSERT_TRUE(SaveWith(2));
  // Makes the text far longer than the limit: each line takes at least 23 bytes, as in "Big.Leaf0
  // 0.0000000000" with its line end, so 2000 of them need 46000 bytes or more.
  for (int i = 0; i < 2000; ++i) m_tuning.GetValuePtr("Big.Leaf" + std::to_string(i));
  // Writes past 4 KiB fail with EFBIG instead of raising SIGXFSZ.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  size_t mark = LogMark();
  bool saved = SaveWith(3);
  // The limit holds for the whole process, so it is lifted before any check runs, which is also
  // why the result is kept in a variable. The signal handler comes back after the limit, so no
  // write in between can raise SIGXFSZ.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(saved);
  EXPECT_THAT(LogSince(mark), ::testing::HasSubstr("Failed to save tuning values"));
  EXPECT_EQ(ReadFile(m_file), "A.b 2.0000000000\n");
  EXPECT_EQ(Backup(1), "A.b 1.0000000000\n");
  // Backups are shifted only once the new text is completely written, so a failed write leaves
  // .bak1 in place and makes no .bak2.
  EXPECT_FALSE(Exists(".bak2"));
  // The partly written temporary file is removed as well.
  EXPECT_FALSE(Exists(".tmp"));
}

}  // namespace
