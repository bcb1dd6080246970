// The Wayland back end of the window layer: the compositor connection with its event reader, the
// outputs (wl_output with xdg-output's logical geometry), the seat's keyboard and pointer turned
// into the messages the X11 back end makes, and the layer surfaces that show the layer's
// wallpaper and full-screen windows.

#include "Platform/DisplaySystem.h"
#include "Platform/Gdi.h"
#include "Platform/WaylandDisplay.h"
#include "WindowState.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Its address is given to the output listeners as their data, so it lives on the heap and stays
// put when the list of outputs grows. The logical fields are the source; info.rect is worked out
// from them by Refresh.
struct Output {
  std::uint32_t global = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  WaylandOutput info;
  int x = 0, y = 0, width = 0, height = 0;  // logical, as the compositor places it
};

// One window shown through the layer shell, owned by the connection's map under its wl_surface.
// The layer listener holds its address. The size is what the compositor last configured, and layer
// becomes null when the compositor closes it.
struct Surface {
  HWND hwnd = nullptr;
  DWORD thread = 0;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  RECT screen{};            // where its output lies
  int width = 0, height = 0;
  bool configured = false;
  bool drawn = false;       // a GL swap chain draws it: no fill of ours
  bool keyboard = false;    // it takes the keyboard
  COLORREF fill = 0;
  wl_buffer* fillBuffer = nullptr;
};

// Handlers run mainly on the reader thread while windows are shown and hidden from others, which
// is why the mutable state is locked. The key state and keymap are also replaced and used under
// the lock.
struct Connection {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  zwlr_layer_shell_v1* shell = nullptr;
  zxdg_output_manager_v1* xdgManager = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* keyState = nullptr;
  std::mutex lock;  // everything below
  std::condition_variable changed;
  std::vector<std::unique_ptr<Output>> outputs;
  std::map<wl_surface*, std::unique_ptr<Surface>> surfaces;
  wl_surface* keyboardFocus = nullptr;
  wl_surface* keyboardLeft = nullptr;  // a surface of ours the keyboard just left
  wl_surface* pointerFocus = nullptr;
  POINT pointerAt{0, 0};  // surface-local
  bool saidNoRoot = false;
};

Connection& Conn() {
  // Not freed at exit, because the detached reader thread may still be using it.
  static auto* c = new Connection;
  return *c;
}

// The primary output's corner: screen coordinates are logical ones less it.
POINT Origin(const Connection& c) {
  // The first output in the list counts as the primary. The caller holds the lock.
  if (c.outputs.empty()) return {0, 0};
  return {c.outputs.front()->x, c.outputs.front()->y};
}

// Recomputes all rectangles, because a change to the first output shifts the others as well. With
// outputs of 1920x1080 at (1920,0) and then (0,0), the first gets 0,0,1920,1080 and the second
// -1920,0,0,1080. The caller holds the lock.
void Refresh(Connection& c) {
  const POINT o = Origin(c);
  for (auto& out : c.outputs)
    out->info.rect = {out->x - o.x, out->y - o.y, out->x - o.x + out->width, out->y - o.y + out->height};
}

// --- outputs

// xdg-output's logical position is the one windows use, not the geometry's.
void OutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}
void OutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t refresh) {
  // A compositor may announce other modes too; just the one in use is kept.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* out = static_cast<Output*>(data);
  std::lock_guard g(Conn().lock);
  out->info.modeWidth = width, out->info.modeHeight = height;
  // The rate comes in thousandths of a hertz and is rounded: 59940 becomes 60.
  out->info.refresh = (refresh + 500) / 1000;
  if (!out->width) out->width = width, out->height = height;
  Refresh(Conn());
}
void OutputDone(void*, wl_output*) {}
void OutputScale(void*, wl_output*, int32_t) {}
void OutputName(void* data, wl_output*, const char* name) {
  std::lock_guard g(Conn().lock);
  static_cast<Output*>(data)->info.name = name;
}
void OutputDescription(void* data, wl_output*, const char* text) {
  std::lock_guard g(Conn().lock);
  static_cast<Output*>(data)->info.description = text;
}
// The entries follow the order of the protocol's events. Events of no interest still need an empty
// handler, since libwayland aborts on a null one.
const wl_output_listener kOutputListener{OutputGeometry, OutputMode, OutputDone, OutputScale, OutputName,
                                         OutputDescription};

void XdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* out = static_cast<Output*>(data);
  std::lock_guard g(Conn().lock);
  out->x = x, out->y = y;
  Refresh(Conn());
}
void XdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  auto* out = static_cast<Output*>(data);
  std::lock_guard g(Conn().lock);
  // Replaces the size taken from the mode, whichever came first.
  out->width = width, out->height = height;
  Refresh(Conn());
}
void XdgDone(void*, zxdg_output_v1*) {}
void XdgName(void* data, zxdg_output_v1*, const char* name) {
  std::lock_guard g(Conn().lock);
  // Fills a gap only: wl_output's own name wins, as OutputName overwrites without asking.
  if (static_cast<Output*>(data)->info.name.empty()) static_cast<Output*>(data)->info.name = name;
}
void XdgDescription(void* data, zxdg_output_v1*, const char* text) {
  std::lock_guard g(Conn().lock);
  if (static_cast<Output*>(data)->info.description.empty()) static_cast<Output*>(data)->info.description = text;
}
const zxdg_output_v1_listener kXdgListener{XdgPosition, XdgSize, XdgDone, XdgName, XdgDescription};

// --- messages for the windows of the surfaces

void PostTo(const Surface& s, UINT message, WPARAM wParam, LPARAM lParam, DWORD kind) {
  // Dropped when the thread has no queue. Post fills in the time.
  if (auto q = win::QueueOf(s.thread)) win::Post(*q, MSG{s.hwnd, message, wParam, lParam, 0, {}}, kind);
}

// Posts to the window of a surface of ours; false for a surface of nobody's.
bool PostToSurface(wl_surface* surface, UINT message, WPARAM wParam, LPARAM lParam, DWORD kind) {
  Connection& c = Conn();
  // A copy is taken under the lock and the message posted after it is released. HideFromLayer may
  // erase the record meanwhile, and the connection's lock is not held while a queue's lock is
  // taken.
  Surface copy;
  {
    std::lock_guard g(c.lock);
    auto it = c.surfaces.find(surface);
    if (it == c.surfaces.end()) return false;
    copy = *it->second;
  }
  PostTo(copy, message, wParam, lParam, kind);
  return true;
}

// --- keyboard

void KeyboardKeymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  Connection& c = Conn();
  // The descriptor is ours from the moment it arrives, so it is closed on every path.
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (text == MAP_FAILED) return;
  xkb_keymap* keymap = xkb_keymap_new_from_string(c.xkb, static_cast<const char*>(text), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  // A keymap that does not compile leaves the previous one in use.
  if (!keymap) return;
  std::lock_guard g(c.lock);
  // Keymap and state are replaced together under the lock, so KeyboardKey does not look a key up
  // in a state of the old map.
  if (c.keyState) xkb_state_unref(c.keyState);
  if (c.keymap) xkb_keymap_unref(c.keymap);
  c.keymap = keymap;
  c.keyState = xkb_state_new(keymap);
}
void KeyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
  std::lock_guard g(Conn().lock);
  Conn().keyboardFocus = surface;
  // Entering one of our surfaces cancels the pending leave: moving between two of our windows is
  // no loss of focus.
  if (Conn().surfaces.count(surface)) Conn().keyboardLeft = nullptr;
}

// The keyboard left a surface of ours and, in the same batch of events, entered none of ours:
// it went to another program, and the application lost the focus.
void JudgeKeyboardLeave() {
  // Leave A and enter B in one batch posts nothing; leave A alone posts one WM_ACTIVATEAPP to A.
  // The mark is cleared as it is read, so one leave is judged once, and the lock is released
  // because PostToSurface takes it again.
  wl_surface* left;
  {
    std::lock_guard g(Conn().lock);
    left = Conn().keyboardLeft;
    Conn().keyboardLeft = nullptr;
  }
  if (left) PostToSurface(left, WM_ACTIVATEAPP, FALSE, 0, QS_POSTMESSAGE);
}
void KeyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface* surface) {
  std::lock_guard g(Conn().lock);
  Conn().keyboardFocus = nullptr;
  Conn().keyboardLeft = surface;  // judged once the events that came with it are handled
}
void KeyboardKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  Connection& c = Conn();
  wl_surface* focus;
  int vk = 0;
  {
    std::lock_guard g(c.lock);
    focus = c.keyboardFocus;
    // XKB key codes are the kernel's plus 8: KEY_A, 30, is looked up as 38. The symbol depends on
    // the modifiers last set by KeyboardModifiers.
    if (c.keyState) vk = win::VirtualKeyOfSym(xkb_state_key_get_one_sym(c.keyState, key + 8));
  }
  // Keys with no focus, or whose symbol has no virtual key, are dropped.
  if (!focus || !vk) return;
  const LPARAM scan = win::ScanBits(key + 8);
  // The low bit is a repeat count of 1. On release, bits 30 and 31 say that the key was down and
  // is now going up.
  if (state == WL_KEYBOARD_KEY_STATE_PRESSED) PostToSurface(focus, WM_KEYDOWN, vk, scan | 1, QS_KEY);
  else PostToSurface(focus, WM_KEYUP, vk, scan | 1 | (3 << 30), QS_KEY);
}
void KeyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                       uint32_t group) {
  std::lock_guard g(Conn().lock);
  // The compositor reports the modifiers as whole masks, so the state is set from these and not
  // worked out from key presses.
  if (Conn().keyState) xkb_state_update_mask(Conn().keyState, depressed, latched, locked, 0, 0, group);
}
// Wayland leaves key repeat to the client and none is made here, so a held key gives one
// WM_KEYDOWN.
void KeyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener{KeyboardKeymap, KeyboardEnter,     KeyboardLeave,
                                             KeyboardKey,    KeyboardModifiers, KeyboardRepeat};

// --- pointer

void PointerMoved(wl_surface* surface, wl_fixed_t sx, wl_fixed_t sy) {
  Connection& c = Conn();
  // Wayland sends positions in 1/256 of a pixel; the fraction is cut off.
  POINT local{wl_fixed_to_int(sx), wl_fixed_to_int(sy)}, screen{};
  {
    std::lock_guard g(c.lock);
    auto it = c.surfaces.find(surface);
    if (it == c.surfaces.end()) return;
    c.pointerAt = local;
    // The surface fills its output, so adding the output's corner gives screen coordinates: 100 on
    // an output that starts at 1920 is 2020. The message itself carries the surface's own
    // coordinates.
    screen = {it->second->screen.left + local.x, it->second->screen.top + local.y};
  }
  win::SetLastPointer(screen);
  PostToSurface(surface, WM_MOUSEMOVE, 0, MAKELONG(local.x, local.y), QS_MOUSEMOVE);
}
void PointerEnter(void*, wl_pointer* pointer, uint32_t serial, wl_surface* surface, wl_fixed_t sx, wl_fixed_t sy) {
  {
    // Kept because motion and button events do not name their surface.
    std::lock_guard g(Conn().lock);
    Conn().pointerFocus = surface;
  }
  // Our surfaces show no pointer: the landscape is the whole picture.
  wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
  // The enter event brings a position of its own, so it is handled as a first move. The lock is
  // free again by now, as PointerMoved takes it.
  PointerMoved(surface, sx, sy);
}
void PointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {
  std::lock_guard g(Conn().lock);
  Conn().pointerFocus = nullptr;
}
void PointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t sx, wl_fixed_t sy) {
  wl_surface* focus;
  {
    std::lock_guard g(Conn().lock);
    focus = Conn().pointerFocus;
  }
  if (focus) PointerMoved(focus, sx, sy);
}
void PointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  const bool down = state == WL_POINTER_BUTTON_STATE_PRESSED;
  UINT message;
  switch (button) {
    case BTN_LEFT: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case BTN_RIGHT: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    case BTN_MIDDLE: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    // Other buttons make no message.
    default: return;
  }
  wl_surface* focus;
  POINT at;
  {
    std::lock_guard g(Conn().lock);
    focus = Conn().pointerFocus;
    // A button event carries no position, so the click is placed where the pointer was last seen.
    at = Conn().pointerAt;
  }
  if (focus) PostToSurface(focus, message, 0, MAKELONG(at.x, at.y), QS_MOUSEBUTTON);
}
// Wheel and other axis events make no messages.
void PointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void PointerFrame(void*, wl_pointer*) {}
void PointerAxisSource(void*, wl_pointer*, uint32_t) {}
void PointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void PointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
void PointerAxisValue120(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointerListener{PointerEnter,      PointerLeave,    PointerMotion,       PointerButton,
                                           PointerAxis,       PointerFrame,    PointerAxisSource,   PointerAxisStop,
                                           PointerAxisDiscrete, PointerAxisValue120};

// Capabilities may be announced more than once; the null checks keep a second keyboard or pointer
// object from being made.
void SeatCapabilities(void*, wl_seat* seat, uint32_t caps) {
  Connection& c = Conn();
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !c.keyboard) {
    c.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(c.keyboard, &kKeyboardListener, nullptr);
  }
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !c.pointer) {
    c.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(c.pointer, &kPointerListener, nullptr);
  }
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener{SeatCapabilities, SeatName};

// --- globals

void WatchOutput(Connection& c, Output& out) {
  // Called both when an output appears and when the manager does, because the compositor may
  // announce them in either order. The second test keeps an output from being watched twice.
  if (c.xdgManager && !out.xdg) {
    out.xdg = zxdg_output_manager_v1_get_xdg_output(c.xdgManager, out.output);
    zxdg_output_v1_add_listener(out.xdg, &kXdgListener, &out);
  }
}

void Global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  Connection& c = Conn();
  const auto bind = [&](const wl_interface* iface, uint32_t most) {
    // Binding a higher version than offered is a protocol error, and a higher one than handled
    // could bring unknown events, so the lower of the two is taken: an output offered at 3 is
    // bound at 3, not 4.
    return wl_registry_bind(registry, name, iface, std::min(version, most));
  };
  if (!std::strcmp(interface, wl_compositor_interface.name)) {
    c.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (!std::strcmp(interface, wl_shm_interface.name)) {
    c.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (!std::strcmp(interface, zwlr_layer_shell_v1_interface.name)) {
    c.shell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
  } else if (!std::strcmp(interface, zxdg_output_manager_v1_interface.name)) {
    c.xdgManager = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
    std::lock_guard g(c.lock);
    // Catches up with the outputs that were announced before the manager.
    for (auto& out : c.outputs) WatchOutput(c, *out);
  } else if (!std::strcmp(interface, wl_seat_interface.name) && !c.seat) {
    // The first seat is used; later ones are ignored.
    c.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    wl_seat_add_listener(c.seat, &kSeatListener, nullptr);
  } else if (!std::strcmp(interface, wl_output_interface.name)) {
    auto out = std::make_unique<Output>();
    out->global = name;
    out->output = static_cast<wl_output*>(bind(&wl_output_interface, 4));
    // The pointer given to the listener stays valid when ownership moves into the list below.
    wl_output_add_listener(out->output, &kOutputListener, out.get());
    std::lock_guard g(c.lock);
    WatchOutput(c, *out);
    c.outputs.push_back(std::move(out));
  }
}

void GlobalRemove(void*, wl_registry*, uint32_t name) {
  // An output unplugged: the monitor list no longer has it (it is read afresh on every call),
  // and the compositor closes the layer surfaces that were on it.
  Connection& c = Conn();
  std::lock_guard g(c.lock);
  auto it = std::find_if(c.outputs.begin(), c.outputs.end(), [&](const auto& o) { return o->global == name; });
  if (it == c.outputs.end()) return;
  // The xdg object goes before the output it describes, and both before the record that their
  // listeners point to.
  if ((*it)->xdg) zxdg_output_v1_destroy((*it)->xdg);
  wl_output_release((*it)->output);
  c.outputs.erase(it);
  // If the first output went, the next one becomes the origin and all rectangles shift.
  Refresh(c);
}
const wl_registry_listener kRegistryListener{Global, GlobalRemove};

// --- layer surfaces

// A buffer of one colour over the surface, until (unless) GL draws it: the window's class brush
// as the X11 back end gives it as the window's background.
wl_buffer* FillBuffer(Connection& c, int width, int height, COLORREF colour) {
  // Null is the answer to any failure here. The caller owns the buffer returned.
  if (!c.shm || width <= 0 || height <= 0) return nullptr;
  // Four bytes a pixel: 1920x1080 needs a stride of 7680 and 8294400 bytes in all.
  const size_t stride = static_cast<size_t>(width) * 4, size = stride * static_cast<size_t>(height);
  const int fd = memfd_create("fellbrook-fill", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // The new file is empty; it must have its full size before the mapping is written to.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return nullptr;
  }
  void* bits = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (bits == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  // A COLORREF keeps red in its lowest byte, the buffer has blue there. RGB(255,128,0) becomes
  // 0xFFFF8000.
  const std::uint32_t pixel = 0xFF000000u | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
  std::fill_n(static_cast<std::uint32_t*>(bits), size / 4, pixel);
  munmap(bits, size);
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, static_cast<int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, static_cast<int32_t>(stride),
                                                WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive on the compositor's side, so the pool and our
  // descriptor can go at once.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// Runs on the reader thread while ShowOnLayer waits on another. It records the size, puts up the
// fill colour where GL does not draw, and wakes the waiter.
void LayerConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width, uint32_t height) {
  Connection& c = Conn();
  auto* s = static_cast<Surface*>(data);
  std::lock_guard g(c.lock);
  // The acknowledgement must precede the commit below, which is what puts it into effect.
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  const bool resized = s->width != static_cast<int>(width) || s->height != static_cast<int>(height);
  s->width = static_cast<int>(width), s->height = static_cast<int>(height);
  // Once GL draws the surface its buffers are the renderer's, and a fill here would cover a frame.
  // Otherwise the fill is remade when the size changed or there is none yet.
  if (!s->drawn && (resized || !s->fillBuffer)) {
    if (s->fillBuffer) wl_buffer_destroy(s->fillBuffer);
    s->fillBuffer = FillBuffer(c, s->width, s->height, s->fill);
    wl_surface_attach(s->surface, s->fillBuffer, 0, 0);
    wl_surface_damage(s->surface, 0, 0, s->width, s->height);
  }
  // Committed even when nothing was attached, so the acknowledgement takes effect.
  wl_surface_commit(s->surface);
  s->configured = true;
  c.changed.notify_all();
}
void LayerClosed(void* data, zwlr_layer_surface_v1* layer) {
  // Its output went. As on X11, where a window left off every monitor stays, the window stays:
  // nothing shows it, and the compositor asks it for no frames.
  auto* s = static_cast<Surface*>(data);
  std::lock_guard g(Conn().lock);
  // The null tells HideFromLayer that the layer object is already gone. The wl_surface and its
  // record stay until then.
  zwlr_layer_surface_v1_destroy(layer);
  s->layer = nullptr;
}
const zwlr_layer_surface_v1_listener kLayerListener{LayerConfigure, LayerClosed};

// After the start-up round trips this thread dispatches the listeners above. A leave is judged
// after each batch, when an enter that came with it has been seen.
void Reader(wl_display* display) {
  while (wl_display_dispatch(display) >= 0) JudgeKeyboardLeave();
  std::fprintf(stderr, "the connection to the Wayland compositor was lost; ending.\n");
  std::fflush(stderr);
  // Ends the process without exit handlers or static destructors, since other threads are still
  // running; hence the explicit flush before it.
  _exit(1);
}

wl_display* Open() {
  if (!OnWayland()) return nullptr;
  Connection& c = Conn();
  c.display = wl_display_connect(nullptr);
  if (!c.display) return nullptr;
  // Needed before the first round trip, since a keymap may arrive during it and is compiled in
  // this context.
  c.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_registry* registry = wl_display_get_registry(c.display);
  wl_registry_add_listener(registry, &kRegistryListener, nullptr);
  // Globals, then the outputs' and seat's first events, then xdg-output's answers to those.
  for (int i = 0; i < 3; ++i) wl_display_roundtrip(c.display);
  // Started after the round trips, so that start-up and the reader do not both dispatch events.
  std::thread(Reader, c.display).detach();
  return c.display;
}

// The output that holds most of a screen rectangle.
Output* OutputFor(Connection& c, const RECT& r) {
  Output* best = nullptr;
  // Starting below zero lets an output with no overlap be chosen too, so null means that there are
  // no outputs. On a tie the earlier output stays. For a rectangle from 100 to 2020 across two
  // outputs 1920 wide, 1820 columns beat 100 and the first wins.
  long long most = -1;
  for (auto& out : c.outputs) {
    const RECT& o = out->info.rect;
    // Held at zero, because two negative extents would multiply to a positive area.
    const long long w = std::max<long>(0, std::min(r.right, o.right) - std::max(r.left, o.left));
    const long long h = std::max<long>(0, std::min(r.bottom, o.bottom) - std::max(r.top, o.top));
    if (w * h > most) most = w * h, best = out.get();
  }
  return best;
}

}  // namespace

wl_display* WaylandDisplay() {
  // Opened once, on the first call, even when threads race for it. A failed attempt is remembered
  // and not repeated.
  static wl_display* display = Open();
  return display;
}

std::vector<WaylandOutput> WaylandOutputs() {
  std::vector<WaylandOutput> out;
  if (!WaylandDisplay()) return out;
  Connection& c = Conn();
  std::lock_guard g(c.lock);
  for (auto& o : c.outputs) {
    if (o->width <= 0 || o->height <= 0) continue;  // not described yet
    // Copies are handed out, so the caller reads them without the lock. An output without a
    // description shows its name instead.
    out.push_back(o->info);
    if (out.back().description.empty()) out.back().description = o->info.name;
  }
  return out;
}

wl_surface* WaylandSurfaceOf(HWND hwnd, RECT* area) {
  if (!WaylandDisplay()) return nullptr;
  Connection& c = Conn();
  // The lock is confined to this helper, because ShowOnLayer takes the same lock between the two
  // searches.
  const auto find = [&]() -> wl_surface* {
    std::lock_guard g(c.lock);
    for (auto& [surface, s] : c.surfaces)
      if (s->hwnd == hwnd && s->configured) {
        // Marks the surface as GL's. From here on LayerConfigure attaches no fill, and
        // HideFromLayer keeps the wl_surface.
        s->drawn = true;
        if (area) *area = {s->screen.left, s->screen.top, s->screen.left + s->width, s->screen.top + s->height};
        return surface;
      }
    return nullptr;
  };
  if (wl_surface* surface = find()) return surface;
  // A shown top-level window that GL is to draw covers its output: the renderer's main window,
  // made before it knew it would be full screen.
  auto w = win::Find(hwnd);
  // Just a visible top-level window of this process gets a surface made on demand.
  if (!w || !win::TopLevel(*w) || w->messageOnly || !(w->style & WS_VISIBLE)) return nullptr;
  RECT r;
  {
    std::lock_guard g(win::Lock());
    // Copied so that the window lock is free before ShowOnLayer, which may wait for seconds.
    r = w->rect;
  }
  win::ShowOnLayer(*w, r);
  // Still null if no surface was made or its first configure did not come in time.
  return find();
}

namespace win {

// Gives a window a layer surface covering one whole output and waits for its first configure. The
// rectangle serves just to choose the output. A window that already has a surface is left as it
// is, so repeated calls do no harm.
void ShowOnLayer(const Wnd& w, const RECT& screen) {
  Connection& c = Conn();
  if (!WaylandDisplay() || !c.shell || !c.compositor) return;
  auto s = std::make_unique<Surface>();
  s->hwnd = w.hwnd;
  s->thread = w.thread;
  COLORREF fill;
  if (w.cls && GetBrushColor(w.cls->info.hbrBackground, &fill)) s->fill = fill;
  const bool wallpaper = w.desktop;
  // A unique_lock, because the wait at the end must release it: LayerConfigure needs this lock on
  // the reader thread to set configured. Calling this from the reader thread would therefore sit
  // out the full wait.
  std::unique_lock g(c.lock);
  for (auto& [surface, existing] : c.surfaces)
    if (existing->hwnd == w.hwnd) return;
  Output* out = OutputFor(c, screen);
  if (!out) return;
  if (wallpaper && !c.saidNoRoot) {
    c.saidNoRoot = true;
    std::fprintf(stderr, "Wayland: the wallpaper is a background layer surface; there is no root-window background "
                         "to save or restore.\n");
  }
  s->screen = out->info.rect;
  s->surface = wl_compositor_create_surface(c.compositor);
  s->layer = zwlr_layer_shell_v1_get_layer_surface(
      c.shell, s->surface, out->output,
      wallpaper ? ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
      wallpaper ? "wallpaper" : "screensaver");
  // Anchored to all four edges with no size requested, the surface is stretched to its output, and
  // the configure event tells the size.
  zwlr_layer_surface_v1_set_anchor(s->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                 ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                 ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  // With -1 the surface is not pushed aside by the space panels reserve, and reaches the output's
  // edges.
  zwlr_layer_surface_v1_set_exclusive_zone(s->layer, -1);
  // The first full-screen window (the main one) takes the keyboard; the others would only take
  // it from it.
  const bool keyboard = !wallpaper && std::none_of(c.surfaces.begin(), c.surfaces.end(),
                                                   [](const auto& e) { return e.second->keyboard; });
  s->keyboard = keyboard;
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      s->layer, keyboard ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                         : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  // The listener's pointer stays good after the move into the map, since the record itself does
  // not move. The raw pointer below is needed because s is empty from then on.
  zwlr_layer_surface_v1_add_listener(s->layer, &kLayerListener, s.get());
  Surface* made = s.get();
  c.surfaces[s->surface] = std::move(s);
  // This first commit has no buffer; it asks the compositor for the configure event.
  wl_surface_commit(made->surface);
  // Requests are buffered, and the reader may be asleep waiting for events, so they are sent now
  // or the wait would be for an answer to nothing.
  wl_display_flush(c.display);
  // No buffer may be attached before the first configure: GL waits for it here.
  c.changed.wait_for(g, std::chrono::seconds(10), [&] { return made->configured; });
}

void HideFromLayer(HWND hwnd) {
  Connection& c = Conn();
  if (!WaylandDisplay()) return;
  std::lock_guard g(c.lock);
  for (auto it = c.surfaces.begin(); it != c.surfaces.end(); ++it) {
    Surface& s = *it->second;
    if (s.hwnd != hwnd) continue;
    // The layer object must go before its wl_surface. It is null if the compositor closed it
    // earlier.
    if (s.layer) zwlr_layer_surface_v1_destroy(s.layer);
    // A surface that GL drew stays: its EGL window may outlive the window's record.
    if (s.drawn) {
      // A null buffer takes the picture off the screen while the wl_surface itself lives on for
      // EGL.
      wl_surface_attach(s.surface, nullptr, 0, 0);
      wl_surface_commit(s.surface);
    } else {
      wl_surface_destroy(s.surface);
    }
    if (s.fillBuffer) wl_buffer_destroy(s.fillBuffer);
    // The connection's pointers to this surface are cleared, or later key and pointer events would
    // be aimed at one that is gone.
    if (c.keyboardFocus == it->first) c.keyboardFocus = nullptr;
    if (c.keyboardLeft == it->first) c.keyboardLeft = nullptr;
    if (c.pointerFocus == it->first) c.pointerFocus = nullptr;
    // Frees the record and ends the iterator, so nothing of either may be used after this, and the
    // loop is left by returning.
    c.surfaces.erase(it);
    // Sent at once, so the window disappears without waiting for other traffic.
    wl_display_flush(c.display);
    return;
  }
}

}  // namespace win
}  // namespace platform
