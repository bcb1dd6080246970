// The notification-area icon as a StatusNotifierItem: each icon has a session-bus connection of
// its own, named org.kde.StatusNotifierItem-<pid>-<n>, with the item at /StatusNotifierItem and
// its menu (com.canonical.dbusmenu) at /MenuBar, registered with the session's watcher (again
// whenever a watcher starts). All of it lives on a thread of its own with its own GLib context,
// so it needs no display. The program builds its tray menu on a right click and tracks it: when
// a host asks for the menu or clicks an entry, the icon's window is sent that right click and
// the menu the program then tracks answers the host (the click runs that menu's entry).

#include "DialogState.h"
#include "TrayBackends.h"

#include "Platform/Icons.h"
#include "Platform/Menus.h"
#include "Platform/Messages.h"

#include <gio/gio.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::dlg {

namespace {

using Clock = std::chrono::steady_clock;
// How long a host's request waits for the program's menu.
constexpr std::chrono::milliseconds kMenuWait{3000};

// GDBus checks calls and property reads against this description before ItemCall and ItemProperty
// see them, so a property or method added in the code must be added here too, with the same types.
const char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/><property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/><property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/><property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/><property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

const char kMenuXml[] =
    "<node><interface name='com.canonical.dbusmenu'>"
    "<property name='Version' type='u' access='read'/><property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/><property name='IconThemePath' type='as' access='read'/>"
    "<method name='GetLayout'><arg name='parentId' type='i' direction='in'/>"
    "<arg name='recursionDepth' type='i' direction='in'/><arg name='propertyNames' type='as' direction='in'/>"
    "<arg name='revision' type='u' direction='out'/><arg name='layout' type='(ia{sv}av)' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg name='ids' type='ai' direction='in'/>"
    "<arg name='propertyNames' type='as' direction='in'/>"
    "<arg name='properties' type='a(ia{sv})' direction='out'/></method>"
    "<method name='GetProperty'><arg name='id' type='i' direction='in'/><arg name='name' type='s' direction='in'/>"
    "<arg name='value' type='v' direction='out'/></method>"
    "<method name='Event'><arg name='id' type='i' direction='in'/><arg name='eventId' type='s' direction='in'/>"
    "<arg name='data' type='v' direction='in'/><arg name='timestamp' type='u' direction='in'/></method>"
    "<method name='EventGroup'><arg name='events' type='a(isvu)' direction='in'/>"
    "<arg name='idErrors' type='ai' direction='out'/></method>"
    "<method name='AboutToShow'><arg name='id' type='i' direction='in'/>"
    "<arg name='needUpdate' type='b' direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg name='ids' type='ai' direction='in'/>"
    "<arg name='updatesNeeded' type='ai' direction='out'/><arg name='idErrors' type='ai' direction='out'/></method>"
    "<signal name='LayoutUpdated'><arg name='revision' type='u'/><arg name='parent' type='i'/></signal>"
    "<signal name='ItemsPropertiesUpdated'><arg name='updatedProps' type='a(ia{sv})'/>"
    "<arg name='removedProps' type='a(ias)'/></signal>"
    "</interface></node>";

// One tray icon, known to the program by hwnd and id and to a host by its own connection. It holds
// the connection's reference, which Withdraw gives up.
struct Item {
  HWND hwnd = nullptr;
  UINT id = 0, callback = 0;
  HICON icon = nullptr;
  std::string tip;  // UTF-8
  bool hidden = false;
  std::string name;  // its bus name
  GDBusConnection* bus = nullptr;
  // Registration ids from GDBus; 0 means not registered, which Withdraw relies on for an icon that
  // was published halfway.
  guint itemObject = 0, menuObject = 0;
  // Goes up by one when a tracked menu differs from the last, so a host can tell a stale layout
  // from a current one.
  guint32 revision = 1;
  bool asking = false;  // the program was sent the right click and has not tracked its menu yet
  std::vector<MenuEntry> menu;  // the one the program tracked last; ids in the host's view are index + 1
  // Each of these must be answered once: AnswerLayoutCalls does it with a layout, Withdraw with an
  // error.
  std::vector<GDBusMethodInvocation*> layoutCalls;  // GetLayout calls waiting for the program's menu
};

// A host's wish that the next menu the program tracks answers: for its layout, or to run the
// entry it clicked (which must still be the same entry).
struct Request {
  // The icon is named by its key and not by pointer, as it may be removed before the program
  // tracks a menu.
  HWND hwnd;
  UINT id;
  std::optional<size_t> clicked;
  std::string clickedText;
  // A menu tracked after this moment is no longer taken as the answer and goes to the screen
  // instead.
  Clock::time_point until;
};

// The bus thread only.
std::vector<std::unique_ptr<Item>> g_items;
// Counts up and is not reused, so an icon added after another was removed gets a fresh bus name.
int g_named = 0;

// The request is written on the bus thread and taken on the thread that tracks the menu, hence the
// lock. There is one slot: a newer wish replaces one still waiting.
std::mutex g_requestLock;
std::optional<Request> g_request;

GMainContext* Context() {
  // The first caller creates the context and its thread; both then live as long as the process.
  // Work queued before the loop has started waits in the context and is run once it does.
  static GMainContext* context = [] {
    GMainContext* c = g_main_context_new();
    std::thread([c] {
      // GDBus delivers an object's calls in the context that is the thread's default when the
      // object is registered, so this brings them to the bus thread.
      g_main_context_push_thread_default(c);
      GMainLoop* loop = g_main_loop_new(c, FALSE);
      g_main_loop_run(loop);
    }).detach();
    return c;
  }();
  return context;
}

// Runs work on the bus thread and waits for it.
void OnBus(const std::function<void()>& work) {
  // Work that is already on the bus thread runs at once; if queued, it would wait for the very
  // thread that waits for it.
  if (g_main_context_is_owner(Context())) {
    work();
    return;
  }
  std::promise<void> done;
  // The captures by reference hold because OnBus does not return until done is set.
  auto call = new std::function<void()>([&] {
    work();
    done.set_value();
  });
  g_main_context_invoke_full(
      Context(), G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  done.get_future().wait();
}

Item* Find(HWND hwnd, UINT id) {
  for (auto& i : g_items)
    if (i->hwnd == hwnd && i->id == id) return i.get();
  return nullptr;
}

Item* FindByBus(GDBusConnection* bus) {
  for (auto& i : g_items)
    if (i->bus == bus) return i.get();
  return nullptr;
}

// The message carries the icon's id in wParam and the mouse message in lParam. An icon without a
// callback message, 0 here, gets nothing.
void Post(const Item& item, UINT mouse) {
  if (item.callback) PostMessageA(item.hwnd, item.callback, item.id, static_cast<LPARAM>(mouse));
}

void Click(const Item& item, UINT down, UINT up) {
  Post(item, down);
  Post(item, up);
}

// Icon pixels as the protocol takes them: ARGB32 in network byte order.
GVariant* Pixmaps(HICON icon) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  // A missing icon, or one whose pixels cannot be read, gives an empty array, so the property
  // still has a valid value.
  IconPixels px{};
  if (icon && GetIconPixels(icon, &px)) {
    std::vector<guchar> bytes(static_cast<size_t>(px.width * px.height) * 4);
    for (size_t i = 0; i < bytes.size() / 4; ++i) {
      const std::uint32_t argb = px.argb[i];
      // Shifting makes the order independent of the machine's own: 0xFF102030 becomes the bytes FF
      // 10 20 30.
      bytes[i * 4] = argb >> 24, bytes[i * 4 + 1] = (argb >> 16) & 0xFF, bytes[i * 4 + 2] = (argb >> 8) & 0xFF;
      bytes[i * 4 + 3] = argb & 0xFF;
    }
    g_variant_builder_add(&b, "(ii@ay)", px.width, px.height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1));
  }
  return g_variant_builder_end(&b);
}

GVariant* NoPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* ItemProperty(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer) {
  // The connection tells which icon is meant, since each has its own; the object is registered
  // without user data.
  const Item* item = FindByBus(bus);
  if (!item) return nullptr;
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "fellbrook");
  if (n == "Title") return g_variant_new_string(item->tip.c_str());
  if (n == "Status") return g_variant_new_string(item->hidden ? "Passive" : "Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return Pixmaps(item->icon);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return NoPixmaps();
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
    return g_variant_new_string("");
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", NoPixmaps(), item->tip.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path("/MenuBar");
  return nullptr;
}

// A host's clicks become the mouse messages the program expects from its icon; the coordinates are
// dropped and Scroll does nothing. ContextMenu stores no request, so with none pending the menu
// the program then tracks opens on screen through TrackPopupMenu.
void ItemCall(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
              GDBusMethodInvocation* call, gpointer) {
  if (const Item* item = FindByBus(bus)) {
    const std::string_view m = method;
    if (m == "Activate") Click(*item, WM_LBUTTONDOWN, WM_LBUTTONUP);
    else if (m == "SecondaryActivate") Click(*item, WM_MBUTTONDOWN, WM_MBUTTONUP);
    else if (m == "ContextMenu") Click(*item, WM_RBUTTONDOWN, WM_RBUTTONUP);
  }
  // The call is answered even when no icon or method matched, so the host is not left waiting.
  g_dbus_method_invocation_return_value(call, nullptr);
}

// A menu text as dbusmenu labels take it: '_' marks the mnemonic, "__" is a plain '_'.
std::string Label(const std::string& ansi) {
  const std::string shown = Shown(ansi);
  std::string out;
  // For example, &Save_as && go becomes _Save__as & go. An '&' at the very end has nothing to mark
  // and is copied as it is.
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '_') out += "__";
    else if (shown[i] == '&' && i + 1 < shown.size()) out += shown[++i] == '&' ? "&" : "_" + std::string(1, shown[i]);
    else out += shown[i];
  }
  return out;
}

GVariant* EntryProperties(const MenuEntry& e) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (e.flags & MF_SEPARATOR) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(Label(e.text).c_str()));
    g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(!(e.flags & (MF_GRAYED | MF_DISABLED))));
    if (e.flags & MF_CHECKED) {
      g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(1));
    }
  }
  return g_variant_builder_end(&b);
}

// Describes id 0, the menu itself; children-display tells the host that it has entries below it.
GVariant* RootProperties() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&b);
}

// Ids are index + 1 because 0 is the root: the third entry, index 2, has id 3. Parent 0 gives the
// whole flat menu, another parent just that entry without children, and one past the end of the
// list the root's properties. The builder's contents move into the returned variant, so it is not
// ended here.
GVariant* Layout(const Item& item, int parent) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (parent == 0) {
    for (size_t i = 0; i < item.menu.size(); ++i)
      g_variant_builder_add(&children, "v",
                            g_variant_new("(i@a{sv}@av)", static_cast<gint32>(i + 1), EntryProperties(item.menu[i]),
                                          g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
    return g_variant_new("(u(i@a{sv}av))", item.revision, 0, RootProperties(), &children);
  }
  const auto at = static_cast<size_t>(parent - 1);
  return g_variant_new("(u(i@a{sv}av))", item.revision, parent,
                       at < item.menu.size() ? EntryProperties(item.menu[at]) : RootProperties(), &children);
}

// Each waiting call keeps its own parent id in its parameters. Returning a value gives up the
// invocation, so the list must be emptied afterwards or the same calls would be answered twice.
void AnswerLayoutCalls(Item& item) {
  for (GDBusMethodInvocation* call : item.layoutCalls) {
    gint32 parent = 0;
    g_variant_get_child(g_dbus_method_invocation_get_parameters(call), 0, "i", &parent);
    g_dbus_method_invocation_return_value(call, Layout(item, parent));
  }
  item.layoutCalls.clear();
}

// Sends the icon's window the right click on which the program builds its menu; the menu it
// tracks next answers the host. A host that gets none in time gets the menu it had.
void AskForMenu(Item& item, std::optional<size_t> clicked) {
  {
    // Stored before the click is posted: the program may track its menu on its own thread at once,
    // and TakeTrayMenu must find the request by then. The text comes from the menu the host saw,
    // so a different entry now at the same place is not run by mistake.
    std::lock_guard g(g_requestLock);
    g_request = Request{item.hwnd, item.id, clicked,
                        clicked && *clicked < item.menu.size() ? item.menu[*clicked].text : "", Clock::now() + kMenuWait};
  }
  item.asking = true;
  Click(item, WM_RBUTTONDOWN, WM_RBUTTONUP);
  struct Key {
    HWND hwnd;
    UINT id;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kMenuWait.count()),
      [](gpointer data) {
        const auto* key = static_cast<Key*>(data);
        if (Item* i = Find(key->hwnd, key->id); i && i->asking) {
          i->asking = false;
          AnswerLayoutCalls(*i);
        }
        return G_SOURCE_REMOVE;
      },
      new Key{item.hwnd, item.id}, [](gpointer data) { delete static_cast<Key*>(data); });
}

// The arguments of Event and one element of EventGroup have the same fields, so both are read
// here. Other kinds of event, and the root's id 0, count as no click; id is written either way.
bool Clicked(GVariant* event, gint32& id) {
  const gchar* kind = nullptr;
  g_variant_get_child(event, 0, "i", &id);
  g_variant_get_child(event, 1, "&s", &kind);
  return kind && std::string_view(kind) == "clicked" && id > 0;
}

// GetLayout may leave its call waiting in layoutCalls; the other branches answer theirs before
// returning.
void MenuCall(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
              GDBusMethodInvocation* call, gpointer) {
  Item* item = FindByBus(bus);
  const std::string_view m = method;
  if (!item) {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownObject", "no such item");
  } else if (m == "GetLayout") {
    // A layout waits for the menu the program is building, and the first one for a first menu;
    // others get the last menu.
    item->layoutCalls.push_back(call);
    // AskForMenu sets asking, so for a first menu the next line does not answer and the call stays
    // queued.
    if (!item->asking && item->menu.empty()) AskForMenu(*item, std::nullopt);
    if (!item->asking) AnswerLayoutCalls(*item);
  } else if (m == "AboutToShow" || m == "AboutToShowGroup") {
    // Opening the menu: the program builds it afresh, so it shows the state of now.
    AskForMenu(*item, std::nullopt);
    // TRUE makes the host fetch the layout again; that GetLayout then waits for the menu just
    // asked for.
    if (m == "AboutToShow") g_dbus_method_invocation_return_value(call, g_variant_new("(b)", TRUE));
    else g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                   g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else if (m == "Event" || m == "EventGroup") {
    gint32 id = 0;
    if (m == "Event") {
      // The click is not run here: it goes along with the request, and the program's next
      // TrackPopupMenu yields the entry. The reply does not wait for that.
      if (Clicked(args, id)) AskForMenu(*item, static_cast<size_t>(id - 1));
      g_dbus_method_invocation_return_value(call, nullptr);
    } else {
      GVariant* events = g_variant_get_child_value(args, 0);
      for (gsize i = 0; i < g_variant_n_children(events); ++i) {
        GVariant* event = g_variant_get_child_value(events, i);
        if (Clicked(event, id)) AskForMenu(*item, static_cast<size_t>(id - 1));
        g_variant_unref(event);
      }
      g_variant_unref(events);
      g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
  } else if (m == "GetGroupProperties") {
    GVariant* ids = g_variant_get_child_value(args, 0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      // An id of 0 wraps to a huge index here, which goes unused, as the root is tested first; ids
      // with no entry are left out of the reply.
      const auto at = static_cast<size_t>(id - 1);
      if (id == 0) g_variant_builder_add(&b, "(i@a{sv})", id, RootProperties());
      else if (id > 0 && at < item->menu.size()) g_variant_builder_add(&b, "(i@a{sv})", id, EntryProperties(item->menu[at]));
    }
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(args, "(i&s)", &id, &name);
    const auto at = static_cast<size_t>(id - 1);
    GVariant* props = id == 0 ? RootProperties() : id > 0 && at < item->menu.size() ? EntryProperties(item->menu[at]) : nullptr;
    GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    // The dictionary is still floating, so sinking and dropping it frees it; value holds a
    // reference of its own and is released after the reply.
    if (props) g_variant_unref(g_variant_ref_sink(props));
    if (value) g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
    else g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
    if (value) g_variant_unref(value);
  } else {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* MenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer) {
  const std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// With no destination given, the signal goes out as a broadcast. The icon must have its
// connection, which the callers check first.
void Emit(const Item& item, const char* signal, GVariant* args = nullptr) {
  g_dbus_connection_emit_signal(item.bus, nullptr, "/StatusNotifierItem", "org.kde.StatusNotifierItem", signal, args,
                                nullptr);
}

void Register(const Item& item) {
  g_dbus_connection_call(item.bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                         g_variant_new("(s)", item.name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

// A watcher that starts (again) learns of the items.
void WatchWatchers(GDBusConnection* bus) {
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_bus_watch_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer) {
        for (const auto& i : g_items) Register(*i);
      },
      nullptr, nullptr, nullptr);
}

GDBusConnection* Connect() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  // With this set, GLib would end the program when the session bus goes away.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

bool Publish(Item& item) {
  static GDBusNodeInfo* itemInfo = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static GDBusNodeInfo* menuInfo = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  static const GDBusInterfaceVTable itemVtable{ItemCall, ItemProperty, nullptr, {}};
  static const GDBusInterfaceVTable menuVtable{MenuCall, MenuProperty, nullptr, {}};
  item.bus = Connect();
  if (!item.bus) return false;
  item.name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_named);
  GVariant* owned = g_dbus_connection_call_sync(item.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", item.name.c_str(), 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (owned) g_variant_unref(owned);
  // The objects are in place before Register, because a host may read the properties as soon as
  // the watcher tells it of the item.
  item.itemObject = g_dbus_connection_register_object(item.bus, "/StatusNotifierItem", itemInfo->interfaces[0],
                                                      &itemVtable, nullptr, nullptr, nullptr);
  item.menuObject = g_dbus_connection_register_object(item.bus, "/MenuBar", menuInfo->interfaces[0], &menuVtable,
                                                      nullptr, nullptr, nullptr);
  WatchWatchers(item.bus);
  Register(item);
  // On false the item may hold a connection and some objects, and the caller must pass it to
  // Withdraw.
  return owned && item.itemObject && item.menuObject;
}

void Withdraw(Item& item) {
  // The waiting calls are answered first, while the connection can still carry the replies; the
  // flush below sends them out before the close.
  for (GDBusMethodInvocation* call : item.layoutCalls)
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownObject", "item removed");
  item.layoutCalls.clear();
  if (!item.bus) return;
  if (item.itemObject) g_dbus_connection_unregister_object(item.bus, item.itemObject);
  if (item.menuObject) g_dbus_connection_unregister_object(item.bus, item.menuObject);
  // Closing the connection gives up its name: the watcher and hosts drop the item.
  g_dbus_connection_flush_sync(item.bus, nullptr, nullptr);
  g_dbus_connection_close_sync(item.bus, nullptr, nullptr);
  g_object_unref(item.bus);
  item.bus = nullptr;
}

// The program's new menu: waiting layout calls get it; hosts hear of a change.
void TakeMenu(HWND hwnd, UINT id, const std::vector<MenuEntry>& entries) {
  // The icon may have been removed since the request was made; the menu is then dropped.
  Item* item = Find(hwnd, id);
  if (!item) return;
  const bool changed = entries.size() != item->menu.size() ||
                       !std::equal(entries.begin(), entries.end(), item->menu.begin(), [](auto& a, auto& b) {
                         return a.flags == b.flags && a.id == b.id && a.text == b.text;
                       });
  // The menu, the flag and the revision are settled before the waiting calls are answered, so
  // those layouts carry the new entries and number.
  item->menu = entries;
  item->asking = false;
  if (changed) ++item->revision;
  AnswerLayoutCalls(*item);
  if (changed)
    g_dbus_connection_emit_signal(item->bus, nullptr, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated",
                                  g_variant_new("(ui)", item->revision, 0), nullptr);
}

// The text may fill its array with no NUL, so the length is bounded by the array's size.
std::string Field(const char* text, size_t size) { return Shown(std::string(text, strnlen(text, size))); }

}  // namespace

// True tells TrackPopupMenu that the menu went to a host and must not be shown; false leaves
// chosen untouched and the menu to the screen.
bool TakeTrayMenu(const std::vector<MenuEntry>& entries, UINT_PTR& chosen) {
  std::optional<Request> request;
  {
    std::lock_guard g(g_requestLock);
    if (!g_request || Clock::now() > g_request->until) return false;
    // Swapping empties the slot, so one request answers one menu. The lock is released before
    // OnBus, since AskForMenu takes it on the bus thread and the two would otherwise wait for each
    // other.
    request.swap(g_request);
  }
  chosen = 0;
  // The program has built its menu afresh, so the entry is checked again: a click on id 3 looks at
  // index 2, which must be enabled, no separator or submenu, and carry the same text. Otherwise
  // chosen stays 0 and nothing is run.
  if (const auto at = request->clicked; at && *at < entries.size()) {
    const MenuEntry& e = entries[*at];
    if (!(e.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP)) && e.text == request->clickedText) chosen = e.id;
  }
  OnBus([&] { TakeMenu(request->hwnd, request->id, entries); });
  return true;
}

bool IsStatusNotifierIcon(HWND hwnd, UINT id) {
  bool found = false;
  OnBus([&] { found = Find(hwnd, id) != nullptr; });
  return found;
}

// The work runs on the bus thread, and an early return from it leaves result FALSE: for adding an
// icon that exists, changing or deleting one that does not, or a failed Publish.
BOOL StatusNotifierNotifyIcon(DWORD message, const NOTIFYICONDATAA& d) {
  BOOL result = FALSE;
  OnBus([&] {
    Item* item = Find(d.hWnd, d.uID);
    // Takes over the fields whose flags are set and leaves the rest. For a new icon bus is still
    // null, so no signals go out; hosts read the properties after Publish.
    auto apply = [&](Item& i) {
      if (d.uFlags & NIF_MESSAGE) i.callback = d.uCallbackMessage;
      if (d.uFlags & NIF_TIP) {
        i.tip = Field(d.szTip, sizeof d.szTip);
        if (i.bus) Emit(i, "NewTitle"), Emit(i, "NewToolTip");
      }
      if (d.uFlags & NIF_ICON) {
        // The handle is kept, not the pixels: Pixmaps reads them whenever a host asks for the
        // property.
        i.icon = d.hIcon;
        if (i.bus) Emit(i, "NewIcon");
      }
      // dwState counts just where dwStateMask names the bit, so a change without NIS_HIDDEN in the
      // mask leaves the icon's visibility as it is.
      if ((d.uFlags & NIF_STATE) && (d.dwStateMask & NIS_HIDDEN)) {
        i.hidden = (d.dwState & NIS_HIDDEN) != 0;
        if (i.bus) Emit(i, "NewStatus", g_variant_new("(s)", i.hidden ? "Passive" : "Active"));
      }
      if ((d.uFlags & NIF_INFO) && d.szInfo[0] &&
          !NotifyBalloon(Field(d.szInfoTitle, sizeof d.szInfoTitle), Field(d.szInfo, sizeof d.szInfo), d.uTimeout,
                         d.dwInfoFlags, d.hBalloonIcon, i.icon)) {
        // Logged once per run of the program; a balloon that cannot be shown does not make the
        // call fail.
        static bool logged = false;
        if (!logged) std::fprintf(stderr, "Tray icon: no notification server for balloons\n");
        logged = true;
      }
    };
    switch (message) {
      case NIM_ADD: {
        if (item) return;
        auto fresh = std::make_unique<Item>();
        fresh->hwnd = d.hWnd;
        fresh->id = d.uID;
        apply(*fresh);
        // The item is in the list before Publish; as both run in one piece of bus-thread work,
        // back() is still this item when publishing fails.
        g_items.push_back(std::move(fresh));
        if (!Publish(*g_items.back())) {
          Withdraw(*g_items.back());
          g_items.pop_back();
          return;
        }
        result = TRUE;
        break;
      }
      case NIM_MODIFY:
        if (!item) return;
        apply(*item);
        result = TRUE;
        break;
      case NIM_DELETE:
        if (!item) return;
        // Withdraw comes first, because erasing the entry destroys the item, which has no
        // destructor to close the connection or answer waiting calls.
        Withdraw(*item);
        std::erase_if(g_items, [&](auto& i) { return i.get() == item; });
        result = TRUE;
        break;
      // Accepted without effect; the result just tells whether the icon exists.
      case NIM_SETFOCUS:
      case NIM_SETVERSION: result = item != nullptr; break;
    }
  });
  return result;
}

}  // namespace platform::dlg
