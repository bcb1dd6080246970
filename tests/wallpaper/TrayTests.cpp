// The wallpaper's tray icon and menu against a tray manager of the test's own, driven as a user
// drives it (a right click on the icon, keys in the menu): the items by state, each command,
// a dismissed menu, a restarted tray manager, the autorun value and the settings dialog start.
// The wallpaper runs in a child process of the test on an X server of the test's own.

#include "Desktop.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <thread>

#include <stb/stb_image_write.h>

#include "ForkedChild.h"
#include "InProcess.h"
#include "Platform/DialogTesting.h"
#include "Platform/Types.h"
#include "SoundOutput.h"
#include "TrayManager.h"

namespace wallpaper {
namespace {

namespace pt = platform::testing;
using fbtest::TrayManager;
// A step inside the child waits less than the test waits for the child, so it reports itself.
constexpr std::chrono::milliseconds kStep{15000};
template <class Ready>
bool Within(Ready&& ready) {
  return fbtest::WaitUntil(std::forward<Ready>(ready), kStep);
}
constexpr int kPassed = 42;
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kSettingsKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";

void UseFreshRoot(const fs::path& dir) {
  for (const char* sub : {"quillmere", "home", "run", "data", "config"}) fs::create_directories(dir / sub);
  chmod((dir / "run").c_str(), 0700);
  setenv("QUILLMERE_ROOT", (dir / "quillmere").c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  fbtest::UseSoundOutput("null");
  fs::current_path(dir);
}

std::map<std::string, std::string> ReadFacts(const fs::path& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadAll(file));
  for (std::string line; std::getline(in, line);)
    if (size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

std::string Registry(bool hkcu, const char* key, const char* name) { return ReadRegistryText(hkcu, key, name); }

// The autorun entry's file in the autostart folder, empty when there is none.
std::string AutostartEntry(const fs::path& config) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(config / "autostart", ec)) {
    const std::string text = ReadAll(entry.path());
    if (text.find("QuillmereAnimatedWallpaper") != std::string::npos) return text;
  }
  return "";
}

struct Expected {
  const char* text;  // "" for a separator
  bool enabled, checked;
};

std::string Describe(const std::vector<pt::ShownMenuItem>& items) {
  std::string out;
  for (const auto& item : items)
    out += item.separator ? std::string("---") : item.text + (item.enabled ? "" : "(grey)") + (item.checked ? "(x)" : "");
  return out + " ";
}

// The menu the tray shows in a state.
std::vector<Expected> MenuFor(bool bRunning, bool bSounds, bool bAutorun) {
  return {{"Start", !bRunning, false}, {"Stop", bRunning, false}, {"", true, false},  {"Restart", true, false},
          {"", true, false},          {"Enable sounds", true, bSounds}, {"Enable music", true, false},
          {"", true, false},          {"Settings...", true, false},     {"", true, false},
          {"Run at Windows startup", true, bAutorun}, {"", true, false},  {"Exit", true, false}};
}

bool Shows(const std::vector<pt::ShownMenuItem>& items, const std::vector<Expected>& want) {
  if (items.size() != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    const bool separator = !*want[i].text;
    if (items[i].separator != separator) return false;
    if (!separator && (items[i].text != want[i].text || items[i].enabled != want[i].enabled ||
                       items[i].checked != want[i].checked))
      return false;
  }
  return true;
}

// The user: right clicks on the tray icon and keys in the menu.
class User {
public:
  User(const std::string& display, TrayManager& tray) : m_dpy(XOpenDisplay(display.c_str())), m_tray(tray) {}
  ~User() { XCloseDisplay(m_dpy); }
  // Opens the menu; what it shows (empty when it did not open).
  // A click that reaches an icon not yet ready for input (just docked again) is repeated, as
  // a user would.
  std::vector<pt::ShownMenuItem> OpenMenu() {
    const bool bOpened = Within([&] {
      XTestFakeMotionEvent(m_dpy, 0, m_tray.IconX(), m_tray.IconY(), 0);
      XTestFakeButtonEvent(m_dpy, 3, True, 0);
      XTestFakeButtonEvent(m_dpy, 3, False, 0);
      XSync(m_dpy, False);
      return fbtest::WaitUntil([] { return pt::OpenMenuRect().right > 0; }, std::chrono::milliseconds(2000));
    });
    return bOpened ? pt::OpenMenuItems() : std::vector<pt::ShownMenuItem>{};
  }
  // The nth item that takes input (1 based), by keys.
  void Choose(int nth) {
    for (int i = 0; i < nth; ++i) Key(XK_Down);
    Key(XK_Return);
    Within([] { return pt::OpenMenuRect().right <= 0; });
  }
  void Dismiss() {
    Key(XK_Escape);
    Within([] { return pt::OpenMenuRect().right <= 0; });
  }

private:
  void Key(KeySym key) {
    XTestFakeKeyEvent(m_dpy, XKeysymToKeycode(m_dpy, key), True, 0);
    XTestFakeKeyEvent(m_dpy, XKeysymToKeycode(m_dpy, key), False, 0);
    XSync(m_dpy, False);
  }
  Display* m_dpy;
  TrayManager& m_tray;
};

TEST(TrayMenu, ShowsItsStateAndRunsEachCommand) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  const fs::path dir = fbtest::FreshDir("tray");
  const fbtest::ChildEnd end = fbtest::RunInChild([&] {
    setenv("DISPLAY", display.Name().c_str(), 1);
    UseFreshRoot(dir);
    std::ostringstream failures;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) {
        failures << what << "\n";
        std::fprintf(stderr, "%s\n", what.c_str());  // seen even when the child has to be ended
      }
      return ok;
    };

    // The screensaver file's stand-in records its command line.
    const fs::path systemDir = dir / "quillmere" / "drive_c" / "Windows" / "System32";
    fs::create_directories(systemDir);
    const fs::path standIn = systemDir / "Fellbrook 3D Screensaver.scr";
    std::ofstream(standIn) << "#!/bin/sh\necho \"$@\" >> '" << (dir / "settings.txt").string() << "'\n";
    fs::permissions(standIn, fs::perms::owner_all);

    // The autorun value in another letter case counts as on.
    const std::string command = "\"" + ModulePath() + "\" /w";
    std::string upper = command;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    WriteRegistryText(true, kRunKey, "QuillmereAnimatedWallpaper", upper);

    TrayManager tray;
    if (!check(tray.Ready(), "the tray manager cannot open " + display.Name())) std::_Exit(1);
    tray.Start(600);
    const fs::path factsFile = dir / "facts";
    setenv("PROBE_FACTS", factsFile.c_str(), 1);
    auto facts = [&] { return ReadFacts(factsFile); };
    auto reaches = [&](const char* name, const char* value) {
      return Within([&] { return facts()[name] == value; });
    };

    const int code = RunProbeInProcess([&] {
      User user(display.Name(), tray);
      check(Within([&] { return tray.Docked() != 0; }), "the icon docked");
      check(reaches("running", "1"), "the wallpaper runs");
      std::vector<pt::ShownMenuItem> items = user.OpenMenu();
      check(Shows(items, MenuFor(true, false, true)), "running: " + Describe(items));
      user.Dismiss();

      items = user.OpenMenu();
      check(Shows(items, MenuFor(true, false, true)), "a dismissed menu changed nothing: " + Describe(items));
      user.Choose(1);  // Stop
      check(reaches("running", "0"), "Stop stops");

      items = user.OpenMenu();
      check(Shows(items, MenuFor(false, false, true)), "stopped: " + Describe(items));
      user.Choose(3);  // Enable sounds
      check(Within([&] { return Registry(false, kSettingsKey, "SoundsInWallpaper") == "2: 1"; }),
            "Enable sounds writes the switch");

      items = user.OpenMenu();
      check(Shows(items, MenuFor(false, true, true)), "sounds on: " + Describe(items));
      user.Choose(6);  // Run at Windows startup: off
      check(Within([&] { return Registry(true, kRunKey, "QuillmereAnimatedWallpaper").empty(); }),
            "autorun off writes the empty text");
      check(Within([&] { return AutostartEntry(dir / "config").empty(); }), "the autostart entry goes");

      items = user.OpenMenu();
      check(Shows(items, MenuFor(false, true, false)), "autorun off: " + Describe(items));
      user.Choose(6);  // on again
      check(Within([&] { return Registry(true, kRunKey, "QuillmereAnimatedWallpaper") == command; }),
            "autorun on writes the quoted command with /w: " + Registry(true, kRunKey, "QuillmereAnimatedWallpaper"));
      check(Within([&] { return !AutostartEntry(dir / "config").empty(); }), "the autostart entry appears");

      user.OpenMenu();
      user.Choose(5);  // Settings...
      check(Within([&] { return ReadAll(dir / "settings.txt") == "/c\n"; }),
            "Settings... starts the screensaver file with /c: " + ReadAll(dir / "settings.txt"));

      user.OpenMenu();
      user.Choose(1);  // Start
      check(reaches("running", "1"), "Start runs again");

      // A restarted shell: the icon comes back without a restart of the wallpaper.
      tray.Stop();
      tray.Start(600);
      check(Within([&] { return tray.Docked() != 0; }), "the icon docks at the new tray manager");
      items = user.OpenMenu();
      check(Shows(items, MenuFor(true, true, true)), "after the shell's restart: " + Describe(items));
      user.Choose(7);  // Exit
    });
    check(code == 0, "exit code " + std::to_string(code));
    const std::string log = ReadAll(systemDir / "Fellbrook.log");
    check(log.find(" - succeeded\n") != std::string::npos && log.find("Opening settings window") == std::string::npos,
          "Settings... logs its outcome alone: " + log);
    std::_Exit(failures.str().empty() ? kPassed : 1);
  });
  EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
}

// The screen's pixels in r (RGB rows), read through a connection of the test's own.
std::vector<unsigned char> ScreenPixels(Display* dpy, const RECT& r) {
  std::vector<unsigned char> rgb;
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), r.left, r.top, static_cast<unsigned>(r.right - r.left),
                            static_cast<unsigned>(r.bottom - r.top), AllPlanes, ZPixmap);
  if (!image) return rgb;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      rgb.insert(rgb.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                             static_cast<unsigned char>(p)});
    }
  XDestroyImage(image);
  return rgb;
}

// Pixels of an item's rectangle that stand out from its most common colour: its label's.
int LabelPixels(const std::vector<unsigned char>& rgb) {
  std::map<unsigned, int> counts;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) ++counts[rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]];
  if (counts.empty()) return 0;
  const unsigned background =
      std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  int standing = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const int d = std::abs(rgb[i] - static_cast<int>(background >> 16 & 0xFF)) +
                  std::abs(rgb[i + 1] - static_cast<int>(background >> 8 & 0xFF)) +
                  std::abs(rgb[i + 2] - static_cast<int>(background & 0xFF));
    standing += d > 120;
  }
  return standing;
}

// Under openbox with a bottom panel that reserves its strip, a right click on the icon at the
// panel's right end opens the menu upward above the panel, every item shown in it. A picture of
// the corner goes to test-output/wallpaper.
TEST(TrayMenu, AtABottomPanelOpensUpwardWithEveryItemShown) {
  PrivateDisplay display(true, "1280x720");
  ASSERT_TRUE(display.Ready());
  const fs::path dir = fbtest::FreshDir("tray-bottom");
  const fs::path picture = fbtest::BuildPath("test-output/wallpaper") / "tray-menu-bottom-panel.png";
  fs::create_directories(picture.parent_path());
  fs::remove(picture);
  const fbtest::ChildEnd end = fbtest::RunInChild([&] {
    setenv("DISPLAY", display.Name().c_str(), 1);
    UseFreshRoot(dir);
    std::ostringstream failures;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) {
        failures << what << "\n";
        std::fprintf(stderr, "%s\n", what.c_str());
      }
      return ok;
    };
    TrayManager tray;
    if (!check(tray.Ready(), "the tray manager cannot open " + display.Name())) std::_Exit(1);
    tray.StartAsBottomPanel();
    Display* dpy = XOpenDisplay(display.Name().c_str());
    const int workBottom = 720 - tray.Height();
    check(Within([&] {
            Atom type;
            int format;
            unsigned long count = 0, after;
            unsigned char* data = nullptr;
            long bottom = -1;
            if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_WORKAREA", False), 0, 4, False,
                                   XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
                data && count >= 4) {
              const long* area = reinterpret_cast<const long*>(data);
              bottom = area[1] + area[3];
            }
            if (data) XFree(data);
            return bottom == workBottom;
          }),
          "openbox keeps the panel's strip out of the work area");
    const fs::path factsFile = dir / "facts";
    setenv("PROBE_FACTS", factsFile.c_str(), 1);
    const int code = RunProbeInProcess([&] {
      User user(display.Name(), tray);
      check(Within([&] { return tray.Docked() != 0; }), "the icon docked");
      check(Within([&] { return ReadFacts(factsFile)["running"] == "1"; }), "the wallpaper runs");
      const std::vector<pt::ShownMenuItem> items = user.OpenMenu();
      check(Shows(items, MenuFor(true, false, false)), "the menu: " + Describe(items));
      const RECT menu = pt::OpenMenuRect();
      check(menu.bottom <= workBottom && menu.bottom <= tray.IconY() && menu.top >= 0 && menu.right <= 1280,
            "above the panel and the pointer: " + std::to_string(menu.left) + "," + std::to_string(menu.top) + " " +
                std::to_string(menu.right) + "," + std::to_string(menu.bottom));
      for (const pt::ShownMenuItem& item : items) {
        const std::string where = (item.separator ? std::string("a separator") : item.text) + " at " +
                                  std::to_string(item.rect.top) + ".." + std::to_string(item.rect.bottom) + " in " +
                                  std::to_string(menu.top) + ".." + std::to_string(menu.bottom);
        check(item.rect.top >= menu.top && item.rect.bottom <= menu.bottom && item.rect.bottom > item.rect.top,
              where + ": inside the menu");
        if (!item.separator && item.rect.bottom > item.rect.top)
          check(LabelPixels(ScreenPixels(dpy, item.rect)) > 20, where + ": its label shows");
      }
      RECT corner{std::max(0L, static_cast<long>(menu.left) - 40), std::max(0L, static_cast<long>(menu.top) - 40),
                  1280, 720};
      const std::vector<unsigned char> rgb = ScreenPixels(dpy, corner);
      const int w = corner.right - corner.left, h = corner.bottom - corner.top;
      check(!rgb.empty() && stbi_write_png(picture.c_str(), w, h, 3, rgb.data(), w * 3) != 0,
            "the picture " + picture.string());
      user.Dismiss();
      user.OpenMenu();
      user.Choose(7);  // Exit
    });
    XCloseDisplay(dpy);
    check(code == 0, "exit code " + std::to_string(code));
    std::_Exit(failures.str().empty() ? kPassed : 1);
  });
  EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
  EXPECT_TRUE(fs::exists(picture));
}

// A screensaver's start pauses the wallpaper and its end resumes it; another program's
// wallpaper stops it with the notice; another instance's quit request closes it while stopped.
TEST(RunControl, PauseResumeWallpaperChangeAndQuit) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  const fs::path dir = fbtest::FreshDir("control");
  const fbtest::ChildEnd end = fbtest::RunInChild([&] {
    setenv("DISPLAY", display.Name().c_str(), 1);
    UseFreshRoot(dir);
    std::ostringstream failures;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) {
        failures << what << "\n";
        std::fprintf(stderr, "%s\n", what.c_str());  // seen even when the child has to be ended
      }
      return ok;
    };
    TrayManager tray;
    if (!check(tray.Ready(), "the tray manager cannot open " + display.Name())) std::_Exit(1);
    tray.Start(600);
    const fs::path factsFile = dir / "facts";
    setenv("PROBE_FACTS", factsFile.c_str(), 1);
    auto reaches = [&](const char* name, const char* value) {
      return Within([&] { return ReadFacts(factsFile)[name] == value; });
    };
    const int code = RunProbeInProcess([&] {
      check(reaches("running", "1"), "the wallpaper runs");
      HoldScreensaverMutex(true);
      check(SetNamedEvent("Quillmere Animated Wallpaper pause event"), "the pause event exists");
      check(reaches("paused", "1") && ReadFacts(factsFile)["running"] == "0", "a screensaver's start pauses");
      HoldScreensaverMutex(false);
      check(reaches("paused", "0") && reaches("running", "1"), "its end resumes");

      WriteRegistryText(true, "Control Panel\\Desktop", "WallPaper", "Z:\\home\\user\\lake.png");
      check(reaches("running", "0"), "another wallpaper stops the animated one");
      check(Within([&] { return tray.Balloon() == "Fellbrook 3D Animated Wallpaper\nWallpaper has been stopped."; }),
            "with the notice: " + tray.Balloon());
      check(SetNamedEvent("Quillmere Animated Wallpaper event"), "the quit event exists");
    });
    check(code == 0, "exit code " + std::to_string(code));
    check(ReadRegistryText(true, "Control Panel\\Desktop", "WallPaper") == "Z:\\home\\user\\lake.png",
          "the new wallpaper stays");
    std::_Exit(failures.str().empty() ? kPassed : 1);
  });
  EXPECT_TRUE(end.bEnded) << "a stopped wallpaper closes on the quit event";
  EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
}

// Without power notifications the wallpaper polls the monitor device: rendering stops while the
// monitor is off and comes back with it, each change logged.
TEST(RunControl, MonitorPowerPollStopsAndResumesRendering) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  const fs::path dir = fbtest::FreshDir("power");
  const fbtest::ChildEnd end = fbtest::RunInChild([&] {
    setenv("DISPLAY", display.Name().c_str(), 1);
    setenv("QUILLMERE_POWER_NOTIFICATIONS", "off", 1);
    UseFreshRoot(dir);
    std::ostringstream failures;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) {
        failures << what << "\n";
        std::fprintf(stderr, "%s\n", what.c_str());
      }
      return ok;
    };
    bool bMonitorOn = true;
    UseMonitorSwitch(&bMonitorOn);
    const fs::path factsFile = dir / "facts";
    setenv("PROBE_FACTS", factsFile.c_str(), 1);
    const fs::path log = dir / "quillmere" / "drive_c" / "Windows" / "System32" / "Fellbrook.log";
    auto reaches = [&](const char* name, const char* value) {
      return Within([&] { return ReadFacts(factsFile)[name] == value; });
    };
    auto logged = [&](const char* line) {
      return Within([&] { return ReadAll(log).find(line) != std::string::npos; });
    };
    const int code = RunProbeInProcess([&] {
      check(reaches("running", "1"), "the wallpaper runs");
      check(logged("Register power setting notifications FAILED"), "notifications refused");
      check(logged("Get monitor device handle SUCCESSFUL"), "the monitor device opened");
      __atomic_store_n(&bMonitorOn, false, __ATOMIC_SEQ_CST);
      check(reaches("running", "0") && logged("GetDevicePowerState: Monitor Off"), "monitor off stops rendering");
      __atomic_store_n(&bMonitorOn, true, __ATOMIC_SEQ_CST);
      check(reaches("running", "1") && logged("GetDevicePowerState: Monitor On"), "monitor on renders again");
      check(SetNamedEvent("Quillmere Animated Wallpaper event"), "the quit event exists");
    });
    check(code == 0, "exit code " + std::to_string(code));
    std::_Exit(failures.str().empty() ? kPassed : 1);
  });
  EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
}

// A tray manager whose display cannot be opened says so and does nothing, for the test to fail on.
TEST(TrayManagerWithoutADisplay, IsNotReadyAndDocksNothing) {
  TrayManager tray(":64999");
  EXPECT_FALSE(tray.Ready());
  tray.Start(600);
  tray.Stop();
  EXPECT_EQ(tray.Docked(), 0u);
}

}  // namespace
}  // namespace wallpaper
