#include "Platform/X11Display.h"

#include "Platform/DisplayLoss.h"
#include "Platform/DisplaySystem.h"
#include "Platform/Time.h"
#include "Platform/WaylandDisplay.h"
#include "WindowState.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

namespace {

struct Connection {
  Display* dpy = nullptr;
  ::Window root = 0;
  int xiOpcode = -1;
  int randrEvent = -1;
  std::recursive_mutex xlock;  // the XLock
  int wakeFd = -1;             // tells the reader that events wait in Xlib's queue
  bool bReaderStopped = false;  // under the XLock: exit has begun, the reader must not touch Xlib
  std::mutex lock;  // atoms, extensions, traps, listeners, origin
  std::map<std::string, Atom> atoms;
  std::map<std::string, bool> extensions;
  std::vector<XErrorTrap*> traps;
  std::vector<RawInputListener> listeners;
  POINT origin{0, 0};
  ::Window host = 0;  // XHostWindow
  SIZE hostSize{0, 0};
  // Absolute valuators of devices that report positions instead of motion, by device.
  std::map<int, std::pair<double, double>> lastAbsolute;
  std::map<int, bool> absoluteDevice;
};

Connection& Conn() {
  static auto* c = new Connection;
  return *c;
}

int OnXError(Display* dpy, XErrorEvent* err) {
  Connection& c = Conn();
  std::lock_guard g(c.lock);
  for (XErrorTrap* t : c.traps)
    if (err->serial >= t->m_first && (t->m_last == 0 || err->serial < t->m_last) && t->m_code == 0)
      t->m_code = err->error_code;
  return 0;  // every other error is the asynchronous answer to a request nobody waits for
}

std::atomic<DisplayLostHandler> g_displayLost{nullptr};

[[noreturn]] void EndForLostDisplay(Display* dpy) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    // Another thread noticed first and ends the process.
    for (;;) pause();
  }
  const char* name = dpy ? DisplayString(dpy) : "";
  char program[256] = {};
  const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
  const char* base = n > 0 ? std::strrchr(program, '/') + 1 : "";
  std::fprintf(stderr, "%s: the connection to the X display %s was lost (the X server went away); ending.\n", base, name);
  std::fflush(stderr);
  if (DisplayLostHandler handler = g_displayLost.load()) handler(name);
  _exit(1);
}

int OnXIOError(Display* dpy) { EndForLostDisplay(dpy); }

POINT PrimaryOrigin(Display* dpy, ::Window root) {
  POINT p{0, 0};
  int ev, err;
  if (!XRRQueryExtension(dpy, &ev, &err)) return p;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  if (!res) return p;
  RROutput primary = XRRGetOutputPrimary(dpy, root);
  bool found = false;
  for (int i = 0; i < res->noutput && !found; ++i) {
    if (primary && res->outputs[i] != primary) continue;
    XRROutputInfo* out = XRRGetOutputInfo(dpy, res, res->outputs[i]);
    if (out && out->crtc) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, out->crtc)) {
        p = {crtc->x, crtc->y};
        found = true;
        XRRFreeCrtcInfo(crtc);
      }
    }
    if (out) XRRFreeOutputInfo(out);
  }
  XRRFreeScreenResources(res);
  return p;
}

// The root position of a window, (0, 0) when it is gone.
POINT RootPosition(Display* dpy, ::Window root, ::Window xid) {
  int x = 0, y = 0;
  ::Window child;
  if (!XTranslateCoordinates(dpy, xid, root, 0, 0, &x, &y, &child)) return {0, 0};
  return {x, y};
}

// Takes the window named by $XSCREENSAVER_WINDOW as the host and watches its size; a name that
// is no window is said once and changes nothing. Runs before the reader starts: no trap can be
// set yet, and an attribute query of a missing window simply fails.
void OpenHost(Connection& c) {
  const char* text = std::getenv("XSCREENSAVER_WINDOW");
  if (!text || !*text) return;
  unsigned long id = 0;
  XWindowAttributes attr;
  if (!ParseWindowId(text, &id) || !XGetWindowAttributes(c.dpy, id, &attr) || attr.root != c.root) {
    std::fprintf(stderr, "XSCREENSAVER_WINDOW: \"%s\" names no window of this display; drawing in windows of its own\n",
                 text);
    return;
  }
  c.host = id;
  c.hostSize = {attr.width, attr.height};
  c.origin = RootPosition(c.dpy, c.root, id);
  XSelectInput(c.dpy, id, StructureNotifyMask);
}

// The host moved or took another size: the screen origin moves with it, and the windows that
// covered it follow its size.
void HostConfigured(Connection& c, const XConfigureEvent& ev) {
  const POINT origin = RootPosition(c.dpy, c.root, c.host);
  SIZE old;
  {
    std::lock_guard g(c.lock);
    c.origin = origin;
    old = c.hostSize;
    c.hostSize = {ev.width, ev.height};
  }
  if (old.cx != ev.width || old.cy != ev.height) win::FollowHost(old, c.hostSize);
}

void HandleRaw(Connection& c, XGenericEventCookie* cookie) {
  auto* raw = static_cast<XIRawEvent*>(cookie->data);
  RawInput in{};
  in.tick = GetTickCount64();
  in.detail = raw->detail;
  switch (cookie->evtype) {
    case XI_RawMotion: {
      in.kind = RawInput::Motion;
      double v[2] = {0, 0};
      bool has[2] = {false, false};
      const double* value = raw->raw_values;
      for (int i = 0; i < raw->valuators.mask_len * 8 && i < 2; ++i)
        if (XIMaskIsSet(raw->valuators.mask, i)) {
          v[i] = *value++;
          has[i] = true;
        }
      bool known, absolute = false;
      {
        std::lock_guard g(c.lock);
        auto it = c.absoluteDevice.find(raw->sourceid);
        known = it != c.absoluteDevice.end();
        if (known) absolute = it->second;
      }
      if (!known) {  // a round trip: made without the lock, which the error handler takes
        int n = 0;
        if (XIDeviceInfo* info = XIQueryDevice(c.dpy, raw->sourceid, &n)) {
          for (int k = 0; k < info->num_classes; ++k)
            if (info->classes[k]->type == XIValuatorClass &&
                reinterpret_cast<XIValuatorClassInfo*>(info->classes[k])->mode == XIModeAbsolute)
              absolute = true;
          XIFreeDeviceInfo(info);
        }
        std::lock_guard g(c.lock);
        c.absoluteDevice[raw->sourceid] = absolute;
      }
      if (absolute) {
        // A position device (a tablet, the XTest device): motion is the change of position.
        std::lock_guard g(c.lock);
        auto [at, first] = c.lastAbsolute.try_emplace(raw->sourceid, v[0], v[1]);
        std::pair<double, double>& last = at->second;
        in.dx = has[0] && !first ? v[0] - last.first : 0;
        in.dy = has[1] && !first ? v[1] - last.second : 0;
        if (has[0]) last.first = v[0];
        if (has[1]) last.second = v[1];
      } else {
        in.dx = v[0];
        in.dy = v[1];
      }
      break;
    }
    case XI_RawButtonPress: in.kind = RawInput::ButtonDown; break;
    case XI_RawButtonRelease: in.kind = RawInput::ButtonUp; break;
    case XI_RawKeyPress: in.kind = RawInput::KeyDown; break;
    case XI_RawKeyRelease: in.kind = RawInput::KeyUp; break;
    default: return;
  }
  std::vector<RawInputListener> listeners;
  {
    std::lock_guard g(c.lock);
    listeners = c.listeners;
  }
  for (RawInputListener l : listeners) l(in);
}

void Handle(Connection& c, XEvent& ev) {
  if (ev.type == GenericEvent && ev.xcookie.extension == c.xiOpcode) {
    if (XGetEventData(c.dpy, &ev.xcookie)) {
      HandleRaw(c, &ev.xcookie);
      XFreeEventData(c.dpy, &ev.xcookie);
    }
    return;
  }
  if (c.host && ev.type == ConfigureNotify && ev.xconfigure.window == c.host) {
    HostConfigured(c, ev.xconfigure);
    return;
  }
  if (c.randrEvent >= 0 && ev.type == c.randrEvent + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&ev);
    if (c.host) return;  // the host's corner stays the origin
    POINT origin = PrimaryOrigin(c.dpy, c.root);
    std::lock_guard g(c.lock);
    c.origin = origin;
    return;
  }
  if (ev.type == MappingNotify) {
    XRefreshKeyboardMapping(&ev.xmapping);
    return;
  }
  win::RouteEvent(ev);
}

// The event reader. It never blocks inside Xlib: a thread waiting for a reply must not have its
// error taken away as an event, so events are read only under the XLock, after poll says the
// connection has data (or a thread that read some into Xlib's queue says so).
void ReadEvents(Connection& c) {
  pollfd fds[2] = {{ConnectionNumber(c.dpy), POLLIN, 0}, {c.wakeFd, POLLIN, 0}};
  for (;;) {
    poll(fds, 2, 100);
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t r = read(c.wakeFd, &count, sizeof count);
    }
    XLock lock;
    if (c.bReaderStopped) break;
    while (XPending(c.dpy)) {
      XEvent ev;
      XNextEvent(c.dpy, &ev);
      Handle(c, ev);
    }
  }
  // Exit has begun. The thread waits for the process's end rather than ending itself, so no
  // thread ends while the last exit handlers (a leak checker's among them) look at all of them.
  for (;;) pause();
}

thread_local int t_xlockDepth = 0;

Display* Open() {
  XInitThreads();
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  Connection& c = Conn();
  c.dpy = dpy;
  c.root = DefaultRootWindow(dpy);
  XSetErrorHandler(OnXError);
  HandleDisplayLoss();
  Bool detectable;
  XkbSetDetectableAutoRepeat(dpy, True, &detectable);  // a held key repeats presses only
  int event, error;
  if (XQueryExtension(dpy, "XInputExtension", &c.xiOpcode, &event, &error)) {
    // From 2.1 on, raw events reach the root's selection whatever grab is active, such as the
    // implicit one while a button is held over one of our windows.
    int major = 2, minor = 1;
    if (XIQueryVersion(dpy, &major, &minor) == Success) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
      XISetMask(bits, XI_RawMotion);
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawButtonRelease);
      XISetMask(bits, XI_RawKeyPress);
      XISetMask(bits, XI_RawKeyRelease);
      XISelectEvents(dpy, c.root, &mask, 1);
    } else {
      c.xiOpcode = -1;
    }
  } else {
    c.xiOpcode = -1;
  }
  int rrError;
  if (XRRQueryExtension(dpy, &c.randrEvent, &rrError)) {
    XRRSelectInput(dpy, c.root, RRScreenChangeNotifyMask);
    c.origin = PrimaryOrigin(dpy, c.root);
  } else {
    c.randrEvent = -1;
  }
  OpenHost(c);
  XFlush(dpy);
  c.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Xlib frees its locks in its own destructor, after the exit handlers: a reader still
  // reading then faults in the exiting process. Registered before the reader starts, so it
  // runs after any exit handler that may still need events read.
  std::atexit([] {
    Connection& conn = Conn();
    std::lock_guard g(conn.xlock);
    conn.bReaderStopped = true;
  });
  std::thread(ReadEvents, std::ref(c)).detach();
  return dpy;
}

}  // namespace

_XDisplay* XDisplay() {
  static Display* dpy = Open();
  return dpy;
}

bool DisplayReachable() {
  if (OnWayland()) return WaylandDisplay() != nullptr;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XCloseDisplay(dpy);
  return true;
}

unsigned long XRoot() { return XDisplay() ? Conn().root : 0; }

unsigned long XHostWindow() { return XDisplay() ? Conn().host : 0; }

SIZE XHostSize() {
  if (!XDisplay()) return {0, 0};
  Connection& c = Conn();
  std::lock_guard g(c.lock);
  return c.hostSize;
}

bool ParseWindowId(const char* text, unsigned long* id) {
  if (!text) return false;
  const bool hex = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'));
  const char* digits = hex ? text + 2 : text;
  if (!*digits) return false;
  unsigned long long value = 0;
  for (const char* p = digits; *p; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (hex && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (hex && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else return false;
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
    if (value > 0x1FFFFFFFull) return false;  // X ids have 29 bits
  }
  if (value == 0) return false;
  *id = static_cast<unsigned long>(value);
  return true;
}

POINT XScreenOrigin() {
  if (!XDisplay()) return {0, 0};
  Connection& c = Conn();
  std::lock_guard g(c.lock);
  return c.origin;
}

unsigned long XAtom(const char* name) {
  Display* dpy = XDisplay();
  if (!dpy) return 0;
  Connection& c = Conn();
  {
    std::lock_guard g(c.lock);
    if (auto it = c.atoms.find(name); it != c.atoms.end()) return it->second;
  }
  Atom a = XInternAtom(dpy, name, False);
  std::lock_guard g(c.lock);
  c.atoms.emplace(name, a);
  return a;
}

bool XHasExtension(const char* name) {
  Display* dpy = XDisplay();
  if (!dpy) return false;
  Connection& c = Conn();
  {
    std::lock_guard g(c.lock);
    if (auto it = c.extensions.find(name); it != c.extensions.end()) return it->second;
  }
  int op, ev, err;
  const bool has = XQueryExtension(dpy, name, &op, &ev, &err);
  std::lock_guard g(c.lock);
  c.extensions.emplace(name, has);
  return has;
}

void SetDisplayLostHandler(DisplayLostHandler handler) { g_displayLost = handler; }

void HandleDisplayLoss() { XSetIOErrorHandler(OnXIOError); }

XLock::XLock() {
  Conn().xlock.lock();
  ++t_xlockDepth;
}

XLock::~XLock() {
  Connection& c = Conn();
  // Round trips made under the lock may have read events into Xlib's queue: the reader is told.
  if (--t_xlockDepth == 0 && c.dpy && c.wakeFd >= 0 && !c.bReaderStopped && XEventsQueued(c.dpy, QueuedAlready) > 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(c.wakeFd, &one, sizeof one);
  }
  c.xlock.unlock();
}

XErrorTrap::XErrorTrap() {
  Display* dpy = XDisplay();
  m_first = dpy ? NextRequest(dpy) : 0;
  Connection& c = Conn();
  std::lock_guard g(c.lock);
  c.traps.push_back(this);
}

XErrorTrap::~XErrorTrap() {
  Failed();
  Connection& c = Conn();
  std::lock_guard g(c.lock);
  std::erase(c.traps, this);
}

bool XErrorTrap::Failed(int* code) {
  Display* dpy = XDisplay();
  if (dpy && m_last == 0) {
    m_last = NextRequest(dpy);
    // When the last request has been answered, its errors (earlier in the stream) were handled:
    // under the lock, by this thread.
    if (LastKnownRequestProcessed(dpy) + 1 < m_last) XSync(dpy, False);
  }
  Connection& c = Conn();
  std::lock_guard g(c.lock);
  if (code) *code = m_code;
  return m_code != 0;
}

void AddRawInputListener(RawInputListener listener) {
  XDisplay();
  Connection& c = Conn();
  std::lock_guard g(c.lock);
  c.listeners.push_back(listener);
}

}  // namespace platform
