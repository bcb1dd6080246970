// Test renderers in testing mode under Xvfb at 1280 x 720, each run twice with the same
// pictures: with the generated leaves list and a leaves effect that shows its sway in its
// colour, the foliage of camera groups 4 and 6 sways between two shots a second apart; with the
// fog controller's colour on, group 7 looks into the sun with its halo.

#include <gtest/gtest.h>

#include <cmath>

#include "RendererRun.h"

namespace {

using namespace renderertest;

struct Foliage {
  int pixels = 0;
  double red = 0, blue = 0;  // means: 128 + the sway along x, along y
};

// The pixels of the leaves effect: no green, red and blue about the middle.
Foliage FoliageOf(const Picture& p) {
  Foliage f;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
    const int r = p.rgb[i], g = p.rgb[i + 1], b = p.rgb[i + 2];
    if (g > 20 || r < 48 || b < 48) continue;
    ++f.pixels;
    f.red += r;
    f.blue += b;
  }
  if (f.pixels) f.red /= f.pixels, f.blue /= f.pixels;
  return f;
}

// Shots at 2 s and 3 s: the foliage is there in both, and its colour, its sway, changed between
// them. Group 4 runs twice with the same pictures; group 6 once, to keep the test's time down.
TEST(LeavesProgram, FoliageOfGroupsFourAndSixSwaysBetweenFrames) {
  for (auto [program, runs] : {std::pair{"renderer_leaves_group4", 2}, {"renderer_leaves_group6", 1}}) {
    SCOPED_TRACE(program);
    const std::vector<Picture> shots = IdenticalRuns(program, "/TESTINGMODE=2,2,1", 2, runs);
    ASSERT_EQ(shots.size(), 2u);
    const Foliage a = FoliageOf(shots[0]), b = FoliageOf(shots[1]);
    std::fprintf(stderr, "%s: foliage %d px (%.2f, %.2f), then %d px (%.2f, %.2f)\n", program, a.pixels, a.red, a.blue,
                 b.pixels, b.red, b.blue);
    EXPECT_GT(a.pixels, 2000);
    EXPECT_GT(b.pixels, 2000);
    EXPECT_GT(std::abs(a.red - b.red) + std::abs(a.blue - b.blue), 1.0) << "the sway changed between the shots";
  }
}

// Group 7 opens into the sun: once the start-up fade is over (3 s) its halo lights a wide area
// near white; with the fog controller's colour on, two runs give the same pictures.
TEST(FogProgram, GroupSevenLooksIntoTheSunWithItsHalo) {
  const std::vector<Picture> shots = IdenticalRuns("renderer_fog_group7", "/TESTINGMODE=2,3,1", 2, 2);
  ASSERT_EQ(shots.size(), 2u);
  for (const Picture& p : shots) {
    int bright = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) bright += p.rgb[i] > 225 && p.rgb[i + 1] > 225 && p.rgb[i + 2] > 215;
    std::fprintf(stderr, "near-white pixels: %d\n", bright);
    EXPECT_GT(bright, 20000);
  }
}

}  // namespace
