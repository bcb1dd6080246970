#include "Platform/TrayIcon.h"

#include "TrayBackends.h"
#include "Platform/Icons.h"

#include <gio/gio.h>
#include <glib.h>

namespace platform::dlg {

namespace {

// The notification's image-data hint: width, height, row stride, alpha, bits per sample,
// channels and the RGBA rows, as notification servers take a picture.
GVariant* ImageData(const IconPixels& px) {
  std::vector<guchar> rgba(static_cast<size_t>(px.width * px.height) * 4);
  for (size_t i = 0; i < rgba.size() / 4; ++i) {
    const std::uint32_t argb = px.argb[i];
    rgba[i * 4] = (argb >> 16) & 0xFF, rgba[i * 4 + 1] = (argb >> 8) & 0xFF, rgba[i * 4 + 2] = argb & 0xFF;
    rgba[i * 4 + 3] = argb >> 24;
  }
  return g_variant_new("(iiibii@ay)", px.width, px.height, px.width * 4, TRUE, 8, 4,
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, rgba.data(), rgba.size(), 1));
}

// The session bus, kept for the process: the last reference closing the connection would drop a
// call on its way. A bus that goes away must not end the program (GIO's default for the session bus).
GDBusConnection* SessionBus() {
  static GDBusConnection* bus = [] {
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;
  }();
  return bus;
}

// Whether a program owns the name on the bus.
bool NameHasOwner(GDBusConnection* bus, const char* name) {
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!owner) return false;
  gboolean has = FALSE;
  g_variant_get(owner, "(b)", &has);
  g_variant_unref(owner);
  return has;
}

}  // namespace

bool StatusNotifierWatcherRuns() {
  GDBusConnection* bus = SessionBus();
  return bus && NameHasOwner(bus, "org.kde.StatusNotifierWatcher");
}

bool NotifyBalloon(const std::string& title, const std::string& text, UINT timeout, DWORD flags, HICON balloonIcon,
                   HICON trayIcon) {
  GDBusConnection* bus = SessionBus();
  if (!bus || !NameHasOwner(bus, "org.freedesktop.Notifications")) return false;
  const char* app = g_get_prgname() ? g_get_prgname() : "fellbrook";
  const DWORD kind = flags & NIIF_ICON_MASK;
  const char* appIcon = kind == NIIF_INFO      ? "dialog-information"
                        : kind == NIIF_WARNING ? "dialog-warning"
                        : kind == NIIF_ERROR   ? "dialog-error"
                                               : "";
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (flags & NIIF_NOSOUND) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  IconPixels px{};
  if (kind == NIIF_USER && GetIconPixels(balloonIcon ? balloonIcon : trayIcon, &px))
    g_variant_builder_add(&hints, "{sv}", "image-data", ImageData(px));
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", app, 0u, appIcon, title.c_str(), text.c_str(), nullptr,
                                       &hints, static_cast<gint32>(timeout)),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace platform::dlg

using namespace platform::dlg;

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  if (!data) return FALSE;
  // An icon stays with the protocol that took it; a new one goes to a StatusNotifierWatcher when
  // the session has one.
  if (IsStatusNotifierIcon(data->hWnd, data->uID) || (message == NIM_ADD && StatusNotifierWatcherRuns()))
    return StatusNotifierNotifyIcon(message, *data);
  return XEmbedNotifyIcon(message, *data);
}
