// A wallpaper renderer in overlay mode killed (SIGKILL: nothing of its own runs) leaves the
// desktop settings it took: the settings dialog opened and closed after it writes nothing, and
// the next start of a renderer, in either mode, gives the user's wallpaper, style and
// background colour back, and the root's background, with no record of them left behind.

#include "Desktop.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>

namespace wallpaper {
namespace {

constexpr uint32_t kUserBackground = 0x1E3C5A;

// The registry tool's listing of a key (empty when it has none).
std::string Query(const Sandbox& box, const std::string& key) {
  const fs::path out = box.dir / "query.out";
  const pid_t pid = box.Start(fbtest::BuildPath("bin/fellbrook-reg"), {"query", key}, {}, out);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  // The values alone: a key emptied lists as one that is absent.
  std::string values;
  std::istringstream in(ReadAll(out));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("    ", 0) == 0) values += line + "\n";
  return values;
}

// Everything a renderer or the dialog may write outside the settings key: the desktop settings,
// the record of the user's ones, the autorun value and the autostart entries.
std::string Written(const Sandbox& box) {
  std::string all;
  for (const char* key : {"HKCU\\Control Panel\\Desktop", "HKCU\\Control Panel\\Colors",
                          "HKCU\\Software\\Quillmere\\Wallpaper saved desktop",
                          "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"})
    all += std::string("[") + key + "]\n" + Query(box, key);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(box.dir / "config" / "autostart", ec))
    all += entry.path().filename().string() + ":\n" + ReadAll(entry.path());
  return all;
}

// Whether a viewable top-level window titled with the product's name is shown.
Window ProductWindow(const PrivateDisplay& display) {
  for (Window w : display.RootChildren()) {
    char* name = nullptr;
    const bool match = display.Viewable(w) && XFetchName(display.Dpy(), w, &name) && name &&
                       std::strncmp(name, "Fellbrook 3D Screensaver", 24) == 0;
    if (name) XFree(name);
    if (match) return w;
  }
  return 0;
}

// The settings dialog of the screensaver file opened and closed with Esc (Cancel).
void OpenAndCancelSettings(const PrivateDisplay& display, const Sandbox& box) {
  const fs::path systemDir = box.root / "drive_c" / "Windows" / "System32";
  fs::create_directories(systemDir);
  const fs::path screensaver = systemDir / "Fellbrook 3D Screensaver.scr";
  fs::copy_file(fbtest::BuildPath("bin/Fellbrook 3D Screensaver.scr"), screensaver, fs::copy_options::overwrite_existing);
  pid_t saver = box.Start(screensaver, {"/c"}, {}, box.dir / "saver.out");
  int status = 0;
  auto running = [&] { return waitpid(saver, &status, WNOHANG) == 0; };
  Window dialog = 0;
  ASSERT_TRUE(fbtest::WaitUntil([&] { return (dialog = ProductWindow(display)) != 0 || !running(); }));
  ASSERT_NE(dialog, 0u) << ReadAll(box.dir / "saver.out");
  const KeyCode escape = XKeysymToKeycode(display.Dpy(), XK_Escape);
  // Pressed until it is taken: the dialog may not have the keyboard focus at once.
  bool ended = false;
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSetInputFocus(display.Dpy(), dialog, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display.Dpy(), escape, True, 0);
    XTestFakeKeyEvent(display.Dpy(), escape, False, 0);
    XSync(display.Dpy(), False);
    XSetErrorHandler(old);
    return ended = fbtest::WaitUntil([&] { return !running(); }, std::chrono::milliseconds(500));
  }));
  if (!ended) EndChild(saver);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(box.dir / "saver.out");
}

TEST(KilledOverlayWallpaper, TheDialogWritesNothingAndTheNextStartGivesTheUsersDesktopBack) {
  const struct Row {
    const char* name;
    std::vector<std::string> args;
  } rows[] = {{"screensaver", {}}, {"wallpaper", {"/w"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PrivateDisplay display(false, "640x480");
    ASSERT_TRUE(display.Ready());
    const Pixmap user = SetUserPixmap(display, kUserBackground);
    Sandbox box(display);
    box.Reg("HKCU\\Control Panel\\Desktop", "WallPaper", "Z:\\home\\user\\Pictures\\lake.jpg");
    box.Reg("HKCU\\Control Panel\\Desktop", "WallpaperStyle", "10");
    box.Reg("HKCU\\Control Panel\\Colors", "Background", "30 60 90");
    const std::string before = Written(box);
    {
      Renderer killed(box, "killed", {"/w", "/a"}, {"QUILLMERE_COMPOSITION=off"});
      ASSERT_TRUE(killed.Reaches("frames", "1")) << killed.Output() << ReadAll(box.Log());
      ASSERT_EQ(killed.Facts()["composition"], "0");
      ASSERT_TRUE(fbtest::WaitUntil([&] { return RootPixmap(display) != user; }));
      killed.Kill();
    }
    const std::string left = Written(box);
    ASSERT_NE(left.find("Background.bmp"), std::string::npos) << "the overlay's picture is the wallpaper\n" << left;

    OpenAndCancelSettings(display, box);
    EXPECT_EQ(Written(box), left) << "the settings dialog wrote outside the settings key";

    Renderer next(box, "next", row.args,
                  {"QUILLMERE_COMPOSITION=off", "PROBE_COMMANDS=" + (box.dir / "commands").string()});
    ASSERT_TRUE(next.Reaches("frames", "1")) << next.Output() << ReadAll(box.Log());
    if (row.args.empty()) {
      next.Kill();  // a screensaver gave them back before its first frame
    } else {
      // The wallpaper takes the desktop again; the tray's Exit gives the user's one back.
      std::ofstream(box.dir / "commands.part") << 1001 << "\n";
      fs::rename(box.dir / "commands.part", box.dir / "commands");
      ASSERT_TRUE(next.Wait()) << next.Output();
    }
    const std::string after = Written(box);
    // The autorun value and entry that the killed wallpaper's /a wrote are the user's choice.
    const std::string autorun = left.substr(left.find("[HKCU\\Software\\Microsoft"));
    EXPECT_EQ(after.substr(0, after.find("[HKCU\\Software\\Microsoft")),
              before.substr(0, before.find("[HKCU\\Software\\Microsoft")));
    EXPECT_EQ(after.substr(after.find("[HKCU\\Software\\Microsoft")), autorun);
    EXPECT_TRUE(fbtest::WaitUntil([&] {
      return RootPixmap(display) == user && Near(display.Pixel(100, 100), kUserBackground, 0);
    })) << std::hex << display.Pixel(100, 100);
  }
}

}  // namespace
}  // namespace wallpaper
