// Sampler states drawn through GL: each pixel against the texel lookup the documented addressing,
// filtering and mip selection give for its centre, computed here.

#include "GLDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

struct Rgb {
  float r, g, b;
};

Rgb Unpack(D3DCOLOR c) { return {((c >> 16) & 255) / 255.f, ((c >> 8) & 255) / 255.f, (c & 255) / 255.f}; }

DWORD Pack(Rgb c) {
  auto q = [](float v) { return static_cast<DWORD>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  return q(c.r) << 16 | q(c.g) << 8 | q(c.b);
}

Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// A texture of `levels` levels from the top size down, texel (x, y) of level l being texel(l, x, y).
IDirect3DTexture9* MakeTexture(IDirect3DDevice9* device, UINT size, UINT levels,
                               const std::function<D3DCOLOR(UINT, UINT, UINT)>& texel) {
  IDirect3DTexture9* tex = nullptr;
  EXPECT_EQ(device->CreateTexture(size, size, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  if (!tex) return nullptr;
  for (UINT l = 0; l < levels; ++l) {
    D3DLOCKED_RECT lr;
    tex->LockRect(l, &lr, nullptr, 0);
    UINT s = std::max(size >> l, 1u);
    for (UINT y = 0; y < s; ++y)
      for (UINT x = 0; x < s; ++x) reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = texel(l, x, y);
    tex->UnlockRect(l);
  }
  return tex;
}

// The texel index an address mode gives for texel coordinate s on a texture of n texels; -1: the border.
int Address(DWORD mode, float s, int n) {
  int i = static_cast<int>(std::floor(s));
  switch (mode) {
    case D3DTADDRESS_WRAP: return ((i % n) + n) % n;
    case D3DTADDRESS_MIRROR: {
      int t = ((i % (2 * n)) + 2 * n) % (2 * n);
      return t < n ? t : 2 * n - 1 - t;
    }
    case D3DTADDRESS_CLAMP: return std::clamp(i, 0, n - 1);
    case D3DTADDRESS_BORDER: return i < 0 || i >= n ? -1 : i;
    case D3DTADDRESS_MIRRORONCE: return std::clamp(i < 0 ? -i - 1 : i, 0, n - 1);
  }
  return 0;
}

struct SamplerFixture : GLDevice {
  void SetUp() override {
    GLDevice::SetUp();
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  }
  // A screen rectangle with texture coordinates u0..u1, v0..v1 across it.
  void Rect(float l, float t, float r, float b, float u0, float v0, float u1, float v1) {
    ScreenVertex v[4] = {{l - .5f, t - .5f, 0, 1, 0xFFFFFFFF, u0, v0}, {r - .5f, t - .5f, 0, 1, 0xFFFFFFFF, u1, v0},
                         {l - .5f, b - .5f, 0, 1, 0xFFFFFFFF, u0, v1}, {r - .5f, b - .5f, 0, 1, 0xFFFFFFFF, u1, v1}};
    device->SetFVF(kScreenFVF);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
  }
  void Sampler(D3DSAMPLERSTATETYPE type, DWORD value) { device->SetSamplerState(0, type, value); }
  // Clears, draws the rectangle and compares the pixels of l..r, t..b with want(u, v) at their
  // centres, reporting the first few misses.
  void Expect(int l, int t, int r, int b, float u0, float v0, float u1, float v1, int tolerance,
              const std::function<Rgb(float, float)>& want, const char* picture) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
    device->BeginScene();
    Rect(static_cast<float>(l), static_cast<float>(t), static_cast<float>(r), static_cast<float>(b), u0, v0, u1, v1);
    device->EndScene();
    auto px = Read(device, back);
    int wrong = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) {
        float u = u0 + (u1 - u0) * (x - l + .5f) / (r - l), v = v0 + (v1 - v0) * (y - t + .5f) / (b - t);
        DWORD expected = Pack(want(u, v));
        if (!Near(px[y * W + x], expected, tolerance) && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << (px[y * W + x] & 0xFFFFFF) << " not " << expected;
      }
    Save(px, W, H, picture);
  }
};

// 4 x 4 texels, each its own red and green.
D3DCOLOR Grid(UINT, UINT x, UINT y) { return 0xFF000000 | (40 + x * 60) << 16 | (40 + y * 60) << 8; }

TEST_F(SamplerFixture, AddressModesOnBothAxesWithTheBorderColour) {
  IDirect3DTexture9* tex = MakeTexture(device, 4, 1, Grid);
  ASSERT_TRUE(tex);
  device->SetTexture(0, tex);
  Sampler(D3DSAMP_MINFILTER, D3DTEXF_POINT);
  Sampler(D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  Sampler(D3DSAMP_BORDERCOLOR, 0xFF10C0F0);
  // Each mode on each axis, u and v running -1..2 so three periods show.
  const struct {
    DWORD u, v;
  } rows[] = {{D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},       {D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER},
              {D3DTADDRESS_CLAMP, D3DTADDRESS_MIRRORONCE}, {D3DTADDRESS_BORDER, D3DTADDRESS_WRAP},
              {D3DTADDRESS_MIRRORONCE, D3DTADDRESS_MIRROR}};
  D3DCAPS9 caps;
  device->GetDeviceCaps(&caps);
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "ADDRESSU " << r.u << ", ADDRESSV " << r.v);
    const DWORD capsBit[] = {0, D3DPTADDRESSCAPS_WRAP, D3DPTADDRESSCAPS_MIRROR, D3DPTADDRESSCAPS_CLAMP,
                             D3DPTADDRESSCAPS_BORDER, D3DPTADDRESSCAPS_MIRRORONCE};
    EXPECT_TRUE(caps.TextureAddressCaps & capsBit[r.u]) << "the caps leave out a mode the device draws";
    Sampler(D3DSAMP_ADDRESSU, r.u);
    Sampler(D3DSAMP_ADDRESSV, r.v);
    Expect(0, 0, 48, 48, -1, -1, 2, 2, 1, [&](float u, float v) {
      int x = Address(r.u, u * 4, 4), y = Address(r.v, v * 4, 4);
      return x < 0 || y < 0 ? Unpack(0xFF10C0F0) : Unpack(Grid(0, x, y));
    }, "address.ppm");
  }
  tex->Release();
}

// The bilinear blend of the four texels around texel coordinates s, t, clamped at the edges.
Rgb Bilinear(const std::function<D3DCOLOR(UINT, UINT, UINT)>& texel, int n, float s, float t) {
  float x = s - .5f, y = t - .5f;
  int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  float fx = x - x0, fy = y - y0;
  auto at = [&](int i, int j) { return Unpack(texel(0, std::clamp(i, 0, n - 1), std::clamp(j, 0, n - 1))); };
  return Mix(Mix(at(x0, y0), at(x0 + 1, y0), fx), Mix(at(x0, y0 + 1), at(x0 + 1, y0 + 1), fx), fy);
}

TEST_F(SamplerFixture, PointAndLinearMagnificationAndMinification) {
  // 8 x 8 ramps for minifying, the 4 x 4 grid for magnifying; CLAMP keeps the blend off the far edge.
  auto ramp = [](UINT, UINT x, UINT y) -> D3DCOLOR { return 0xFF000000 | (x * 36) << 16 | (y * 36) << 8 | 0x80; };
  IDirect3DTexture9* grid = MakeTexture(device, 4, 1, Grid);
  IDirect3DTexture9* small = MakeTexture(device, 8, 1, ramp);
  ASSERT_TRUE(grid && small);
  Sampler(D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  Sampler(D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  Sampler(D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    SCOPED_TRACE(filter == D3DTEXF_POINT ? "POINT" : "LINEAR");
    // The other filter is the opposite one, so a swapped pair shows.
    Sampler(D3DSAMP_MAGFILTER, filter);
    Sampler(D3DSAMP_MINFILTER, filter == D3DTEXF_POINT ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    device->SetTexture(0, grid);
    Expect(0, 0, 32, 32, 0, 0, 1, 1, 2, [&](float u, float v) {
      return filter == D3DTEXF_POINT ? Unpack(Grid(0, Address(D3DTADDRESS_CLAMP, u * 4, 4), Address(D3DTADDRESS_CLAMP, v * 4, 4)))
                                     : Bilinear(Grid, 4, u * 4, v * 4);
    }, "magnify.ppm");
    // Two texels a pixel, moved a quarter texel so that point sampling stays off the texel edges.
    Sampler(D3DSAMP_MINFILTER, filter);
    Sampler(D3DSAMP_MAGFILTER, filter == D3DTEXF_POINT ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    device->SetTexture(0, small);
    const float q = 1 / 32.f;
    Expect(8, 8, 12, 12, q, q, 1 + q, 1 + q, 2, [&](float u, float v) {
      return filter == D3DTEXF_POINT ? Unpack(ramp(0, static_cast<UINT>(u * 8), static_cast<UINT>(v * 8)))
                                     : Bilinear(ramp, 8, u * 8, v * 8);
    }, "minify.ppm");
  }
  grid->Release();
  small->Release();
}

// Five levels, 16 x 16 down to 1 x 1, each one colour; a rectangle of 16 / 2^k pixels over the
// whole texture is drawn at level of detail k.
TEST_F(SamplerFixture, MipSelectionWithBiasAndMaxMipLevel) {
  static const D3DCOLOR colours[5] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFFFFFF00};
  IDirect3DTexture9* tex = MakeTexture(device, 16, 5, [](UINT l, UINT, UINT) { return colours[l]; });
  ASSERT_TRUE(tex);
  device->SetTexture(0, tex);
  Sampler(D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  Sampler(D3DSAMP_MINFILTER, D3DTEXF_POINT);
  struct Row {
    const char* name;
    DWORD mip;
    int size;  // pixels across
    float bias;
    DWORD maxLevel;
    Rgb want;
  } rows[] = {
      {"no mip filter keeps the top level", D3DTEXF_NONE, 4, 0, 0, Unpack(colours[0])},
      {"point: level 1 at half size", D3DTEXF_POINT, 8, 0, 0, Unpack(colours[1])},
      {"point: level 2 at a quarter", D3DTEXF_POINT, 4, 0, 0, Unpack(colours[2])},
      {"point: full size is level 0", D3DTEXF_POINT, 16, 0, 0, Unpack(colours[0])},
      {"point: bias 2 moves two levels down", D3DTEXF_POINT, 16, 2, 0, Unpack(colours[2])},
      {"point: bias -1 moves one level up", D3DTEXF_POINT, 4, -1, 0, Unpack(colours[1])},
      {"linear: level 1.5 is half of 1 and 2", D3DTEXF_LINEAR, 8, 0.5f, 0, Mix(Unpack(colours[1]), Unpack(colours[2]), .5f)},
      {"linear: level 1.25", D3DTEXF_LINEAR, 8, 0.25f, 0, Mix(Unpack(colours[1]), Unpack(colours[2]), .25f)},
      {"max mip level 2 at full size", D3DTEXF_POINT, 16, 0, 2, Unpack(colours[2])},
      {"max mip level 2 when magnified", D3DTEXF_POINT, 32, 0, 2, Unpack(colours[2])},
      {"max mip level 1 lets smaller levels through", D3DTEXF_POINT, 2, 0, 1, Unpack(colours[3])},
      {"max mip level past the last level", D3DTEXF_POINT, 16, 0, 9, Unpack(colours[4])},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Sampler(D3DSAMP_MIPFILTER, r.mip);
    Sampler(D3DSAMP_MIPMAPLODBIAS, Bits(r.bias));
    Sampler(D3DSAMP_MAXMIPLEVEL, r.maxLevel);
    Expect(4, 4, 4 + r.size, 4 + r.size, 0, 0, 1, 1, 4, [&](float, float) { return r.want; }, "mips.ppm");
  }
  tex->Release();
}

// A one-level texture samples its level under every mip filter, and the slot's next texture with
// more levels mipmaps again under the same sampler states.
TEST_F(SamplerFixture, OneLevelTexturesIgnoreTheMipFilterWithoutStoppingTheNextTexturesMips) {
  static const D3DCOLOR colours[5] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFFFFFF00};
  IDirect3DTexture9* mipped = MakeTexture(device, 16, 5, [](UINT l, UINT, UINT) { return colours[l]; });
  IDirect3DTexture9* single = MakeTexture(device, 16, 1, [](UINT, UINT, UINT) -> D3DCOLOR { return 0xFF00FFFF; });
  ASSERT_TRUE(mipped && single);
  Sampler(D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  Sampler(D3DSAMP_MINFILTER, D3DTEXF_POINT);
  for (DWORD mip : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    SCOPED_TRACE(mip == D3DTEXF_POINT ? "POINT" : "LINEAR");
    Sampler(D3DSAMP_MIPFILTER, mip);
    // A quarter of the size: level 2 where there is one.
    for (IDirect3DTexture9* tex : {single, mipped, single, mipped}) {
      device->SetTexture(0, tex);
      const Rgb want = Unpack(tex == single ? 0xFF00FFFF : colours[2]);
      Expect(4, 4, 8, 8, 0, 0, 1, 1, 4, [&](float, float) { return want; }, "one-level.ppm");
    }
  }
  mipped->Release();
  single->Release();
}

}  // namespace
