#pragma once
// What the wallpaper tests stand on: a private X server (with or without a window manager), a
// sandbox of their own for renderers started as child processes, and looks at the desktop
// through a connection of the test's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "PrivateXServer.h"
#include "Spawn.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace wallpaper {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using fbtest::EnvironmentWith;
using fbtest::Spawn;

inline void EndChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// An Xvfb of the test's own (its size as WxH), optionally with openbox on it.
class PrivateDisplay {
public:
  explicit PrivateDisplay(bool bWindowManager, const std::string& size = "1280x480", const fs::path& dir = {})
      : m_dir(dir.empty() ? fbtest::FreshDir("display") : dir), m_server(size) {
    if (!m_server.Ready()) return;
    m_dpy = XOpenDisplay(m_server.Name().c_str());
    if (!m_dpy || !bWindowManager) return;
    std::vector<std::string> env = Environment({});
    m_wm = Spawn({"/usr/bin/openbox", "--sm-disable"}, env, m_dir, m_dir / "openbox.out");
    fbtest::WaitUntil([&] { return WindowManagerReady(); });
  }
  ~PrivateDisplay() {
    EndChild(m_wm);
    if (m_dpy) XCloseDisplay(m_dpy);
    m_server.End();
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool Ready() const { return m_dpy && (m_wm < 0 || WindowManagerReady()); }
  Display* Dpy() const { return m_dpy; }
  Window Root() const { return DefaultRootWindow(m_dpy); }
  const std::string& Name() const { return m_server.Name(); }
  bool HasWindowManager() const { return m_wm > 0; }

  // This process's environment with DISPLAY pointing here and the extra entries.
  std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
    return EnvironmentWith({{"DISPLAY", m_server.Name()}}, extra);
  }

  Atom A(const char* name) const { return XInternAtom(m_dpy, name, False); }

  // CARDINAL / WINDOW / ATOM values of a property (empty when absent or the window is gone).
  std::vector<unsigned long> Longs(Window w, const char* property) const {
    std::vector<unsigned long> out;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (XGetWindowProperty(m_dpy, w, A(property), 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
      const long* values = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<unsigned long>(values[i]));
    }
    if (data) XFree(data);
    XSync(m_dpy, False);
    XSetErrorHandler(old);
    return out;
  }
  bool Has(Window w, const char* property, const char* atom) const {
    for (unsigned long v : Longs(w, property))
      if (v == A(atom)) return true;
    return false;
  }

  // The root's children, bottom first.
  std::vector<Window> RootChildren() const {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(m_dpy, Root(), &root, &parent, &kids, &n)) out.assign(kids, kids + n);
    if (kids) XFree(kids);
    return out;
  }
  // The client windows in stacking order, bottom first: the window manager's list, else the root's children.
  std::vector<Window> Stacking() const {
    return HasWindowManager() ? Longs(Root(), "_NET_CLIENT_LIST_STACKING") : RootChildren();
  }
  bool Viewable(Window w) const {
    XWindowAttributes a;
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool ok = XGetWindowAttributes(m_dpy, w, &a) && a.map_state == IsViewable;
    XSync(m_dpy, False);
    XSetErrorHandler(old);
    return ok;
  }
  // The viewable desktop-type windows of process pid.
  std::vector<Window> DesktopWindowsOf(pid_t pid) const {
    std::vector<Window> out;
    for (Window w : AllClients()) {
      std::vector<unsigned long> owner = Longs(w, "_NET_WM_PID");
      if (owner.size() == 1 && static_cast<pid_t>(owner[0]) == pid &&
          Has(w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP") && Viewable(w))
        out.push_back(w);
    }
    return out;
  }
  // A window's rectangle in root coordinates.
  XRectangle Geometry(Window w) const {
    XWindowAttributes a{};
    Window child;
    int x = 0, y = 0;
    XGetWindowAttributes(m_dpy, w, &a);
    XTranslateCoordinates(m_dpy, w, Root(), 0, 0, &x, &y, &child);
    return {static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(a.width),
            static_cast<unsigned short>(a.height)};
  }
  // The screen's pixel (0xRRGGBB).
  uint32_t Pixel(int x, int y) const {
    XImage* image = XGetImage(m_dpy, Root(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFF;
    const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  }
  // Paints the root's background in a colour, as a desktop without wallpaper has it.
  void SetRootColor(uint32_t rgb) const {
    XSetWindowBackground(m_dpy, Root(), rgb);
    XClearWindow(m_dpy, Root());
    XSync(m_dpy, False);
  }
  // A normal window of the test's own, of colour rgb, mapped.
  Window NormalWindow(int x, int y, int w, int h, uint32_t rgb) const {
    Window win = XCreateSimpleWindow(m_dpy, Root(), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0, rgb);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x, hints.y = y, hints.width = w, hints.height = h;
    XSetWMNormalHints(m_dpy, win, &hints);
    XStoreName(m_dpy, win, "normal");
    XMapRaised(m_dpy, win);
    XSync(m_dpy, False);
    return win;
  }
  // Sends the window manager a client message about w.
  void AskManager(Window w, const char* type, long l0, long l1 = 0, long l2 = 0) const {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = A(type);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    XSendEvent(m_dpy, Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(m_dpy, False);
  }

private:
  bool WindowManagerReady() const {
    std::vector<unsigned long> check = Longs(Root(), "_NET_SUPPORTING_WM_CHECK");
    return !check.empty() && !Longs(static_cast<Window>(check[0]), "_NET_SUPPORTING_WM_CHECK").empty();
  }
  // Root children and the clients inside window-manager frames.
  std::vector<Window> AllClients() const {
    std::vector<Window> out;
    std::vector<Window> level = RootChildren();
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
      std::vector<Window> next;
      for (Window w : level) {
        out.push_back(w);
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (XQueryTree(m_dpy, w, &root, &parent, &kids, &n)) next.insert(next.end(), kids, kids + n);
        XSync(m_dpy, False);
        XSetErrorHandler(old);
        if (kids) XFree(kids);
      }
      level.swap(next);
    }
    return out;
  }

  fs::path m_dir;
  fbtest::PrivateXServer m_server;
  Display* m_dpy = nullptr;
  pid_t m_wm = -1;
};

// A fresh maker-wide root and session for renderers on one display.
struct Sandbox {
  explicit Sandbox(const PrivateDisplay& display) : display(display) {
    dir = fbtest::FreshDir("sandbox");
    root = dir / "quillmere";
    for (const fs::path& p : {root, dir / "run", dir / "cwd", dir / "home", dir / "data", dir / "config"})
      fs::create_directories(p);
    chmod((dir / "run").c_str(), 0700);
  }
  std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> all{"QUILLMERE_ROOT=" + root.string(),        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                 "HOME=" + (dir / "home").string(),        "XDG_DATA_HOME=" + (dir / "data").string(),
                                 "XDG_CONFIG_HOME=" + (dir / "config").string(), "QUILLMERE_MESSAGEBOX=log"};
    all.insert(all.end(), extra.begin(), extra.end());
    return display.Environment(all);
  }
  pid_t Start(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& extra,
              const fs::path& output) const {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, Environment(extra), dir / "cwd", output);
  }
  // Sets a registry text value through the registry tool.
  void Reg(const std::string& key, const std::string& name, const std::string& data) const {
    pid_t pid = Start(fbtest::BuildPath("bin/fellbrook-reg"), {"add", key, "/v", name, "/d", data, "/f"}, {},
                      dir / "reg.out");
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(dir / "reg.out");
  }
  void Setting(const std::string& name, const std::string& data) const {
    Reg("HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver", name, data);
  }
  // A monitors file with these lines, for QUILLMERE_MONITORS.
  std::string Monitors(const std::string& lines) const {
    const fs::path file = dir / "monitors.txt";
    std::ofstream(file) << lines;
    return "QUILLMERE_MONITORS=" + file.string();
  }
  fs::path Log() const { return root / "drive_c" / "Windows" / "System32" / "Fellbrook.log"; }

  const PrivateDisplay& display;
  fs::path dir, root;
};

// The wallpaper probe copied under a name of this sandbox's own: a renderer ends stuck ones of
// its own name, and the suites running beside keep theirs.
inline fs::path OwnProbe(const Sandbox& box) {
  static int s_count = 0;
  const fs::path own =
      box.dir / ("Probe " + std::to_string(getpid()) + "-" + std::to_string(++s_count) + " Wallpaper.exe");
  fs::copy_file(fbtest::BuildPath("tests/Wallpaper Probe.exe"), own, fs::copy_options::overwrite_existing);
  return own;
}

// A renderer started in a sandbox: its facts file, its output and its end.
struct Renderer {
  Renderer(const Sandbox& box, const std::string& name, const std::vector<std::string>& args,
           std::vector<std::string> extra = {})
      : facts(box.dir / (name + ".facts")), output(box.dir / (name + ".out")) {
    extra.push_back("PROBE_FACTS=" + facts.string());
    pid = box.Start(OwnProbe(box), args, extra, output);
  }
  ~Renderer() {
    if (!ended) EndChild(pid);
  }
  bool Running() { return !ended && waitpid(pid, &status, WNOHANG) == 0; }
  // Waits for the end; false when it did not come in time.
  bool Wait() {
    if (ended) return true;
    ended = fbtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    return ended;
  }
  void Kill() {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ended = true;
  }
  std::map<std::string, std::string> Facts() const {
    std::map<std::string, std::string> out;
    std::istringstream in(ReadAll(facts));
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }
  // Waits until the facts hold name=value (false when the renderer ended or time ran out).
  bool Reaches(const std::string& name, const std::string& value) {
    return fbtest::WaitUntil([&] { return Facts()[name] == value || !Running(); }) && Facts()[name] == value;
  }
  std::string Output() const { return ReadAll(output); }

  fs::path facts, output;
  pid_t pid = -1;
  int status = 0;
  bool ended = false;
};

// Each of red, green and blue within tolerance.
inline bool Near(uint32_t rgb, uint32_t want, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((rgb >> shift) & 255) - static_cast<int>((want >> shift) & 255)) > tolerance)
      return false;
  return true;
}

// The user's background as background setters leave it: a retained pixmap of one colour, named
// in both properties and made the root's background.
inline Pixmap SetUserPixmap(const PrivateDisplay& display, uint32_t rgb) {
  Display* setter = XOpenDisplay(display.Name().c_str());
  XSetCloseDownMode(setter, RetainPermanent);
  const Window root = DefaultRootWindow(setter);
  const unsigned w = static_cast<unsigned>(DisplayWidth(setter, 0)), h = static_cast<unsigned>(DisplayHeight(setter, 0));
  const Pixmap pixmap = XCreatePixmap(setter, root, w, h, static_cast<unsigned>(DefaultDepth(setter, 0)));
  GC gc = XCreateGC(setter, pixmap, 0, nullptr);
  XSetForeground(setter, gc, rgb);
  XFillRectangle(setter, pixmap, gc, 0, 0, w, h);
  XFreeGC(setter, gc);
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
    XChangeProperty(setter, root, XInternAtom(setter, name, False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
  XSetWindowBackgroundPixmap(setter, root, pixmap);
  XClearWindow(setter, root);
  XCloseDisplay(setter);
  return pixmap;
}

// The pixmap the root's background property names (0: none).
inline Pixmap RootPixmap(const PrivateDisplay& display) {
  const std::vector<unsigned long> named = display.Longs(display.Root(), "_XROOTPMAP_ID");
  return named.size() == 1 ? static_cast<Pixmap>(named[0]) : 0;
}

}  // namespace wallpaper
