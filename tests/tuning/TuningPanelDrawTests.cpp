// The panel's drawing against a recording font: texts, colours, positions, background
// rectangles and the highlight of the cursor's line; the style the built-in text ships.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RecordingFont.h"
#include "TuningTestSupport.h"

namespace {

// A small tree is drawn through DrawPanel into a RecordingFont, and the recorded texts and
// rectangles are compared with positions worked out by hand. The fixture loads the tree, puts the
// cursor on a known line and fills the drawing parameters itself, so the expected numbers do not
// depend on the shipped style. Everything is placed relative to the cursor's line, which sits at
// m_y, with 20 pixels per line and 10 per character at scale 1. The last test takes the other way
// round: it reads the parameters from the built-in text and checks them without drawing.
bool SameColour(const D3DXCOLOR& a, const D3DXCOLOR& b) {
  return std::fabs(a.r - b.r) < 1e-6f && std::fabs(a.g - b.g) < 1e-6f && std::fabs(a.b - b.b) < 1e-6f &&
         std::fabs(a.a - b.a) < 1e-6f;
}

std::string Describe(const D3DXCOLOR& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + ")";
}

// Lines: 0 root, 1 Fog, 2 Density, 3 Count, 4 On, 5 List, 6 [0], 7 [1], 8 Sky; cursor on Count.
class TuningPanelDraw : public ::testing::Test {
protected:
  // The final line in parentheses puts the cursor on Fog.Count. Old.Gone is commented, so Old gets
  // no line and Sky stays the last one.
  void SetUp() override {
    ASSERT_TRUE(m_tuning.LoadLines({"Fog.Density 0.5 0.01 <0, 1>", "Fog.Count 3 <1, > (int)", "Fog.On 1 (bool)",
                                    "Fog.List[] 1; 2", "Sky.Haze 0.25", "#Old.Gone 1", "%Fog ", "%Fog.List[] ",
                                    "(Fog.Count) "},
                                   2));
    // All expected heights are counted from this line, so another cursor position would shift
    // every one of them.
    ASSERT_EQ(m_tuning.GetCurrentLine(), 3);
    // Each role gets a colour of its own, so a piece drawn in the colour of another role is
    // noticed.
    m_params.m_activeColor = {0.75f, 0.75f, 0.75f, 1};
    m_params.m_branchColor = {0.5f, 0, 0, 1};
    m_params.m_leafColor = {0, 0.5f, 0, 1};
    m_params.m_valueColor = {0, 0, 0.5f, 1};
    m_params.m_detailColor = {0.25f, 0.25f, 0, 1};
    m_params.m_backgroundColor = {0, 0, 0.125f, 1};
    m_params.m_filterColor = {0.2f, 0.2f, 0.2f, 1};
    m_params.m_pathColor = {0.1f, 0.1f, 0.1f, 1};
    m_params.m_backgroundOn = true;
    m_params.m_backgroundOffsetX = 3;
    m_params.m_backgroundOffsetY = 5;
    m_params.m_tabShift = 15;
    m_params.m_fontScale = 1;
    m_params.m_x = 100;
    m_params.m_y = 300;
    // Lines up to 7 away from the cursor are drawn. With the cursor on 3 that covers all of 0 to
    // 8.
    m_params.m_linesShown = 7;
  }
  // The texts drawn, as "text @x,y" lines, each with the colour it had to have.
  void ExpectTexts(const RecordingFont& font, const std::vector<RecordingFont::Text>& expected) {
    // The count is asserted first because the loop reads the recorded texts by the expected index.
    // Order matters too: the texts must come in the order they were drawn.
    ASSERT_EQ(font.texts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].text);
      EXPECT_EQ(font.texts[i].text, expected[i].text);
      EXPECT_EQ(font.texts[i].x, expected[i].x);
      EXPECT_EQ(font.texts[i].y, expected[i].y);
      EXPECT_TRUE(SameColour(font.texts[i].colour, expected[i].colour)) << Describe(font.texts[i].colour);
      EXPECT_EQ(font.texts[i].scale, m_params.m_fontScale);
    }
  }
  TuningControl m_tuning;
  TuningControl::CDrawParams m_params;
};

}  // namespace

TEST_F(TuningPanelDraw, EveryLineInReachWithItsPiecesColoursAndBackground) {
  RecordingFont font;
  m_tuning.DrawPanel(font, m_params);
  const D3DXCOLOR branch = m_params.m_branchColor, leaf = m_params.m_leafColor, value = m_params.m_valueColor,
                  detail = m_params.m_detailColor, path = m_params.m_pathColor;
  // The cursor's line: every channel plus the active colour's, capped at 1.
  const D3DXCOLOR leafHi{0.75f, 1, 0.75f, 1}, valueHi{0.75f, 0.75f, 1, 1}, detailHi{1, 1, 0.75f, 1};
  ExpectTexts(font, {
                        {"Fog.Count", 100, 120, path, 1},  // header: 7 + 2 lines above the cursor's
                        {"-  --------", 100, 240, branch, 1},
                        {"- Fog", 115, 260, branch, 1},
                        {"Density = ", 130, 280, leaf, 1},
                        {"0.5000000000", 230, 280, value, 1},
                        {"(0.0099999998 [0.0000000000 - 1.0000000000])", 350, 280, detail, 1},
                        {"Count = ", 130, 300, leafHi, 1},
                        {"3", 210, 300, valueHi, 1},
                        {"(1 [1 - ..])", 220, 300, detailHi, 1},
                        {"On = ", 130, 320, leaf, 1},  // Bool leaves have no details
                        {"true", 180, 320, value, 1},
                        {"- List ", 130, 340, leaf, 1},
                        {"(1.0000000000)", 200, 340, detail, 1},
                        {"[0] = ", 145, 360, leaf, 1},
                        {"1.0000000000", 205, 360, value, 1},
                        {"[1] = ", 145, 380, leaf, 1},
                        {"2.0000000000", 205, 380, value, 1},
                        {"+ Sky", 115, 400, branch, 1},
                    });
  // One background rectangle per text line, offset 3 to the sides and 5 above and below.
  struct R {
    int l, t, r, b;
  };
  // The header "Fog.Count" covers x 100 to 190 and y 120 to 140, which the offsets widen to 97,
  // 115, 193 and 145. A rectangle spans all pieces of its line: Density's runs from 130 to the end
  // of the details at 790, plus 3. Rectangles are 30 high but 20 apart, so neighbours overlap by
  // 10.
  const std::vector<R> rects = {{97, 115, 193, 145},  {97, 235, 213, 265},  {112, 255, 168, 285},
                                {127, 275, 793, 305}, {127, 295, 343, 325}, {127, 315, 223, 345},
                                {127, 335, 343, 365}, {142, 355, 328, 385}, {142, 375, 328, 405},
                                {112, 395, 168, 425}};
  ASSERT_EQ(font.rects.size(), rects.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(font.rects[i].left, rects[i].l);
    EXPECT_EQ(font.rects[i].top, rects[i].t);
    EXPECT_EQ(font.rects[i].right, rects[i].r);
    EXPECT_EQ(font.rects[i].bottom, rects[i].b);
    EXPECT_TRUE(SameColour(font.rects[i].colour, m_params.m_backgroundColor));
  }
}

TEST_F(TuningPanelDraw, OnlyLinesWithinReachAndTheListScrollsAroundTheCursor) {
  m_params.m_linesShown = 2;
  m_params.m_backgroundOn = false;
  m_tuning.MoveCursor(2);  // onto List's element 0, line 5... the array's own line
  ASSERT_EQ(m_tuning.GetCurrentLine(), 5);
  RecordingFont font;
  m_tuning.DrawPanel(font, m_params);
  std::vector<std::string> texts;
  for (const auto& t : font.texts) texts.push_back(t.text + "@" + std::to_string(static_cast<int>(t.y)));
  EXPECT_EQ(texts, (std::vector<std::string>{"Fog.List@220",  // 2 + 2 lines above
                                             "Count = @260", "3@260", "(1 [1 - ..])@260", "On = @280", "true@280",
                                             "- List @300", "(1.0000000000)@300", "[0] = @320", "1.0000000000@320",
                                             "[1] = @340", "2.0000000000@340"}));
  EXPECT_TRUE(font.rects.empty());
  // The array's own line is the highlighted one, not its elements.
  EXPECT_TRUE(SameColour(font.texts[6].colour, {0.75f, 1, 0.75f, 1}));
  // Text 6 is "- List " and text 8 is "[0] = ", since the header, three pieces of Count and two of
  // On come before them.
  EXPECT_TRUE(SameColour(font.texts[8].colour, m_params.m_leafColor));
  m_tuning.MoveCursor(2);
  RecordingFont onElement;
  m_tuning.DrawPanel(onElement, m_params);
  for (const auto& t : onElement.texts) {
    if (t.text == "[1] = ") {
      EXPECT_TRUE(SameColour(t.colour, {0.75f, 1, 0.75f, 1}));
    }
    if (t.text == "- List ") {
      EXPECT_TRUE(SameColour(t.colour, m_params.m_leafColor));
    }
  }
}

TEST_F(TuningPanelDraw, DetailsSwitchedOffAndTypedDigitsInPlaceOfTheValue) {
  *m_tuning.GetValuePtr("Tuning.EnableDraw") = 1;
  m_tuning.OnKeyDown('I');
  // The 4 is typed but not confirmed with Enter, so it is shown while the leaf still holds 3.
  m_tuning.OnKeyDown('4');
  // A reach of 0 leaves the header and the cursor's own line.
  m_params.m_linesShown = 0;
  RecordingFont font;
  m_tuning.DrawPanel(font, m_params);
  std::vector<std::string> texts;
  for (const auto& t : font.texts) texts.push_back(t.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Fog.Count", "Count = ", "4", "(..)"}));
}

TEST_F(TuningPanelDraw, TheRootClosedDrawsOneLineAndNothingBelow) {
  m_tuning.GetRoot().SetOpen(false);
  m_tuning.MoveCursor(0);
  RecordingFont font;
  m_tuning.DrawPanel(font, m_params);
  ASSERT_EQ(font.texts.size(), 2u);
  EXPECT_EQ(font.texts[0].text, "");  // the root's path
  // The sign in front tells a closed node (+) from an open one (-).
  EXPECT_EQ(font.texts[1].text, "+  --------");
  // The branch colour's red 0.5 + 0.75 is capped to 1; green and blue go from 0 to 0.75.
  EXPECT_TRUE(SameColour(font.texts[1].colour, {1, 0.75f, 0.75f, 1}));
}

TEST(TuningPanelStyle, TheBuiltInTextShipsTheStyle) {
  TuningControl tuning;
  tuning.LoadControlFile();
  // The parameters come from the loaded tree, so a key that is missing or renamed in the text
  // shows up as a wrong field below.
  TuningControl::CDrawParams p = tuningtest::ReadDrawParams(tuning, 1.0f);
  EXPECT_TRUE(SameColour(p.m_activeColor, {0.79f, 0.65f, 0.65f, 1}));
  EXPECT_TRUE(SameColour(p.m_branchColor, {0.64f, 0.40f, 0, 1}));
  EXPECT_TRUE(SameColour(p.m_leafColor, {0.16f, 0.60f, 0.05f, 1}));
  EXPECT_TRUE(SameColour(p.m_valueColor, {0.40f, 0.22f, 0.50f, 1}));
  EXPECT_TRUE(SameColour(p.m_detailColor, {0.18f, 0.22f, 0.51f, 1}));
  EXPECT_TRUE(SameColour(p.m_backgroundColor, {0, 0, 0, 1}));
  EXPECT_TRUE(SameColour(p.m_filterColor, {0.80f, 0.70f, 0.50f, 1}));
  EXPECT_TRUE(SameColour(p.m_pathColor, {0.70f, 0.20f, 0, 1}));
  EXPECT_TRUE(p.m_backgroundOn);
  EXPECT_EQ(p.m_backgroundOffsetX, 3);
  EXPECT_EQ(p.m_backgroundOffsetY, 5);
  EXPECT_EQ(p.m_tabShift, 15);
  EXPECT_EQ(p.m_fontScale, 1.25f);
  EXPECT_EQ(p.m_x, 10);
  EXPECT_EQ(p.m_y, 240);
  EXPECT_EQ(p.m_linesShown, 7);
  // The style is complete although the panel itself ships switched off.
  EXPECT_EQ(*tuning.GetValuePtr("Tuning.EnableDraw"), 0.0f);
}
