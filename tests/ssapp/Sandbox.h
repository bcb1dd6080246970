#pragma once
// Renderers of the tests' own in processes of their own: a sandbox (a fresh maker-wide root,
// runtime, home and working folder that the renderers started in it share, as programs of one
// user session do), and a renderer started there with its facts file, output and end.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Spawn.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace fbtest {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh maker-wide root, runtime folder and working folder; renderers started in it share
// them.
struct Sandbox {
  Sandbox() {
    dir = fbtest::FreshDir("sandbox");
    root = dir / "quillmere";
    runtime = dir / "run";
    cwd = dir / "cwd";
    for (const fs::path& p : {root, runtime, cwd, dir / "home", dir / "pictures"}) fs::create_directories(p);
    chmod(runtime.c_str(), 0700);
  }

  std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
    return EnvironmentWith({{"QUILLMERE_ROOT", root.string()},
                            {"XDG_RUNTIME_DIR", runtime.string()},
                            {"HOME", (dir / "home").string()},
                            {"XDG_PICTURES_DIR", (dir / "pictures").string()},
                            {"QUILLMERE_MESSAGEBOX", "log"}},
                           extra);
  }

  // Starts program with args; its output goes to output.
  pid_t Start(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& extra,
              const fs::path& output) const {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, Environment(extra), cwd, output);
  }

  // Sets a registry text value through the registry tool.
  void Reg(const std::string& key, const std::string& name, const std::string& data) const {
    const fs::path tool = fbtest::BuildPath("bin/fellbrook-reg");
    const pid_t pid = Start(tool, {"add", key, "/v", name, "/d", data, "/f"}, {}, dir / "reg.out");
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(dir / "reg.out");
  }
  void Setting(const std::string& name, const std::string& data) const {
    Reg("HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver", name, data);
  }
  void MakerValue(const std::string& name, const std::string& data) const {
    Reg("HKLM\\Software\\Quillmere", name, data);
  }
  // The registry tool's listing of a value of the settings key (empty when there is none).
  std::string QuerySetting(const std::string& name) const {
    const fs::path tool = fbtest::BuildPath("bin/fellbrook-reg");
    const pid_t pid = Start(tool, {"query", "HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver", "/v", name}, {},
                            dir / "query.out");
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReadAll(dir / "query.out") : "";
  }

  fs::path SystemDir() const { return root / "drive_c" / "Windows" / "System32"; }
  std::string MessageBoxes() const { return ReadAll(root / "messagebox.log"); }

  fs::path dir, root, runtime, cwd;
};

const fs::path& Probe() {
  static const fs::path path = fbtest::BuildPath("tests/Probe Screensaver.exe");
  return path;
}

// A renderer started in a sandbox: its facts file, its output and its end.
struct Renderer {
  Renderer(const Sandbox& box, const std::string& name, const std::vector<std::string>& args,
           std::vector<std::string> extra = {}, const fs::path& program = Probe())
      : facts(box.dir / (name + ".facts")), output(box.dir / (name + ".out")) {
    extra.push_back("PROBE_FACTS=" + facts.string());
    pid = box.Start(program, args, extra, output);
  }
  ~Renderer() {
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  // Waits for the end; false when it did not come in time.
  bool Wait(std::chrono::milliseconds patience = fbtest::kPatience) {
    if (ended) return true;
    ended = fbtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, patience);
    return ended;
  }
  bool Running() { return !ended && waitpid(pid, &status, WNOHANG) == 0; }
  int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  // The facts once the first frame wrote them (empty when the renderer ended first).
  std::map<std::string, std::string> Facts(const std::string& until = "") {
    std::map<std::string, std::string> facts;
    fbtest::WaitUntil([&] {
      if (!fs::exists(this->facts) && !Running()) return true;
      if (!fs::exists(this->facts)) return false;
      const std::string text = ReadAll(this->facts);
      return until.empty() || text.find(until) != std::string::npos;
    });
    std::istringstream in(ReadAll(this->facts));
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
  }
  std::string Output() const { return ReadAll(output); }
  // Waits until the renderer drew n more frames than it had; false when it ended or stalled.
  bool DrawsFrames(int n) {
    auto frames = [&] {
      const std::string text = ReadAll(facts);
      const size_t at = text.find("frames=");
      return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 7);
    };
    const int start = frames();
    return fbtest::WaitUntil([&] { return frames() >= start + n || !Running(); }) && Running();
  }

  fs::path facts, output;
  pid_t pid = -1;
  int status = 0;
  bool ended = false;
};

}  // namespace fbtest
