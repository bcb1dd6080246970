#include "Platform/DisplaySystem.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

void Global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (!std::strcmp(interface, "zwlr_layer_shell_v1")) *static_cast<bool*>(data) = true;
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kListener{Global, GlobalRemove};

// Whether $WAYLAND_DISPLAY names a compositor offering the layer shell: asked on a connection of
// its own, closed again.
bool LayerShellOffered() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return false;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  bool offered = false;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &offered);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return offered;
}

DisplaySystem Choose() {
  if (const char* forced = std::getenv("QUILLMERE_DISPLAY_SYSTEM"); forced && *forced) {
    if (!std::strcmp(forced, "wayland")) return DisplaySystem::Wayland;
    if (!std::strcmp(forced, "x11")) return DisplaySystem::X11;
  }
  return LayerShellOffered() ? DisplaySystem::Wayland : DisplaySystem::X11;
}

}  // namespace

DisplaySystem ChosenDisplaySystem() {
  static const DisplaySystem chosen = Choose();
  return chosen;
}

}  // namespace platform
