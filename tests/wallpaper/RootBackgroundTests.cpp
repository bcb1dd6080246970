// The user's root background while a wallpaper covers the root, on the real root of an X server
// of each test's own: kept (a setter's pixmap, or a plain colour) in a locked file, given back
// exactly when the wallpaper stops, at exit and, after a kill, by the next start; another
// program's background taken as the user's new one. The layer runs in forked children that
// cover the root as the overlay does; the test looks from outside.

#include "Desktop.h"

#include <sys/file.h>

#include "ForkedChild.h"
#include "Platform/RootBackground.h"
#include "Platform/Win32.h"
#include "TrayManager.h"

namespace wallpaper {
namespace {

constexpr uint32_t kFrame = 0xC83C28;
constexpr uint32_t kUserColor = 0x1E3C5A;

// The user's picture: four colours in bands, so a shifted or partial put-back shows.
uint32_t UserPixel(int x, int y) {
  static const uint32_t bands[4] = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  return bands[(x / 97 + y / 61) % 4] + static_cast<uint32_t>((x + y) % 7);
}

Pixmap PixmapOf(Display* dpy, Window root, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Pixmap p = 0;
  if (XGetWindowProperty(dpy, root, XInternAtom(dpy, name, False), 0, 1, False, XA_PIXMAP, &type, &format, &count,
                         &after, &data) == Success &&
      data && count == 1)
    p = static_cast<Pixmap>(*reinterpret_cast<const long*>(data));
  if (data) XFree(data);
  return p;
}

bool PixmapExists(Display* dpy, Pixmap p) {
  XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window root;
  int x, y;
  unsigned w, h, b, d;
  bool ok = XGetGeometry(dpy, p, &root, &x, &y, &w, &h, &b, &d) != 0;
  XSync(dpy, False);
  XSetErrorHandler(old);
  return ok;
}

// Sets a background as background setters do: a pixmap on a connection of its own, retained,
// named in both properties; the previous setter's pixmap freed when both properties named it.
// The wallpaper covers the root the same way, keeping the previous pixmap (bFreePrevious false).
Pixmap SetBackgroundLikeASetter(const std::string& name, uint32_t (*pixel)(int, int), bool bFreePrevious = true) {
  Display* dpy = XOpenDisplay(name.c_str());
  const Window root = DefaultRootWindow(dpy);
  const int w = DisplayWidth(dpy, 0), h = DisplayHeight(dpy, 0);
  const Pixmap old = PixmapOf(dpy, root, "_XROOTPMAP_ID");
  if (bFreePrevious && old && old == PixmapOf(dpy, root, "ESETROOT_PMAP_ID")) {
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XKillClient(dpy, old);
    XSync(dpy, False);
    XSetErrorHandler(previous);
  }
  const Pixmap p = XCreatePixmap(dpy, root, static_cast<unsigned>(w), static_cast<unsigned>(h), 24);
  XImage* image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) XPutPixel(image, x, y, pixel(x, y));
  GC gc = XCreateGC(dpy, p, 0, nullptr);
  XPutImage(dpy, p, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XDestroyImage(image);
  XFreeGC(dpy, gc);
  long value = static_cast<long>(p);
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
    XChangeProperty(dpy, root, XInternAtom(dpy, name, False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  XSetWindowBackgroundPixmap(dpy, root, p);
  XClearWindow(dpy, root);
  XSetCloseDownMode(dpy, RetainPermanent);
  XCloseDisplay(dpy);
  return p;
}

// Whether the root shows pixel() everywhere on a grid of points (below a tray manager's row).
bool RootShows(const PrivateDisplay& display, uint32_t (*pixel)(int, int)) {
  for (int y = 40; y < 480; y += 37)
    for (int x = 5; x < 640; x += 41)
      if ((display.Pixel(x, y) & 0xFFFFFF) != pixel(x, y)) return false;
  return true;
}

uint32_t UserColor(int, int) { return kUserColor; }
uint32_t FrameColor(int, int) { return kFrame; }

// The layer's side, in a forked child: its own root, the display, steps the test releases.
struct Child {
  Child(const PrivateDisplay& display, const fs::path& root) : root(root), display(display.Name()) {}

  void Use() const {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QUILLMERE_ROOT", root.c_str(), 1);
  }
  void Say(const std::string& what) const { std::ofstream(root / what) << "1"; }
  bool Heard(const std::string& what) const {
    return fbtest::WaitUntil([&] { return fs::exists(root / what); });
  }
  // Covers the root as the overlay does: the user's background kept first, then a pixmap of
  // the frame's colour made the root's background and noted.
  Pixmap Cover() const {
    if (!platform::SaveUserBackground()) _exit(20);
    const Pixmap p = SetBackgroundLikeASetter(display, FrameColor, false);
    platform::NoteOwnRootBackground(p);
    return p;
  }
  // Frees the covering pixmap, as the overlay does once nothing names it.
  void Free(Pixmap p) const {
    Display* dpy = XOpenDisplay(display.c_str());
    XKillClient(dpy, p);
    XCloseDisplay(dpy);
    platform::NoteOwnRootBackground(0);
  }

  fs::path root;
  std::string display;
};

fs::path KeptFile(const fs::path& root) { return root / "wallpaper" / "root background"; }

TEST(RootBackground, TheUsersBackgroundComesBackExactlyWhenTheWallpaperStopsAndAtExit) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  const Pixmap user = SetBackgroundLikeASetter(display.Name(), UserPixel);
  ASSERT_TRUE(RootShows(display, UserPixel));
  const Child child(display, fbtest::FreshDir("root"));

  fbtest::ForkedChild layer([&] {
    child.Use();
    const Pixmap first = child.Cover();
    child.Say("shown");
    if (!child.Heard("stop")) _exit(11);
    platform::RestoreUserBackground();
    child.Free(first);
    child.Say("stopped");
    if (!child.Heard("start")) _exit(13);
    child.Cover();
    child.Say("started");
    if (!child.Heard("exit")) _exit(15);
    std::exit(0);  // through the exit handlers
  });

  ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(child.root / "shown"); }));
  const Pixmap own = PixmapOf(display.Dpy(), display.Root(), "_XROOTPMAP_ID");
  EXPECT_NE(own, user);
  EXPECT_TRUE(RootShows(display, FrameColor));
  EXPECT_TRUE(fs::exists(KeptFile(child.root)));
  {
    const int fd = open(KeptFile(child.root).c_str(), O_RDONLY);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the keeping process holds the file locked";
    close(fd);
  }

  child.Say("stop");
  ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(child.root / "stopped"); }));
  EXPECT_EQ(PixmapOf(display.Dpy(), display.Root(), "_XROOTPMAP_ID"), user);
  EXPECT_EQ(PixmapOf(display.Dpy(), display.Root(), "ESETROOT_PMAP_ID"), user);
  EXPECT_TRUE(RootShows(display, UserPixel));
  EXPECT_FALSE(fs::exists(KeptFile(child.root)));

  child.Say("start");
  ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(child.root / "started"); }));
  EXPECT_TRUE(RootShows(display, FrameColor));
  child.Say("exit");
  const fbtest::ChildEnd end = layer.Wait();
  EXPECT_EQ(end.nExitCode, 0) << end.stderrText;
  EXPECT_EQ(PixmapOf(display.Dpy(), display.Root(), "_XROOTPMAP_ID"), user) << "given back at exit";
  EXPECT_EQ(PixmapOf(display.Dpy(), display.Root(), "ESETROOT_PMAP_ID"), user);
  EXPECT_TRUE(RootShows(display, UserPixel));
  EXPECT_FALSE(fs::exists(KeptFile(child.root)));
}

// The user's pixmap freed meanwhile: the kept picture comes back in a new one.
TEST(RootBackground, AFreedUserPixmapComesBackFromTheKeptPicture) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  const Pixmap user = SetBackgroundLikeASetter(display.Name(), UserPixel);
  const Child child(display, fbtest::FreshDir("root"));
  fbtest::ForkedChild layer([&] {
    child.Use();
    const Pixmap own = child.Cover();
    child.Say("shown");
    if (!child.Heard("stop")) _exit(11);
    platform::RestoreUserBackground();
    child.Free(own);
  });
  ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(child.root / "shown"); }));
  XKillClient(display.Dpy(), user);
  XSync(display.Dpy(), False);
  ASSERT_FALSE(PixmapExists(display.Dpy(), user));
  child.Say("stop");
  const fbtest::ChildEnd end = layer.Wait();
  EXPECT_EQ(end.nExitCode, 0) << end.stderrText;
  // A new pixmap, which may well have the freed one's number: the server hands numbers out again.
  const Pixmap back = PixmapOf(display.Dpy(), display.Root(), "_XROOTPMAP_ID");
  EXPECT_TRUE(PixmapExists(display.Dpy(), back)) << "kept by the server for whoever reads it";
  EXPECT_EQ(PixmapOf(display.Dpy(), display.Root(), "ESETROOT_PMAP_ID"), back);
  EXPECT_TRUE(RootShows(display, UserPixel));
}

TEST(RootBackground, AKilledRenderersBackgroundComesBackAtTheNextStart) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  display.SetRootColor(kUserColor);  // no setter's properties: a plain colour
  Sandbox box(display);
  const Child child(display, box.root);

  fbtest::ForkedChild killed([&] {
    child.Use();
    child.Cover();
    child.Say("shown");
    if (!child.Heard("kill")) _exit(11);
    raise(SIGKILL);
  });
  ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(child.root / "shown"); }));
  const Pixmap own = PixmapOf(display.Dpy(), display.Root(), "_XROOTPMAP_ID");
  ASSERT_NE(own, 0u);

  // Another start while the keeper lives leaves its background alone.
  fbtest::ForkedChild early([&] {
    child.Use();
    _exit(platform::RestoreLeftUserBackground() ? 1 : 0);
  });
  EXPECT_EQ(early.Wait().nExitCode, 0);
  EXPECT_EQ(PixmapOf(display.Dpy(), display.Root(), "_XROOTPMAP_ID"), own);

  child.Say("kill");
  EXPECT_EQ(killed.Wait().nSignal, SIGKILL);
  // The server keeps the killed renderer's pixmap: the root still shows its frame.
  EXPECT_TRUE(PixmapExists(display.Dpy(), own));
  EXPECT_TRUE(RootShows(display, FrameColor));
  EXPECT_TRUE(fs::exists(KeptFile(box.root)));

  // The next renderer start, in wallpaper mode (composition: it never covers the root itself).
  Renderer next(box, "next", {"/w"});
  ASSERT_TRUE(next.Reaches("frames", "1")) << next.Output();
  EXPECT_FALSE(fs::exists(KeptFile(box.root)));
  EXPECT_EQ(PixmapOf(display.Dpy(), display.Root(), "_XROOTPMAP_ID"), 0u);
  EXPECT_EQ(PixmapOf(display.Dpy(), display.Root(), "ESETROOT_PMAP_ID"), 0u);
  EXPECT_FALSE(PixmapExists(display.Dpy(), own)) << "the killed renderer's pixmap is freed";
  next.Kill();
  EXPECT_TRUE(fbtest::WaitUntil([&] { return RootShows(display, UserColor); }))
      << std::hex << display.Pixel(100, 100);
}

// A window of the child's own that notes WM_SETTINGCHANGE for the wallpaper.
bool g_bWallpaperChange = false;
LRESULT CALLBACK NoteChange(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER) g_bWallpaperChange = true;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(RootBackground, AnotherProgramsBackgroundIsTheUsersNewOne) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  SetBackgroundLikeASetter(display.Name(), UserPixel);
  const Child child(display, fbtest::FreshDir("root"));

  fbtest::ForkedChild layer([&] {
    child.Use();
    WNDCLASSA wc{};
    wc.lpfnWndProc = NoteChange;
    wc.lpszClassName = "RootBackgroundTest";
    RegisterClassA(&wc);
    CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    const Pixmap own = child.Cover();
    child.Say("shown");
    if (!child.Heard("set")) _exit(11);
    // The overlay's next frame finds the root named another pixmap.
    Display* dpy = XOpenDisplay(child.display.c_str());
    if (PixmapOf(dpy, DefaultRootWindow(dpy), "_XROOTPMAP_ID") == own) _exit(12);
    XCloseDisplay(dpy);
    platform::TakeForeignBackground();
    if (g_bWallpaperChange) _exit(13);  // posted, not handled within the call
    const bool bNoticed = fbtest::WaitUntil([] {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      return g_bWallpaperChange;
    });
    if (!bNoticed) _exit(14);
    char name[MAX_PATH] = {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, name, 0);
    std::ofstream(child.root / "wallpaper name") << name;
    platform::RestoreUserBackground();  // the wallpaper stops: nothing goes back over it
    std::exit(0);
  });
  ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(child.root / "shown"); }));
  const Pixmap theirs = SetBackgroundLikeASetter(display.Name(), UserColor);
  child.Say("set");
  const fbtest::ChildEnd end = layer.Wait();
  EXPECT_EQ(end.nExitCode, 0) << "signal " << end.nSignal << ": " << end.stderrText;
  char expected[64];
  std::snprintf(expected, sizeof expected, "X root pixmap 0x%lx", theirs);
  EXPECT_EQ(ReadAll(child.root / "wallpaper name"), expected);
  EXPECT_EQ(PixmapOf(display.Dpy(), display.Root(), "_XROOTPMAP_ID"), theirs);
  EXPECT_EQ(PixmapOf(display.Dpy(), display.Root(), "ESETROOT_PMAP_ID"), theirs);
  EXPECT_TRUE(RootShows(display, UserColor)) << "the new background stays after the stop and the exit";
  EXPECT_FALSE(fs::exists(KeptFile(child.root)));
}

// In composition mode the wallpaper's desktop window covers the root: a background set
// meanwhile stops it with the notice, and shows once it is gone.
TEST(RootBackground, AnotherProgramsBackgroundStopsTheCompositionWallpaper) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  display.SetRootColor(kUserColor);
  fbtest::TrayManager tray(display.Name().c_str());
  ASSERT_TRUE(tray.Ready()) << "the tray manager cannot open " << display.Name();
  tray.Start(600);
  Sandbox box(display);
  Renderer wallpaper(box, "wallpaper", {"/w"});
  ASSERT_TRUE(wallpaper.Reaches("frames", "1")) << wallpaper.Output();
  ASSERT_EQ(wallpaper.Facts()["composition"], "1");
  ASSERT_TRUE(wallpaper.Reaches("running", "1"));
  ASSERT_TRUE(fbtest::WaitUntil([&] { return tray.Docked() != 0; }));

  SetBackgroundLikeASetter(display.Name(), UserPixel);
  EXPECT_TRUE(wallpaper.Reaches("running", "0")) << ReadAll(box.Log());
  EXPECT_TRUE(fbtest::WaitUntil([&] { return tray.Balloon() == "Fellbrook 3D Animated Wallpaper\nWallpaper has been stopped."; }))
      << tray.Balloon();
  EXPECT_TRUE(fbtest::WaitUntil([&] { return RootShows(display, UserPixel); })) << "the stopped wallpaper uncovers it";
  wallpaper.Kill();
  EXPECT_TRUE(RootShows(display, UserPixel));
}

}  // namespace
}  // namespace wallpaper
