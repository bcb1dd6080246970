// The settings tree in memory: paths, slot types, getters and ownership of subtrees.

#include "Settings/Node.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the tree in memory, with no registry or file behind it. Get walks a path and makes its
// missing levels, HasValue and HasBranch look without making anything, and GetOr turns to a second
// path when the first slot has no value. A slot can hold a child Node and owns it, so assigning to
// one slot may destroy a whole branch. The later tests pin that ownership through assignments and
// moves, and what the getters return for a value of another type.
TEST(NodeTree, GetCreatesTheMissingLevelsOfAPath) {
  Node tree;
  NodeValue& slot = tree.Get("Monitor0/ModeWidth");
  EXPECT_EQ(slot.GetType(), NodeValue::TYPE_NONE);
  EXPECT_TRUE(tree.HasValue("Monitor0", NodeValue::TYPE_NODE));
  EXPECT_TRUE(tree.HasBranch("Monitor0"));
  EXPECT_FALSE(tree.HasValue("Monitor0/ModeWidth", NodeValue::TYPE_NODE));
  // TYPE_NONE here means a slot that exists without a value. For a slot that does not exist,
  // HasValue is false for this type too.
  EXPECT_TRUE(tree.HasValue("Monitor0/ModeWidth", NodeValue::TYPE_NONE));
  slot = 1280;
  // Callers may hold the reference Get returned, so a later Get of the same path must give the
  // same object.
  EXPECT_EQ(&tree.Get("Monitor0/ModeWidth"), &slot) << "slots stay where they are";
  EXPECT_EQ(tree.Get("Monitor0/ModeWidth").GetInt(), 1280);
}

TEST(NodeTree, APathThroughALeafThrowsAndCreatesNothing) {
  Node tree;
  tree.Get("CurMonitor") = 1;
  EXPECT_THROW(tree.Get("CurMonitor/Width"), Node::KeyNotFound);
  EXPECT_THROW(tree.Get("CurMonitor/a/b"), Node::KeyNotFound);
  // GetOr throws on the first path and does not go on to the fallback. The check for "Width" below
  // proves it, as trying the fallback would have created that slot.
  EXPECT_THROW(tree.GetOr("CurMonitor/Width", "Width"), Node::KeyNotFound);
  for (unsigned type = 0; type <= 4; ++type) EXPECT_FALSE(tree.HasValue("CurMonitor/Width", type)) << type;
  EXPECT_FALSE(tree.HasValue("Width", NodeValue::TYPE_NONE)) << "the fallback was never reached";
  EXPECT_EQ(tree.Get("CurMonitor").GetInt(), 1);
}

TEST(NodeTree, HasValueCreatesNothing) {
  Node tree;
  EXPECT_FALSE(tree.HasValue("a/b", NodeValue::TYPE_NONE));
  // Also shows that the question before it did not create "a" on its way to "a/b".
  EXPECT_FALSE(tree.HasValue("a", NodeValue::TYPE_NODE));
}

TEST(NodeTree, PathFormsNameTheSlotsTheSplitRuleGives) {
  Node tree;
  tree.Get("") = 1;
  EXPECT_EQ(tree.Get("").GetInt(), 1) << "the empty path is the empty key";
  tree.Get("a/") = 2;
  EXPECT_EQ(tree.Get("a").GetInt(), 2) << "a trailing / names the slot before it";

  Node nested;
  // Splits into "a", the empty key and "b". Only a trailing "/" is dropped; a doubled or a leading
  // one names a level with an empty key.
  nested.Get("a//b") = 3;
  ASSERT_TRUE(nested.HasBranch("a"));
  ASSERT_TRUE(nested.Get("a").GetChild()->HasBranch(""));
  EXPECT_EQ(nested.Get("a").GetChild()->Get("").GetChild()->Get("b").GetInt(), 3);
  nested.Get("/x") = 4;
  ASSERT_TRUE(nested.HasBranch(""));
  EXPECT_EQ(nested.Get("").GetChild()->Get("x").GetInt(), 4) << "a leading / is the empty key at the top";
}

TEST(NodeTree, KeysThatDifferInCaseAreSeparateSlots) {
  Node tree;
  tree.Get("Language") = "de";
  tree.Get("language") = "fr";
  EXPECT_EQ(tree.Get("Language").GetString(), "de");
  EXPECT_EQ(tree.Get("language").GetString(), "fr");
}

TEST(NodeTree, GetOrFallsBackOnlyFromAnUnassignedSlot) {
  Node tree;
  // Both slots are created by this call, and the reference returned is the fallback's own slot, so
  // assigning through it would set "ModeWidth".
  NodeValue& fallback = tree.GetOr("ModeWidth1", "ModeWidth");
  EXPECT_EQ(&fallback, &tree.Get("ModeWidth"));
  EXPECT_TRUE(tree.HasValue("ModeWidth1", NodeValue::TYPE_NONE));
  EXPECT_TRUE(tree.HasValue("ModeWidth", NodeValue::TYPE_NONE));

  tree.Get("ModeWidth") = 1024;
  EXPECT_EQ(tree.GetOr("ModeWidth1", "ModeWidth").GetInt(), 1024);
  tree.Get("ModeWidth1") = 1920;
  EXPECT_EQ(tree.GetOr("ModeWidth1", "ModeWidth").GetInt(), 1920);
  tree.Get("ModeWidth1") = "text";
  EXPECT_EQ(tree.GetOr("ModeWidth1", "ModeWidth").GetString(), "text") << "any assigned type is taken";
}

TEST(NodeValueGetters, NeverConvertBetweenKinds) {
  // One row lists what the getters must give for one value. GetInt, GetUInt and GetBool share the
  // stored int, so -1 reads as 4294967295 and as true. The text "5" is not parsed and gives 0, and
  // the float 1.0 gives the int 0.
  struct Case {
    NodeValue value;
    unsigned type;
    int asInt;
    unsigned asUInt;
    bool asBool;
    float asFloat;
    std::string asString;
  };
  Case cases[] = {
      {NodeValue(), NodeValue::TYPE_NONE, 0, 0, false, 0.0f, ""},
      {NodeValue(1), NodeValue::TYPE_INT, 1, 1, true, 0.0f, ""},
      {NodeValue(0), NodeValue::TYPE_INT, 0, 0, false, 0.0f, ""},
      {NodeValue(-1), NodeValue::TYPE_INT, -1, 4294967295u, true, 0.0f, ""},
      {NodeValue(1.0f), NodeValue::TYPE_FLOAT, 0, 0, false, 1.0f, ""},
      {NodeValue("5"), NodeValue::TYPE_STRING, 0, 0, false, 0.0f, "5"},
      {NodeValue(std::string("de")), NodeValue::TYPE_STRING, 0, 0, false, 0.0f, "de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.value.GetType(), c.type);
    EXPECT_EQ(c.value.GetInt(), c.asInt);
    EXPECT_EQ(c.value.GetUInt(), c.asUInt);
    EXPECT_EQ(c.value.GetBool(), c.asBool);
    EXPECT_EQ(c.value.GetFloat(), c.asFloat);
    EXPECT_EQ(c.value.GetString(), c.asString);
    EXPECT_EQ(c.value.GetChild(), nullptr);
  }
}

TEST(NodeOwnership, AssigningOverASubtreeDropsEverythingBelowIt) {
  Node tree;
  tree.Get("Display/Monitor/Width") = 800;
  tree.Get("Display") = "plain";
  EXPECT_EQ(tree.Get("Display").GetString(), "plain");
  EXPECT_EQ(tree.Get("Display").GetChild(), nullptr);
  EXPECT_FALSE(tree.HasValue("Display/Monitor/Width", NodeValue::TYPE_INT));
  // Display is a leaf now, so the old path is no longer rebuilt by Get but refused.
  EXPECT_THROW(tree.Get("Display/Monitor"), Node::KeyNotFound);
}

TEST(NodeOwnership, MovingASubtreeLeavesTheSourceWithoutIt) {
  // The NodeValue takes the new Node over and destroys it with itself, so the test does not delete
  // it.
  NodeValue source(new Node);
  source.GetChild()->Get("Width") = 640;
  {
    // The target dies at the end of this block and takes the subtree with it. If the source still
    // held the pointer, the assignment after the block would free it a second time.
    NodeValue target;
    target = std::move(source);
    ASSERT_NE(target.GetChild(), nullptr);
    EXPECT_EQ(target.GetChild()->Get("Width").GetInt(), 640);
    EXPECT_EQ(source.GetType(), NodeValue::TYPE_NONE);
    EXPECT_EQ(source.GetChild(), nullptr);
  }
  // The subtree went with the target; assigning to the source must not destroy it again.
  source = 5;
  EXPECT_EQ(source.GetInt(), 5);
}

TEST(NodeOwnership, MovingKeepsNumbersAndEmptiesTheSourceString) {
  NodeValue source("de");
  NodeValue target;
  target = std::move(source);
  EXPECT_EQ(target.GetString(), "de");
  // Unlike a moved subtree, which leaves TYPE_NONE, a moved string leaves its type in place with
  // an empty text.
  EXPECT_EQ(source.GetType(), NodeValue::TYPE_STRING);
  EXPECT_EQ(source.GetString(), "");
}

TEST(NodeOwnership, ASlotTakesASubtreeFromInsideTheOneItReplaces) {
  Node tree;
  tree.Get("a/b/c") = 3;
  tree.Get("a/x") = 1;
  // The source lies inside the subtree the target is about to drop. The assignment must take the
  // child out of "a/b" before it destroys the old content of "a", or it would read freed memory.
  // Afterwards "a" holds what "a/b" held, so c sits directly below it.
  tree.Get("a") = std::move(tree.Get("a/b"));
  EXPECT_EQ(tree.Get("a/c").GetInt(), 3);
  EXPECT_FALSE(tree.HasValue("a/x", NodeValue::TYPE_INT));
  EXPECT_FALSE(tree.HasValue("a/b", NodeValue::TYPE_NODE));
}

TEST(NodeOwnership, SelfMoveKeepsTheValue) {
  Node tree;
  tree.Get("a/b") = 2;
  NodeValue& slot = tree.Get("a");
  // Dropping the old content first would destroy the very branch being moved.
  slot = std::move(slot);
  EXPECT_EQ(tree.Get("a/b").GetInt(), 2);
}

}  // namespace
