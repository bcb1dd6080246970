// A draw sends only what changed since the last one: each case draws into the left half,
// changes one thing (or does other work on the device), draws into the right half without a
// clear between, and both halves must show what the states say.

#include "GLDevice.h"
#include "Platform/D3D9ShaderCode.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Table-driven tests of a D3D9 device on GL. Each entry built by Cases() is a set of callbacks
// plus two expected colours, and the single test body runs them in a fixed order: set-up, draw,
// change, draw, then one read of the back buffer. The callbacks receive the fixture by reference
// and pass textures, buffers, targets and shaders to one another through its fields. Objects
// handed to Keep are released in TearDown; a callback that releases one earlier must take it off
// that list first. The back buffer is treated as 64 x 48, with one probe at the centre of each
// 32-pixel half.
constexpr DWORD kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// Member order must follow kClipFVF: position, then diffuse. There is no w, so these vertices pass
// through the world, view and projection matrices, unlike the screen vertices.
struct ClipVertex {
  float x, y, z;
  D3DCOLOR color;
};
constexpr DWORD kClipFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// Position then normal, with no colour, so lighting takes its colours from the material.
struct LitVertex {
  float x, y, z, nx, ny, nz;
};

// Case names the fixture in its callback types, and the fixture derives from a template over Case,
// so one of the two has to be declared ahead.
struct Changes;

// One scenario. Only setup may be empty, since the test checks it before calling; draw and change
// are called unchecked, and an empty std::function throws. The test runs draw twice, so it must
// depend only on side and on device state.
struct Case {
  const char* name;
  std::function<void(Changes&)> setup;            // before the first draw
  std::function<void(Changes&, int side)> draw;   // side 0: left half, 1: right half
  std::function<void(Changes&)> change;           // between the draws
  // Different values mean the change must reach the second draw; equal values mostly mean that the
  // work in between must leave the drawing state as it was.
  DWORD left, right;                              // what the middle of each half shows
  int tolerance = 1;
};

struct Changes : GLDevice, ::testing::WithParamInterface<Case> {
  // Holds one reference per entry, given back in TearDown. The typed pointers below own nothing
  // themselves; they only let a later callback find an object.
  std::vector<IUnknown*> kept;
  IDirect3DTexture9* tex = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib[2]{};
  IDirect3DSurface9* target[2]{};  // 16 x 16 render targets
  IDirect3DPixelShader9* ps[2]{};
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DVertexDeclaration9* decl[2]{};

  void TearDown() override {
    // Runs before the base teardown, so these objects do not outlast what that takes down. Entries
    // must not be null.
    for (IUnknown* u : kept) u->Release();
    GLDevice::TearDown();
  }
  template <class T>
  T* Keep(T* object) {
    // Takes over the caller's reference without adding one, so an object goes in once per
    // reference. Returning the pointer lets creation, keeping and binding be nested in one
    // expression.
    kept.push_back(object);
    return object;
  }

  // A 2 x 2 texture of one colour.
  IDirect3DTexture9* Texture(DWORD color) {
    IDirect3DTexture9* t = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    Fill(t, color);
    return t;
  }
  static void Fill(IDirect3DTexture9* t, DWORD color) {
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    // Pitch is in bytes and may exceed the 8 bytes of a row, so the row address is computed on a
    // char pointer before the cast to DWORD.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = color;
    t->UnlockRect(0);
  }
  // SELECTARG1 passes the texel through alone, so the vertex colour does not tint the result.
  void TextureStage(IDirect3DBaseTexture9* t) {
    device->SetTexture(0, t);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  }
  // Stage 0 hands on the vertex colour and its alpha; the blend and alpha test cases without
  // shaders depend on that alpha.
  void DiffuseStage() {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }

  // Screen quads of a half, with texture coordinates u, v at every corner when given.
  void Half(int side, D3DCOLOR c = kGreen) { Quad(side * 32.f, 0, side * 32.f + 32, 48, 0.5f, c); }
  void HalfAt(int side, float u, float v) {
    // D3D9 puts pixel centres at whole coordinates, so edges move back by half a pixel to cover
    // whole pixels: side 1 spans 31.5 to 63.5, which is columns 32 to 63.
    float l = side * 32.f - .5f, r = l + 32;
    ScreenVertex q[4] = {{l, -.5f, .5f, 1, kGreen, u, v}, {r, -.5f, .5f, 1, kGreen, u, v},
                         {l, 47.5f, .5f, 1, kGreen, u, v}, {r, 47.5f, .5f, 1, kGreen, u, v}};
    device->SetFVF(kScreenFVF);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(ScreenVertex)), D3D_OK);
  }
  // A strip along the bottom rows, away from the probed middle.
  void Strip(D3DCOLOR c) { Quad(0, 44, 64, 48, 0.5f, c); }
  // A quad over a half of clip space.
  void ClipHalf(int side) {
    // Side 0 spans x from -1 to 0 and side 1 from 0 to 1. These are clip positions only while the
    // matrices are identity.
    float l = side - 1.f, r = l + 1;
    ClipVertex q[4] = {{l, 1, .5f, kGreen}, {r, 1, .5f, kGreen}, {l, -1, .5f, kGreen}, {r, -1, .5f, kGreen}};
    device->SetFVF(kClipFVF);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof q[0]), D3D_OK);
  }
  // A quad over the bottom rows of clip space.
  void ClipStrip() {
    // On 48 rows, y = -0.85 falls at row 44.4, so the strip stays clear of the probes in row 24.
    ClipVertex q[4] = {{-1, -.85f, .5f, kRed}, {1, -.85f, .5f, kRed}, {-1, -1, .5f, kRed}, {1, -1, .5f, kRed}};
    device->SetFVF(kClipFVF);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof q[0]), D3D_OK);
  }

  // A buffer of screen quads, 4 vertices each, in the halves and colours given.
  IDirect3DVertexBuffer9* Quads(std::vector<std::pair<int, D3DCOLOR>> quads, DWORD usage = 0,
                                D3DPOOL pool = D3DPOOL_MANAGED) {
    IDirect3DVertexBuffer9* b = nullptr;
    // Four vertices per pair, so pair k starts at vertex 4k. The draw callbacks and stream offsets
    // count on this.
    EXPECT_EQ(device->CreateVertexBuffer(static_cast<UINT>(quads.size() * 4 * sizeof(ScreenVertex)), usage, kScreenFVF,
                                         pool, &b, nullptr),
              D3D_OK);
    Write(b, quads, 0);
    return b;
  }
  // Rewrites from the start of the buffer, which must have room for four vertices per pair. With
  // D3DLOCK_DISCARD the old contents are lost, so a caller has to supply every quad it will draw.
  static void Write(IDirect3DVertexBuffer9* b, const std::vector<std::pair<int, D3DCOLOR>>& quads, DWORD flags) {
    ScreenVertex* v;
    b->Lock(0, 0, reinterpret_cast<void**>(&v), flags);
    for (const auto& [side, c] : quads) {
      float l = side * 32.f - .5f, r = l + 32;
      *v++ = {l, -.5f, .5f, 1, c, 0, 0};
      *v++ = {r, -.5f, .5f, 1, c, 1, 0};
      *v++ = {l, 47.5f, .5f, 1, c, 0, 1};
      *v++ = {r, 47.5f, .5f, 1, c, 1, 1};
    }
    b->Unlock();
  }
  // The offset is in bytes. With quads red left, red right, green right and an offset of four
  // vertices, a draw from vertex 4 reads the third quad instead of the second, so the right half
  // turns green.
  void Stream(IDirect3DVertexBuffer9* b, UINT offset = 0) {
    device->SetFVF(kScreenFVF);
    device->SetStreamSource(0, b, offset, sizeof(ScreenVertex));
  }
  // Four consecutive 16-bit indices in 8 bytes: first = 4 gives 4, 5, 6, 7, one strip quad.
  IDirect3DIndexBuffer9* Indices(WORD first) {
    IDirect3DIndexBuffer9* b = nullptr;
    EXPECT_EQ(device->CreateIndexBuffer(8, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &b, nullptr), D3D_OK);
    WORD* i;
    b->Lock(0, 0, reinterpret_cast<void**>(&i), 0);
    for (WORD k = 0; k < 4; ++k) i[k] = static_cast<WORD>(first + k);
    b->Unlock();
    return b;
  }
  IDirect3DSurface9* Target() {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr), D3D_OK);
    return s;
  }
  // Shaders in the layer's own function format: the vertex one passes clip positions on, the
  // pixel ones show register c0, the second with its channels turned.
  void Shaders() {
    platform::ShaderCode v;
    v.version = 0xFFFE0200;
    // Ties the declaration's POSITION 0 element to the GLSL input; the name must match the one in
    // the source below.
    v.attributes = {{D3DDECLUSAGE_POSITION, 0, "fb_in_pos"}};
    v.glsl = "in vec4 fb_in_pos;\nvoid fb_main() { fb_pos = fb_in_pos; }\n";
    ASSERT_EQ(device->CreateVertexShader(platform::EncodeShaderCode(v).data(), &vs), D3D_OK);
    Keep(vs);
    // The turned channels make the two shaders tell apart: with c0 green, (0, 1, 0, 1), the second
    // one gives (1, 0, 0, 1), red.
    const char* bodies[2] = {"void fb_main() { fb_color = fb_pc[0]; }\n", "void fb_main() { fb_color = fb_pc[0].gbra; }\n"};
    for (int i = 0; i < 2; ++i) {
      platform::ShaderCode p;
      p.version = 0xFFFF0200;
      p.bank = 1;
      p.glsl = bodies[i];
      ASSERT_EQ(device->CreatePixelShader(platform::EncodeShaderCode(p).data(), &ps[i]), D3D_OK);
      Keep(ps[i]);
    }
  }
  // Splits 0xAARRGGBB into floats and sets alpha to 1 whatever the colour holds, so a case that
  // needs another alpha writes the register itself.
  void Constant(DWORD color) {
    const float c[4] = {((color >> 16) & 255) / 255.f, ((color >> 8) & 255) / 255.f, (color & 255) / 255.f, 1};
    device->SetPixelShaderConstantF(0, c, 1);
  }
  // D3D multiplies row vectors, so the translation sits in the fourth row. Shift(1) carries x from
  // -1..0 to 0..1, the left half onto the right.
  static D3DMATRIX Shift(float x) {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1;
    m._41 = x;
    return m;
  }
};

// The wrappers around the callbacks are needed because an ASSERT inside a lambda only leaves that
// lambda; they stop the test as well.
TEST_P(Changes, SecondDrawShowsTheChange) {
  const Case& c = GetParam();
  // With culling off, the winding of the strips does not matter.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  DiffuseStage();
  // The only clear made by the test body. Blue at a probe therefore means that nothing was drawn
  // there, and depth 1 lets the first quads pass.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlue, 1.f, 0);
  if (c.setup) {
    ASSERT_NO_FATAL_FAILURE(c.setup(*this));
  }
  device->BeginScene();
  ASSERT_NO_FATAL_FAILURE(c.draw(*this, 0));
  device->EndScene();
  // Runs outside a scene, which Present and StretchRect require.
  ASSERT_NO_FATAL_FAILURE(c.change(*this));
  device->BeginScene();
  ASSERT_NO_FATAL_FAILURE(c.draw(*this, 1));
  device->EndScene();
  // Both halves are read only now, so the left probe also shows whether the change or the second
  // draw spoiled the first result.
  auto px = Read(device, back);
  EXPECT_TRUE(Near(px[24 * W + 16], c.left, c.tolerance)) << std::hex << px[24 * W + 16];
  EXPECT_TRUE(Near(px[24 * W + 48], c.right, c.tolerance)) << std::hex << px[24 * W + 48];
  Save(px, W, H, (std::string("change-") + c.name + ".ppm").c_str());
}

// Entries list name, setup, draw, change, left, right and, where the default will not do,
// tolerance. Lambdas that use other lambdas capture them by value, since the table outlives this
// function.
std::vector<Case> Cases() {
  auto half = [](Changes& f, int side) { f.Half(side); };
  auto texturedHalf = [](Changes& f, int side) { f.Half(side, 0xFFFFFFFF); };
  // Binds nothing itself, so it shows whether the stream, format and declaration set earlier still
  // hold. Side 1 starts at vertex 4, the second quad.
  auto fromBuffer = [](Changes& f, int side) {
    ASSERT_EQ(f.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, side * 4, 2), D3D_OK);
  };
  auto redTexture = [](Changes& f) { f.TextureStage(f.tex = f.Keep(f.Texture(kRed))); };
  auto clipHalf = [](Changes& f, int side) { f.ClipHalf(side); };
  auto leftClipHalf = [](Changes& f, int) { f.ClipHalf(0); };  // moved by the world matrix
  // The texture is blue so that a texel sampled in place of the border cannot pass for red or
  // green.
  auto redBorder = [](Changes& f) {
    f.TextureStage(f.tex = f.Keep(f.Texture(kBlue)));
    f.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    f.device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
    f.device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, kRed);
  };
  // 2.5 lies outside 0..1 on both axes, so every sample takes the border colour.
  auto outside = [](Changes& f, int side) { f.HalfAt(side, 2.5f, 2.5f); };
  auto shaders = [](Changes& f) {
    f.Shaders();
    f.device->SetVertexShader(f.vs);
    f.device->SetPixelShader(f.ps[0]);
    f.Constant(kRed);
  };
  // Green at a quarter alpha, under a reference of one half the test refuses.
  auto quarterGreenShaders = [shaders](Changes& f) {
    shaders(f);
    const float c[4] = {0, 1, 0, 0.25f};
    f.device->SetPixelShaderConstantF(0, c, 1);
    // Sets the reference and function but not the enable bit, which each case controls. A quarter
    // is about 0x40, below 0x80: GREATEREQUAL refuses it and LESS lets it through.
    f.device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    f.device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  };
  auto lit = [](Changes& f) {
    f.device->SetRenderState(D3DRS_LIGHTING, TRUE);
    // White ambient times the material's red ambient gives red with no light enabled; the zeroed
    // material adds nothing else.
    f.device->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    D3DMATERIAL9 m{};
    m.Ambient = {1, 0, 0, 1};
    f.device->SetMaterial(&m);
  };
  auto litHalf = [](Changes& f, int side) {
    float l = side - 1.f, r = l + 1;
    // The normals point to -z, straight against a light travelling along +z, so its diffuse term
    // is at full strength.
    LitVertex q[4] = {{l, 1, .5f, 0, 0, -1}, {r, 1, .5f, 0, 0, -1}, {l, -1, .5f, 0, 0, -1}, {r, -1, .5f, 0, 0, -1}};
    f.device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof q[0]), D3D_OK);
  };
  return {
      {"TextureLockedAgain", redTexture, texturedHalf, [](Changes& f) { Changes::Fill(f.tex, kGreen); }, kRed, kGreen},
      // Making a texture binds it for its set-up: not on a unit a draw samples.
      {"TextureMadeWhileOneIsBound", redTexture, texturedHalf, [](Changes& f) { f.Keep(f.Texture(kGreen)); }, kRed,
       kRed},
      // The stage then reads white, which another program does.
      {"TextureRemoved", redTexture, texturedHalf, [](Changes& f) { f.device->SetTexture(0, nullptr); }, kRed,
       0xFFFFFF},
      {"TextureReleasedAndAnotherMade", redTexture, texturedHalf,
       [](Changes& f) {
         // Unbound first, then taken off the kept list so that TearDown does not release it a
         // second time. The new texture may reuse the old address or GL name, so neither proves
         // that the binding is unchanged.
         f.device->SetTexture(0, nullptr);
         f.kept.erase(std::find(f.kept.begin(), f.kept.end(), f.tex));
         f.tex->Release();
         f.TextureStage(f.Keep(f.Texture(kGreen)));
       },
       kRed, kGreen},
      // Present takes texture units 0 and 1 for the frame and the gamma table.
      {"TwoStagesAcrossPresent",
       [](Changes& f) {
         // Yellow times cyan is green, so losing either texture shows: only yellow or only cyan
         // would remain.
         f.TextureStage(f.Keep(f.Texture(0xFFFFFF00)));
         f.device->SetTexture(1, f.Keep(f.Texture(0xFF00FFFF)));
         f.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
         // Screen vertices carry one set of texture coordinates, so stage 1 has to share set 0.
         f.device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
         D3DGAMMARAMP ramp;
         // A reversed ramp: entry 0 is 65535 and entry 255 is 65535 - 255 * 257 = 0. It applies to
         // the frame shown, not to the back buffer, so the probes still expect green. The left
         // probe also needs the back buffer's contents to survive Present.
         for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(65535 - i * 257);
         f.device->SetGammaRamp(0, 0, &ramp);
       },
       texturedHalf, [](Changes& f) { f.device->Present(nullptr, nullptr, nullptr, nullptr); }, kGreen, kGreen},
      // A filtered stretch of a part of a surface copies the part to a texture of its own first.
      {"TwoStagesAcrossFilteredPartStretch",
       [](Changes& f) {
         f.TextureStage(f.Keep(f.Texture(0xFFFFFF00)));
         f.device->SetTexture(1, f.Keep(f.Texture(0xFF00FFFF)));
         f.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
         f.device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
         f.target[0] = f.Keep(f.Target());
         f.target[1] = f.Keep(f.Target());
         // Red exposes a copy left bound: on unit 0, red times cyan is black; on unit 1, yellow
         // times red is red.
         f.device->ColorFill(f.target[0], nullptr, kRed);
       },
       texturedHalf,
       [](Changes& f) {
         RECT part{0, 0, 8, 8};
         ASSERT_EQ(f.device->StretchRect(f.target[0], &part, f.target[1], nullptr, D3DTEXF_LINEAR), D3D_OK);
       },
       kGreen, kGreen},
      {"VertexBufferDiscardedAndRefilled",
       [](Changes& f) { f.Stream(f.vb = f.Keep(f.Quads({{0, kRed}, {1, kRed}}, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                         D3DPOOL_DEFAULT))); },
       fromBuffer, [](Changes& f) { Changes::Write(f.vb, {{0, kGreen}, {1, kGreen}}, D3DLOCK_DISCARD); }, kRed, kGreen},
      {"VertexBufferReleasedAndAnotherBound", [](Changes& f) { f.Stream(f.vb = f.Quads({{0, kRed}, {1, kRed}})); },
       fromBuffer,
       [](Changes& f) {
         // This buffer was never passed to Keep, so it is released by hand here, after unbinding.
         // Its replacement is kept but not stored in vb.
         f.device->SetStreamSource(0, nullptr, 0, 0);
         f.vb->Release();
         f.Stream(f.Keep(f.Quads({{0, kGreen}, {1, kGreen}})));
       },
       kRed, kGreen},
      {"StreamOffsetMoved", [](Changes& f) { f.Stream(f.vb = f.Keep(f.Quads({{0, kRed}, {1, kRed}, {1, kGreen}}))); },
       fromBuffer, [](Changes& f) { f.Stream(f.vb, 4 * sizeof(ScreenVertex)); }, kRed, kGreen},
      {"IndexBufferSwapped",
       [](Changes& f) {
         // The third quad covers the right half again in green, and only the second index buffer
         // reaches it.
         f.Stream(f.vb = f.Keep(f.Quads({{0, kRed}, {1, kRed}, {1, kGreen}})));
         f.ib[0] = f.Keep(f.Indices(0));
         f.ib[1] = f.Keep(f.Indices(4));
         f.device->SetIndices(f.ib[0]);
       },
       [](Changes& f, int side) {
         // The base vertex adds side * 4 to each index. On side 1 the first buffer gives vertices
         // 4 to 7, red, and the second gives 8 to 11, green.
         ASSERT_EQ(f.device->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, side * 4, 0, 8, 0, 2), D3D_OK);
       },
       [](Changes& f) { f.device->SetIndices(f.ib[1]); }, kRed, kGreen},
      // An UP draw takes the vertex attributes and unbinds stream 0.
      {"StreamDrawAfterUPDraw", [](Changes& f) { f.Stream(f.vb = f.Keep(f.Quads({{0, kGreen}, {1, kGreen}}))); },
       fromBuffer,
       [](Changes& f) {
         f.Strip(kRed);
         // The same buffer, offset and stride as before, yet the call must take effect because the
         // UP draw cleared the stream.
         f.Stream(f.vb);
       },
       kGreen, kGreen},
      {"DeclarationChanged",
       [](Changes& f) {
         // Both colours sit in each vertex, at bytes 16 and 20. The buffer stays bound and only
         // the declaration chooses which one is read.
         struct V {
           float x, y, z, w;
           D3DCOLOR c0, c1;
         };
         ASSERT_EQ(f.device->CreateVertexBuffer(8 * sizeof(V), 0, 0, D3DPOOL_MANAGED, &f.vb, nullptr), D3D_OK);
         f.Keep(f.vb);
         V* v;
         f.vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
         for (int side = 0; side < 2; ++side) {
           float l = side * 32.f - .5f, r = l + 32;
           *v++ = {l, -.5f, .5f, 1, kRed, kGreen};
           *v++ = {r, -.5f, .5f, 1, kRed, kGreen};
           *v++ = {l, 47.5f, .5f, 1, kRed, kGreen};
           *v++ = {r, 47.5f, .5f, 1, kRed, kGreen};
         }
         f.vb->Unlock();
         f.device->SetStreamSource(0, f.vb, 0, sizeof(V));
         for (int i = 0; i < 2; ++i) {
           const D3DVERTEXELEMENT9 e[] = {
               {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
               {0, static_cast<WORD>(16 + 4 * i), D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
               D3DDECL_END()};
           ASSERT_EQ(f.device->CreateVertexDeclaration(e, &f.decl[i]), D3D_OK);
           f.Keep(f.decl[i]);
         }
         f.device->SetVertexDeclaration(f.decl[0]);
       },
       fromBuffer, [](Changes& f) { f.device->SetVertexDeclaration(f.decl[1]); }, kRed, kGreen},
      {"BlendTurnedOn",
       [](Changes& f) {
         // The factors are set while blending is off, so the change is the enable bit alone. Alpha
         // 0x80 then mixes about half green with half of the blue background, 0x00807F, with a
         // tolerance of 2 for rounding.
         f.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
         f.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
       },
       [](Changes& f, int side) { f.Half(side, 0x8000FF00); },
       [](Changes& f) { f.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE); }, 0x00FF00, 0x00807F, 2},
      {"AlphaTestTurnedOn",
       [](Changes& f) {
         // The quad's alpha of 0x40 is below the reference, so once the test is on nothing is
         // written and the right half keeps the blue clear.
         f.device->SetRenderState(D3DRS_ALPHAREF, 0x80);
         f.device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
       },
       [](Changes& f, int side) { f.Half(side, 0x4000FF00); },
       [](Changes& f) { f.device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE); }, kGreen, kBlue},
      {"DepthWritesTurnedOff", nullptr,
       [](Changes& f, int side) {
         // With depth writes on, this quad stores 0.5 and the one at 0.7 fails. With them off,
         // depth stays at 1 and the second quad covers the first.
         f.Quad(side * 32.f, 0, side * 32.f + 32, 48, 0.5f, kRed);
         f.Quad(side * 32.f, 0, side * 32.f + 32, 48, 0.7f, kGreen);  // behind: shows only where no depth was written
       },
       [](Changes& f) { f.device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE); }, kRed, kGreen},
      // Filling another surface sets GL's own colour mask and scissor.
      {"ColourMaskAfterColorFill",
       [](Changes& f) {
         f.target[0] = f.Keep(f.Target());
         // White drawn through a red-only mask over blue gives magenta, 0xFF00FF; a mask left open
         // by the fill would give white.
         f.device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
       },
       [](Changes& f, int side) { f.Half(side, 0xFFFFFFFF); },
       [](Changes& f) { f.device->ColorFill(f.target[0], nullptr, kGreen); }, 0xFF00FF, 0xFF00FF},
      {"ScissorAfterStretchRect",
       [](Changes& f) {
         f.target[0] = f.Keep(f.Target());
         f.target[1] = f.Keep(f.Target());
         // Only rows 0 to 19 may be drawn, so the probes in row 24 stay blue unless the scissor is
         // lost.
         RECT s{0, 0, 64, 20};
         f.device->SetScissorRect(&s);
         f.device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
       },
       half,
       [](Changes& f) { f.device->StretchRect(f.target[0], nullptr, f.target[1], nullptr, D3DTEXF_LINEAR); },
       kBlue, kBlue},
      {"ScissorAfterClear",
       [](Changes& f) {
         // The change clears to the blue already there, so only a scissor lost by that clear can
         // alter the right probe.
         RECT s{0, 0, 64, 20};
         f.device->SetScissorRect(&s);
         f.device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
       },
       half, [](Changes& f) { f.device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.f, 0); }, kBlue, kBlue},
      // The transparency-supersampling switch some drivers read from render state 181 is
      // taken and changes nothing drawn.
      {"TransparencySupersamplingSwitch", nullptr, texturedHalf,
       [](Changes& f) {
         ASSERT_EQ(f.device->SetRenderState(D3DRS_ADAPTIVETESS_Y, 0x41415353), D3D_OK);
         // Starts at 0, so a read that stores nothing fails the comparison.
         DWORD value = 0;
         f.device->GetRenderState(D3DRS_ADAPTIVETESS_Y, &value);
         EXPECT_EQ(value, 0x41415353u);
       },
       0xFFFFFFFF, 0xFFFFFFFF},
      // Reading a render target binds it to a framebuffer of its own.
      {"DrawAfterReadingAnotherTarget", [](Changes& f) { f.target[0] = f.Keep(f.Target()); }, half,
       [](Changes& f) { Read(f.device, f.target[0]); }, kGreen, kGreen},
      {"RenderTargetSwitchedAndBack", [](Changes& f) { f.target[0] = f.Keep(f.Target()); }, half,
       [](Changes& f) {
         // The getter adds a reference, given back once the surface is bound again.
         IDirect3DSurface9* depth = nullptr;
         f.device->GetDepthStencilSurface(&depth);
         f.device->SetRenderTarget(0, f.target[0]);
         f.device->SetDepthStencilSurface(nullptr);
         // Were the switch not in effect, this clear would turn the left half of the back buffer
         // red.
         f.device->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.f, 0);
         f.Quad(0, 0, 16, 16, 0.5f, kRed);
         // In D3D9, setting target 0 resets the viewport to the whole surface, so the next draw
         // can reach the right half again.
         f.device->SetRenderTarget(0, f.back);
         f.device->SetDepthStencilSurface(depth);
         depth->Release();
       },
       kGreen, kGreen},
      {"WorldMatrixMoved", nullptr, leftClipHalf,
       [](Changes& f) {
         // The vertices are the same in both draws; with a stale matrix the second quad would land
         // on the left and leave the right half blue.
         D3DMATRIX m = Changes::Shift(1);
         f.device->SetTransform(D3DTS_WORLD, &m);
       },
       kGreen, kGreen},
      {"ViewportMoved",
       [](Changes& f) {
         // The quad fills clip space, so the viewport alone places it: columns 0 to 31 first, 32
         // to 63 after the change.
         D3DVIEWPORT9 v{0, 0, 32, 48, 0, 1};
         f.device->SetViewport(&v);
       },
       [](Changes& f, int) {
         ClipVertex q[4] = {{-1, 1, .5f, kGreen}, {1, 1, .5f, kGreen}, {-1, -1, .5f, kGreen}, {1, -1, .5f, kGreen}};
         f.device->SetFVF(kClipFVF);
         ASSERT_EQ(f.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof q[0]), D3D_OK);
       },
       [](Changes& f) {
         D3DVIEWPORT9 v{32, 0, 32, 48, 0, 1};
         f.device->SetViewport(&v);
       },
       kGreen, kGreen},
      {"StageArgumentChanged", [](Changes& f) { f.device->SetRenderState(D3DRS_TEXTUREFACTOR, kRed); }, half,
       [](Changes& f) { f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR); }, kGreen, kRed},
      {"TextureFactorChanged",
       [](Changes& f) {
         // Here the argument stays and its value changes; StageArgumentChanged keeps the value and
         // changes the argument.
         f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
         f.device->SetRenderState(D3DRS_TEXTUREFACTOR, kRed);
       },
       half, [](Changes& f) { f.device->SetRenderState(D3DRS_TEXTUREFACTOR, kGreen); }, kRed, kGreen},
      {"MaterialChanged", lit, litHalf,
       [](Changes& f) {
         D3DMATERIAL9 m{};
         m.Ambient = {0, 1, 0, 1};
         f.device->SetMaterial(&m);
       },
       kRed, kGreen},
      {"LightTurnedOn",
       [](Changes& f) {
         f.device->SetRenderState(D3DRS_LIGHTING, TRUE);
         D3DMATERIAL9 m{};
         m.Diffuse = {1, 1, 1, 1};
         f.device->SetMaterial(&m);
         D3DLIGHT9 l{};
         l.Type = D3DLIGHT_DIRECTIONAL;
         l.Diffuse = {0, 1, 0, 1};
         l.Direction = {0, 0, 1};
         f.device->SetLight(0, &l);
         // The light is fully described but off, and ambient is 0 by default, so the left half is
         // black. Enabling it gives white material times green light.
         f.device->LightEnable(0, FALSE);
       },
       litHalf, [](Changes& f) { f.device->LightEnable(0, TRUE); }, 0x000000, kGreen},
      {"BorderColourChanged", redBorder, outside,
       [](Changes& f) { f.device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, kGreen); }, kRed, kGreen},
      // A sampler state set while its slot holds no texture applies once one is set, draws
      // between or not.
      {"SamplerStateSetWithoutTexture", redBorder, outside,
       [](Changes& f) {
         f.device->SetTexture(0, nullptr);
         f.device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, kGreen);
         // This draw runs with the slot empty, so it must not use up the pending border colour
         // before the texture returns.
         f.Strip(kRed);
         f.device->SetTexture(0, f.tex);
       },
       kRed, kGreen},
      // A plane left on the device clips nothing once its enable bit is off.
      {"ClipPlaneTurnedOffUnderShaders",
       [shaders](Changes& f) {
         shaders(f);
         const float everything[4] = {0, 0, 0, -1};  // in clip space: -w < 0 everywhere
         f.device->SetClipPlane(0, everything);
         f.device->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
       },
       clipHalf,
       [](Changes& f) {
         f.device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
         // A new colour as well, so the right half proves that the second draw got through.
         f.Constant(kGreen);
       },
       kBlue, kGreen},
      {"PixelConstantChanged", shaders, clipHalf, [](Changes& f) { f.Constant(kGreen); }, kRed, kGreen},
      // Only a program that tests alpha discards: turning the test on or off changes programs.
      {"AlphaTestTurnedOnUnderShaders", quarterGreenShaders, clipHalf,
       [](Changes& f) { f.device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE); }, kGreen, kBlue},
      {"AlphaTestTurnedOffUnderShaders",
       [quarterGreenShaders](Changes& f) {
         quarterGreenShaders(f);
         // The test is on from the start, so the left quad is refused and blue remains.
         f.device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
       },
       clipHalf, [](Changes& f) { f.device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE); }, kBlue, kGreen},
      {"AlphaFunctionChangedUnderShaders",
       [quarterGreenShaders](Changes& f) {
         quarterGreenShaders(f);
         // The test stays on for both draws; only the comparison changes, from one that refuses a
         // quarter to one that accepts it.
         f.device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
       },
       clipHalf, [](Changes& f) { f.device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_LESS); }, kBlue, kGreen},
      // Uniforms live in each GL program: a register written while another program drew
      // reaches the first one when it draws again.
      {"PixelConstantChangedUnderAnotherShader", shaders, clipHalf,
       [](Changes& f) {
         f.device->SetPixelShader(f.ps[1]);
         f.Constant(kGreen);
         // The strip makes the second program really draw with the new c0. The register is not
         // written again after switching back, so the first program has to pick it up by itself.
         f.ClipStrip();
         f.device->SetPixelShader(f.ps[0]);
       },
       kRed, kGreen},
      {"WorldMovedWhileShadersDrew", nullptr, leftClipHalf,
       [](Changes& f) {
         f.Shaders();
         f.device->SetVertexShader(f.vs);
         f.device->SetPixelShader(f.ps[0]);
         f.Constant(kRed);
         D3DMATRIX m = Changes::Shift(1);
         f.device->SetTransform(D3DTS_WORLD, &m);
         // The vertex shader ignores the world matrix, so this draw must not mark the move as
         // dealt with; the fixed-function draw that follows still needs it.
         f.ClipStrip();
         f.device->SetVertexShader(nullptr);
         f.device->SetPixelShader(nullptr);
       },
       kGreen, kGreen},
  };
}

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Case; failures
// then show the name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Cases() runs while tests are being registered, before any fixture exists, so the device may be
// touched only inside the callbacks. Names become test names and must be unique, made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(GLDraws, Changes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
