#pragma once
// A minimal system-tray manager on a connection of its own: owns the selection, docks the icons
// that ask, records the balloons it is given. Stop and Start again stand for a restarted shell.
// Held, it records dock requests and docks only when released. It docks icons in slots of a size
// of its choosing; as a panel it is a dock window along the screen's foot that reserves its strip
// (a window manager then keeps windows and menus above it).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace fbtest {

class TrayManager {
public:
  // Without a connection it stays not ready and does nothing, so that the test can fail on it.
  explicit TrayManager(const char* display = nullptr) : m_dpy(XOpenDisplay(display)) {
    if (!m_dpy) return;
    m_selection = XInternAtom(m_dpy, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(m_dpy))).c_str(), False);
    m_opcode = XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    m_data = XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
  }
  ~TrayManager() {
    Stop();
    if (m_dpy) XCloseDisplay(m_dpy);
  }
  // Whether its connection to the display is open.
  bool Ready() const { return m_dpy != nullptr; }
  // The size of the slot an icon is docked in (24 x 24 unless set), before Start.
  void Slot(int width, int height) { m_slotW = width, m_slotH = height; }
  // Takes the selection with a window `width` wide at (x, 0) and announces itself.
  void Start(int x, int width = 32) { Start(x, 0, width, false); }
  // As a panel: the manager's window is the screen's bottom strip, its icon slot at the right end.
  void StartAsBottomPanel() {
    if (!m_dpy) return;
    const int screenW = DisplayWidth(m_dpy, DefaultScreen(m_dpy)), screenH = DisplayHeight(m_dpy, DefaultScreen(m_dpy));
    m_panelX = screenW - (m_slotW + 8);
    Start(0, screenH - Height(), screenW, true);
  }
  // The strip's height.
  int Height() const { return std::max(32, m_slotH + 8); }
  void Stop() {
    if (!m_running) return;
    m_running = false;
    m_thread.join();
    XDestroyWindow(m_dpy, m_window);
    XSync(m_dpy, False);
    std::lock_guard g(m_lock);
    m_docked = 0;
  }
  // The icon docked last; 0 once it is destroyed or the manager stopped.
  Window Docked() {
    std::lock_guard g(m_lock);
    return m_docked;
  }
  void Hold(bool hold) { m_hold = hold; }
  // The icon that asked to dock last, docked or not.
  Window Requested() {
    std::lock_guard g(m_lock);
    return m_requested;
  }
  // The screen point in the middle of the docked icon.
  int IconX() const { return m_x + m_panelX + 4 + m_slotW / 2; }
  int IconY() const { return m_y + 4 + m_slotH / 2; }
  // The last balloon received whole, and its timeout in milliseconds.
  std::string Balloon() {
    std::lock_guard g(m_lock);
    return m_balloon;
  }
  long BalloonTimeout() {
    std::lock_guard g(m_lock);
    return m_timeout;
  }

private:
  void Start(int x, int y, int width, bool panel) {
    if (!m_dpy) return;
    m_x = x;
    m_y = y;
    m_window = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), x, y, width, Height(), 0, 0, 0xFFFFFF);
    XSelectInput(m_dpy, m_window, SubstructureNotifyMask);
    if (panel) {
      const Atom dock = XInternAtom(m_dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
      XChangeProperty(m_dpy, m_window, XInternAtom(m_dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&dock), 1);
      // left, right, top, bottom, then the start and end of each along its edge
      const long strut[12] = {0, 0, 0, Height(), 0, 0, 0, 0, 0, 0, x, x + width - 1};
      XChangeProperty(m_dpy, m_window, XInternAtom(m_dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
      XChangeProperty(m_dpy, m_window, XInternAtom(m_dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(strut), 4);
      XSizeHints hints{};
      hints.flags = USPosition | USSize;
      hints.x = x, hints.y = y, hints.width = width, hints.height = Height();
      XSetWMNormalHints(m_dpy, m_window, &hints);
    }
    XMapWindow(m_dpy, m_window);
    XSetSelectionOwner(m_dpy, m_selection, m_window, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = DefaultRootWindow(m_dpy);
    ev.xclient.message_type = XInternAtom(m_dpy, "MANAGER", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = static_cast<long>(m_selection);
    ev.xclient.data.l[2] = static_cast<long>(m_window);
    XSendEvent(m_dpy, DefaultRootWindow(m_dpy), False, StructureNotifyMask, &ev);
    XSync(m_dpy, False);
    m_running = true;
    m_thread = std::thread([this] { Loop(); });
  }
  void Loop() {
    while (m_running) {
      while (XPending(m_dpy)) {
        XEvent ev;
        XNextEvent(m_dpy, &ev);
        if (ev.type == DestroyNotify) {
          std::lock_guard g(m_lock);
          if (ev.xdestroywindow.window == m_docked) m_docked = 0;
          continue;
        }
        if (ev.type != ClientMessage) continue;
        if (ev.xclient.message_type == m_opcode && ev.xclient.data.l[1] == 0) {  // dock
          const Window icon = static_cast<Window>(ev.xclient.data.l[2]);
          {
            std::lock_guard g(m_lock);
            m_requested = icon;
          }
          while (m_hold && m_running) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          XReparentWindow(m_dpy, icon, m_window, m_panelX + 4, 4);
          XResizeWindow(m_dpy, icon, static_cast<unsigned>(m_slotW), static_cast<unsigned>(m_slotH));
          XMapWindow(m_dpy, icon);
          XEvent note{};
          note.xclient.type = ClientMessage;
          note.xclient.window = icon;
          note.xclient.message_type = XInternAtom(m_dpy, "_XEMBED", False);
          note.xclient.format = 32;
          note.xclient.data.l[0] = CurrentTime;
          note.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
          note.xclient.data.l[3] = static_cast<long>(m_window);
          XSendEvent(m_dpy, icon, False, NoEventMask, &note);
          XSync(m_dpy, False);
          std::lock_guard g(m_lock);
          m_docked = icon;
        } else if (ev.xclient.message_type == m_opcode && ev.xclient.data.l[1] == 1) {  // balloon begins
          std::lock_guard g(m_lock);
          m_timeout = ev.xclient.data.l[2];
          m_pending = static_cast<size_t>(ev.xclient.data.l[3]);
          m_text.clear();
        } else if (ev.xclient.message_type == m_data) {
          std::lock_guard g(m_lock);
          m_text.append(ev.xclient.data.b, std::min<size_t>(20, m_pending - m_text.size()));
          if (m_text.size() == m_pending) m_balloon = m_text;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polls its connection, waits for nothing
    }
  }

  Display* m_dpy;
  Atom m_selection = 0, m_opcode = 0, m_data = 0;
  Window m_window = 0;
  int m_x = 0, m_y = 0, m_panelX = 0;  // the window's corner; the slot's offset in it
  int m_slotW = 24, m_slotH = 24;
  std::atomic<bool> m_running{false}, m_hold{false};
  std::thread m_thread;
  std::mutex m_lock;
  Window m_docked = 0, m_requested = 0;
  std::string m_balloon, m_text;
  size_t m_pending = 0;
  long m_timeout = 0;
};

}  // namespace fbtest
