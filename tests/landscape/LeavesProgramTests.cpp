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

// Runs of the program with the arguments: each ends with 0 and all save the same shots.
std::vector<Picture> IdenticalRuns(const std::string& program, const std::string& args, int shots, int runs) {
  std::vector<std::vector<Picture>> all;
  for (int n = 0; n < runs; ++n) {
    SCOPED_TRACE(n);
    const RendererRun run = RunRenderer(program + "_" + std::to_string(n), {args},
                                        fbtest::BuildPath("bin/" + program + "/Fellbrook 3D Screensaver.exe"));
    EXPECT_EQ(run.nExitCode, 0) << run.output;
    std::vector<Picture> pictures;
    for (int shot = 1; shot <= shots; ++shot) {
      Picture p = Load(run.cwd / ("Fellbrook0" + std::to_string(shot) + ".jpg"));
      EXPECT_EQ(p.w, 1280);
      EXPECT_EQ(p.h, 720);
      pictures.push_back(std::move(p));
    }
    all.push_back(std::move(pictures));
  }
  for (size_t n = 1; n < all.size(); ++n)
    for (int shot = 0; shot < shots; ++shot) EXPECT_TRUE(all[0][shot].rgb == all[n][shot].rgb) << "shot " << shot + 1;
  return all[0];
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
