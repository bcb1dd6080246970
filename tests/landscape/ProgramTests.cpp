// The renderer program, "Fellbrook 3D Screensaver.exe", in testing mode under Xvfb at 1280 x 720,
// each run in a fresh root and working folder: it loads the landscape, saves its screenshots and
// exits with 0 after releasing everything; two runs save the same pictures; no part of a picture
// is left in the clear colour; the test switch QUILLMERE_SHOT draws the camera it names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "RendererRun.h"

namespace {

using namespace renderertest;

// 8 x 8 blocks (the JPEG's own) whose every pixel lies within a few steps of the colour: where
// nothing was drawn.
int FlatBlocksOf(const Picture& p, int r, int g, int b) {
  int n = 0;
  for (int by = 0; by + 8 <= p.h; by += 8)
    for (int bx = 0; bx + 8 <= p.w; bx += 8) {
      bool bFlat = true;
      for (int y = by; y < by + 8 && bFlat; ++y)
        for (int x = bx; x < bx + 8 && bFlat; ++x) {
          const unsigned char* c = &p.rgb[(static_cast<size_t>(y) * p.w + x) * 3];
          bFlat = std::abs(c[0] - r) <= 4 && std::abs(c[1] - g) <= 4 && std::abs(c[2] - b) <= 4;
        }
      n += bFlat;
    }
  return n;
}

// "BackgroundColor.R/G/B" 0.1635, 0.1665, 0.2010 of the tuning text, as the clear colour takes them.
constexpr int kClearR = 41, kClearG = 42, kClearB = 51;

TEST(RendererProgram, SavesTheSameLandscapePicturesInTwoRunsAndEndsWithZero) {
  const std::vector<std::string> args{"/TESTINGMODE=2,3,1"};
  std::vector<std::vector<Picture>> runs;
  for (const char* name : {"first", "second"}) {
    SCOPED_TRACE(name);
    const RendererRun run = RunRenderer(name, args);
    ASSERT_EQ(run.nExitCode, 0) << run.output;
    const std::string log = ReadAll(run.log);
    EXPECT_NE(log.find("Init sounds"), std::string::npos) << "the loading sequence ran to its end";
    EXPECT_NE(log.find("Release m_pd3dDevice"), std::string::npos);
    EXPECT_NE(log.find("FinalCleanup"), std::string::npos);
    std::vector<Picture> shots;
    for (const char* shot : {"Fellbrook01.jpg", "Fellbrook02.jpg"}) {
      SCOPED_TRACE(shot);
      Picture p = Load(run.cwd / shot);
      ASSERT_FALSE(p.rgb.empty()) << "not saved";
      EXPECT_EQ(p.w, 1280);
      EXPECT_EQ(p.h, 720);
      EXPECT_EQ(FlatBlocksOf(p, kClearR, kClearG, kClearB), 0);
      shots.push_back(std::move(p));
    }
    EXPECT_FALSE(std::filesystem::exists(run.cwd / "Fellbrook03.jpg"));
    runs.push_back(std::move(shots));
  }
  ASSERT_EQ(runs.size(), 2u);
  for (size_t i = 0; i < runs[0].size(); ++i) EXPECT_TRUE(runs[0][i].rgb == runs[1][i].rgb) << "shot " << i + 1;
  // The camera moves between the shots.
  EXPECT_FALSE(runs[0][0].rgb == runs[0][1].rgb);
}

// The mean over the picture of each pixel's largest channel difference.
double MeanDifference(const Picture& a, const Picture& b) {
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) {
    int d = 0;
    for (size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(a.rgb[i + c] - b.rgb[i + c]));
    sum += d;
  }
  return a.rgb.empty() ? 0 : sum / (a.rgb.size() / 3);
}

TEST(RendererProgram, TheShotSwitchDrawsTheCameraItNamesHeldOnItsPath) {
  struct Run {
    const char* shot;
    Picture picture;
  } runs[] = {{"Camera03_r_0_01,14"}, {"Camera03_r_0_01,14"}, {"Camera08_r_0_02,14"}, {"Camera03_r_0_01,15"}};
  int n = 0;
  for (Run& r : runs) {
    SCOPED_TRACE(r.shot);
    setenv("QUILLMERE_SHOT", r.shot, 1);
    const RendererRun run = RunRenderer("shot" + std::to_string(n++), {"/TESTINGMODE=1,2,1"});
    unsetenv("QUILLMERE_SHOT");
    ASSERT_EQ(run.nExitCode, 0) << run.output;
    const std::string log = ReadAll(run.log);
    const std::string camera = std::string(r.shot).substr(0, std::string(r.shot).find(','));
    EXPECT_NE(log.find("Camera held: " + camera + " at "), std::string::npos) << log;
    EXPECT_NE(log.find("Camera shot 1: " + camera + "\n"), std::string::npos);
    EXPECT_EQ(log.find("Camera shot 2:"), std::string::npos) << "the held shot was cut";
    r.picture = Load(run.cwd / "Fellbrook01.jpg");
    ASSERT_EQ(r.picture.w, 1280);
    ASSERT_EQ(r.picture.h, 720);
    EXPECT_EQ(FlatBlocksOf(r.picture, kClearR, kClearG, kClearB), 0);
    EXPECT_EQ(FlatBlocksOf(r.picture, 0, 0, 0), 0) << "still black from a fade";
  }
  EXPECT_TRUE(runs[0].picture.rgb == runs[1].picture.rgb) << "the same camera at the same point twice";
  // Another camera shows another part of the valley; a second further on, the same view moved on.
  const double other = MeanDifference(runs[0].picture, runs[2].picture);
  const double later = MeanDifference(runs[0].picture, runs[3].picture);
  EXPECT_GT(other, 20.0);
  EXPECT_GT(later, 1.0);
  EXPECT_LT(later, other);
}

}  // namespace
