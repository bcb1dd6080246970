#pragma once
// A swap chain's window as the display system shows it: the EGL display every context and
// surface lives on, the surface a chain draws into, the window's size and whether a frame shown
// now could be seen. One interface, one back end per display system (GLWindowX11.cpp,
// GLWindowWayland.cpp); GLWindow.cpp picks the chosen system's.

#include "Platform/Types.h"

#include <EGL/egl.h>

#include <memory>

namespace platform::d3d9 {

struct Egl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool ok = false;
};

// The chosen display system's EGL display, initialized once, with the one config every context
// and surface uses.
Egl& EglDisplay();
// Whether the chosen display system's connection is open.
bool DisplayOpen();
// A surface for GL work outside any window: a 1x1 pbuffer on X11; none on Wayland, whose EGL has
// no pbuffers, so that the context is made current without a surface there.
EGLSurface MakeScratchSurface();

class GLWindow {
 public:
  virtual ~GLWindow() = default;
  // The EGL surface showing the window.
  virtual EGLSurface Surface() const = 0;
  // The window's drawable size in pixels.
  virtual SIZE ClientSize() = 0;
  // Whether a frame shown now would be seen: X11, the window is not fully covered; Wayland, the
  // compositor asked for a frame since the last one shown.
  virtual bool Wanted() = 0;
  // Called right before the swap that shows a frame, with the EGL surface current.
  virtual void BeforeSwap() = 0;
  // The screen position of the window's client area's corner.
  virtual POINT ScreenOrigin() = 0;
};

// The window side of a new swap chain on hwnd; null when the window shows nothing to draw into.
std::unique_ptr<GLWindow> MakeGLWindow(HWND hwnd);
// The drawable size of any window ((0, 0) without one), asked before a chain exists.
SIZE WindowClientSize(HWND hwnd);

// Each back end's side of the three calls above: its EGL display (EGL_NO_DISPLAY without a
// connection), a chain's window, a window's size.
namespace x11 {
EGLDisplay OpenDisplay();
std::unique_ptr<GLWindow> MakeWindow(HWND hwnd);
SIZE ClientSize(HWND hwnd);
}  // namespace x11

namespace wayland {
EGLDisplay OpenDisplay();
std::unique_ptr<GLWindow> MakeWindow(HWND hwnd);
SIZE ClientSize(HWND hwnd);
}  // namespace wayland

}  // namespace platform::d3d9
