// The package installed on this machine with dpkg (as root, as CI runs), then each screensaver
// daemon of Debian that can run it, on an X server of the test's own, started as a user of no
// account whose session names nothing of ours but what a user sets up: XScreenSaver with
// "fellbrook-screensaver -root" in its programs, mate-screensaver with the theme chosen. Each
// starts the landscape from the package's files in its own window, in a root the first start
// made for the user, and ends it. The package is removed at the end, whatever happened.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DaemonSession.h"
#include "PrivateXServer.h"
#include "Spawn.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRenderer = "/usr/lib/fellbrook/Fellbrook 3D Screensaver.exe";
const fs::path kScreensaver = "/usr/lib/fellbrook/Fellbrook 3D Screensaver.scr";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child of the test's: its end, waited for with the tests' patience (or the given one).
struct Process {
  pid_t pid = -1;
  int status = 0;
  bool ended = false;
  Process() = default;
  Process(const Process&) = delete;
  ~Process() {
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  bool Running() {
    if (!ended) ended = waitpid(pid, &status, WNOHANG) == pid;
    return !ended;
  }
  bool Wait(std::chrono::milliseconds patience = fbtest::kPatience) {
    return fbtest::WaitUntil([&] { return !Running(); }, patience);
  }
  int ExitCode() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs argv as uid to its end; its exit code, output appended to output.
int RunAs(uid_t uid, const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
          const fs::path& output, std::chrono::milliseconds patience = fbtest::kPatience) {
  Process p;
  p.pid = fbtest::StartAs(uid, argv, env, cwd, output);
  return p.Wait(patience) ? p.ExitCode() : -1;
}

// The package, built from this tree and installed with dpkg for the whole program; purged at
// its end.
class Installed : public ::testing::Environment {
 public:
  void SetUp() override {
    if (getuid() != 0) return;
    const fs::path dir = fbtest::FreshDir("package"), log = dir / "dpkg.out";
    const int made = RunAs(0, {fbtest::SourcePath("scripts/package.sh").string(), dir.string()},
                           fbtest::EnvironmentWith({}, {}), fbtest::SourcePath(""), log, std::chrono::minutes(15));
    ASSERT_EQ(made, 0) << ReadText(log);
    std::string package = ReadText(log);
    while (!package.empty() && package.back() == '\n') package.pop_back();
    package = package.substr(package.rfind('\n') + 1);
    m_bInstalled = true;
    const int installed = RunAs(0, {"/usr/bin/dpkg", "--install", package}, fbtest::EnvironmentWith({}, {}), dir, log,
                                std::chrono::minutes(10));
    ASSERT_EQ(installed, 0) << ReadText(log);
  }
  void TearDown() override {
    if (!m_bInstalled) return;
    const fs::path log = fbtest::FreshDir("purge") / "dpkg.out";
    EXPECT_EQ(RunAs(0, {"/usr/bin/dpkg", "--purge", "fellbrook"}, fbtest::EnvironmentWith({}, {}), "/", log,
                    std::chrono::minutes(10)),
              0)
        << ReadText(log);
    EXPECT_FALSE(fs::exists("/usr/lib/fellbrook")) << "the package's folder is left behind";
  }

 private:
  bool m_bInstalled = false;
};
[[maybe_unused]] ::testing::Environment* const installed = ::testing::AddGlobalTestEnvironment(new Installed);

// An 800x600 Xvfb that the session's user may connect to.
struct Screen {
  Screen() : xvfb("800x600") {
    dpy = xvfb.Ready() ? XOpenDisplay(xvfb.Name().c_str()) : nullptr;
    if (dpy) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (dpy) XCloseDisplay(dpy);
  }
  size_t Colours() const { return fbtest::ScreenColours(dpy, 800, 600); }
  fbtest::PrivateXServer xvfb;
  Display* dpy = nullptr;
};

// A user session with nothing of ours set up: a home, a runtime folder, no root named.
struct Session {
  Session() : user(fbtest::SessionUser()), folder(user) {
    home = folder.path / "home";
    config = home / ".config";
    runtime = folder.path / "run";
    for (const fs::path& p : {home, config, runtime}) fs::create_directories(p);
    chmod(runtime.c_str(), 0700);
  }
  // The session's environment on the display: the root is the default one, under home.
  std::vector<std::string> Environment(const std::string& display, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> set = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                    "DISPLAY=" + display, "LANG=C", "QUILLMERE_MESSAGEBOX=log"};
    set.insert(set.end(), extra.begin(), extra.end());
    for (const char* gone : {"-QUILLMERE_ROOT", "-XDG_DATA_HOME", "-XDG_CONFIG_HOME", "-LC_ALL", "-LC_MESSAGES",
                             "-DBUS_SESSION_BUS_ADDRESS", "-XDG_CURRENT_DESKTOP"})
      set.insert(set.begin(), gone);
    return fbtest::EnvironmentWith({}, set);
  }
  fs::path Root() const { return home / ".local/share/quillmere"; }
  fs::path Log() const { return Root() / "drive_c/Windows/System32/Fellbrook.log"; }
  // The settings value as the session's user reads it with the installed tool.
  std::string Setting(const std::vector<std::string>& env, const char* name) const {
    const fs::path out = folder.path / "reg.out";
    fs::remove(out);
    RunAs(user, {"/usr/bin/fellbrook-reg", "query", "HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver", "/v", name},
          env, folder.path, out);
    return ReadText(out);
  }
  uid_t user;
  fbtest::UserFolder folder;
  fs::path home, config, runtime;
};

// Kills what a failed test leaves of ours.
struct Leftovers {
  ~Leftovers() {
    for (const fs::path& program : {kScreensaver, kRenderer})
      for (pid_t pid : fbtest::ProcessesOf(program)) kill(pid, SIGKILL);
  }
};

// With the daemon running, activated: the renderer runs once from the package and shows the
// landscape in the daemon's window, its log in the root the first start made; deactivated, both
// programs end. activate and deactivate tell the daemon; daemonLog is its output.
void ExpectLandscapeBetween(Screen& screen, const Session& session, const std::vector<std::string>& env,
                            const std::function<bool()>& activate, const std::function<bool()>& deactivate,
                            const fs::path& daemonLog) {
  ASSERT_TRUE(fbtest::ProcessesOf(kRenderer).empty());
  ASSERT_TRUE(activate()) << ReadText(daemonLog);
  const auto loading = std::chrono::minutes(5);
  std::vector<pid_t> running;
  ASSERT_TRUE(fbtest::WaitUntil([&] { return (running = fbtest::ProcessesOf(kRenderer)).size() == 1; }, loading))
      << ReadText(daemonLog);
  ASSERT_TRUE(fbtest::WaitUntil(
      [&] { return ReadText(session.Log()).find("Total video memory used") != std::string::npos; }, loading))
      << ReadText(session.Log()) << ReadText(daemonLog);
  EXPECT_TRUE(fbtest::WaitUntil([&] { return screen.Colours() > 40; })) << screen.Colours() << " colours";
  EXPECT_NE(ReadText(session.Log()).find("Installation directory: Z:\\usr\\lib\\fellbrook\n"), std::string::npos)
      << ReadText(session.Log());
  EXPECT_EQ(fbtest::ProcessesOf(kRenderer), running);

  ASSERT_TRUE(deactivate()) << ReadText(daemonLog);
  EXPECT_TRUE(fbtest::WaitUntil(
      [&] { return fbtest::ProcessesOf(kRenderer).empty() && fbtest::ProcessesOf(kScreensaver).empty(); }))
      << ReadText(daemonLog);
  EXPECT_NE(session.Setting(env, "AppPath").find("Z:\\usr\\lib\\fellbrook"), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(session.Root()))
    EXPECT_FALSE(entry.path().extension() == ".exe" || entry.path().extension() == ".scr") << entry.path();
  EXPECT_EQ(ReadText(session.Root() / "messagebox.log"), "");
}

TEST(InstalledPackage, XScreenSaverStartsTheLandscapeFromTheLineAUserAdds) {
  if (getuid() != 0) GTEST_SKIP() << "installing the package needs root (dpkg)";
  ASSERT_TRUE(fs::exists("/usr/bin/xscreensaver")) << "scripts/deps.sh installs xscreensaver";
  Session session;
  std::ofstream(session.home / ".xscreensaver")
      << "programs:\tfellbrook-screensaver -root\n"
         "mode:\t\tone\nselected:\t0\ncycle:\t\t0:00:00\ntimeout:\t8:00:00\nlock:\t\tFalse\nfade:\t\tFalse\n"
         "unfade:\t\tFalse\nsplash:\t\tFalse\ndpmsEnabled:\tFalse\n";
  session.folder.GiveAway();
  Screen screen;
  ASSERT_NE(screen.dpy, nullptr);
  const std::vector<std::string> env = session.Environment(screen.xvfb.Name());
  const fs::path daemonLog = session.folder.path / "daemon.out", commandLog = session.folder.path / "command.out";
  Leftovers leftovers;
  Process daemon;
  daemon.pid = fbtest::StartAs(session.user, {"/usr/bin/xscreensaver", "-no-splash", "-verbose"}, env, session.home,
                               daemonLog);
  const auto tell = [&](const char* what) {
    return RunAs(getuid(), {"/usr/bin/xscreensaver-command", what}, env, session.folder.path, commandLog) == 0;
  };
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !daemon.Running() || tell("-version"); })) << ReadText(daemonLog);
  ASSERT_TRUE(daemon.Running()) << ReadText(daemonLog);

  ExpectLandscapeBetween(screen, session, env, [&] { return tell("-activate"); }, [&] { return tell("-deactivate"); },
                         daemonLog);
  tell("-exit");
  EXPECT_TRUE(daemon.Wait()) << ReadText(daemonLog);
}

TEST(InstalledPackage, MateScreensaverStartsTheLandscapeAsTheChosenTheme) {
  if (getuid() != 0) GTEST_SKIP() << "installing the package needs root (dpkg)";
  ASSERT_TRUE(fs::exists("/usr/bin/mate-screensaver")) << "scripts/deps.sh installs mate-screensaver";
  Session session;
  // The theme chosen as mate-screensaver-preferences stores it, without the lock.
  const fs::path keyfile = session.config / "glib-2.0/settings/keyfile";
  fs::create_directories(keyfile.parent_path());
  std::ofstream(keyfile) << "[org/mate/screensaver]\nmode='single'\nthemes=['screensavers-fellbrook-screensaver']\n"
                            "lock-enabled=false\nidle-activation-enabled=false\n";
  session.folder.GiveAway();
  Screen screen;
  ASSERT_NE(screen.dpy, nullptr);
  const std::string bus = "unix:path=" + (session.runtime / "bus").string();
  const std::vector<std::string> env = session.Environment(
      screen.xvfb.Name(), {"DBUS_SESSION_BUS_ADDRESS=" + bus, "GSETTINGS_BACKEND=keyfile", "XDG_CURRENT_DESKTOP=MATE"});
  const fs::path busLog = session.folder.path / "bus.out", daemonLog = session.folder.path / "daemon.out",
                 commandLog = session.folder.path / "command.out";
  Leftovers leftovers;
  // The session bus, a private one: its daemon wants the user in the password database, so it
  // runs as the test and lets in whoever reaches its socket, in the user's own runtime folder.
  const fs::path busConfig = session.folder.path / "bus.conf";
  std::ofstream(busConfig) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>" + bus + "</listen>"
                              "<auth>ANONYMOUS</auth><allow_anonymous/>"
                              "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n";
  Process dbus;
  dbus.pid = fbtest::StartAs(getuid(), {"/usr/bin/dbus-daemon", "--config-file=" + busConfig.string(), "--nofork"},
                             env, session.folder.path, busLog);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !dbus.Running() || fs::exists(session.runtime / "bus"); }))
      << ReadText(busLog);
  Process daemon;
  daemon.pid = fbtest::StartAs(session.user, {"/usr/bin/mate-screensaver", "--no-daemon", "--debug"}, env,
                               session.home, daemonLog);
  const auto tell = [&](const char* what) {
    return RunAs(session.user, {"/usr/bin/mate-screensaver-command", what}, env, session.folder.path, commandLog) == 0;
  };
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !daemon.Running() || tell("--query"); })) << ReadText(daemonLog);
  ASSERT_TRUE(daemon.Running()) << ReadText(daemonLog);

  ExpectLandscapeBetween(screen, session, env, [&] { return tell("--activate"); },
                         [&] { return tell("--deactivate"); }, daemonLog);
  tell("--exit");
  EXPECT_TRUE(daemon.Wait()) << ReadText(daemonLog);
}

}  // namespace
