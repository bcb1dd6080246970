#pragma once
// The renderer program run in testing mode under Xvfb, each run in a fresh root and working
// folder, and its screenshots read back; test renderers run several times over, all runs giving
// the same shots.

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
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "Platform/Win32.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"

extern char** environ;

namespace renderertest {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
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

// Starts the renderer program with args in a fresh root under dir (dir/cwd its folder, its
// output in dir/output.txt), with the environment's DISPLAY unless display names another.
inline pid_t StartRenderer(const fs::path& dir, const fs::path& program, const std::vector<std::string>& args,
                           const std::string& display = "") {
  const fs::path root = dir / "quillmere";
  for (const fs::path& p : {dir / "cwd", root, dir / "run", dir / "home", dir / "pictures"}) fs::create_directories(p);
  chmod((dir / "run").c_str(), 0700);
  const fs::path output = dir / "output.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    setenv("QUILLMERE_ROOT", root.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_PICTURES_DIR", (dir / "pictures").c_str(), 1);
    setenv("QUILLMERE_MESSAGEBOX", "log", 1);
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quillmere", "DisableAnalytics", "1", true);
    if (chdir((dir / "cwd").c_str()) != 0) _exit(126);
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  return pid;
}

// Runs the renderer program (the shipped one unless another is named) with args in a fresh root
// of its own until it exits.
inline RendererRun RunRenderer(const std::string& name, const std::vector<std::string>& args,
                               const fs::path& program = fbtest::BuildPath("bin/Fellbrook 3D Screensaver.exe")) {
  const fs::path dir = fbtest::FreshDir(name);
  RendererRun run;
  run.cwd = dir / "cwd";
  run.log = dir / "quillmere" / "drive_c" / "Windows" / "System32" / "Fellbrook.log";
  const fs::path output = dir / "output.txt";
  const pid_t pid = StartRenderer(dir, program, args);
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

inline Picture Load(const fs::path& file) {
  Picture p;
  int channels = 0;
  unsigned char* px = stbi_load(file.c_str(), &p.w, &p.h, &channels, 3);
  if (px) p.rgb.assign(px, px + static_cast<size_t>(p.w) * p.h * 3);
  stbi_image_free(px);
  return p;
}

// Runs of a test renderer (bin/<program>/) with the arguments: each ends with 0 and saves the
// same 1280 x 720 shots; the first run's shots.
inline std::vector<Picture> IdenticalRuns(const std::string& program, const std::string& args, int shots, int runs) {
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

}  // namespace renderertest
