// Pictures drawn through the GL back end under Xvfb, read back and compared.

#include "Platform/D3D9Testing.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <ctime>
#include <cstring>
#include <vector>

namespace {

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
std::vector<DWORD> Read(IDirect3DDevice9* device, IDirect3DSurface9* target) {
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

bool Near(DWORD a, DWORD b, int tolerance, bool alpha = false) {
  for (int s = 0; s < (alpha ? 32 : 24); s += 8)
    if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > tolerance) return false;
  return true;
}

// The X server shows a swapped frame a moment later: the pixel at x, y of a drawable, once it
// matches or after a second.
unsigned long PixelSoon(Display* display, Drawable d, int x, int y, DWORD expected) {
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
    if (device) EXPECT_EQ(device->Release(), 0u);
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

TEST_F(GLDevice, ClearsTheViewportAndRectangles) {
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.f, 0), D3D_OK);
  D3DRECT r{10, 5, 20, 9};
  device->Clear(1, &r, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0);
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[0], 0x336699, 0));
  EXPECT_TRUE(Near(px[5 * W + 10], 0xFF0000, 0));   // the rectangle's top-left pixel
  EXPECT_TRUE(Near(px[8 * W + 19], 0xFF0000, 0));   // its bottom-right one
  EXPECT_TRUE(Near(px[9 * W + 19], 0x336699, 0));   // just outside
  EXPECT_TRUE(Near(px[(H - 1) * W + W - 1], 0x336699, 0));
  Save(px, W, H, "clear.ppm");
}

TEST_F(GLDevice, ScreenQuadTexelsLandOnPixels) {
  IDirect3DTexture9* tex;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF000000 | (x * 80) << 16 | (y * 80) << 8 | 0x20;
  tex->UnlockRect(0);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
  device->SetTexture(0, tex);
  // Linear filtering shows any misalignment as a blend of neighbours.
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->BeginScene();
  Quad(10, 20, 14, 24, 0, 0xFFFFFFFF);
  device->EndScene();
  auto px = Read(device, back);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_TRUE(Near(px[(20 + y) * W + 10 + x], (x * 80) << 16 | (y * 80) << 8 | 0x20, 1)) << x << "," << y;
  EXPECT_TRUE(Near(px[19 * W + 10], 0, 0));
  EXPECT_TRUE(Near(px[24 * W + 14], 0, 0));
  Save(px, W, H, "texels.ppm");
  tex->Release();
}

TEST_F(GLDevice, DepthTestAndBlending) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  Quad(0, 0, 32, 48, 0.2f, 0xFF00FF00);   // near, left half
  Quad(0, 0, 64, 24, 0.5f, 0xFFFF0000);   // behind the green, in front of nothing on the right
  device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  Quad(40, 30, 60, 40, 0.1f, 0x800000FF);  // half-transparent blue over black
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAREF, 0x90);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  Quad(0, 40, 64, 48, 0.9f, 0x80FFFFFF);   // alpha below the reference: nothing
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[10 * W + 10], 0x00FF00, 0));  // green wins the depth test
  EXPECT_TRUE(Near(px[10 * W + 50], 0xFF0000, 0));  // red where nothing is nearer
  EXPECT_TRUE(Near(px[35 * W + 50], 0x000080, 2));  // blended
  EXPECT_TRUE(Near(px[44 * W + 50], 0x000000, 0));  // alpha-tested away
  EXPECT_TRUE(Near(px[44 * W + 10], 0x00FF00, 0));
  Save(px, W, H, "depth.ppm");
}

TEST_F(GLDevice, RenderTargetTextureKeepsTopDownRows) {
  IDirect3DTexture9* rt;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr), D3D_OK);
  IDirect3DSurface9* level;
  rt->GetSurfaceLevel(0, &level);
  device->SetRenderTarget(0, level);
  device->SetDepthStencilSurface(nullptr);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0);
  // A transformed triangle over the upper half (clip y > 0 is the top).
  struct V { float x, y, z; D3DCOLOR c; } tri[3] = {{-1, 1, 0.5f, 0xFFFF0000}, {3, 1, 0.5f, 0xFFFF0000}, {-1, 0, 0.5f, 0xFFFF0000}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
  auto rtPixels = Read(device, level);
  EXPECT_TRUE(Near(rtPixels[2 * 16 + 2], 0xFF0000, 0));   // row 2 is near the top
  EXPECT_TRUE(Near(rtPixels[13 * 16 + 2], 0x0000FF, 0));
  device->SetRenderTarget(0, back);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
  device->SetTexture(0, rt);
  Quad(0, 0, 16, 16, 0, 0xFFFFFFFF);
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[2 * W + 2], 0xFF0000, 0));
  EXPECT_TRUE(Near(px[13 * W + 2], 0x0000FF, 0));
  Save(px, W, H, "rendertarget.ppm");
  level->Release();
  rt->Release();
}

TEST_F(GLDevice, EveryLockedFormatSamplesAsWritten) {
  IDirect3DSurface9* target;
  ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
  device->SetRenderTarget(0, target);
  device->SetDepthStencilSurface(nullptr);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  struct Case { D3DFORMAT format; std::vector<std::uint8_t> texel; DWORD argb; int tolerance; } cases[] = {
      {D3DFMT_A8R8G8B8, {0x30, 0x60, 0x90, 0xC0}, 0xC0906030, 0},
      {D3DFMT_X8R8G8B8, {0x30, 0x60, 0x90, 0x00}, 0xFF906030, 0},
      {D3DFMT_R5G6B5, {0x1F, 0xF8}, 0xFFFF00FF, 0},  // red 31 and blue 31
      {D3DFMT_A1R5G5B5, {0xE0, 0x83}, 0xFF00FF00, 0},              // alpha 1, green 31
      {D3DFMT_A4R4G4B4, {0x4F, 0x8C}, 0x88CC44FF, 0},
      {D3DFMT_L8, {0x55}, 0xFF555555, 0},
      {D3DFMT_A8L8, {0x40, 0x80}, 0x80404040, 0},
      {D3DFMT_A8, {0x70}, 0x70000000, 0},
      {D3DFMT_R16F, {0x00, 0x38}, 0xFF80FFFF, 1},                 // 0.5 in red, others 1
      {D3DFMT_A8R3G3B2, {0xE3, 0x80}, 0x80FF00FF, 1},              // red 7, blue 3 (converted)
      // A 4 x 4 block of one colour: colour 0 red (565), every index 0.
      {D3DFMT_DXT1, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}, 0xFFFF0000, 0},
      {D3DFMT_DXT3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0}, 0xFF00FF00, 0},
      {D3DFMT_DXT5, {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0}, 0x800000FF, 0},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* tex;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    bool block = c.texel.size() >= 8 && (c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT3 || c.format == D3DFMT_DXT5);
    for (int y = 0; y < (block ? 1 : 4); ++y)
      for (int x = 0; x < (block ? 1 : 4); ++x)
        std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch + x * c.texel.size(), c.texel.data(), c.texel.size());
    tex->UnlockRect(0);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    device->SetTexture(0, tex);
    Quad(0, 0, 4, 4, 0, 0xFFFFFFFF);
    auto px = Read(device, target);
    EXPECT_TRUE(Near(px[5], c.argb, c.tolerance, true)) << "format " << c.format << ": " << std::hex << px[5];
    device->SetTexture(0, nullptr);
    tex->Release();
  }
  target->Release();
}

TEST_F(GLDevice, LostDeviceResetsAndDrawsAgain) {
  IDirect3DSurface9* rt;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
  platform::SimulateDeviceLoss(device);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  back->Release();
  back = nullptr;
  EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);
  rt->Release();
  ASSERT_EQ(device->Reset(&params), D3D_OK);
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.f, 0);
  EXPECT_TRUE(Near(Read(device, back)[0], 0x112233, 0));
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(GLDevice, OcclusionQueryCountsDrawnPixels) {
  IDirect3DQuery9* q;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  q->Issue(D3DISSUE_BEGIN);
  Quad(0, 0, 10, 5, 0.5f, 0xFFFFFFFF);
  q->Issue(D3DISSUE_END);
  DWORD samples = 0;
  while (q->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH) == S_FALSE) {}
  EXPECT_EQ(samples, 50u);
  q->Release();
}

TEST_F(GLDevice, TwoSwapChainsPresentToTwoWindows) {
  TestWindow second(W, 0, W, H);
  D3DPRESENT_PARAMETERS pp = params;
  pp.hDeviceWindow = second.hwnd();
  pp.EnableAutoDepthStencil = FALSE;
  IDirect3DSwapChain9* chain;
  ASSERT_EQ(device->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
  IDirect3DSurface9* secondBack;
  chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &secondBack);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0);
  device->SetRenderTarget(0, secondBack);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  D3DDISPLAYMODE mode;
  device->GetDisplayMode(0, &mode);
  IDirect3DSurface9* screen;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &screen, nullptr), D3D_OK);
  auto at = [&](IDirect3DSurface9* s, int x, int y) {
    D3DLOCKED_RECT lr;
    s->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    DWORD v = reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x];
    s->UnlockRect();
    return v;
  };
  ASSERT_EQ(device->GetFrontBufferData(0, screen), D3D_OK);
  EXPECT_TRUE(Near(at(screen, 5, 5), 0xFF0000, 0));
  EXPECT_TRUE(Near(at(screen, W + 5, 5), 0, 0));  // the screen outside the first window is black
  ASSERT_EQ(chain->GetFrontBufferData(screen), D3D_OK);
  EXPECT_TRUE(Near(at(screen, W + 5, 5), 0x0000FF, 0));
  // And the X server shows both.
  Drawable root = DefaultRootWindow(window.display);
  EXPECT_TRUE(Near(PixelSoon(window.display, root, 5, 5, 0xFF0000), 0xFF0000, 0));
  EXPECT_TRUE(Near(PixelSoon(window.display, root, W + 5, 5, 0x0000FF), 0x0000FF, 0));
  screen->Release();
  secondBack->Release();
  device->SetRenderTarget(0, back);
  chain->Release();
}

TEST_F(GLDevice, GammaRampAppliesAtPresent) {
  D3DGAMMARAMP ramp;
  for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>((255 - i) * 257);
  device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.f, 0);
  device->Present(nullptr, nullptr, nullptr, nullptr);
  unsigned long p = PixelSoon(window.display, window.id, 3, 3, 0xDFBF9F);
  EXPECT_TRUE(Near(static_cast<DWORD>(p), 0xDFBF9F, 1)) << std::hex << p;
}

}  // namespace
