#pragma once
// A windowed device of the GL back end on an X window of the back buffer's size, for picture
// tests under Xvfb: the fixture opens it in SetUp and closes it in TearDown, and the pixels of
// any render target read back as A8R8G8B8 words, rows top-down. Header-only, so that only the
// tests including it link the Direct3D layer and X11.

#include "Platform/D3D9.h"
#include "SurfacePixels.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros would break it.
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

struct TestWindow {
  Display* display;
  ::Window id = 0;
  // Without a display the window stays unmade, so that the fixture can fail on it.
  TestWindow(int x, int y, int w, int h) {
    display = XOpenDisplay(nullptr);
    if (!display) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    id = XCreateWindow(display, DefaultRootWindow(display), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect, &a);
    XMapWindow(display, id);
    XSync(display, False);
  }
  ~TestWindow() {
    if (!display) return;
    XDestroyWindow(display, id);
    XCloseDisplay(display);
  }
  HWND hwnd() const { return reinterpret_cast<HWND>(id); }
};

struct TestDeviceShape {
  int width, height;
  bool depth = false;  // a D24S8 automatic depth-stencil buffer
  UINT interval = D3DPRESENT_INTERVAL_DEFAULT;
  // A held back buffer makes Reset fail, so fixtures that reset through other code go without.
  bool holdBackBuffer = true;
};

struct GLTestDevice : ::testing::Test {
  explicit GLTestDevice(const TestDeviceShape& shape) : window{0, 0, shape.width, shape.height}, shape_(shape) {}

  void OpenDevice() {
    ASSERT_TRUE(window.display);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    params.BackBufferWidth = shape_.width;
    params.BackBufferHeight = shape_.height;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = window.hwnd();
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = shape_.depth;
    if (shape_.depth) params.AutoDepthStencilFormat = D3DFMT_D24S8;
    params.PresentationInterval = shape_.interval;
    // CreateDevice writes back what it chose; params keeps what was asked, for Reset.
    D3DPRESENT_PARAMETERS pp = params;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window.hwnd(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    if (shape_.holdBackBuffer) device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  }
  // The references to the device still held elsewhere once the fixture has let go of its own.
  ULONG CloseDevice() {
    if (back) back->Release();
    ULONG left = device ? device->Release() : 0;
    if (d3d) d3d->Release();
    return left;
  }

  TestWindow window;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DSurface9* back = nullptr;
  D3DPRESENT_PARAMETERS params{};

 private:
  TestDeviceShape shape_;
};
