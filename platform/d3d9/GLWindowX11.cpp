// The X11 side of the GL windows: EGL on the layer's X connection, a chain's window an X window.

#include "GLWindow.h"
#include "Platform/X11Display.h"

#include <EGL/eglext.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace platform::d3d9::x11 {
namespace {

// The layer's own connection: windows are X ids, shared by every client of the server.
Display* XConnection() {
  static Display* display = [] {
    XInitThreads();
    // The layer's connection brings the process's X error handler: an error of EGL's own
    // requests (its pbuffers' graphics contexts) must not end the process.
    platform::XDisplay();
    return XOpenDisplay(nullptr);
  }();
  return display;
}

// Whether windows stacked above w's top-level window cover all of w (w unmapped: not covered).
// Asked once for a new swap chain; visibility events of the window say the rest.
bool FullyCovered(Display* dpy, Window w) {
  XWindowAttributes self;
  if (!XGetWindowAttributes(dpy, w, &self) || self.map_state != IsViewable) return false;
  const Window root = self.root;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child);
  const RECT area{x, y, x + self.width, y + self.height};
  Window top = w;
  for (;;) {
    Window r, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, top, &r, &parent, &kids, &n)) return false;
    if (kids) XFree(kids);
    if (parent == root) break;
    top = parent;
  }
  Window r, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, root, &r, &parent, &kids, &n)) return false;
  std::vector<RECT> above;
  bool past = false;
  for (unsigned i = 0; i < n; ++i) {  // bottom first
    if (kids[i] == top) {
      past = true;
      continue;
    }
    XWindowAttributes a;
    if (past && XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable && a.c_class == InputOutput)
      above.push_back({a.x, a.y, a.x + a.width + 2 * a.border_width, a.y + a.height + 2 * a.border_width});
  }
  if (kids) XFree(kids);
  // Every cell of the grid the rectangles' edges make over the area must lie in one of them.
  std::vector<LONG> xs{area.left, area.right}, ys{area.top, area.bottom};
  for (const RECT& c : above) {
    for (LONG v : {c.left, c.right})
      if (v > area.left && v < area.right) xs.push_back(v);
    for (LONG v : {c.top, c.bottom})
      if (v > area.top && v < area.bottom) ys.push_back(v);
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  for (size_t i = 0; i + 1 < xs.size(); ++i)
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
      if (xs[i] == xs[i + 1] || ys[j] == ys[j + 1]) continue;
      const LONG cx = xs[i], cy = ys[j];
      if (std::none_of(above.begin(), above.end(), [&](const RECT& c) {
            return cx >= c.left && cx < c.right && cy >= c.top && cy < c.bottom;
          }))
        return false;
    }
  return true;
}

class XWindow final : public GLWindow {
 public:
  XWindow(Window xid, EGLSurface surface) : m_xid(xid), m_surface(surface) {
    // This connection's own interest in the window: the window layer's events are elsewhere.
    XWindowAttributes attrs;
    if (XGetWindowAttributes(XConnection(), xid, &attrs))
      XSelectInput(XConnection(), xid, attrs.your_event_mask | VisibilityChangeMask);
    m_obscured = FullyCovered(XConnection(), xid);
  }
  ~XWindow() override {
    for (XEvent ev; XCheckTypedWindowEvent(XConnection(), m_xid, VisibilityNotify, &ev);) {
    }
    eglDestroySurface(EglDisplay().display, m_surface);
  }
  EGLSurface Surface() const override { return m_surface; }
  SIZE ClientSize() override { return x11::ClientSize(reinterpret_cast<HWND>(m_xid)); }
  bool Wanted() override {
    for (XEvent ev; XCheckTypedWindowEvent(XConnection(), m_xid, VisibilityNotify, &ev);)
      m_obscured = ev.xvisibility.state == VisibilityFullyObscured;
    return !m_obscured;
  }
  void BeforeSwap() override {}
  POINT ScreenOrigin() override {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(XConnection(), m_xid, DefaultRootWindow(XConnection()), 0, 0, &rx, &ry, &child);
    const POINT origin = XScreenOrigin();
    return {rx - origin.x, ry - origin.y};
  }

 private:
  Window m_xid;
  EGLSurface m_surface;
  bool m_obscured = false;  // by the window's visibility events
};

}  // namespace

EGLDisplay OpenDisplay() {
  Display* x = XConnection();
  return x ? eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr) : EGL_NO_DISPLAY;
}

std::unique_ptr<GLWindow> MakeWindow(HWND hwnd) {
  // Windows are X ids on this system.
  auto native = static_cast<EGLNativeWindowType>(reinterpret_cast<UINT_PTR>(hwnd));
  EGLSurface s = eglCreateWindowSurface(EglDisplay().display, EglDisplay().config, native, nullptr);
  if (s == EGL_NO_SURFACE) return nullptr;
  return std::make_unique<XWindow>(reinterpret_cast<Window>(hwnd), s);
}

SIZE ClientSize(HWND window) {
  Window root;
  int x, y;
  unsigned w = 0, h = 0, border, depth;
  if (!XConnection() ||
      !XGetGeometry(XConnection(), reinterpret_cast<Window>(window), &root, &x, &y, &w, &h, &border, &depth))
    return {0, 0};
  return {static_cast<LONG>(w), static_cast<LONG>(h)};
}

}  // namespace platform::d3d9::x11
