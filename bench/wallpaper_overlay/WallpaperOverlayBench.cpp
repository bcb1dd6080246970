// The overlay wallpaper's hand-off (Direct3D read-back, conversion shader, packing into the
// overlay and its flip onto the root pixmap) of N frames at 1280 x 720, beside a loop that reads
// the same frames back with glReadPixels and puts them on a root-sized pixmap with XShmPutImage,
// the best of three rounds each. Prints both loops' times and CPU times (llvmpipe's threads
// included), then the ratio of the CPU times last.
// Usage: wallpaper_overlay [frames]; on a 1280 x 720 screen
// (FELLBROOK_XVFB_SCREEN=1280x720x24 scripts/with-xvfb.sh build/bin/wallpaper_overlay).

#include "BenchDevice.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "D3DApplication/DesktopWallpaper.h"
#include "D3DApplication/OverlayRenderer.h"
#include "D3DApplication/StateManager.h"
#include "D3DApplication/d3dapp.h"
#include "Graphics/ManagedTexture.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kWarmUp = 5, kRounds = 3;

using bench::Cost;
using bench::CpuSeconds;

template <class Frame>
Cost TimeFrames(int frames, Frame frame) {
  for (int i = 0; i < kWarmUp; ++i) frame(i);
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds();
  for (int i = 0; i < frames; ++i) frame(i);
  return {bench::Seconds(wall), CpuSeconds() - cpu};
}

// The application shell in overlay mode on a device of the frame's size. One for the whole run:
// the buffer pools keep their device buffers for the process's life.
struct HandOff {
  explicit HandOff(Display* display, IDirect3D9* d3d) : app("/w") {
    window = bench::MapWindow(display, kWidth, kHeight);
    device = bench::CreateWindowedDevice(d3d, window, kWidth, kHeight, true, D3DPRESENT_INTERVAL_IMMEDIATE);
    if (!device) return;
    CStateManager::Instance()->Initialise(device);
    app.m_bWallpaperMode = true;
    app.m_pd3dDevice = device;
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    back->GetDesc(&app.m_backBufferDesc);
    back->Release();
    ready = SUCCEEDED(app.InitWallpaperTarget()) && app.m_pOverlayShader;
    device->GetDepthStencilSurface(&depth);
  }
  ~HandOff() {
    if (app.m_pDesktopWallpaper && app.m_pDesktopWallpaper->m_pOverlayRenderer)
      app.m_pDesktopWallpaper->m_pOverlayRenderer->ReleaseObjects();
    if (depth) depth->Release();
    app.m_pd3dDevice = nullptr;
  }
  // The render step's switch to the wallpaper target, a frame, the hand-off. The frame is the
  // render step's clear (CScreensaverApp::Render), which takes the stencil along with the depth of
  // a buffer that has one: llvmpipe clears depth alone in a D24S8 buffer pixel by pixel, at a
  // cost of its own no renderer frame pays.
  void Frame(int i) {
    IDirect3DSurface9* target = nullptr;
    app.m_pWallpaperTarget->GetTexture()->GetSurfaceLevel(0, &target);
    device->SetRenderTarget(0, target);
    device->SetDepthStencilSurface(depth);
    target->Release();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                  0xFF000000u | (i & 255) << 8 | 0x40, 1.f, 0);
    app.PresentToDesktop();
  }

  CD3DApplication app;
  Window window = 0;
  IDirect3DDevice9* device = nullptr;  // released by main after the application
  IDirect3DSurface9* depth = nullptr;
  bool ready = false;
};

// The reference: each frame cleared, read back with glReadPixels into shared memory and put on a
// root-sized pixmap with XShmPutImage. The thread's current context is current again at the end:
// left without one, the hand-off's next round would drop its GL work and time only the rest.
Cost ReadBackAndPut(Display* display, int frames) {
  const EGLDisplay callerDisplay = eglGetCurrentDisplay();
  const EGLContext callerContext = eglGetCurrentContext();
  const EGLSurface callerDraw = eglGetCurrentSurface(EGL_DRAW), callerRead = eglGetCurrentSurface(EGL_READ);
  auto giveBack = [&] {
    if (callerContext != EGL_NO_CONTEXT) eglMakeCurrent(callerDisplay, callerDraw, callerRead, callerContext);
  };
  EGLDisplay egl = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, display, nullptr);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return {-1, -1};
  eglBindAPI(EGL_OPENGL_API);
  const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                          EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config;
  EGLint n = 0;
  if (!eglChooseConfig(egl, attrs, &config, 1, &n) || n != 1) return {-1, -1};
  const EGLint contextAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, contextAttrs);
  const EGLint size[] = {EGL_WIDTH, kWidth, EGL_HEIGHT, kHeight, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(egl, config, size);
  if (context == EGL_NO_CONTEXT || surface == EGL_NO_SURFACE || !eglMakeCurrent(egl, surface, surface, context)) {
    giveBack();
    return {-1, -1};
  }
  const int screen = DefaultScreen(display);
  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                  ZPixmap, nullptr, &shm, kWidth, kHeight);
  shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  XShmAttach(display, &shm);
  XSync(display, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), static_cast<unsigned>(DisplayWidth(display, screen)),
                                      static_cast<unsigned>(DisplayHeight(display, screen)),
                                      static_cast<unsigned>(DefaultDepth(display, screen)));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  glViewport(0, 0, kWidth, kHeight);
  glPixelStorei(GL_PACK_ROW_LENGTH, image->bytes_per_line / 4);
  auto frame = [&](int i) {
    glClearColor(0.25f, static_cast<float>(i & 255) / 255.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, image->data);
    XShmPutImage(display, pixmap, gc, image, 0, 0, 0, 0, kWidth, kHeight, False);
    XSync(display, False);
  };
  const Cost cost = TimeFrames(frames, frame);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  XShmDetach(display, &shm);
  XSync(display, False);
  shmdt(shm.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
  eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(egl, surface);
  eglDestroyContext(egl, context);
  giveBack();
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  // The desktop colour and the user's settings go to a store of the run's own, in the current
  // folder, removed at the end.
  char root[] = "wallpaper_overlay_root.XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("QUILLMERE_ROOT", std::filesystem::absolute(root).c_str(), 1);
  Display* display = bench::OpenDisplay();
  if (!display) return 1;
  if (!XShmQueryExtension(display)) {
    std::fprintf(stderr, "the server has no shared-memory images\n");
    return 1;
  }
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) {
    std::fprintf(stderr, "no Direct3D\n");
    return 1;
  }
  Cost handOff{1e30, 1e30}, reference{1e30, 1e30};
  IDirect3DDevice9* device = nullptr;
  {
    HandOff shell(display, d3d);
    device = shell.device;
    if (!shell.ready) {
      std::fprintf(stderr, "no device, overlay or conversion shader\n");
      return 1;
    }
    // Taken in turns, the best of a few rounds each: the machine may be shared.
    for (int round = 0; round < kRounds; ++round) {
      Cost h = TimeFrames(frames, [&](int i) { shell.Frame(i); });
      XSync(display, False);
      const Cost r = ReadBackAndPut(display, frames);
      if (r.wall < 0) {
        std::fprintf(stderr, "no pbuffer\n");
        return 1;
      }
      handOff = {std::min(handOff.wall, h.wall), std::min(handOff.cpu, h.cpu)};
      reference = {std::min(reference.wall, r.wall), std::min(reference.cpu, r.cpu)};
    }
  }
  if (device) device->Release();
  d3d->Release();
  XCloseDisplay(display);
  std::filesystem::remove_all(root);
  const double ms = 1000.0 / frames;
  std::printf("%d frames at %dx%d\n", frames, kWidth, kHeight);
  std::printf("hand-off: %.3f s cpu (%.2f ms a frame), %.3f s wall\n", handOff.cpu, handOff.cpu * ms, handOff.wall);
  std::printf("glReadPixels + XShmPutImage: %.3f s cpu (%.2f ms a frame), %.3f s wall\n", reference.cpu,
              reference.cpu * ms, reference.wall);
  std::printf("ratio %.2f\n", handOff.cpu / reference.cpu);
  return 0;
}
