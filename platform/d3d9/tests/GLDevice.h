#pragma once
// The shared test device as these tests draw on it, 64 x 48 with depth and no vertical sync, with
// screen quads, pictures saved on failure and the window's own pixels.

#include "GLTestDevice.h"
#include "Platform/D3D9Testing.h"
#include "Waiting.h"

#include <X11/Xutil.h>

#include <cstdio>


struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kScreenFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The X server shows a swapped frame a moment later: the pixel at x, y of a drawable, once it
// matches or after the tests' patience.
inline unsigned long PixelSoon(Display* display, Drawable d, int x, int y, DWORD expected) {
  unsigned long p = 0;
  fbtest::WaitUntil([&] {
    XSync(display, False);
    XImage* img = XGetImage(display, d, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return Near(static_cast<DWORD>(p), expected, 1);
  });
  return p;
}

struct GLDevice : GLTestDevice {
  static constexpr int W = 64, H = 48;
  GLDevice() : GLTestDevice({.width = W, .height = H, .depth = true, .interval = D3DPRESENT_INTERVAL_IMMEDIATE}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  void TearDown() override { EXPECT_EQ(CloseDevice(), 0u); }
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
};
