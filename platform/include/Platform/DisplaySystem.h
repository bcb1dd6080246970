#pragma once
// Which display system the process's windows, input, monitors and GL surfaces live on, chosen
// once at start: Wayland when $WAYLAND_DISPLAY names a compositor that offers the layer shell,
// X11 otherwise. QUILLMERE_DISPLAY_SYSTEM=x11|wayland forces either (tests).

namespace platform {

enum class DisplaySystem { X11, Wayland };

// The process's display system, decided on the first call.
DisplaySystem ChosenDisplaySystem();
// Whether it is Wayland.
inline bool OnWayland() { return ChosenDisplaySystem() == DisplaySystem::Wayland; }
// Whether $WAYLAND_DISPLAY names a compositor that offers no layer shell (GNOME's): the process
// runs on X11 there (XWayland), where nothing can lie behind the desktop. Asked once.
bool WaylandWithoutLayerShell();

}  // namespace platform
