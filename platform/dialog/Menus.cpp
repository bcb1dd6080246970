/*
 * Keeps Win32 popup menus as lists of entries in a table keyed by handle, and builds a GTK menu
 * just when one is tracked. TrackPopupMenu copies the entries, offers them first to TakeTrayMenu,
 * and otherwise has Track show them on the GTK thread, in a nested main loop that ends when the
 * menu closes. The chosen id goes back as the return value or as a posted WM_COMMAND. While the
 * menu is up, g_open lets OpenMenuRect and OpenMenuItems look at it through gtk::Run.
 */
#include "Platform/Menus.h"

#include "DialogState.h"
#include "TrayBackends.h"
#include "Platform/Errors.h"
#include "Platform/GtkThread.h"
#include "Platform/Messages.h"
#include "Platform/X11Display.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace platform::dlg {

namespace {

using Item = MenuEntry;

// Guards g_menus. It is not held while a menu is on screen, since TrackPopupMenu works on a copy.
std::mutex g_lock;
std::map<HMENU, std::vector<Item>> g_menus;
std::atomic<ULONG_PTR> g_next{0x7E000000};

// The menu being shown (GTK thread), for the test interface.
GtkWidget* g_open = nullptr;

struct Placing {
  int x, y;
  UINT flags;
};

// GTK calls this to place the menu. The point comes in the program's coordinates and gets the X
// screen origin added; without an align flag it is the menu's top left corner.
void Position(GtkMenu* menu, gint* x, gint* y, gboolean* pushIn, gpointer data) {
  const auto* p = static_cast<const Placing*>(data);
  GtkRequisition size;
  gtk_widget_get_preferred_size(GTK_WIDGET(menu), &size, nullptr);
  const POINT origin = XScreenOrigin();
  const int atX = p->x + origin.x, atY = p->y + origin.y;
  *x = atX;
  *y = atY;
  if (p->flags & TPM_RIGHTALIGN) *x -= size.width;
  else if (p->flags & TPM_CENTERALIGN) *x -= size.width / 2;
  if (p->flags & TPM_BOTTOMALIGN) *y -= size.height;
  else if (p->flags & TPM_VCENTERALIGN) *y -= size.height / 2;
  // GTK fits a menu into the work area, not the monitor: one reaching into a panel is cut short
  // and scrolled. So it stays in the work area, and one with no room below the point opens
  // upward from it (or from the work area's foot, when the point lies in a panel below).
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(menu));
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, std::max(0, atX), std::max(0, atY));
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  const int bottom = area.y + area.height;
  // With the area's bottom at 1040 and a height of 300, a point at 1000 puts the top at 700, and a
  // point at 1060, inside a panel, puts it at 740. In the clamps below, the inner max keeps the
  // upper bound from falling under the lower one, which std::clamp requires; a menu too large for
  // the area starts at its left or top edge.
  if (*y + size.height > bottom) *y = std::min(atY, bottom) - size.height;
  *x = std::clamp(*x, area.x, std::max(area.x, area.x + area.width - size.width));
  *y = std::clamp(*y, area.y, std::max(area.y, bottom - size.height));
  *pushIn = FALSE;  // never scroll the items: the menu is placed where all of it shows
}

// Shows the items and returns the chosen id, 0 when dismissed (GTK thread).
UINT_PTR Track(const std::vector<Item>& items, const Placing& at) {
  GtkWidget* menu = gtk_menu_new();
  UINT_PTR chosen = 0;
  for (const Item& item : items) {
    GtkWidget* w;
    if (item.flags & MF_SEPARATOR) {
      w = gtk_separator_menu_item_new();
    } else {
      const std::string label = Mnemonic(Shown(item.text));
      w = (item.flags & MF_CHECKED) ? gtk_check_menu_item_new_with_mnemonic(label.c_str())
                                    : gtk_menu_item_new_with_mnemonic(label.c_str());
      // Done before the handler is connected: changing the state emits activate, which would
      // otherwise record this item as chosen.
      if (item.flags & MF_CHECKED) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), TRUE);
      gtk_widget_set_sensitive(w, !(item.flags & (MF_GRAYED | MF_DISABLED)));
      g_object_set_data(G_OBJECT(w), "fb-id", reinterpret_cast<gpointer>(item.id));
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer out) {
                         *static_cast<UINT_PTR*>(out) = reinterpret_cast<UINT_PTR>(g_object_get_data(G_OBJECT(mi), "fb-id"));
                       }),
                       &chosen);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Quitting lets the running dispatch finish first, so an activate that GTK emits right after the
  // deactivate still sets chosen before Track returns.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer l) {
                     g_main_loop_quit(static_cast<GMainLoop*>(l));
                   }),
                   loop);
  // Position reads this through a pointer, so it must outlive the popup; it lives until the menu
  // is destroyed.
  Placing place = at;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, Position, &place, 0, GDK_CURRENT_TIME);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (gtk_widget_get_visible(menu)) {  // the grab worked: wait for the menu to close
    g_open = menu;
    g_main_loop_run(loop);
    g_open = nullptr;
  }
  g_main_loop_unref(loop);
  gtk_widget_destroy(menu);
  return chosen;
}

}  // namespace

// The rectangle stays all zero when no menu is open or its window is not mapped.
RECT OpenMenuRect() {
  RECT r{};
  gtk::Run([&] {
    if (!g_open) return;
    GtkWidget* top = gtk_widget_get_toplevel(g_open);
    GdkWindow* w = gtk_widget_get_window(top);
    if (!w || !gtk_widget_get_mapped(top)) return;
    int x, y;
    gdk_window_get_origin(w, &x, &y);
    const POINT origin = XScreenOrigin();
    r = {x - origin.x, y - origin.y, x - origin.x + gdk_window_get_width(w), y - origin.y + gdk_window_get_height(w)};
  });
  return r;
}

std::vector<testing::ShownMenuItem> OpenMenuItems() {
  std::vector<testing::ShownMenuItem> items;
  gtk::Run([&] {
    if (!g_open) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(g_open));
    for (GList* c = children; c; c = c->next) {
      GtkWidget* w = GTK_WIDGET(c->data);
      testing::ShownMenuItem item;
      item.separator = GTK_IS_SEPARATOR_MENU_ITEM(w);
      item.enabled = gtk_widget_is_sensitive(w);
      item.checked = GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
      if (GdkWindow* window = gtk_widget_get_window(w)) {
        // The item's window is the menu's scrolled one, so its origin holds the scrolling.
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        int x, y;
        gdk_window_get_origin(window, &x, &y);
        const POINT origin = XScreenOrigin();
        // The allocation is relative to that window: with the window at 100, the item at 4 and the
        // screen origin at 20, x becomes 84.
        x += a.x - origin.x, y += a.y - origin.y;
        item.rect = {x, y, x + a.width, y + a.height};
      }
      // Takes the mnemonic marks out again: _Open reads as Open, and a__b as a_b.
      if (!item.separator)
        if (const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w)))
          for (const gchar* p = label; *p; ++p)
            if (*p != '_' || p[1] == '_') item.text += *p == '_' ? *++p : *p;
      items.push_back(item);
    }
    g_list_free(children);
  });
  return items;
}

}  // namespace platform::dlg

using namespace platform;
using namespace platform::dlg;

HMENU CreatePopupMenu() {
  HMENU menu = reinterpret_cast<HMENU>(g_next.fetch_add(1));
  std::lock_guard g(g_lock);
  // Indexing creates the empty list, by which the other calls know the handle as valid.
  g_menus[menu];
  return menu;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  if (flags & MF_POPUP) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::lock_guard g(g_lock);
  auto it = g_menus.find(menu);
  if (it == g_menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  it->second.push_back({flags, id, (flags & MF_SEPARATOR) || !text ? "" : text});
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard g(g_lock);
  auto it = g_menus.find(menu);
  if (it == g_menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  return static_cast<int>(it->second.size());
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard g(g_lock);
  if (!g_menus.erase(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  std::vector<Item> items;
  {
    std::lock_guard g(g_lock);
    auto it = g_menus.find(menu);
    if (it == g_menus.end()) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    items = it->second;
  }
  // When a host takes the menu, chosen holds the entry it clicked, or 0 when it just asked for the
  // layout; no GTK menu is built then.
  UINT_PTR chosen = 0;
  // A StatusNotifier host shows the tray menu itself.
  const bool taken = TakeTrayMenu(items, chosen);
  if (!taken && !gtk::Run([&] { chosen = Track(items, {x, y, flags}); })) return 0;
  // With TPM_RETURNCMD the id is the return value and nothing is posted; otherwise the owner gets
  // it as WM_COMMAND.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && owner) PostMessageA(owner, WM_COMMAND, chosen, 0);
  return chosen ? TRUE : FALSE;
}
