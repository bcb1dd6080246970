// Bindings: setters run at once and on every change; handlers, rebinding and firing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TuningTestSupport.h"

namespace {

using ::testing::ElementsAre;

// Keeps the order GetLeaves() yields, so a test can check the order in which leaves were created.
std::vector<std::string> LeafNames(const TuningControl::CBranch& branch) {
  std::vector<std::string> names;
  for (const auto& [name, pLeaf] : branch.GetLeaves()) names.push_back(name);
  return names;
}

TEST(TuningBinding, BindingAnAbsentKeyCreatesItAndCallsAtOnce) {
  TuningControl tuning;
  std::vector<float> calls;
  tuning.Bind("Debug.VectorsLength", [&](float v) { calls.push_back(v); });
  // A leaf created by the binding starts at 0, and the setter hears that value before Bind
  // returns.
  EXPECT_THAT(calls, ElementsAre(0.0f));
  TuningControl::CLeaf& leaf = tuning.FindOrCreateLeaf("Debug.VectorsLength");
  EXPECT_TRUE(leaf.GetValues()[0].m_used);
}

TEST(TuningBinding, SetterRunsAtOnceAndOnEveryChange) {
  TuningControl tuning;
  tuning.LoadLines({"#Fog.Density 0.5"}, 2);
  float density = -1;
  tuning.Bind("Fog.Density", [&](float v) { density = v; });
  EXPECT_EQ(density, 0.5f);
  // The line was loaded commented out; binding its key makes the leaf live and keeps the loaded
  // 0.5.
  EXPECT_FALSE(tuning.FindOrCreateLeaf("Fog.Density").IsCommented());
  for (float v : {0.25f, 0.75f}) {
    *tuning.GetValuePtr("Fog.Density") = v;
    // SetValue announces a change but does not store it in the leaf, so the value is first written
    // through the pointer, and then both agree.
    tuning.SetValue("Fog.Density", v);
    EXPECT_EQ(density, v);
  }
}

TEST(TuningBinding, AValueReadThroughItsPointerFollowsLaterLoads) {
  TuningControl tuning;
  // Taken before the key is loaded: each load must write into the same storage, or code that holds
  // the pointer would go on reading an old value.
  float* windowed = tuning.GetValuePtr("Windowed");
  tuning.LoadLines({"Windowed 1 (bool)"}, 2);
  EXPECT_EQ(*windowed, 1);
  tuning.LoadLines({"Windowed 0 (bool)"}, 2);
  EXPECT_EQ(*windowed, 0);
}

TEST(TuningBinding, Bind3CreatesAbsentLeavesLastKeyFirstAndCallsInKeyOrder) {
  TuningControl tuning;
  std::vector<std::vector<float>> calls;
  tuning.Bind3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
               [&](float x, float y, float h) { calls.push_back({x, y, h}); });
  // The leaves are listed as they were created, the last key first, though the callback still gets
  // its values in key order.
  EXPECT_THAT(LeafNames(*tuning.GetRoot().FindBranchByPath(std::vector<std::string>{"Debug", "Console"})),
              ElementsAre("LineHeight", "y", "x"));
  // One call for the whole binding, not one for each of its three keys.
  EXPECT_THAT(calls, ElementsAre(ElementsAre(0, 0, 0)));

  // Three zeros cannot show the order of the arguments, so a second control loads a different
  // value for each key.
  TuningControl loaded;
  loaded.LoadLines({"Debug.Console.x 500", "Debug.Console.y 7", "Debug.Console.LineHeight 10"}, 2);
  calls.clear();
  loaded.Bind3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
               [&](float x, float y, float h) { calls.push_back({x, y, h}); });
  EXPECT_THAT(calls, ElementsAre(ElementsAre(500, 7, 10)));
}

TEST(TuningBinding, EveryArityPassesItsValuesInKeyOrder) {
  TuningControl tuning;
  tuning.LoadLines({"K.a 1", "K.b 2", "K.c 3", "K.d 4", "K.e 5"}, 2);
  std::vector<std::vector<float>> calls;
  tuning.Bind2("K.a", "K.b", [&](float a, float b) { calls.push_back({a, b}); });
  tuning.Bind4("K.a", "K.b", "K.c", "K.d", [&](float a, float b, float c, float d) { calls.push_back({a, b, c, d}); });
  // The keys are named in reverse of their loaded order, so 5, 4, 3, 2, 1 shows that the arguments
  // follow the Bind call and not the order of the leaves.
  tuning.Bind5("K.e", "K.d", "K.c", "K.b", "K.a",
               [&](float a, float b, float c, float d, float e) { calls.push_back({a, b, c, d, e}); });
  EXPECT_THAT(calls, ElementsAre(ElementsAre(1, 2), ElementsAre(1, 2, 3, 4), ElementsAre(5, 4, 3, 2, 1)));
}

TEST(TuningBinding, AKeyBoundTwiceFiresBothInBindingOrder) {
  TuningControl tuning;
  std::vector<std::string> calls;
  tuning.Bind("A.k", [&](float v) { calls.push_back("first " + std::to_string(int(v))); });
  tuning.Bind("A.k", [&](float v) { calls.push_back("second " + std::to_string(int(v))); });
  // Drops the calls that the two Bind calls made at once, so only those of the change are
  // compared.
  calls.clear();
  *tuning.GetValuePtr("A.k") = 3;
  tuning.SetValue("A.k", 3);
  EXPECT_THAT(calls, ElementsAre("first 3", "second 3"));
}

TEST(TuningBinding, MultiKeyBindingsReadTheLeavesNotTheArgument) {
  TuningControl tuning;
  std::vector<std::vector<float>> calls;
  tuning.Bind3("C.r", "C.g", "C.b", [&](float r, float g, float b) { calls.push_back({r, g, b}); });
  *tuning.GetValuePtr("C.g") = 0.5f;
  calls.clear();
  // The argument 9 differs from the stored 0.5 on purpose: the callback gets (0, 0.5, 0), all
  // three read from the leaves. A single-key binding gets the announced value instead.
  tuning.SetValue("C.g", 9);
  EXPECT_THAT(calls, ElementsAre(ElementsAre(0, 0.5f, 0)));
}

TEST(TuningBinding, FireAllBindingsRunsARecordOncePerKey) {
  TuningControl tuning;
  int single = 0, triple = 0;
  tuning.Bind("S", [&](float) { ++single; });
  tuning.Bind3("T.a", "T.b", "T.c", [&](float, float, float) { ++triple; });
  // Each Bind has already run its callback once, so the counts start again here.
  single = triple = 0;
  tuning.FireAllBindings();
  EXPECT_EQ(single, 1);
  // The binding is entered under each of T.a, T.b and T.c, so firing all keys runs it three times;
  // firing T.b alone then adds one more.
  EXPECT_EQ(triple, 3);
  tuning.FireBindings("T.b");
  EXPECT_EQ(triple, 4);
}

TEST(TuningBinding, FireBindingsPassesTheLeafValueWithoutTheHandler) {
  struct Handler : TuningControl::CChangeHandler {
    int calls = 0;
    void OnTuningChanged(const std::string&, float&) override { ++calls; }
  } handler;
  TuningControl tuning;
  tuning.SetChangeHandler(&handler);
  float seen = -1;
  tuning.Bind("A", [&](float v) { seen = v; });
  *tuning.GetValuePtr("A") = 6;
  // Nothing was announced for the 6 written through the pointer; firing reads it from the leaf and
  // bypasses the change handler.
  tuning.FireBindings("A");
  EXPECT_EQ(seen, 6);
  EXPECT_EQ(handler.calls, 0);
}

TEST(TuningBinding, TheChangeHandlerHearsFirstAndMayChangeTheValue) {
  struct Handler : TuningControl::CChangeHandler {
    std::vector<std::string> keys;
    void OnTuningChanged(const std::string& key, float& value) override {
      keys.push_back(key);
      // The value comes by reference, so what the handler leaves in it is what the bindings
      // receive.
      value *= 2;
    }
  } handler;
  TuningControl tuning;
  tuning.SetChangeHandler(&handler);
  std::vector<std::string> order;
  float seen = 0;
  tuning.Bind("Fog.Density", [&](float v) {
    seen = v;
    order.push_back("binding");
  });
  EXPECT_TRUE(handler.keys.empty());  // binding is not a change
  tuning.SetValue("Fog.Density", 0.25f);
  // A change to a key without a binding still reaches the handler.
  tuning.SetValue("Unbound.Key", 1);
  EXPECT_THAT(handler.keys, ElementsAre("Fog.Density", "Unbound.Key"));
  // 0.25 doubled by the handler: the binding can only see 0.5 if the handler ran before it.
  EXPECT_EQ(seen, 0.5f);
}

TEST(TuningBinding, AnEmptyCallbackFailsAtTheImmediateCall) {
  TuningControl tuning;
  // Calling an empty std::function throws, and since Bind calls at once, the mistake shows where
  // the binding is made and not at some later change.
  EXPECT_THROW(tuning.Bind("A", TuningControl::CCallback1()), std::bad_function_call);
}

// --- rebinding ---

const char kBumpPattern[] = ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)";

TEST(TuningRebind, MovesSingleKeyBindingsToTheSharedKey) {
  TuningControl tuning;
  std::vector<std::string> calls;
  // In this key the lazy first group takes "rock", "_.+\." runs on to the last dot, over
  // "_01.Bump.", and the second group takes "Scale". Both rock keys therefore map to
  // BumpMaterials.rock.Scale.
  const std::string rock = "Scene.Materials.Bump_rock_01.Bump.Scale";
  const std::string rock2 = "Scene.Materials.bump_rock_02.Bump.Scale";
  tuning.Bind(rock, [&](float v) { calls.push_back("rock01 " + std::to_string(int(v))); });
  tuning.Bind(rock2, [&](float v) { calls.push_back("rock02 " + std::to_string(int(v))); });
  // Has no "Bump_" right after "Materials.", so the rule does not match it and its callback stays
  // silent below.
  tuning.Bind("Scene.Materials.Stone.Bump.Scale", [&](float) { calls.push_back("stone"); });
  calls.clear();

  tuning.RebindByPattern(kBumpPattern, "BumpMaterials.\\1.\\2");
  EXPECT_TRUE(tuning.Exists("BumpMaterials.rock.Scale"));
  EXPECT_THAT(calls, ElementsAre("rock01 0", "rock02 0"));  // the moved bindings run once
  EXPECT_TRUE(tuning.FindOrCreateLeaf(rock).IsCommented());
  EXPECT_FALSE(tuning.FindOrCreateLeaf("BumpMaterials.rock.Scale").IsCommented());

  calls.clear();
  *tuning.GetValuePtr("BumpMaterials.rock.Scale") = 4;
  tuning.SetValue("BumpMaterials.rock.Scale", 4);
  EXPECT_THAT(calls, ElementsAre("rock01 4", "rock02 4"));
  calls.clear();
  // The old leaf still exists, but no binding is left under it.
  tuning.SetValue(rock, 1);
  EXPECT_TRUE(calls.empty());

  std::string saved = tuningtest::SavedText(tuning);
  // The old key is saved commented out and still at 0, as the SetValue of 1 above stored nothing.
  // The new key's pattern starts with a newline, so it matches only an uncommented line.
  EXPECT_NE(saved.find("#" + rock + " 0.0000000000\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\nBumpMaterials.rock.Scale 4.0000000000\n"), std::string::npos) << saved;
}

TEST(TuningRebind, EarlierRulesWinForKeysBoundLater) {
  TuningControl tuning;
  // No key exists yet, so the rule has to be remembered for the binding that follows.
  tuning.RebindByPattern("x\\.(.)", "R1.\\1");
  tuning.Bind("x.w", [](float) {});
  tuning.RebindByPattern(".*\\.(.)", "R2.\\1");
  EXPECT_TRUE(tuning.Exists("R1.w"));
  // The second pattern matches both x.w and R1.w, yet a binding that the first rule has claimed is
  // not moved on.
  EXPECT_FALSE(tuning.Exists("R2.w"));
}

TEST(TuningRebind, OwnersDropTheirBindingsAndARuleIsKeptOnce) {
  TuningControl tuning;
  int mine = 0, theirs = 0;
  // Only its address matters, as the tag of the bindings made while it is set.
  const int owner = 0;
  EXPECT_EQ(tuning.SetBindingOwner(&owner), nullptr);
  tuning.Bind("S.Materials.Bump_Rock_01.Tint", [&](float) { ++mine; });
  tuning.Bind2("S.a", "S.b", [&](float, float) { ++mine; });
  // Setting an owner returns the previous one, so a caller can put it back afterwards.
  EXPECT_EQ(tuning.SetBindingOwner(nullptr), &owner);
  tuning.Bind("S.a", [&](float) { ++theirs; });
  const char* rule = ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)";
  tuning.RebindByPattern(rule, "BumpMaterials.\\1.\\2");
  tuning.RebindByPattern(rule, "BumpMaterials.\\1.\\2");
  ASSERT_TRUE(tuning.Exists("BumpMaterials.Rock.Tint"));

  // Removes both bindings made under this owner, wherever they are now entered, and leaves the one
  // on S.a that was made with no owner.
  tuning.DropBindings(&owner);
  mine = theirs = 0;
  tuning.FireAllBindings();
  EXPECT_EQ(mine, 0);  // also the binding the rule moved
  EXPECT_EQ(theirs, 1);
  EXPECT_TRUE(tuning.Exists("S.b"));  // leaves stay

  // Bound again after the drop, the moved binding has one entry, not two.
  tuning.SetBindingOwner(&owner);
  tuning.Bind("S.Materials.Bump_Rock_01.Tint", [&](float) { ++mine; });
  tuning.RebindByPattern(rule, "BumpMaterials.\\1.\\2");
  mine = 0;
  tuning.SetValue("BumpMaterials.Rock.Tint", 1);
  // A leftover of the dropped binding, or a second move by the rule given twice, would make this
  // more than 1.
  EXPECT_EQ(mine, 1);
}

// One mapping: a binding on key, rebound by pattern and format, must end up under newKey.
struct MapCase {
  const char* name;
  const char* pattern;
  const char* format;
  const char* key;
  const char* newKey;
};

class TuningMapKey : public ::testing::TestWithParam<MapCase> {};

TEST_P(TuningMapKey, ExpandsTheFormatTheSedWay) {
  const MapCase& c = GetParam();
  TuningControl tuning;
  float seen = -1;
  tuning.Bind(c.key, [&](float v) { seen = v; });
  tuning.RebindByPattern(c.pattern, c.format);
  EXPECT_TRUE(tuning.Exists(c.newKey));
  *tuning.GetValuePtr(c.newKey) = 2;
  // Fires under the new key, which shows that the binding itself moved and not just that a leaf
  // was created.
  tuning.SetValue(c.newKey, 2);
  EXPECT_EQ(seen, 2);
}

// In a format, & is the whole match and \1 a group: (.)\.(.) on a.b gives a and b, so \2.\1 makes
// b.a. A group the pattern lacks gives nothing, so N\1\5 makes Na. A backslash before another
// character yields that character, and one at the end is dropped.
INSTANTIATE_TEST_SUITE_P(
    Formats, TuningMapKey,
    ::testing::Values(MapCase{"WholeMatch", "A\\.(.)", "X.&", "A.b", "X.A.b"},
                      MapCase{"SubMatches", "(.)\\.(.)", "\\2.\\1", "a.b", "b.a"},
                      MapCase{"MissingSubMatchIsEmpty", "(.)\\.b", "N\\1\\5", "a.b", "Na"},
                      MapCase{"EscapedCharacter", "a\\.b", "N.\\&\\x", "a.b", "N.&x"},
                      MapCase{"TrailingBackslashEnds", "a\\.b", "N.c\\", "a.b", "N.c"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TuningRebind, LeavesMultiKeyBindingsAndUnmatchedKeysAlone) {
  TuningControl tuning;
  int triple = 0;
  // Its first key matches the rule and would become B.g.a, but the binding spans three keys, so it
  // must stay where it is.
  tuning.Bind3("M.Bump_g_1.a", "M.b", "M.c", [&](float, float, float) { ++triple; });
  tuning.Bind("Other", [](float) {});
  tuning.RebindByPattern("M\\.Bump_(.+?)_.+\\.(.+)", "B.\\1.\\2");
  EXPECT_FALSE(tuning.Exists("B.g.a"));
  EXPECT_FALSE(tuning.FindOrCreateLeaf("Other").IsCommented());
  triple = 0;
  tuning.SetValue("M.Bump_g_1.a", 1);
  // The binding still answers to its old key.
  EXPECT_EQ(triple, 1);
}

}  // namespace
