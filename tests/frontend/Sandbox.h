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

#include "TestRoot.h"
#include "Waiting.h"

extern char** environ;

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

  std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["QUILLMERE_ROOT"] = root.string();
    env["XDG_RUNTIME_DIR"] = runtime.string();
    env["HOME"] = (dir / "home").string();
    env["QUILLMERE_MESSAGEBOX"] = "log";
    // "NAME=value" sets a variable, "-NAME" removes it.
    for (const std::string& entry : extra) {
      if (entry.rfind('-', 0) == 0) {
        env.erase(entry.substr(1));
        continue;
      }
      const size_t eq = entry.find('=');
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
  }

  // Starts program with args in the working folder; its output goes to output.
  void Start(Child& child, const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extra, const std::filesystem::path& output) const {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> env = Environment(extra);
    child.pid = fork();
    if (child.pid == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      if (FILE* out = std::fopen(output.c_str(), "w")) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      std::vector<char*> a, e;
      for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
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
