// Tuning text from a disk file with its bad lines reported by number, bindings dropped by
// pattern, the panel style read from the tree, and the texture overlay's keys.

#include "../graphics/TextureFixture.h"
#include "Extras/TuningOverlays.h"
#include "Platform/Paths.h"
#include "TestRoot.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// Callers take the log's size before the action and pass it as the mark, so entries from earlier
// tests can neither satisfy nor spoil a search. substr throws if the log has become shorter than
// the mark.
std::string LogAfter(size_t mark) { return GetMainLog().GetText().substr(mark); }

// Names come out in the order the tree lists them. Callers compare whole vectors, so they check
// that order as well as the content.
std::vector<std::string> BranchNames(const TuningControl::CBranch& branch) {
  std::vector<std::string> names;
  for (const auto& [name, child] : branch.GetBranches()) names.push_back(name);
  return names;
}

std::vector<std::string> LeafNames(const TuningControl::CBranch& branch) {
  std::vector<std::string> names;
  for (const auto& [name, leaf] : branch.GetLeaves()) names.push_back(name);
  return names;
}

TEST(TuningDiskFile, EveryGoodLineAppliedAndEachBadOneReportedByItsNumber) {
  const auto dir = fbtest::FreshDir("tuning-disk");
  // 2,016 characters: the first 1,023 are a line of their own, the rest (up to the line end) the next.
  const std::string longLine = "Long.Value 7 " + std::string(2000, ' ') + "0.5";
  {
    std::ofstream file(dir / "tuning.txt", std::ios::binary);
    // Binary mode writes the line ends as given, so A.two ends in CR LF and the other lines in LF
    // on every platform.
    file << "A.one 1\n"
            "A.two 2\r\n"
            "[Section]\n"
         << longLine << "\n"
         << "A.five 5\n"
            "{x = 1}\n"
            "A.seven 7\n";
  }
  TuningControl tuning;
  const size_t mark = GetMainLog().GetText().size();
  // One bad line is enough for a false result, yet loading goes on: the good lines after it must
  // still reach the tree.
  EXPECT_FALSE(tuning.LoadDiskFile((dir / "tuning.txt").string(), 2));
  const std::string log = LogAfter(mark);
  // Each line is handed on and reported with its line end (the log starts a new entry line there).
  EXPECT_NE(log.find("ошибка описания параметра в строке 3 '[Section]\n"), std::string::npos) << log;
  // The count runs over pieces read, not lines in the file: [Section] is 3, the two pieces of the
  // long line are 4 and 5, and A.five is 6. So {x = 1}, the sixth line of the file, is reported as
  // 7.
  EXPECT_NE(log.find("ошибка описания параметра в строке 7 '{x = 1}\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("строке 4"), std::string::npos) << "the long line's first piece is a good line";
  EXPECT_EQ(log.find("строке 6"), std::string::npos) << "the line after the long one counts one higher";
  // Long.Value is 7 because its first piece is "Long.Value 7" followed by 1,010 spaces; the 0.5 at
  // the far end falls into the next piece and must not change it.
  for (const auto& [key, value] : std::vector<std::pair<std::string, float>>{
           {"A.one", 1}, {"A.two", 2}, {"Long.Value", 7}, {"A.five", 5}, {"A.seven", 7}}) {
    ASSERT_TRUE(tuning.Exists(key)) << key;
    EXPECT_EQ(*tuning.GetValuePtr(key), value) << key;
  }
  EXPECT_TRUE(tuning.GetRoot().IsOpen());

  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(dir / "good.txt") << "B.x 3\nB.y 4\n";
  }
  TuningControl good;
  EXPECT_TRUE(good.LoadDiskFile((dir / "good.txt").string(), 2));
  EXPECT_EQ(*good.GetValuePtr("B.y"), 4);

  const size_t missingMark = GetMainLog().GetText().size();
  EXPECT_FALSE(good.LoadDiskFile((dir / "none.txt").string(), 2));
  EXPECT_NE(LogAfter(missingMark).find("ERROR: File '" + (dir / "none.txt").string() + "' not found\n"),
            std::string::npos);
  EXPECT_EQ(*good.GetValuePtr("B.x"), 3);  // the tree keeps what it had
}

// A name of the system's form opens the file it names on drive C, folder case aside.
TEST(TuningDiskFile, AWindowsFormNameIsTheFileOnDriveC) {
  // The folder is made in mixed case and asked for in capitals below, so on a case-sensitive disk
  // the load succeeds only if the folder is matched without regard to case.
  const auto dir = platform::DriveC() / "Tuning Files";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "panel.txt") << "C.z 6\n";
  TuningControl tuning;
  EXPECT_TRUE(tuning.LoadDiskFile("C:\\TUNING FILES\\panel.txt", 2)) << GetMainLog().GetText();
  ASSERT_TRUE(tuning.Exists("C.z"));
  EXPECT_EQ(*tuning.GetValuePtr("C.z"), 6);
}

TEST(TuningUnbind, WholeMatchesOnly) {
  TuningControl tuning;
  int fog = 0, skyFog = 0, pair = 0;
  tuning.Bind("Fog.Density", [&](float) { ++fog; });
  tuning.Bind("Sky.Fog.Density", [&](float) { ++skyFog; });
  // One callback is entered under both keys, so each key has its own count and can lose its entry
  // separately.
  tuning.Bind2("Fog.Start", "Sky.Start", [&](float, float) { ++pair; });
  // The pattern has to match the key from end to end. Fog.Density and Fog.Start do;
  // Sky.Fog.Density merely contains a match and keeps its binding.
  tuning.UnbindMatching("Fog\\..*");
  EXPECT_EQ(tuning.CountBindings("Fog.Density"), 0u);
  EXPECT_EQ(tuning.CountBindings("Fog.Start"), 0u);
  EXPECT_EQ(tuning.CountBindings("Sky.Fog.Density"), 1u);
  EXPECT_EQ(tuning.CountBindings("Sky.Start"), 1u);  // the pair's other key keeps its entry
  EXPECT_TRUE(tuning.Exists("Fog.Density"));         // leaves stay
  // The groups are left unclosed, so building the expression throws; the count after it shows that
  // a failed call removes nothing.
  EXPECT_THROW(tuning.UnbindMatching("Sky.(("), std::regex_error);
  EXPECT_EQ(tuning.CountBindings("Sky.Fog.Density"), 1u);
  tuning.UnbindMatching("fog\\..*");  // case counts
  EXPECT_EQ(tuning.CountBindings("Sky.Fog.Density"), 1u);
}

TEST(TuningPanelStyleRecord, ReadsCreatesAndTruncates) {
  TuningControl tuning;
  tuning.LoadLines({"Tuning.TabShift 15.9", "Tuning.ShowedParametersDispl -2.5", "Tuning.EnableBackground 0.5",
                    "Tuning.Colors.Path.r 0.25", "Tuning.Pos.x 40"},
                   2);
  // Whole-number fields are cut towards zero: 15.9 gives 15 and -2.5 gives -2, where rounding down
  // would give -3. The background flag is not cut first, or 0.5 would read as off.
  const TuningPanelStyle style(tuning, "Tuning");
  EXPECT_EQ(style.m_tabShift, 15);
  EXPECT_EQ(style.m_linesShown, -2);
  EXPECT_TRUE(style.m_bBackground);
  EXPECT_FLOAT_EQ(style.m_path.r, 0.25f);
  EXPECT_FLOAT_EQ(style.m_path.a, 1.0f);
  EXPECT_FLOAT_EQ(style.m_position[0], 40);
  EXPECT_FLOAT_EQ(style.m_fontScale, 1.0f);
  // Reading a key the tree lacks also creates it there with the default, so it can be tuned
  // afterwards.
  ASSERT_TRUE(tuning.Exists("Tuning.FontScale"));
  EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Tuning.FontScale"), 1.0f);
  *tuning.GetValuePtr("Tuning.TabShift") = 3;
  EXPECT_EQ(style.m_tabShift, 15);  // a copy, not a link

  // Any value but zero switches the background on, negative ones included.
  for (const auto& [text, enabled] : std::vector<std::pair<std::string, bool>>{{"0", false}, {"-1", true}}) {
    TuningControl t;
    t.LoadLines({"P.EnableBackground " + text}, 2);
    EXPECT_EQ(TuningPanelStyle(t, "P").m_bBackground, enabled) << text;
  }

  // On an empty tree the keys are made in the order they are read.
  TuningControl empty;
  // Built for its effect on the tree: the constructor's reads fill the empty branch that the
  // checks below list.
  TuningPanelStyle made(empty, "Panel");
  const TuningControl::CBranch* panel = empty.GetRoot().FindBranch("Panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(BranchNames(*panel), (std::vector<std::string>{"Colors", "BackgroundDispl", "Pos"}));
  EXPECT_EQ(LeafNames(*panel),
            (std::vector<std::string>{"EnableBackground", "FontScale", "TabShift", "ShowedParametersDispl"}));
  const TuningControl::CBranch* colours = panel->FindBranch("Colors");
  EXPECT_EQ(BranchNames(*colours), (std::vector<std::string>{"ActiveAdd", "Branches", "Leaves", "Values", "Details",
                                                               "BackgroundColor", "Path", "Filter"}));
  // Within a group the last component is listed first: b, g, r here and y, x for Pos. Changing the
  // order of the reads would break these checks.
  EXPECT_EQ(LeafNames(*colours->FindBranch("Filter")), (std::vector<std::string>{"b", "g", "r"}));
  EXPECT_EQ(LeafNames(*panel->FindBranch("Pos")), (std::vector<std::string>{"y", "x"}));
}

TEST_F(TextureFixture, OverlayKeysAppearOnlyOnceEnabled) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  // The prefix may end in a dot or not; both spellings must lead to the same keys. Each gets a new
  // tree, so keys made for the first cannot pass the second.
  for (const char* prefix : {"Debug.Tex", "Debug.Tex."}) {
    TuningControl tuning;
    DrawTextureOverlay(texture, tuning, prefix);
    EXPECT_TRUE(tuning.Exists("Debug.Tex.Enable")) << prefix;
    EXPECT_FALSE(tuning.Exists("Debug.Tex.X")) << prefix;
    EXPECT_EQ(tuning.GetRoot().FindBranch("Debug")->FindBranch("Tex")->GetLeaves().size(), 1u);

    *tuning.GetValuePtr("Debug.Tex.Enable") = 1;
    DrawTextureOverlay(texture, tuning, prefix);
    const std::pair<const char*, float> made[] = {
        {"Debug.Tex.X", 200}, {"Debug.Tex.Y", 10}, {"Debug.Tex.Width", 300}, {"Debug.Tex.Height", 300},
        {"Debug.Tex.Alpha", 255}};
    for (const auto& [key, value] : made) {
      // These are the defaults the second draw puts in once Enable is 1.
      ASSERT_TRUE(tuning.Exists(key)) << key;
      EXPECT_EQ(*tuning.GetValuePtr(key), value) << key;
    }
  }
  // The device reference the drawing took is given back.
  IDirect3DDevice9* held = nullptr;
  // GetDevice adds a reference and Release returns what remains, which gives the count without
  // changing it. It is taken after the earlier draws and compared with the count after one more.
  texture->GetDevice(&held);
  const ULONG deviceReferences = held->Release();
  TuningControl tuning;
  tuning.LoadLines({"O.Enable 1"}, 2);
  DrawTextureOverlay(texture, tuning, "O");
  texture->GetDevice(&held);
  EXPECT_EQ(held->Release(), deviceReferences);
  // Zero shows that no draw kept a reference to the texture.
  EXPECT_EQ(texture->Release(), 0u);
}

}  // namespace
