// Both programs as a user of a terminal or an embedder drives them: help and version without
// starting anything, a window id given on the command line, no display; and the screensaver
// file's box about a missing renderer, under a daemon's window (written out, not shown) and on the
// desktop (shown, and SIGTERM still ends the program at once).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "TestRoot.h"
#include "Waiting.h"
// After gtest: Xlib's macros would break it.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using fbtest::Child;
using fbtest::ReadText;
using fbtest::Sandbox;

constexpr char kScreensaver[] = "Fellbrook 3D Screensaver.scr";
constexpr char kRenderer[] = "Fellbrook 3D Screensaver.exe";

// The program of that name: the screensaver file installed in the sandbox with a stand-in
// renderer beside it that would record a start, or the built renderer.
fs::path Program(const Sandbox& box, const std::string& name) {
  if (name == kRenderer) return fbtest::BuildPath(std::string("bin/") + kRenderer);
  box.InstallScreensaver();
  fs::copy_file(fbtest::BuildPath("tests/fb_frontend_standin"), box.SystemDir() / kRenderer,
                fs::copy_options::overwrite_existing);
  return box.Screensaver();
}

struct Ended {
  bool ended;
  int code;
  std::string output;
};

Ended RunToEnd(const Sandbox& box, const fs::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extra, const fs::path& record) {
  Child child;
  std::vector<std::string> env = extra;
  env.push_back("STANDIN_RECORD=" + record.string());
  env.push_back("STANDIN_RELEASE=" + (box.dir / "release").string());
  box.Start(child, program, args, env, box.dir / "out");
  const bool ended = child.Wait();
  return {ended, child.ExitCode(), ReadText(box.dir / "out")};
}

TEST(ProgramSwitches, HelpAndVersionPrintAndStartNothing) {
  const struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* logsRootDir;  // "" for none
    std::vector<std::string> expected;  // texts the output holds, $ROOT for the root
  } cases[] = {
      {kScreensaver, {"--help"}, "", {"Usage: Fellbrook 3D Screensaver.scr [SWITCH]...\n", "  /p WINDOW ", "-window-id ID",
                                       "The log: $ROOT/drive_c/Windows/System32/Fellbrook.log\n"}},
      {kScreensaver, {"-h"}, "C:\\Logs", {"  /s, -root, --root\n", "The log: $ROOT/drive_c/Logs/Fellbrook.log\n"}},
      {kScreensaver, {"--version"}, "", {"Fellbrook 3D Screensaver.scr 1.1\n"}},
      {kRenderer, {"--help"}, "", {"Usage: Fellbrook 3D Screensaver.exe [SWITCH]...\n", "  /w ", "/TESTINGMODE=",
                                    "--window-id ID", "The log: $ROOT/drive_c/Windows/System32/Fellbrook.log\n"}},
      {kRenderer, {"/w", "-h"}, "", {"Usage: Fellbrook 3D Screensaver.exe"}},
      {kRenderer, {"--version"}, "", {"Fellbrook 3D Screensaver.exe 1.1\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args.back());
    Sandbox box;
    if (*c.logsRootDir)
      ASSERT_TRUE(box.Reg({"add", "HKLM\\Software\\Quillmere", "/v", "LogsRootDir", "/d", c.logsRootDir, "/f"}));
    const fs::path record = box.dir / "record";
    const Ended run = RunToEnd(box, Program(box, c.program), c.args, {}, record);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 0) << run.output;
    for (std::string text : c.expected) {
      if (const size_t at = text.find("$ROOT"); at != std::string::npos) text.replace(at, 5, box.root.string());
      EXPECT_NE(run.output.find(text), std::string::npos) << text << " in:\n" << run.output;
    }
    EXPECT_FALSE(fs::exists(record)) << "the screensaver file started the renderer";
    EXPECT_FALSE(fs::exists(box.SystemDir() / "Fellbrook.log")) << "the renderer started";
  }
}

// The password mode without the system's password change, and the mode that does nothing, end
// with 0, say nothing and start nothing.
TEST(ProgramSwitches, PasswordAndNothingModesEndSilently) {
  const std::vector<std::vector<std::string>> cases = {{"/a"}, {"-A", "1234"}, {"/t"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front());
    Sandbox box;
    const fs::path record = box.dir / "record";
    const Ended run = RunToEnd(box, Program(box, kScreensaver), args, {}, record);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(fs::exists(record)) << "the screensaver file started the renderer";
  }
}

// "-window-id ID" names the window as $XSCREENSAVER_WINDOW does: the screensaver file runs the
// screensaver, and its renderer is given the id; a missing or malformed id is an error.
TEST(ProgramSwitches, AWindowIdOnTheCommandLineGoesToTheRendererAsADaemonsWindow) {
  const struct Case {
    std::vector<std::string> args;
    int code;             // -1: the renderer starts
    const char* windowId;  // what the renderer sees in $XSCREENSAVER_WINDOW
  } cases[] = {
      {{"-window-id", "0x2a00007"}, -1, "0x2a00007"},
      {{"--window-id", "1234"}, -1, "1234"},
      {{"-root"}, -1, ""},
      {{"--root"}, -1, ""},
      {{"-window-id"}, 2, ""},
      {{"--window-id", "the desktop"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Sandbox box;
    const fs::path record = box.dir / "record", release = box.dir / "release";
    // The stand-in writes its environment's window id into its record through its command line.
    Child child;
    box.Start(child, Program(box, kScreensaver), c.args,
              {"-XSCREENSAVER_WINDOW", "STANDIN_RECORD=" + record.string(), "STANDIN_RELEASE=" + release.string()},
              box.dir / "out");
    if (c.code >= 0) {
      ASSERT_TRUE(child.Wait());
      EXPECT_EQ(child.ExitCode(), c.code);
      EXPECT_NE(ReadText(box.dir / "out").find("needs an X window id, decimal or 0x hex"), std::string::npos)
          << ReadText(box.dir / "out");
      EXPECT_FALSE(fs::exists(record));
      continue;
    }
    ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(record) || !child.Running(); })) << ReadText(box.dir / "out");
    ASSERT_TRUE(fs::exists(record)) << ReadText(box.dir / "out") << box.MessageBoxes();
    const std::string text = ReadText(record);
    const std::string pid = text.substr(4, text.find('\n') - 4);
    std::string environment = ReadText("/proc/" + pid + "/environ");
    for (char& ch : environment)
      if (ch == '\0') ch = '\n';
    const std::string wanted = std::string("\nXSCREENSAVER_WINDOW=") + c.windowId + "\n";
    if (*c.windowId)
      EXPECT_NE(("\n" + environment).find(wanted), std::string::npos) << environment;
    else
      EXPECT_EQ(("\n" + environment).find("\nXSCREENSAVER_WINDOW="), std::string::npos) << environment;
    std::ofstream(release) << "go";
    ASSERT_TRUE(child.Wait());
    EXPECT_EQ(child.ExitCode(), 0);
  }
}

// Whatever the programs log or show first, they end saying that they found no display, and 1.
TEST(ProgramSwitches, WithoutADisplayBothProgramsSaySoAndEndWithOne) {
  const struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* display;  // "" for none
    const char* said;
  } cases[] = {
      {kScreensaver, {"/c"}, "", "Fellbrook 3D Screensaver.scr: cannot open the display: DISPLAY is not set\n"},
      {kScreensaver, {"/c"}, ":4093", "Fellbrook 3D Screensaver.scr: cannot open the display \":4093\" that DISPLAY names\n"},
      {kRenderer, {}, "", "Fellbrook 3D Screensaver.exe: cannot open the display: DISPLAY is not set\n"},
      {kRenderer, {"/w"}, ":4093", "Fellbrook 3D Screensaver.exe: cannot open the display \":4093\" that DISPLAY names\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " DISPLAY=" + c.display);
    Sandbox box;
    const Ended run = RunToEnd(box, Program(box, c.program), c.args,
                               {*c.display ? std::string("DISPLAY=") + c.display : std::string("-DISPLAY")}, box.dir / "record");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(run.output.ends_with(c.said)) << run.output;
  }
}

// A viewable top-level window titled "Error!" (the box's caption) on the display, 0 when none.
Window ErrorBox(Display* dpy) {
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr, found = 0;
  unsigned n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    char* name = nullptr;
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && XFetchName(dpy, children[i], &name) &&
        name && std::strcmp(name, "Error!") == 0)
      found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// With no renderer to start the screensaver file has a box to show: under a daemon's window it
// writes it out and ends; on the desktop it shows it, and a SIGTERM then ends it at once.
TEST(RunMode, TheMissingRendererBoxIsWrittenOutUnderADaemonAndSigtermEndsItShown) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows may go while looked at
  for (const bool underDaemon : {true, false}) {
    SCOPED_TRACE(underDaemon ? "under a daemon's window" : "on the desktop");
    Sandbox box;
    box.InstallScreensaver();
    const Window host = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(dpy, host);
    XSync(dpy, False);
    std::vector<std::string> extra{"-QUILLMERE_MESSAGEBOX"};
    extra.push_back(underDaemon ? "XSCREENSAVER_WINDOW=" + std::to_string(host) : "-XSCREENSAVER_WINDOW");
    Child screensaver;
    box.Start(screensaver, box.Screensaver(), {"-root"}, extra, box.dir / "scr.out");
    const std::string text = "Can't find the main file! Please reinstall screensaver.";
    if (underDaemon) {
      ASSERT_TRUE(screensaver.Wait());
      EXPECT_EQ(screensaver.ExitCode(), 0);
      EXPECT_NE(ReadText(box.dir / "scr.out").find(text), std::string::npos) << ReadText(box.dir / "scr.out");
      EXPECT_NE(box.MessageBoxes().find("caption: Error!\ntext: " + text + "\n"), std::string::npos) << box.MessageBoxes();
      EXPECT_EQ(ErrorBox(dpy), 0u) << "a box was shown";
    } else {
      ASSERT_TRUE(fbtest::WaitUntil([&] { return ErrorBox(dpy) != 0 || !screensaver.Running(); }))
          << ReadText(box.dir / "scr.out");
      ASSERT_TRUE(screensaver.Running()) << ReadText(box.dir / "scr.out") << box.MessageBoxes();
      ASSERT_EQ(kill(screensaver.pid, SIGTERM), 0);
      const auto sent = std::chrono::steady_clock::now();
      ASSERT_TRUE(screensaver.Wait());
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      std::printf("ended %.3f s after SIGTERM with its box shown\n", seconds);
      EXPECT_LT(seconds, 10.0) << "far above the moment it takes, far below the patience a hang runs into";
      EXPECT_TRUE(WIFEXITED(screensaver.status)) << "ended by signal " << WTERMSIG(screensaver.status);
      EXPECT_EQ(screensaver.ExitCode(), 0);
      EXPECT_EQ(box.MessageBoxes(), "");
    }
    XDestroyWindow(dpy, host);
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
}

}  // namespace
