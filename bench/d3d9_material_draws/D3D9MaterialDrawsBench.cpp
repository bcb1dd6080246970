// A frame shaped like the landscape's at 1280 x 720: 3,000 draws of small patches,
// each with its own world matrix in c0..c3, one of 40 textures on sampler 0 and a light map on
// sampler 1, one of 6 HLSL shader pairs, one of 3 vertex buffer pairs (position, normal, uv on
// stream 0; tangent on stream 1), with blending and the alpha test toggling. Through the
// Direct3D layer, and as plain GL with the same buffers, programs and per-draw changes written
// the straightforward way, in turns, 40 rounds of 3 frames a side. Prints both times and the
// median of the rounds' ratios last.

#include "BenchDevice.h"
#include "BenchInterleave.h"
#include "Platform/D3D9Testing.h"
#include "Platform/D3DX9.h"

// Must come before glcorearb.h, which declares the GL functions called directly below only when
// this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kWidth = 1280, kHeight = 720, kDraws = 3000, kRounds = 40, kFrames = 3;  // frames a side a round
constexpr int kTextures = 40, kPairs = 6, kSets = 3, kGrid = 4;  // kGrid x kGrid quads a patch
// With kGrid 4 a patch has 5 x 5 = 25 vertices and 4 x 4 x 2 = 32 triangles, so 96 indices.
constexpr int kVertices = (kGrid + 1) * (kGrid + 1), kTriangles = kGrid * kGrid * 2;

// 32 bytes without padding; the offsets 0, 12 and 24 are repeated in kElements and in the
// reference's glVertexAttribPointer calls, so a new field must be matched in both.
struct Vertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

struct Tangent {
  float x, y, z, w;
};

const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {1, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    D3DDECL_END()};

// The register numbers fix the upload layout: world takes c0..c3 per draw, and viewProj, lightDir
// and screen take c4..c9 as one block per frame. VARIANT scales the uv by 1 to 6.
const char* kVertexShader = R"(
float4x4 world : register(c0);
float4x4 viewProj : register(c4);
float4 lightDir : register(c8);
float4 screen : register(c9);
struct O { float4 pos : POSITION; float2 uv : TEXCOORD0; float2 uv1 : TEXCOORD1; float3 light : TEXCOORD2; };
O main(float3 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0, float4 t : TANGENT) {
  O o;
  float4 wp = mul(float4(pos, 1), world);
  o.pos = mul(wp, viewProj);
  float3 wn = mul(n, (float3x3)world), wt = mul(t.xyz, (float3x3)world);
  o.light = float3(dot(wn, lightDir.xyz), dot(wt, lightDir.xyz), t.w);
  o.uv = uv * (1 + VARIANT);
  o.uv1 = wp.xy * screen.xy;
  return o;
})";

// VARIANT 0 to 4 each pick a branch and 5 falls to the #else, so a seventh pair would repeat the
// last formula.
const char* kPixelShader = R"(
sampler2D base : register(s0);
sampler2D lightMap : register(s1);
float4 tint : register(c0);
float4 main(float2 uv : TEXCOORD0, float2 uv1 : TEXCOORD1, float3 l : TEXCOORD2) : COLOR {
  float4 c = tex2D(base, uv) * tex2D(lightMap, uv1);
#if VARIANT == 0
  c.rgb *= saturate(l.x);
#elif VARIANT == 1
  c.rgb *= tint.rgb;
#elif VARIANT == 2
  c.rgb = lerp(c.rgb, tint.rgb, 0.25);
#elif VARIANT == 3
  c.rgb *= 0.5 + 0.5 * l.y;
#elif VARIANT == 4
  c.a *= tint.a;
#else
  c.rgb = c.rgb * c.rgb * 2;
#endif
  return c;
})";

// Register j of a matrix is the column mul(v, M) dots v with.
struct Registers {
  float r[4][4];
};

Registers World(int i) {
  float s = 20.f + static_cast<float>(i % 5);
  return {{{s, 0, 0, static_cast<float>((i * 37) % (kWidth - 30))},
           {0, s, 0, static_cast<float>((i * 53) % (kHeight - 30))},
           {0, 0, 1, static_cast<float>(i % 100) * 0.001f},
           {0, 0, 0, 1}}};
}

// Per draw: texture, shader pair, vertex buffer pair, blending, alpha test.
int TextureOf(int i) { return (i * 7) % kTextures; }
// Runs of eight draws share a pair: 0..7 use pair 0, 8..15 pair 1, and draw 48 is back at pair 0.
int PairOf(int i) { return (i / 8) % kPairs; }
// Neighbouring draws always differ here, so the streams are rebound on each draw.
int SetOf(int i) { return i % kSets; }
bool BlendOf(int i) { return (i & 3) >= 2; }
bool AlphaTestOf(int i) { return i % 3 == 0; }

// Compiles main of src with VARIANT defined as variant and replaces tokens with the byte code. On
// failure it returns false and leaves tokens as they were.
bool Compile(const char* src, const char* profile, int variant, std::vector<DWORD>& tokens) {
  // Held in a named string because macros keeps only its c_str(), which must stay valid through
  // the compile call.
  std::string v = std::to_string(variant);
  const D3DXMACRO macros[] = {{"VARIANT", v.c_str()}, {nullptr, nullptr}};
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  HRESULT hr = D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), macros, nullptr, "main", profile, 0, &code,
                                 &errors, nullptr);
  // Tested apart from hr, so messages that come with a successful compile are printed and released
  // too.
  if (errors) {
    std::fprintf(stderr, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
    errors->Release();
  }
  if (FAILED(hr)) return false;
  auto* p = static_cast<const DWORD*>(code->GetBufferPointer());
  // GetBufferSize counts bytes, and shader tokens are four bytes each.
  tokens.assign(p, p + code->GetBufferSize() / 4);
  code->Release();
  return true;
}

// Writes each mip level directly instead of scaling down level 0, so the texture must be lockable
// and 32 bits a texel.
void FillTexture(IDirect3DTexture9* t, DWORD seed) {
  for (DWORD level = 0; level < t->GetLevelCount(); ++level) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(level, &d);
    D3DLOCKED_RECT lr;
    t->LockRect(level, &lr, nullptr, 0);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x) {
        DWORD c = (x * 13 + y * 7 + seed * 29) & 255;
        // Rows are stepped by Pitch in bytes, which may exceed Width * 4. With seed 1, texel (2,
        // 3) has c = 26 + 21 + 29 = 76, giving red 76, green 126, blue 179 and, as 2 ^ 3 is odd,
        // alpha 0xC0 instead of 0x80.
        reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] =
            0x80000000u | c << 16 | ((c + seed * 50) & 255) << 8 | ((255 - c) & 255) | ((x ^ y) & 1) << 30;
      }
    t->UnlockRect(level);
  }
}

}  // namespace

int main() {
  Display* display = bench::OpenDisplay();
  if (!display) return 1;
  Window window = bench::MapWindow(display, kWidth, kHeight);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device =
      bench::CreateWindowedDevice(d3d, window, kWidth, kHeight, true, D3DPRESENT_INTERVAL_DEFAULT);
  if (!device) {
    std::fprintf(stderr, "no device\n");
    return 1;
  }

  IDirect3DVertexShader9* vs[kPairs];
  IDirect3DPixelShader9* ps[kPairs];
  for (int p = 0; p < kPairs; ++p) {
    std::vector<DWORD> v, f;
    // The pair's index is its VARIANT, and PairOf later picks pairs by the same index.
    if (!Compile(kVertexShader, "vs_2_0", p, v) || !Compile(kPixelShader, "ps_2_0", p, f) ||
        FAILED(device->CreateVertexShader(v.data(), &vs[p])) || FAILED(device->CreatePixelShader(f.data(), &ps[p]))) {
      std::fprintf(stderr, "shader pair %d does not build\n", p);
      return 1;
    }
  }

  IDirect3DTexture9* textures[kTextures];
  for (int t = 0; t < kTextures; ++t) {
    // Zero levels asks for the whole chain, 64 down to 1, seven levels, which the linear mip
    // filter on sampler 0 reads.
    device->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[t], nullptr);
    FillTexture(textures[t], static_cast<DWORD>(t));
  }
  IDirect3DTexture9* lightMap;
  device->CreateTexture(128, 128, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &lightMap, nullptr);
  FillTexture(lightMap, 99);

  // Patches of kGrid x kGrid quads over 0..1, each set with its own normal and tangent tilt.
  IDirect3DVertexBuffer9 *vb[kSets], *tb[kSets];
  for (int s = 0; s < kSets; ++s) {
    device->CreateVertexBuffer(kVertices * sizeof(Vertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb[s], nullptr);
    device->CreateVertexBuffer(kVertices * sizeof(Tangent), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &tb[s], nullptr);
    Vertex* v;
    Tangent* t;
    vb[s]->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    tb[s]->Lock(0, 0, reinterpret_cast<void**>(&t), 0);
    for (int y = 0; y <= kGrid; ++y)
      for (int x = 0; x <= kGrid; ++x) {
        float fx = static_cast<float>(x) / kGrid, fy = static_cast<float>(y) / kGrid;
        v[y * (kGrid + 1) + x] = {fx, fy, 0.5f, 0.f, 0.3f * s, -1.f, fx, fy};
        t[y * (kGrid + 1) + x] = {1.f, 0.f, 0.1f * s, 1.f};
      }
    vb[s]->Unlock();
    tb[s]->Unlock();
  }
  IDirect3DIndexBuffer9* ib;
  device->CreateIndexBuffer(kTriangles * 3 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
  WORD* idx;
  ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0);
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x) {
      // Corners of one quad: a and b on row y, c and d on the next. For x 1, y 2 they are 11, 12,
      // 16 and 17, giving triangles 11, 12, 16 and 12, 17, 16, stored from index 54.
      WORD a = static_cast<WORD>(y * (kGrid + 1) + x), b = static_cast<WORD>(a + 1), c = static_cast<WORD>(a + kGrid + 1),
           d = static_cast<WORD>(c + 1);
      const WORD q[6] = {a, b, c, b, d, c};
      std::memcpy(idx + (y * kGrid + x) * 6, q, sizeof q);
    }
  ib->Unlock();
  IDirect3DVertexDeclaration9* decl;
  device->CreateVertexDeclaration(kElements, &decl);

  // Screen pixels to clip space, rows top-down; the light map spans the screen.
  const float frame[6][4] = {{2.f / kWidth, 0, 0, -1}, {0, -2.f / kHeight, 0, 1}, {0, 0, 1, 0},
                             {0, 0, 0, 1},             {0.3f, 0.5f, -0.8f, 0},   {1.f / kWidth, 1.f / kHeight, 0, 0}};
  const float tint[4] = {0.9f, 0.8f, 0.7f, 0.9f};
  // The reference repeats these states as GL calls and as its alpha uniform, so a change here
  // needs the same change there or the two sides draw different work.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Base and light map alphas are 0x80 or 0xC0, so their unfiltered product is about 64, 96 or 145
  // of 255; a reference of 96 rejects some pixels and keeps others.
  device->SetRenderState(D3DRS_ALPHAREF, 0x60);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  for (DWORD s = 0; s < 2; ++s) {
    device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(s, D3DSAMP_MIPFILTER, s == 0 ? D3DTEXF_LINEAR : D3DTEXF_NONE);
  }
  // Only the light map is clamped: its coordinates span the screen once, while sampler 0 keeps the
  // default wrap for uv scaled up to 6.
  device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  device->SetVertexDeclaration(decl);
  device->SetIndices(ib);

  platform::GLDrawInfo info[kPairs];
  // Pair and streams are set only when they change; the world, the texture and both toggles are
  // set on each draw. first is true for one warm-up frame alone.
  auto layerFrame = [&](bool first) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.f, 0);
    device->BeginScene();
    // Fills c4..c9 from frame: four viewProj columns, the light direction and the reciprocal
    // screen size. Pixel (640, 180) comes out at clip (0, 0.5).
    device->SetVertexShaderConstantF(4, &frame[0][0], 6);
    device->SetPixelShaderConstantF(0, tint, 1);
    device->SetTexture(1, lightMap);
    // -1 equals no index, so draw 0 binds both whatever the previous frame ended with.
    int pair = -1, set = -1;
    for (int i = 0; i < kDraws; ++i) {
      Registers world = World(i);
      device->SetVertexShaderConstantF(0, &world.r[0][0], 4);
      device->SetTexture(0, textures[TextureOf(i)]);
      if (PairOf(i) != pair) {
        pair = PairOf(i);
        device->SetVertexShader(vs[pair]);
        device->SetPixelShader(ps[pair]);
      }
      if (SetOf(i) != set) {
        set = SetOf(i);
        device->SetStreamSource(0, vb[set], 0, sizeof(Vertex));
        device->SetStreamSource(1, tb[set], 0, sizeof(Tangent));
      }
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, BlendOf(i));
      device->SetRenderState(D3DRS_ALPHATESTENABLE, AlphaTestOf(i));
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, kVertices, 0, kTriangles);
      // Asked right after the draw, while this pair's program is the last one used. The first 48
      // draws cover all six pairs, so info is complete after one frame, and timed frames skip the
      // query.
      if (first) info[pair] = platform::LastGLDraw(device);
    }
    device->EndScene();
    // Waits for the rendering itself, so the clock covers more than issuing the calls; the
    // reference frame ends the same way.
    glFinish();
  };

  // The first frames build the programs, upload the textures and buffers and let the driver's
  // own caches settle, so that the timed frames measure drawing alone.
  for (int f = 0; f < 3; ++f) layerFrame(f == 0);

  // The reference: the same programs, buffers and textures into the same framebuffer, in a
  // vertex array of its own.
  GLuint programs[kPairs];
  GLint vertexBank[kPairs], frameBank[kPairs], pixelBank[kPairs], alpha[kPairs], screen[kPairs];
  for (int p = 0; p < kPairs; ++p) {
    programs[p] = info[p].program;
    vertexBank[p] = info[p].bankLocation;
    // Looks up element 4 by name, so that the six vectors of frame land on c4..c9 in one call.
    frameBank[p] = glGetUniformLocation(programs[p], "fb_vc[4]");
    pixelBank[p] = glGetUniformLocation(programs[p], "fb_pc");
    alpha[p] = glGetUniformLocation(programs[p], "fb_alpha");
    screen[p] = glGetUniformLocation(programs[p], "fb_screen");
  }
  GLuint vbo[kSets], tbo[kSets], tex[kTextures];
  for (int s = 0; s < kSets; ++s) vbo[s] = platform::GLBufferName(vb[s]), tbo[s] = platform::GLBufferName(tb[s]);
  for (int t = 0; t < kTextures; ++t) tex[t] = platform::GLTextureName(textures[t]);
  GLuint vao;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  // The index buffer binding and the enabled attributes belong to the vertex array, so setting
  // them once here is enough.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, platform::GLBufferName(ib));
  for (GLuint loc : {0, 1, 4, 14}) glEnableVertexAttribArray(loc);
  // Runs untimed before the reference's turn, since the layer's turn leaves other GL state behind.
  // Texture unit 0 must be active at the end, because referenceFrame binds its textures without
  // choosing a unit.
  auto referenceState = [&] {
    glBindVertexArray(vao);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, platform::GLTextureName(lightMap));
    glActiveTexture(GL_TEXTURE0);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glViewport(0, 0, kWidth, kHeight);
  };
  auto referenceFrame = [&] {
    // Scissor and depth mask both limit glClear, so they are reset before it.
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(0.125f, 0.1875f, 0.25f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Uniform values belong to a program, so the per-frame constants go to all six.
    for (int p = 0; p < kPairs; ++p) {
      glUseProgram(programs[p]);
      glUniform4fv(frameBank[p], 6, &frame[0][0]);
      glUniform4fv(pixelBank[p], 1, tint);
      glUniform4f(screen[p], 1.f / kWidth, 1.f / kHeight, 0, 0);
    }
    int pair = -1, set = -1, texture = -1, blend = -1, test = -1;
    for (int i = 0; i < kDraws; ++i) {
      if (PairOf(i) != pair) {
        pair = PairOf(i);
        glUseProgram(programs[pair]);
        // The alpha uniform is also per program. Program 1 last drew with draw 15, test on; draws
        // 55 and 56 both have it off, so without this reset program 1 would still be testing at
        // draw 56.
        test = -1;
      }
      if (AlphaTestOf(i) != test) {
        test = AlphaTestOf(i);
        // The first component is the reference scaled to 0..1, the second the compare function,
        // with 0 for no test.
        glUniform4f(alpha[pair], 0x60 / 255.f, test ? static_cast<float>(D3DCMP_GREATEREQUAL) : 0.f, 0, 0);
      }
      Registers world = World(i);
      glUniform4fv(vertexBank[pair], 4, &world.r[0][0]);
      if (TextureOf(i) != texture) {
        texture = TextureOf(i);
        glBindTexture(GL_TEXTURE_2D, tex[texture]);
      }
      if (SetOf(i) != set) {
        set = SetOf(i);
        // glVertexAttribPointer records the buffer bound at the time of the call, so each bind
        // must precede its own pointers.
        glBindBuffer(GL_ARRAY_BUFFER, vbo[set]);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(12));
        glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(24));
        glBindBuffer(GL_ARRAY_BUFFER, tbo[set]);
        glVertexAttribPointer(14, 4, GL_FLOAT, GL_FALSE, sizeof(Tangent), nullptr);
      }
      if (BlendOf(i) != blend) {
        blend = BlendOf(i);
        (blend ? glEnable : glDisable)(GL_BLEND);
      }
      glDrawElements(GL_TRIANGLES, kTriangles * 3, GL_UNSIGNED_SHORT, nullptr);
    }
    glFinish();
  };
  referenceState();
  for (int f = 0; f < 3; ++f) referenceFrame();

  // The layer is A and plain GL is B, so a ratio above 1 means the layer took longer. Before its
  // turn the layer is told to forget the GL state the reference has changed.
  const bench::Interleaved t = bench::TimeInterleaved(
      kRounds, kFrames, [&] { platform::ForgetGLState(device); }, [&] { layerFrame(false); }, referenceState,
      referenceFrame);
  // Frees only the array object; the buffers it refers to belong to the Direct3D objects released
  // below.
  glDeleteVertexArrays(1, &vao);
  platform::ForgetGLState(device);

  bench::PrintLayerOverPlainGL(t, kRounds, kFrames);
  // Empties the device's bindings first, so that none of the objects is still bound when it is
  // released.
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetStreamSource(1, nullptr, 0, 0);
  device->SetIndices(nullptr);
  device->SetVertexDeclaration(nullptr);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  for (int p = 0; p < kPairs; ++p) vs[p]->Release(), ps[p]->Release();
  for (auto* t : textures) t->Release();
  lightMap->Release();
  for (int s = 0; s < kSets; ++s) vb[s]->Release(), tb[s]->Release();
  ib->Release();
  decl->Release();
  // The device goes before the window it presents to, and the window before the display
  // connection.
  device->Release();
  d3d->Release();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
