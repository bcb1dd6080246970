/*
 * Routes window and EGL calls to the Wayland or X11 back end, as OnWayland() decides, and holds
 * the one EGL display and config they share. The first EglDisplay() call opens and initializes
 * both; later calls return the same object, so a failed start is not retried.
 */
#include "GLWindow.h"

#include "Platform/DisplaySystem.h"

namespace platform::d3d9 {

Egl& EglDisplay() {
  static Egl egl = [] {
    Egl e;
    e.display = OnWayland() ? wayland::OpenDisplay() : x11::OpenDisplay();
    // On an early return ok stays false, though display may be set already: DisplayOpen() reports
    // the connection, not a usable config.
    if (e.display == EGL_NO_DISPLAY || !eglInitialize(e.display, nullptr, nullptr)) return e;
    eglBindAPI(EGL_OPENGL_API);
    const EGLint surfaces = OnWayland() ? EGL_WINDOW_BIT : EGL_WINDOW_BIT | EGL_PBUFFER_BIT;
    const EGLint attrs[] = {EGL_SURFACE_TYPE, surfaces, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                            EGL_BLUE_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint n = 0;
    e.ok = eglChooseConfig(e.display, attrs, &e.config, 1, &n) && n == 1;
    return e;
  }();
  return egl;
}

bool DisplayOpen() { return EglDisplay().display != EGL_NO_DISPLAY; }

EGLSurface MakeScratchSurface() {
  if (OnWayland()) return EGL_NO_SURFACE;
  const EGLint pb[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  return eglCreatePbufferSurface(EglDisplay().display, EglDisplay().config, pb);
}

std::unique_ptr<GLWindow> MakeGLWindow(HWND hwnd) {
  return OnWayland() ? wayland::MakeWindow(hwnd) : x11::MakeWindow(hwnd);
}

SIZE WindowClientSize(HWND hwnd) { return OnWayland() ? wayland::ClientSize(hwnd) : x11::ClientSize(hwnd); }

}  // namespace platform::d3d9
