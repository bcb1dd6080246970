#pragma once
// The display, window, windowed device and wall clock that the Direct3D benchmarks share.

#include "BenchClock.h"
#include "Platform/D3D9.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>

namespace bench {

// The default display; null, with a message on stderr, when there is none.
inline Display* OpenDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) std::fprintf(stderr, "no display\n");
  return display;
}

// A plain w x h window, mapped and synced so that it exists before a device uses it.
inline Window MapWindow(Display* display, int w, int h) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, w, h, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

// A windowed device with a w x h X8R8G8B8 back buffer on window, with a D24S8 depth buffer when
// depth, presenting at interval; null when d3d is null or refuses.
inline IDirect3DDevice9* CreateWindowedDevice(IDirect3D9* d3d, Window window, int w, int h, bool depth,
                                              UINT interval) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = w;
  pp.BackBufferHeight = h;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = reinterpret_cast<HWND>(window);
  pp.Windowed = TRUE;
  if (depth) {
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  }
  pp.PresentationInterval = interval;
  IDirect3DDevice9* device = nullptr;
  if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                       &device)))
    return nullptr;
  return device;
}

}  // namespace bench
