// The tray icon against a tray manager of the test's own on its Xvfb: docking, the icon's pixels,
// the callback of an XTest right click, a manager restart, and balloons to a notification server
// on a private session bus or, without one, to the manager.

#include <gtest/gtest.h>

#include "Platform/GtkThread.h"
#include "Platform/Icons.h"
#include "Platform/Messages.h"
#include "Platform/Resources.h"
#include "Platform/TrayIcon.h"
#include "Platform/Window.h"
#include "Platform/X11Display.h"
#include "SessionBus.h"
#include "TestRoot.h"
#include "TrayManager.h"
#include "Waiting.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>
#include <gtk/gtkx.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr UINT kCallback = 2024;
constexpr UINT kIconId = 15;

using fbtest::TrayManager;

// A notification server on a private session bus: records what it is told to show.
class NotificationServer {
 public:
  explicit NotificationServer(const std::string& address) {
    m_thread = std::thread([this, address] {
      m_context = g_main_context_new();
      g_main_context_push_thread_default(m_context);
      m_bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      static const char xml[] =
          "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
          "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
          "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
          "</method></interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable{
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
             GDBusMethodInvocation* call, gpointer self) {
            const gchar *app, *icon, *title, *body;
            guint id;
            gint timeout;
            GVariant* hints = nullptr;
            g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &id, &icon, &title, &body, nullptr, &hints, &timeout);
            gboolean quiet = FALSE;
            g_variant_lookup(hints, "suppress-sound", "b", &quiet);
            gint width = 0, height = 0;
            GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"));
            if (image) {
              g_variant_get_child(image, 0, "i", &width);
              g_variant_get_child(image, 1, "i", &height);
              g_variant_unref(image);
            }
            g_variant_unref(hints);
            auto* s = static_cast<NotificationServer*>(self);
            {
              std::lock_guard g(s->m_lock);
              s->m_title = title, s->m_body = body, s->m_timeout = timeout;
              s->m_icon = icon, s->m_quiet = quiet, s->m_imageWidth = width, s->m_imageHeight = height;
              ++s->m_count;
            }
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(m_bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) g_variant_unref(r);
      m_ready = true;
      while (!m_stop) g_main_context_iteration(m_context, TRUE);
      g_dbus_connection_close_sync(m_bus, nullptr, nullptr);  // gives the name back
      g_object_unref(m_bus);
      g_main_context_pop_thread_default(m_context);
      g_main_context_unref(m_context);
    });
    fbtest::WaitUntil([&] { return m_ready.load(); });
  }
  ~NotificationServer() {
    m_stop = true;
    g_main_context_wakeup(m_context);
    m_thread.join();
  }
  std::string Title() {
    std::lock_guard g(m_lock);
    return m_title;
  }
  std::string Body() {
    std::lock_guard g(m_lock);
    return m_body;
  }
  int Timeout() {
    std::lock_guard g(m_lock);
    return m_timeout;
  }
  // The last notification's icon name, sound wish and image size; how many came.
  std::string Icon() {
    std::lock_guard g(m_lock);
    return m_icon;
  }
  bool Quiet() {
    std::lock_guard g(m_lock);
    return m_quiet;
  }
  std::pair<int, int> ImageSize() {
    std::lock_guard g(m_lock);
    return {m_imageWidth, m_imageHeight};
  }
  int Count() {
    std::lock_guard g(m_lock);
    return m_count;
  }

 private:
  std::thread m_thread;
  GMainContext* m_context = nullptr;
  GDBusConnection* m_bus = nullptr;
  std::atomic<bool> m_ready{false}, m_stop{false};
  std::mutex m_lock;
  std::string m_title, m_body, m_icon;
  int m_timeout = 0, m_imageWidth = 0, m_imageHeight = 0, m_count = 0;
  bool m_quiet = false;
};

NOTIFYICONDATAA IconData(HWND hwnd, HICON icon) {
  NOTIFYICONDATAA d{};
  d.cbSize = 508;  // the 32-bit size the renderer passes
  d.hWnd = hwnd;
  d.uID = kIconId;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kCallback;
  d.hIcon = icon;
  std::snprintf(d.szTip, sizeof d.szTip, "Fellbrook wallpaper");
  return d;
}

// The colour of the icon window's centre as the server shows it.
unsigned long CentrePixel(Display* dpy, ::Window w) {
  XImage* img = XGetImage(dpy, w, 12, 12, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0;
  const unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return p;
}

bool ProcessMessage(HWND hwnd, UINT msg, MSG* out) {
  return fbtest::WaitUntil([&] { return PeekMessageA(out, hwnd, msg, msg, PM_REMOVE) != 0; });
}

TEST(TrayIcon, DocksShowsItsIconPostsClicksAndComesBackAfterAManagerRestart) {
  const std::string bus = fbtest::SessionBusAddress();
  ASSERT_FALSE(bus.empty()) << "no session bus of the test's own";
  HWND hwnd = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  HICON icon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(100), IMAGE_ICON, 24, 24, 0));
  ASSERT_NE(icon, nullptr);
  NOTIFYICONDATAA d = IconData(hwnd, icon);

  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));  // no tray yet
  TrayManager manager;
  manager.Start(1200, 80);
  MSG msg;
  const UINT created = RegisterWindowMessageA("TaskbarCreated");
  ASSERT_TRUE(ProcessMessage(hwnd, created, &msg));
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  ASSERT_TRUE(fbtest::WaitUntil([&] { return manager.Docked() != 0; }));
  Display* dpy = XOpenDisplay(nullptr);
  const ::Window docked = manager.Docked();

  // Its pixels are the icon's.
  platform::IconPixels px;
  ASSERT_TRUE(platform::GetIconPixels(icon, &px));
  const std::uint32_t want = px.argb[static_cast<size_t>(12 * px.width + 12)];
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    const unsigned long got = CentrePixel(dpy, docked);
    auto near = [](unsigned a, unsigned b) { return (a > b ? a - b : b - a) < 40; };
    return near((got >> 16) & 0xFF, (want >> 16) & 0xFF) && near((got >> 8) & 0xFF, (want >> 8) & 0xFF) &&
           near(got & 0xFF, want & 0xFF);
  }));
  char* name = nullptr;
  EXPECT_TRUE(fbtest::WaitUntil([&] { return XFetchName(dpy, docked, &name) && name; }));
  if (name) {
    EXPECT_STREQ(name, "Fellbrook wallpaper");
    XFree(name);
  }

  // A right click: the callback with the icon id and WM_RBUTTONUP.
  int x = 0, y = 0;
  ::Window child;
  XTranslateCoordinates(dpy, docked, DefaultRootWindow(dpy), 12, 12, &x, &y, &child);
  XTestFakeMotionEvent(dpy, -1, x, y, 0);
  XTestFakeButtonEvent(dpy, 3, True, 0);
  XTestFakeButtonEvent(dpy, 3, False, 0);
  XSync(dpy, False);
  bool up = false;
  while (!up && ProcessMessage(hwnd, kCallback, &msg)) {
    EXPECT_EQ(msg.wParam, kIconId);
    up = msg.lParam == WM_RBUTTONUP;
  }
  EXPECT_TRUE(up);

  // A synthetic press sent to the icon window is no user's and posts nothing.
  XEvent fake{};
  fake.xbutton.type = ButtonPress;
  fake.xbutton.window = docked;
  fake.xbutton.button = 1;
  XSendEvent(dpy, docked, True, ButtonPressMask, &fake);
  XSync(dpy, False);

  // A balloon reaches the session's notification server.
  {
    NotificationServer server(bus);
    NOTIFYICONDATAA info = d;
    info.uFlags = NIF_INFO;
    info.uTimeout = 3000;
    info.dwInfoFlags = NIIF_INFO;
    std::snprintf(info.szInfoTitle, sizeof info.szInfoTitle, "Fellbrook");
    std::snprintf(info.szInfo, sizeof info.szInfo, "Wallpaper has been stopped.");
    EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &info));
    ASSERT_TRUE(fbtest::WaitUntil([&] { return !server.Body().empty(); }));
    EXPECT_EQ(server.Title(), "Fellbrook");
    EXPECT_EQ(server.Body(), "Wallpaper has been stopped.");
    EXPECT_EQ(server.Timeout(), 3000);
    EXPECT_EQ(server.Icon(), "dialog-information");
    EXPECT_FALSE(server.Quiet());

    // The balloon's icon flags: a named icon, or the tray icon's own picture; no sound.
    struct Case {
      DWORD flags;
      const char* icon;
      bool quiet, picture;
    };
    for (const Case c : {Case{NIIF_WARNING | NIIF_NOSOUND, "dialog-warning", true, false},
                         Case{NIIF_ERROR, "dialog-error", false, false}, Case{NIIF_NONE, "", false, false},
                         Case{NIIF_USER, "", false, true}}) {
      SCOPED_TRACE(c.flags);
      const int before = server.Count();
      info.dwInfoFlags = c.flags;
      EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &info));
      ASSERT_TRUE(fbtest::WaitUntil([&] { return server.Count() > before; }));
      EXPECT_EQ(server.Icon(), c.icon);
      EXPECT_EQ(server.Quiet(), c.quiet);
      EXPECT_EQ(server.ImageSize(), c.picture ? std::pair(px.width, px.height) : std::pair(0, 0));
    }
  }
  // Without a server the manager gets it.
  {
    NOTIFYICONDATAA info = d;
    info.uFlags = NIF_INFO;
    info.uTimeout = 3000;
    std::snprintf(info.szInfoTitle, sizeof info.szInfoTitle, "Fellbrook");
    std::snprintf(info.szInfo, sizeof info.szInfo, "Wallpaper has been stopped.");
    ASSERT_TRUE(fbtest::WaitUntil([&] {  // the server's name is released once its connection closes
      Shell_NotifyIconA(NIM_MODIFY, &info);
      return !manager.Balloon().empty();
    }));
    EXPECT_EQ(manager.Balloon(), "Fellbrook\nWallpaper has been stopped.");
    EXPECT_EQ(manager.BalloonTimeout(), 3000);
  }
  while (PeekMessageA(&msg, hwnd, kCallback, kCallback, PM_REMOVE)) EXPECT_NE(msg.lParam, WM_LBUTTONDOWN);

  // A new manager: the old icon is gone, TaskbarCreated comes, NIM_ADD docks again.
  manager.Stop();
  TrayManager second;
  second.Start(1200, 80);
  ASSERT_TRUE(ProcessMessage(hwnd, created, &msg));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_TRUE(fbtest::WaitUntil([&] { return second.Docked() != 0; }));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));
  XCloseDisplay(dpy);
  DestroyWindow(hwnd);
}

// A panel's slot of another shape than the icon: the picture keeps its shape, as large as fits,
// centred (a 16 x 16 icon in a 16 x 30 slot lies in rows 7 to 22, one to one).
TEST(TrayIcon, KeepsItsShapeCentredInASlotOfAnotherShape) {
  constexpr int kSlotW = 16, kSlotH = 30, kTop = (kSlotH - kSlotW) / 2;
  HWND hwnd = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  HICON icon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(100), IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(icon, nullptr);
  platform::IconPixels px;
  ASSERT_TRUE(platform::GetIconPixels(icon, &px));
  ASSERT_EQ(px.width, 16);
  ASSERT_EQ(px.height, 16);
  auto near = [](std::uint32_t a, unsigned long b) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) >= 40) return false;
    return true;
  };
  // Opaque pixels only: the others are blended with whatever lies behind.
  std::vector<std::pair<int, int>> opaque;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (px.argb[static_cast<size_t>(y * 16 + x)] >> 24 == 0xFF) opaque.emplace_back(x, y);
  ASSERT_GT(opaque.size(), 64u);
  TrayManager manager;
  manager.Slot(kSlotW, kSlotH);
  manager.Start(1100, 40);
  NOTIFYICONDATAA d = IconData(hwnd, icon);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return Shell_NotifyIconA(NIM_ADD, &d) != FALSE; }));
  ASSERT_TRUE(fbtest::WaitUntil([&] { return manager.Docked() != 0; }));
  Display* dpy = XOpenDisplay(nullptr);
  const ::Window docked = manager.Docked();
  // Inside the centred square the icon's pixels; above and below it none of the rows a stretched
  // icon would put there.
  size_t matching = 0, stretched = 0, outside = 0;
  const bool drawn = fbtest::WaitUntil([&] {
    XImage* img = XGetImage(dpy, docked, 0, 0, kSlotW, kSlotH, AllPlanes, ZPixmap);
    if (!img) return false;
    matching = stretched = outside = 0;
    for (auto [x, y] : opaque) matching += near(px.argb[static_cast<size_t>(y * 16 + x)], XGetPixel(img, x, y + kTop));
    for (int y = 0; y < kSlotH; ++y) {
      if (y >= kTop && y < kTop + 16) continue;
      for (int x = 0; x < kSlotW; ++x) {
        const std::uint32_t would = px.argb[static_cast<size_t>((y * 16 / kSlotH) * 16 + x)];
        if (would >> 24 != 0xFF) continue;
        ++outside;
        stretched += near(would, XGetPixel(img, x, y));
      }
    }
    XDestroyImage(img);
    return matching * 10 >= opaque.size() * 9 && stretched * 10 < outside;
  });
  EXPECT_TRUE(drawn) << matching << " of " << opaque.size() << " pixels where the centred icon has them, " << stretched
                     << " of " << outside << " where a stretched one would";
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  XCloseDisplay(dpy);
  DestroyWindow(hwnd);
}

// What the GTK side believes of the icon window (the plug with that X window): whether it lies
// in its embedder, whether the embedder activated it. Both false when there is no such plug.
struct PlugState {
  bool embedded = false, active = false;
};
PlugState StateOfPlug(::Window w) {
  PlugState state;
  platform::gtk::Run([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* i = windows; i; i = i->next)
      if (GTK_IS_PLUG(i->data) && gtk_plug_get_id(GTK_PLUG(i->data)) == w)
        state = {gtk_plug_get_embedded(GTK_PLUG(i->data)) != FALSE, gtk_window_is_active(GTK_WINDOW(i->data)) != FALSE};
    g_list_free(windows);
  });
  return state;
}

void SendXEmbed(Display* dpy, ::Window to, long message, long data1) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = XInternAtom(dpy, "_XEMBED", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = message;
  ev.xclient.data.l[3] = data1;
  XSendEvent(dpy, to, False, NoEventMask, &ev);
  XSync(dpy, False);
}

TEST(TrayIcon, TakesXEmbedMessagesOnlyOnceEmbeddedAndHidesWithoutGoing) {
  constexpr long kActivate = 1, kEmbeddedNotify = 0;
  HWND hwnd = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  HICON icon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(100), IMAGE_ICON, 24, 24, 0));
  NOTIFYICONDATAA d = IconData(hwnd, icon);
  TrayManager manager;
  manager.Start(1200, 80);
  Display* dpy = XOpenDisplay(nullptr);

  // Another client's messages to the icon before any manager embeds it are dropped: a forged
  // embedding notice and an activation.
  manager.Hold(true);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  ASSERT_TRUE(fbtest::WaitUntil([&] { return manager.Requested() != 0; }));
  const ::Window w = manager.Requested();
  SendXEmbed(dpy, w, kEmbeddedNotify, static_cast<long>(DefaultRootWindow(dpy)));
  SendXEmbed(dpy, w, kActivate, 0);
  manager.Hold(false);
  // GTK sees the embedding after those messages; the activation did not count.
  ASSERT_TRUE(fbtest::WaitUntil([&] { return StateOfPlug(w).embedded; }));
  EXPECT_FALSE(StateOfPlug(w).active) << "a message before the embedding was taken";
  // Once it lies in the manager's window, the embedder's messages count.
  SendXEmbed(dpy, w, kActivate, 0);
  EXPECT_TRUE(fbtest::WaitUntil([&] { return StateOfPlug(w).active; }));

  // Hidden, the icon leaves the tray but stays added; shown, it docks again.
  NOTIFYICONDATAA state = d;
  state.uFlags = NIF_STATE;
  state.dwStateMask = NIS_HIDDEN;
  state.dwState = NIS_HIDDEN;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &state));
  EXPECT_TRUE(fbtest::WaitUntil([&] { return manager.Docked() == 0; }));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d)) << "a hidden icon is still there";
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));
  state.dwState = 0;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &state));
  EXPECT_TRUE(fbtest::WaitUntil([&] { return manager.Docked() != 0 && manager.Docked() != w; }));
  // A mask without NIS_HIDDEN changes nothing; an icon added hidden docks nothing.
  state.dwStateMask = NIS_SHAREDICON;
  state.dwState = NIS_HIDDEN;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &state));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_TRUE(fbtest::WaitUntil([&] { return manager.Docked() == 0; }));
  const ::Window before = manager.Requested();
  NOTIFYICONDATAA hidden = d;
  hidden.uFlags |= NIF_STATE;
  hidden.dwStateMask = hidden.dwState = NIS_HIDDEN;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &hidden));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  EXPECT_EQ(manager.Requested(), before);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &d));
  XCloseDisplay(dpy);
  DestroyWindow(hwnd);
}

}  // namespace
