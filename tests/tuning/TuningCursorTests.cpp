// The panel's lines, open branches and cursor.

#include <gtest/gtest.h>

#include "TuningTestSupport.h"

namespace {

// Lines with A and A.B open and the array open:
//   0 root, 1 A, 2 A.B, 3 A.B.list, 4 [0], 5 [1], 6 A.B.z, 7 A.x, 8 C, 9 top
class TuningCursor : public ::testing::Test {
protected:
  // The last three lines open A, A.B and the array. C gets no such line, so C.y stays out of the
  // list, and D has no line at all because its one leaf is commented.
  void SetUp() override {
    ASSERT_TRUE(m_tuning.LoadLines({"A.B.list[] 1; 2", "A.B.z 1", "A.x 1", "C.y 1", "#D.hidden 1", "top 1", "%A ",
                                    "%A.B ", "%A.B.list[] "},
                                   2));
  }
  TuningControl m_tuning;
};

TEST_F(TuningCursor, CountsTheVisibleLinesOfOpenNodes) {
  TuningControl::CBranch& root = m_tuning.GetRoot();
  EXPECT_EQ(root.GetLineCount(), 10);
  root.FindBranch("A")->SetOpen(false);
  EXPECT_EQ(root.GetLineCount(), 4);
  EXPECT_EQ(root.FindBranch("D")->GetLineCount(), 0);  // every leaf commented
  root.SetOpen(false);
  // A closed node still counts its own line.
  EXPECT_EQ(root.GetLineCount(), 1);
}

struct LineCase {
  int index;
  const char* path;
  int element;
};

TEST_F(TuningCursor, NamesTheNodeOfEveryLine) {
  const LineCase lines[] = {{0, "", -1},      {1, "A", -1},     {2, "A.B", -1}, {3, "A.B.list", -1}, {4, "A.B.list", 0},
                            {5, "A.B.list", 1}, {6, "A.B.z", 0}, {7, "A.x", 0}, {8, "C", -1},       {9, "top", 0}};
  for (const LineCase& c : lines) {
    // A branch and an array's own line report element -1. A plain leaf reports 0, the same as an
    // array's first element.
    TuningControl::CLineInfo line = m_tuning.GetRoot().GetLine(c.index, "");
    ASSERT_NE(line.m_pNode, nullptr) << c.index;
    EXPECT_EQ(line.m_path, c.path) << c.index;
    EXPECT_EQ(line.m_element, c.element) << c.index;
  }
  // Ten lines end at index 9, so index 10 is the first without a node.
  EXPECT_EQ(m_tuning.GetRoot().GetLine(10, "").m_pNode, nullptr);
}

TEST_F(TuningCursor, MoveCursorStaysWithinTheLines) {
  m_tuning.MoveCursor(3);
  EXPECT_EQ(m_tuning.GetCurrentPath(), "A.B.list");
  // 3 + 100 is cut to the last line, 9; further down, 9 - 100 is cut to 0.
  m_tuning.MoveCursor(100);
  EXPECT_EQ(m_tuning.GetCurrentLine(), 9);
  EXPECT_EQ(m_tuning.GetCurrentPath(), "top");
  m_tuning.MoveCursor(1);
  EXPECT_EQ(m_tuning.GetCurrentLine(), 9);
  m_tuning.MoveCursor(-100);
  EXPECT_EQ(m_tuning.GetCurrentLine(), 0);
  EXPECT_EQ(m_tuning.GetCurrentNode(), &m_tuning.GetRoot());
  m_tuning.MoveCursor(-1);
  EXPECT_EQ(m_tuning.GetCurrentLine(), 0);
}

TEST_F(TuningCursor, OnlyTheCurrentNodeIsActiveAndALeafKnowsItsElement) {
  m_tuning.MoveCursor(5);
  TuningControl::CLeaf& list = m_tuning.FindOrCreateLeaf("A.B.list");
  EXPECT_TRUE(list.IsActive());
  EXPECT_EQ(list.GetSelectedElement(), 1);
  EXPECT_EQ(m_tuning.GetCurrentElement(), 1);
  // 5 - 4 = 1 is the line of A, a branch, which is why the current element drops to -1.
  m_tuning.MoveCursor(-4);
  EXPECT_FALSE(list.IsActive());
  EXPECT_TRUE(m_tuning.GetRoot().FindBranch("A")->IsActive());
  EXPECT_EQ(m_tuning.GetCurrentElement(), -1);
}

TEST_F(TuningCursor, AnEmptyPathKeepsTheLine) {
  m_tuning.MoveCursor(2);
  m_tuning.SelectPath({}, -1);
  EXPECT_EQ(m_tuning.GetCurrentLine(), 2);
  EXPECT_EQ(m_tuning.GetCurrentPath(), "A.B");
}

struct SelectCase {
  // This becomes the suffix of the generated test's name, so it must be unique and use characters
  // GoogleTest accepts there.
  const char* name;
  std::vector<std::string> parts;
  int element;
  int line;
  const char* path;
};

class TuningSelectPath : public ::testing::TestWithParam<SelectCase> {};

TEST_P(TuningSelectPath, OpensTheWayAndLandsOnTheNode) {
  const SelectCase& c = GetParam();
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadLines({"A.B.list[] 1; 2", "A.B.z 1", "A.x 1", "C.y 1", "#D.hidden 1", "top 1"}, 2));
  tuning.FindOrCreateLeaf("A.B.list").SetOpen(true);
  tuning.SelectPath(c.parts, c.element);
  EXPECT_EQ(tuning.GetCurrentLine(), c.line);
  EXPECT_EQ(tuning.GetCurrentPath(), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TuningSelectPath,
    ::testing::Values(SelectCase{"Branch", {"C"}, -1, 2, "C"},
                      SelectCase{"DeepLeafOpensItsBranches", {"A", "B", "z"}, -1, 6, "A.B.z"},
                      SelectCase{"ArrayOwnLine", {"A", "B", "list"}, -1, 3, "A.B.list"},
                      SelectCase{"ArrayElement", {"A", "B", "list"}, 1, 5, "A.B.list"},
                      SelectCase{"RootLeaf", {"top"}, -1, 3, "top"},
                      SelectCase{"HiddenIsLineZero", {"D", "hidden"}, -1, 0, ""},
                      SelectCase{"MissingIsLineZero", {"Sounds"}, -1, 0, ""},
                      SelectCase{"MissingBelowABranchIsLineZero", {"A", "Nothing", "x"}, -1, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
