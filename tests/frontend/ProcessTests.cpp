// The screensaver file as its own process on the test's Xvfb: the run mode with a stand-in
// renderer in each place the installer may have put it, the preview inside another program's
// window, a new user's install started with /s and ended with a key, its settings opened with
// /c and closed with Enter, and the analytics sessions of two fresh installs' settings.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image.h>

#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "LoopbackServers.h"
#include "Sandbox.h"
#include "TestRoot.h"
#include "Waiting.h"
// After gtest: Xlib's macros would break it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using fbtest::Child;
using fbtest::Sandbox;

constexpr char kRenderer[] = "Fellbrook 3D Screensaver.exe";

std::map<std::string, std::string> Record(const fs::path& path) {
  std::map<std::string, std::string> values;
  std::istringstream in(fbtest::ReadText(path));
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    values[eq == std::string::npos ? line : line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return values;
}

}  // namespace

// Run mode: the renderer is searched for in the screensaver file's folder, under "AppPath" and
// the installer's folders; started with its quoted path alone, in the folder it was found in,
// and waited for. Not found, or found as a folder, a message box tells it and nothing runs.
TEST(RunMode, FindsStartsAndWaitsForTheRenderer) {
  struct Case {
    const char* name;
    const char* appPath;     // "" for none
    const char* placedIn;    // folder below drive_c for the stand-in ("" none; "cwd": the working folder)
    bool folderOfThatName;   // a folder named as the renderer under "AppPath" instead
    const char* cwdBelowDriveC;  // the renderer's expected working folder ("" when none starts)
    const char* box;         // expected box text pattern ("" for none)
  } cases[] = {
      {"only under AppPath", "C:\\Apps\\Fellbrook", "Apps/Fellbrook", false, "Apps/Fellbrook", ""},
      {"next to the screensaver file", "", "Windows/System32", false, "Windows/System32", ""},
      {"stale AppPath", "C:\\Gone", "Windows/System32", false, "Windows/System32", ""},
      {"nowhere", "", "", false, "", "Can't find the main file! Please reinstall screensaver\\."},
      {"only in the current folder", "", "cwd", false, "", "Can't find the main file! Please reinstall screensaver\\."},
      {"a folder of that name under AppPath", "C:\\Apps\\Fellbrook", "", true, "",
       "Can't start the screensaver! Error code: [1-9][0-9]*\\. Please try to restart your computer\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.InstallScreensaver();
    const fs::path driveC = box.root / "drive_c";
    if (*c.appPath) {
      ASSERT_TRUE(box.Setting("AppPath", c.appPath));
    }
    if (*c.placedIn) {
      const fs::path folder = std::string(c.placedIn) == "cwd" ? box.cwd : driveC / c.placedIn;
      fs::create_directories(folder);
      fs::copy_file(fbtest::BuildPath("tests/fb_frontend_standin"), folder / kRenderer);
    }
    if (c.folderOfThatName) fs::create_directories(driveC / "Apps/Fellbrook" / kRenderer);
    const fs::path record = box.dir / "record", release = box.dir / "release";
    Child screensaver;
    box.Start(screensaver, box.Screensaver(), {"/s"}, {"STANDIN_RECORD=" + record.string(), "STANDIN_RELEASE=" + release.string()},
              box.dir / "scr.out");
    if (*c.cwdBelowDriveC) {
      ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(record) || !screensaver.Running(); }))
          << fbtest::ReadText(box.dir / "scr.out");
      ASSERT_TRUE(fs::exists(record)) << fbtest::ReadText(box.dir / "scr.out") << box.MessageBoxes();
      auto values = Record(record);
      EXPECT_EQ(values["argc"], "1");
      EXPECT_TRUE(values["argv0"].ends_with(std::string("\\") + kRenderer)) << values["argv0"];
      EXPECT_EQ(fs::canonical(values["cwd"]), fs::canonical(driveC / c.cwdBelowDriveC));
      // The screensaver file waits for the renderer.
      EXPECT_TRUE(screensaver.Running());
      std::ofstream(release) << "go";
      ASSERT_TRUE(screensaver.Wait());
      EXPECT_EQ(Record(record).count("ended"), 1u);
      EXPECT_EQ(box.MessageBoxes(), "");
    } else {
      ASSERT_TRUE(screensaver.Wait());
      EXPECT_FALSE(fs::exists(record));
      const std::string boxes = box.MessageBoxes();
      EXPECT_TRUE(std::regex_search(boxes, std::regex(std::string("caption: Error!\ntext: ") + c.box + "\nstyle: 0x00000010\n")))
          << boxes;
    }
    EXPECT_EQ(screensaver.ExitCode(), 0);
  }
}

// The installer's language is the settings dialog's; run mode's boxes stay English.
// A screensaver daemon ends the program it started with SIGTERM: the renderer goes with it,
// and the screensaver file ends with 0 once it has.
TEST(RunMode, SigtermEndsTheRendererItWaitsForThenItselfWithZero) {
  Sandbox box;
  box.InstallScreensaver();
  fs::copy_file(fbtest::BuildPath("tests/fb_frontend_standin"), box.SystemDir() / kRenderer);
  const fs::path record = box.dir / "record", release = box.dir / "release";
  Child screensaver;
  box.Start(screensaver, box.Screensaver(), {"/s"},
            {"STANDIN_RECORD=" + record.string(), "STANDIN_RELEASE=" + release.string()}, box.dir / "scr.out");
  ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(record) || !screensaver.Running(); }))
      << fbtest::ReadText(box.dir / "scr.out");
  ASSERT_TRUE(screensaver.Running()) << fbtest::ReadText(box.dir / "scr.out") << box.MessageBoxes();
  const std::string renderer = "/proc/" + Record(record)["pid"];
  ASSERT_TRUE(fs::exists(renderer));
  ASSERT_EQ(kill(screensaver.pid, SIGTERM), 0);
  ASSERT_TRUE(screensaver.Wait());
  EXPECT_TRUE(WIFEXITED(screensaver.status)) << "ended by signal " << WTERMSIG(screensaver.status);
  EXPECT_EQ(screensaver.ExitCode(), 0) << fbtest::ReadText(box.dir / "scr.out");
  EXPECT_TRUE(fbtest::WaitUntil([&] { return !fs::exists(renderer); })) << "the renderer was ended";
  EXPECT_EQ(Record(record).count("ended"), 0u) << "by the signal, not by its release";
  EXPECT_EQ(box.MessageBoxes(), "");
}

TEST(RunMode, ItsBoxesStayEnglishWhateverTheInstallersLanguage) {
  Sandbox box;
  box.InstallScreensaver();
  ASSERT_TRUE(box.Setting("Language", "3: de"));
  Child screensaver;
  box.Start(screensaver, box.Screensaver(), {"/s"}, {}, box.dir / "scr.out");
  ASSERT_TRUE(screensaver.Wait());
  EXPECT_EQ(box.MessageBoxes(),
            "caption: Error!\ntext: Can't find the main file! Please reinstall screensaver.\nstyle: 0x00000010\nresult: 1\n\n");
}

namespace {

// A plain window of the test's own, as a control panel's preview area would be.
struct ForeignWindow {
  ForeignWindow(int w, int h) : display(XOpenDisplay(nullptr)) {
    if (!display) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xFF00FF;
    id = XCreateWindow(display, DefaultRootWindow(display), 20, 20, w, h, 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(display, id);
    XSync(display, False);
  }
  ~ForeignWindow() {
    if (!display) return;
    if (id) XDestroyWindow(display, id);
    XCloseDisplay(display);
  }
  // The window's pixels as 0xRRGGBB, rows top-down.
  std::vector<uint32_t> Pixels(int w, int h) {
    std::vector<uint32_t> px;
    XImage* image = XGetImage(display, id, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image) return px;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return px;
  }
  Display* display;
  ::Window id = 0;
};

// The picture scaled to w x h by sampling at the pixel centres, flipped upside down when asked.
std::vector<uint32_t> Scaled(const unsigned char* rgb, int pw, int ph, int w, int h, bool flipped) {
  std::vector<uint32_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double sx = std::clamp((x + 0.5) * pw / w - 0.5, 0.0, pw - 1.0);
      double sy = std::clamp((y + 0.5) * ph / h - 0.5, 0.0, ph - 1.0);
      if (flipped) sy = ph - 1 - sy;
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      const int x1 = std::min(x0 + 1, pw - 1), y1 = std::min(y0 + 1, ph - 1);
      const double fx = sx - x0, fy = sy - y0;
      uint32_t word = 0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return rgb[(static_cast<size_t>(yy) * pw + xx) * 3 + c]; };
        const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        word = (word << 8) | static_cast<uint32_t>(std::lround(v));
      }
      px.push_back(word);
    }
  return px;
}

// Mean absolute difference per channel.
double MeanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 24; s += 8)
      sum += std::abs(static_cast<int>((a[i] >> s) & 255) - static_cast<int>((b[i] >> s) & 255));
  return sum / (a.size() * 3.0);
}

}  // namespace

// The preview covers another program's 152 x 112 window with the picture scaled to it, upright,
// and ends with 0 when that window goes.
TEST(Preview, CoversTheWindowWithThePictureUntilItGoes) {
  int pw = 0, ph = 0, channels = 0;
  unsigned char* rgb = stbi_load(fbtest::BuildPath("generated/assets/Preview.jpg").c_str(), &pw, &ph, &channels, 3);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(pw, 320);
  EXPECT_EQ(ph, 240);
  const std::vector<uint32_t> upright = Scaled(rgb, pw, ph, 152, 112, false);
  const std::vector<uint32_t> flipped = Scaled(rgb, pw, ph, 152, 112, true);
  stbi_image_free(rgb);
  ASSERT_GT(MeanDifference(upright, flipped), 10.0) << "the picture reads the same both ways up";

  ForeignWindow area(152, 112);
  ASSERT_NE(area.display, nullptr);
  Sandbox box;
  box.InstallScreensaver();
  Child screensaver;
  box.Start(screensaver, box.Screensaver(), {"/p", std::to_string(area.id)}, {}, box.dir / "scr.out");
  double difference = 255;
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    difference = MeanDifference(area.Pixels(152, 112), upright);
    return difference < 3.0 || !screensaver.Running();
  }));
  EXPECT_LT(difference, 3.0) << fbtest::ReadText(box.dir / "scr.out");
  EXPECT_TRUE(screensaver.Running());
  XDestroyWindow(area.display, area.id);
  XSync(area.display, False);
  area.id = 0;
  ASSERT_TRUE(screensaver.Wait());
  EXPECT_EQ(screensaver.ExitCode(), 0);
}

namespace {

// The ids of the processes whose program is path.
std::vector<pid_t> ProcessesOf(const fs::path& path) {
  std::vector<pid_t> pids;
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(path, ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
    if (!linkError && exe == wanted) pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace

// A new user: the install script on a fresh home, then the installed screensaver file with /s
// starts the installed renderer and waits; a key ends the renderer, then the screensaver file.
TEST(NewUser, InstallThenScreensaverEndsOnAKey) {
  Sandbox box;
  const fs::path data = box.dir / "data";
  const std::vector<std::string> user = {"-QUILLMERE_ROOT", "XDG_DATA_HOME=" + data.string(), "LANG=de_DE.UTF-8",
                                         "-LC_ALL", "-LC_MESSAGES"};
  Child install;
  box.Start(install, fbtest::SourcePath("scripts/install.sh"), {}, user, box.dir / "install.out");
  ASSERT_TRUE(install.Wait());
  ASSERT_EQ(install.ExitCode(), 0) << fbtest::ReadText(box.dir / "install.out");
  const fs::path root = data / "quillmere";
  const fs::path screensaver = root / "drive_c/Windows/System32/Fellbrook 3D Screensaver.scr";
  const fs::path renderer = root / "drive_c/Program Files/Fellbrook 3D Screensaver" / kRenderer;
  ASSERT_TRUE(fs::exists(screensaver));
  ASSERT_TRUE(fs::exists(renderer));
  const std::string entry = fbtest::ReadText(data / "applications/fellbrook-screensaver.desktop");
  EXPECT_NE(entry.find("Exec=\"" + screensaver.string() + "\" /s\n"), std::string::npos) << entry;
  const std::string settingsEntry = fbtest::ReadText(data / "applications/fellbrook-screensaver-settings.desktop");
  EXPECT_NE(settingsEntry.find("Exec=\"" + screensaver.string() + "\" /c\n"), std::string::npos) << settingsEntry;
  {
    Child query;
    box.Start(query, fbtest::BuildPath("bin/fellbrook-reg"),
              {"query", "HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver"}, {"QUILLMERE_ROOT=" + root.string()},
              box.dir / "query.out");
    ASSERT_TRUE(query.Wait());
    const std::string values = fbtest::ReadText(box.dir / "query.out");
    EXPECT_NE(values.find("AppPath    REG_SZ    C:\\Program Files\\Fellbrook 3D Screensaver\n"), std::string::npos) << values;
    EXPECT_NE(values.find("Language    REG_SZ    3: de\n"), std::string::npos) << values;
  }

  Child saver;
  box.Start(saver, screensaver, {"/s"}, user, box.dir / "saver.out");
  // Loading the landscape on the software renderer takes a while.
  const auto loading = std::chrono::minutes(5);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return FindWindowA("Direct3D Window", nullptr) != nullptr || !saver.Running(); },
                                loading));
  ASSERT_TRUE(saver.Running()) << fbtest::ReadText(box.dir / "saver.out");
  const std::vector<pid_t> renderers = ProcessesOf(renderer);
  ASSERT_EQ(renderers.size(), 1u);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  {
    // A launcher matches the running window to its entry by StartupWMClass.
    const std::string key = "\nStartupWMClass=";
    for (const std::string& text : {entry, settingsEntry}) {
      const std::size_t at = text.find(key);
      ASSERT_NE(at, std::string::npos) << text;
      const std::size_t begin = at + key.size();
      EXPECT_EQ(text.substr(begin, text.find('\n', begin) - begin), "Fellbrook") << text;
    }
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(display, platform::XWindowOf(FindWindowA("Direct3D Window", nullptr)), &hint));
    EXPECT_STREQ(hint.res_name, kRenderer);
    EXPECT_STREQ(hint.res_class, "Fellbrook");
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  const KeyCode space = XKeysymToKeycode(display, XStringToKeysym("space"));
  // The renderer may still be loading and not yet take input: press until it has ended.
  const bool ended = fbtest::WaitUntil(
      [&] {
        if (ProcessesOf(renderer).empty()) return true;
        XTestFakeKeyEvent(display, space, True, 0);
        XTestFakeKeyEvent(display, space, False, 0);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return ProcessesOf(renderer).empty();
      },
      loading);
  XCloseDisplay(display);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(saver.Wait());
  EXPECT_EQ(saver.ExitCode(), 0) << fbtest::ReadText(box.dir / "saver.out");
}

namespace {

// The top-level X window whose title is exactly title, 0 when none.
Window WindowTitled(Display* display, const std::string& title) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &n)) return 0;
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  for (unsigned i = 0; i < n && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      if (std::string(reinterpret_cast<char*>(data), count) == title) found = children[i];
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

// A new user opens the settings of the installed screensaver file: the dialog in the installed
// language; Enter stores the defaults, closes the dialog and the program ends with 0.
TEST(NewUser, SettingsInTheInstalledLanguageEnterStoresTheDefaults) {
  Sandbox box;
  const fs::path data = box.dir / "data";
  const std::vector<std::string> user = {"-QUILLMERE_ROOT", "XDG_DATA_HOME=" + data.string(), "LANG=de_DE.UTF-8",
                                         "-LC_ALL", "-LC_MESSAGES"};
  Child install;
  box.Start(install, fbtest::SourcePath("scripts/install.sh"), {}, user, box.dir / "install.out");
  ASSERT_TRUE(install.Wait());
  ASSERT_EQ(install.ExitCode(), 0) << fbtest::ReadText(box.dir / "install.out");
  const fs::path root = data / "quillmere";
  const fs::path screensaver = root / "drive_c/Windows/System32/Fellbrook 3D Screensaver.scr";

  Child saver;
  box.Start(saver, screensaver, {"/c"}, user, box.dir / "saver.out");
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Focusing a window that is not mapped yet is refused; the next try comes.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window dialog = 0;
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    return (dialog = WindowTitled(display, "Fellbrook 3D Screensaver 1.1 \xE2\x80\x93 Einstellungen")) != 0 ||
           !saver.Running();
  }));
  ASSERT_NE(dialog, 0u) << fbtest::ReadText(box.dir / "saver.out");
  const KeyCode enter = XKeysymToKeycode(display, XStringToKeysym("Return"));
  // Pressed until it is taken: the dialog may not have the keyboard focus at once.
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    if (!saver.Running()) return true;
    XSetInputFocus(display, dialog, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display, enter, True, 0);
    XTestFakeKeyEvent(display, enter, False, 0);
    XFlush(display);
    return fbtest::WaitUntil([&] { return !saver.Running(); }, std::chrono::milliseconds(500));
  }));
  XCloseDisplay(display);
  ASSERT_TRUE(saver.Wait());
  EXPECT_EQ(saver.ExitCode(), 0) << fbtest::ReadText(box.dir / "saver.out");

  Child query;
  box.Start(query, fbtest::BuildPath("bin/fellbrook-reg"), {"query", "HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver"},
            {"QUILLMERE_ROOT=" + root.string()}, box.dir / "query.out");
  ASSERT_TRUE(query.Wait());
  const std::string values = fbtest::ReadText(box.dir / "query.out");
  for (const char* line : {"GammaControl    REG_SZ    2: 50\n", "SoundsVolumePercentage    REG_SZ    2: 70\n",
                           "MusicVolumePercentage    REG_SZ    2: 80\n", "MonitorAspectRatio    REG_SZ    2: 4\n",
                           "Language    REG_SZ    3: de\n"})
    EXPECT_NE(values.find(line), std::string::npos) << line << values;
  EXPECT_EQ(values.find("CurMonitor"), std::string::npos) << values;
}

namespace {

// The query keys of each request the recorder holds, in its numbering.
std::vector<std::map<std::string, std::string>> RecordedQueries(const fs::path& out) {
  std::vector<std::map<std::string, std::string>> queries;
  for (int n = 1; fs::exists(out / ("request-" + std::to_string(n) + ".txt")); ++n) {
    const std::string text = fbtest::ReadText(out / ("request-" + std::to_string(n) + ".txt"));
    const std::string line = text.substr(0, text.find("\r\n"));
    const size_t start = line.find('?') + 1;
    std::istringstream query(line.substr(start, line.rfind(' ') - start));
    std::map<std::string, std::string> keys;
    for (std::string pair; std::getline(query, pair, '&');) {
      const size_t eq = pair.find('=');
      keys[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
    queries.push_back(keys);
  }
  return queries;
}

}  // namespace

// Two fresh installs open their settings, each in a later second: each analytics session has a
// session id and hit numbers of its own, not the one sequence an unseeded start repeats.
TEST(NewUser, TwoFreshInstallsOpenSettingsInAnalyticsSessionsOfTheirOwn) {
  const fs::path certs = fbtest::FreshDir("certs");
  ASSERT_TRUE(fbtest::MakeTestCertificates(certs));
  struct Session {
    std::string sid;
    std::vector<std::string> hitNumbers;  // the hits' "_p", sorted
  };
  std::vector<Session> sessions;
  std::time_t lastStart = 0;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    // The generator follows the clock's seconds: the second start waits for the next one.
    ASSERT_TRUE(fbtest::WaitUntil([&] { return std::time(nullptr) > lastStart; }));
    Sandbox box;
    box.InstallScreensaver();
    fbtest::LoopbackServer server("https_recorder.py", box.dir / "server",
                                  {"--cert", (certs / "server.pem").string(), "--key", (certs / "server-key.pem").string()});
    Child saver;
    box.Start(saver, box.Screensaver(), {"/c"},
              {"QUILLMERE_LOOPBACK_ROUTES=analytics.quillmere.example:443=" + std::to_string(server.Port()),
               "QUILLMERE_LOOPBACK_CA=" + (certs / "ca.pem").string()},
              box.dir / "saver.out");
    // The settings page's view, then its screen view.
    ASSERT_TRUE(fbtest::WaitUntil([&] {
      return (fs::exists(server.Out() / "request-1.txt") && fs::exists(server.Out() / "request-2.txt")) ||
             !saver.Running();
    }));
    lastStart = std::time(nullptr);
    const auto queries = RecordedQueries(server.Out());
    ASSERT_EQ(queries.size(), 2u) << fbtest::ReadText(box.dir / "saver.out");
    Session session;
    for (const auto& keys : queries) {
      if (keys.count("en") && keys.at("en") == "ScreenView" && keys.count("sid")) session.sid = keys.at("sid");
      if (keys.count("_p")) session.hitNumbers.push_back(keys.at("_p"));
    }
    ASSERT_FALSE(session.sid.empty());
    ASSERT_EQ(session.hitNumbers.size(), 2u);
    std::sort(session.hitNumbers.begin(), session.hitNumbers.end());
    sessions.push_back(session);
  }
  EXPECT_NE(sessions[0].sid, sessions[1].sid);
  EXPECT_NE(sessions[0].hitNumbers, sessions[1].hitNumbers);
}
