// The built-in tuning text, embedded in this test program as the resource "CONTROLFILE" 108.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/Resources.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "Utils/Tuning/TuningStructLoader.h"
#include "TuningTestSupport.h"

namespace {

// The embedded tuning text is the reference for the tests here: it is loaded through
// TuningControl, parsed again line by line, saved and read back, and sampled for shipped values.
// Loading goes through LoadControlFile, while BuiltInText fetches the same resource as raw bytes,
// so that what the loader makes of the text can be held against the text itself. For the round
// trip, ExpectSameBranch walks the saved and reloaded trees in parallel. The reload needs a
// directory registered in the main storage, which outlives the test, so the registration has to be
// undone before the test ends.
std::string BuiltInText() {
  HRSRC hResource = FindResourceA(nullptr, MAKEINTRESOURCEA(108), "CONTROLFILE");
  if (!hResource) return std::string();
  // A resource carries no terminating zero of its own, so the length has to come from
  // SizeofResource.
  return std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, hResource))),
                     SizeofResource(nullptr, hResource));
}

// Two trees hold the same nodes in the same order with the same data, open flags and cursor.
void ExpectSameBranch(const TuningControl::CBranch& a, const TuningControl::CBranch& b, const std::string& path) {
  // The sizes are asserted first because the loops below index b with a's positions. A failed
  // ASSERT leaves this call only; the callers up the recursion carry on with the next branch.
  ASSERT_EQ(a.GetBranches().size(), b.GetBranches().size()) << path;
  ASSERT_EQ(a.GetLeaves().size(), b.GetLeaves().size()) << path;
  EXPECT_EQ(a.IsOpen(), b.IsOpen()) << path;
  for (size_t i = 0; i < a.GetBranches().size(); ++i) {
    const auto& [name, pBranch] = a.GetBranches()[i];
    ASSERT_EQ(name, b.GetBranches()[i].first) << path;
    // The path serves the failure messages. It starts empty, so a top-level name prints with a
    // leading dot, as in ".Fog".
    ExpectSameBranch(*pBranch, *b.GetBranches()[i].second, path + "." + name);
  }
  for (size_t i = 0; i < a.GetLeaves().size(); ++i) {
    const auto& [name, pLeaf] = a.GetLeaves()[i];
    const TuningControl::CLeaf& other = *b.GetLeaves()[i].second;
    std::string where = path + "." + name;
    ASSERT_EQ(name, b.GetLeaves()[i].first) << path;
    const TuningControl::CLeafInfo& x = pLeaf->GetInfo();
    const TuningControl::CLeafInfo& y = other.GetInfo();
    EXPECT_EQ(x.m_stepExponent, y.m_stepExponent) << where;
    EXPECT_EQ(x.m_precision, y.m_precision) << where;
    EXPECT_EQ(x.m_hasMin, y.m_hasMin) << where;
    EXPECT_EQ(x.m_min, y.m_min) << where;
    EXPECT_EQ(x.m_hasMax, y.m_hasMax) << where;
    EXPECT_EQ(x.m_max, y.m_max) << where;
    EXPECT_EQ(x.m_type, y.m_type) << where;
    EXPECT_EQ(x.m_isArray, y.m_isArray) << where;
    EXPECT_EQ(x.m_commented, y.m_commented) << where;
    EXPECT_EQ(pLeaf->IsOpen(), other.IsOpen()) << where;
    ASSERT_EQ(x.m_labels.size(), y.m_labels.size()) << where;
    for (size_t l = 0; l < x.m_labels.size(); ++l) {
      EXPECT_EQ(x.m_labels[l].m_name, y.m_labels[l].m_name) << where;
      EXPECT_EQ(x.m_labels[l].m_value, y.m_labels[l].m_value) << where;
    }
    ASSERT_EQ(pLeaf->GetValues().size(), other.GetValues().size()) << where;
    // The comparison is exact, so the saved digits must read back to the very same float.
    for (size_t v = 0; v < pLeaf->GetValues().size(); ++v)
      EXPECT_EQ(pLeaf->GetValues()[v].m_value, other.GetValues()[v].m_value) << where;
  }
}

TEST(TuningBuiltIn, IsEmbeddedWithLfLineEnds) {
  std::string text = BuiltInText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(TuningBuiltIn, LoadsToItsLastLineWithoutAMessage) {
  TuningControl tuning;
  // The mark is taken before loading, so messages logged earlier do not count.
  size_t mark = tuningtest::LogMark();
  EXPECT_TRUE(tuning.LoadControlFile());
  EXPECT_EQ(tuningtest::LogSince(mark), "");

  // Line by line too, so a failure names the line.
  TuningControl::CBranch root(true);
  TuningControl::CStructLoader loader(root, 2);
  int valueLines = 0;
  for (const std::string& line : tuningtest::Lines(BuiltInText())) {
    EXPECT_TRUE(loader.ParseLine(line, 2)) << line;
    // Lines starting with % open nodes and lines starting with ( place the cursor, so neither
    // makes a leaf. A commented # line does count, and an array line such as "A.B.list[] 1; 2"
    // counts once. A key given twice would leave fewer leaves than lines.
    if (!line.empty() && line[0] != '%' && line[0] != '(') ++valueLines;
  }
  int leaves = 0;
  tuningtest::ForEachLeaf(tuning.GetRoot(), "", [&](const std::string&, TuningControl::CLeaf&) { ++leaves; });
  EXPECT_EQ(leaves, valueLines);
}

TEST(TuningBuiltIn, SavedAfterUseIsTheBuiltInTextByteForByte) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadControlFile());
  tuningtest::MarkUncommentedUsed(tuning);
  std::filesystem::path dir = fbtest::FreshDir("builtin");
  ASSERT_TRUE(tuning.SaveToFile((dir / "values.txt").string()));
  std::string saved = tuningtest::ReadFile(dir / "values.txt");
  EXPECT_EQ(saved, BuiltInText());

  Storage::CDiskStorage disk;
  disk.SetPath(dir.string());
  Storage::GetMainStorage().AddStorage(&disk, true);
  TuningControl again;
  // This is an EXPECT so that a failed load still reaches RemoveStorage; returning here would
  // leave the main storage with the address of a destroyed local.
  EXPECT_TRUE(again.LoadFile("values.txt", 2));
  Storage::GetMainStorage().RemoveStorage(&disk);
  ExpectSameBranch(tuning.GetRoot(), again.GetRoot(), "");
  // The tree walk does not look at the cursor, so its path and line are compared separately.
  EXPECT_EQ(again.GetCurrentPath(), tuning.GetCurrentPath());
  EXPECT_EQ(again.GetCurrentLine(), tuning.GetCurrentLine());
}

TEST(TuningBuiltIn, LeavesTheControlPanelOff) {
  TuningControl tuning;
  tuning.LoadControlFile();
  // Exists comes first because GetValuePtr also yields a usable pointer for a key that was not
  // there, which would hide a missing line.
  ASSERT_TRUE(tuning.Exists("EnableControl"));
  EXPECT_LE(*tuning.GetValuePtr("EnableControl"), 0.0f);
  EXPECT_LE(*tuning.GetValuePtr("Tuning.EnableDraw"), 0.0f);
}

TEST(TuningBuiltIn, PanelStyleHasItsShippedValues) {
  TuningControl tuning;
  tuning.LoadControlFile();
  const std::vector<std::pair<const char*, float>> expected = {
      {"Tuning.Colors.ActiveAdd.r", 0.79f}, {"Tuning.Colors.Path.g", 0.20f}, {"Tuning.EnableBackground", 1},
      {"Tuning.BackgroundDispl.y", 5},      {"Tuning.TabShift", 15},         {"Tuning.FontScale", 1.25f},
      {"Tuning.Pos.y", 240},                {"Tuning.ShowedParametersDispl", 7}, {"MipMapNumber", 10},
      {"Windowed", 0},                      {"MultipassDepthBias", -0.00001f}};
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(tuning.Exists(key)) << key;
    EXPECT_EQ(*tuning.GetValuePtr(key), value) << key;
  }
}

}  // namespace
