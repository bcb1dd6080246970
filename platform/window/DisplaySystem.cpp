/*
 * Decides once per process between Wayland and X11. An environment override comes first; otherwise
 * Wayland is taken only if a compositor answers and offers the layer shell. The probe and the
 * choice are kept in function-local statics, so later changes to the environment have no effect.
 */
#include "Platform/DisplaySystem.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// data points to the offered flag in Named, which is filled during its roundtrip.
void Global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (!std::strcmp(interface, "zwlr_layer_shell_v1")) *static_cast<bool*>(data) = true;
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kListener{Global, GlobalRemove};

enum class Compositor { None, WithoutLayerShell, WithLayerShell };

// What $WAYLAND_DISPLAY names: asked once, on a connection of its own, closed again.
Compositor Named() {
  static const Compositor named = [] {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return Compositor::None;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return Compositor::None;
    bool offered = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kListener, &offered);
    // The globals are announced during this roundtrip; without it offered would still be false.
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered) return Compositor::None;
    return offered ? Compositor::WithLayerShell : Compositor::WithoutLayerShell;
  }();
  return named;
}

DisplaySystem Choose() {
  if (const char* forced = std::getenv("QUILLMERE_DISPLAY_SYSTEM"); forced && *forced) {
    if (!std::strcmp(forced, "wayland")) return DisplaySystem::Wayland;
    if (!std::strcmp(forced, "x11")) return DisplaySystem::X11;
  }
  // Reached also when the override holds an unknown word.
  return Named() == Compositor::WithLayerShell ? DisplaySystem::Wayland : DisplaySystem::X11;
}

}  // namespace

bool WaylandWithoutLayerShell() { return Named() == Compositor::WithoutLayerShell; }

DisplaySystem ChosenDisplaySystem() {
  static const DisplaySystem chosen = Choose();
  return chosen;
}

}  // namespace platform
