// A window of another program for the compositor: an xdg toplevel of one colour (0xRRGGBB, the
// first argument), full screen with "fullscreen" as the second; with "keyboard" instead, an
// overlay layer surface that takes the keyboard (as a lock screen does). Prints "ready" once its
// first frame is on the screen, and stays until it is ended.

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// Global fills these four during the first roundtrip; one that stays null means the compositor
// does not offer that interface.
wl_compositor* g_compositor = nullptr;
wl_shm* g_shm = nullptr;
xdg_wm_base* g_wm = nullptr;
zwlr_layer_shell_v1* g_layers = nullptr;
wl_surface* g_surface = nullptr;
std::uint32_t g_colour = 0;
// The size last configured. The toplevel's handlers may store 0 here, which leaves the choice to
// the client.
int g_width = 0, g_height = 0;
// Keeps "ready" to a single line, since each configure asks for a new frame callback.
bool g_ready = false;

// Runs once for each global the compositor announces and binds those whose interface name matches.
// The last argument of each bind caps the protocol version, and so which events can arrive.
void Global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (!std::strcmp(interface, wl_compositor_interface.name))
    g_compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  else if (!std::strcmp(interface, wl_shm_interface.name))
    g_shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (!std::strcmp(interface, xdg_wm_base_interface.name))
    g_wm = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  else if (!std::strcmp(interface, zwlr_layer_shell_v1_interface.name))
    g_layers = static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{Global, GlobalRemove};

// The pong must carry the ping's serial; a client that does not answer may be treated as hung.
void Ping(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener kWm{Ping};

// Makes a buffer of one colour in shared memory, 4 bytes a pixel: 320 x 240 takes 307200 bytes.
// Returns null if the memory cannot be had.
wl_buffer* Fill(int width, int height) {
  const size_t size = static_cast<size_t>(width) * height * 4;
  const int fd = memfd_create("test-window", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return nullptr;
  auto* px = static_cast<std::uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (px == MAP_FAILED) return nullptr;
  // XRGB8888 ignores the top byte, so only the low 24 bits of g_colour show: ff8000 is stored as
  // 0xFFFF8000.
  for (size_t i = 0; i < size / 4; ++i) px[i] = 0xFF000000u | g_colour;
  munmap(px, size);
  wl_shm_pool* pool = wl_shm_create_pool(g_shm, fd, static_cast<int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and libwayland duplicates the descriptor when it
  // queues the request, so both handles can go before the buffer is shown.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// A frame callback fires once, so it is destroyed here. The flush matters because stdout to a pipe
// is buffered and the process goes on running.
void FrameDone(void*, wl_callback* callback, uint32_t) {
  wl_callback_destroy(callback);
  if (!g_ready) std::printf("ready\n"), std::fflush(stdout);
  g_ready = true;
}
const wl_callback_listener kFrame{FrameDone};

// Ends a configure sequence: ToplevelConfigure has already stored the size. The serial must be
// acknowledged before the commit that answers it, and no buffer may be attached before the first
// configure.
void SurfaceConfigure(void*, xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  const int w = g_width > 0 ? g_width : 320, h = g_height > 0 ? g_height : 240;
  wl_surface_attach(g_surface, Fill(w, h), 0, 0);
  wl_surface_damage(g_surface, 0, 0, w, h);
  // The callback request takes effect with the next commit, so it has to come before it.
  wl_callback_add_listener(wl_surface_frame(g_surface), &kFrame, nullptr);
  wl_surface_commit(g_surface);
}
const xdg_surface_listener kSurface{SurfaceConfigure};

// Unlike an xdg surface, a layer surface gets its size and serial in one event, so it is stored
// and drawn here at once.
void LayerConfigure(void*, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width, uint32_t height) {
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  g_width = static_cast<int>(width), g_height = static_cast<int>(height);
  wl_surface_attach(g_surface, Fill(g_width, g_height), 0, 0);
  wl_surface_damage(g_surface, 0, 0, g_width, g_height);
  wl_callback_add_listener(wl_surface_frame(g_surface), &kFrame, nullptr);
  wl_surface_commit(g_surface);
}
void LayerClosed(void*, zwlr_layer_surface_v1*) { std::exit(0); }
const zwlr_layer_surface_v1_listener kLayer{LayerConfigure, LayerClosed};

// Only stores the size; drawing waits for the xdg_surface configure that follows.
void ToplevelConfigure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  g_width = width, g_height = height;
}
void ToplevelClose(void*, xdg_toplevel*) { std::exit(0); }
// These two events belong to later versions of xdg_wm_base than the 1 bound above, so the handlers
// only fill the listener's slots.
void ToplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevel{ToplevelConfigure, ToplevelClose, ToplevelBounds, ToplevelCapabilities};

}  // namespace

// Exit codes: 2 without a colour, 1 without a display, 3 when a needed interface is missing, 0
// once the connection ends or the window is closed.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_colour = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 16));
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return 1;
  wl_registry_add_listener(wl_display_get_registry(display), &kRegistry, nullptr);
  // The reply comes after all globals announced so far, so the null checks below are meaningful.
  wl_display_roundtrip(display);
  if (!g_compositor || !g_shm || !g_wm) return 3;
  xdg_wm_base_add_listener(g_wm, &kWm, nullptr);
  g_surface = wl_compositor_create_surface(g_compositor);
  if (argc > 2 && !std::strcmp(argv[2], "keyboard")) {
    if (!g_layers) return 3;
    zwlr_layer_surface_v1* layer = zwlr_layer_shell_v1_get_layer_surface(g_layers, g_surface, nullptr,
                                                                         ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "test");
    // The surface is anchored to no edge, so the protocol demands a size other than zero.
    zwlr_layer_surface_v1_set_size(layer, 200, 100);
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    zwlr_layer_surface_v1_add_listener(layer, &kLayer, nullptr);
    // A commit without a buffer asks for the first configure; LayerConfigure then draws.
    wl_surface_commit(g_surface);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
  }
  xdg_surface* surface = xdg_wm_base_get_xdg_surface(g_wm, g_surface);
  xdg_surface_add_listener(surface, &kSurface, nullptr);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &kToplevel, nullptr);
  xdg_toplevel_set_title(toplevel, "test window");
  // Asked before the first commit, so that the first configure can already carry the full-screen
  // size.
  if (argc > 2 && !std::strcmp(argv[2], "fullscreen")) xdg_toplevel_set_fullscreen(toplevel, nullptr);
  wl_surface_commit(g_surface);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
