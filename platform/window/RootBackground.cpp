// The user's root background, kept in a locked file while a wallpaper covers the root.

#include "Platform/RootBackground.h"

#include "Platform/Locations.h"
#include "Platform/SystemParameters.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace platform {

namespace {

namespace fs = std::filesystem;

const char kRootPmap[] = "_XROOTPMAP_ID";
const char kSetRootPmap[] = "ESETROOT_PMAP_ID";
// The pixmap a process of the layer made the root's background, so that a later start frees a
// killed renderer's one.
const char kOwnPmap[] = "_QUILLMERE_BACKGROUND_PMAP";
const char kMagic[] = "quillmere root background 1";

// The user's background as kept.
struct Kept {
  std::string display;
  unsigned long rootPmap = 0, setRootPmap = 0;  // 0: the property is absent
  bool hasColor = false;
  unsigned long color = 0;  // pixel value of an uncovered part of the root
  // The picture of rootPmap, as XGetImage gave it (ZPixmap).
  int width = 0, height = 0, depth = 0, bytesPerLine = 0, bitsPerPixel = 0;
  std::string pixels;
};

struct State {
  std::mutex lock;
  int keptFd = -1;  // the locked file while this process keeps the user's background
  fs::path keptPath;
  Kept kept;
};

State& S() {
  static auto* s = new State;
  return *s;
}

fs::path KeptFile() { return QuillmereRoot() / "wallpaper" / "root background"; }

Display* Dpy() { return XDisplay(); }
::Window Root() { return XRoot(); }

unsigned long RootLong(const char* name) {
  std::vector<unsigned long> v = win::LongProperty(Root(), name);
  return v.empty() ? 0 : v[0];
}

void SetRootPixmapProperty(const char* name, unsigned long pixmap) {
  if (!pixmap) {
    XDeleteProperty(Dpy(), Root(), XAtom(name));
    return;
  }
  long value = static_cast<long>(pixmap);
  XChangeProperty(Dpy(), Root(), XAtom(name), XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value),
                  1);
}

bool PixmapGeometry(unsigned long pixmap, int* width, int* height, int* depth) {
  if (!pixmap) return false;
  XErrorTrap trap;
  ::Window root;
  int x, y;
  unsigned w = 0, h = 0, border, d = 0;
  const bool ok = XGetGeometry(Dpy(), pixmap, &root, &x, &y, &w, &h, &border, &d) && !trap.Failed();
  if (!ok) return false;
  *width = static_cast<int>(w), *height = static_cast<int>(h), *depth = static_cast<int>(d);
  return true;
}

// The picture of a pixmap into k (nothing when it cannot be read).
void ReadPicture(unsigned long pixmap, Kept& k) {
  int w, h, d;
  if (!PixmapGeometry(pixmap, &w, &h, &d)) return;
  XErrorTrap trap;
  XImage* image = XGetImage(Dpy(), pixmap, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image || trap.Failed()) {
    if (image) XDestroyImage(image);
    return;
  }
  k.width = w, k.height = h, k.depth = d;
  k.bytesPerLine = image->bytes_per_line;
  k.bitsPerPixel = image->bits_per_pixel;
  k.pixels.assign(image->data, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h));
  XDestroyImage(image);
}

// The colour of a point of the root that no viewable window covers, when there is one.
bool UncoveredColor(unsigned long* color) {
  Display* dpy = Dpy();
  const int width = DisplayWidth(dpy, DefaultScreen(dpy)), height = DisplayHeight(dpy, DefaultScreen(dpy));
  std::vector<XRectangle> covered;
  for (::Window child : win::XChildren(Root())) {
    XErrorTrap trap;
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, child, &a) && !trap.Failed() && a.map_state == IsViewable && a.c_class == InputOutput)
      covered.push_back({static_cast<short>(a.x), static_cast<short>(a.y),
                         static_cast<unsigned short>(a.width + 2 * a.border_width),
                         static_cast<unsigned short>(a.height + 2 * a.border_width)});
  }
  constexpr int kSteps = 32;
  for (int j = 0; j <= kSteps; ++j)
    for (int i = 0; i <= kSteps; ++i) {
      const int x = std::min(width - 1, i * width / kSteps), y = std::min(height - 1, j * height / kSteps);
      bool hidden = false;
      for (const XRectangle& r : covered)
        if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) hidden = true;
      if (hidden) continue;
      XErrorTrap trap;
      XImage* image = XGetImage(dpy, Root(), x, y, 1, 1, AllPlanes, ZPixmap);
      if (!image || trap.Failed()) {
        if (image) XDestroyImage(image);
        return false;
      }
      *color = XGetPixel(image, 0, 0);
      XDestroyImage(image);
      return true;
    }
  return false;
}

Kept ReadCurrent() {
  Kept k;
  k.display = DisplayString(Dpy());
  k.rootPmap = RootLong(kRootPmap);
  k.setRootPmap = RootLong(kSetRootPmap);
  if (k.rootPmap) ReadPicture(k.rootPmap, k);
  if (k.pixels.empty()) k.hasColor = UncoveredColor(&k.color);
  return k;
}

std::string Serialize(const Kept& k) {
  std::ostringstream out;
  out << kMagic << "\n"
      << "display " << k.display << "\n"
      << "pixmaps " << k.rootPmap << " " << k.setRootPmap << "\n"
      << "color " << (k.hasColor ? 1 : 0) << " " << k.color << "\n"
      << "picture " << k.width << " " << k.height << " " << k.depth << " " << k.bytesPerLine << " " << k.bitsPerPixel
      << " " << k.pixels.size() << "\n";
  return out.str() + k.pixels;
}

bool Parse(const std::string& text, Kept& k) {
  std::istringstream in(text);
  std::string line, word;
  if (!std::getline(in, line) || line != kMagic) return false;
  if (!std::getline(in, line) || line.rfind("display ", 0) != 0) return false;
  k.display = line.substr(8);
  size_t bytes = 0;
  int hasColor = 0;
  in >> word >> k.rootPmap >> k.setRootPmap;
  in >> word >> hasColor >> k.color;
  in >> word >> k.width >> k.height >> k.depth >> k.bytesPerLine >> k.bitsPerPixel >> bytes;
  if (!in || in.get() != '\n') return false;
  k.hasColor = hasColor != 0;
  const size_t at = static_cast<size_t>(in.tellg());
  if (at > text.size() || text.size() - at != bytes) return false;
  if (bytes && (k.width <= 0 || k.height <= 0 || static_cast<size_t>(k.bytesPerLine) * static_cast<size_t>(k.height) != bytes))
    return false;
  k.pixels = text.substr(at);
  return true;
}

// The file lies in place complete and locked, or not at all.
int WriteKept(const Kept& k, const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path temp = file.parent_path() / (".root background " + std::to_string(getpid()));
  const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const std::string data = Serialize(k);
  bool ok = flock(fd, LOCK_EX) == 0;
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0 && rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    std::fprintf(stderr, "Root background: cannot keep the user's background in %s\n", file.c_str());
    unlink(temp.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

// Removes the file behind a locked descriptor, when it is still that file.
void DropKept(int fd, const fs::path& file) {
  struct stat held{}, named{};
  if (fstat(fd, &held) == 0 && stat(file.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
      held.st_dev == named.st_dev)
    unlink(file.c_str());
  close(fd);
}

// A pixmap of the root's depth on a connection of its own, kept by the server after that
// connection closes; filled by fill on that connection. 0 on failure.
template <class Fill>
Pixmap RetainedPixmap(int width, int height, Fill&& fill) {
  Display* own = XOpenDisplay(DisplayString(Dpy()));
  if (!own) return 0;
  const int screen = DefaultScreen(own);
  const Pixmap pixmap = XCreatePixmap(own, RootWindow(own, screen), static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), static_cast<unsigned>(DefaultDepth(own, screen)));
  GC gc = XCreateGC(own, pixmap, 0, nullptr);
  fill(own, pixmap, gc);
  XFreeGC(own, gc);
  XSetCloseDownMode(own, RetainPermanent);
  XSync(own, False);
  XCloseDisplay(own);
  return pixmap;
}

// Frees a pixmap retained by a connection that is gone (with what else that connection left).
void FreeRetained(unsigned long pixmap) {
  if (!pixmap) return;
  XErrorTrap trap;
  XKillClient(Dpy(), pixmap);
  trap.Failed();
}

bool SamePicture(unsigned long pixmap, const Kept& k) {
  Kept now;
  ReadPicture(pixmap, now);
  return now.width == k.width && now.height == k.height && now.depth == k.depth && now.pixels == k.pixels;
}

// Makes k the root's background again. The user's pixmap is taken again while it still holds
// the picture; otherwise a new one gets it.
void Apply(const Kept& k) {
  Display* dpy = Dpy();
  if (k.rootPmap && !k.pixels.empty()) {
    unsigned long root = k.rootPmap, setRoot = k.setRootPmap;
    if (!SamePicture(k.rootPmap, k)) {
      root = setRoot = RetainedPixmap(k.width, k.height, [&](Display* own, Pixmap p, GC gc) {
        XImage* image = XCreateImage(own, DefaultVisual(own, DefaultScreen(own)), static_cast<unsigned>(k.depth), ZPixmap,
                                     0, const_cast<char*>(k.pixels.data()), static_cast<unsigned>(k.width),
                                     static_cast<unsigned>(k.height), 32, k.bytesPerLine);
        if (!image) return;
        XPutImage(own, p, gc, image, 0, 0, 0, 0, static_cast<unsigned>(k.width), static_cast<unsigned>(k.height));
        image->data = nullptr;
        XDestroyImage(image);
      });
    }
    XErrorTrap trap;
    if (root) XSetWindowBackgroundPixmap(dpy, Root(), root);
    SetRootPixmapProperty(kRootPmap, root);
    SetRootPixmapProperty(kSetRootPmap, setRoot);
  } else {
    XErrorTrap trap;
    // Properties that named no readable picture are put back as they were.
    SetRootPixmapProperty(kRootPmap, k.rootPmap);
    SetRootPixmapProperty(kSetRootPmap, k.setRootPmap);
    if (k.hasColor) XSetWindowBackground(dpy, Root(), k.color);
    else XSetWindowBackgroundPixmap(dpy, Root(), None);
  }
  XClearWindow(dpy, Root());
}

void RestoreLocked(State& s) {
  if (!Dpy() || s.keptFd < 0) return;
  Apply(s.kept);
  XSync(Dpy(), False);
  DropKept(s.keptFd, s.keptPath);
  s.keptFd = -1;
  s.kept = Kept{};
}

// Restores a left file; false when there is none, it is still held, or it is another display's.
bool RestoreLeftLocked() {
  const fs::path file = KeptFile();
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held{}, named{};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 || stat(file.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino) {
    close(fd);
    return false;
  }
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  Kept k;
  if (!Parse(text, k)) {
    std::fprintf(stderr, "Root background: %s is damaged; dropped\n", file.c_str());
    DropKept(fd, file);
    return false;
  }
  if (k.display != DisplayString(Dpy())) {
    close(fd);
    return false;
  }
  // The gone process's pixmap, when it noted one; a background set after it stays.
  const unsigned long left = RootLong(kOwnPmap), now = RootLong(kRootPmap);
  if (!left || now == left || now == k.rootPmap) Apply(k);
  if (left && left != k.rootPmap && left != k.setRootPmap) FreeRetained(left);
  XDeleteProperty(Dpy(), Root(), XAtom(kOwnPmap));
  XSync(Dpy(), False);
  DropKept(fd, file);
  return true;
}

bool KeepLocked(State& s) {
  if (s.keptFd >= 0) return true;
  RestoreLeftLocked();
  Kept k = ReadCurrent();
  const fs::path file = KeptFile();
  const int fd = WriteKept(k, file);
  if (fd < 0) return false;
  s.keptFd = fd;
  s.keptPath = file;
  s.kept = std::move(k);
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit([] { RestoreUserBackground(); }); });
  return true;
}

std::string Describe(unsigned long pixmap) {
  char text[64];
  if (pixmap) std::snprintf(text, sizeof text, "X root pixmap 0x%lx", pixmap);
  else std::snprintf(text, sizeof text, "X root background");
  return text;
}

// Writes the name as the wallpaper; from a thread of its own, so that the change messages are
// posted to this process's windows, never handled within the caller.
void Announce(const std::string& name) {
  std::thread([&] { SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(name.c_str()), SPIF_SENDCHANGE); })
      .join();
}

bool DesktopWindowVisible() {
  for (auto& w : win::AllWindows()) {
    std::lock_guard g(win::Lock());
    if (w->desktop && !w->destroying && (w->style & WS_VISIBLE)) return true;
  }
  return false;
}

void OnRootChanged() {
  if (!DesktopWindowVisible()) return;
  Announce(Describe(RootLong(kRootPmap)));
}

}  // namespace

bool SaveUserBackground() {
  if (!Dpy()) return false;
  State& s = S();
  std::lock_guard g(s.lock);
  return KeepLocked(s);
}

void NoteOwnRootBackground(unsigned long pixmap) {
  if (!Dpy()) return;
  XErrorTrap trap;
  SetRootPixmapProperty(kOwnPmap, pixmap);
  XFlush(Dpy());
}

void RestoreUserBackground() {
  if (!Dpy()) return;
  State& s = S();
  std::lock_guard g(s.lock);
  RestoreLocked(s);
}

void TakeForeignBackground() {
  if (!Dpy()) return;
  {
    State& s = S();
    std::lock_guard g(s.lock);
    if (s.keptFd >= 0) {
      DropKept(s.keptFd, s.keptPath);
      s.keptFd = -1;
      s.kept = Kept{};
    }
  }
  Announce(Describe(RootLong(kRootPmap)));
}

bool RestoreLeftUserBackground() {
  if (!Dpy()) return false;
  State& s = S();
  std::lock_guard g(s.lock);
  return RestoreLeftLocked();
}

void WatchRootBackground() {
  static std::once_flag started;
  std::call_once(started, [] {
    if (!Dpy()) return;
    Display* watch = XOpenDisplay(DisplayString(Dpy()));
    if (!watch) return;
    const Atom rootPmap = XInternAtom(watch, kRootPmap, False);
    XSelectInput(watch, DefaultRootWindow(watch), PropertyChangeMask);
    XFlush(watch);
    std::thread([watch, rootPmap] {
      for (;;) {
        XEvent ev;
        XNextEvent(watch, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.atom == rootPmap) OnRootChanged();
      }
    }).detach();
  });
}

}  // namespace platform
