// The debug overlay on the recording back end: arrows, lines and triangles, texts drawn at once
// and queued, the start-of-frame reset, its fonts and the console keys of the tuning text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../d3dapp/RecordingDevice.h"
#include "D3DApplication/BufferManager.h"
#include "Graphics/DebugInfo.h"
#include "Platform/D3D9Testing.h"
#include "TestRoot.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

// Drives a CDebugInfo and checks either the vertex, index and text containers it fills or the draw
// calls the recording device kept. Fixture tests call Make first, since info is null until then:
// it puts font files in the working directory, builds the overlay and hands back what the
// constructor logged. Tests that count draws clear the recorded calls after Make. The last test
// uses the process-wide instance without the fixture. Count resumes one character past a match, so
// overlapping matches count too: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each overlay is made in a fresh current directory holding the named font files.
struct Overlay : RecordingDevice {
  void SetUp() override {
    RecordingDevice::SetUp();
    previous = std::filesystem::current_path();
    std::filesystem::current_path(fbtest::FreshDir("overlay_cwd"));
  }
  void TearDown() override {
    // The overlay goes while the device still exists. The two buffer managers are singletons that
    // outlive this device, so they are told of its loss before the base class tears it down.
    info.reset();
    std::filesystem::current_path(previous);
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    RecordingDevice::TearDown();
  }
  // Makes the overlay with the generated font copied under the given names; what it logged.
  std::string Make(std::initializer_list<const char*> fontNames = {"smallfont.fnt"}) {
    // copy_file throws when the target already exists, so a test that calls Make twice with one
    // name has to remove the file in between. An empty list leaves the directory without fonts.
    for (const char* name : fontNames)
      std::filesystem::copy_file(fbtest::BuildPath("generated/assets/newfont.fnt"), name);
    // Marked after the copying and just before construction, so the returned text is the
    // constructor's log alone.
    const size_t mark = GetMainLog().GetText().size();
    info = std::make_unique<CDebugInfo>();
    return GetMainLog().GetText().substr(mark);
  }
  // Counts indexed draws since the last ClearRecordedCalls; other kinds of draw do not add to it.
  size_t Draws() {
    size_t n = 0;
    for (const auto& c : *platform::RecordedCalls(device)) n += c.kind == platform::RecordedCall::DrawIndexed;
    return n;
  }
  std::filesystem::path previous;
  std::unique_ptr<CDebugInfo> info;
};

void ExpectNear(const D3DXVECTOR3& got, const D3DXVECTOR3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

TEST_F(Overlay, ArrowsAreTwoHeadTrianglesAndTwoCrossedRibbons) {
  Make();
  struct Case {
    // s and t are the expected unit side vectors, at right angles to the arrow and to each other;
    // tip is the expected point of the head.
    D3DXVECTOR3 from, to, s, t, tip;
  } cases[] = {
      // Along z: the second choice of side vector.
      {{0, 0, 0}, {0, 0, 2}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 3}},
      // The tip one unit past the end, whatever the length.
      {{0, 0, 0}, {5, 0, 0}, {0, -1, 0}, {0, 0, -1}, {6, 0, 0}},
      {{1, 1, 1}, {1, 4, 1}, {1, 0, 0}, {0, 0, -1}, {1, 5, 1}},
  };
  for (const Case& c : cases) {
    // AddArrow appends, so the list is emptied for each case; otherwise the sizes and the indices
    // from 0 to 17 would not hold.
    info->triangles = {};
    info->AddArrow(c.from, c.to, D3DXCOLOR(0, 1, 0, 1));
    const auto& v = info->triangles.vertices;
    ASSERT_EQ(v.size(), 18u);
    ASSERT_EQ(info->triangles.indices.size(), 18u);
    // Half the ribbon's width, about a tenth, against half a unit for the head's base. For the
    // arrow to (5,0,0) the first head triangle has its base at (5,0.5,0) and (5,-0.5,0) and its
    // tip at (6,0,0), while the first ribbon runs between y = 0.1 and y = -0.1.
    const D3DXVECTOR3 ws = 0.099999994f * c.s, wt = 0.099999994f * c.t;
    const D3DXVECTOR3 want[18] = {
        c.to - 0.5f * c.s, c.to + 0.5f * c.s, c.tip, c.to - 0.5f * c.t, c.to + 0.5f * c.t, c.tip,
        c.from - ws,       c.from + ws,       c.to + ws, c.to + ws,     c.to - ws,         c.from - ws,
        c.from - wt,       c.from + wt,       c.to + wt, c.to + wt,     c.to - wt,         c.from - wt};
    for (int i = 0; i < 18; ++i) {
      ExpectNear(v[i].position, want[i], "vertex " + std::to_string(i));
      EXPECT_EQ(v[i].colour, 0xFF00FF00u);
      EXPECT_EQ(info->triangles.indices[i], static_cast<uint32_t>(i));
    }
  }
}

TEST_F(Overlay, LinesAndTrianglesKeepTheirColoursAndIndices) {
  Make();
  info->AddLine({0, 0, 0}, {1, 2, 3}, D3DXCOLOR(1.5f, 0.5f, -0.2f, 0.25f));
  info->AddLine({4, 4, 4}, {5, 5, 5}, D3DXCOLOR(0, 0, 1, 1));
  info->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, D3DXCOLOR(1, 1, 1, 1));
  ASSERT_EQ(info->lines.vertices.size(), 4u);
  // Channels are clamped to 0..1 and rounded: alpha 0.25 * 255 = 63.75 gives 0x40, red 1.5 gives
  // 0xFF, green 127.5 gives 0x80 and blue -0.2 gives 0.
  EXPECT_EQ(info->lines.vertices[1].colour, 0x40FF8000u);
  EXPECT_EQ(info->lines.vertices[2].colour, 0xFF0000FFu);
  // Indices run on from one line to the next, while triangles number their own vertices from 0.
  EXPECT_THAT(info->lines.indices, ::testing::ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(info->triangles.indices, ::testing::ElementsAre(0, 1, 2));
}

TEST_F(Overlay, ImmediateTextsDrawAtOnceEachOnItsOwn) {
  Make();
  platform::ClearRecordedCalls(device);
  const D3DXCOLOR white(1, 1, 1, 1);
  const float first = info->PrintText(10, 20, "FPS: 60", white, true);
  EXPECT_GT(first, 0.f);
  EXPECT_EQ(Draws(), 1u);
  const float second = info->PrintTextAligned(300, 40, 1.f, 1.f, "AV", white, true);
  EXPECT_EQ(second, info->MeasureText("AV"));
  EXPECT_EQ(Draws(), 2u);
  // One item, not two: the second immediate text replaced the first instead of joining it.
  ASSERT_EQ(info->immediateText.items.size(), 1u);
  EXPECT_EQ(info->immediateText.items[0].text, "AV");
  // Alignment 1 puts the right and bottom edges at the given point. The left edge is rounded down
  // to a whole pixel before the half is added; vertically, 40 less the line height of 43 plus 0.5
  // gives -2.5.
  EXPECT_EQ(info->immediateText.items[0].x, std::floor(300 - second) + 0.5f);
  EXPECT_EQ(info->immediateText.items[0].y, 40 - 43 + 0.5f);
  EXPECT_EQ(info->immediateText.queuedChars, 2u);
  EXPECT_FALSE(info->immediateText.linearFiltering);
  EXPECT_FALSE(info->font.text.linearFiltering);
  // The font's own text is the queue for later drawing, which immediate texts must leave empty.
  EXPECT_TRUE(info->font.text.items.empty());
  const auto& calls = *platform::RecordedCalls(device);
  EXPECT_EQ(calls.back().count, 4u);  // the second draw holds the two quads of "AV" only
  EXPECT_EQ(calls.back().state.sampler[0][D3DSAMP_MAGFILTER], DWORD(D3DTEXF_POINT));
}

TEST_F(Overlay, TheStartOfAFrameEmptiesQueuedTextsLinesAndTriangles) {
  Make();
  const D3DXCOLOR white(1, 1, 1, 1);
  EXPECT_EQ(info->PrintText(5, 5, "queued", white, false), info->MeasureText("queued"));
  info->PrintTextAligned(100, 100, 0.5f, 0.5f, "also", white, false);
  info->AddLine({0, 0, 0}, {1, 1, 1}, white);
  info->AddArrow({0, 0, 0}, {1, 0, 0}, white);
  info->SetConsole(500, 30, 10);
  // Stands for a console that has already moved down; the reset has to bring it back to the 30 set
  // above.
  info->console.currentY = 90;
  platform::ClearRecordedCalls(device);
  ASSERT_EQ(info->font.text.items.size(), 2u);
  // Six characters of "queued" and four of "also".
  EXPECT_EQ(info->font.text.queuedChars, 10u);
  EXPECT_EQ(Draws(), 0u);  // queued texts are collected, not drawn

  // Set by hand because nothing has been drawn here, so that the reset has a flag to clear.
  info->font.text.built = true;
  info->ResetFrame();
  EXPECT_TRUE(info->font.text.items.empty());
  EXPECT_EQ(info->font.text.queuedChars, 0u);
  EXPECT_FALSE(info->font.text.built);
  EXPECT_TRUE(info->lines.vertices.empty() && info->lines.indices.empty());
  EXPECT_TRUE(info->triangles.vertices.empty() && info->triangles.indices.empty());
  EXPECT_EQ(info->console.currentY, 30);
  EXPECT_EQ(info->console.x, 500);
}

TEST_F(Overlay, FontsAreSmallFontThenNewFontAndTheirAbsenceIsLoggedOnce) {
  EXPECT_EQ(Count(Make({}), "CDebugInfo: FAILED to find any fonts\n"), 1u);
  EXPECT_EQ(info->font.texture, nullptr);
  // It still works without a texture.
  platform::ClearRecordedCalls(device);
  // Without a font no character has a width, so the advance is 0.
  EXPECT_EQ(info->PrintText(0, 0, "x", D3DXCOLOR(1, 1, 1, 1), true), 0.f);
  info.reset();

  EXPECT_EQ(Make({"NewFont.fnt"}), "");
  EXPECT_EQ(info->font.lineHeight, 43);
  EXPECT_NE(info->font.texture, nullptr);
  info.reset();
  // Removed so that the next overlay can only find the small font, this time under an upper-case
  // name.
  std::filesystem::remove("NewFont.fnt");

  EXPECT_EQ(Make({"SMALLFONT.FNT"}), "");
  EXPECT_EQ(info->GetLineHeight(), 43);
  EXPECT_EQ(info->immediateText.font, &info->font);
}

TEST_F(Overlay, TheConsoleFollowsItsTuningKeys) {
  Make();
  TuningControl tuning;
  // The real settings file: the 500, 0 and 10 expected below are its values, so changing those
  // keys there means changing them here.
  std::ifstream in(fbtest::SourcePath("resources/CONTROLFILE.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_TRUE(tuning.LoadLines(lines, 2));
  CDebugInfo* overlay = info.get();
  // As the shell binds them: one callback of three values, each truncated.
  tuning.Bind3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight", [overlay](float x, float y, float h) {
    overlay->SetConsole(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(h));
  });
  // No binding has been fired yet, so these values show that Bind3 calls the callback once on
  // binding.
  EXPECT_EQ(overlay->console.x, 500);
  EXPECT_EQ(overlay->console.y, 0);
  EXPECT_EQ(overlay->console.lineHeight, 10);
  EXPECT_EQ(overlay->console.currentY, 0);
  *tuning.GetValuePtr("Debug.Console.y") = 37.9f;
  *tuning.GetValuePtr("Debug.Console.LineHeight") = 14.5f;
  // Firing one key passes all three current values, so the changed line height arrives as well:
  // 37.9 becomes 37 and 14.5 becomes 14.
  tuning.FireBindings("Debug.Console.y");
  EXPECT_EQ(overlay->console.y, 37);
  EXPECT_EQ(overlay->console.lineHeight, 14);
  EXPECT_EQ(overlay->console.currentY, 37);
}

TEST(OverlayInstance, IsMadeOnceForTheProcess) {
  CDebugInfo* first = CDebugInfo::GetInstance();
  EXPECT_EQ(CDebugInfo::GetInstance(), first);
}

}  // namespace
