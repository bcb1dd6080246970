// A render target on the GL back end under Xvfb: a depth-tested picture drawn into it, its
// texture drawn onto the back buffer and read back, before and after a device reset.

#include "D3DApplication/StateManager.h"
#include "GLTestDevice.h"
#include "Graphics/RenderToTexture.h"

namespace {

constexpr DWORD kGreen = 0x00FF00, kRed = 0xFF0000, kBlue = 0x0000FF, kGrey = 0x404040;

struct ColouredVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
struct TexturedVertex {
  float x, y, z, rhw, u, v;
};

struct TargetPicture : GLTestDevice {
  static constexpr int W = 64, H = 48, T = 32;
  TargetPicture() : GLTestDevice({.width = W, .height = H, .depth = true, .holdBackBuffer = false}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    cache = CStateManager::Instance();
    cache->Initialise(device);
  }
  void TearDown() override {
    // A device loss is what empties the shared depth cache.
    CRenderToTexture().OnDeviceLost();
    EXPECT_EQ(CloseDevice(), 0u);
  }
  IDirect3DSurface9* Bound(bool depth) {
    IDirect3DSurface9* s = nullptr;
    depth ? device->GetDepthStencilSurface(&s) : device->GetRenderTarget(0, &s);
    if (s) s->Release();
    return s;
  }
  void Quad(float x0, float x1, float z, D3DCOLOR colour) {
    ColouredVertex v[4] = {{x0, 0, z, 1, colour}, {x1, 0, z, 1, colour}, {x0, T, z, 1, colour}, {x1, T, z, 1, colour}};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
  }

  // Draws into the target from a viewport of part of the back buffer, checks that End puts that
  // state back, then shows the texture at the top left of a grey back buffer.
  void DrawFrame(CRenderToTexture& rt) {
    IDirect3DSurface9* back = Bound(false);
    IDirect3DSurface9* depth = Bound(true);
    D3DVIEWPORT9 part{8, 4, 48, 40, 0.f, 1.f};
    ASSERT_EQ(device->SetViewport(&part), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    cache->SetRenderState(D3DRS_LIGHTING, FALSE);
    cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    cache->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    cache->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetTexture(0, nullptr);

    ASSERT_EQ(rt.Begin(true), D3D_OK);
    // The near left half hides that part of the far quad; the far right half shows only when
    // the depth was cleared to 1.
    Quad(0, T / 2, 0.2f, 0xFF000000 | kGreen);
    Quad(0, T, 0.5f, 0xFF000000 | kRed);
    ASSERT_EQ(rt.End(), D3D_OK);

    EXPECT_EQ(Bound(false), back);
    EXPECT_EQ(Bound(true), depth);
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    EXPECT_EQ(vp.X, part.X);
    EXPECT_EQ(vp.Y, part.Y);
    EXPECT_EQ(vp.Width, part.Width);
    EXPECT_EQ(vp.Height, part.Height);

    D3DVIEWPORT9 whole{0, 0, W, H, 0.f, 1.f};
    device->SetViewport(&whole);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | kGrey, 1.f, 0);
    cache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    cache->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    cache->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetTexture(0, rt.texture);
    const float e = T - 0.5f, o = -0.5f;
    TexturedVertex v[4] = {{o, o, 0, 1, 0, 0}, {e, o, 0, 1, 1, 0}, {o, e, 0, 1, 0, 1}, {e, e, 0, 1, 1, 1}};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    device->SetTexture(0, nullptr);
    ASSERT_EQ(device->EndScene(), D3D_OK);
  }

  void CheckPicture() {
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    std::vector<DWORD> px = Read(device, back);
    back->Release();
    struct Probe {
      int x, y;
      DWORD colour;
    } probes[] = {{4, 4, kGreen}, {12, 28, kGreen}, {20, 4, kRed}, {30, 30, kRed}, {40, 10, kGrey}, {10, 40, kGrey}};
    for (const Probe& p : probes)
      EXPECT_TRUE(Near(px[p.y * W + p.x], p.colour, 2))
          << "(" << p.x << ", " << p.y << ") is " << std::hex << px[p.y * W + p.x];
  }

  CStateManager* cache = nullptr;
};

TEST_F(TargetPicture, DrawnPictureShowsThroughTheTextureBeforeAndAfterAReset) {
  CRenderToTexture rt;
  ASSERT_EQ(rt.Create(device, true, T, T, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  rt.clearColour[0] = 0.f;
  rt.clearColour[2] = 1.f;
  ASSERT_NO_FATAL_FAILURE(DrawFrame(rt));
  CheckPicture();

  D3DPRESENT_PARAMETERS pp = params;
  ASSERT_TRUE(cache->ResetDevice(&pp));
  EXPECT_EQ(rt.texture, nullptr);
  ASSERT_NO_FATAL_FAILURE(DrawFrame(rt));
  CheckPicture();
}

TEST_F(TargetPicture, ClearFillsTheTargetWithTheClearColour) {
  CRenderToTexture rt;
  ASSERT_EQ(rt.Create(device, false, T, T, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  rt.clearColour[2] = 1.f;
  ASSERT_EQ(rt.Begin(true), D3D_OK);
  ASSERT_EQ(rt.End(), D3D_OK);
  IDirect3DSurface9* level = nullptr;
  rt.texture->GetSurfaceLevel(0, &level);
  std::vector<DWORD> px = Read(device, level);
  level->Release();
  EXPECT_TRUE(Near(px[0], 0xFF000000 | kBlue, 1, true)) << std::hex << px[0];
  EXPECT_TRUE(Near(px[T * T - 1], 0xFF000000 | kBlue, 1, true)) << std::hex << px[T * T - 1];
}

}  // namespace
