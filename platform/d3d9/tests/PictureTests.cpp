// Pictures drawn through the GL back end under Xvfb, read back and compared.

#include "GLDevice.h"
#include "Platform/D3D9ShaderCode.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>

namespace {

long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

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

// A debug group around the drawing changes nothing in the picture, and raises no GL error.
TEST_F(GLDevice, DebugMarkersLeaveThePictureAlone) {
  EXPECT_EQ(D3DPERF_BeginEvent(0, L"Render_water"), 1);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.f, 0), D3D_OK);
  EXPECT_EQ(D3DPERF_EndEvent(), 1);
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[0], 0x336699, 0));
  EXPECT_EQ(platform::GLPrograms(device).glError, 0u);
}

// Timed markers add up by name, nested ones in their outer ones too; untimed ones are not kept.
TEST_F(GLDevice, TimedMarkersAddUpByName) {
  platform::TimeGLEvents(device, true);
  D3DPERF_BeginEvent(0, L"Outer");
  D3DPERF_BeginEvent(0, L"Inner");
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.f, 0), D3D_OK);
  D3DPERF_EndEvent();
  D3DPERF_BeginEvent(0, L"Inner");
  Quad(0, 0, 64, 48, 0.5f, 0xFF00FF00);
  D3DPERF_EndEvent();
  D3DPERF_EndEvent();
  platform::TimeGLEvents(device, false);
  D3DPERF_BeginEvent(0, L"Untimed");
  D3DPERF_EndEvent();
  const auto times = platform::GLEventTimes(device);
  ASSERT_EQ(times.size(), 2u);
  const platform::GLEventTime& outer = times.at("Outer");
  const platform::GLEventTime& inner = times.at("Inner");
  EXPECT_EQ(outer.count, 1);
  EXPECT_EQ(inner.count, 2);
  EXPECT_GT(inner.seconds, 0.0);
  EXPECT_GE(outer.seconds, inner.seconds);
  EXPECT_GE(outer.cpuSeconds, 0.0);
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[10 * W + 10], 0x00FF00, 0)) << "timing changes nothing in the picture";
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
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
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

// Present draws the frame with texture units of its own; a texture left set on a stage must
// still be the one sampled in the next frame, not the frame just shown.
TEST_F(GLDevice, TextureSetAcrossPresentIsStillSampled) {
  IDirect3DTexture9* tex;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF00FF00;
  tex->UnlockRect(0);
  device->SetTexture(0, tex);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000, 1.f, 0);
    device->BeginScene();
    Quad(8, 8, 24, 24, 0, 0xFFFFFFFF);
    device->EndScene();
    auto px = Read(device, back);
    EXPECT_TRUE(Near(px[16 * W + 16], 0x00FF00, 0)) << std::hex << px[16 * W + 16];
    EXPECT_TRUE(Near(px[2 * W + 2], 0xFF0000, 0));
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  device->SetTexture(0, nullptr);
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

// Pre-transformed lines from system-memory buffers through 32-bit indices past 65,535: the
// lines land on their rows, the vertices the 16-bit truncation would reach stay undrawn.
TEST_F(GLDevice, PreTransformedLineListFromSystemMemoryWith32BitIndices) {
  struct V { float x, y, z, rhw; D3DCOLOR c; };
  constexpr UINT kVertices = 70004;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(kVertices * sizeof(V), D3DUSAGE_WRITEONLY, D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
                                       D3DPOOL_SYSTEMMEM, &vb, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(6 * 4, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_SYSTEMMEM, &ib, nullptr),
            D3D_OK);
  V* v = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
  // Everything at first a vertical red line at x = 60; the drawn ones are horizontal.
  for (UINT i = 0; i < kVertices; ++i) v[i] = {60, i % 2 ? 47.f : 0.f, 0, 1, 0xFFFF0000};
  v[70000] = {4, 10, 0, 1, 0xFF00FF00};
  v[70001] = {50, 10, 0, 1, 0xFF00FF00};
  v[70002] = {4, 30, 0, 1, 0xFF0000FF};
  v[70003] = {50, 30, 0, 1, 0xFF0000FF};
  vb->Unlock();
  DWORD* idx = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
  const DWORD indices[6] = {0, 0, 70000, 70001, 70002, 70003};  // the first two are skipped by the start index
  std::memcpy(idx, indices, sizeof indices);
  ib->Unlock();
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->SetStreamSource(0, vb, 0, sizeof(V));
  device->SetIndices(ib);
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_LINELIST, 0, 0, kVertices, 2, 2), D3D_OK);
  auto px = Read(device, back);
  for (int x = 6; x < 48; ++x) {
    EXPECT_TRUE(Near(px[10 * W + x], 0x00FF00, 0)) << x;
    EXPECT_TRUE(Near(px[30 * W + x], 0x0000FF, 0)) << x;
    EXPECT_TRUE(Near(px[20 * W + x], 0x000000, 0)) << x;
  }
  for (int y = 0; y < H; ++y) EXPECT_TRUE(Near(px[y * W + 60], 0x000000, 0)) << y;  // no truncated index drawn
  Save(px, W, H, "lines32.ppm");
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  vb->Release();
  ib->Release();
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
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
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
      {D3DFMT_R8G8B8, {0x30, 0x60, 0x90}, 0xFF906030, 0},          // three bytes a texel
      {D3DFMT_X1R5G5B5, {0xE0, 0x03}, 0xFF00FF00, 0},              // X clear, alpha still 1
      {D3DFMT_X4R4G4B4, {0x4F, 0x0C}, 0xFFCC44FF, 0},
      {D3DFMT_V8U8, {0x40, 0x7F}, 0xFF80FFFF, 1},                  // U 64/127, V 1; blue and alpha 1
      {D3DFMT_V8U8, {0xC0, 0x00}, 0xFF0000FF, 0},                  // a negative U samples below 0
      // Signed U and V, unsigned L (in blue), alpha 1 (converted).
      {D3DFMT_L6V5U5, {0xE7, 0xFD}, 0xFF77FFFF, 2},                // U 7/15, V 15/15, L 63/63
      {D3DFMT_L6V5U5, {0xF8, 0x80}, 0xFF007781, 2},                // U -8/15, V 7/15, L 32/63
      // A 4 x 4 block of one colour: colour 0 red (565), every index 0.
      {D3DFMT_DXT1, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}, 0xFFFF0000, 0},
      {D3DFMT_DXT3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0}, 0xFF00FF00, 0},
      {D3DFMT_DXT5, {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0}, 0x800000FF, 0},
  };
  // Locked in a managed texture, or in a system-memory one that UpdateTexture copies into a
  // default-pool one; either way the pitch is the format's texel size times the width.
  for (const Case& c : cases)
    for (const bool updated : {false, true}) {
      IDirect3DTexture9* tex;
      ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, updated ? D3DPOOL_SYSTEMMEM : D3DPOOL_MANAGED, &tex, nullptr),
                D3D_OK);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
      bool block = c.texel.size() >= 8 && (c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT3 || c.format == D3DFMT_DXT5);
      EXPECT_EQ(lr.Pitch, INT(block ? c.texel.size() : 4 * c.texel.size())) << "format " << c.format;
      for (int y = 0; y < (block ? 1 : 4); ++y)
        for (int x = 0; x < (block ? 1 : 4); ++x)
          std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch + x * c.texel.size(), c.texel.data(), c.texel.size());
      tex->UnlockRect(0);
      if (updated) {
        IDirect3DTexture9* shown;
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_DEFAULT, &shown, nullptr), D3D_OK);
        ASSERT_EQ(device->UpdateTexture(tex, shown), D3D_OK) << "format " << c.format;
        tex->Release();
        tex = shown;
      }
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
      device->SetTexture(0, tex);
      Quad(0, 0, 4, 4, 0, 0xFFFFFFFF);
      auto px = Read(device, target);
      EXPECT_TRUE(Near(px[5], c.argb, c.tolerance, true))
          << "format " << c.format << (updated ? " updated" : "") << ": " << std::hex << px[5];
      device->SetTexture(0, nullptr);
      if (!updated) {
        // Drawn once, the level locks again with the bytes as they were written.
        ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (int y = 0; y < (block ? 1 : 4); ++y)
          EXPECT_EQ(std::memcmp(static_cast<const char*>(lr.pBits) + y * lr.Pitch + (block ? 0 : 3 * c.texel.size()),
                                c.texel.data(), c.texel.size()),
                    0)
              << "format " << c.format << " row " << y;
        tex->UnlockRect(0);
      }
      tex->Release();
    }
  target->Release();
}

// A compressed texture reaches GL as it is, and decoded once it has drawn enough triangles in
// a scene (ten thousand are enough for any): both sample alike, texel by texel, for every
// palette rule (four colours, three with transparent black, explicit and interpolated alpha in
// both of DXT5's modes), and the texture's bytes survive the change.
TEST_F(GLDevice, CompressedTexturesSampleTheSameDecodedOrNot) {
  IDirect3DSurface9* target;
  ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
  device->SetRenderTarget(0, target);
  device->SetDepthStencilSurface(nullptr);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // Colour blocks: 565 endpoints, then a row of indices 0, 1, 2, 3 per texel row.
  const std::vector<std::uint8_t> fourColours = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};  // red > blue
  const std::vector<std::uint8_t> threeColours = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};  // blue <= red
  auto alpha5 = [](std::uint8_t a0, std::uint8_t a1) {
    // Indices 0..7 over the first eight texels, 7..0 over the last eight.
    std::uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint64_t>(i < 8 ? i : 15 - i) << (3 * i);
    std::vector<std::uint8_t> b = {a0, a1};
    for (int i = 0; i < 6; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return b;
  };
  auto join = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case { const char* name; D3DFORMAT format; std::vector<std::uint8_t> block; } cases[] = {
      {"DXT1 four colours", D3DFMT_DXT1, fourColours},
      {"DXT1 three colours", D3DFMT_DXT1, threeColours},
      {"DXT3", D3DFMT_DXT3, join({0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}, fourColours)},
      {"DXT5 eight alphas", D3DFMT_DXT5, join(alpha5(0xF0, 0x20), fourColours)},
      {"DXT5 six alphas", D3DFMT_DXT5, join(alpha5(0x20, 0xF0), fourColours)},
  };
  // Draws texels [0, 4) of the texture's top row of blocks onto the target.
  auto draw = [&](IDirect3DTexture9* tex, float edge) {
    const float t = 4.f / edge;
    ScreenVertex v[4] = {{-.5f, -.5f, 0, 1, 0xFFFFFFFF, 0, 0}, {3.5f, -.5f, 0, 1, 0xFFFFFFFF, t, 0},
                         {-.5f, 3.5f, 0, 1, 0xFFFFFFFF, 0, t}, {3.5f, 3.5f, 0, 1, 0xFFFFFFFF, t, t}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    device->SetTexture(0, tex);
    device->SetFVF(kScreenFVF);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
    device->SetTexture(0, nullptr);
    return Read(device, target);
  };
  // Ten thousand triangles of nothing, all at one point.
  std::vector<ScreenVertex> many(10002, ScreenVertex{1, 1, 0, 1, 0xFFFFFFFF, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DWORD> seen[2];
    IDirect3DTexture9* tex;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    std::memcpy(lr.pBits, c.block.data(), c.block.size());
    tex->UnlockRect(0);
    seen[1] = draw(tex, 4);
    EXPECT_FALSE(platform::GLTextureDecoded(tex));
    device->SetTexture(0, tex);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 10000, many.data(), sizeof(ScreenVertex)), D3D_OK);
    seen[0] = draw(tex, 4);
    EXPECT_TRUE(platform::GLTextureDecoded(tex));
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(lr.pBits, c.block.data(), c.block.size()), 0);
    tex->UnlockRect(0);
    tex->Release();
    for (int i = 0; i < 16; ++i)
      EXPECT_TRUE(Near(seen[0][i], seen[1][i], 1, true)) << "texel " << i << ": decoded " << std::hex << seen[0][i]
                                                         << ", compressed " << seen[1][i];
    if (c.format == D3DFMT_DXT1) {  // the palette itself, by the rules both follow
      const bool four = &c == &cases[0];
      const DWORD expected[4] = {four ? 0xFFFF0000u : 0xFF0000FFu, four ? 0xFF0000FFu : 0xFFFF0000u,
                                 four ? 0xFFAA0055u : 0xFF800080u, four ? 0xFF5500AAu : 0u};
      for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Near(seen[0][i], expected[i], 1, true)) << "index " << i << ": " << std::hex << seen[0][i];
    }
  }
  target->Release();
}

// A decoded level whose bytes lie in memory that outlives it (a resource of the program; here a
// constant) keeps no copy of them, and still locks and draws with them; a level without such
// bytes, or one written since, keeps its copy.
TEST_F(GLDevice, DecodedLevelsKeepNoCopyOfBytesTheyCanReadAgain) {
  IDirect3DSurface9* target;
  ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
  device->SetRenderTarget(0, target);
  device->SetDepthStencilSurface(nullptr);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetFVF(kScreenFVF);
  static const std::uint8_t kBlock[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};  // red, blue, between
  const std::uint8_t written[8] = {0xE0, 0x07, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};       // green, blue, between
  std::vector<ScreenVertex> many(10002, ScreenVertex{1, 1, 0, 1, 0xFFFFFFFF, 0, 0});
  auto draw = [&](IDirect3DTexture9* tex) {
    ScreenVertex v[4] = {{-.5f, -.5f, 0, 1, 0xFFFFFFFF, 0, 0}, {3.5f, -.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                         {-.5f, 3.5f, 0, 1, 0xFFFFFFFF, 0, 1}, {3.5f, 3.5f, 0, 1, 0xFFFFFFFF, 1, 1}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    device->SetTexture(0, tex);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
    device->SetTexture(0, nullptr);
    return Read(device, target);
  };
  struct Case { const char* name; bool bSource, bWrittenSince; size_t copyAfter; } cases[] = {
      {"with its bytes' source", true, false, 0},
      {"without one", false, false, 8},
      {"written since", true, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9* tex;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    std::memcpy(lr.pBits, kBlock, sizeof kBlock);
    tex->UnlockRect(0);
    if (c.bSource) EXPECT_EQ(platform::SetTextureLevelSource(tex, 0, 0, kBlock), D3D_OK);
    const std::uint8_t* expected = kBlock;
    if (c.bWrittenSince) {
      ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
      std::memcpy(lr.pBits, written, sizeof written);
      tex->UnlockRect(0);
      expected = written;
    }
    const std::vector<DWORD> compressed = draw(tex);
    device->SetTexture(0, tex);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 10000, many.data(), sizeof(ScreenVertex)), D3D_OK);
    const std::vector<DWORD> decoded = draw(tex);
    ASSERT_TRUE(platform::GLTextureDecoded(tex));
    EXPECT_EQ(platform::TextureLevelCopyBytes(tex, 0, 0), c.copyAfter);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(Near(decoded[i], compressed[i], 1, true)) << "texel " << i;
    EXPECT_TRUE(Near(decoded[0], c.bWrittenSince ? 0xFF00FF00u : 0xFFFF0000u, 1, true)) << std::hex << decoded[0];
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(lr.pBits, expected, 8), 0);
    tex->UnlockRect(0);
    EXPECT_TRUE(Near(draw(tex)[0], decoded[0], 0, true));
    EXPECT_EQ(platform::TextureLevelCopyBytes(tex, 0, 0), c.copyAfter) << "after a lock that only read";
    tex->Release();
  }
  EXPECT_EQ(platform::SetTextureLevelSource(nullptr, 0, 0, kBlock), D3DERR_INVALIDCALL);
  target->Release();
}

// The count starts again with every scene: a texture drawn a little in each of many frames stays
// compressed, one drawn much in a single frame, in several draws, is decoded.
TEST_F(GLDevice, CompressedTexturesDecodeByTheTrianglesOfOneScene) {
  IDirect3DTexture9* tex;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  device->SetTexture(0, tex);
  device->SetFVF(kScreenFVF);
  std::vector<ScreenVertex> strip(6002, ScreenVertex{1, 1, 0, 1, 0xFFFFFFFF, 0, 0});
  for (int frame = 0; frame < 3; ++frame) {
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 6000, strip.data(), sizeof(ScreenVertex)), D3D_OK);
    device->EndScene();
  }
  EXPECT_FALSE(platform::GLTextureDecoded(tex));
  device->BeginScene();
  for (int draw = 0; draw < 2; ++draw)
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 6000, strip.data(), sizeof(ScreenVertex)), D3D_OK);
  device->EndScene();
  EXPECT_TRUE(platform::GLTextureDecoded(tex));
  device->SetTexture(0, nullptr);
  tex->Release();
}

// Only the slots the pixel stage reads count: a texture left on a disabled fixed-function stage,
// or on a slot the bound pixel shader has no sampler for, stays compressed under any number of
// triangles, and is decoded once a stage or a sampler reads it.
TEST_F(GLDevice, CompressedTexturesCountOnlyTheDrawsThatSampleThem) {
  std::vector<ScreenVertex> strip(12002, ScreenVertex{1, 1, 0, 1, 0xFFFFFFFF, 0, 0});
  auto drawMuch = [&] {
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 12000, strip.data(), sizeof(ScreenVertex)), D3D_OK);
    device->EndScene();
  };
  auto shader = [&](bool samples) {
    platform::ShaderCode code;
    code.version = 0xFFFF0200;
    if (samples) code.samplers = {{"fb_s0", 0}};
    code.glsl = samples ? "uniform sampler2D fb_s0;\nvoid fb_main() { fb_color = texture(fb_s0, vec2(0.5)); }\n"
                        : "void fb_main() { fb_color = vec4(1.0); }\n";
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(device->CreatePixelShader(platform::EncodeShaderCode(code).data(), &ps), D3D_OK);
    return ps;
  };
  device->SetFVF(kScreenFVF);
  IDirect3DTexture9* tex[2];
  for (IDirect3DTexture9*& t : tex) ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);

  device->SetTexture(1, tex[0]);  // stage 1 is disabled by default
  drawMuch();
  EXPECT_FALSE(platform::GLTextureDecoded(tex[0]));
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  drawMuch();
  EXPECT_TRUE(platform::GLTextureDecoded(tex[0]));
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTexture(1, nullptr);

  IDirect3DPixelShader9* plain = shader(false);
  IDirect3DPixelShader9* sampling = shader(true);
  ASSERT_TRUE(plain && sampling);
  device->SetTexture(0, tex[1]);
  device->SetPixelShader(plain);
  drawMuch();
  EXPECT_FALSE(platform::GLTextureDecoded(tex[1]));
  device->SetPixelShader(sampling);
  drawMuch();
  EXPECT_TRUE(platform::GLTextureDecoded(tex[1]));
  device->SetPixelShader(nullptr);
  device->SetTexture(0, nullptr);
  plain->Release();
  sampling->Release();
  for (IDirect3DTexture9* t : tex) t->Release();
}

// An unlock sends GL only the range locked, a discard taking fresh storage first; the locks
// before a draw all reach it, and a plain lock leaves the rest of the buffer as it was.
TEST_F(GLDevice, BufferUnlocksSendTheLockedRangeOnly) {
  constexpr UINT kVertices = 4096, kQuadBytes = 4 * sizeof(ScreenVertex);
  IDirect3DVertexBuffer9* vb;
  ASSERT_EQ(device->CreateVertexBuffer(kVertices * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                       kScreenFVF, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  std::vector<ScreenVertex> written(12);
  // Writes a strip quad from x = l to r at quad slot q under flags; the bytes the unlock sent.
  auto put = [&](UINT q, DWORD flags, float l, float r, D3DCOLOR c) -> std::uint64_t {
    const std::uint64_t before = platform::GLBufferBytesUploaded(device);
    ScreenVertex quad[4] = {{l, 8, 0, 1, c, 0, 0}, {r, 8, 0, 1, c, 0, 0}, {l, 40, 0, 1, c, 0, 0}, {r, 40, 0, 1, c, 0, 0}};
    void* p = nullptr;
    EXPECT_EQ(vb->Lock(q * kQuadBytes, kQuadBytes, &p, flags), D3D_OK);
    if (p) std::memcpy(p, quad, kQuadBytes);
    std::copy(quad, quad + 4, written.begin() + 4 * q);
    vb->Unlock();
    return platform::GLBufferBytesUploaded(device) - before;
  };
  EXPECT_EQ(put(0, D3DLOCK_DISCARD, 0, 1, 0xFFFFFFFF), kQuadBytes) << "made from more than the range written";
  device->SetFVF(kScreenFVF);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(put(0, D3DLOCK_DISCARD, 4, 20, 0xFFFF0000), kQuadBytes);
    EXPECT_EQ(put(1, D3DLOCK_NOOVERWRITE, 24, 40, 0xFF00FF00), kQuadBytes);
    EXPECT_EQ(put(2, 0, 44, 60, frame ? 0xFFFFFF00 : 0xFF0000FF), kQuadBytes);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->BeginScene();
    for (UINT q = 0; q < 3; ++q) EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4 * q, 2), D3D_OK);
    device->EndScene();
    auto px = Read(device, back);
    EXPECT_TRUE(Near(px[24 * W + 12], 0xFF0000, 0)) << std::hex << px[24 * W + 12];
    EXPECT_TRUE(Near(px[24 * W + 32], 0x00FF00, 0)) << std::hex << px[24 * W + 32];
    EXPECT_TRUE(Near(px[24 * W + 52], frame ? 0xFFFF00 : 0x0000FF, 0)) << std::hex << px[24 * W + 52];
    EXPECT_TRUE(Near(px[24 * W + 2], 0, 0));
    Save(px, W, H, "buffer-locks.ppm");
    // What GL holds of the three quads, byte for byte.
    std::vector<ScreenVertex> held(written.size());
    glBindBuffer(GL_ARRAY_BUFFER, platform::GLBufferName(vb));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, held.size() * sizeof(ScreenVertex), held.data());
    EXPECT_EQ(std::memcmp(held.data(), written.data(), held.size() * sizeof(ScreenVertex)), 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // A discard after a draw leaves what that draw read as it was.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  device->BeginScene();
  for (auto [l, r, c] : {std::tuple{4.f, 20.f, 0xFFFF0000u}, {44.f, 60.f, 0xFF00FF00u}}) {
    EXPECT_EQ(put(0, D3DLOCK_DISCARD, l, r, c), kQuadBytes);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  }
  device->EndScene();
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[24 * W + 12], 0xFF0000, 0)) << std::hex << px[24 * W + 12];
  EXPECT_TRUE(Near(px[24 * W + 52], 0x00FF00, 0)) << std::hex << px[24 * W + 52];
  EXPECT_TRUE(Near(px[24 * W + 32], 0, 0));
  EXPECT_EQ(platform::GLPrograms(device).glError, 0u);
  device->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
}

// A static buffer that GL alone holds is locked in GL's own storage: a draw queued before the
// lock still reads what it was given, a lock sees the bytes it does not write as they were, and
// a read-only lock changes nothing.
TEST_F(GLDevice, StaticBufferLocksWorkInPlaceAfterTheDrawsBeforeThem) {
  constexpr UINT kQuadBytes = 4 * sizeof(ScreenVertex);
  IDirect3DVertexBuffer9* vb;
  ASSERT_EQ(device->CreateVertexBuffer(2 * kQuadBytes, D3DUSAGE_WRITEONLY, kScreenFVF, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  auto quad = [](float l, D3DCOLOR c, ScreenVertex* v) {
    const float r = l + 16;
    const ScreenVertex q[4] = {{l, 8, 0, 1, c, 0, 0}, {r, 8, 0, 1, c, 0, 0}, {l, 40, 0, 1, c, 0, 0}, {r, 40, 0, 1, c, 0, 0}};
    std::copy(q, q + 4, v);
  };
  void* p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  quad(4, 0xFFFF0000, static_cast<ScreenVertex*>(p));
  quad(44, 0xFF0000FF, static_cast<ScreenVertex*>(p) + 4);
  vb->Unlock();  // GL's storage made; the copy dropped
  device->SetFVF(kScreenFVF);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  // The first quad moves right and turns green; only the second quad's first vertex is in the lock.
  ASSERT_EQ(vb->Lock(0, kQuadBytes + sizeof(ScreenVertex), &p, 0), D3D_OK);
  auto* v = static_cast<ScreenVertex*>(p);
  EXPECT_EQ(v[4].color, 0xFF0000FFu) << "a lock sees what it does not write";
  quad(24, 0xFF00FF00, v);
  vb->Unlock();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
  device->EndScene();
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[24 * W + 12], 0xFF0000, 0)) << "the draw before the lock: " << std::hex << px[24 * W + 12];
  EXPECT_TRUE(Near(px[24 * W + 32], 0x00FF00, 0)) << std::hex << px[24 * W + 32];
  EXPECT_TRUE(Near(px[24 * W + 52], 0x0000FF, 0)) << std::hex << px[24 * W + 52];

  ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
  std::vector<ScreenVertex> seen(static_cast<ScreenVertex*>(p), static_cast<ScreenVertex*>(p) + 8);
  vb->Unlock();
  std::vector<ScreenVertex> held(8);
  glBindBuffer(GL_ARRAY_BUFFER, platform::GLBufferName(vb));
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, 2 * kQuadBytes, held.data());
  EXPECT_EQ(std::memcmp(seen.data(), held.data(), 2 * kQuadBytes), 0);
  EXPECT_EQ(held[0].x, 24.f);
  EXPECT_EQ(held[4].color, 0xFF0000FFu);
  EXPECT_EQ(platform::GLPrograms(device).glError, 0u);
  device->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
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

// One pre-transformed point blended to write nothing visible, and one with colour writes off,
// still count their sample; behind a nearer quad the same point counts none. The answer is
// S_FALSE until it is ready, then S_OK.
TEST_F(GLDevice, OcclusionQueryCountsAPointThatWritesNoColour) {
  struct PointVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u, v;
  };
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.f, 0);
  Quad(0, 0, 8, 8, 0.2f, 0xFFFFFFFF);  // nearer than the points
  auto count = [&](float x, float y, float z, auto&& states) {
    IDirect3DQuery9* q = nullptr;
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
    if (!q) return ~0u;
    q->Issue(D3DISSUE_BEGIN);
    states();
    const PointVertex p{x, y, z, 1, 0xFF787878, 0xFF787878, 0, 0};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof p), D3D_OK);
    q->Issue(D3DISSUE_END);
    DWORD samples = ~0u;
    HRESULT hr;
    while ((hr = q->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH)) == S_FALSE) {}
    EXPECT_EQ(hr, S_OK);
    q->Release();
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    return samples;
  };
  auto additiveNothing = [&] {
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  };
  auto noColourWrites = [&] { device->SetRenderState(D3DRS_COLORWRITEENABLE, 0); };
  const std::vector<DWORD> before = Read(device, back);
  EXPECT_EQ(count(20.5f, 20.5f, 0.5f, additiveNothing), 1u);
  EXPECT_EQ(count(30.5f, 20.5f, 0.5f, noColourWrites), 1u);
  EXPECT_EQ(count(4.5f, 4.5f, 0.5f, additiveNothing), 0u);  // behind the quad
  EXPECT_EQ(Read(device, back), before);  // nothing was written
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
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

// Each frame shows the ramp set at its Present, back to the plain frame with the identity.
TEST_F(GLDevice, GammaRampAppliesAtPresent) {
  struct Case {
    int (*ramp)(int);
    DWORD shown;
  } cases[] = {{[](int i) { return 255 - i; }, 0xDFBF9F},
               {[](int i) { return i / 2; }, 0x102030},
               {[](int i) { return i; }, 0x204060}};
  for (const Case& c : cases) {
    D3DGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(c.ramp(i) * 257);
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.f, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    unsigned long p = PixelSoon(window.display, window.id, 3, 3, c.shown);
    EXPECT_TRUE(Near(static_cast<DWORD>(p), c.shown, 1)) << std::hex << p << " not " << c.shown;
  }
}

// A 2 x 2 managed texture drawn 1:1 onto the top-left pixels, read back as words.
std::vector<DWORD> DrawTexels(GLDevice& t, IDirect3DTexture9* tex) {
  t.device->SetTexture(0, tex);
  t.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  t.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  t.Quad(0, 0, 2, 2, 0.5f, 0xFFFFFFFF);
  t.device->SetTexture(0, nullptr);
  return Read(t.device, t.back);
}

TEST_F(GLDevice, ManagedTextureSurvivesLossAndReset) {
  IDirect3DTexture9* tex;
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  const DWORD texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, texels + 2 * y, 8);
  tex->UnlockRect(0);
  auto before = DrawTexels(*this, tex);
  platform::SimulateDeviceLoss(device);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  back->Release();
  back = nullptr;
  ASSERT_EQ(device->Reset(&params), D3D_OK);
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  auto after = DrawTexels(*this, tex);
  for (int i = 0; i < 4; ++i) {
    DWORD px = after[(i / 2) * W + i % 2];
    EXPECT_TRUE(Near(px, texels[i], 0)) << i << ": " << std::hex << px;
    EXPECT_EQ(before[(i / 2) * W + i % 2], px);
  }
  tex->Release();
}

// GL holds a drawn static buffer and a managed texture of an exact format alone: a later lock
// still reads every byte as written, a lock of one level or range changes only that, and a loss
// restores what was last written.
TEST_F(GLDevice, DrawnManagedResourcesLockAndRestoreAsWritten) {
  // A texture of three levels, each a distinct colour; a 2048 x 2048 DXT1 texture of numbered blocks.
  IDirect3DTexture9* tex;
  ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  const DWORD levelColours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (UINT l = 0; l < 3; ++l) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < (4u >> l); ++y)
      for (UINT x = 0; x < (4u >> l); ++x)
        reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = levelColours[l] + y * 4 + x;
    tex->UnlockRect(l);
  }
  IDirect3DTexture9* dxt;
  ASSERT_EQ(device->CreateTexture(2048, 2048, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
  auto block = [](UINT i) { return std::uint64_t{i} * 0x9E3779B97F4A7C15ull; };
  D3DLOCKED_RECT lr;
  ASSERT_EQ(dxt->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT i = 0; i < 512 * 512; ++i) {
    const std::uint64_t b = block(i);
    std::memcpy(static_cast<char*>(lr.pBits) + (i / 512) * lr.Pitch + (i % 512) * 8, &b, 8);
  }
  dxt->UnlockRect(0);
  // A static quad at the top-left pixels.
  IDirect3DVertexBuffer9* vb;
  ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY, kScreenFVF, D3DPOOL_MANAGED, &vb,
                                       nullptr),
            D3D_OK);
  ScreenVertex quad[4] = {{-.5f, -.5f, .5f, 1, 0xFF336699, 0, 0}, {1.5f, -.5f, .5f, 1, 0xFF336699, 1, 0},
                          {-.5f, 1.5f, .5f, 1, 0xFF336699, 0, 1}, {1.5f, 1.5f, .5f, 1, 0xFF336699, 1, 1}};
  void* p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, quad, sizeof quad);
  vb->Unlock();
  auto drawAll = [&] {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device->SetFVF(kScreenFVF);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    for (IDirect3DTexture9* t : {tex, dxt}) {
      device->SetTexture(0, t);
      Quad(4, 0, 8, 4, .5f, 0xFFFFFFFF);
    }
    device->SetTexture(0, nullptr);
    return Read(device, back);
  };
  // Every byte as written, read back after the draws.
  auto expectAsWritten = [&](DWORD firstTexel, DWORD quadColour) {
    for (UINT l = 0; l < 3; ++l) {
      D3DLOCKED_RECT r;
      ASSERT_EQ(tex->LockRect(l, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
      for (UINT y = 0; y < (4u >> l); ++y)
        for (UINT x = 0; x < (4u >> l); ++x) {
          const DWORD want = l == 0 && x == 0 && y == 0 ? firstTexel : levelColours[l] + y * 4 + x;
          EXPECT_EQ(reinterpret_cast<const DWORD*>(static_cast<const char*>(r.pBits) + y * r.Pitch)[x], want)
              << "level " << l << " texel " << x << ", " << y;
        }
      tex->UnlockRect(l);
    }
    D3DLOCKED_RECT r;
    ASSERT_EQ(dxt->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
    UINT wrong = 0;
    for (UINT i = 0; i < 512 * 512; ++i) {
      std::uint64_t b = 0;
      std::memcpy(&b, static_cast<const char*>(r.pBits) + (i / 512) * r.Pitch + (i % 512) * 8, 8);
      wrong += b != block(i);
    }
    dxt->UnlockRect(0);
    EXPECT_EQ(wrong, 0u) << "DXT1 blocks";
    void* v = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &v, D3DLOCK_READONLY), D3D_OK);
    const auto* seen = static_cast<const ScreenVertex*>(v);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(seen[i].x, quad[i].x);
      EXPECT_EQ(seen[i].color, i == 3 ? quadColour : 0xFF336699u) << "vertex " << i;
    }
    vb->Unlock();
  };
  const auto first = drawAll();
  EXPECT_TRUE(Near(first[0], 0x336699, 0));
  expectAsWritten(levelColours[0], 0xFF336699);
  // One texel of level 0 and one vertex change; the other levels and bytes stay as they were.
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  *static_cast<DWORD*>(lr.pBits) = 0xFFFFFFFF;
  tex->UnlockRect(0);
  ASSERT_EQ(vb->Lock(3 * sizeof(ScreenVertex), sizeof(ScreenVertex), &p, 0), D3D_OK);
  static_cast<ScreenVertex*>(p)->color = 0xFF996633;
  vb->Unlock();
  expectAsWritten(0xFFFFFFFF, 0xFF996633);
  const auto changed = drawAll();  // GL alone holds them again
  platform::SimulateDeviceLoss(device);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  back->Release();
  back = nullptr;
  ASSERT_EQ(device->Reset(&params), D3D_OK);
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  const auto restored = drawAll();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(restored[y * W + x], changed[y * W + x]) << x << ", " << y;
  expectAsWritten(0xFFFFFFFF, 0xFF996633);
  vb->Release();
  dxt->Release();
  tex->Release();
}

TEST_F(GLDevice, ClearHonoursColorWriteMaskAndScissor) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.f, 0);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_BLUE);
  RECT sc{4, 2, 12, 6};
  device->SetScissorRect(&sc);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFF0E0D0, 1.f, 0);
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[2 * W + 4], 0xF020D0, 0));   // inside: red and blue written, green kept
  EXPECT_TRUE(Near(px[5 * W + 11], 0xF020D0, 0));
  EXPECT_TRUE(Near(px[6 * W + 11], 0x102030, 0));  // outside the scissor
  EXPECT_TRUE(Near(px[2 * W + 3], 0x102030, 0));
}

TEST_F(GLDevice, ColorFillAndStretchRect) {
  IDirect3DSurface9* rt;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
  EXPECT_EQ(device->ColorFill(rt, nullptr, 0xFF0000FF), D3D_OK);
  RECT half{4, 0, 8, 8};
  EXPECT_EQ(device->ColorFill(rt, &half, 0xFFFF8000), D3D_OK);
  auto src = Read(device, rt);
  EXPECT_TRUE(Near(src[0], 0x0000FF, 0));
  EXPECT_TRUE(Near(src[7 * 8 + 4], 0xFF8000, 0));
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  RECT from{0, 0, 8, 8}, to{10, 10, 26, 18};  // twice as wide, as high
  EXPECT_EQ(device->StretchRect(rt, &from, back, &to, D3DTEXF_POINT), D3D_OK);
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[10 * W + 10], 0x0000FF, 0)) << std::hex << px[10 * W + 10];
  EXPECT_TRUE(Near(px[10 * W + 17], 0x0000FF, 0));
  EXPECT_TRUE(Near(px[17 * W + 18], 0xFF8000, 0));
  EXPECT_TRUE(Near(px[17 * W + 25], 0xFF8000, 0));
  EXPECT_TRUE(Near(px[18 * W + 25], 0, 0));
  EXPECT_TRUE(Near(px[10 * W + 26], 0, 0));
  rt->Release();
}

// A filtered stretch of part of a surface blends only texels of that part: enlarged, the rows
// and columns at its edges keep the part's colour instead of mixing in the frame around it.
TEST_F(GLDevice, LinearStretchOfAPartStaysInsideIt) {
  IDirect3DSurface9* rt;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
  EXPECT_EQ(device->ColorFill(rt, nullptr, 0xFFFFFFFF), D3D_OK);
  RECT part{2, 2, 6, 6};
  EXPECT_EQ(device->ColorFill(rt, &part, 0xFF0000FF), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  EXPECT_EQ(device->StretchRect(rt, &part, back, nullptr, D3DTEXF_LINEAR), D3D_OK);
  auto px = Read(device, back);
  for (int y : {0, H / 2, H - 1})
    for (int x : {0, W / 2, W - 1}) EXPECT_TRUE(Near(px[y * W + x], 0x0000FF, 0)) << x << "," << y << ": " << std::hex << px[y * W + x];
  rt->Release();
}

TEST_F(GLDevice, UserClipPlanesCutInWorldSpace) {
  struct V {
    float x, y, z;
    D3DCOLOR c;
  } v[4] = {{-1, 1, 0.5f, 0xFFFFFFFF}, {1, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF}, {1, -1, 0.5f, 0xFFFFFFFF}};
  // The world moves the quad right by half its width; the plane keeps world x >= 0.5.
  D3DMATRIX world{};
  world._11 = world._22 = world._33 = world._44 = 1;
  world._41 = 0.5f;
  device->SetTransform(D3DTS_WORLD, &world);
  const float plane[4] = {1, 0, 0, -0.5f};
  device->SetClipPlane(0, plane);
  device->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  auto px = Read(device, back);
  // World x 0.5 is screen column 3/4 of the width.
  EXPECT_TRUE(Near(px[20 * W + 3 * W / 4 - 2], 0, 0));
  EXPECT_TRUE(Near(px[20 * W + 3 * W / 4 + 2], 0xFFFFFF, 0));
  EXPECT_TRUE(Near(px[20 * W + W / 2 + 4], 0, 0));  // world x 0.25: cut
  device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  EXPECT_TRUE(Near(Read(device, back)[20 * W + W / 2 + 4], 0xFFFFFF, 0));
}

// The window's pixels once the pixel at x, y shows `expected` (or after the tests' patience), rows top-down.
std::vector<DWORD> WindowSoon(Display* display, ::Window w, int x, int y, DWORD expected) {
  PixelSoon(display, w, x, y, expected);
  std::vector<DWORD> px(GLDevice::W * GLDevice::H);
  XImage* img = XGetImage(display, w, 0, 0, GLDevice::W, GLDevice::H, AllPlanes, ZPixmap);
  if (!img) return px;
  for (int j = 0; j < GLDevice::H; ++j)
    for (int i = 0; i < GLDevice::W; ++i) px[j * GLDevice::W + i] = static_cast<DWORD>(XGetPixel(img, i, j)) & 0xFFFFFF;
  XDestroyImage(img);
  return px;
}

// An 8 x 8 cursor, hot spot (2, 1): transparent left column, half-transparent top row, red elsewhere.
TEST_F(GLDevice, CursorIsDrawnAtItsPositionAtPresent) {
  IDirect3DSurface9* bitmap;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &bitmap, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  bitmap->LockRect(&lr, nullptr, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = x == 0 ? 0x00FFFFFF : y == 0 ? 0x80FF0000 : 0xFFFF0000;
  bitmap->UnlockRect();
  ASSERT_EQ(device->SetCursorProperties(2, 1, bitmap), D3D_OK);
  EXPECT_EQ(device->SetCursorProperties(8, 0, bitmap), D3DERR_INVALIDCALL);  // hot spot outside
  device->SetCursorPosition(20, 10, 0);
  device->ShowCursor(TRUE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // The cursor's top-left lands at (18, 9).
  auto px = WindowSoon(window.display, window.id, 19, 10, 0xFF0000);
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int cx = x - 18, cy = y - 9;
      bool inside = cx >= 0 && cx < 8 && cy >= 0 && cy < 8;
      DWORD want = !inside || cx == 0 ? 0x0000FF : cy == 0 ? 0x80007F : 0xFF0000;
      if (!Near(px[y * W + x], want, 2) && wrong++ < 3)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << px[y * W + x] << " not " << want;
    }
  Save(px, W, H, "cursor.ppm");
  // Hidden, the next frame shows the back buffer alone; the back buffer never held the cursor.
  device->ShowCursor(FALSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  px = WindowSoon(window.display, window.id, 19, 10, 0x00FF00);
  EXPECT_TRUE(Near(px[10 * W + 19], 0x00FF00, 0)) << std::hex << px[10 * W + 19];
  EXPECT_TRUE(Near(px[5 * W + 5], 0x00FF00, 0));
  // A new bitmap of another size shows from the next Present on.
  IDirect3DSurface9* small;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small, nullptr), D3D_OK);
  small->LockRect(&lr, nullptr, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = 0xFFFFFF00;
  small->UnlockRect();
  ASSERT_EQ(device->SetCursorProperties(0, 0, small), D3D_OK);
  device->ShowCursor(TRUE);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  px = WindowSoon(window.display, window.id, 20, 10, 0xFFFF00);
  EXPECT_TRUE(Near(px[10 * W + 20], 0xFFFF00, 0)) << std::hex << px[10 * W + 20];
  EXPECT_TRUE(Near(px[13 * W + 23], 0xFFFF00, 0)) << std::hex << px[13 * W + 23];
  EXPECT_TRUE(Near(px[14 * W + 24], 0x00FF00, 0)) << std::hex << px[14 * W + 24];
  small->Release();
  bitmap->Release();
}

// A managed texture's level, whose copy GL alone holds once unlocked, makes a cursor as well.
TEST_F(GLDevice, CursorFromAManagedTextureLevel) {
  IDirect3DTexture9* tex;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = 0xFFFFFF00;
  tex->UnlockRect(0);
  IDirect3DSurface9* level;
  ASSERT_EQ(tex->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device->SetCursorProperties(0, 0, level), D3D_OK);
  device->SetCursorPosition(20, 10, 0);
  device->ShowCursor(TRUE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  const auto px = WindowSoon(window.display, window.id, 21, 11, 0xFFFF00);
  EXPECT_TRUE(Near(px[11 * W + 21], 0xFFFF00, 0)) << std::hex << px[11 * W + 21];
  EXPECT_TRUE(Near(px[14 * W + 24], 0x00FF00, 0)) << std::hex << px[14 * W + 24];
  device->ShowCursor(FALSE);
  level->Release();
  tex->Release();
}

// The source rect is scaled onto the dest rect of the window (filtered: the pixels at the rect's
// edges take some of the neighbours); the whole frame comes back unscaled and upright without rects.
TEST_F(GLDevice, PresentMapsTheSourceRectOntoTheDestRect) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0);
  D3DRECT topLeft{0, 0, W / 2, H / 2}, bottomRight{W / 2, H / 2, W, H};
  device->Clear(1, &topLeft, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0);
  device->Clear(1, &bottomRight, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0);
  RECT green{W / 2, H / 2, W, H}, whole{0, 0, W, H};
  ASSERT_EQ(device->Present(&green, &whole, nullptr, nullptr), D3D_OK);
  auto px = WindowSoon(window.display, window.id, 1, 1, 0x00FF00);
  for (int at : {2 * W + 2, 3 * W - 3, (H - 3) * W + 2, (H - 2) * W - 3, H / 2 * W + W / 2})
    EXPECT_TRUE(Near(px[at], 0x00FF00, 0)) << "pixel " << at % W << "," << at / W << " " << std::hex << px[at];
  RECT red{0, 0, W / 2, H / 2}, rightHalf{W / 2, 0, W, H};
  ASSERT_EQ(device->Present(&red, &rightHalf, nullptr, nullptr), D3D_OK);
  px = WindowSoon(window.display, window.id, W - 3, H - 3, 0xFF0000);
  for (int at : {2 * W + W / 2 + 2, 3 * W - 3, (H - 3) * W + W / 2 + 2, (H - 2) * W - 3})
    EXPECT_TRUE(Near(px[at], 0xFF0000, 0)) << "pixel " << at % W << "," << at / W << " " << std::hex << px[at];
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  px = WindowSoon(window.display, window.id, W - 1, H - 1, 0x00FF00);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      DWORD want = x < W / 2 && y < H / 2 ? 0xFF0000 : x >= W / 2 && y >= H / 2 ? 0x00FF00 : 0x0000FF;
      ASSERT_TRUE(Near(px[y * W + x], want, 0)) << "pixel " << x << "," << y << " " << std::hex << px[y * W + x];
    }
  Save(px, W, H, "rects.ppm");
}

// A 4-sample back buffer: a diagonal edge shows partial coverage, through StretchRect and at
// Present, while pixels wholly inside or outside stay exact.
TEST(MultisampledBackBuffer, EdgesBlendAndResolveAtStretchAndPresent) {
  TestWindow w(0, 0, GLDevice::W, GLDevice::H);
  ASSERT_TRUE(w.display);
  const int W = GLDevice::W, H = GLDevice::H;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_TRUE(d3d);
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES, nullptr), D3D_OK);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = W;
  pp.BackBufferHeight = H;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = w.hwnd();
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, w.hwnd(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  IDirect3DSurface9 *back = nullptr, *plain = nullptr, *copy = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  EXPECT_EQ(desc.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  // White below the line y = 0.5 x + 8 of screen coordinates (pixel centres on integers), its
  // other edges off the target.
  struct V { float x, y, z, rhw; D3DCOLOR c; } tri[3] = {
      {-1, 7.5f, 0, 1, 0xFFFFFFFF}, {2.f * W, W + 8.f, 0, 1, 0xFFFFFFFF}, {-1, H * 4.f, 0, 1, 0xFFFFFFFF}};
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof tri[0]);
  device->EndScene();
  ASSERT_EQ(device->CreateOffscreenPlainSurface(W, H, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  EXPECT_EQ(device->GetRenderTargetData(back, copy), D3DERR_INVALIDCALL);  // multisampled: resolve first
  ASSERT_EQ(device->CreateRenderTarget(W, H, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &plain, nullptr), D3D_OK);
  ASSERT_EQ(device->StretchRect(back, nullptr, plain, nullptr, D3DTEXF_NONE), D3D_OK);
  std::vector<DWORD> resolved = Read(device, plain);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // The pixel's share below the line, from a fine grid over its area.
  auto coverage = [](int x, int y) {
    int in = 0;
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i) in += y - 0.5f + (j + 0.5f) / 16 > 0.5f * (x - 0.5f + (i + 0.5f) / 16) + 8;
    return in / 256.f;
  };
  auto check = [&](const std::vector<DWORD>& px, const char* what) {
    SCOPED_TRACE(what);
    int partial = 0, wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        float c = coverage(x, y);
        int v = static_cast<int>(px[y * W + x] & 255);
        bool ok = c == 0 ? v == 0 : c == 1 ? v == 255 : c < 0.3f || c > 0.7f || (v > 0 && v < 255);
        partial += v > 0 && v < 255;
        if (!ok && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << " covered " << c << " is " << v;
      }
    // The line halves a pixel in every other column.
    EXPECT_GE(partial, W / 2);
  };
  check(resolved, "StretchRect to a plain target");
  check(WindowSoon(w.display, w.id, 2, H - 2, 0xFFFFFF), "the window after Present");
  copy->Release();
  plain->Release();
  back->Release();
  EXPECT_EQ(device->Release(), 0u);
  d3d->Release();
}

// Indexed draws straight from system-memory buffers, as a CPU clipper fills them every frame:
// a discarding lock of both between frames reaches the next draw.
TEST_F(GLDevice, DrawsFromSystemMemoryBuffers) {
  IDirect3DVertexBuffer9* vb;
  IDirect3DIndexBuffer9* ib;
  ASSERT_EQ(device->CreateVertexBuffer(8 * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kScreenFVF,
                                       D3DPOOL_SYSTEMMEM, &vb, nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(12 * 2, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_SYSTEMMEM,
                                      &ib, nullptr),
            D3D_OK);
  D3DVERTEXBUFFER_DESC vd;
  D3DINDEXBUFFER_DESC id;
  vb->GetDesc(&vd), ib->GetDesc(&id);
  EXPECT_EQ(vd.Pool, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(id.Pool, D3DPOOL_SYSTEMMEM);
  device->SetFVF(kScreenFVF);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // Frame 0: a red quad on the left from vertices 0..3; frame 1: a green one on the right from
  // vertices 4..7, reached through the second half of the index list.
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    const float l = frame ? 36.f : 4.f, r = l + 24;
    const D3DCOLOR c = frame ? 0xFF00FF00 : 0xFFFF0000;
    ScreenVertex quad[4] = {{l, 8, 0, 1, c, 0, 0}, {r, 8, 0, 1, c, 0, 0}, {l, 40, 0, 1, c, 0, 0}, {r, 40, 0, 1, c, 0, 0}};
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    std::memset(p, 0, 8 * sizeof(ScreenVertex));
    std::memcpy(static_cast<ScreenVertex*>(p) + 4 * frame, quad, sizeof quad);
    vb->Unlock();
    const std::uint16_t base = static_cast<std::uint16_t>(4 * frame);
    const std::uint16_t indices[12] = {0, 0, 0, 0, 0, 0, base, std::uint16_t(base + 1), std::uint16_t(base + 2),
                                       std::uint16_t(base + 2), std::uint16_t(base + 1), std::uint16_t(base + 3)};
    ASSERT_EQ(ib->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    std::memcpy(p, indices, sizeof indices);
    ib->Unlock();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->SetIndices(ib);
    device->BeginScene();
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 8, 6, 2), D3D_OK);
    device->EndScene();
    auto px = Read(device, back);
    EXPECT_TRUE(Near(px[24 * W + 16], frame ? 0 : 0xFF0000, 0)) << std::hex << px[24 * W + 16];
    EXPECT_TRUE(Near(px[24 * W + 48], frame ? 0x00FF00 : 0, 0)) << std::hex << px[24 * W + 48];
    Save(px, W, H, "system-memory-buffers.ppm");
  }
  EXPECT_EQ(platform::GLPrograms(device).glError, 0u);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  vb->Release();
  ib->Release();
}

// A write-only dynamic buffer keeps no copy once GL has it: a later lock without discard reads
// GL's bytes back, so what it does not touch still draws; a discard hands out the pattern alone.
TEST_F(GLDevice, WriteOnlyDynamicBuffersKeepWhatTheyDoNotRewrite) {
  IDirect3DVertexBuffer9* vb;
  ASSERT_EQ(device->CreateVertexBuffer(8 * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kScreenFVF,
                                       D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  device->SetFVF(kScreenFVF);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  auto quad = [](float l, D3DCOLOR c, ScreenVertex* out) {
    const float r = l + 24;
    const ScreenVertex q[4] = {{l, 8, 0, 1, c, 0, 0}, {r, 8, 0, 1, c, 0, 0}, {l, 40, 0, 1, c, 0, 0}, {r, 40, 0, 1, c, 0, 0}};
    std::memcpy(out, q, sizeof q);
  };
  auto draw = [&] {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
    device->EndScene();
    return Read(device, back);
  };
  void* p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
  quad(4, 0xFFFF0000, static_cast<ScreenVertex*>(p));
  quad(36, 0xFF0000FF, static_cast<ScreenVertex*>(p) + 4);
  vb->Unlock();
  auto px = draw();
  EXPECT_TRUE(Near(px[24 * W + 16], 0xFF0000, 0)) << std::hex << px[24 * W + 16];

  // Only the second quad rewritten: the first one draws from GL's bytes.
  ASSERT_EQ(vb->Lock(4 * sizeof(ScreenVertex), 4 * sizeof(ScreenVertex), &p, D3DLOCK_NOOVERWRITE), D3D_OK);
  quad(36, 0xFF00FF00, static_cast<ScreenVertex*>(p));
  vb->Unlock();
  px = draw();
  EXPECT_TRUE(Near(px[24 * W + 16], 0xFF0000, 0)) << std::hex << px[24 * W + 16];
  EXPECT_TRUE(Near(px[24 * W + 48], 0x00FF00, 0)) << std::hex << px[24 * W + 48];

  ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  EXPECT_EQ(std::count(bytes, bytes + 8 * sizeof(ScreenVertex), 0xCD), static_cast<long>(8 * sizeof(ScreenVertex)));
  quad(4, 0xFF00FF00, static_cast<ScreenVertex*>(p));
  quad(36, 0xFFFF0000, static_cast<ScreenVertex*>(p) + 4);
  vb->Unlock();
  px = draw();
  EXPECT_TRUE(Near(px[24 * W + 16], 0x00FF00, 0)) << std::hex << px[24 * W + 16];
  EXPECT_TRUE(Near(px[24 * W + 48], 0xFF0000, 0)) << std::hex << px[24 * W + 48];
  EXPECT_EQ(platform::GLPrograms(device).glError, 0u);
  device->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
}

// A write-only dynamic buffer made for far more than it draws takes GL storage only as far as it
// has been written; growing keeps what was written before.
TEST_F(GLDevice, WriteOnlyDynamicBuffersHoldOnlyWhatWasWritten) {
  constexpr UINT kVertices = 40000;
  IDirect3DVertexBuffer9* vb;
  ASSERT_EQ(device->CreateVertexBuffer(kVertices * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                       kScreenFVF, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  device->SetFVF(kScreenFVF);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  auto put = [&](UINT first, DWORD flags, float l, D3DCOLOR c) {
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(first * sizeof(ScreenVertex), 4 * sizeof(ScreenVertex), &p, flags), D3D_OK);
    const float r = l + 24;
    const ScreenVertex q[4] = {{l, 8, 0, 1, c, 0, 0}, {r, 8, 0, 1, c, 0, 0}, {l, 40, 0, 1, c, 0, 0}, {r, 40, 0, 1, c, 0, 0}};
    std::memcpy(p, q, sizeof q);
    vb->Unlock();
  };
  auto draw = [&](std::initializer_list<UINT> firsts) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->BeginScene();
    for (UINT first : firsts) EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, first, 2), D3D_OK);
    device->EndScene();
    return Read(device, back);
  };
  auto stored = [&] {
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, platform::GLBufferName(vb));
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    return static_cast<UINT>(size);
  };
  constexpr UINT kQuad = 4 * sizeof(ScreenVertex);
  // The colour on the quads' middle row at x.
  auto expectAt = [&](const auto& px, int x, DWORD colour) {
    EXPECT_TRUE(Near(px[24 * W + x], colour, 0)) << "x " << x << ": " << std::hex << px[24 * W + x];
  };

  put(0, D3DLOCK_DISCARD, 4, 0xFFFF0000);
  auto px = draw({0});
  expectAt(px, 16, 0xFF0000);
  EXPECT_EQ(stored(), kQuad);

  // Far out without a discard: the storage grows to reach it and the first quad still draws.
  put(30000, D3DLOCK_NOOVERWRITE, 36, 0xFF00FF00);
  px = draw({0, 30000});
  expectAt(px, 16, 0xFF0000);
  expectAt(px, 48, 0x00FF00);
  EXPECT_EQ(stored(), 30004 * sizeof(ScreenVertex));

  // A short write after it fits and leaves the rest in place.
  put(4, D3DLOCK_NOOVERWRITE, 36, 0xFF0000FF);
  px = draw({4});
  expectAt(px, 48, 0x0000FF);
  px = draw({0, 30000});
  expectAt(px, 16, 0xFF0000);
  expectAt(px, 48, 0x00FF00);
  EXPECT_EQ(stored(), 30004 * sizeof(ScreenVertex));

  // A discard starts from the written range again.
  put(0, D3DLOCK_DISCARD, 36, 0xFF00FF00);
  px = draw({0});
  expectAt(px, 16, 0);
  expectAt(px, 48, 0x00FF00);
  EXPECT_EQ(platform::GLPrograms(device).glError, 0u);
  device->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();

  // Drawn before anything was written, a buffer takes its whole length.
  ASSERT_EQ(device->CreateVertexBuffer(kVertices * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                       kScreenFVF, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  draw({0});
  EXPECT_EQ(stored(), kVertices * sizeof(ScreenVertex));
  device->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
}

}  // namespace

// A static buffer and a managed texture that GL alone holds are read back and written through
// their own device's context, whichever device made its context current last or let go of it.
// A large shared static buffer rewritten from its start again and again, as the buffer pools
// rewrite one when a member goes: no copy stays resident after a rewrite, whatever the program
// allocates between the rewrites (the locks work in GL's storage; a copy, where one is made, goes
// with its pages at the unlock). From
// malloc, once an earlier large block had raised its mmap threshold (loading frees many), each
// copy came from the heap and stayed resident there, and the blocks kept meanwhile in its freed
// space made the next copy grow the heap.
TEST_F(GLDevice, RewrittenLargeStaticBufferDoesNotGrowTheResidentMemory) {
  constexpr UINT kBytes = 8u << 20;
  constexpr long kSlack = 1l << 20;
  constexpr size_t kKeptBytes = 256u << 10;
  constexpr int kRewrites = 6;
  // Writes value over previous.
  auto rewrite = [](IDirect3DVertexBuffer9* vb, UINT bytes, std::uint8_t previous, std::uint8_t value) {
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    const auto* old = static_cast<const std::uint8_t*>(p);
    EXPECT_EQ(old[0], previous);
    EXPECT_EQ(old[bytes - 1], previous);
    std::memset(p, value, bytes);
    vb->Unlock();
  };
  IDirect3DVertexBuffer9* loaded;  // made and let go first, as loading does
  ASSERT_EQ(device->CreateVertexBuffer(2 * kBytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &loaded, nullptr), D3D_OK);
  ASSERT_NO_FATAL_FAILURE(rewrite(loaded, 2 * kBytes, 0, 1));
  loaded->Release();
  IDirect3DVertexBuffer9* vb;
  ASSERT_EQ(device->CreateVertexBuffer(kBytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  ASSERT_NO_FATAL_FAILURE(rewrite(vb, kBytes, 0, 1));  // the unlock makes GL's storage

  // Each rewrite's copy is made and dropped while other memory is taken: what stays resident is
  // that memory, whatever the number of rewrites.
  const long before = ResidentBytes();
  std::vector<std::unique_ptr<std::uint8_t[]>> kept;
  for (int i = 0; i < kRewrites; ++i) {
    SCOPED_TRACE(i);
    kept.push_back(std::make_unique<std::uint8_t[]>(kKeptBytes));
    std::memset(kept.back().get(), i, kKeptBytes);
    ASSERT_NO_FATAL_FAILURE(rewrite(vb, kBytes, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 2)));
  }
  const long grown = ResidentBytes() - before, keptBytes = static_cast<long>(kRewrites * kKeptBytes);
  EXPECT_LT(grown, keptBytes + 2 * kSlack) << "resident growth " << grown / 1024 << " KiB, of which kept "
                                           << keptBytes / 1024 << " KiB";
  vb->Release();
}

// Once the layer is up, a large block freed (as the GL driver frees its own with the view) no
// longer lets the next one of a smaller size come from the heap, where it would stay resident.
TEST_F(GLDevice, AFreedLargeBlockLeavesTheNextOnePagesOfItsOwn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for malloc";
#endif
  constexpr std::size_t kFreed = 24u << 20, kNext = 6u << 20;
  void* freed = std::malloc(kFreed);
  ASSERT_NE(freed, nullptr);
  std::memset(freed, 1, kFreed);
  std::free(freed);
  const std::size_t mappedBefore = mallinfo2().hblkhd;
  void* next = std::malloc(kNext);
  ASSERT_NE(next, nullptr);
  std::memset(next, 2, kNext);
  EXPECT_GE(mallinfo2().hblkhd, mappedBefore + kNext);
  std::free(next);
}

TEST_F(GLDevice, DroppedCopiesLockThroughTheirOwnContext) {
  std::vector<std::uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  IDirect3DVertexBuffer9* vb;
  ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  IDirect3DTexture9* tex;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  auto write = [&](std::uint8_t add) {
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    for (size_t i = 0; i < 64; ++i) static_cast<std::uint8_t*>(p)[i] = static_cast<std::uint8_t>(bytes[i] + add);
    vb->Unlock();
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (size_t i = 0; i < 64; ++i) static_cast<std::uint8_t*>(lr.pBits)[i] = static_cast<std::uint8_t>(bytes[i] + add);
    tex->UnlockRect(0);
  };
  auto expect = [&](std::uint8_t add, const char* when) {
    SCOPED_TRACE(when);
    std::vector<std::uint8_t> want(64);
    for (size_t i = 0; i < 64; ++i) want[i] = static_cast<std::uint8_t>(bytes[i] + add);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + 64), want);
    vb->Unlock();
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto* t = static_cast<const std::uint8_t*>(lr.pBits);
    EXPECT_EQ(std::vector<std::uint8_t>(t, t + 64), want);
    tex->UnlockRect(0);
  };
  ASSERT_NO_FATAL_FAILURE(write(0));
  TestWindow w(0, 0, 16, 16);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = 16;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = w.hwnd();
  pp.Windowed = TRUE;
  IDirect3DDevice9* other = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, w.hwnd(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &other), D3D_OK);
  expect(0, "the other device's context current");
  ASSERT_NO_FATAL_FAILURE(write(1));
  expect(1, "written with the other device's context current");
  other->Release();
  expect(1, "no context current");
  // And the texture draws as written.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTexture(0, tex);
  Quad(0, 0, 4, 4, .5f, 0xFFFFFFFF);
  device->SetTexture(0, nullptr);
  const auto px = Read(device, back);
  for (int i = 0; i < 16; ++i) {
    const DWORD texel = static_cast<DWORD>(bytes[i * 4] + 1) & 255 | (static_cast<DWORD>(bytes[i * 4 + 1] + 1) & 255) << 8 |
                        (static_cast<DWORD>(bytes[i * 4 + 2] + 1) & 255) << 16;
    EXPECT_EQ(px[(i / 4) * W + i % 4] & 0xFFFFFF, texel) << "texel " << i;
  }
  vb->Release();
  tex->Release();
}

// Frames drawn while another window covers the device's whole window: the layer draws none of
// what only the window would show, yet a target kept across frames is still drawn, a query still
// counts, and the first frame once shown again is what it would have been.
TEST_F(GLDevice, CoveredFramesDrawNothingUnseenAndTheFirstShownFrameIsWhole) {
  IDirect3DTexture9 *perFrame, *kept;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &perFrame, nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &kept, nullptr),
            D3D_OK);
  IDirect3DSurface9 *perFrameLevel, *keptLevel, *depth;
  perFrame->GetSurfaceLevel(0, &perFrameLevel);
  kept->GetSurfaceLevel(0, &keptLevel);
  device->GetDepthStencilSurface(&depth);
  auto fill = [&](IDirect3DSurface9* target, D3DCOLOR colour) {
    device->SetRenderTarget(0, target);
    device->SetDepthStencilSurface(nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.f, 0);
  };
  // A frame: the per-frame target cleared whole before it is read; the kept one only when asked
  // (by a quad, so that it is no whole clear); the window shows both side by side.
  auto frame = [&](D3DCOLOR perFrameColour, D3DCOLOR keptColour) {
    device->BeginScene();
    fill(perFrameLevel, perFrameColour);
    if (keptColour) {
      device->SetRenderTarget(0, keptLevel);
      device->SetTexture(0, nullptr);
      Quad(0, 0, 8, 8, 0, keptColour);
    }
    device->SetRenderTarget(0, back);
    device->SetDepthStencilSurface(depth);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    device->SetTexture(0, kept);
    Quad(0, 0, W / 2, H, 0.5f, 0xFFFFFFFF);
    device->SetTexture(0, perFrame);
    Quad(W / 2, 0, W, H, 0.5f, 0xFFFFFFFF);
    device->SetTexture(0, nullptr);
    device->EndScene();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  };
  frame(0xFFFF0000, 0xFF0000FF);
  frame(0xFFFF0000, 0);
  EXPECT_TRUE(Near(PixelSoon(window.display, window.id, 5, 5, 0x0000FF), 0x0000FF, 0));

  TestWindow cover(0, 0, W + 10, H + 10);
  platform::CountGLDraws(device, true);
  // The layer hears of the cover at a present: from some frame on, nothing at all is drawn.
  std::uint64_t drawn = 0;
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    const std::uint64_t before = platform::CountedGLDraws(device).draws;
    frame(0xFF00FF00, 0);
    drawn = platform::CountedGLDraws(device).draws - before;
    return drawn == 0;
  })) << drawn << " draws in a covered frame";
  // The kept target is drawn while covered, and a query counts what it would show.
  const std::uint64_t before = platform::CountedGLDraws(device).draws;
  frame(0xFF00FF00, 0xFFFF00FF);
  EXPECT_EQ(platform::CountedGLDraws(device).draws - before, 1u) << "the kept target's quad alone";
  IDirect3DQuery9* q;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), D3D_OK);
  device->BeginScene();
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  q->Issue(D3DISSUE_BEGIN);
  Quad(0, 0, 10, 5, 0.25f, 0xFFFFFFFF);  // nearer than anything the frames drew
  q->Issue(D3DISSUE_END);
  device->EndScene();
  DWORD samples = 0;
  while (q->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH) == S_FALSE) {}
  EXPECT_EQ(samples, 50u);
  q->Release();
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  frame(0xFF00FF00, 0);

  XUnmapWindow(cover.display, cover.id);
  XSync(cover.display, False);
  // Once shown, frames show the kept target as drawn while covered and this frame's own.
  unsigned long left = 0, right = 0;
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    frame(0xFFFFFF00, 0);
    XSync(window.display, False);
    XImage* img = XGetImage(window.display, window.id, 0, 0, W, H, AllPlanes, ZPixmap);
    if (!img) return false;
    left = XGetPixel(img, 5, 5), right = XGetPixel(img, W - 5, 5);
    XDestroyImage(img);
    return Near(static_cast<DWORD>(left), 0xFF00FF, 0) && Near(static_cast<DWORD>(right), 0xFFFF00, 0);
  })) << std::hex << left << " " << right;
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[5 * W + 5], 0xFF00FF, 0));
  EXPECT_TRUE(Near(px[5 * W + W - 5], 0xFFFF00, 0));
  platform::CountGLDraws(device, false);
  device->SetRenderTarget(0, back);
  device->SetDepthStencilSurface(depth);
  depth->Release();
  perFrameLevel->Release();
  keptLevel->Release();
  perFrame->Release();
  kept->Release();
}

// A target cleared each frame in every channel its format stores holds nothing from the frame
// before, so while covered its work is dropped; one whose clear leaves a stored channel is kept.
TEST_F(GLDevice, CoveredFramesDropATargetClearedInEveryChannelItsFormatStores) {
  struct Case {
    D3DFORMAT format;
    DWORD writeMask;
    std::uint64_t coveredDraws;  // in one covered frame
  };
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, 15, 0},
      {D3DFMT_X8R8G8B8, 7, 0},  // no alpha to leave behind
      {D3DFMT_R16F, 1, 0},
      {D3DFMT_A8R8G8B8, 7, 1},  // its alpha carries over
  };
  IDirect3DSurface9* depth;
  device->GetDepthStencilSurface(&depth);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", write mask " << c.writeMask);
    IDirect3DTexture9* target;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, c.format, D3DPOOL_DEFAULT, &target, nullptr), D3D_OK);
    IDirect3DSurface9* level;
    target->GetSurfaceLevel(0, &level);
    auto frame = [&] {
      device->BeginScene();
      device->SetRenderTarget(0, level);
      device->SetDepthStencilSurface(nullptr);
      device->SetRenderState(D3DRS_COLORWRITEENABLE, c.writeMask);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1.f, 0);
      device->SetTexture(0, nullptr);
      Quad(0, 0, 4, 8, 0, 0xFF808080);
      device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
      device->SetRenderTarget(0, back);
      device->SetDepthStencilSurface(depth);
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
      device->SetTexture(0, target);
      Quad(0, 0, W, H, 0.5f, 0xFFFFFFFF);
      device->SetTexture(0, nullptr);
      device->EndScene();
      ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    };
    frame();
    frame();
    {
      TestWindow cover(0, 0, W + 10, H + 10);
      platform::CountGLDraws(device, true);
      std::uint64_t drawn = 0;
      // The layer hears of the cover at a present; the frames then settle on what they must draw.
      EXPECT_TRUE(fbtest::WaitUntil([&] {
        const std::uint64_t before = platform::CountedGLDraws(device).draws;
        frame();
        drawn = platform::CountedGLDraws(device).draws - before;
        return drawn == c.coveredDraws;
      })) << drawn << " draws in a covered frame";
      platform::CountGLDraws(device, false);
    }
    level->Release();
    target->Release();
  }
  device->SetRenderTarget(0, back);
  device->SetDepthStencilSurface(depth);
  depth->Release();
}
