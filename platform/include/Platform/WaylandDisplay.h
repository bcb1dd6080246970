#pragma once
// The layer's one connection to the Wayland compositor, for the platform layers that draw into
// windows or read the outputs (Direct3D, monitors). The system's own code never needs it.
//
// On Wayland a window of the layer has no surface of its own; a shown desktop window (the
// wallpaper) becomes a layer surface on the background layer of the output it lies on, a shown
// topmost top-level window, or one GL draws into, one on the overlay layer (the first such takes
// the keyboard). Screen
// coordinates are the outputs' logical ones moved so that the primary output's corner is (0, 0).

#include "Platform/Types.h"

#include <string>
#include <vector>

struct wl_display;
struct wl_surface;

namespace platform {

// The process's compositor connection, opened on first use with its event reader running;
// null when Wayland is not the chosen display system or the compositor cannot be reached.
wl_display* WaylandDisplay();
// The surface showing hwnd and where it lies (its output's corner, its current size in pixels);
// null while it has none. From the first call on, the caller draws it.
wl_surface* WaylandSurfaceOf(HWND hwnd, RECT* area);

struct WaylandOutput {
  std::string name;         // the connector ("HEADLESS-1")
  std::string description;  // the compositor's description, else the name
  RECT rect{};              // screen coordinates
  int modeWidth = 0, modeHeight = 0;
  int refresh = 0;          // Hz, rounded
};
// The outputs the compositor announced, primary (the first) first.
std::vector<WaylandOutput> WaylandOutputs();

}  // namespace platform
