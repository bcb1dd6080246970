// The landscape's life in testing-mode screenshots at "GraphicsQuality" 4 under Xvfb at 960 x
// 540, with a train running (landscape_life_shots_driver): the falls' spray, the chimneys' smoke,
// the train's smoke and the butterflies, each in view of its shot's camera; two runs, each in a
// fresh root and working folder, save the same pictures bit for bit.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Spawn.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct DriverRun {
  int nExitCode = -1;
  std::string output;
  std::vector<std::string> shots;                  // the JPEG files' bytes, in order
  std::vector<std::map<std::string, std::string>> facts;  // per shot: name to value
};

DriverRun RunDriver(const std::string& name) {
  const fs::path dir = fbtest::FreshDir(name);
  const fs::path cwd = dir / "cwd";
  for (const char* sub : {"cwd", "quillmere", "run", "home", "pictures"}) fs::create_directories(dir / sub);
  chmod((dir / "run").c_str(), 0700);
  const std::vector<std::string> env = fbtest::EnvironmentWith({{"QUILLMERE_ROOT", (dir / "quillmere").string()},
                                                                {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                                                {"HOME", (dir / "home").string()},
                                                                {"XDG_PICTURES_DIR", (dir / "pictures").string()},
                                                                {"QUILLMERE_MESSAGEBOX", "log"}},
                                                               {});
  const pid_t pid = fbtest::Spawn({fbtest::BuildPath("tests/landscape_life_shots_driver").string()}, env, cwd,
                                  dir / "output.txt");
  DriverRun run;
  int status = 0;
  // Loading and 550 frames of the whole landscape on llvmpipe take minutes; the exit is awaited.
  const bool bEnded = fbtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::minutes(20));
  if (!bEnded) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return run;
  }
  if (WIFEXITED(status)) run.nExitCode = WEXITSTATUS(status);
  run.output = ReadAll(dir / "output.txt");
  for (int i = 1; i <= 4; ++i) run.shots.push_back(ReadAll(cwd / ("Fellbrook0" + std::to_string(i) + ".jpg")));
  std::istringstream lines(ReadAll(cwd / "LifeShots.txt"));
  for (std::string line; std::getline(lines, line);) {
    std::map<std::string, std::string> facts;
    std::istringstream words(line);
    for (std::string key, value; words >> key >> value;) facts[key] = value;
    run.facts.push_back(facts);
  }
  return run;
}

int Number(const std::map<std::string, std::string>& facts, const std::string& key) {
  const auto it = facts.find(key);
  return it == facts.end() ? -1 : std::stoi(it->second);
}

TEST(LifeShots, SprayChimneySmokeTrainSmokeAndButterflyShotsAreTheSameInTwoRuns) {
  std::vector<DriverRun> runs;
  for (const char* name : {"first", "second"}) {
    SCOPED_TRACE(name);
    DriverRun run = RunDriver(name);
    ASSERT_EQ(run.nExitCode, 0) << run.output;
    ASSERT_EQ(run.facts.size(), 4u) << run.output;
    for (size_t i = 0; i < 4; ++i) EXPECT_GT(run.shots[i].size(), 10000u) << "shot " << i + 1 << " not saved";
    const auto& spray = run.facts[0];
    EXPECT_EQ(spray.at("camera"), "Camera08_r_0_01");
    EXPECT_GT(Number(spray, "drops-in-view"), 1000);
    const auto& chimneys = run.facts[1];
    EXPECT_EQ(chimneys.at("camera"), "Camera03_r_0_01");
    EXPECT_GT(Number(chimneys, "chimney-smoke"), 30);
    EXPECT_EQ(Number(chimneys, "chimneys-in-view"), 2);
    const auto& train = run.facts[2];
    EXPECT_EQ(train.at("camera"), "Camera05_r_0_02");
    EXPECT_EQ(train.at("train"), "Train_01_01");
    EXPECT_GT(Number(train, "train-smoke"), 50);
    EXPECT_EQ(Number(train, "engine-in-view"), 1);
    const auto& meadow = run.facts[3];
    EXPECT_EQ(meadow.at("camera").rfind("Camera04_", 0), 0u);
    EXPECT_GE(Number(meadow, "butterflies-in-view"), 1);
    // "x,y,distance" of the nearest: near enough to show its wings (about ten pixels a unit at
    // 50 units on this screen). Where the flights are at the shot depends on the whole random
    // sequence up to it, so the bound leaves room for any run of it.
    const std::string nearest = meadow.count("nearest-butterfly-at") ? meadow.at("nearest-butterfly-at") : "-";
    ASSERT_NE(nearest, "-");
    EXPECT_LT(std::stof(nearest.substr(nearest.rfind(',') + 1)), 50.0f) << nearest;
    runs.push_back(std::move(run));
  }
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(runs[0].shots[i] == runs[1].shots[i]) << "shot " << i + 1 << " differs";
  EXPECT_EQ(runs[0].facts, runs[1].facts);
}

}  // namespace
