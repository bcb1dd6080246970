#pragma once
// A fresh maker-wide root, runtime, home and working folder for programs started by a test, as
// one user session has them, with the screensaver file installed where the installer puts it.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Spawn.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace fbtest {

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process: its end waited for with the tests' patience, killed if still running when
// the object goes.
struct Child {
  pid_t pid = -1;
  int status = 0;
  bool ended = false;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  bool Running() {
    if (ended) return false;
    ended = waitpid(pid, &status, WNOHANG) == pid;
    return !ended;
  }
  // Waits for the end; false when it did not come in time.
  bool Wait() {
    return WaitUntil([&] { return !Running(); });
  }
  int ExitCode() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

struct Sandbox {
  Sandbox() {
    dir = FreshDir("sandbox");
    root = dir / "quillmere";
    runtime = dir / "run";
    cwd = dir / "cwd";
    for (const auto& p : {root, runtime, cwd, dir / "home", SystemDir()}) std::filesystem::create_directories(p);
    chmod(runtime.c_str(), 0700);
  }

  std::filesystem::path SystemDir() const { return root / "drive_c" / "Windows" / "System32"; }
  std::filesystem::path Screensaver() const { return SystemDir() / "Fellbrook 3D Screensaver.scr"; }
  // Copies the built screensaver file into the system folder.
  void InstallScreensaver() const {
    std::filesystem::copy_file(BuildPath("bin/Fellbrook 3D Screensaver.scr"), Screensaver(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::string MessageBoxes() const { return ReadText(root / "messagebox.log"); }

  // This process's environment pointed at the sandbox, then the extra entries ("-NAME" removes one).
  std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
    return EnvironmentWith({{"QUILLMERE_ROOT", root.string()},
                            {"XDG_RUNTIME_DIR", runtime.string()},
                            {"HOME", (dir / "home").string()},
                            {"QUILLMERE_MESSAGEBOX", "log"}},
                           extra);
  }

  // Starts program with args in the working folder; its output goes to output.
  void Start(Child& child, const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extra, const std::filesystem::path& output) const {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    child.pid = Spawn(argv, Environment(extra), cwd, output);
  }

  // Runs the registry tool; true when it succeeded.
  bool Reg(const std::vector<std::string>& args) const {
    Child child;
    Start(child, BuildPath("bin/fellbrook-reg"), args, {}, dir / "reg.out");
    return child.Wait() && child.ExitCode() == 0;
  }
  bool Setting(const std::string& name, const std::string& data) const {
    return Reg({"add", "HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver", "/v", name, "/d", data, "/f"});
  }

  std::filesystem::path dir, root, runtime, cwd;
};

}  // namespace fbtest
