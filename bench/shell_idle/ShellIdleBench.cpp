// The shell's idle cost: 300 frames capped at 30 fps of a scene that only clears, full screen at
// 1280 x 720, against a plain EGL loop that clears, presents and sleeps in 1 ms steps until the
// next 1/30 s. Prints the process CPU time of each and their ratio last. Needs a display.

#include <EGL/egl.h>
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BenchClock.h"
#include "D3DApplication/d3dapp.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 300;
constexpr double kInterval = 1.0 / 30.0;

// Counts the frames the limiter lets through and closes itself after the last one; drawing is a
// single clear, so what remains is the shell's own work.
class CClearApp : public CD3DApplication {
public:
  CClearApp() : CD3DApplication("\"renderer\"") {}
  HRESULT Render() override {
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 40, 80), 1.0f, 0);
    return S_OK;
  }
  // Reached only when the limiter released a frame.
  bool CanRender() override {
    // The close message is posted, not sent, so it waits in the queue and the last frame is not
    // cut short from inside this call.
    if (++m_nPresents == kFrames) PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    return true;
  }
  int m_nPresents = 0;
};

// Only Run is timed: creating the window and device comes before the clock, and the app is
// destroyed after the result is computed. A negative result means creation failed.
double ShellSeconds() {
  CClearApp app;
  if (FAILED(app.Create(nullptr))) return -1.0;
  app.m_fFrameCap = 30.0f;
  const double start = bench::CpuSeconds();
  app.Run();
  return bench::CpuSeconds() - start;
}

double ReferenceSeconds() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return -1.0;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, 0, 0);
  XMapWindow(display, window);
  // Waits until the X server has handled the window's creation and mapping before EGL uses it.
  XSync(display, False);
  EGLDisplay egl = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(display));
  eglInitialize(egl, nullptr, nullptr);
  // EGL creates OpenGL ES contexts by default, so desktop OpenGL must be bound before
  // eglCreateContext.
  eglBindAPI(EGL_OPENGL_API);
  const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE,     8,              EGL_GREEN_SIZE,      8,
                               EGL_BLUE_SIZE,    8,              EGL_DEPTH_SIZE,      24,
                               EGL_NONE};
  EGLConfig config{};
  EGLint nConfigs = 0;
  if (!eglChooseConfig(egl, attributes, &config, 1, &nConfigs) || nConfigs == 0) return -1.0;
  EGLSurface surface = eglCreateWindowSurface(egl, config, window, nullptr);
  EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, nullptr);
  eglMakeCurrent(egl, surface, surface, context);
  // With interval 0 the swap does not wait for the display's refresh; the sleep loop alone sets
  // the pace.
  eglSwapInterval(egl, 0);

  using Clock = std::chrono::steady_clock;
  // One thirtieth of a second in clock ticks, cut to a whole number: 33,333,333 on a nanosecond
  // clock.
  const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kInterval));
  const double start = bench::CpuSeconds();
  auto due = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    // About the same colour as the shell's clear: 40/255 is 0.157 and 80/255 is 0.314.
    glClearColor(0.0f, 0.16f, 0.31f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    eglSwapBuffers(egl, surface);
    // The due time moves by a fixed step from the start, not from the present moment, so one late
    // frame does not delay the rest and 300 frames take about 10 s.
    due += step;
    while (Clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = bench::CpuSeconds() - start;
  // A context that is still current is only marked for destruction, so it is released first.
  eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(egl, context);
  eglDestroySurface(egl, surface);
  eglTerminate(egl);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return seconds;
}

}  // namespace

int main() {
  // One monitor of the benchmark's size; 60 Hz gives the shell its cap of 30.
  const auto monitors = std::filesystem::temp_directory_path() / ("shell_idle_monitors_" + std::to_string(getpid()));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // shell starts.
  std::ofstream(monitors) << "monitor M 0 0 " << kWidth << " " << kHeight << " 60 primary\n";
  setenv("QUILLMERE_MONITORS", monitors.c_str(), 1);
  const double shell = ShellSeconds();
  std::filesystem::remove(monitors);
  const double reference = ReferenceSeconds();
  // Either function reports failure as -1, and no ratio is formed from it.
  if (shell < 0.0 || reference < 0.0) {
    std::fprintf(stderr, "no display or device\n");
    return 1;
  }
  std::printf("shell %d frames at 30 fps: %.3f s CPU\n", kFrames, shell);
  std::printf("plain GL %d frames at 30 fps: %.3f s CPU\n", kFrames, reference);
  std::printf("ratio %.2f\n", shell / reference);
  return 0;
}
