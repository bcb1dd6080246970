#pragma once
// A headless sway of a test's own (software rendering, no input devices, no XWayland), with two
// outputs side by side, run as the session's user (sway refuses root) on a runtime folder of its
// own; programs started under it as that user, and its screen taken with grim.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DaemonSession.h"
#include "Waiting.h"

namespace fbtest {

// A picture grim took: 8-bit RGB rows.
struct Screen {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // The pixel at (x, y) as 0xRRGGBB.
  std::uint32_t At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2];
  }
};

class HeadlessSway {
 public:
  static constexpr int kOutputWidth = 640, kOutputHeight = 480;

  HeadlessSway() : m_folder(SessionUser()) {
    const auto& dir = m_folder.path;
    m_runtime = dir / "run";
    for (const char* sub : {"run", "root", "home", "cwd"}) std::filesystem::create_directories(dir / sub);
    chmod(m_runtime.c_str(), 0700);
    std::ofstream(dir / "sway.config") << "xwayland disable\n"
                                       << "output HEADLESS-1 resolution 640x480 position 0 0\n"
                                       << "output HEADLESS-2 resolution 640x480 position 640 0\n";
  }
  ~HeadlessSway() {
    for (pid_t pid : m_started) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  // Hands the folder to the user and starts sway with its second output; false (with sway's
  // output in *why) when it did not come up.
  bool Start(std::string* why) {
    m_folder.GiveAway();
    m_sway = StartAs(m_folder.uid,
                     {"/usr/bin/sway", "-c", (m_folder.path / "sway.config").string()},
                     {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + m_runtime.string(), "HOME=" + Home().string(),
                      "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"},
                     m_folder.path, m_folder.path / "sway.out");
    m_started.push_back(m_sway);
    const bool up = WaitUntil([&] {
      if (!SwaySocket().empty() && std::filesystem::exists(m_runtime / "wayland-1")) return true;
      return waitpid(m_sway, nullptr, WNOHANG) == m_sway;
    });
    if (!up || SwaySocket().empty() || Run({"/usr/bin/swaymsg", "create_output"}) != 0 ||
        !WaitUntil([&] { return Outputs().find("HEADLESS-2") != std::string::npos; })) {
      *why = ReadFile(m_folder.path / "sway.out");
      return false;
    }
    return true;
  }

  // The environment of a program of the session: Wayland only, the session's folders.
  std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                 "XDG_RUNTIME_DIR=" + m_runtime.string(),
                                 "WAYLAND_DISPLAY=wayland-1",
                                 "SWAYSOCK=" + SwaySocket(),
                                 "HOME=" + Home().string(),
                                 "QUILLMERE_ROOT=" + Root().string(),
                                 "QUILLMERE_MESSAGEBOX=log",
                                 "LIBGL_ALWAYS_SOFTWARE=1"};
    // In a sanitizer build the session's programs report, and are suppressed, as the test's own.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "FELLBROOK_UBSAN_LOG"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  // Starts a program of the session; its output goes to the file named log in the folder.
  pid_t Launch(const std::vector<std::string>& argv, const std::string& log, const std::vector<std::string>& extra = {}) {
    const pid_t pid = StartAs(m_folder.uid, argv, Environment(extra), Cwd(), m_folder.path / log);
    m_started.push_back(pid);
    return pid;
  }
  // Runs a program of the session to its end: its exit code, -1 when it did not end normally.
  int Run(const std::vector<std::string>& argv) {
    const pid_t pid = StartAs(m_folder.uid, argv, Environment(), Cwd(), m_folder.path / "run.out");
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  // What swaymsg says of the outputs.
  std::string Outputs() {
    const std::filesystem::path out = m_folder.path / "outputs.txt";
    std::filesystem::remove(out);
    const pid_t pid = StartAs(m_folder.uid, {"/usr/bin/swaymsg", "-t", "get_outputs"}, Environment(), Cwd(), out);
    waitpid(pid, nullptr, 0);
    return ReadFile(out);
  }
  // Takes the whole screen with grim (both outputs); empty on failure.
  Screen Shot(const std::string& name) {
    const std::filesystem::path ppm = m_folder.path / (name + ".ppm");
    Screen s;
    if (Run({"/usr/bin/grim", "-t", "ppm", ppm.string()}) != 0) return s;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> s.width >> s.height >> max;
    in.get();
    if (magic != "P6" || max != 255 || s.width <= 0 || s.height <= 0) return {};
    s.rgb.resize(static_cast<size_t>(s.width) * s.height * 3);
    in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
    return in ? s : Screen{};
  }

  const std::filesystem::path& Folder() const { return m_folder.path; }
  std::filesystem::path Root() const { return m_folder.path / "root"; }
  std::filesystem::path Home() const { return m_folder.path / "home"; }
  std::filesystem::path Cwd() const { return m_folder.path / "cwd"; }
  // Gives what the test wrote into the folder since Start to the user.
  void GiveAway() const { m_folder.GiveAway(); }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string SwaySocket() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_runtime, error))
      if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) return entry.path().string();
    return {};
  }

  UserFolder m_folder;
  std::filesystem::path m_runtime;
  pid_t m_sway = -1;
  std::vector<pid_t> m_started;
};

}  // namespace fbtest
