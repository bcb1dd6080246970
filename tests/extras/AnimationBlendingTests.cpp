/*
 * Checks how an object starts an animation by fading from its present local matrix into a key
 * range, and when it starts plainly instead. Objects are filled from a small two-key record and
 * started, then the test clock is advanced before each UpdateTransform, whose result is read from
 * the local matrix. A second test follows the start through a parent and its children.
 */
#include "../scene/TestingClock.h"
#include "Scene/Object.h"
#include "Scene/Scene.pb.h"
#include "Utils/Timer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using scenetest::Advance;

// D3DX keeps the translation in the fourth row, so x lands in _41, the element the tests compare.
D3DXMATRIX Translation(float x) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, 0, 0);
  return m;
}

D3DXMATRIX Identity() { return Translation(0); }

// Keys at 0 and 1000 ms moving x from 0 to 10.
ScenePack::ObjectProperties Record(const char* name) {
  ScenePack::ObjectProperties r;
  r.set_name(name);
  r.set_animtimeend(1000);
  for (int i = 0; i < 2; ++i) {
    auto* f = r.add_matrixframe();
    f->set_time(1000 * i);
    const D3DXMATRIX m = Translation(10.0f * i);
    // Values go in row by row: k = 12 is m[3][0], which holds x, 0 in the first key and 10 in the
    // second.
    for (int k = 0; k < 16; ++k) f->mutable_matrix()->add_values(m.m[k / 4][k % 4]);
  }
  return r;
}

}  // namespace

TEST(AnimationBlending, BlendsFromTheLocalMatrixFromFiveMilliseconds) {
  struct Case {
    float blend;
    bool blends;
  };
  for (const Case c : {Case{0.004f, false}, Case{0.005f, true}, Case{0.5f, true}}) {
    SCOPED_TRACE(c.blend);
    Object blended, plain;
    blended.ConstructFromScene(Record("blended"));
    plain.ConstructFromScene(Record("plain"));
    // Set after loading, and far outside the keys' 0 to 10, so a result shows whether the old
    // matrix took part.
    blended.m_local = plain.m_local = Translation(100);
    blended.StartAnimationBlended(0, 1000, 1.0f, c.blend, 2, false, true, 0);
    plain.StartAnimation(0, 1000, 1.0f, 2, false, true, 0);
    EXPECT_TRUE(blended.m_bPlaying);
    EXPECT_EQ(blended.m_bBlending, c.blends);
    EXPECT_FLOAT_EQ(blended.m_blendTime, c.blends ? c.blend : 0.0f);
    EXPECT_FLOAT_EQ(blended.m_blendFrom._41, c.blends ? 100.0f : 0.0f);
    // Half of the 5 ms blend but only a two-hundredth of the 500 ms one, so both are still
    // running.
    Advance(0.0025f);
    blended.UpdateTransform(Identity());
    plain.UpdateTransform(Identity());
    if (!c.blends) {
      EXPECT_FLOAT_EQ(blended.m_local._41, plain.m_local._41);
      continue;
    }
    // Still blending: between the old matrix and the key it moves to, by the blend's share.
    const float share = 0.0025f / c.blend;
    // For 0.005 s the share is 0.5, giving 50 + 5 = 55; for 0.5 s it is 0.005, giving 99.5 + 0.05
    // = 99.55.
    EXPECT_NEAR(blended.m_local._41, 100.0f * (1 - share) + 10.0f * share, 1e-3f);
    // Past the blend the range plays from its start as the plain start does.
    Advance(c.blend + 0.25f - 0.0025f);
    blended.UpdateTransform(Identity());
    EXPECT_FALSE(blended.m_bBlending);
    // The clock now stands 0.25 s past the end of the blend, and the range counts from there: 250
    // of 1000 ms gives x = 2.5.
    EXPECT_NEAR(blended.m_local._41, 2.5f, 1e-3f);
  }
}

TEST(AnimationBlending, ReachesFollowingChildrenAndUnfreezes) {
  Object root, follower, loner;
  root.ConstructFromScene(Record("root"));
  follower.ConstructFromScene(Record("follower"));
  loner.ConstructFromScene(Record("loner"));
  root.AddChild(&follower);
  root.AddChild(&loner);
  // Opts this child out, so the recursive start below must pass it by although it has keys to
  // play.
  loner.SetStartAnimationFromParent(false, false);
  root.Freeze();
  follower.Freeze();
  root.StartAnimationBlended(0, 1000, 2.0f, 0.3f, -1, true, false, 0);
  EXPECT_FALSE(root.m_bFrozen);
  EXPECT_FALSE(follower.m_bFrozen);
  EXPECT_TRUE(follower.m_bBlending);
  EXPECT_FLOAT_EQ(follower.m_blendTime, 0.3f);
  EXPECT_FALSE(loner.m_bPlaying);
  EXPECT_FALSE(loner.m_bBlending);

  // Without recursion only the object itself starts; a one-key object does not.
  Object single("single"), child("child");
  single.AddChild(&child);
  child.ConstructFromScene(Record("child"));
  // The child has two keys and could play, so its staying still shows that the false flag stops
  // the recursion.
  single.StartAnimationBlended(0, 1000, 1.0f, 0.3f, -1, false, false, 0);
  EXPECT_FALSE(single.m_bPlaying);
  EXPECT_FALSE(single.m_bBlending);
  EXPECT_FALSE(child.m_bPlaying);
}
