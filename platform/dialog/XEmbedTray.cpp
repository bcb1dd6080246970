/*
 * Shows a program's notification icons in the X11 system tray, each docked icon being a GtkPlug
 * that the tray manager embeds. Requests run on the GTK thread, where they change an entry of
 * g_icons and then dock or undock it to match. Mouse input comes back from the plug's drawing area
 * as messages posted to the program's window. Two X event filters work beside this: one screens
 * what reaches the plugs and follows their parents, the other notices a new tray manager and marks
 * the icons as lost, so that the program can add them again.
 */
#include "TrayBackends.h"

#include "DialogState.h"
#include "Platform/GtkThread.h"
#include "Platform/Messages.h"
#include "Platform/WindowSearch.h"

#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform::dlg {

namespace {

constexpr long kRequestDock = 0, kBeginMessage = 1;
constexpr long kEmbeddedNotify = 0;

// Signal handlers keep a raw pointer to their Icon, so entries live on the heap behind unique_ptr:
// growth of the vector must not move them, and the plug must go before its entry does.
struct Icon {
  HWND hwnd = nullptr;
  UINT id = 0, callback = 0;
  HICON icon = nullptr;
  std::string tip;  // UTF-8
  GtkWidget* plug = nullptr;
  ::Window window = 0;  // the plug's X window while docked
  ::Window parent = 0;  // the window it lies in, as its events tell it; 0 at the root
  // Holds one reference, released when NIF_ICON replaces the picture and when NIM_DELETE drops the
  // entry.
  GdkPixbuf* pixbuf = nullptr;
  ::Window manager = 0;  // the manager it was docked at
  bool added = false;   // NIM_ADD took it and its manager is still the one
  bool hidden = false;  // NIS_HIDDEN: added but out of the tray
  bool docked = false;  // its window stands in the tray
  // Numbers the balloons sent to the tray manager; raised before use, so the first one is 1.
  long balloons = 0;
};

// GTK thread only.
std::vector<std::unique_ptr<Icon>> g_icons;

Display* XD() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

Atom A(const char* name) { return gdk_x11_get_xatom_by_name_for_display(gdk_display_get_default(), name); }

// On screen 0 this gives "_NET_SYSTEM_TRAY_S0"; the window owning that selection is the tray
// manager.
std::string SelectionName() {
  return "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(XD()));
}

::Window Manager() { return XGetSelectionOwner(XD(), A(SelectionName().c_str())); }

// The window the message is about can differ from its receiver: a balloon goes to the manager but
// names the icon's window. The receiver may vanish at any moment, and without the trap the
// resulting X error would end the program.
void Send(::Window to, ::Window about, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = about;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0, ev.xclient.data.l[1] = l1, ev.xclient.data.l[2] = l2, ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  XSendEvent(XD(), to, False, NoEventMask, &ev);
  XFlush(XD());
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

Icon* FindIcon(HWND hwnd, UINT id) {
  for (auto& i : g_icons)
    if (i->hwnd == hwnd && i->id == id) return i.get();
  return nullptr;
}

// Only the manager's XEmbed messages reach an icon: the embedding notice must name the window
// the icon now lies in, and the rest come only while it lies there; synthetic input is dropped.
// It filters ahead of every window's own filters (GtkPlug's takes XEmbed messages in its own),
// and follows the icon's parent in event order, so a message sent before the embedding never
// counts, however late it is read.
GdkFilterReturn IconFilter(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* x = static_cast<XEvent*>(xevent);
  Icon* icon = nullptr;
  for (const auto& i : g_icons)
    if (i->plug && i->window == x->xany.window) icon = i.get();
  if (!icon) return GDK_FILTER_CONTINUE;
  // Reparenting to the root means that no embedder holds the window, which parent records as 0.
  if (x->type == ReparentNotify && x->xreparent.window == icon->window) {
    icon->parent = x->xreparent.parent == DefaultRootWindow(XD()) ? 0 : x->xreparent.parent;
    return GDK_FILTER_CONTINUE;
  }
  if (x->type == ClientMessage && x->xclient.message_type == A("_XEMBED")) {
    // With parent 0x1a00007, an embedding notice passes only if l[3] is 0x1a00007 as well. With
    // parent 0 both branches are false, so nothing of _XEMBED gets through before the window is
    // embedded.
    const ::Window parent = icon->parent;
    const bool fromEmbedder = x->xclient.data.l[1] == kEmbeddedNotify
                                  ? parent && static_cast<::Window>(x->xclient.data.l[3]) == parent
                                  : parent != 0 && icon->docked;
    return fromEmbedder ? GDK_FILTER_CONTINUE : GDK_FILTER_REMOVE;
  }
  // The X server sets send_event on whatever arrives through XSendEvent, which tells such input
  // from that of real devices.
  if ((x->type == ButtonPress || x->type == ButtonRelease || x->type == MotionNotify || x->type == KeyPress) &&
      x->xany.send_event)
    return GDK_FILTER_REMOVE;
  return GDK_FILTER_CONTINUE;
}

gboolean OnDraw(GtkWidget* w, cairo_t* cr, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  // FALSE lets GTK go on with its own drawing; TRUE ends the handling here.
  if (!icon->pixbuf) return FALSE;
  // A panel may give the icon a slot of any shape (16 x 30 in a thin vertical strip): the picture
  // keeps its own shape, as large as fits, in the middle of the slot.
  const int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
  const int iconW = gdk_pixbuf_get_width(icon->pixbuf), iconH = gdk_pixbuf_get_height(icon->pixbuf);
  if (width <= 0 || height <= 0 || iconW <= 0 || iconH <= 0) return TRUE;
  // The smaller ratio makes both sides fit: a 32 x 32 picture in a 16 x 30 slot gets min(0.5,
  // 0.9375) = 0.5, is drawn 16 x 16 and starts 7 pixels down.
  const double scale = std::min(static_cast<double>(width) / iconW, static_cast<double>(height) / iconH);
  // A very flat picture could round to nothing: 64 x 1 at scale 0.25 gives a height of int(0.75) =
  // 0, and scaling needs at least 1.
  const int drawnW = std::max(1, static_cast<int>(iconW * scale + 0.5)),
            drawnH = std::max(1, static_cast<int>(iconH * scale + 0.5));
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon->pixbuf, drawnW, drawnH, GDK_INTERP_BILINEAR);
  gdk_cairo_set_source_pixbuf(cr, scaled, (width - drawnW) / 2, (height - drawnH) / 2);
  cairo_paint(cr);
  g_object_unref(scaled);
  return TRUE;
}

// The icon's id travels as wParam and the mouse message as lParam. An icon that never set
// NIF_MESSAGE has callback 0 and stays silent.
void Post(const Icon& icon, UINT mouse) {
  if (icon.callback) PostMessageA(icon.hwnd, icon.callback, icon.id, static_cast<LPARAM>(mouse));
}

gboolean OnButton(GtkWidget*, GdkEventButton* ev, gpointer data) {
  if (ev->send_event) return TRUE;
  static const UINT down[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
  static const UINT up[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
  static const UINT dbl[] = {WM_LBUTTONDBLCLK, WM_MBUTTONDBLCLK, WM_RBUTTONDBLCLK};
  if (ev->button < 1 || ev->button > 3) return TRUE;
  // GDK counts left, middle and right as 1, 2, 3, which become the table indexes 0, 1, 2. A triple
  // press matches no branch below and posts nothing.
  const int b = static_cast<int>(ev->button) - 1;
  if (ev->type == GDK_BUTTON_PRESS) Post(*static_cast<Icon*>(data), down[b]);
  else if (ev->type == GDK_2BUTTON_PRESS) Post(*static_cast<Icon*>(data), dbl[b]);
  else if (ev->type == GDK_BUTTON_RELEASE) Post(*static_cast<Icon*>(data), up[b]);
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* ev, gpointer data) {
  if (!ev->send_event) Post(*static_cast<Icon*>(data), WM_MOUSEMOVE);
  return TRUE;
}

void ShowTip(Icon& icon) {
  // A tip set while the icon is out of the tray is kept in the entry; Dock calls this again once
  // there is a plug.
  if (!icon.plug) return;
  gtk_widget_set_tooltip_text(icon.plug, icon.tip.empty() ? nullptr : icon.tip.c_str());
  gtk_window_set_title(GTK_WINDOW(icon.plug), icon.tip.c_str());
}

void Undock(Icon& icon) {
  if (icon.plug) {
    // Otherwise the destroy handler set in Dock would clear added, and an icon that is merely
    // hidden would count as lost.
    g_signal_handlers_disconnect_by_data(icon.plug, &icon);  // taken out, not gone
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    gtk_widget_destroy(icon.plug);
    // Waits for the server to work through the destruction, so that an error from a window already
    // gone falls inside the trap.
    gdk_display_sync(gdk_display_get_default());
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  }
  icon.plug = nullptr;
  icon.window = 0;
  icon.parent = 0;
  icon.docked = false;
}

// The tray manager; 0 (logged once) when there is none.
::Window ManagerOrLog() {
  static bool logged = false;
  const ::Window manager = Manager();
  if (!manager && !logged) {
    std::fprintf(stderr, "Tray icon: no notification area (no %s owner)\n", SelectionName().c_str());
    logged = true;
  }
  return manager;
}

// Fails only when there is no manager, before anything is created. Success means that the request
// was sent, not that the manager has embedded the window yet. The icon must have no plug at this
// point, as the pointer is overwritten.
bool Dock(Icon& icon) {
  const ::Window manager = ManagerOrLog();
  if (!manager) return false;
  icon.plug = gtk_plug_new(0);
  // GTK destroys the plug itself when its window goes with a manager that quits: the icon is gone.
  g_signal_connect(icon.plug, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* i = static_cast<Icon*>(data);
                     i->plug = nullptr;
                     i->window = 0;
                     i->parent = 0;
                     i->docked = false;
                     // NIM_MODIFY now returns FALSE, and a new NIM_ADD docks the kept entry again.
                     i->added = false;
                   }),
                   &icon);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 16, 16);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(area, "draw", G_CALLBACK(OnDraw), &icon);
  g_signal_connect(area, "button-press-event", G_CALLBACK(OnButton), &icon);
  g_signal_connect(area, "button-release-event", G_CALLBACK(OnButton), &icon);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(OnMotion), &icon);
  gtk_container_add(GTK_CONTAINER(icon.plug), area);
  // The static initializer installs the filter once, at the first docking. A null window makes it
  // see the events of all windows, so it looks up the icon by window itself.
  static const bool filtering = (gdk_window_add_filter(nullptr, IconFilter, nullptr), true);
  (void)filtering;
  // Realizing creates the X window; its id must be known before the request names it and before
  // IconFilter can match its events.
  gtk_widget_realize(icon.plug);
  icon.window = gtk_plug_get_id(GTK_PLUG(icon.plug));
  ShowTip(icon);
  gtk_widget_show_all(icon.plug);
  icon.manager = manager;
  icon.docked = true;
  Send(manager, manager, A("_NET_SYSTEM_TRAY_OPCODE"), CurrentTime, kRequestDock,
       static_cast<long>(icon.window), 0, 0);
  return true;
}

// A new manager: the icons docked before are gone; the process's windows hear "TaskbarCreated".
GdkFilterReturn RootFilter(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* x = static_cast<XEvent*>(xevent);
  if (x->type != ClientMessage || x->xclient.message_type != A("MANAGER") ||
      static_cast<Atom>(x->xclient.data.l[1]) != A(SelectionName().c_str()))
    return GDK_FILTER_CONTINUE;
  // Undock leaves added alone, so it is cleared here, for hidden icons too. Otherwise the NIM_ADD
  // with which a program answers "TaskbarCreated" would be refused as a duplicate.
  for (auto& icon : g_icons) {
    Undock(*icon);
    icon->added = false;
  }
  const UINT created = RegisterWindowMessageA("TaskbarCreated");
  EnumWindows(
      [](HWND hwnd, LPARAM message) {
        if (GetWindowLongPtrA(hwnd, GWLP_WNDPROC)) PostMessageA(hwnd, static_cast<UINT>(message), 0, 0);  // ours
        return TRUE;
      },
      created);
  return GDK_FILTER_CONTINUE;
}

// Called before any search for a manager, so that one starting just after a failed search is still
// noticed.
void WatchManagers() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  GdkWindow* root = gdk_get_default_root_window();
  // A new manager announces itself to the root window's StructureNotify listeners. The mask is
  // added to the events already selected, which would otherwise be lost.
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
  gdk_window_add_filter(root, RootFilter, nullptr);
  gdk_display_sync(gdk_display_get_default());  // selected before the caller goes on
}

// A balloon to the session's notification server, or else to the tray manager.
void Balloon(Icon& icon, const std::string& title, const std::string& text, UINT timeout, DWORD flags,
             HICON balloonIcon) {
  // The tray's own balloon message must name the icon's window, so without a plug only the
  // notification server can show one.
  if (NotifyBalloon(title, text, timeout, flags, balloonIcon, icon.icon) || !icon.plug) return;
  const std::string message = title.empty() ? text : title + "\n" + text;
  const ::Window self = icon.window;
  Send(icon.manager, self, A("_NET_SYSTEM_TRAY_OPCODE"), CurrentTime, kBeginMessage, static_cast<long>(timeout),
       static_cast<long>(message.size()), ++icon.balloons);
  // The opening message gave the length in bytes; the text follows in pieces of 20, the room in a
  // client message. 45 bytes go out as 20, 20 and 5, the rest of the last event staying zero.
  for (size_t at = 0; at < message.size(); at += 20) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = self;
    ev.xclient.message_type = A("_NET_SYSTEM_TRAY_MESSAGE_DATA");
    ev.xclient.format = 8;
    std::memcpy(ev.xclient.data.b, message.data() + at, std::min<size_t>(20, message.size() - at));
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    XSendEvent(XD(), icon.manager, False, NoEventMask, &ev);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  }
  XFlush(XD());
}

// A text may fill its array with no terminating null, so reading stops at the array's size.
std::string Field(const char* text, size_t size) { return Shown(std::string(text, strnlen(text, size))); }

}  // namespace

// The early returns in the lambda leave result FALSE, which is also the answer if the lambda could
// not be run on the GTK thread.
BOOL XEmbedNotifyIcon(DWORD message, const NOTIFYICONDATAA& d) {
  BOOL result = FALSE;
  const bool ran = gtk::Run([&] {
    WatchManagers();
    Icon* icon = FindIcon(d.hWnd, d.uID);
    // Changes only what uFlags names. The picture comes before the balloon, because a NIIF_USER
    // balloon without an icon of its own falls back on i.icon, which must be the new one.
    auto apply = [&](Icon& i) {
      if (d.uFlags & NIF_MESSAGE) i.callback = d.uCallbackMessage;
      if (d.uFlags & NIF_TIP) {
        i.tip = Field(d.szTip, sizeof d.szTip);
        ShowTip(i);
      }
      if (d.uFlags & NIF_ICON) {
        i.icon = d.hIcon;
        if (i.pixbuf) g_object_unref(i.pixbuf);
        i.pixbuf = PixbufOf(d.hIcon);
        if (i.plug) gtk_widget_queue_draw(i.plug);
      }
      // dwState counts only where dwStateMask has the same bit; NIS_HIDDEN in dwState alone
      // changes nothing.
      if ((d.uFlags & NIF_STATE) && (d.dwStateMask & NIS_HIDDEN)) i.hidden = (d.dwState & NIS_HIDDEN) != 0;
      if ((d.uFlags & NIF_INFO) && d.szInfo[0])
        Balloon(i, Field(d.szInfoTitle, sizeof d.szInfoTitle), Field(d.szInfo, sizeof d.szInfo), d.uTimeout,
                d.dwInfoFlags, d.hBalloonIcon);
    };
    switch (message) {
      case NIM_ADD:
        if (icon && icon->added) return;
        // An entry whose manager went away is still listed and is used again, keeping the
        // callback, tip and picture that this call doesn't set.
        if (!icon) {
          g_icons.push_back(std::make_unique<Icon>());
          icon = g_icons.back().get();
          icon->hwnd = d.hWnd;
          icon->id = d.uID;
        }
        // An entry used again may still be marked hidden, and apply touches that only when
        // NIF_STATE asks for it.
        icon->hidden = false;
        apply(*icon);
        // A hidden icon isn't docked, yet adding it still needs a manager. On failure the entry
        // stays listed with added false, ready for the next NIM_ADD.
        result = icon->hidden ? ManagerOrLog() != 0 : Dock(*icon);
        icon->added = result;
        break;
      case NIM_MODIFY:
        if (!icon || !icon->added) return;
        apply(*icon);
        // Brings the tray in line with the hidden state that apply may just have changed; if
        // nothing changed, neither branch acts.
        if (icon->hidden && icon->docked) {
          Undock(*icon);
        } else if (!icon->hidden && !icon->docked && !Dock(*icon)) {
          icon->added = false;
          return;
        }
        result = TRUE;
        break;
      case NIM_DELETE:
        if (!icon) return;
        // An entry that lost its manager is still freed, but the call returns FALSE because the
        // icon was no longer in the tray.
        result = icon->added;
        Undock(*icon);
        if (icon->pixbuf) g_object_unref(icon->pixbuf);
        std::erase_if(g_icons, [&](auto& i) { return i.get() == icon; });
        break;
      case NIM_SETFOCUS:
      // Nothing is stored or changed for these two; the answer only tells whether the icon is
      // known.
      case NIM_SETVERSION: result = icon != nullptr; break;
    }
  });
  return ran ? result : FALSE;
}

}  // namespace platform::dlg
