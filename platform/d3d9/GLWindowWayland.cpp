// The Wayland side of the GL windows: EGL on the layer's compositor connection, a chain's window
// the layer surface the window layer shows it on, frames paced by the surface's frame callbacks
// so that a covered surface, which the compositor asks nothing of, costs nothing.

#include "GLWindow.h"
#include "Platform/WaylandDisplay.h"

#include <EGL/eglext.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <atomic>

namespace platform::d3d9::wayland {
namespace {

class LayerWindow final : public GLWindow {
 public:
  LayerWindow(HWND hwnd, wl_surface* surface, wl_egl_window* native, EGLSurface egl, SIZE size)
      : m_hwnd(hwnd), m_surface(surface), m_native(native), m_egl(egl), m_size(size) {}
  ~LayerWindow() override {
    if (m_callback) wl_callback_destroy(m_callback);
    eglDestroySurface(EglDisplay().display, m_egl);
    wl_egl_window_destroy(m_native);
  }
  EGLSurface Surface() const override { return m_egl; }
  SIZE ClientSize() override {
    RECT area{};
    if (!WaylandSurfaceOf(m_hwnd, &area)) return m_size;
    m_origin = {area.left, area.top};
    const SIZE now{area.right - area.left, area.bottom - area.top};
    if ((now.cx != m_size.cx || now.cy != m_size.cy) && now.cx > 0 && now.cy > 0) {
      wl_egl_window_resize(m_native, now.cx, now.cy, 0, 0);
      m_size = now;
    }
    return m_size;
  }
  bool Wanted() override { return !m_waiting.load(); }
  void BeforeSwap() override {
    // Mesa's own wait for a frame callback would block a covered surface's swap for good.
    eglSwapInterval(EglDisplay().display, 0);
    if (m_callback) wl_callback_destroy(m_callback);
    m_waiting = true;
    m_callback = wl_surface_frame(m_surface);
    wl_callback_add_listener(m_callback, &kListener, this);
  }
  POINT ScreenOrigin() override {
    ClientSize();
    return m_origin;
  }

 private:
  static void Done(void* data, wl_callback*, uint32_t) { static_cast<LayerWindow*>(data)->m_waiting = false; }
  static constexpr wl_callback_listener kListener{Done};

  HWND m_hwnd;
  wl_surface* m_surface;
  wl_egl_window* m_native;
  EGLSurface m_egl;
  SIZE m_size;
  POINT m_origin{0, 0};
  wl_callback* m_callback = nullptr;
  std::atomic<bool> m_waiting{false};  // a frame was shown and the compositor has not asked for the next
};

}  // namespace

EGLDisplay OpenDisplay() {
  wl_display* display = WaylandDisplay();
  return display ? eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, display, nullptr) : EGL_NO_DISPLAY;
}

std::unique_ptr<GLWindow> MakeWindow(HWND hwnd) {
  RECT area{};
  wl_surface* surface = WaylandSurfaceOf(hwnd, &area);
  const SIZE size{area.right - area.left, area.bottom - area.top};
  if (!surface || size.cx <= 0 || size.cy <= 0) return nullptr;
  wl_egl_window* native = wl_egl_window_create(surface, size.cx, size.cy);
  if (!native) return nullptr;
  EGLSurface egl = eglCreatePlatformWindowSurface(EglDisplay().display, EglDisplay().config, native, nullptr);
  if (egl == EGL_NO_SURFACE) {
    wl_egl_window_destroy(native);
    return nullptr;
  }
  return std::make_unique<LayerWindow>(hwnd, surface, native, egl, size);
}

SIZE ClientSize(HWND hwnd) {
  RECT area{};
  if (!WaylandSurfaceOf(hwnd, &area)) return {0, 0};
  return {area.right - area.left, area.bottom - area.top};
}

}  // namespace platform::d3d9::wayland
