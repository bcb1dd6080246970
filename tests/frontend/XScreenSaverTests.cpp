// The installed screensaver under Debian's XScreenSaver daemon on an X server of the test's own:
// the user's ~/.xscreensaver as the install script leaves it, with mode one and our line
// selected. Activated, the daemon starts the screensaver file, whose renderer shows the
// landscape in the daemon's window; deactivated, the renderer ends cleanly and nothing of ours
// is left. The daemon launches nothing as root: run as root, the test hands the installed
// programs and the daemon to a user of no account.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "AsOtherUser.h"
#include "PrivateXServer.h"
#include "Sandbox.h"
#include "SharedFolder.h"
#include "TestRoot.h"
#include "Waiting.h"
// After gtest: Xlib's macros would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using fbtest::Child;
using fbtest::ReadText;

constexpr char kDaemon[] = "/usr/bin/xscreensaver";
constexpr char kCommand[] = "/usr/bin/xscreensaver-command";

// A folder the daemon's user can reach, given to that user once filled; removed at the end.
struct UserFolder {
  UserFolder(uid_t uid) : shared("fellbrook-xscreensaver"), path(shared.Path()), uid(uid) {}
  // Hands everything below to the user.
  void GiveAway() const {
    for (const auto& entry : fs::recursive_directory_iterator(path)) lchown(entry.path().c_str(), uid, uid);
    lchown(path.c_str(), uid, uid);
  }
  fbtest::SharedFolder shared;
  fs::path path;
  uid_t uid = 0;
};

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
  fbtest::PrivateXServer xvfb;
  std::string name;
  Display* dpy = nullptr;
};

// The processes whose program is the file at path.
std::vector<pid_t> ProcessesOf(const fs::path& path) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (!error && exe == path) out.push_back(std::stoi(name));
  }
  return out;
}

// A program started as the user (the test's own one when it is not root), its output in output.
pid_t StartAs(uid_t uid, const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const fs::path& cwd, const fs::path& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (uid != getuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  return pid;
}

// Runs the daemon's command tool with one switch; true when it succeeded.
bool Tell(const std::vector<std::string>& env, const fs::path& dir, const std::string& what) {
  Child tool;
  tool.pid = StartAs(getuid(), {kCommand, what}, env, dir, dir / "command.out");
  return tool.Wait() && tool.ExitCode() == 0;
}

TEST(XScreenSaver, ActivateShowsTheLandscapeDeactivateEndsTheRendererCleanly) {
  ASSERT_TRUE(fs::exists(kDaemon)) << "scripts/deps.sh installs xscreensaver";
  const uid_t user = getuid() == 0 ? fbtest::UnknownUser() : getuid();
  UserFolder folder(user);
  ASSERT_FALSE(folder.path.empty());
  const fs::path home = folder.path / "home", data = folder.path / "data", config = folder.path / "config",
                 runtime = folder.path / "run";
  for (const fs::path& p : {home, data, config, runtime}) fs::create_directories(p);
  chmod(runtime.c_str(), 0700);
  const std::vector<std::string> env = fbtest::EnvironmentWith(
      {{"HOME", home.string()}, {"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()},
       {"XDG_RUNTIME_DIR", runtime.string()}, {"QUILLMERE_MESSAGEBOX", "log"}, {"LANG", "C"}},
      {"-QUILLMERE_ROOT", "-LC_ALL", "-LC_MESSAGES"});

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
  const std::string listed = ReadText(home / ".xscreensaver");
  ASSERT_NE(listed.find("Fellbrook 3D Screensaver.scr' /s"), std::string::npos) << listed;
  // Our line is the only one: it is number 0. No fading, no cycling to another program.
  std::ofstream(home / ".xscreensaver", std::ios::app)
      << "mode:\t\tone\nselected:\t0\ncycle:\t\t0:00:00\ntimeout:\t8:00:00\nlock:\t\tFalse\nfade:\t\tFalse\n"
         "unfade:\t\tFalse\nsplash:\t\tFalse\ndpmsEnabled:\tFalse\n";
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

  ASSERT_TRUE(Tell(commandEnv, folder.path, "-activate")) << ReadText(folder.path / "command.out");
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
  const std::string log = ReadText(logFile);
  EXPECT_NE(log.find("FinalCleanup"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("Release m_pD3D\n")) << log.substr(log.size() > 400 ? log.size() - 400 : 0);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    EXPECT_NE(entry.path().filename(), "minidump.dmp") << entry.path();
  EXPECT_EQ(ReadText(root / "messagebox.log"), "");

  Tell(commandEnv, folder.path, "-exit");
  EXPECT_TRUE(daemon.Wait()) << ReadText(daemonLog);
}

}  // namespace
