// The tree: keys, leaves, values and their rules.

#include <gtest/gtest.h>

#include "TuningTestSupport.h"

namespace {

using Info = TuningControl::CLeafInfo;

// One key with the branch path and the leaf name it has to resolve to; an empty path means that
// the leaf hangs directly on the root.
struct KeyCase {
  const char* key;
  std::vector<std::string> branches;  // below the root
  const char* leaf;
};

class TuningKeys : public ::testing::TestWithParam<KeyCase> {};

// Reaches the leaf by two routes, by key and by walking its branches, and compares addresses
// rather than values. So both routes must end in the same object, and a second FindOrCreateLeaf
// must find the leaf instead of making another.
TEST_P(TuningKeys, AddressTheLeafBelowItsBranches) {
  const KeyCase& c = GetParam();
  TuningControl tuning;
  TuningControl::CLeaf& leaf = tuning.FindOrCreateLeaf(c.key);
  // For the key "Windowed" the path is empty, and the walk has to return the root itself, not
  // null.
  TuningControl::CBranch* pBranch = tuning.GetRoot().FindBranchByPath(c.branches);
  ASSERT_NE(pBranch, nullptr);
  EXPECT_EQ(pBranch->FindLeaf(c.leaf), &leaf);
  EXPECT_EQ(&tuning.FindOrCreateLeaf(c.key), &leaf);
}

// A run of dots separates names just as one dot does, so "A...b..c" gives A, b, c. A dot at either
// end still leaves an empty name: ".a" puts leaf a into a branch with an empty name, and "a." puts
// a leaf with an empty name into branch a.
INSTANTIATE_TEST_SUITE_P(Split, TuningKeys,
                         ::testing::Values(KeyCase{"Fog.Controller.StartAngle", {"Fog", "Controller"}, "StartAngle"},
                                           KeyCase{"A..b", {"A"}, "b"}, KeyCase{"A...b..c", {"A", "b"}, "c"},
                                           KeyCase{".a", {""}, "a"}, KeyCase{"a.", {"a"}, ""},
                                           KeyCase{"Windowed", {}, "Windowed"}));

TEST(TuningTree, DoubleDotAndSingleDotShareALeaf) {
  TuningControl tuning;
  *tuning.GetValuePtr("A.b") = 4;
  EXPECT_EQ(*tuning.GetValuePtr("A..b"), 4);
}

// Creating "Fog.Density" makes a branch Fog but no leaf Fog, and Exists answers for leaves only,
// so it turns true once GetValuePtr has created the leaf. The 2 written there must not reach
// Fog.Density, which stays 0.
TEST(TuningTree, LeafAndBranchOfOneNameAreIndependent) {
  TuningControl tuning;
  tuning.FindOrCreateLeaf("Fog.Density");
  EXPECT_FALSE(tuning.Exists("Fog"));
  *tuning.GetValuePtr("Fog") = 2;
  EXPECT_TRUE(tuning.Exists("Fog"));
  EXPECT_EQ(*tuning.GetValuePtr("Fog"), 2);
  EXPECT_EQ(*tuning.GetValuePtr("Fog.Density"), 0);
  EXPECT_FALSE(tuning.Exists("Fog.Controller"));
}

TEST(TuningTree, NewLeavesStartAtZeroUnusedAndUncommented) {
  TuningControl tuning;
  TuningControl::CLeaf& leaf = tuning.FindOrCreateLeaf("A.b");
  ASSERT_EQ(leaf.GetValues().size(), 1u);
  EXPECT_EQ(leaf.GetValues()[0].m_value, 0);
  EXPECT_FALSE(leaf.GetValues()[0].m_used);
  EXPECT_FALSE(leaf.IsCommented());
  // The call matters only for its side effect: creating a leaf leaves its value unused, asking for
  // the pointer marks it used.
  tuning.GetValuePtr("A.b");
  EXPECT_TRUE(leaf.GetValues()[0].m_used);
}

TEST(TuningTree, GetValuePtrUncommentsTheLeaf) {
  TuningControl tuning;
  // The leading # loads the leaf as commented, but its value 3 is kept and is there once the leaf
  // is uncommented.
  tuning.LoadLines({"#A.b 3"}, 2);
  TuningControl::CLeaf& leaf = tuning.FindOrCreateLeaf("A.b");
  ASSERT_TRUE(leaf.IsCommented());
  EXPECT_EQ(*tuning.GetValuePtr("A.b"), 3);
  EXPECT_FALSE(leaf.IsCommented());
}

// The default goes into m_value while m_stored stays 0, so a leaf created with default 1 reads as
// changed. A loaded leaf already exists: it keeps its 7, ignores the default and reads as
// unchanged.
TEST(TuningTree, DefaultAppliesOnlyToANewLeafAndCountsAsAChange) {
  TuningControl tuning;
  EXPECT_EQ(*tuning.GetValuePtrWithDefault("New.Key", 1), 1);
  EXPECT_EQ(tuning.FindOrCreateLeaf("New.Key").GetValues()[0].m_stored, 0);
  EXPECT_TRUE(tuning.GetRoot().HasChanges());

  TuningControl loaded;
  loaded.LoadLines({"Old.Key 7"}, 2);
  EXPECT_EQ(*loaded.GetValuePtrWithDefault("Old.Key", 1), 7);
  EXPECT_FALSE(loaded.GetRoot().HasChanges());
}

TEST(TuningTree, HasChangesLooksPastTheToleranceAndSkipsFilteredLeaves) {
  TuningControl tuning;
  tuning.LoadLines({"A.B.c 1", "A.d 1"}, 2);
  float* c = tuning.GetValuePtr("A.B.c");
  *c = 1.0f + 1e-7f;  // within 2^-23
  // 1.0f + 1e-7f rounds to the next float above 1, so the value is exactly 2^-23 away from the
  // loaded 1 and still counts as unchanged.
  EXPECT_FALSE(tuning.GetRoot().HasChanges());
  *c = 1.5f;
  EXPECT_TRUE(tuning.GetRoot().HasChanges());
  // The value is still 1.5 here; taking its leaf out of the filter is enough to make the whole
  // tree read as unchanged.
  tuning.FindOrCreateLeaf("A.B.c").SetFilterMatch(false);
  EXPECT_FALSE(tuning.GetRoot().HasChanges());
}

// For Int, negative exponents are raised to 0 and positive ones, here 3 and 2, are kept. For Bool,
// the same 3 and 2 are both forced to 0.
TEST(TuningTree, SetDataClampsTheExponentsOfIntAndBool) {
  Info info;
  info.m_stepExponent = -2;
  info.m_precision = -3;
  TuningControl tuning;
  TuningControl::CLeaf& leaf = tuning.FindOrCreateLeaf("A");
  info.m_type = TuningControl::Int;
  leaf.SetData(info, {1});
  EXPECT_EQ(leaf.GetInfo().m_stepExponent, 0);
  EXPECT_EQ(leaf.GetInfo().m_precision, 0);
  info.m_stepExponent = 3;
  info.m_precision = 2;
  leaf.SetData(info, {1});
  EXPECT_EQ(leaf.GetInfo().m_stepExponent, 3);
  EXPECT_EQ(leaf.GetInfo().m_precision, 2);
  info.m_type = TuningControl::Bool;
  leaf.SetData(info, {1});
  EXPECT_EQ(leaf.GetInfo().m_stepExponent, 0);
  EXPECT_EQ(leaf.GetInfo().m_precision, 0);
}

// A branch reads as commented, and stops being visible, only when no uncommented leaf is left
// below it: with x commented and y not, A is still visible.
TEST(TuningTree, CommentedAndVisibleFollowTheLeavesBelow) {
  TuningControl tuning;
  tuning.LoadLines({"A.x 1", "A.y 1", "B.z 1"}, 2);
  TuningControl::CBranch& root = tuning.GetRoot();
  TuningControl::CBranch& a = *root.FindBranch("A");
  a.FindLeaf("x")->Comment();
  EXPECT_FALSE(a.IsCommented());
  EXPECT_TRUE(a.IsVisible());
  a.FindLeaf("y")->Comment();
  EXPECT_TRUE(a.IsCommented());
  EXPECT_FALSE(a.IsVisible());
  // Commenting the root reaches down to B.z, yet the root itself goes on reading as uncommented
  // and visible, unlike branch A in the same state.
  root.Comment();
  EXPECT_FALSE(root.IsCommented());
  EXPECT_TRUE(root.IsVisible());
  EXPECT_TRUE(root.FindBranch("B")->FindLeaf("z")->IsCommented());
  EXPECT_TRUE(TuningControl::CBranch().IsCommented());  // an empty branch
}

// --- values ---

struct SetCase {
  const char* name;
  TuningControl::EValueType type;
  // A bound counts only while its flag is set: the Bool rows carry a max of 0 without it, and
  // their result can still be 1.
  bool hasMin;
  float min;
  bool hasMax;
  float max;
  float input;
  // The expected m_value after Set. It is not the member m_stored, which Set has to leave at 0.
  float stored;
};

class TuningValueSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(TuningValueSet, KeepsTheBoundsAndTheBoolRule) {
  const SetCase& c = GetParam();
  Info info;
  info.m_type = c.type;
  info.m_hasMin = c.hasMin;
  info.m_min = c.min;
  info.m_hasMax = c.hasMax;
  info.m_max = c.max;
  TuningControl::CValue value(0, &info, true);
  value.Set(c.input);
  EXPECT_EQ(value.m_value, c.stored);
  EXPECT_EQ(value.m_stored, 0);
}

// A Bool turns into 1 for a clear nonzero input of either sign and into 0 for one as small as
// 1e-11. Where the minimum 5 lies above the maximum 1, the maximum wins, so 3 ends as 1. An Int
// keeps its fraction: 3.5 within 0 to 10 stays 3.5.
INSTANTIATE_TEST_SUITE_P(
    Rules, TuningValueSet,
    ::testing::Values(SetCase{"BoolHalf", TuningControl::Bool, false, 0, false, 0, 0.5f, 1},
                      SetCase{"BoolNegative", TuningControl::Bool, false, 0, false, 0, -3, 1},
                      SetCase{"BoolTiny", TuningControl::Bool, false, 0, false, 0, 1e-11f, 0},
                      SetCase{"BelowMin", TuningControl::Float, true, 0, false, 0, -3, 0},
                      SetCase{"AboveMax", TuningControl::Float, true, 0, true, 1, 5, 1},
                      SetCase{"Inside", TuningControl::Int, true, 0, true, 10, 3.5f, 3.5f},
                      SetCase{"MinAboveMaxTakesMax", TuningControl::Float, true, 5, true, 1, 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
  const char* name;
  TuningControl::EValueType type;
  float value;
  bool showLabel;
  const char* text;
};

class TuningValueText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TuningValueText, ShowsLabelOrNumberByType) {
  const TextCase& c = GetParam();
  Info info;
  info.m_type = c.type;
  info.m_labels = {{"D3DFOG_NONE", 0}, {"D3DFOG_EXP", 1}, {"D3DFOG_EXP2", 2}, {"D3DFOG_LINEAR", 3}};
  TuningControl::CValue value(c.value, &info, true);
  value.m_showLabel = c.showLabel;
  EXPECT_EQ(value.ToString(), c.text);
}

// With labels on, a value that matches none, such as 1.5, shows the placeholder and not its
// number. With labels off the type decides: ten decimals for Float, truncation towards zero for
// Int, and for Bool a word that treats 1e-11 as false.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TuningValueText,
    ::testing::Values(TextCase{"Label", TuningControl::Float, 1, true, "D3DFOG_EXP"},
                      TextCase{"NoMatchingLabel", TuningControl::Float, 1.5f, true, "--Undefined--"},
                      TextCase{"Float", TuningControl::Float, 1.25f, false, "1.2500000000"},
                      TextCase{"IntTruncates", TuningControl::Int, 3.9f, false, "3"},
                      TextCase{"IntTowardZero", TuningControl::Int, -3.9f, false, "-3"},
                      TextCase{"BoolTrue", TuningControl::Bool, 1, false, "true"},
                      TextCase{"BoolFalse", TuningControl::Bool, 1e-11f, false, "false"}),
    [](const auto& info) { return std::string(info.param.name); });

// Loading switches m_showLabel on only if the value matches one of the labels on its line, so
// Fog.Mode shows a name and AspectRatio does not.
TEST(TuningValue, LoadedValuesShowTheirMatchingLabel) {
  TuningControl tuning;
  tuning.LoadLines({"#Fog.Mode 1.0000000000 {D3DFOG_NONE = 0.000000} {D3DFOG_EXP = 1.000000} "
                    "{D3DFOG_EXP2 = 2.000000} {D3DFOG_LINEAR = 3.000000}",
                    "#ControlledCamera.AspectRatio 1.7777777910 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} "
                    "{AR_16_9 = 1.780000} {AR_16_10 = 1.600000}"},
                   2);
  TuningControl::CValue& fog = tuning.FindOrCreateLeaf("Fog.Mode").GetValues()[0];
  EXPECT_TRUE(fog.m_showLabel);
  EXPECT_EQ(fog.ToString(), "D3DFOG_EXP");
  // 1.7777778 lies more than 0.000005 from 1.78 at the default precision.
  TuningControl::CValue& aspect = tuning.FindOrCreateLeaf("ControlledCamera.AspectRatio").GetValues()[0];
  EXPECT_FALSE(aspect.m_showLabel);
  EXPECT_EQ(aspect.FindLabel(), -1);
  aspect.m_showLabel = true;
  EXPECT_EQ(aspect.ToString(), "--Undefined--");
}

TEST(TuningValue, PrecisionWidensTheLabelMatch) {
  Info info;
  info.m_labels = {{"AR_4_3", 1.33f}, {"AR_16_9", 1.78f}};
  TuningControl::CValue value(1.7777778f, &info, true);
  EXPECT_EQ(value.FindLabel(), -1);
  // The value reads info through the pointer it was built with, so this change takes effect at
  // once, and info has to outlive the value. 1.7777778 is about 0.0022 from 1.78, inside the wider
  // tolerance, and FindLabel returns that label's index, 1.
  info.m_precision = -1;  // within 0.05
  EXPECT_EQ(value.FindLabel(), 1);
}

// --- lasting pointers ---

TEST(TuningTree, APointerSurvivesLoadLinesThatRewriteItsLeaf) {
  TuningControl tuning;
  tuning.LoadLines({"Fog.Density 0.5"}, 2);
  float* density = tuning.GetValuePtr("Fog.Density");
  // The second load rewrites the leaf with a new value and bounds, and also adds a leaf and a
  // branch beside it. The pointer has to survive both the rewrite and the growth of the branch
  // around it.
  tuning.LoadLines({"Fog.Density 0.25 <0, 1>", "Fog.Other 1", "Fog.More.Deep 2"}, 2);
  EXPECT_EQ(density, tuning.GetValuePtr("Fog.Density"));
  EXPECT_EQ(*density, 0.25f);
}

TEST(TuningTree, APointerToAnArraysFirstValueSurvivesItGrowingAndShrinking) {
  TuningControl tuning;
  // The brackets mark the line as an array and are no part of the key, which is "A.list" in the
  // lookups below.
  tuning.LoadLines({"A.list[] 1"}, 2);
  float* first = tuning.GetValuePtr("A.list");
  // Growing from 1 to 17 values would leave the pointer dangling if the values were stored in a
  // block that moves when it grows.
  tuning.LoadLines({"A.list[] 2; 3; 4; 5; 6; 7; 8; 9; 10; 11; 12; 13; 14; 15; 16; 17; 18"}, 2);
  EXPECT_EQ(*first, 2);
  EXPECT_EQ(tuning.FindOrCreateLeaf("A.list").GetValues().size(), 17u);
  tuning.LoadLines({"A.list[] 5; 6"}, 2);
  EXPECT_EQ(*first, 5);
  EXPECT_EQ(first, tuning.GetValuePtr("A.list"));
}

}  // namespace
