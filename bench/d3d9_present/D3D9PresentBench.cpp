// Presents a cleared back buffer N times at 1280 x 720 and at 1920 x 1080 through the Direct3D
// layer, beside a bare EGL window surface of the same size cleared and swapped as often, the best
// of three rounds each. Prints each size's times and ratio, then the ratio over both sizes last.
// Usage: d3d9_present [frames]; the display must hold a 1920 x 1080 window
// (FELLBROOK_XVFB_SCREEN=1920x1080x24 scripts/with-xvfb.sh build/bin/d3d9_present).

#include "BenchDevice.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kWarmUp = 5, kRounds = 3;

using bench::Cost;
using bench::CpuSeconds;

// The cost of frames calls of frame after kWarmUp untimed ones, until GL and the X server are done.
template <class Frame>
Cost Time(Display* display, int frames, Frame frame) {
  for (int i = 0; i < kWarmUp; ++i) frame(i);
  glFinish();
  auto wall = std::chrono::steady_clock::now();
  double cpu = CpuSeconds();
  for (int i = 0; i < frames; ++i) frame(i);
  glFinish();
  XSync(display, False);
  return {bench::Seconds(wall), CpuSeconds() - cpu};
}

// The cost of frames presents of a cleared back buffer through the layer; negative on failure.
Cost ThroughLayer(Display* display, IDirect3D9* d3d, int w, int h, int frames) {
  Window window = bench::MapWindow(display, w, h);
  IDirect3DDevice9* device = bench::CreateWindowedDevice(d3d, window, w, h, false, D3DPRESENT_INTERVAL_IMMEDIATE);
  if (!device) {
    XDestroyWindow(display, window);
    return {-1, -1};
  }
  auto frame = [&](int i) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | (i & 255) << 8, 1.f, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
  };
  Cost cost = Time(display, frames, frame);
  device->Release();
  XDestroyWindow(display, window);
  return cost;
}

// The reference: glClear and eglSwapBuffers on a window surface of the same size.
Cost BareSwap(Display* display, int w, int h, int frames) {
  EGLDisplay egl = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, display, nullptr);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return {-1, -1};
  eglBindAPI(EGL_OPENGL_API);
  const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                          EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config;
  EGLint n = 0;
  if (!eglChooseConfig(egl, attrs, &config, 1, &n) || n != 1) return {-1, -1};
  const EGLint contextAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, contextAttrs);
  Window window = bench::MapWindow(display, w, h);
  EGLSurface surface = eglCreateWindowSurface(egl, config, static_cast<EGLNativeWindowType>(window), nullptr);
  if (context == EGL_NO_CONTEXT || surface == EGL_NO_SURFACE || !eglMakeCurrent(egl, surface, surface, context))
    return {-1, -1};
  eglSwapInterval(egl, 0);
  glViewport(0, 0, w, h);
  auto frame = [&](int i) {
    glClearColor(0.f, static_cast<float>(i & 255) / 255.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    eglSwapBuffers(egl, surface);
  };
  Cost cost = Time(display, frames, frame);
  eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(egl, surface);
  eglDestroyContext(egl, context);
  XDestroyWindow(display, window);
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 200;
  Display* display = bench::OpenDisplay();
  if (!display) return 1;
  if (DisplayWidth(display, DefaultScreen(display)) < 1920 || DisplayHeight(display, DefaultScreen(display)) < 1080) {
    std::fprintf(stderr, "the screen is smaller than 1920 x 1080\n");
    return 1;
  }
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) {
    std::fprintf(stderr, "no Direct3D\n");
    return 1;
  }
  const int sizes[][2] = {{1280, 720}, {1920, 1080}};
  double layerTotal = 0, bareTotal = 0;
  for (const auto& size : sizes) {
    // Taken in turns, the best of a few rounds each: the machine may be shared.
    Cost layer{1e30, 1e30}, bare{1e30, 1e30};
    for (int round = 0; round < kRounds; ++round) {
      Cost l = ThroughLayer(display, d3d, size[0], size[1], frames);
      Cost b = BareSwap(display, size[0], size[1], frames);
      if (l.wall < 0 || b.wall < 0) {
        std::fprintf(stderr, "no device or window surface at %d x %d\n", size[0], size[1]);
        return 1;
      }
      layer = {std::min(layer.wall, l.wall), std::min(layer.cpu, l.cpu)};
      bare = {std::min(bare.wall, b.wall), std::min(bare.cpu, b.cpu)};
    }
    const double ms = 1000.0 / frames;
    std::printf("%dx%d: layer %.2f ms a frame (cpu %.2f), bare swap %.2f ms (cpu %.2f), ratio %.2f (cpu %.2f)\n",
                size[0], size[1], layer.wall * ms, layer.cpu * ms, bare.wall * ms, bare.cpu * ms,
                layer.wall / bare.wall, layer.cpu / bare.cpu);
    layerTotal += layer.wall;
    bareTotal += bare.wall;
  }
  d3d->Release();
  XCloseDisplay(display);
  std::printf("ratio %.2f\n", layerTotal / bareTotal);
  return 0;
}
