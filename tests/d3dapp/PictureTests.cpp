// Pictures drawn through the pools and the helpers on the GL back end under Xvfb, read back and
// compared pixel by pixel.

#include "GLTestDevice.h"
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/DXUtil.h"
#include "D3DApplication/StateManager.h"
#include "Platform/D3D9Testing.h"

namespace {

// Each test draws into a 64 x 48 device of its own and compares pixels taken from Read or Shown
// with values worked out beforehand. The textures list owns what MakeTexture hands out, so a test
// must not release those pointers itself.
struct Picture : GLTestDevice {
  static constexpr int W = 64, H = 48;
  Picture()
      : GLTestDevice({.width = W, .height = H, .depth = true, .interval = D3DPRESENT_INTERVAL_IMMEDIATE,
                      .holdBackBuffer = false}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    // The cache is one shared instance, so it has to be tied to this test's new device before a
    // state is set through it. Lighting goes off because the untransformed vertices drawn here
    // carry a colour but no normal.
    cache = CStateManager::Instance();
    cache->Initialise(device);
    cache->SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  void TearDown() override {
    // Textures and both pools let go of their device resources while the device is still open;
    // CloseDevice comes last and must return 0.
    for (IDirect3DTexture9* t : textures) t->Release();
    CIndexBufferManager::DestroyInstance();
    CVertexBufferManager::DestroyInstance();
    EXPECT_EQ(CloseDevice(), 0u);
  }
  // The back buffer as X8R8G8B8 words, rows top-down.
  std::vector<DWORD> Read() {
    // GetBackBuffer adds a reference to the surface, which Release gives back. The mask below
    // drops the top byte, so pixels compare with plain 0xRRGGBB values.
    IDirect3DSurface9* current = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &current);
    std::vector<DWORD> px = ::Read(device, current);
    current->Release();
    for (DWORD& p : px) p &= 0xFFFFFF;
    return px;
  }
  // What the window shows after Present, gamma included.
  DWORD Shown(int x, int y) {
    // The image belongs to the caller until XDestroyImage. A failed grab fails the test and yields
    // 0 instead of reading through a null image.
    XImage* img = XGetImage(window.display, window.id, 0, 0, W, H, AllPlanes, ZPixmap);
    EXPECT_NE(img, nullptr);
    if (!img) return 0;
    DWORD p = XGetPixel(img, x, y) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  }
  // A managed w x h texture whose texel (x, y) is colour(x, y).
  template <class F>
  IDirect3DTexture9* MakeTexture(int w, int h, F colour) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    // Pitch is the length of a row in bytes and may be larger than w * 4, so the row's start is
    // found in bytes before the cast to texels.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = colour(x, y);
    t->UnlockRect(0);
    textures.push_back(t);
    return t;
  }
  // Each texel of a small texture gets its own colour: (1, 2) gives red 60, green 100, blue 128,
  // which is 0xFF3C6480. Coordinates must stay below 6, since 6 * 40 + 20 = 260 no longer fits a
  // channel.
  static DWORD Texel(int x, int y) { return 0xFF000000u | (x * 40u + 20) << 16 | (y * 40u + 20) << 8 | 0x80; }

  CStateManager* cache = nullptr;
  std::vector<IDirect3DTexture9*> textures;
};

// The fields must keep the order that kColouredFVF describes: position, rhw, colour. With rhw
// present, x and y are already screen pixels and no transform applies.
struct ColouredVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
constexpr DWORD kColouredFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

TEST_F(Picture, PooledClientsDrawAgainAfterDeviceLoss) {
  // Four clients of one format, each a quad of its own colour and place.
  const D3DCOLOR colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  std::vector<std::shared_ptr<CManagedVertexBuffer>> quads;
  for (int i = 0; i < 4; ++i) {
    auto q = CVertexBufferManager::Instance()->CreateBuffer(4 * sizeof(ColouredVertex), kColouredFVF,
                                                            D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "quad");
    // Quad 0 covers columns 4 to 13 and quad 3 columns 49 to 58, with five empty columns between
    // neighbours. Pixel centres lie on whole coordinates, so moving the corners by half a pixel
    // puts the edges between pixels and leaves column r and row b uncovered.
    float l = 4.f + i * 15, t = 10, r = l + 10, b = 30;
    ColouredVertex v[4] = {{l - .5f, t - .5f, 0, 1, colours[i]}, {r - .5f, t - .5f, 0, 1, colours[i]},
                           {l - .5f, b - .5f, 0, 1, colours[i]}, {r - .5f, b - .5f, 0, 1, colours[i]}};
    std::memcpy(q->Lock(true), v, sizeof v);
    quads.push_back(q);
  }
  auto indices = CIndexBufferManager::Instance()->CreateBuffer(12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                               D3DPOOL_DEFAULT, false, "quad indices");
  // The corners are stored top left, top right, bottom left, bottom right, so the two triangles
  // share the diagonal from 1 to 2.
  const WORD ix[6] = {0, 1, 2, 1, 3, 2};
  std::memcpy(indices->Lock(true), ix, sizeof ix);
  // Four clients with the same vertex format, usage and pool must end up sharing one record.
  ASSERT_EQ(CVertexBufferManager::Instance()->GetRecords().size(), 1u);

  auto draw = [&] {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
    device->SetFVF(kColouredFVF);
    cache->SetRenderState(D3DRS_LIGHTING, FALSE);
    cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (auto& q : quads) {
      // Update has to come before GetDeviceBuffer and GetOffset: after a reset the device buffer
      // is null until Update has run.
      q->Update();
      indices->Update();
      device->SetStreamSource(0, q->GetDeviceBuffer(), q->GetOffset(), sizeof(ColouredVertex));
      device->SetIndices(indices->GetDeviceBuffer());
      // GetOffset counts bytes while the start index counts 16-bit indices, hence the division by
      // 2. The base vertex stays 0 because the stream offset already selects the quad.
      ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, indices->GetOffset() / 2, 2), D3D_OK);
    }
  };
  auto check = [&](const char* when) {
    auto px = Read();
    for (int i = 0; i < 4; ++i) {
      int l = 4 + i * 15;
      // Two opposite corner pixels and the first column past the right edge pin the quad down. For
      // quad 0 these are (4, 10), (13, 29) and (14, 20).
      EXPECT_TRUE(Near(px[10 * W + l], colours[i] & 0xFFFFFF, 0)) << when << " quad " << i;
      EXPECT_TRUE(Near(px[29 * W + l + 9], colours[i] & 0xFFFFFF, 0)) << when << " quad " << i;
      EXPECT_TRUE(Near(px[20 * W + l + 10], 0, 0)) << when << " right of quad " << i;
    }
  };
  draw();
  check("before the loss");
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  platform::SimulateDeviceLoss(device);
  // The first query reports the loss and the second that a reset is now possible, so both must run
  // in this order before ResetDevice.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  ASSERT_TRUE(cache->ResetDevice(&params));
  // The reset has dropped the device buffer. The quads are not locked again, so the second draw
  // shows that their contents survive without the client's help.
  EXPECT_EQ(quads[0]->GetDeviceBuffer(), nullptr);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  draw();
  check("after the reset");
  // 5000 vertices of 20 bytes make 100000 bytes: the buffer made after the reset must not be
  // counted on top of the lost one.
  EXPECT_EQ(cache->m_nMemoryVertexBuffers, 5000u * sizeof(ColouredVertex));
}

TEST_F(Picture, TexturedRectLandsOnPixelsAndPutsStatesBack) {
  IDirect3DTexture9* t = MakeTexture(4, 4, Texel);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.f, 0);
  DWORD blend = cache->GetRenderState(D3DRS_ALPHABLENDENABLE), op = cache->GetTextureStageState(0, D3DTSS_COLOROP);
  // Four texels on four pixels, so each pixel shows exactly one texel. The right and bottom edges
  // are exclusive: column 12 keeps the clear colour.
  DXUtil::DrawTexturedRectAlpha(device, RECT{8, 12, 12, 16}, t, 255, TRUE);
  auto px = Read();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_TRUE(Near(px[(12 + y) * W + 8 + x], Texel(x, y) & 0xFFFFFF, 1)) << x << "," << y << std::hex << " "
                                                                               << px[(12 + y) * W + 8 + x];
  EXPECT_TRUE(Near(px[11 * W + 8], 0x102030, 0));
  EXPECT_TRUE(Near(px[12 * W + 12], 0x102030, 0));
  EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHABLENDENABLE), blend);
  EXPECT_EQ(cache->GetTextureStageState(0, D3DTSS_COLOROP), op);
  EXPECT_EQ(cache->GetSamplerState(0, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_WRAP));

  // Alpha 0 under source-alpha blending shows nothing.
  DXUtil::DrawTexturedRectAlpha(device, RECT{20, 20, 24, 24}, t, 0, TRUE);
  px = Read();
  EXPECT_TRUE(Near(px[21 * W + 21], 0x102030, 0));
}

TEST_F(Picture, OverlayBlendFadesToNoChange) {
  IDirect3DTexture9* white = MakeTexture(2, 2, [](int, int) { return 0xFFFFFFFFu; });
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF406080, 1.f, 0);
  // Full alpha: the screen times twice the picture (white doubles it).
  DXUtil::DrawTexturedRect(device, RECT{0, 0, 8, 8}, white, 255, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, TRUE,
                           0xFFFFFFFF);
  // Alpha 0: the picture has faded to grey, which leaves the screen as it was.
  DXUtil::DrawTexturedRect(device, RECT{16, 0, 24, 8}, white, 0, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, TRUE,
                           0xFFFFFFFF);
  auto px = Read();
  // The two blend factors add up to twice source times screen. With white, 0x40 becomes 0x80, 0x60
  // becomes 0xC0, and 0x80 would reach 0x100 and is clamped to 0xFF.
  EXPECT_TRUE(Near(px[4 * W + 4], 0x80C0FF, 2)) << std::hex << px[4 * W + 4];
  EXPECT_TRUE(Near(px[4 * W + 20], 0x406080, 1)) << std::hex << px[4 * W + 20];
}

TEST_F(Picture, FullScreenQuadLandsOnPixelsAndKeepsItsStates) {
  // Red grows by 4 per column up to 252 and green by 5 per row up to 235, so no two pixels are
  // alike and a shift by a single pixel is noticed.
  IDirect3DTexture9* t = MakeTexture(W, H, [](int x, int y) { return 0xFF000000u | (x * 4u) << 16 | (y * 5u) << 8 | 0x33; });
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  DXUtil::DrwaRect(device, W, H, t);
  auto px = Read();
  // Mismatches are counted so that a bad picture gives one failure instead of up to 3072.
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (!Near(px[y * W + x], (x * 4u) << 16 | (y * 5u) << 8 | 0x33, 0)) ++wrong;
  EXPECT_EQ(wrong, 0);
  // Unlike DrawTexturedRect, this helper leaves its blending and culling states set, and callers
  // have to expect that.
  EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(TRUE));
  EXPECT_EQ(cache->GetRenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(cache->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
  // Its buffers come from the pools under its name.
  ASSERT_FALSE(CVertexBufferManager::Instance()->GetRecords().empty());
}

TEST_F(Picture, GammaRampFollowsTheEntryFunctions) {
  const DWORD grey = 0x3C78B4;  // 60, 120, 180
  auto shown = [&](DXUtil::GammaFunction f, double p) {
    DXUtil::SetGammaRamp(device, f, p);
    // The window shows a presented frame a frame late: present twice.
    for (int i = 0; i < 2; ++i) {
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | grey, 1.f, 0);
      device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    return Shown(5, 5);
  };
  // The expected picture: each channel through the saved identity (i x 257, shifted to i x 256).
  auto expect = [&](DXUtil::GammaFunction f, double p) {
    // For 60 at scale 0.8 the ramp entry is 60 * 256 = 15360, scaled to 12288; divided by 257 and
    // rounded this gives 48, or 0x30.
    DWORD e = 0;
    for (int s = 0; s < 24; s += 8) {
      int c = (grey >> s) & 255;
      e |= static_cast<DWORD>(std::lround(f(static_cast<WORD>(c * 256), p) / 257.0)) << s;
    }
    return e;
  };
  DWORD same = shown(DXUtil::GammaScale, 1.0);
  EXPECT_TRUE(Near(same, grey, 1)) << std::hex << same;
  DWORD darker = shown(DXUtil::GammaScale, 0.8);
  EXPECT_TRUE(Near(darker, expect(DXUtil::GammaScale, 0.8), 1)) << std::hex << darker;
  EXPECT_TRUE(Near(darker, 0x306090, 1)) << std::hex << darker;
  DWORD brighter = shown(DXUtil::GammaPower, 1.4);
  EXPECT_TRUE(Near(brighter, expect(DXUtil::GammaPower, 1.4), 1)) << std::hex << brighter;
  // GammaPower with p above 1 brightens, so the lowest and highest channels must both rise.
  EXPECT_GT(brighter & 0xFF, grey & 0xFF);
  EXPECT_GT((brighter >> 16) & 0xFF, (grey >> 16) & 0xFF);
}

TEST_F(Picture, ProjectedPointIsWhereTheDeviceDrawsIt) {
  D3DXMATRIX view, proj;
  D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&proj, 1.0f, float(W) / H, 0.1f, 100.f);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  cache->SetTransform(D3DTS_VIEW, view);
  cache->SetTransform(D3DTS_PROJECTION, proj);
  cache->SetTransform(D3DTS_WORLD, identity);

  const D3DXVECTOR3 point(1.0f, 0.5f, 0.f);
  D3DXVECTOR3 screen;
  EXPECT_EQ(ProjectToScreen(&screen, &point), &screen);
  // A tiny world-space square around the point marks where the device puts it.
  struct V { float x, y, z; D3DCOLOR c; } v[4];
  // One unit at distance 5 covers about 8.8 pixels, so the point is expected near (40.8, 19.6).
  const float e = 0.15f;  // about 2.6 pixels
  v[0] = {point.x - e, point.y + e, 0, 0xFFFFFFFF}, v[1] = {point.x + e, point.y + e, 0, 0xFFFFFFFF};
  v[2] = {point.x - e, point.y - e, 0, 0xFFFFFFFF}, v[3] = {point.x + e, point.y - e, 0, 0xFFFFFFFF};
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
  auto px = Read();
  double sx = 0, sy = 0;
  int n = 0;
  // The square is the only thing that is not black, so the mean of its pixel centres is where the
  // device put the point. The 0.5 moves from a pixel's index to its centre.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (px[y * W + x]) sx += x + 0.5, sy += y + 0.5, ++n;
  ASSERT_GT(n, 0);
  EXPECT_NEAR(sx / n, screen.x, 1.0);
  EXPECT_NEAR(sy / n, screen.y, 1.0);
  EXPECT_GT(screen.x, W / 2.f);
  EXPECT_LT(screen.y, H / 2.f);
}

}  // namespace
