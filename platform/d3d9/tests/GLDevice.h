#pragma once
// A GL device on its own window under Xvfb, and reading its pictures back.

#include "Platform/D3D9Testing.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <vector>


struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kScreenFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct TestWindow {
  Display* display;
  ::Window id;
  TestWindow(int x, int y, int w, int h) {
    display = XOpenDisplay(nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    id = XCreateWindow(display, DefaultRootWindow(display), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect, &a);
    XMapWindow(display, id);
    XSync(display, False);
  }
  ~TestWindow() {
    XDestroyWindow(display, id);
    XCloseDisplay(display);
  }
  HWND hwnd() const { return reinterpret_cast<HWND>(id); }
};

// Pixels of a render target as A8R8G8B8 words, rows top-down.
inline std::vector<DWORD> Read(IDirect3DDevice9* device, IDirect3DSurface9* target) {
  D3DSURFACE_DESC d;
  target->GetDesc(&d);
  IDirect3DSurface9* copy;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
  D3DLOCKED_RECT lr;
  copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  std::vector<DWORD> px(d.Width * d.Height);
  for (UINT y = 0; y < d.Height; ++y) std::memcpy(&px[y * d.Width], static_cast<char*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
  copy->UnlockRect();
  copy->Release();
  return px;
}

inline bool Near(DWORD a, DWORD b, int tolerance, bool alpha = false) {
  for (int s = 0; s < (alpha ? 32 : 24); s += 8)
    if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > tolerance) return false;
  return true;
}

// The X server shows a swapped frame a moment later: the pixel at x, y of a drawable, once it
// matches or after a second.
inline unsigned long PixelSoon(Display* display, Drawable d, int x, int y, DWORD expected) {
  unsigned long p = 0;
  for (int tries = 0; tries < 100; ++tries) {
    XSync(display, False);
    XImage* img = XGetImage(display, d, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) continue;
    p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    if (Near(static_cast<DWORD>(p), expected, 1)) break;
    struct timespec ts{0, 10000000};
    nanosleep(&ts, nullptr);
  }
  return p;
}

struct GLDevice : ::testing::Test {
  static constexpr int W = 64, H = 48;
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = W;
    pp.BackBufferHeight = H;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window.hwnd();
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    params = pp;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window.hwnd(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  void TearDown() override {
    if (back) back->Release();
    if (device) {
      EXPECT_EQ(device->Release(), 0u);
    }
    if (d3d) d3d->Release();
  }
  // A screen rectangle with the platform's half-pixel shift, so texels meet pixels.
  void Quad(float l, float t, float r, float b, float z, D3DCOLOR c) {
    ScreenVertex v[4] = {{l - .5f, t - .5f, z, 1, c, 0, 0}, {r - .5f, t - .5f, z, 1, c, 1, 0},
                         {l - .5f, b - .5f, z, 1, c, 0, 1}, {r - .5f, b - .5f, z, 1, c, 1, 1}};
    device->SetFVF(kScreenFVF);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
  }
  void Save(const std::vector<DWORD>& px, int w, int h, const char* name) {
    if (!HasFailure()) return;
    FILE* f = std::fopen(name, "wb");
    std::fprintf(f, "P6 %d %d 255\n", w, h);
    for (DWORD p : px) std::fputc((p >> 16) & 255, f), std::fputc((p >> 8) & 255, f), std::fputc(p & 255, f);
    std::fclose(f);
  }

  TestWindow window{0, 0, W, H};
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DSurface9* back = nullptr;
  D3DPRESENT_PARAMETERS params{};
};
