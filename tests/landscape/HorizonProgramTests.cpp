// The fog controller's colour on the horizon, in test renderers under Xvfb at 1280 x 720: with
// the controller's colour on and the compass of colours warm toward the sun in the
// west-south-west, group 7 looks into the sun and group 1 north over the valley, away from it.
// Each runs twice with the same shot, and once more with the compass turned half round, which
// changes nothing but the fog's colour: the sky, which no fog touches, stays as it was, and the
// horizon, where the fog is thickest, is warmer under the compass than under the turned one in
// the shot toward the sun and cooler in the one away from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "RendererRun.h"

namespace {

using namespace renderertest;

// The horizon's warmth between a shot and the same shot under the turned compass: over the 2 %
// of pixels that the compass changes most, the mean of (red - blue) - (red' - blue').
double HorizonWarmth(const Picture& compass, const Picture& turned) {
  struct Change {
    int size, warmth;
  };
  std::vector<Change> changes;
  for (size_t i = 0; i + 2 < compass.rgb.size(); i += 3) {
    const int r = compass.rgb[i] - turned.rgb[i], g = compass.rgb[i + 1] - turned.rgb[i + 1],
              b = compass.rgb[i + 2] - turned.rgb[i + 2];
    changes.push_back({std::abs(r) + std::abs(g) + std::abs(b), r - b});
  }
  const size_t n = changes.size() / 50;
  std::nth_element(changes.begin(), changes.begin() + n, changes.end(),
                   [](const Change& a, const Change& b) { return a.size > b.size; });
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += changes[i].warmth;
  return sum / n;
}

TEST(HorizonProgram, TheHorizonFollowsTheHeading) {
  struct Case {
    const char* group;
    bool towardTheSun;
  };
  double towardTheSun = 0;
  for (const Case& c : {Case{"7", true}, Case{"1", false}}) {
    SCOPED_TRACE(c.group);
    const std::string program = std::string("renderer_fog_group") + c.group;
    const std::vector<Picture> compass = IdenticalRuns(program, "/TESTINGMODE=1,3,1", 1, 2);
    const std::vector<Picture> turned = IdenticalRuns(program + "_turned", "/TESTINGMODE=1,3,1", 1, 1);
    ASSERT_EQ(compass[0].rgb.size(), size_t(1280 * 720 * 3));
    ASSERT_EQ(turned[0].rgb.size(), compass[0].rgb.size());
    // The top 32 rows are sky in both shots.
    const size_t sky = 1280 * 32 * 3;
    EXPECT_TRUE(std::equal(compass[0].rgb.begin(), compass[0].rgb.begin() + sky, turned[0].rgb.begin()));
    const double warmth = HorizonWarmth(compass[0], turned[0]);
    std::fprintf(stderr, "group %s: the horizon %.2f steps warmer than under the turned compass\n", c.group, warmth);
    // The overture looks north-north-west, across the light: its horizon is much less warmed
    // than the one into the sun.
    if (c.towardTheSun) {
      EXPECT_GT(warmth, 15.0);
      towardTheSun = warmth;
    } else {
      EXPECT_LT(warmth, towardTheSun - 15.0);
    }
  }
}

}  // namespace
