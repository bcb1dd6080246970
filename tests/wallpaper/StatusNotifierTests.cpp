// The wallpaper's tray icon where the session has a StatusNotifierWatcher: the test is the
// watcher and the host on the test's own session bus, with no XEmbed tray manager on the X
// server. The item registers, shows the wallpaper's icon and name, and its menu (read as a host
// reads it, over com.canonical.dbusmenu) is the tray menu of the state of the moment; a click on
// "Stop" stops the wallpaper and one on "Exit" ends it, its item gone from the bus.

#include "Desktop.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "ForkedChild.h"
#include "InProcess.h"
#include "SessionBus.h"
#include "SoundOutput.h"

namespace wallpaper {
namespace {

// The longest wait of a single step. A step that runs out of time records its own text and the
// steps after it still run, so one run can report several failures.
constexpr std::chrono::milliseconds kStep{15000};
template <class Ready>
bool Within(Ready&& ready) {
  return fbtest::WaitUntil(std::forward<Ready>(ready), kStep);
}
// Success is 42 and not 0, so a child that ends early with a plain exit status of 0 does not count
// as passed; a failed check gives 1.
constexpr int kPassed = 42;

// Points the per-user folders into dir through the environment, which belongs to the whole
// process: call it in the forked child, before anything there reads these variables.
void UseFreshRoot(const fs::path& dir) {
  for (const char* sub : {"quillmere", "home", "run", "data", "config"}) fs::create_directories(dir / sub);
  // The XDG rules want the runtime folder open to its owner alone, whatever the umask left.
  chmod((dir / "run").c_str(), 0700);
  setenv("QUILLMERE_ROOT", (dir / "quillmere").c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  fbtest::UseSoundOutput("null");
  fs::current_path(dir);
}

// Reads name=value lines afresh on each call, so a caller can poll the file while it changes. The
// split is at the first '=': "a=b=c" gives a the value "b=c". Lines without one are skipped, and
// of a repeated name the last value stands.
std::map<std::string, std::string> ReadFacts(const fs::path& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadAll(file));
  for (std::string line; std::getline(in, line);)
    if (size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

// org.kde.StatusNotifierWatcher with a host registered, on a connection and thread of its own;
// it keeps the services items register.
class Watcher {
public:
  // The thread comes last: calls that arrive before it runs wait in m_context until the loop picks
  // them up. Without a session bus the constructor returns early, with m_ready false and m_loop
  // null, so there is no thread to end.
  Watcher() {
    m_context = g_main_context_new();
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!m_bus) return;
    static const char xml[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    m_info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
           GDBusMethodInvocation* call, gpointer self) {
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(args, "(&s)", &service);
            // This runs on the watcher's thread while the test's thread polls Item(), hence the
            // lock. service points into args, and push_back makes the copy that outlives the call.
            std::lock_guard g(static_cast<Watcher*>(self)->m_lock);
            static_cast<Watcher*>(self)->m_items.push_back(service);
          }
          // Neither method declares an out argument, so one empty reply answers both, and a host's
          // registration needs no more than that.
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer self) -> GVariant* {
          const std::string_view n = name;
          if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (n == "ProtocolVersion") return g_variant_new_int32(0);
          // Of the three properties in the XML only the list of registered items is left here.
          std::lock_guard g(static_cast<Watcher*>(self)->m_lock);
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
          for (const auto& s : static_cast<Watcher*>(self)->m_items) g_variant_builder_add(&b, "s", s.c_str());
          return g_variant_builder_end(&b);
        },
        nullptr,
        {}};
    // Served on the watcher's own thread: its context is the one current where it registers.
    g_main_context_push_thread_default(m_context);
    g_dbus_connection_register_object(m_bus, "/StatusNotifierWatcher", m_info->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_main_context_pop_thread_default(m_context);
    // The name is asked for after the object is registered, so whoever sees the name appear finds
    // an object behind it. A failed call leaves reply at 0 and the watcher not ready.
    GVariant* owned = g_dbus_connection_call_sync(
        m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    guint32 reply = 0;
    if (owned) g_variant_get(owned, "(u)", &reply), g_variant_unref(owned);
    m_ready = reply == 1;  // the primary owner
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] {
      g_main_context_push_thread_default(m_context);
      g_main_loop_run(m_loop);
    });
  }
  // The thread uses m_context and m_loop, so it is joined before the members go; destroying a
  // thread that is still joinable would end the process.
  ~Watcher() {
    if (m_loop) {
      g_main_loop_quit(m_loop);
      g_main_context_wakeup(m_context);
      m_thread.join();
    }
  }
  bool Ready() const { return m_ready; }
  // The first item's service, "" before one registered.
  std::string Item() {
    std::lock_guard g(m_lock);
    return m_items.empty() ? "" : m_items.front();
  }
  // A call as a host makes it, to the item's service; null when it failed (the error in *error).
  GVariant* Call(const std::string& service, const char* path, const char* interface, const char* method,
                 GVariant* args, std::string* error = nullptr) {
    GError* e = nullptr;
    // Blocks the calling thread for up to 10 s. A floating args is consumed by the call, and a
    // reply belongs to the caller, who must unref it. No reply type is demanded here, so the
    // callers' format strings have to match what the method returns.
    GVariant* reply = g_dbus_connection_call_sync(m_bus, service.c_str(), path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
    if (e && error) *error = e->message;
    if (e) g_error_free(e);
    return reply;
  }
  GVariant* Property(const std::string& service, const char* name) {
    GVariant* reply = Call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Get wraps its answer in a variant. "v" hands out a reference of its own to the inner value,
    // so the reply can go at once and the caller unrefs the value.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  bool HasOwner(const std::string& name) {
    GVariant* reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name.c_str()));
    // A call that fails leaves this FALSE, so it reads the same as a name without an owner.
    gboolean has = FALSE;
    if (reply) g_variant_get(reply, "(b)", &has), g_variant_unref(reply);
    return has;
  }

private:
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  GDBusNodeInfo* m_info = nullptr;
  std::thread m_thread;
  // Guards m_items alone; m_ready is set in the constructor before the thread starts and does not
  // change after.
  std::mutex m_lock;
  std::vector<std::string> m_items;
  bool m_ready = false;
};

struct Entry {
  std::string label;  // "---" for a separator
  // The defaults are those of the menu protocol, where an item may leave out a property that has
  // its default value.
  bool enabled = true, checked = false;
  int id = 0;
};

// The id is left out: the item chooses its numbers, and the entries of MenuFor all carry 0.
bool operator==(const Entry& a, const Entry& b) {
  return a.label == b.label && a.enabled == b.enabled && a.checked == b.checked;
}

// For failure texts: MenuFor(true) starts as "Start(grey) Stop --- Restart ".
std::string Describe(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) out += e.label + (e.enabled ? "" : "(grey)") + (e.checked ? "(x)" : "") + " ";
  return out;
}

// The menu as a host opens it: AboutToShow on the root, then the whole layout.
std::vector<Entry> OpenMenu(Watcher& host, const std::string& service, const std::string& menu) {
  // Gives the item the chance to bring its menu up to date first. Its answer is dropped because
  // the layout is fetched in either case.
  if (GVariant* r = host.Call(service, menu.c_str(), "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0)))
    g_variant_unref(r);
  const gchar* none[] = {nullptr};
  // Parent 0 is the root, depth -1 asks for all levels, and an empty list of names asks for all
  // properties.
  GVariant* layout = host.Call(service, menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, none));
  std::vector<Entry> out;
  if (!layout) return out;
  guint32 revision = 0;
  gint32 root = 0;
  GVariant *rootProps = nullptr, *children = nullptr;
  g_variant_get(layout, "(u(i@a{sv}@av))", &revision, &root, &rootProps, &children);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_child_value(children, i);
    // Each child is boxed in a variant of its own, which has to be opened before its id,
    // properties and children can be read.
    GVariant* inner = g_variant_get_variant(child);
    Entry e;
    GVariant* props = nullptr;
    GVariant* grandChildren = nullptr;
    g_variant_get(inner, "(i@a{sv}@av)", &e.id, &props, &grandChildren);
    // type and label point into props, so the label is copied into e before props is released
    // below.
    const gchar* type = nullptr;
    const gchar* label = "";
    // A lookup that finds nothing leaves its variable alone, so a missing "enabled" stays TRUE and
    // a missing "toggle-state" stays 0.
    gboolean enabled = TRUE;
    gint32 toggle = 0;
    if (g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator") e.label = "---";
    else g_variant_lookup(props, "label", "&s", &label), e.label = label;
    g_variant_lookup(props, "enabled", "b", &enabled);
    g_variant_lookup(props, "toggle-state", "i", &toggle);
    // Only state 1 is checked; 0 and an undetermined state both count as unchecked.
    e.enabled = enabled, e.checked = toggle == 1;
    out.push_back(e);
    g_variant_unref(props), g_variant_unref(grandChildren), g_variant_unref(inner), g_variant_unref(child);
  }
  g_variant_unref(rootProps), g_variant_unref(children), g_variant_unref(layout);
  return out;
}

// Start and Stop swap with the state and the rest stays enabled. Nothing is checked, as expected
// in a fresh root where sounds, music and autorun have not been switched on.
std::vector<Entry> MenuFor(bool bRunning) {
  const Entry sep{"---"};
  return {{"Start", !bRunning}, {"Stop", bRunning}, sep, {"Restart"}, sep, {"Enable sounds"}, {"Enable music"}, sep,
          {"Settings..."},      sep,                  {"Run at Windows startup"}, sep, {"Exit"}};
}

// A host's click on the entry labelled label; false when the menu has none.
bool ClickEntry(Watcher& host, const std::string& service, const std::string& menu, const std::vector<Entry>& shown,
                const std::string& label) {
  // The ids come from shown, so pass the menu as it was last opened.
  for (const auto& e : shown)
    if (e.label == label) {
      GVariant* r = host.Call(service, menu.c_str(), "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u));
      if (r) g_variant_unref(r);
      // True says only that the item answered the event; whether the command took effect is for
      // the caller to check.
      return r != nullptr;
    }
  return false;
}

// The wallpaper, the watcher and the checks share one forked child, so the environment set for
// them does not reach the test process. The child's exit code carries the verdict and its stderr
// the reasons.
TEST(StatusNotifierTray, RegistersShowsTheIconAndNameAndItsMenuStopsAndEndsTheWallpaper) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  const fs::path dir = fbtest::FreshDir("sni-tray");
  const fbtest::ChildEnd end = fbtest::RunInChild([&] {
    setenv("DISPLAY", display.Name().c_str(), 1);
    UseFreshRoot(dir);
    std::ostringstream failures;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) {
        failures << what << "\n";
        std::fprintf(stderr, "%s\n", what.c_str());  // seen even when the child has to be ended
      }
      return ok;
    };
    // The watcher is up before the wallpaper starts, so the item finds it at its first look.
    // Without the name no item could register, so the child leaves at once.
    Watcher host;
    if (!check(host.Ready(), "the watcher did not get its name on " + fbtest::SessionBusAddress())) std::_Exit(1);
    const fs::path factsFile = dir / "facts";
    setenv("PROBE_FACTS", factsFile.c_str(), 1);
    auto reaches = [&](const char* name, const char* value) {
      // A name not yet in the file reads as "", which simply keeps the wait going.
      return Within([&] { return ReadFacts(factsFile)[name] == value; });
    };
    // Declared outside the probe because the check for the vanished item needs it after the
    // wallpaper has ended.
    std::string service;
    const int code = RunProbeInProcess([&] {
      check(Within([&] { return !(service = host.Item()).empty(); }), "the item registered");
      check(reaches("running", "1"), "the wallpaper runs");

      // The icon: the program's icon 100 at the small icon size, ARGB32 in network byte order.
      int iconW = 0, iconH = 0;
      const std::vector<std::uint32_t> want = SmallIconPixels(100, &iconW, &iconH);
      check(!want.empty(), "the program has its icon");
      if (GVariant* pixmaps = host.Property(service, "IconPixmap")) {
        check(g_variant_n_children(pixmaps) == 1, "one pixmap");
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        // A failed check does not stop the step, so the count is tested again before the first
        // pixmap is taken.
        if (g_variant_n_children(pixmaps) >= 1) {
          g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
          gsize size = 0;
          const auto* p = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &size, 1));
          std::vector<std::uint32_t> got(size / 4);
          // The alpha byte comes first: the bytes FF 10 20 30 become 0xFF102030, whatever the byte
          // order of the machine.
          for (size_t i = 0; i < got.size(); ++i)
            got[i] = std::uint32_t{p[i * 4]} << 24 | std::uint32_t{p[i * 4 + 1]} << 16 | std::uint32_t{p[i * 4 + 2]} << 8 |
                     p[i * 4 + 3];
          check(w == iconW && h == iconH && got == want,
                "the pixmap is the icon: " + std::to_string(w) + "x" + std::to_string(h));
          g_variant_unref(bytes);
        }
        g_variant_unref(pixmaps);
      } else {
        check(false, "IconPixmap read");
      }
      // The tooltip: the wallpaper's name.
      if (GVariant* tip = host.Property(service, "ToolTip")) {
        const gchar *iconName = nullptr, *title = nullptr, *text = nullptr;
        GVariant* pixmaps = nullptr;
        // title points into tip, so tip is released only after the check.
        g_variant_get(tip, "(&s@a(iiay)&s&s)", &iconName, &pixmaps, &title, &text);
        check(std::string_view(title) == "Fellbrook 3D Animated Wallpaper", std::string("the tooltip's title: ") + title);
        g_variant_unref(pixmaps);
        g_variant_unref(tip);
      } else {
        check(false, "ToolTip read");
      }
      std::string menu;
      if (GVariant* path = host.Property(service, "Menu")) {
        menu = g_variant_get_string(path, nullptr);
        g_variant_unref(path);
      }
      check(!menu.empty(), "the item names its menu");

      std::vector<Entry> shown = OpenMenu(host, service, menu);
      check(shown == MenuFor(true), "running: " + Describe(shown));
      check(ClickEntry(host, service, menu, shown, "Stop"), "Stop clicked");
      check(reaches("running", "0"), "Stop stops the wallpaper");

      // Opened again instead of reusing the first list, since the state has changed: now Start is
      // enabled and Stop is grey.
      shown = OpenMenu(host, service, menu);
      check(shown == MenuFor(false), "stopped: " + Describe(shown));
      // This click is what lets RunProbeInProcess return; its code is checked below.
      check(ClickEntry(host, service, menu, shown, "Exit"), "Exit clicked");
    });
    check(code == 0, "exit code " + std::to_string(code));
    // The test for an empty service keeps an item that never registered from passing as one that
    // is gone.
    check(!service.empty() && !host.HasOwner(service), "the item is gone from the bus");
    // Leaves without running destructors or exit handlers, so the watcher's thread is not joined
    // here.
    std::_Exit(failures.str().empty() ? kPassed : 1);
  });
  EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
}

}  // namespace
}  // namespace wallpaper
