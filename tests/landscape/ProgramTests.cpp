// The renderer program, "Fellbrook 3D Screensaver.exe", in testing mode under Xvfb at 1280 x 720,
// each run in a fresh root and working folder: it loads the landscape, saves its screenshots and
// exits with 0 after releasing everything; two runs save the same pictures; no part of a picture
// is left in the clear colour.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image.h>

#include "Platform/Win32.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct RendererRun {
  int nExitCode = -1;  // -1: still running at the deadline, then killed
  fs::path cwd, log;
  std::string output;
};

// Runs the renderer with args in a fresh root of its own until it exits.
RendererRun RunRenderer(const std::string& name, const std::vector<std::string>& args) {
  const fs::path dir = fbtest::FreshDir(name);
  RendererRun run;
  run.cwd = dir / "cwd";
  const fs::path root = dir / "quillmere";
  for (const fs::path& p : {run.cwd, root, dir / "run", dir / "home", dir / "pictures"}) fs::create_directories(p);
  chmod((dir / "run").c_str(), 0700);
  run.log = root / "drive_c" / "Windows" / "System32" / "Fellbrook.log";
  const fs::path output = dir / "output.txt";
  const std::string program = fbtest::BuildPath("bin/Fellbrook 3D Screensaver.exe").string();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QUILLMERE_ROOT", root.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_PICTURES_DIR", (dir / "pictures").c_str(), 1);
    setenv("QUILLMERE_MESSAGEBOX", "log", 1);
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quillmere", "DisableAnalytics", "1", true);
    if (chdir(run.cwd.c_str()) != 0) _exit(126);
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  // Loading the whole landscape on llvmpipe takes a while; the exit is the event waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.output = ReadAll(output);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) run.nExitCode = WEXITSTATUS(status);
  run.output = ReadAll(output);
  return run;
}

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

Picture Load(const fs::path& file) {
  Picture p;
  int channels = 0;
  unsigned char* px = stbi_load(file.c_str(), &p.w, &p.h, &channels, 3);
  if (px) p.rgb.assign(px, px + static_cast<size_t>(p.w) * p.h * 3);
  stbi_image_free(px);
  return p;
}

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

}  // namespace
