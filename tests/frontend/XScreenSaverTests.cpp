// The installed screensaver under Debian's XScreenSaver on an X server of the test's own: the
// user's ~/.xscreensaver as the install script leaves it, saved once by xscreensaver-settings
// (its own writer, which wraps long lines at blanks), then the daemon told to run our program.
// It starts the screensaver file through the launcher, whose renderer shows the landscape in the
// daemon's window; deactivated, the renderer ends cleanly and nothing of ours is left. The daemon
// launches nothing as root: run as root, the test hands the installed programs, the daemon and
// the settings tool to a user of no account.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AsOtherUser.h"
#include "DaemonSession.h"
#include "PrivateXServer.h"
#include "Sandbox.h"
#include "TestRoot.h"
#include "Waiting.h"
// After gtest: Xlib's macros would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using fbtest::ProcessesOf;
using fbtest::StartAs;
using fbtest::UserFolder;
using fbtest::Child;
using fbtest::ReadText;

constexpr char kDaemon[] = "/usr/bin/xscreensaver";
constexpr char kCommand[] = "/usr/bin/xscreensaver-command";
constexpr char kSettingsTool[] = "/usr/bin/xscreensaver-settings";

// The programs of a ~/.xscreensaver as the daemon reads them: the resource's lines joined where
// they end in a backslash, split at its "\n"s; each a label (empty when none) and the words of
// its command, as the daemon splits them at blanks and tabs.
struct Program {
  std::string label;
  std::vector<std::string> words;
};
std::vector<Program> ProgramsOf(const std::string& file) {
  std::vector<Program> out;
  size_t at = file.find("\nprograms:");
  if (at == std::string::npos) return out;
  at += 10;
  std::string value;
  while (at < file.size()) {
    const size_t end = std::min(file.find('\n', at), file.size());
    std::string line = file.substr(at, end - at);
    at = end + 1;
    const bool more = !line.empty() && line.back() == '\\';
    if (more) line.pop_back();
    value += line;
    if (!more) break;
  }
  for (size_t start = 0; start < value.size();) {
    size_t end = value.find("\\n", start);
    if (end == std::string::npos) end = value.size();
    std::istringstream in(value.substr(start, end - start));
    start = end + 2;
    Program program;
    std::string word;
    while (in >> word) {
      if (program.words.empty() && program.label.empty() && word.front() == '"') {
        program.label = word.substr(1);
        while (program.label.empty() || program.label.back() != '"') {
          if (!(in >> word)) break;
          program.label += " " + word;
        }
        if (!program.label.empty() && program.label.back() == '"') program.label.pop_back();
        continue;
      }
      program.words.push_back(word);
    }
    if (!program.words.empty()) out.push_back(program);
  }
  return out;
}

// An Xvfb of the test's own; every local user may connect to it.
struct Server {
  Server() : xvfb("800x600") {
    name = xvfb.Name();
    dpy = xvfb.Ready() ? XOpenDisplay(name.c_str()) : nullptr;
    if (dpy) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Server() {
    if (dpy) XCloseDisplay(dpy);
  }
  // How many colours a grid of points over the screen shows.
  size_t Colours() const {
    std::set<unsigned long> seen;
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 800, 600, AllPlanes, ZPixmap);
    if (!image) return 0;
    for (int y = 5; y < 600; y += 20)
      for (int x = 5; x < 800; x += 20) seen.insert(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return seen.size();
  }
  // The viewable windows on the root that name process pid as theirs.
  std::vector<Window> MappedWindowsOf(pid_t pid) const {
    std::vector<Window> out;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      XWindowAttributes a{};
      if (XGetWindowProperty(dpy, kids[i], XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                             &format, &count, &after, &data) == Success &&
          data && count == 1 && static_cast<pid_t>(*reinterpret_cast<const long*>(data)) == pid &&
          XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable)
        out.push_back(kids[i]);
      if (data) XFree(data);
    }
    if (kids) XFree(kids);
    return out;
  }
  // The largest viewable top-level window whose WM_CLASS names the program, 0 when none.
  Window WindowOfClass(const char* program) const {
    Window root, parent, *kids = nullptr, best = 0;
    unsigned n = 0;
    int bestArea = 1;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n; ++i) {
      XClassHint hint{};
      XWindowAttributes a{};
      if (XGetClassHint(dpy, kids[i], &hint)) {
        if (hint.res_name && std::string(hint.res_name) == program && XGetWindowAttributes(dpy, kids[i], &a) &&
            a.map_state == IsViewable && a.width * a.height > bestArea) {
          best = kids[i];
          bestArea = a.width * a.height;
        }
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
    }
    if (kids) XFree(kids);
    return best;
  }
  void Press(Window window, KeySym key) const {
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(dpy, key);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
  }
  fbtest::PrivateXServer xvfb;
  std::string name;
  Display* dpy = nullptr;
};

// Runs the daemon's command tool with one switch (and its argument); true when it succeeded.
bool Tell(const std::vector<std::string>& env, const fs::path& dir, const std::string& what,
          const std::string& argument = "") {
  Child tool;
  std::vector<std::string> argv{kCommand, what};
  if (!argument.empty()) argv.push_back(argument);
  tool.pid = StartAs(getuid(), argv, env, dir, dir / "command.out");
  return tool.Wait() && tool.ExitCode() == 0;
}

TEST(XScreenSaver, SavedByItsSettingsToolTheEntryStillStartsTheLandscapeAndEndsCleanly) {
  ASSERT_TRUE(fs::exists(kDaemon) && fs::exists(kSettingsTool)) << "scripts/deps.sh installs xscreensaver";
  const uid_t user = getuid() == 0 ? fbtest::UnknownUser() : getuid();
  UserFolder folder(user);
  ASSERT_FALSE(folder.path.empty());
  const fs::path home = folder.path / "home", data = folder.path / "data", config = folder.path / "config",
                 runtime = folder.path / "run";
  for (const fs::path& p : {home, data, config, runtime}) fs::create_directories(p);
  chmod(runtime.c_str(), 0700);
  const std::vector<std::string> env = fbtest::EnvironmentWith(
      {{"HOME", home.string()}, {"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()},
       {"XDG_RUNTIME_DIR", runtime.string()}, {"QUILLMERE_MESSAGEBOX", "log"}, {"LANG", "C"}, {"NO_AT_BRIDGE", "1"}},
      {"-QUILLMERE_ROOT", "-LC_ALL", "-LC_MESSAGES"});

  // The user's own settings and a program of theirs first, selected, which is installed nowhere:
  // the settings tool's preview runs nothing. No fading, no cycling to another program.
  std::ofstream(home / ".xscreensaver")
      << "mode:\t\tone\nselected:\t0\ncycle:\t\t0:00:00\ntimeout:\t8:00:00\nlock:\t\tFalse\nfade:\t\tFalse\n"
         "unfade:\t\tFalse\nsplash:\t\tFalse\ndpmsEnabled:\tFalse\n"
         "programs:\t\\\n  \"A missing program\"  fellbrook-test-no-such-program -root \\n\n";
  // Installed by the test's own user (the checkout may be closed to the other), then given away.
  {
    Child install;
    install.pid = fbtest::Spawn({fbtest::SourcePath("scripts/install.sh").string()}, env, folder.path,
                                folder.path / "install.out");
    ASSERT_TRUE(install.Wait());
    ASSERT_EQ(install.ExitCode(), 0) << ReadText(folder.path / "install.out");
  }
  const fs::path root = data / "quillmere";
  const fs::path renderer = root / "drive_c/Program Files/Fellbrook 3D Screensaver/Fellbrook 3D Screensaver.exe";
  const fs::path screensaver = root / "drive_c/Windows/System32/Fellbrook 3D Screensaver.scr";
  const fs::path launcher = home / ".local/libexec/fellbrook/fellbrook-screensaver";
  const std::vector<std::string> ours{launcher.string(), "-root"};
  // The settings tool writes the switches of every program with two dashes.
  const auto isOurs = [&](const std::vector<std::string>& words) {
    return words == ours || words == std::vector<std::string>{launcher.string(), "--root"};
  };
  const std::string installed = ReadText(home / ".xscreensaver");
  std::vector<Program> programs = ProgramsOf(installed);
  ASSERT_EQ(programs.size(), 2u) << installed;
  EXPECT_EQ(programs[1].label, "Fellbrook 3D Screensaver") << installed;
  EXPECT_EQ(programs[1].words, ours) << installed;
  folder.GiveAway();

  Server server;
  ASSERT_NE(server.dpy, nullptr);
  std::vector<std::string> daemonEnv = env;
  daemonEnv.push_back("DISPLAY=" + server.name);
  std::vector<std::string> commandEnv = daemonEnv;
  Child daemon;
  daemon.pid = StartAs(user, {kDaemon, "-no-splash", "-verbose"}, daemonEnv, home, folder.path / "daemon.out");
  struct Ending {
    Child& daemon;
    const fs::path& screensaver;
    const fs::path& renderer;
    ~Ending() {
      for (const fs::path& program : {screensaver, renderer})
        for (pid_t pid : ProcessesOf(program)) kill(pid, SIGKILL);
    }
  } ending{daemon, screensaver, renderer};
  const std::string daemonLog = (folder.path / "daemon.out").string();
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !daemon.Running() || Tell(commandEnv, folder.path, "-version"); }))
      << ReadText(daemonLog);
  ASSERT_TRUE(daemon.Running()) << ReadText(daemonLog);
  ASSERT_TRUE(ProcessesOf(renderer).empty());

  // The settings tool saves the file whenever a setting changes: Down on its first control, the
  // mode, picks the next one. A key that comes before the window has taken the focus is lost:
  // it is pressed again until the file is saved.
  Child settingsTool;
  settingsTool.pid = StartAs(user, {kSettingsTool}, daemonEnv, home, folder.path / "settings.out");
  Window settingsWindow = 0;
  ASSERT_TRUE(fbtest::WaitUntil([&] { return (settingsWindow = server.WindowOfClass("xscreensaver-settings")) != 0; }))
      << ReadText(folder.path / "settings.out");
  std::string saved;
  const auto isSaved = [&] {
    saved = ReadText(home / ".xscreensaver");
    return saved.find("# Written by xscreensaver-settings") != std::string::npos;
  };
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    server.Press(settingsWindow, XK_Down);
    return fbtest::WaitUntil(isSaved, std::chrono::seconds(3));
  })) << saved << ReadText(folder.path / "settings.out");
  kill(settingsTool.pid, SIGTERM);
  EXPECT_TRUE(settingsTool.Wait());
  programs = ProgramsOf(saved);
  const auto mine = std::find_if(programs.begin(), programs.end(),
                                 [](const Program& p) { return p.label == "Fellbrook 3D Screensaver"; });
  ASSERT_NE(mine, programs.end()) << saved;
  EXPECT_TRUE(isOurs(mine->words)) << saved;
  EXPECT_EQ(std::count_if(programs.begin(), programs.end(), [&](const Program& p) { return isOurs(p.words); }), 1);
  const size_t number = static_cast<size_t>(mine - programs.begin()) + 1;
  const size_t shown = saved.find("\"Fellbrook 3D Screensaver\"");
  std::printf("as xscreensaver-settings saved it (program %zu of %zu):\n%s\n", number, programs.size(),
              saved.substr(shown, saved.find("\\n", shown) + 2 - shown).c_str());

  ASSERT_TRUE(Tell(commandEnv, folder.path, "-select", std::to_string(number))) << ReadText(folder.path / "command.out");
  // Loading the landscape on the software renderer takes a while.
  const auto loading = std::chrono::minutes(5);
  std::vector<pid_t> running;
  ASSERT_TRUE(fbtest::WaitUntil([&] { return (running = ProcessesOf(renderer)).size() == 1; }, loading))
      << ReadText(daemonLog);
  const pid_t rendererPid = running[0];
  const fs::path logFile = root / "drive_c/Windows/System32/Fellbrook.log";
  // The first frame after loading logs the memory it took; the landscape then fades in.
  ASSERT_TRUE(fbtest::WaitUntil(
      [&] { return ReadText(logFile).find("Total video memory used") != std::string::npos; }, loading))
      << ReadText(logFile);
  EXPECT_TRUE(fbtest::WaitUntil([&] { return server.Colours() > 40; })) << server.Colours() << " colours";
  EXPECT_TRUE(server.MappedWindowsOf(rendererPid).empty()) << "the renderer drew into the daemon's window only";
  EXPECT_EQ(ProcessesOf(renderer), std::vector<pid_t>{rendererPid});

  const auto deactivated = std::chrono::steady_clock::now();
  ASSERT_TRUE(Tell(commandEnv, folder.path, "-deactivate")) << ReadText(folder.path / "command.out");
  EXPECT_TRUE(fbtest::WaitUntil([&] { return ProcessesOf(renderer).empty() && ProcessesOf(screensaver).empty(); }))
      << ReadText(daemonLog);
  std::printf("renderer and screensaver file gone %.2f s after -deactivate\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - deactivated).count());
  // Its exit code went to the screensaver file, its parent: the log tells how it ended, through
  // the loop's end and the entry point's releases after it (the code of both is 0). Whether
  // SIGTERM or the daemon's window going came first is the daemon's race; both close.
  // The analytics transport notes the requests that complete meanwhile, the last hit's among them.
  std::string log;
  std::istringstream lines(ReadText(logFile));
  for (std::string line; std::getline(lines, line);)
    if (line.find(" - Status: Request complete: ") == std::string::npos) log += line + "\n";
  EXPECT_NE(log.find("FinalCleanup"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("Release m_pD3D\n")) << log.substr(log.size() > 400 ? log.size() - 400 : 0);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    EXPECT_NE(entry.path().filename(), "minidump.dmp") << entry.path();
  EXPECT_EQ(ReadText(root / "messagebox.log"), "");

  Tell(commandEnv, folder.path, "-exit");
  EXPECT_TRUE(daemon.Wait()) << ReadText(daemonLog);
}

}  // namespace
