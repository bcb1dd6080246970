// HLSL shaders drawn through the GL back end under Xvfb; the expected pixels are computed here
// from the shaders' documented meaning.

#include "DecimalCommaLocale.h"
#include "GLTestDevice.h"
#include "Platform/D3D9ShaderCode.h"
#include "Platform/D3D9Testing.h"
#include "Platform/D3DX9.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The back buffer's size. Comparisons visit columns and rows 1, 4, ..., 31, 34, ..., 61, so index
// 32 is never compared and an expectation may switch colour at u = 0.5 without settling which side
// that pixel belongs to. Another size or step needs that checked again.
constexpr int W = 64, H = 64;

// One vertex as DrawPrimitiveUP reads it, 40 bytes with no padding. The byte offsets in kElements
// follow this order, so a field moved or added here must be moved or added there too.
struct Vertex {
  float x, y, z, w;
  D3DCOLOR color;
  float u, v;
  float dx, dy, dz;
};

// Offsets into Vertex: 16 bytes of position, 4 of colour, 8 of texture coordinates, then the
// direction at 28. D3DCOLOR reaches the shader as four floats in 0..1 in red, green, blue, alpha
// order, although blue is the lowest byte in memory.
const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 28, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    D3DDECL_END()};

// A quad over clip space; u, v run 0..1 left to right and top to bottom.
std::vector<Vertex> Quad(D3DCOLOR color) {
  // Triangle strip order: top left, top right, bottom left, bottom right. The direction is (1, 0,
  // 0) at each corner, so a cube lookup along it meets the +X face over the whole quad, and a
  // shader reading it as coordinates gets the constant (1, 0).
  return {{-1, 1, 0.5f, 1, color, 0, 0, 1, 0, 0},
          {1, 1, 0.5f, 1, color, 1, 0, 1, 0, 0},
          {-1, -1, 0.5f, 1, color, 0, 1, 1, 0, 0},
          {1, -1, 0.5f, 1, color, 1, 1, 1, 0, 0}};
}

// Adds the quad's vertex declaration to the device that the base opens and closes. GoogleTest
// builds a new fixture for each test, so render states set in one test body do not need undoing
// for the next.
struct Fixture : GLTestDevice {
  // The tests hand the bare X window to devices of their own.
  const ::Window window = GLTestDevice::window.id;
  // Owned here. Stays null when SetUp stops before creating it.
  IDirect3DVertexDeclaration9* decl = nullptr;

  Fixture() : GLTestDevice({W, H}) {}
  void SetUp() override {
    // A fatal assertion inside OpenDevice returns from OpenDevice alone. The wrapper stops SetUp
    // as well, before the lines below use the device.
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    // Lighting is on by default and would replace the vertex colour where the fixed vertex stage
    // transforms the quad. The fog rows without a vertex shader depend on this.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(device->CreateVertexDeclaration(kElements, &decl), D3D_OK);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, hence the null check. The
    // declaration goes before the device it was created from.
    if (decl) decl->Release();
    CloseDevice();
  }

  // The scope operator is needed: this member hides the free function of the same name.
  std::vector<DWORD> Read() { return ::Read(device, back); }
};

// The tokens of a successful build, and the error text (empty on success); releases both buffers.
std::string TakeResult(HRESULT hr, ID3DXBuffer* code, ID3DXBuffer* errors, std::vector<DWORD>& tokens) {
  // Text that comes with a successful build is returned as well, so a caller comparing the result
  // with "" also rejects warnings.
  std::string log = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
  if (errors) errors->Release();
  // The buffer size is in bytes and a token is four of them. On failure the caller's tokens keep
  // what they held before.
  if (SUCCEEDED(hr)) {
    auto* p = static_cast<const DWORD*>(code->GetBufferPointer());
    tokens.assign(p, p + code->GetBufferSize() / 4);
    code->Release();
  } else if (log.empty()) {
    // Keeps the promise that an empty string means success, even when a build fails without giving
    // an error buffer.
    log = "failed without a message";
  }
  return log;
}

// Builds HLSL from memory with entry point "main", no macros, no include handler and no flags.
// Both buffers start as null because TakeResult tests the error buffer before reading it.
std::string Compile(const char* src, const char* profile, std::vector<DWORD>& tokens) {
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  HRESULT hr = D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "main", profile, 0, &code,
                                 &errors, nullptr);
  return TakeResult(hr, code, errors, tokens);
}

// Components may lie outside 0..1: Pack clamps them, so a table can hold an instruction's plain
// result, such as -0.2.
struct Color {
  float r, g, b;
};

DWORD Pack(Color c) {
  // Clamps, then rounds to the nearest of 256 levels, as a render target stores a colour. 0.25
  // gives 63.75, so 0x40; 0.5 gives 127.5, so 0x80; 1.25 gives 0xFF and -0.2 gives 0. The top byte
  // of the packed value stays 0, which is why pixels are masked with 0xFFFFFF before a comparison.
  auto q = [](float v) { return static_cast<DWORD>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  return (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
}

// Hands the vertex on unchanged, so that a picture depends on the pixel stage alone. The input
// semantics are those of kElements, and the source is built for both vs_2_0 and vs_3_0.
const char* kPassVS = R"(
struct O { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD0; float3 dir : TEXCOORD1; };
O main(float4 pos : POSITION, float4 col : COLOR0, float2 uv : TEXCOORD0, float3 dir : TEXCOORD1) {
  O o; o.pos = pos; o.col = col; o.uv = uv; o.dir = dir; return o;
})";

// Must agree with the colour 0 given to Clear, since it is the expected value where a case says
// nothing was drawn.
const float kClear[3] = {0.f, 0.f, 0.f};

// One picture: the shaders, the quad's colour, the constants to set and the colour each pixel
// should have. The assembly test finds a case by its name and reuses its setup and expectation
// with other shader text.
struct Case {
  const char* name;
  const char* vs;  // null: fixed-function vertex stage
  const char* ps;  // null: fixed-function pixel stage
  D3DCOLOR vertexColor;
  // May be empty. Called once the shaders are bound and before the draw. Constants belong to the
  // device, so they stay set for the cases that follow.
  std::function<void(IDirect3DDevice9*)> setup;
  // Expected colour of pixel (x, y), whose centre sits at u = x / W, v = y / H; false: cleared.
  std::function<bool(float u, float v, Color&)> expect;
};

// Row-major constants as the system sets them; the shaders see register j as column j.
const float kMats[8][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                           {0.5f, 0, 0, 0.5f}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
// A float4x3 takes three registers, so bones[0] is c8..c10 and bones[1] is c11..c13. Element 0 of
// both arrays is the identity, so a shader that picked the wrong element would draw the quad in
// another place.
const float kBones[6][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0},
                            {1, 0, 0, 0}, {0, 0.5f, 0, -0.5f}, {0, 0, 1, 0}};

// Built anew on each call and shared by the HLSL test and the assembly test. The first entry also
// serves as the fallback of the assembly test's name lookup.
std::vector<Case> Cases() {
  return {
      {"VertexColourInBGRAOrder", kPassVS, "float4 main(float4 c : COLOR0) : COLOR { return c; }", 0xFF2040C0, nullptr,
       [](float, float, Color& c) { c = {0x20 / 255.f, 0x40 / 255.f, 0xC0 / 255.f}; return true; }},
      {"MatrixArrayAndFloat4x3ArrayByRegister",
       R"(float4x4 mats[2] : register(c0);
float4x3 bones[2] : register(c8);
struct O { float4 pos : POSITION; float4 col : COLOR0; };
O main(float4 pos : POSITION, float4 col : COLOR0) {
  O o; o.pos = mul(float4(mul(pos, bones[1]), 1), mats[1]); o.col = col; return o;
})",
       "float4 main(float4 c : COLOR0) : COLOR { return c; }", 0xFFFFFFFF,
       [](IDirect3DDevice9* d) {
         // Eight registers hold the two 4x4 matrices in c0..c7; the six after them hold the two
         // bones in c8..c13. The two ranges must not overlap.
         d->SetVertexShaderConstantF(0, &kMats[0][0], 8);
         d->SetVertexShaderConstantF(8, &kBones[0][0], 6);
       },
       [](float u, float v, Color& c) {
         // bones[1] (c11..c13): y' = 0.5 y - 0.5; mats[1] (c4..c7): x'' = 0.5 x + 0.5, y'' = 0.5 y'.
         float x = 2 * u - 1, y = 1 - 2 * v;
         // Set whether or not the pixel is covered; the caller ignores it when the result is
         // false.
         c = {1, 1, 1};
         // y in -1..1 becomes -1..0 through the bone and -0.5..0 through the matrix, while x
         // becomes 0..1. The quad therefore fills the right half of the target between mid-height
         // and three quarters down. The 0.02 margins stay clear of the edges, and no compared
         // pixel falls inside them.
         return x > 0.02f && x < 0.98f && y < -0.02f && y > -0.48f;
       }},
      {"PixelConstantsAndTwoTextureCoordinates", kPassVS,
       R"(float4 k[2] : register(c2);
float4 main(float2 uv : TEXCOORD0, float3 dir : TEXCOORD1) : COLOR { return float4(uv.x, uv.y, dir.x, 1) * k[1]; })",
       0xFFFFFFFF,
       [](IDirect3DDevice9* d) {
         // k[0] sits in c2 and k[1] in c3. The nines are a decoy: indexing the wrong element would
         // saturate nearly the whole picture rather than give a slightly different one.
         const float k[8] = {9, 9, 9, 9, 1, 0.5f, 0.25f, 1};
         d->SetPixelShaderConstantF(2, k, 2);
       },
       [](float u, float v, Color& c) { c = {u, v * 0.5f, 0.25f}; return true; }},
      {"ClipDiscardsNegativePixels", kPassVS,
       "float4 main(float2 uv : TEXCOORD0) : COLOR { clip(uv.x - 0.5); return float4(1, 1, 1, 1); }", 0xFFFFFFFF, nullptr,
       [](float u, float, Color& c) { c = {1, 1, 1}; return u > 0.5f; }},
      {"UntypedSamplersTake2DAndCubeFromTheirUse", kPassVS,
       R"(sampler flat : register(s1);
sampler sky : register(s0);
float4 main(float2 uv : TEXCOORD0, float3 dir : TEXCOORD1) : COLOR { return tex2D(flat, uv) * 0.5 + texCUBE(sky, dir) * 0.5; })",
       0xFFFFFFFF, nullptr,
       [](float u, float v, Color& c) {
         // 2x2 texture: red, green / blue, white; the +X face of the cube is (0.4, 0.8, 0).
         Color t = u < 0.5f ? (v < 0.5f ? Color{1, 0, 0} : Color{0, 0, 1}) : (v < 0.5f ? Color{0, 1, 0} : Color{1, 1, 1});
         // Half of the +X face adds (0.2, 0.4, 0) to half of the texel. In the red quarter that
         // makes (0.7, 0.4, 0), in the blue one (0.2, 0.4, 0.5).
         c = {t.r * 0.5f + 0.2f, t.g * 0.5f + 0.4f, t.b * 0.5f};
         return true;
       }},
      {"VertexShaderWithFixedFunctionPixels", kPassVS, nullptr, 0xFF804020, nullptr,
       [](float, float, Color& c) { c = {0x80 / 255.f, 0x40 / 255.f, 0x20 / 255.f}; return true; }},
      {"FixedFunctionVerticesWithPixelShader", nullptr,
       "float4 k : register(c0); float4 main(float4 c : COLOR0) : COLOR { return c * k; }", 0xFFFFFFFF,
       [](IDirect3DDevice9* d) {
         // Multiplies a white vertex colour, so the picture shows the constant itself: (0.25, 0.5,
         // 1).
         const float k[4] = {0.25f, 0.5f, 1, 1};
         d->SetPixelShaderConstantF(0, k, 1);
       },
       [](float, float, Color& c) { c = {0.25f, 0.5f, 1}; return true; }},
  };
}

// Makes the 2x2 colour grid and a cube map with a lit +X face. The caller owns both and releases
// them, including the one it has no use for.
void MakeTextures(IDirect3DDevice9* d, IDirect3DTexture9** flat, IDirect3DCubeTexture9** sky) {
  ASSERT_EQ(d->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, flat, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  (*flat)->LockRect(0, &lr, nullptr, 0);
  const DWORD texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Copied row by row because the pitch of a locked texture may be larger than the 8 bytes of two
  // texels.
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, &texels[y * 2], 8);
  (*flat)->UnlockRect(0);
  ASSERT_EQ(d->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, sky, nullptr), D3D_OK);
  // Face 0 is +X. The other five are opaque black, so a lookup that meets the wrong face loses the
  // cube's share of the colour.
  for (int f = 0; f < 6; ++f) {
    (*sky)->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0);
    *static_cast<DWORD*>(lr.pBits) = f == 0 ? 0xFF66CC00 : 0xFF000000;
    (*sky)->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
  }
}

TEST_F(Fixture, HlslShadersDrawWhatTheyMean) {
  IDirect3DTexture9* flat = nullptr;
  IDirect3DCubeTexture9* sky = nullptr;
  MakeTextures(device, &flat, &sky);
  // The 2-D texture goes to stage 1 and the cube to stage 0, the registers s1 and s0 that the
  // sampler case asks for. A sampler bound by order of declaration instead would get the wrong
  // kind of texture.
  device->SetTexture(1, flat);
  device->SetTexture(0, sky);
  // Point filtering keeps the four texels as flat quarters. With linear filtering the colours
  // would blend and the expected picks at 0.5 would not hold.
  for (int s = 0; s < 2; ++s) {
    device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  }
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    std::vector<DWORD> tokens;
    // A null source leaves the shader pointer null, and binding null selects the fixed-function
    // stage.
    if (c.vs) {
      ASSERT_EQ(Compile(c.vs, "vs_2_0", tokens), "");
      ASSERT_EQ(device->CreateVertexShader(tokens.data(), &vs), D3D_OK);
    }
    if (c.ps) {
      ASSERT_EQ(Compile(c.ps, "ps_2_0", tokens), "");
      ASSERT_EQ(device->CreatePixelShader(tokens.data(), &ps), D3D_OK);
    }
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    // Makes the fixed pixel stage output the vertex colour alone. Its default modulates with the
    // texture of stage 0, which here is the cube.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    if (c.setup) c.setup(device);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
    device->BeginScene();
    std::vector<Vertex> q = Quad(c.vertexColor);
    // A vertex shader takes clip-space positions through the declaration. Without one the quad is
    // turned into screen coordinates and described by an FVF code.
    if (vs) {
      device->SetVertexDeclaration(decl);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(Vertex));
    } else {
      // The field order is the one that D3DFVF_XYZRHW | D3DFVF_DIFFUSE prescribes: four floats,
      // then the colour.
      struct Screen { float x, y, z, rhw; D3DCOLOR color; } s[4];
      // Direct3D 9 puts pixel centres at whole coordinates, so the quad must start half a pixel
      // early. x = -1 gives -0.5 and x = 1 gives 63.5, which covers columns 0..63. y is flipped
      // because screen rows count downwards.
      for (int i = 0; i < 4; ++i) s[i] = {(q[i].x + 1) * W / 2 - 0.5f, (1 - q[i].y) * H / 2 - 0.5f, 0.5f, 1, q[i].color};
      device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, s, sizeof s[0]);
    }
    device->EndScene();
    std::vector<DWORD> px = Read();
    int wrong = 0;
    // A grid of 21 by 21 pixels is enough to place each edge and gradient and leaves out the
    // outermost rows and columns.
    for (int y = 1; y < H; y += 3)
      for (int x = 1; x < W; x += 3) {
        Color e{};
        float u = static_cast<float>(x) / W, v = static_cast<float>(y) / H;
        DWORD want = c.expect(u, v, e) ? Pack(e) : Pack({kClear[0], kClear[1], kClear[2]});
        // The tolerance leaves room for rounding and for where in a pixel a gradient is sampled:
        // half a pixel on a ramp from 0 to 1 is about 2 levels of 255. The count rises only for a
        // mismatch, so at most three are reported for each case.
        if (!Near(px[y * W + x] & 0xFFFFFF, want, 4) && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << (px[y * W + x] & 0xFFFFFF) << " not " << want;
      }
    // Unbound before the references are dropped, and so that the next case starts from the
    // fixed-function stages.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    if (vs) vs->Release();
    if (ps) ps->Release();
  }
  flat->Release();
  sky->Release();
}

TEST(HlslErrors, PointAtTheLineOfTheCompiledText) {
  std::vector<DWORD> tokens;
  // The undeclared name is on the fourth line of the text, counting the blank one. Two spaces,
  // "return", a space, "k", a space, "*" and a space put it at column 14.
  std::string log = Compile("float4 k : register(c0);\n\nfloat4 main() : COLOR {\n  return k * nothing;\n}\n", "ps_2_0", tokens);
  EXPECT_NE(log.find("memory(4,14): error"), std::string::npos) << log;
  // An unknown profile has to fail with a message as well, not merely with an error code.
  EXPECT_NE(Compile("float4 main() : COLOR { return 1; }", "ps_9_9", tokens), "");
}

TEST_F(Fixture, ModelAboveTheCapsIsRefused) {
  std::vector<DWORD> tokens;
  // These ps_3_0 tokens are used twice: the fixture's device must accept them and the lowered
  // device further down must refuse them.
  ASSERT_EQ(Compile("float4 main() : COLOR { return 1; }", "ps_3_0", tokens), "");
  IDirect3DPixelShader9* ps = nullptr;
  EXPECT_EQ(device->CreatePixelShader(tokens.data(), &ps), D3D_OK);
  if (ps) ps->Release();
  // The setting reaches beyond this object, so it is put back to 3 as soon as it has been used.
  // Left at 2, it would affect what other tests create.
  platform::SetD3D9ShaderModel(2);
  IDirect3D9* lowered = Direct3DCreate9(D3D_SDK_VERSION);
  D3DCAPS9 caps;
  lowered->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  platform::SetD3D9ShaderModel(3);
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
  lowered->Release();
  IDirect3D9* recording = nullptr;
  // Model 2 is in force only while the object is created. The device made from it later must still
  // refuse ps_3_0, so the expectation is that the object keeps the model it was created under.
  platform::SetD3D9ShaderModel(2);
  recording = platform::Direct3DCreate9Recording();
  platform::SetD3D9ShaderModel(3);
  // A small windowed back buffer on the fixture's own X window is enough, since this device
  // creates shaders and draws nothing.
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 8;
  pp.BackBufferHeight = 8;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.hDeviceWindow = reinterpret_cast<HWND>(window);
  IDirect3DDevice9* low = nullptr;
  ASSERT_EQ(recording->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(window), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &low), D3D_OK);
  EXPECT_EQ(low->CreatePixelShader(tokens.data(), &ps), D3DERR_INVALIDCALL);
  ASSERT_EQ(Compile("float4 main() : COLOR { return 1; }", "ps_2_0", tokens), "");
  EXPECT_EQ(low->CreatePixelShader(tokens.data(), &ps), D3D_OK);
  if (ps) ps->Release();
  // The tokens are a valid ps_2_0 program, but their first token names the pixel stage, so the
  // vertex entry point must turn them down. The cast merely satisfies the parameter type; no
  // vertex shader is expected back.
  EXPECT_EQ(low->CreateVertexShader(tokens.data(), reinterpret_cast<IDirect3DVertexShader9**>(&ps)), D3DERR_INVALIDCALL);
  low->Release();
  recording->Release();
}

// The counterpart of Compile for assembly. No profile is passed because the text names its own
// version on its first line.
std::string Assemble(const char* src, std::vector<DWORD>& tokens) {
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  HRESULT hr = D3DXAssembleShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, 0, &code, &errors);
  return TakeResult(hr, code, errors, tokens);
}

// Draws the quad with both stages assembled and returns the pixels.
std::vector<DWORD> DrawAssembled(Fixture& f, const char* vsText, const char* psText, D3DCOLOR color = 0xFF2040C0) {
  // One vector serves both stages: the second build overwrites it after the vertex shader has been
  // created from the first.
  std::vector<DWORD> tokens;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  // The function returns a value, so it cannot use the ASSERT macros, which return nothing. A
  // failed build is recorded and the draw goes on, which is why the shaders are checked for null
  // before release.
  EXPECT_EQ(Assemble(vsText, tokens), "");
  EXPECT_EQ(f.device->CreateVertexShader(tokens.data(), &vs), D3D_OK);
  EXPECT_EQ(Assemble(psText, tokens), "");
  EXPECT_EQ(f.device->CreatePixelShader(tokens.data(), &ps), D3D_OK);
  f.device->SetVertexShader(vs);
  f.device->SetPixelShader(ps);
  f.device->SetVertexDeclaration(f.decl);
  f.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
  f.device->BeginScene();
  std::vector<Vertex> q = Quad(color);
  f.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(Vertex));
  f.device->EndScene();
  f.device->SetVertexShader(nullptr);
  f.device->SetPixelShader(nullptr);
  if (vs) vs->Release();
  if (ps) ps->Release();
  return f.Read();
}

// The assembly form of the pass-through shader, registers v0..v3 following kElements. The missing
// components of a two-float input are filled with 0 and 1, so oT0 is (u, v, 0, 1), while oT1
// carries the constant direction (1, 0, 0).
const char* kPassAsm = R"(vs_1_1
dcl_position v0
dcl_color v1
dcl_texcoord0 v2
dcl_texcoord1 v3
mov oPos, v0
mov oD0, v1
mov oT0, v2
mov oT1, v3
)";

// Compares a picture with a function of u and v on the same sparse grid as the HLSL test. Where
// the function returns false the pixel must be black, so the picture has to be drawn on a target
// cleared to 0.
void ExpectPicture(const std::vector<DWORD>& px, const std::function<bool(float, float, Color&)>& expect) {
  int wrong = 0;
  for (int y = 1; y < H; y += 3)
    for (int x = 1; x < W; x += 3) {
      Color e{};
      DWORD want = expect(static_cast<float>(x) / W, static_cast<float>(y) / H, e) ? Pack(e) : 0;
      if (!Near(px[y * W + x] & 0xFFFFFF, want, 4) && wrong++ < 3)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << (px[y * W + x] & 0xFFFFFF) << " not " << want;
    }
}

// The HLSL cases above, in assembly.
TEST_F(Fixture, AssemblyShadersDrawWhatTheHlslOnesDo) {
  IDirect3DTexture9* flat = nullptr;
  IDirect3DCubeTexture9* sky = nullptr;
  MakeTextures(device, &flat, &sky);
  device->SetTexture(1, flat);
  device->SetTexture(0, sky);
  for (int s = 0; s < 2; ++s) {
    device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  }
  std::vector<Case> hlsl = Cases();
  // Returns a copy of the case. An unknown name falls back to the first case, which the comparison
  // of names in the loop below turns into a failure.
  auto find = [&](const char* name) {
    for (const Case& c : hlsl)
      if (std::string(c.name) == name) return c;
    return hlsl[0];
  };
  // Holds the shader text alone; colour, constants and expectation come from the HLSL case of the
  // same name. The programs therefore address registers directly: m4x3 from c11 is bones[1], m4x4
  // from c4 is mats[1] and c3 is k[1].
  struct AsmCase {
    const char* name;
    const char* vs;
    const char* ps;
  } cases[] = {
      {"VertexColourInBGRAOrder", kPassAsm, "ps_2_0\ndcl v0\nmov oC0, v0\n"},
      {"MatrixArrayAndFloat4x3ArrayByRegister",
       "vs_2_0\ndcl_position v0\ndcl_color v1\nm4x3 r0.xyz, v0, c11\nmov r0.w, v0.w\nm4x4 oPos, r0, c4\nmov oD0, v1\n",
       "ps_1_1\nmov r0, v0\n"},
      {"PixelConstantsAndTwoTextureCoordinates", kPassAsm,
       "ps_2_0\ndcl t0.xy\ndcl t1.xyz\nmov r0.xy, t0\nmov r0.z, t1.x\nmov r0.w, c3.w\nmul oC0, r0, c3\n"},
      {"ClipDiscardsNegativePixels", kPassAsm,
       "ps_2_0\ndef c0, -0.5, 1, 1, 1\ndcl t0.xy\nadd r0, t0.x, c0.x\ntexkill r0\nmov oC0, c0.y\n"},
      {"UntypedSamplersTake2DAndCubeFromTheirUse", kPassAsm,
       "ps_2_0\ndef c0, 0.5, 0, 0, 0\ndcl t0.xy\ndcl t1.xyz\ndcl_2d s1\ndcl_cube s0\ntexld r0, t0, s1\ntexld r1, t1, s0\n"
       "add r0, r0, r1\nmul oC0, r0, c0.x\n"},
  };
  for (const AsmCase& a : cases) {
    SCOPED_TRACE(a.name);
    Case c = find(a.name);
    ASSERT_STREQ(c.name, a.name);
    // Loaded for each case, ahead of the case's own setup, which may then overwrite what it needs.
    device->SetVertexShaderConstantF(0, &kMats[0][0], 8);
    device->SetVertexShaderConstantF(8, &kBones[0][0], 6);
    if (c.setup) c.setup(device);
    // The clip case's texkill keeps u = 0.5 too: the HLSL one discards only below.
    ExpectPicture(DrawAssembled(*this, a.vs, a.ps, c.vertexColor), c.expect);
  }
  flat->Release();
  sky->Release();
}

// One colour per instruction: the pixel program's result against its documented meaning, with
// r1 = (0.25, 0.5, 0.75, 1), r2 = (0.5, -0.25, 0.125, 0.5), r3 = (0.8, 0.4, 0.2, 0.6).
TEST_F(Fixture, EachAssemblyInstructionGivesItsDocumentedResult) {
  // The same values go into the constant table below, so these arrays are the single source for
  // the operands. r2 has a negative component to exercise negation, abs, cmp and clamping.
  const float r1[4] = {0.25f, 0.5f, 0.75f, 1}, r2[4] = {0.5f, -0.25f, 0.125f, 0.5f}, r3[4] = {0.8f, 0.4f, 0.2f, 0.6f};
  struct Row {
    const char* model;  // pixel stage model
    const char* code;   // reads r1..r3, leaves the colour in r0
    Color want;
  };
  // Some entries are already clamped and others are left to Pack. mad gives 0.25 * 0.8 + 0.5 = 0.7
  // in red and 0.5 * 0.4 - 0.25 = -0.05 in green, shown as 0. cmp takes r1 where r2 is at least 0
  // and r3 elsewhere: 0.25, 0.4, 0.75. rcp gives 1 / 0.8 = 1.25, shown as 1.
  const Row rows[] = {
      {"ps_2_0", "add r0, r1, r2", {0.75f, 0.25f, 0.875f}},
      {"ps_2_0", "sub r0, r1, r2", {0.f, 0.75f, 0.625f}},
      {"ps_2_0", "mul r0, r1, r3", {0.2f, 0.2f, 0.15f}},
      {"ps_2_0", "mad r0, r1, r3, r2", {0.7f, 0.f, 0.275f}},
      {"ps_2_0", "dp3 r0, r1, r3", {0.55f, 0.55f, 0.55f}},
      {"ps_2_0", "dp4 r0, r1, r3", {1.f, 1.f, 1.f}},
      {"ps_2_0", "dp2add r0, r1, r3, r2.z", {0.525f, 0.525f, 0.525f}},
      {"ps_2_0", "min r0, r1, r3", {0.25f, 0.4f, 0.2f}},
      {"ps_2_0", "max r0, r1, r3", {0.8f, 0.5f, 0.75f}},
      {"ps_2_0", "mov r0, r1.zyxw", {0.75f, 0.5f, 0.25f}},
      {"ps_2_0", "mov r0, r1\nmov r0.yz, r3.yz", {0.25f, 0.2f, 0.2f}},
      {"ps_2_0", "mov r0, -r2", {0.f, 0.25f, 0.f}},
      {"ps_2_0", "abs r0, r2", {0.5f, 0.25f, 0.125f}},
      {"ps_2_0", "add r0, r3, r3\nfrc r0, r0", {0.6f, 0.8f, 0.4f}},
      {"ps_2_0", "rcp r0, r3.x", {1.f, 1.f, 1.f}},
      {"ps_2_0", "rsq r0, r1.x", {1.f, 1.f, 1.f}},
      {"ps_2_0", "exp r0, r2.y", {0.8409f, 0.8409f, 0.8409f}},
      {"ps_2_0", "log r0, r3.x", {0.f, 0.f, 0.f}},
      {"ps_2_0", "pow r0, r1.y, r3.z", {0.8706f, 0.8706f, 0.8706f}},
      {"ps_2_0", "lrp r0, r1.x, r3, r2", {0.575f, -0.0875f, 0.14375f}},
      {"ps_2_0", "cmp r0, r2, r1, r3", {0.25f, 0.4f, 0.75f}},
      {"ps_2_0", "nrm r0, r1", {0.2673f, 0.5345f, 0.8018f}},
      {"ps_2_0", "crs r0.xyz, r1, r3", {-0.2f, 0.55f, -0.3f}},
      {"ps_2_0", "sincos r0.xy, r3.x, c10, c11\nmov r0.z, r1.x", {0.6967f, 0.7174f, 0.25f}},
      {"ps_2_0", "mul_sat r0, r3, r1.w\nadd_sat r0, r0, r0", {1.f, 0.8f, 0.4f}},
      {"ps_2_0", "m3x2 r0.xy, r1, c12\nmov r0.z, r1.x", {0.25f, 0.5f, 0.25f}},
      {"ps_2_0", "m4x4 r0, r1, c12", {0.25f, 0.5f, 0.75f}},
      {"ps_1_4", "mov r0, r1_bx2", {0.f, 0.f, 0.5f}},
      {"ps_1_4", "mov r0, r1_bias", {0.f, 0.f, 0.25f}},
      {"ps_1_4", "mov r0, 1-r1", {0.75f, 0.5f, 0.25f}},
      {"ps_1_4", "mov r0, r1_x2", {0.5f, 1.f, 1.f}},
      {"ps_1_4", "mul_x4 r0, r1, r2", {0.5f, 0.f, 0.375f}},
      {"ps_1_4", "mov_d2 r0, r3", {0.4f, 0.2f, 0.1f}},
      {"ps_1_4", "cnd r0, r3, r1, r2", {0.25f, 0.f, 0.125f}},
      {"ps_1_4", "mov r0.rgb, r1.b\n+mov r0.a, r2.r", {0.75f, 0.75f, 0.75f}},
      {"ps_1_1", "cnd r0, r0.a, c1, c2", {0.25f, 0.5f, 0.75f}},
      {"ps_1_1", "mul r0.rgb, c1, c3\n+add r0.a, c1, c3", {0.2f, 0.2f, 0.15f}},
      {"ps_1_1", "dp3_sat r0, c3_bx2, c3_bx2", {0.76f, 0.76f, 0.76f}},
      {"ps_1_1", "mov r0, c1", {0.25f, 0.5f, 0.75f}},
  };
  // r1..r3 come from pixel constants c1..c3 (c1 is clamped in ps_1_x) and ps_1_x registers
  // from the constants too; c10, c11 are sincos's documented constants; c12.. the identity.
  for (const Row& row : rows) {
    std::string code = row.code;
    SCOPED_TRACE(code);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // for ps_1_1 and ps_1_4.
    bool ps1 = std::string(row.model).rfind("ps_1", 0) == 0;
    std::string ps = std::string(row.model) + "\n";
    // ps_1_1 has r0 and r1 only: its rows read the constants.
    if (std::string(row.model) == "ps_1_1")
      ps += code == "mov r0, c1" ? "def c1, 0.25, 0.5, 0.75, 1\n" : "";
    else
      ps += "mov r1, c1\nmov r2, c2\nmov r3, c3\n";
    // The ps_1_1 form of cnd tests r0.a against 0.5. Loading c3 first makes it 0.6, so the row
    // expects c1.
    if (std::string(row.model) == "ps_1_1" && code.rfind("cnd", 0) == 0) ps += "mov r0, c3\n";
    ps += code + "\n";
    // Models 1.x take r0 as the pixel's colour at the end of the program; model 2 needs an
    // explicit write to oC0.
    if (!ps1) ps += "mov oC0, r0\n";
    // Indexed by register: c1..c3 the operands, c10 and c11 the sincos series, c12..c15 an
    // identity matrix for m3x2 and m4x4. The empty rows are zeros.
    const float k[16][4] = {{0, 0, 0, 0}, {r1[0], r1[1], r1[2], r1[3]}, {r2[0], r2[1], r2[2], r2[3]}, {r3[0], r3[1], r3[2], r3[3]},
                            {}, {}, {}, {}, {}, {}, {-1.5500992e-6f, -2.1701389e-5f, 0.0026041667f, 0.00026041668f},
                            {-0.020833334f, -0.125f, 1, 0.5f}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    device->SetPixelShaderConstantF(0, &k[0][0], 16);
    std::vector<DWORD> px = DrawAssembled(*this, kPassAsm, ps.c_str());
    DWORD want = Pack(row.want);
    // One pixel is enough, since the rows read constants alone and the whole quad has one colour.
    EXPECT_TRUE(Near(px[(H / 2) * W + W / 2] & 0xFFFFFF, want, 3))
        << std::hex << (px[(H / 2) * W + W / 2] & 0xFFFFFF) << " not " << want;
  }
}

// Vertex-stage instructions: the vertex program writes its result to oD0.
TEST_F(Fixture, EachVertexInstructionGivesItsDocumentedResult) {
  // c0..c2 are the operands and c3 holds powers of two that keep rcp, rsq and logp exact. c4 suits
  // lit: x = 0.5, y = 0.5 and power 2 give (1, 0.5, 0.25). c5..c7 are identity rows, for m3x3 and
  // for indexed reads.
  const float k[8][4] = {{0.25f, 0.5f, 0.75f, 1}, {0.5f, -0.25f, 0.125f, 0.5f}, {0.8f, 0.4f, 0.2f, 0.6f}, {4, 2, 0.5f, 0.25f},
                         {0.5f, 0.5f, 0, 2}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  device->SetVertexShaderConstantF(0, &k[0][0], 8);
  // Iteration count 3, start 0, step 1. With rep, 0.5 is halved three times to 0.0625. With loop,
  // aL runs 0, 1, 2, so the sum of c5, c6 and c7 is (1, 1, 1).
  const int loops[4] = {3, 0, 1, 0};
  device->SetVertexShaderConstantI(0, loops, 1);
  // b1 is true, so the "if b1" and callnz rows take their branch and the "if !b1" row keeps the
  // earlier write of c0.
  const BOOL on = TRUE;
  device->SetVertexShaderConstantB(1, &on, 1);
  struct Row {
    const char* model;
    const char* code;  // c0..c2 as r1..r3 in the pixel table, c3 = (4, 2, 0.5, 0.25)
    Color want;
  } rows[] = {
      {"vs_1_1", "slt oD0, c0, c2", {1, 0, 0}},
      {"vs_1_1", "sge oD0, c0, c2", {0, 1, 1}},
      {"vs_1_1", "dst oD0, c3, c2", {1, 0.8f, 0.5f}},
      {"vs_1_1", "lit oD0, c4", {1, 0.5f, 0.25f}},
      {"vs_1_1", "expp r0, c1.x\nmul oD0, r0, c3.w", {0.25f, 0.125f, 0.3536f}},
      {"vs_1_1", "logp r0, c3.x\nmul oD0, r0, c3.w", {0.5f, 0.25f, 0.5f}},
      {"vs_1_1", "mov a0.x, c3.z\nmov oD0, c[a0.x + 5]", {0, 1, 0}},
      {"vs_1_1", "rcp r0.x, c3.x\nrsq r0.y, c3.x\nexp r0.z, c1.y\nmov oD0, r0", {0.25f, 0.5f, 0.8409f}},
      {"vs_1_1", "m3x3 oD0.xyz, c0, c5", {0.25f, 0.5f, 0.75f}},
      {"vs_2_0", "mova a0.x, c3.z\nmov oD0, c[a0.x + 6]", {0, 0, 1}},
      {"vs_2_0", "mov r0, c1.w\nrep i0\nmul r0, r0, c0.y\nendrep\nmov oD0, r0", {0.0625f, 0.0625f, 0.0625f}},
      {"vs_2_0", "mov r0, c5.y\nloop aL, i0\nadd r0, r0, c[aL + 5]\nendloop\nmov oD0, r0", {1, 1, 1}},
      {"vs_2_0", "mov oD0, c0\nif b1\nmov oD0, c2\nelse\nmov oD0, c1\nendif", {0.8f, 0.4f, 0.2f}},
      {"vs_2_0", "mov oD0, c0\nif !b1\nmov oD0, c2\nendif", {0.25f, 0.5f, 0.75f}},
      {"vs_2_0", "mov oD0, c0\ncallnz l1, b1\nret\nlabel l1\nmov oD0, c2\nret", {0.8f, 0.4f, 0.2f}},
      {"vs_2_0", "mov r0, c1\ncall l1\nmov oD0, r0\nret\nlabel l1\nmov r0, c2\nret", {0.8f, 0.4f, 0.2f}},
      {"vs_2_0", "defb b2, true\nmov oD0, c0\nif b2\nsgn oD0, c1, r0, r1\nendif", {1, 0, 1}},
      {"vs_2_0", "def c9, 0.1, 0.2, 0.3, 1\nmov oD0, c9", {0.1f, 0.2f, 0.3f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // Each program declares and passes on the position, and its colour comes from constants. The
    // quad is thus one flat colour, and the centre pixel stands for all of it.
    std::string vs = std::string(row.model) + "\ndcl_position v0\nmov oPos, v0\n" + row.code + "\n";
    std::vector<DWORD> px = DrawAssembled(*this, vs.c_str(), "ps_1_1\nmov r0, v0\n");
    EXPECT_TRUE(Near(px[(H / 2) * W + W / 2] & 0xFFFFFF, Pack(row.want), 3))
        << std::hex << (px[(H / 2) * W + W / 2] & 0xFFFFFF) << " not " << Pack(row.want);
  }
}

// Texture instructions of ps_1_x: 2x2 texture red, green / blue, white on stage 1 and 0.
TEST_F(Fixture, Ps1xTextureInstructionsReadTheirDocumentedTexels) {
  IDirect3DTexture9* flat = nullptr;
  IDirect3DCubeTexture9* sky = nullptr;
  MakeTextures(device, &flat, &sky);
  // Both stages get the 2x2 texture, so tex on stage 0 and texbem on stage 1 read the same grid.
  // The cube is made by the shared helper and not bound.
  for (int s = 0; s < 2; ++s) {
    device->SetTexture(s, flat);
    device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  }
  // Bump matrix of stage 1: u' = u + 0.75 * t0.r on stage 1's coordinates (1, 0), which wrap.
  const float scale = 0.75f;
  DWORD bits;
  // Float states travel as the bit pattern in a DWORD; a plain conversion would turn 0.75 into 0.
  std::memcpy(&bits, &scale, 4);
  device->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, bits);
  // The colour of the 2x2 texture at a point, for coordinates within 0..1.
  auto grid = [](float u, float v) {
    return u < 0.5f ? (v < 0.5f ? Color{1, 0, 0} : Color{0, 0, 1}) : (v < 0.5f ? Color{0, 1, 0} : Color{1, 1, 1});
  };
  // In the texbem row, texels with full red (red and white) move u from 1 to 1.75, which wraps to
  // 0.75 and reads green. The others stay at 1, which wraps to 0 and reads red. The texkill row
  // tests (1, 0, 0), which has no negative component, so nothing may be discarded.
  struct Row {
    const char* name;
    const char* ps;
    std::function<bool(float, float, Color&)> expect;
  } rows[] = {
      {"tex", "ps_1_1\ntex t0\nmov r0, t0\n", [&](float u, float v, Color& c) { c = grid(u, v); return true; }},
      {"texcoord", "ps_1_1\ntexcoord t0\nmov r0, t0\n", [](float u, float v, Color& c) { c = {u, v, 0}; return true; }},
      {"texkill", "ps_1_1\ndef c0, -0.5, 0, 0, 0\ntexkill t1\nmov r0, v0\n",
       [](float, float, Color& c) { c = {0x20 / 255.f, 0x40 / 255.f, 0xC0 / 255.f}; return true; }},
      {"texbem", "ps_1_1\ntex t0\ntexbem t1, t0\nmov r0, t1\n",
       [&](float u, float v, Color& c) { c = grid(u, v).r > 0.5f ? Color{0, 1, 0} : Color{1, 0, 0}; return true; }},
      {"texld", "ps_1_4\ntexld r0, t0\n", [&](float u, float v, Color& c) { c = grid(u, v); return true; }},
      {"texcrd", "ps_1_4\ntexcrd r0.rgb, t0\n", [](float u, float v, Color& c) { c = {u, v, 0}; return true; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectPicture(DrawAssembled(*this, kPassAsm, row.ps), row.expect);
  }
  flat->Release();
  sky->Release();
}

TEST_F(Fixture, Ps1xProjectedTexDividesByTheCountComponent) {
  IDirect3DTexture9* flat = nullptr;
  IDirect3DCubeTexture9* sky = nullptr;
  MakeTextures(device, &flat, &sky);
  device->SetTexture(0, flat);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  auto grid = [](float u, float v) {
    return u < 0.5f ? (v < 0.5f ? Color{1, 0, 0} : Color{0, 0, 1}) : (v < 0.5f ? Color{0, 1, 0} : Color{1, 1, 1});
  };
  // A PROJECTED transform divides tex's coordinates by their third (count 3) component.
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
  // oT0 becomes (2u, 1.5, 2). Without the division u would run 0..2 and wrap, repeating the two
  // columns across the quad; with it the bottom row of the texture appears once, blue on the left
  // and white on the right.
  const char* vs = "vs_1_1\ndcl_position v0\ndcl_texcoord0 v2\ndef c0, 2, 1.5, 2, 0\nmov oPos, v0\nmul oT0.x, v2.x, c0.x\n"
                   "mov oT0.yz, c0\n";  // not c0.yz: each masked component comes from its own place in the swizzle
  ExpectPicture(DrawAssembled(*this, vs, "ps_1_1\ntex t0\nmov r0, t0\n"), [&](float u, float, Color& c) {
    c = grid(u, 0.75f);  // (2u, 1.5, 2) / 2
    return true;
  });
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  flat->Release();
  sky->Release();
}

// Fog after pixel programs of model 2 and older: the factor is the vertex shader's oFog, or with
// table fog the formula at the eye depth, which the shader's clip w gives.
TEST_F(Fixture, FogFollowsOlderPixelShaders) {
  // c0.x: clip w, so the eye depth; oFog = c1.x * u + c1.y.
  const char* vs = "vs_1_1\ndcl_position v0\ndcl_color v1\ndcl_texcoord0 v2\nmul oPos, v0, c0.x\nmov oD0, v1\n"
                   "mad oFog, v2.x, c1.x, c1.y\n";
  const char* ps11 = "ps_1_1\nmov r0, v0\n";
  const char* ps20 = "ps_2_0\ndcl v0\nmov oC0, v0\n";
  // One fog setup. depth, a and b feed the vertex constants and the expected formula alike; a and
  // b matter only in the rows that take their factor from oFog.
  struct Row {
    const char* name;
    const char* vs;  // null: fixed function (identity transforms, so the eye depth is the quad's z, 0.5)
    const char* ps;  // null: fixed function
    bool enable;
    DWORD table, vertex;  // D3DRS_FOGTABLEMODE, D3DRS_FOGVERTEXMODE
    float start, end, density, depth, a, b;
  };
  // The factors, 1 being no fog: table linear (5 - 2) / (5 - 1) = 0.75; exp e^-(2 * 0.5) = 0.37;
  // exp2 e^-(0.5 squared) = 0.78; table linear with fixed vertices (2 - 0.5) / 2 = 0.75; vertex
  // linear (1 - 0.5) / 0.75 = 0.67. The clamped oFog row, 2u - 0.5, leaves 0..1 below u = 0.25 and
  // above 0.75.
  const Row rows[] = {
      {"oFog after ps_1_1", vs, ps11, true, D3DFOG_NONE, D3DFOG_NONE, 0, 1, 1, 1, 1, 0},
      {"oFog clamped after ps_2_0", vs, ps20, true, D3DFOG_NONE, D3DFOG_NONE, 0, 1, 1, 1, 2, -0.5f},
      {"oFog with the fixed pixel stage", vs, nullptr, true, D3DFOG_NONE, D3DFOG_NONE, 0, 1, 1, 1, -1, 1},
      {"oFog unused while fog is off", vs, ps11, false, D3DFOG_NONE, D3DFOG_NONE, 0, 1, 1, 1, 0, 0},
      {"table linear at the clip w", vs, ps11, true, D3DFOG_LINEAR, D3DFOG_NONE, 1, 5, 1, 2, 0, 0},
      {"table exp at the clip w", vs, ps20, true, D3DFOG_EXP, D3DFOG_NONE, 0, 1, 0.5f, 2, 0, 0},
      {"table exp2, fixed pixel stage", vs, nullptr, true, D3DFOG_EXP2, D3DFOG_NONE, 0, 1, 0.25f, 2, 0, 0},
      {"table linear, fixed vertex stage", nullptr, ps11, true, D3DFOG_LINEAR, D3DFOG_NONE, 0, 2, 1, 0.5f, 0, 0},
      {"vertex linear, fixed vertex stage", nullptr, ps20, true, D3DFOG_NONE, D3DFOG_LINEAR, 0.25f, 1, 1, 0.5f, 0, 0},
  };
  const Color quad{0x20 / 255.f, 0x40 / 255.f, 0xC0 / 255.f}, fog{0xE0 / 255.f, 0xA0 / 255.f, 0x20 / 255.f};
  auto bits = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // The same colour as `fog` above, which the expected blend uses; the two must change together.
  device->SetRenderState(D3DRS_FOGCOLOR, 0xFFE0A020);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<DWORD> tokens;
    IDirect3DVertexShader9* v = nullptr;
    IDirect3DPixelShader9* p = nullptr;
    if (r.vs) {
      ASSERT_EQ(Assemble(r.vs, tokens), "");
      ASSERT_EQ(device->CreateVertexShader(tokens.data(), &v), D3D_OK);
    }
    if (r.ps) {
      ASSERT_EQ(Assemble(r.ps, tokens), "");
      ASSERT_EQ(device->CreatePixelShader(tokens.data(), &p), D3D_OK);
    }
    // c0.x is the clip w and c1.xy the slope and offset of oFog. Uploaded in the fixed-vertex rows
    // too, where no shader reads them.
    const float c[8] = {r.depth, 0, 0, 0, r.a, r.b, 0, 0};
    device->SetVertexShaderConstantF(0, c, 2);
    device->SetRenderState(D3DRS_FOGENABLE, r.enable);
    device->SetRenderState(D3DRS_FOGTABLEMODE, r.table);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, r.vertex);
    device->SetRenderState(D3DRS_FOGSTART, bits(r.start));
    device->SetRenderState(D3DRS_FOGEND, bits(r.end));
    device->SetRenderState(D3DRS_FOGDENSITY, bits(r.density));
    device->SetVertexShader(v);
    device->SetPixelShader(p);
    // Used for the fixed vertex stage too: with identity transforms the clip-space quad passes
    // through unchanged, so depth 0.5 reaches the fog as it stands.
    device->SetVertexDeclaration(decl);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
    device->BeginScene();
    std::vector<Vertex> q = Quad(0xFF2040C0);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(Vertex));
    device->EndScene();
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    if (v) v->Release();
    if (p) p->Release();
    ExpectPicture(Read(), [&](float u, float, Color& out) {
      // Repeats the choice of factor: no fog when disabled, else a table or vertex mode, else
      // oFog. Table and vertex linear share one formula because the row gives the same eye depth
      // for both.
      float d = r.depth, f;
      if (!r.enable) f = 1;
      else if (r.table == D3DFOG_LINEAR || r.vertex == D3DFOG_LINEAR) f = (r.end - d) / (r.end - r.start);
      else if (r.table == D3DFOG_EXP) f = std::exp(-d * r.density);
      else if (r.table == D3DFOG_EXP2) f = std::exp(-(d * r.density) * (d * r.density));
      else f = r.a * (u + 0.5f / W) + r.b;  // oFog interpolated to the pixel centre
      // Clamped before blending: a factor above 1 would push the result past the quad's own
      // colour.
      f = std::clamp(f, 0.f, 1.f);
      out = {quad.r * f + fog.r * (1 - f), quad.g * f + fog.g * (1 - f), quad.b * f + fog.b * (1 - f)};
      return true;
    });
  }
  device->SetRenderState(D3DRS_FOGENABLE, FALSE);
  device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
}

// Two stages, each HLSL (with a profile), assembly (profile null) or fixed function (no source).
struct Stages {
  // Borrowed strings. The profile tells the two languages apart, so assembly must leave it null
  // and HLSL must not.
  const char *vs, *vsProfile, *ps, *psProfile;
};

// Draws the quad of `color` through the stages, the fixed vertex stage taking it pretransformed.
std::vector<DWORD> DrawStages(Fixture& f, const Stages& s, D3DCOLOR color) {
  std::vector<DWORD> tokens;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  // Either stage may be left out. The pointer then stays null, which binds the fixed-function
  // stage and is skipped at release.
  if (s.vs) {
    EXPECT_EQ(s.vsProfile ? Compile(s.vs, s.vsProfile, tokens) : Assemble(s.vs, tokens), "");
    EXPECT_EQ(f.device->CreateVertexShader(tokens.data(), &vs), D3D_OK);
  }
  if (s.ps) {
    EXPECT_EQ(s.psProfile ? Compile(s.ps, s.psProfile, tokens) : Assemble(s.ps, tokens), "");
    EXPECT_EQ(f.device->CreatePixelShader(tokens.data(), &ps), D3D_OK);
  }
  f.device->SetVertexShader(vs);
  f.device->SetPixelShader(ps);
  // Lets the fixed pixel stage pass the vertex colour on, whatever texture is bound to stage 0.
  f.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  f.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  f.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
  f.device->BeginScene();
  std::vector<Vertex> q = Quad(color);
  // SetFVF and SetVertexDeclaration replace each other's layout, so each draw sets the one it
  // needs rather than rely on the previous draw.
  if (s.vs) {
    f.device->SetVertexDeclaration(f.decl);
    f.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(Vertex));
  } else {
    struct Screen { float x, y, z, rhw; D3DCOLOR color; } v[4];
    // Clip space to pixels, half a pixel early so that the edges fall between pixel centres: -1
    // becomes -0.5 and 1 becomes 63.5.
    for (int i = 0; i < 4; ++i) v[i] = {(q[i].x + 1) * W / 2 - 0.5f, (1 - q[i].y) * H / 2 - 0.5f, 0.5f, 1, q[i].color};
    f.device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    f.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
  }
  f.device->EndScene();
  f.device->SetVertexShader(nullptr);
  f.device->SetPixelShader(nullptr);
  if (vs) vs->Release();
  if (ps) ps->Release();
  return f.Read();
}

const char* kColourPS = "float4 main(float4 c : COLOR0) : COLOR { return c; }";

// SRGBWRITEENABLE encodes whatever pixel stage wrote the colour, shader of any model or fixed.
TEST_F(Fixture, SrgbWriteEncodesEveryPixelStage) {
  const struct Row {
    const char* name;
    Stages stages;
  } rows[] = {
      {"fixed function", {nullptr, nullptr, nullptr, nullptr}},
      {"HLSL ps_2_0", {kPassVS, "vs_2_0", kColourPS, "ps_2_0"}},
      {"HLSL ps_3_0", {kPassVS, "vs_3_0", kColourPS, "ps_3_0"}},
      {"HLSL ps_2_0 after the fixed vertex stage", {nullptr, nullptr, kColourPS, "ps_2_0"}},
      {"vertex shader before the fixed pixel stage", {kPassVS, "vs_2_0", nullptr, nullptr}},
      {"assembled ps_1_1", {kPassAsm, nullptr, "ps_1_1\nmov r0, v0\n", nullptr}},
      {"assembled ps_2_0", {kPassAsm, nullptr, "ps_2_0\ndcl v0\nmov oC0, v0\n", nullptr}},
  };
  // The sRGB transfer curve: a straight line near black and a power of 1 / 2.4 above it.
  auto encode = [](float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f; };
  // Chosen so that encoding moves each channel well past the tolerance: 0x40 goes to about 137,
  // 0x80 to about 188 and 0x02 to about 22 of 255.
  const D3DCOLOR linear = 0xFF408002;
  const Color want{encode(0x40 / 255.f), encode(0x80 / 255.f), encode(0x02 / 255.f)};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    device->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
    ExpectPicture(DrawStages(*this, r.stages, linear), [&](float, float, Color& c) { c = want; return true; });
    // Drawn a second time with the state off: the same stages must go back to writing the plain
    // colour. This also leaves the state off for the next row.
    device->SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE);
    ExpectPicture(DrawStages(*this, r.stages, linear), [&](float, float, Color& c) {
      c = {0x40 / 255.f, 0x80 / 255.f, 0x02 / 255.f};
      return true;
    });
  }
}

// Globals in i and b registers follow SetVertexShaderConstantI/B and SetPixelShaderConstantI/B:
// loops count with the integer, branches take the boolean, float constants keep their registers.
TEST_F(Fixture, HlslIntAndBoolRegistersFollowTheirConstants) {
  // Adds c1 once per turn, so the brightness counts the turns: three give (0.75, 0.375, 0).
  const char* loopPS = R"(float4 k : register(c1);
int n : register(i2);
float4 main() : COLOR { float4 s = 0; for (int j = 0; j < n; j++) s += k; return s; })";
  const char* branchPS = R"(bool far : register(b3);
float4 main() : COLOR { float4 c = float4(0, 0, 1, 1); if (far) c = float4(1, 0, 0, 1); return c; })";
  // Reads component y of i5 and element 1 of an array that starts at b6, so b7. With y = 4 the
  // colour is 4 * c0 = (0.5, 0.25), and the flag sets blue to 1.
  const char* vectorPS = R"(int4 steps : register(i5);
bool flags[2] : register(b6);
float4 k : register(c0);
float4 main() : COLOR { float4 c = k * steps.y; if (flags[1]) c.b = 1; return c; })";
  // The loop and the branch again, in the vertex stage. The result leaves through COLOR0, so it
  // needs a pixel shader that passes the colour on.
  const char* vertexVS = R"(float4 k : register(c0);
int n : register(i1);
bool lift : register(b2);
struct O { float4 pos : POSITION; float4 col : COLOR0; };
O main(float4 pos : POSITION) {
  O o; o.pos = pos; o.col = 0;
  for (int j = 0; j < n; j++) o.col += k;
  if (lift) o.col.b = 1;
  return o;
})";
  // c0 is the step of the vertex loop and of the int4 case, c1 the step of the pixel loop. They
  // differ by a factor of two, so reading the wrong one shows.
  const float k[2][4] = {{0.125f, 0.0625f, 0, 1}, {0.25f, 0.125f, 0, 1}};
  device->SetPixelShaderConstantF(0, &k[0][0], 2);
  device->SetVertexShaderConstantF(0, &k[0][0], 1);
  struct Row {
    const char* name;
    Stages stages;
    // Goes to the integer registers of the stage under test. The nines around the 4 in one row
    // catch a read of the wrong component.
    int ints[4];
    BOOL flag;
    Color want;
  } rows[] = {
      {"pixel loop of 3", {kPassVS, "vs_3_0", loopPS, "ps_3_0"}, {3, 0, 0, 0}, FALSE, {0.75f, 0.375f, 0}},
      {"pixel loop of 1", {kPassVS, "vs_3_0", loopPS, "ps_3_0"}, {1, 0, 0, 0}, FALSE, {0.25f, 0.125f, 0}},
      {"pixel loop of 0", {kPassVS, "vs_3_0", loopPS, "ps_3_0"}, {0, 0, 0, 0}, FALSE, {0, 0, 0}},
      {"pixel branch taken", {kPassVS, "vs_3_0", branchPS, "ps_3_0"}, {}, TRUE, {1, 0, 0}},
      {"pixel branch not taken", {kPassVS, "vs_3_0", branchPS, "ps_3_0"}, {}, FALSE, {0, 0, 1}},
      {"int4 component and bool array", {kPassVS, "vs_3_0", vectorPS, "ps_3_0"}, {9, 4, 9, 9}, TRUE, {0.5f, 0.25f, 1}},
      {"vertex loop and branch", {vertexVS, "vs_2_0", kColourPS, "ps_2_0"}, {2, 0, 0, 0}, TRUE, {0.25f, 0.125f, 1}},
      {"vertex loop without the branch", {vertexVS, "vs_3_0", kColourPS, "ps_3_0"}, {4, 0, 0, 0}, FALSE, {0.5f, 0.25f, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The other stage's files hold other values, so a stage reading the wrong file shows.
    const int other[4] = {7, 7, 7, 7};
    const BOOL flags[8] = {r.flag, r.flag, r.flag, r.flag, r.flag, r.flag, r.flag, r.flag};
    const BOOL notFlags[8] = {!r.flag, !r.flag, !r.flag, !r.flag, !r.flag, !r.flag, !r.flag, !r.flag};
    // Compares pointers, not text: the rows under test in the vertex stage are those built with
    // this very source.
    bool vertex = r.stages.vs == vertexVS;
    // Fills registers 0..7 with one value, which covers i1, i2 and i5, and b2, b3 and b7 in the
    // calls after the loop. The other stage gets 7 turns and the opposite flag.
    for (int i = 0; i < 8; ++i) {
      (vertex ? device->SetVertexShaderConstantI(i, r.ints, 1) : device->SetPixelShaderConstantI(i, r.ints, 1));
      (vertex ? device->SetPixelShaderConstantI(i, other, 1) : device->SetVertexShaderConstantI(i, other, 1));
    }
    (vertex ? device->SetVertexShaderConstantB(0, flags, 8) : device->SetPixelShaderConstantB(0, flags, 8));
    (vertex ? device->SetPixelShaderConstantB(0, notFlags, 8) : device->SetVertexShaderConstantB(0, notFlags, 8));
    ExpectPicture(DrawStages(*this, r.stages, 0xFFFFFFFF), [&](float, float, Color& c) { c = r.want; return true; });
  }
  std::vector<DWORD> tokens;
  // i15 is the last integer register, so the second line is accepted and the error has to name the
  // third, where i16 is asked for.
  std::string log = Compile("float4 k;\nint n : register(i15);\nint m : register(i16);\nfloat4 main() : COLOR { return k * n * m; }",
                            "ps_3_0", tokens);
  EXPECT_NE(log.find("memory(3,1): error: register i16"), std::string::npos) << log;
}

// Pixel shaders reach all 16 samplers, each with its own texture and states.
TEST_F(Fixture, PixelShaderSamplersAboveTheFixedStagesKeepTheirStates) {
  IDirect3DTexture9* flat = nullptr;
  IDirect3DCubeTexture9* sky = nullptr;
  MakeTextures(device, &flat, &sky);
  // Stage 13 is beyond the eight texture stages of the fixed-function pipeline, so its texture and
  // sampler states matter to pixel shaders alone.
  device->SetTexture(13, flat);
  device->SetSamplerState(13, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(13, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetSamplerState(13, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  // u runs 0..2: the right half clamps to the texture's right column.
  const char* ps = "ps_2_0\ndef c0, 2, 1, 0, 0\ndcl t0.xy\ndcl_2d s13\nmul r0.xy, t0, c0\ntexld r0, r0, s13\nmov oC0, r0\n";
  ExpectPicture(DrawStages(*this, {kPassAsm, nullptr, ps, nullptr}, 0xFFFFFFFF), [](float u, float v, Color& c) {
    // The shader doubles u, so the right column begins at u = 0.25. Past u = 0.5 the clamp holds
    // it there; wrapping would bring the left column back.
    bool right = u >= 0.25f;
    c = right ? (v < 0.5f ? Color{0, 1, 0} : Color{1, 1, 1}) : (v < 0.5f ? Color{1, 0, 0} : Color{0, 0, 1});
    return true;
  });
  device->SetTexture(13, nullptr);
  flat->Release();
  sky->Release();
}

// The dependent-read instructions of ps_1_x and ps_2_0's texldp and texldb. Stage 0 holds a 2 x 2
// texture whose components sit at texel centres (0.25 or 0.75), so that they make exact addresses
// for the red, green / blue, white grid on stages 1 and 2; stage 3 is a cube of one colour a face.
// Texture coordinate sets 1..3 come from vertex constants c4..c6.
TEST_F(Fixture, Ps1xDependentReadsFollowTheirDocumentedAddresses) {
  // Alpha comes first, the byte order of a D3DCOLOR from the top down. unpack fills the fields by
  // position, so the order matters.
  struct Texel {
    float a, r, g, b;
  };
  // 0x40 and 0xC0 are about 0.25 and 0.75. The four texels differ in which components are high, so
  // an instruction that reads the wrong pair lands on another colour for part of the picture.
  static const D3DCOLOR dep[4] = {0x4040C040, 0xC04040C0, 0x40C040C0, 0xC0C0C040};
  static const D3DCOLOR faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
  auto unpack = [](D3DCOLOR c) {
    return Texel{(c >> 24) / 255.f, ((c >> 16) & 255) / 255.f, ((c >> 8) & 255) / 255.f, (c & 255) / 255.f};
  };
  auto depAt = [&](float u, float v) { return unpack(dep[(v >= 0.5f) * 2 + (u >= 0.5f)]); };
  auto grid = [](float u, float v) {
    // Wraps the coordinates as the sampler does by default. The bem row needs it: 0.5 + 0.75 =
    // 1.25 reads at 0.25.
    u -= std::floor(u), v -= std::floor(v);
    return u < 0.5f ? (v < 0.5f ? Color{1, 0, 0} : Color{0, 0, 1}) : (v < 0.5f ? Color{0, 1, 0} : Color{1, 1, 1});
  };
  // The face a direction meets by its major axis: +X, -X, +Y, -Y, +Z, -Z.
  auto face = [&](float x, float y, float z) {
    float ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
    // A comparison counts as 0 or 1, which picks the negative face of the pair. Ties go to x, then
    // to y.
    int f = ax >= ay && ax >= az ? (x < 0) : ay >= az ? 2 + (y < 0) : 4 + (z < 0);
    Texel t = unpack(faces[f]);
    return Color{t.r, t.g, t.b};
  };
  IDirect3DTexture9 *depTex = nullptr, *gridTex = nullptr, *mips = nullptr;
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &depTex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  depTex->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, &dep[y * 2], 8);
  depTex->UnlockRect(0);
  // The helper makes a cube as well. This test uses its own with six distinct faces, so that one
  // is released at once.
  IDirect3DCubeTexture9* unused = nullptr;
  MakeTextures(device, &gridTex, &unused);
  unused->Release();
  ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  for (int f = 0; f < 6; ++f) {
    cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0);
    *static_cast<DWORD*>(lr.pBits) = faces[f];
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
  }
  // 4 x 4 levels of one colour each, for texldb: red, green, blue.
  ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mips, nullptr), D3D_OK);
  // Level l is 4 >> l texels wide, so 4, 2 and 1. Shifting the red byte down by 8 bits per level
  // gives red, green and blue.
  for (UINT l = 0; l < 3; ++l) {
    mips->LockRect(l, &lr, nullptr, 0);
    for (UINT y = 0; y < (4u >> l); ++y)
      for (UINT x = 0; x < (4u >> l); ++x)
        reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF000000u | (0xFF0000u >> (8 * l));
    mips->UnlockRect(l);
  }
  // Borrowed pointers, indexed by stage; the four textures are released at the end of the test.
  IDirect3DBaseTexture9* stages[4] = {depTex, gridTex, gridTex, cube};
  auto bits = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  // Sends the three constant rows c4..c6 as coordinate sets 1..3, so each table row can choose the
  // matrix or the base address that its instruction reads.
  const char* vsSets = "vs_1_1\ndcl_position v0\ndcl_color v1\ndcl_texcoord0 v2\nmov oPos, v0\nmov oD0, v1\nmov oT0, v2\n"
                       "mov oT1, c4\nmov oT2, c5\nmov oT3, c6\n";
  // texldp: set 1 is (2u, 2v, 0, 2); texldb: set 1 is (u, v, 0, 5), 5 levels above the magnified top one.
  const char* vsProjected = "vs_1_1\ndcl_position v0\ndcl_texcoord0 v2\nmov oPos, v0\nmul oT1.xy, v2, c4\nmov oT1.zw, c4\n";
  // Four texels over 64 pixels put the level of detail at log2(4 / 64) = -4. A bias of 5 makes it
  // 1, the green level.
  const char* vsBiased = "vs_1_1\ndcl_position v0\ndcl_texcoord0 v2\nmov oPos, v0\nmov oT1.xy, v2\nmov oT1.zw, c4\n";
  // The pad instruction yields the first coordinate as the product of set 1 and t0, and the tex
  // instruction the second from set 2; the read is from stage 2.
  const char* m3x2 = "ps_1_1\ntex t0\ntexm3x2pad t1, t0\ntexm3x2tex t2, t0\nmov r0, t2\n";
  // The shared start of three programs: two rows of the 3x3 product. The instruction added to it
  // supplies the third row and reads the cube on stage 3.
  const char* m3x3 = "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\n";
  const std::string m3x3tex = std::string(m3x3) + "texm3x3tex t3, t0\nmov r0, t3\n";
  const std::string m3x3spec = std::string(m3x3) + "texm3x3spec t3, t0, c0\nmov r0, t3\n";
  const std::string m3x3vspec = std::string(m3x3) + "texm3x3vspec t3, t0\nmov r0, t3\n";
  // N = (r - g, 0, 0.1 b) of stage 0's texel; the eye (1, 0.5, 0.25).
  auto normal = [&](float u, float v) {
    // The products with the rows (1, -1, 0), (0, 0, 0) and (0, 0, 0.1). The four texels give about
    // (-0.5, 0, 0.025), (0, 0, 0.075), (0.5, 0, 0.075) and (0, 0, 0.025), so the faces met are -X,
    // +Z, +X and +Z.
    Texel t = depAt(u, v);
    return std::array<float, 3>{t.r - t.g, 0, 0.1f * t.b};
  };
  auto reflect = [&](float u, float v) {
    auto n = normal(u, v);
    const float e[3] = {1, 0.5f, 0.25f};
    // The reflection 2 (N.E / N.N) N - E, which needs no unit normal. For N along z it gives (-1,
    // -0.5, 0.25), so the -X face, where the unreflected normal would meet +Z.
    float ne = n[0] * e[0] + n[1] * e[1] + n[2] * e[2], nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    return face(2 * n[0] * ne / nn - e[0], 2 * n[1] * ne / nn - e[1], 2 * n[2] * ne / nn - e[2]);
  };
  struct Row {
    const char* name;
    const char* vs;
    std::string ps;
    // Rows left out of the initialiser are zero. The w components serve as the eye vector in the
    // texm3x3vspec row and as the divisor or bias in the ps_2_0 rows.
    float sets[3][4];  // c4..c6
    std::function<Color(float, float)> want;
  } rows[] = {
      {"texbeml: bump matrix of stage 1, then luminance", vsSets, "ps_1_1\ntex t0\ntexbeml t1, t0\nmov r0, t1\n",
       {{0, 0, 0, 1}},
       [&](float u, float v) {
         Texel t = depAt(u, v);
         Color c = grid(t.r, t.g);
         float l = t.b * 0.5f + 0.25f;
         return Color{c.r * l, c.g * l, c.b * l};
       }},
      {"texreg2ar reads alpha, red", vsSets, "ps_1_1\ntex t0\ntexreg2ar t1, t0\nmov r0, t1\n", {},
       [&](float u, float v) { Texel t = depAt(u, v); return grid(t.a, t.r); }},
      {"texreg2gb reads green, blue", vsSets, "ps_1_1\ntex t0\ntexreg2gb t1, t0\nmov r0, t1\n", {},
       [&](float u, float v) { Texel t = depAt(u, v); return grid(t.g, t.b); }},
      {"texreg2rgb reads red, green on a 2-D texture", vsSets, "ps_1_2\ntex t0\ntexreg2rgb t1, t0\nmov r0, t1\n", {},
       [&](float u, float v) { Texel t = depAt(u, v); return grid(t.r, t.g); }},
      {"texdp3 replicates the product", vsSets, "ps_1_2\ntex t0\ntexdp3 t1, t0\nmov r0, t1\n", {{0.5f, 0.25f, 0.25f, 1}},
       [&](float u, float v) {
         Texel t = depAt(u, v);
         float d = 0.5f * t.r + 0.25f * t.g + 0.25f * t.b;
         return Color{d, d, d};
       }},
      {"texdp3tex reads at (product, 0)", vsSets, "ps_1_2\ntex t0\ntexdp3tex t1, t0\nmov r0, t1\n", {{1, 0, 0, 1}},
       [&](float u, float v) { return grid(depAt(u, v).r, 0); }},
      {"texm3x2pad, texm3x2tex", vsSets, m3x2, {{1, 0, 0, 1}, {0, 1, 0, 1}},
       [&](float u, float v) { Texel t = depAt(u, v); return grid(t.r, t.g); }},
      {"texm3x3pad, texm3x3tex", vsSets, m3x3tex, {{1, -1, 0, 1}, {0, 0, 0, 1}, {0, 0, 0.1f, 1}},
       [&](float u, float v) { auto n = normal(u, v); return face(n[0], n[1], n[2]); }},
      {"texm3x3spec reflects the constant eye", vsSets, m3x3spec, {{1, -1, 0, 1}, {0, 0, 0, 1}, {0, 0, 0.1f, 1}}, reflect},
      {"texm3x3vspec reflects the eye of the sets' w", vsSets, m3x3vspec,
       {{1, -1, 0, 1}, {0, 0, 0, 0.5f}, {0, 0, 0.1f, 0.25f}}, reflect},
      {"phase: texld from phase 1 coordinates", vsSets, "ps_1_4\ntexcrd r2.rgb, t0\nphase\ntexld r1, r2\nmov r0, r1\n", {},
       [&](float u, float v) { return grid(u, v); }},
      {"bem: stage 1 matrix moves phase 2 coordinates", vsSets,
       "ps_1_4\ntexld r0, t0\ntexcrd r1.rgb, t1\nbem r1.rg, r1, r0\nphase\ntexld r1, r1\nmov r0, r1\n", {{0.5f, 0, 0, 1}},
       [&](float u, float v) { Texel t = depAt(u, v); return grid(0.5f + t.r, t.g); }},
      {"texldp divides by w", vsProjected, "ps_2_0\ndcl t1\ndcl_2d s1\ntexldp r0, t1, s1\nmov oC0, r0\n", {{2, 2, 0, 2}},
       [&](float u, float v) { return grid(u, v); }},
      {"texldb adds w to the level", vsBiased, "ps_2_0\ndcl t1\ndcl_2d s1\ntexldb r0, t1, s1\nmov oC0, r0\n", {{0, 0, 0, 5}},
       [](float, float) { return Color{0, 1, 0}; }},
  };
  // c0 of the pixel stage, read by texm3x3spec. It must equal the eye in `reflect` and the w
  // values 1, 0.5, 0.25 of the vspec row.
  const float eye[4] = {1, 0.5f, 0.25f, 0};
  device->SetPixelShaderConstantF(0, eye, 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Bound again for each row, because the texldb row replaces the texture of stage 1.
    for (int s = 0; s < 4; ++s) {
      device->SetTexture(s, stages[s]);
      device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
      device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
      device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    }
    if (r.vs == vsBiased) device->SetTexture(1, mips);
    // The bump matrix becomes the identity, its other two entries being 0 by default, so a
    // perturbation adds the texel's red and green directly. The luminance states give 0.5 * blue +
    // 0.25, the factor in the texbeml row.
    device->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, bits(1));
    device->SetTextureStageState(1, D3DTSS_BUMPENVMAT11, bits(1));
    device->SetTextureStageState(1, D3DTSS_BUMPENVLSCALE, bits(0.5f));
    device->SetTextureStageState(1, D3DTSS_BUMPENVLOFFSET, bits(0.25f));
    device->SetVertexShaderConstantF(4, &r.sets[0][0], 3);
    ExpectPicture(DrawStages(*this, {r.vs, nullptr, r.ps.c_str(), nullptr}, 0xFFFFFFFF), [&](float u, float v, Color& c) {
      c = r.want(u, v);
      return true;
    });
  }
  for (int s = 0; s < 4; ++s) device->SetTexture(s, nullptr);
  depTex->Release();
  gridTex->Release();
  mips->Release();
  cube->Release();
}

// texdepth writes r5.r / r5.g as the pixel's depth, which a later draw is tested against.
TEST_F(Fixture, TexdepthWritesTheDepthOfR5) {
  IDirect3DSurface9* depth = nullptr;
  // Of the same size as the render target and not multisampled, so that the two can be bound
  // together.
  ASSERT_EQ(device->CreateDepthStencilSurface(W, H, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr), D3D_OK);
  device->SetDepthStencilSurface(depth);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  // Depth starts at the far value 1, so the first quad passes the test and writes its depth.
  device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0);
  const char* vs = "vs_1_1\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\nmov oT1, c4\n";
  const char* ps = "ps_1_4\ntexcrd r5.rgb, t1\nphase\ntexdepth r5\nmov r0, v0\n";
  // Reaches r5 through texture set 1, so r5.r / r5.g is 0.25 / 1.
  const float set[4] = {0.25f, 1, 0, 1};  // depth 0.25 where the quad's own is 0.5
  device->SetVertexShaderConstantF(4, set, 1);
  std::vector<DWORD> tokens;
  IDirect3DVertexShader9* v = nullptr;
  IDirect3DPixelShader9* p = nullptr;
  ASSERT_EQ(Assemble(vs, tokens), "");
  ASSERT_EQ(device->CreateVertexShader(tokens.data(), &v), D3D_OK);
  ASSERT_EQ(Assemble(ps, tokens), "");
  ASSERT_EQ(device->CreatePixelShader(tokens.data(), &p), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
  device->BeginScene();
  device->SetVertexShader(v);
  device->SetPixelShader(p);
  device->SetVertexDeclaration(decl);
  std::vector<Vertex> q = Quad(0xFFFF0000);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(Vertex));
  // Unbound in the middle of the scene, so that the two quads below go through the fixed-function
  // stages against the depth just written.
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  // Fixed-function quads at depth 0.4 (behind 0.25: hidden) on the left, 0.2 (in front) on the right.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  for (int half = 0; half < 2; ++half) {
    // Each quad is 32 pixels wide: -0.5..31.5, then 31.5..63.5. A depth of 0.4 would pass against
    // the first quad's own 0.5, so a left half that stays red shows that the shader's 0.25 was
    // stored.
    float l = half * W / 2.f - 0.5f, r = l + W / 2.f, z = half ? 0.2f : 0.4f;
    struct Screen { float x, y, z, rhw; D3DCOLOR color; } s[4] = {
        {l, -0.5f, z, 1, 0xFF00FF00}, {r, -0.5f, z, 1, 0xFF00FF00}, {l, H - 0.5f, z, 1, 0xFF00FF00}, {r, H - 0.5f, z, 1, 0xFF00FF00}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, s, sizeof s[0]);
  }
  device->EndScene();
  ExpectPicture(Read(), [](float u, float, Color& c) {
    c = u < 0.5f ? Color{1, 0, 0} : Color{0, 1, 0};
    return true;
  });
  // Detached from the device before this test drops its reference.
  device->SetDepthStencilSurface(nullptr);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  v->Release();
  p->Release();
  depth->Release();
}

// The dialog toolkit leaves a decimal-comma locale behind: literals of either shader language
// give the same GLSL as under "C", and draw what they say.
TEST_F(Fixture, ShaderLiteralsKeepTheirValueUnderADecimalCommaLocale) {
  // The HLSL pair and the assembly pair draw the same picture: a quad of half size in (0.5, 0.25,
  // 0.15). The literals cover plain decimals, one with an exponent and, in HLSL, a product: 0.2 *
  // 1.25 = 0.25.
  const Stages stages[] = {
      {"float4 main(float4 pos : POSITION) : POSITION { return float4(pos.xy * 0.5, pos.zw); }", "vs_2_0",
       "float4 main() : COLOR { return float4(0.5, 0.2 * 1.25, 1.5e-1, 1); }", "ps_2_0"},
      {"vs_1_1\ndcl_position v0\ndef c0, 0.5, 0.5, 1.0, 1\nmul oPos, v0, c0\n", nullptr,
       "ps_2_0\ndef c4, 0.5, 0.25, 1.5e-1, 1\nmov oC0, c4\n", nullptr}};
  auto glsl = [](const char* src, const char* profile) {
    std::vector<DWORD> tokens;
    EXPECT_EQ(profile ? Compile(src, profile, tokens) : Assemble(src, tokens), "") << src;
    platform::ShaderCode code;
    // Returns an empty string when the build or the decoding fails, after a failed build has
    // already been recorded by the check above.
    return tokens.empty() || !platform::DecodeShaderCode(tokens.data(), code) ? "" : code.glsl;
  };
  std::vector<std::string> plain;
  // Has to run before the locale changes: these strings are the reference for the comparison
  // below.
  for (const Stages& s : stages) plain.push_back(glsl(s.vs, s.vsProfile) + glsl(s.ps, s.psProfile));

  fbtest::CDecimalCommaLocale comma;
  // Without an active decimal-comma locale the rest would pass and prove nothing.
  ASSERT_TRUE(comma.Active());
  for (size_t i = 0; i < std::size(stages); ++i) {
    const Stages& s = stages[i];
    SCOPED_TRACE(s.vsProfile ? "HLSL" : "assembly");
    EXPECT_EQ(glsl(s.vs, s.vsProfile) + glsl(s.ps, s.psProfile), plain[i]);
    ExpectPicture(DrawStages(*this, s, 0xFFFFFFFF), [](float u, float v, Color& c) {
      c = {0.5f, 0.25f, 0.15f};
      // The shaders halve x and y, so the quad covers clip coordinates between -0.5 and 0.5 and
      // the rest stays black. Half a pixel is added to measure from the pixel's centre.
      return std::fabs(2 * (u + 0.5f / W) - 1) < 0.5f && std::fabs(2 * (v + 0.5f / H) - 1) < 0.5f;
    });
  }
}

TEST(AssemblyErrors, NameTheLine) {
  std::vector<DWORD> tokens;
  // Each source has one mistake. `where` is searched for within the log, so it gives the line and
  // the start of the message and leaves out what may follow.
  struct Row {
    const char* src;
    const char* where;
  } rows[] = {
      {"ps_2_0\n\nmov oC0, c0\nfrobnicate r0, c0\n", "memory(4): error: unknown instruction 'frobnicate'"},
      {"vs_1_1\ndcl_position v0\nmov oPos, v0\nmov r12, v0\n", "memory(4): error: bad register 'r12'"},
      {"ps_1_1\nmov r0, c8\n", "memory(2): error: bad register 'c8'"},
      {"ps_2_0\n// comment\nmov oC0, t0\n", "memory(3): error: input t0 is not declared"},
      {"vs_1_1\nmov oPos, v0\n", "memory(2): error: input v0 is not declared"},
      {"ps_2_0\nmov oC0, r0\n", "memory(2): error: register r0 is read before it is written"},
      {"ps_2_0\nmov_x9 oC0, c0\n", "memory(2): error: unknown instruction modifier '_x9'"},
      {"ps_9_9\n", "memory(1): error: unknown shader version 'ps_9_9'"},
      {"vs_1_1\nloop aL, i0\n", "memory(2): error: 'loop' is not in this model"},
  };
  for (const Row& r : rows) {
    std::string log = Assemble(r.src, tokens);
    EXPECT_NE(log.find(r.where), std::string::npos) << r.src << " gave " << log;
  }
  // The pair of nulls ends the list. The program builds only if SCALE is replaced by c4, because
  // the bare word is no register.
  D3DXMACRO macros[] = {{"SCALE", "c4"}, {nullptr, nullptr}};
  const char* src = "ps_2_0\nmul oC0, SCALE, c1\n";
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  EXPECT_EQ(D3DXAssembleShader(src, static_cast<UINT>(std::strlen(src)), macros, nullptr, 0, &code, &errors), D3D_OK);
  // Stops here when there is no buffer, since the next lines read from it and release it.
  ASSERT_TRUE(code);
  platform::ShaderCode decoded;
  EXPECT_TRUE(platform::DecodeShaderCode(static_cast<const DWORD*>(code->GetBufferPointer()), decoded));
  EXPECT_EQ(decoded.bank, 5);
  code->Release();
  EXPECT_EQ(D3DXAssembleShaderFromFileA("/nonexistent/Overlay.psh", nullptr, nullptr, 0, &code, &errors),
            D3DXERR_INVALIDDATA);
  // The pointer still held the buffer released above, so this checks that a failing call sets it
  // to null.
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(D3DXAssembleShaderFromResourceA(nullptr, "no such shader", nullptr, nullptr, 0, &code, &errors),
            D3DXERR_INVALIDDATA);
}

}  // namespace

TEST(D3DXBuffer, CreateGivesZeroFilledBytesOfTheSize) {
  LPD3DXBUFFER buffer = nullptr;
  ASSERT_EQ(D3DXCreateBuffer(16, &buffer), D3D_OK);
  // Fatal on a mismatch, because the loop below reads 16 bytes from the buffer.
  ASSERT_EQ(buffer->GetBufferSize(), 16u);
  const auto* bytes = static_cast<const unsigned char*>(buffer->GetBufferPointer());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
  buffer->Release();
  // With nowhere to put the buffer the call must return an error instead of writing through the
  // null pointer.
  EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}
