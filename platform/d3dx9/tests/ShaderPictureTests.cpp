// HLSL shaders drawn through the GL back end under Xvfb; the expected pixels are computed here
// from the shaders' documented meaning.

#include "GLTestDevice.h"
#include "Platform/D3D9ShaderCode.h"
#include "Platform/D3D9Testing.h"
#include "Platform/D3DX9.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int W = 64, H = 64;

struct Vertex {
  float x, y, z, w;
  D3DCOLOR color;
  float u, v;
  float dx, dy, dz;
};

const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 28, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    D3DDECL_END()};

// A quad over clip space; u, v run 0..1 left to right and top to bottom.
std::vector<Vertex> Quad(D3DCOLOR color) {
  return {{-1, 1, 0.5f, 1, color, 0, 0, 1, 0, 0},
          {1, 1, 0.5f, 1, color, 1, 0, 1, 0, 0},
          {-1, -1, 0.5f, 1, color, 0, 1, 1, 0, 0},
          {1, -1, 0.5f, 1, color, 1, 1, 1, 0, 0}};
}

struct Fixture : GLTestDevice {
  // The tests hand the bare X window to devices of their own.
  const ::Window window = GLTestDevice::window.id;
  IDirect3DVertexDeclaration9* decl = nullptr;

  Fixture() : GLTestDevice({W, H}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(device->CreateVertexDeclaration(kElements, &decl), D3D_OK);
  }
  void TearDown() override {
    if (decl) decl->Release();
    CloseDevice();
  }

  std::vector<DWORD> Read() { return ::Read(device, back); }
};

// The tokens of a successful build, and the error text (empty on success); releases both buffers.
std::string TakeResult(HRESULT hr, ID3DXBuffer* code, ID3DXBuffer* errors, std::vector<DWORD>& tokens) {
  std::string log = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
  if (errors) errors->Release();
  if (SUCCEEDED(hr)) {
    auto* p = static_cast<const DWORD*>(code->GetBufferPointer());
    tokens.assign(p, p + code->GetBufferSize() / 4);
    code->Release();
  } else if (log.empty()) {
    log = "failed without a message";
  }
  return log;
}

std::string Compile(const char* src, const char* profile, std::vector<DWORD>& tokens) {
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  HRESULT hr = D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "main", profile, 0, &code,
                                 &errors, nullptr);
  return TakeResult(hr, code, errors, tokens);
}

struct Color {
  float r, g, b;
};

DWORD Pack(Color c) {
  auto q = [](float v) { return static_cast<DWORD>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  return (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
}

const char* kPassVS = R"(
struct O { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD0; float3 dir : TEXCOORD1; };
O main(float4 pos : POSITION, float4 col : COLOR0, float2 uv : TEXCOORD0, float3 dir : TEXCOORD1) {
  O o; o.pos = pos; o.col = col; o.uv = uv; o.dir = dir; return o;
})";

const float kClear[3] = {0.f, 0.f, 0.f};

struct Case {
  const char* name;
  const char* vs;  // null: fixed-function vertex stage
  const char* ps;  // null: fixed-function pixel stage
  D3DCOLOR vertexColor;
  std::function<void(IDirect3DDevice9*)> setup;
  // Expected colour of pixel (x, y), whose centre sits at u = x / W, v = y / H; false: cleared.
  std::function<bool(float u, float v, Color&)> expect;
};

// Row-major constants as the system sets them; the shaders see register j as column j.
const float kMats[8][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                           {0.5f, 0, 0, 0.5f}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
const float kBones[6][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0},
                            {1, 0, 0, 0}, {0, 0.5f, 0, -0.5f}, {0, 0, 1, 0}};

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
         d->SetVertexShaderConstantF(0, &kMats[0][0], 8);
         d->SetVertexShaderConstantF(8, &kBones[0][0], 6);
       },
       [](float u, float v, Color& c) {
         // bones[1] (c11..c13): y' = 0.5 y - 0.5; mats[1] (c4..c7): x'' = 0.5 x + 0.5, y'' = 0.5 y'.
         float x = 2 * u - 1, y = 1 - 2 * v;
         c = {1, 1, 1};
         return x > 0.02f && x < 0.98f && y < -0.02f && y > -0.48f;
       }},
      {"PixelConstantsAndTwoTextureCoordinates", kPassVS,
       R"(float4 k[2] : register(c2);
float4 main(float2 uv : TEXCOORD0, float3 dir : TEXCOORD1) : COLOR { return float4(uv.x, uv.y, dir.x, 1) * k[1]; })",
       0xFFFFFFFF,
       [](IDirect3DDevice9* d) {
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
         c = {t.r * 0.5f + 0.2f, t.g * 0.5f + 0.4f, t.b * 0.5f};
         return true;
       }},
      {"VertexShaderWithFixedFunctionPixels", kPassVS, nullptr, 0xFF804020, nullptr,
       [](float, float, Color& c) { c = {0x80 / 255.f, 0x40 / 255.f, 0x20 / 255.f}; return true; }},
      {"FixedFunctionVerticesWithPixelShader", nullptr,
       "float4 k : register(c0); float4 main(float4 c : COLOR0) : COLOR { return c * k; }", 0xFFFFFFFF,
       [](IDirect3DDevice9* d) {
         const float k[4] = {0.25f, 0.5f, 1, 1};
         d->SetPixelShaderConstantF(0, k, 1);
       },
       [](float, float, Color& c) { c = {0.25f, 0.5f, 1}; return true; }},
  };
}

void MakeTextures(IDirect3DDevice9* d, IDirect3DTexture9** flat, IDirect3DCubeTexture9** sky) {
  ASSERT_EQ(d->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, flat, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  (*flat)->LockRect(0, &lr, nullptr, 0);
  const DWORD texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, &texels[y * 2], 8);
  (*flat)->UnlockRect(0);
  ASSERT_EQ(d->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, sky, nullptr), D3D_OK);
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
  device->SetTexture(1, flat);
  device->SetTexture(0, sky);
  for (int s = 0; s < 2; ++s) {
    device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  }
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    std::vector<DWORD> tokens;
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
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    if (c.setup) c.setup(device);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
    device->BeginScene();
    std::vector<Vertex> q = Quad(c.vertexColor);
    if (vs) {
      device->SetVertexDeclaration(decl);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(Vertex));
    } else {
      struct Screen { float x, y, z, rhw; D3DCOLOR color; } s[4];
      for (int i = 0; i < 4; ++i) s[i] = {(q[i].x + 1) * W / 2 - 0.5f, (1 - q[i].y) * H / 2 - 0.5f, 0.5f, 1, q[i].color};
      device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, s, sizeof s[0]);
    }
    device->EndScene();
    std::vector<DWORD> px = Read();
    int wrong = 0;
    for (int y = 1; y < H; y += 3)
      for (int x = 1; x < W; x += 3) {
        Color e{};
        float u = static_cast<float>(x) / W, v = static_cast<float>(y) / H;
        DWORD want = c.expect(u, v, e) ? Pack(e) : Pack({kClear[0], kClear[1], kClear[2]});
        if (!Near(px[y * W + x] & 0xFFFFFF, want, 4) && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << (px[y * W + x] & 0xFFFFFF) << " not " << want;
      }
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
  std::string log = Compile("float4 k : register(c0);\n\nfloat4 main() : COLOR {\n  return k * nothing;\n}\n", "ps_2_0", tokens);
  EXPECT_NE(log.find("memory(4,14): error"), std::string::npos) << log;
  EXPECT_NE(Compile("float4 main() : COLOR { return 1; }", "ps_9_9", tokens), "");
}

TEST_F(Fixture, ModelAboveTheCapsIsRefused) {
  std::vector<DWORD> tokens;
  ASSERT_EQ(Compile("float4 main() : COLOR { return 1; }", "ps_3_0", tokens), "");
  IDirect3DPixelShader9* ps = nullptr;
  EXPECT_EQ(device->CreatePixelShader(tokens.data(), &ps), D3D_OK);
  if (ps) ps->Release();
  platform::SetD3D9ShaderModel(2);
  IDirect3D9* lowered = Direct3DCreate9(D3D_SDK_VERSION);
  D3DCAPS9 caps;
  lowered->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  platform::SetD3D9ShaderModel(3);
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
  lowered->Release();
  IDirect3D9* recording = nullptr;
  platform::SetD3D9ShaderModel(2);
  recording = platform::Direct3DCreate9Recording();
  platform::SetD3D9ShaderModel(3);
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
  EXPECT_EQ(low->CreateVertexShader(tokens.data(), reinterpret_cast<IDirect3DVertexShader9**>(&ps)), D3DERR_INVALIDCALL);
  low->Release();
  recording->Release();
}

std::string Assemble(const char* src, std::vector<DWORD>& tokens) {
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  HRESULT hr = D3DXAssembleShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, 0, &code, &errors);
  return TakeResult(hr, code, errors, tokens);
}

// Draws the quad with both stages assembled and returns the pixels.
std::vector<DWORD> DrawAssembled(Fixture& f, const char* vsText, const char* psText, D3DCOLOR color = 0xFF2040C0) {
  std::vector<DWORD> tokens;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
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
  auto find = [&](const char* name) {
    for (const Case& c : hlsl)
      if (std::string(c.name) == name) return c;
    return hlsl[0];
  };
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
  const float r1[4] = {0.25f, 0.5f, 0.75f, 1}, r2[4] = {0.5f, -0.25f, 0.125f, 0.5f}, r3[4] = {0.8f, 0.4f, 0.2f, 0.6f};
  struct Row {
    const char* model;  // pixel stage model
    const char* code;   // reads r1..r3, leaves the colour in r0
    Color want;
  };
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
    bool ps1 = std::string(row.model).rfind("ps_1", 0) == 0;
    std::string ps = std::string(row.model) + "\n";
    // ps_1_1 has r0 and r1 only: its rows read the constants.
    if (std::string(row.model) == "ps_1_1")
      ps += code == "mov r0, c1" ? "def c1, 0.25, 0.5, 0.75, 1\n" : "";
    else
      ps += "mov r1, c1\nmov r2, c2\nmov r3, c3\n";
    if (std::string(row.model) == "ps_1_1" && code.rfind("cnd", 0) == 0) ps += "mov r0, c3\n";
    ps += code + "\n";
    if (!ps1) ps += "mov oC0, r0\n";
    const float k[16][4] = {{0, 0, 0, 0}, {r1[0], r1[1], r1[2], r1[3]}, {r2[0], r2[1], r2[2], r2[3]}, {r3[0], r3[1], r3[2], r3[3]},
                            {}, {}, {}, {}, {}, {}, {-1.5500992e-6f, -2.1701389e-5f, 0.0026041667f, 0.00026041668f},
                            {-0.020833334f, -0.125f, 1, 0.5f}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    device->SetPixelShaderConstantF(0, &k[0][0], 16);
    std::vector<DWORD> px = DrawAssembled(*this, kPassAsm, ps.c_str());
    DWORD want = Pack(row.want);
    EXPECT_TRUE(Near(px[(H / 2) * W + W / 2] & 0xFFFFFF, want, 3))
        << std::hex << (px[(H / 2) * W + W / 2] & 0xFFFFFF) << " not " << want;
  }
}

// Vertex-stage instructions: the vertex program writes its result to oD0.
TEST_F(Fixture, EachVertexInstructionGivesItsDocumentedResult) {
  const float k[8][4] = {{0.25f, 0.5f, 0.75f, 1}, {0.5f, -0.25f, 0.125f, 0.5f}, {0.8f, 0.4f, 0.2f, 0.6f}, {4, 2, 0.5f, 0.25f},
                         {0.5f, 0.5f, 0, 2}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  device->SetVertexShaderConstantF(0, &k[0][0], 8);
  const int loops[4] = {3, 0, 1, 0};
  device->SetVertexShaderConstantI(0, loops, 1);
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
      {"vs_2_0", "defb b2, true\nmov oD0, c0\nif b2\nsgn oD0, c1, r0, r1\nendif", {1, 0, 1}},
      {"vs_2_0", "def c9, 0.1, 0.2, 0.3, 1\nmov oD0, c9", {0.1f, 0.2f, 0.3f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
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
  for (int s = 0; s < 2; ++s) {
    device->SetTexture(s, flat);
    device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  }
  // Bump matrix of stage 1: u' = u + 0.75 * t0.r on stage 1's coordinates (1, 0), which wrap.
  const float scale = 0.75f;
  DWORD bits;
  std::memcpy(&bits, &scale, 4);
  device->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, bits);
  auto grid = [](float u, float v) {
    return u < 0.5f ? (v < 0.5f ? Color{1, 0, 0} : Color{0, 0, 1}) : (v < 0.5f ? Color{0, 1, 0} : Color{1, 1, 1});
  };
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
  struct Row {
    const char* name;
    const char* vs;  // null: fixed function (identity transforms, so the eye depth is the quad's z, 0.5)
    const char* ps;  // null: fixed function
    bool enable;
    DWORD table, vertex;  // D3DRS_FOGTABLEMODE, D3DRS_FOGVERTEXMODE
    float start, end, density, depth, a, b;
  };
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
      float d = r.depth, f;
      if (!r.enable) f = 1;
      else if (r.table == D3DFOG_LINEAR || r.vertex == D3DFOG_LINEAR) f = (r.end - d) / (r.end - r.start);
      else if (r.table == D3DFOG_EXP) f = std::exp(-d * r.density);
      else if (r.table == D3DFOG_EXP2) f = std::exp(-(d * r.density) * (d * r.density));
      else f = r.a * (u + 0.5f / W) + r.b;  // oFog interpolated to the pixel centre
      f = std::clamp(f, 0.f, 1.f);
      out = {quad.r * f + fog.r * (1 - f), quad.g * f + fog.g * (1 - f), quad.b * f + fog.b * (1 - f)};
      return true;
    });
  }
  device->SetRenderState(D3DRS_FOGENABLE, FALSE);
  device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
}

TEST(AssemblyErrors, NameTheLine) {
  std::vector<DWORD> tokens;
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
  D3DXMACRO macros[] = {{"SCALE", "c4"}, {nullptr, nullptr}};
  const char* src = "ps_2_0\nmul oC0, SCALE, c1\n";
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  EXPECT_EQ(D3DXAssembleShader(src, static_cast<UINT>(std::strlen(src)), macros, nullptr, 0, &code, &errors), D3D_OK);
  ASSERT_TRUE(code);
  platform::ShaderCode decoded;
  EXPECT_TRUE(platform::DecodeShaderCode(static_cast<const DWORD*>(code->GetBufferPointer()), decoded));
  EXPECT_EQ(decoded.bank, 5);
  code->Release();
  EXPECT_EQ(D3DXAssembleShaderFromFileA("/nonexistent/Overlay.psh", nullptr, nullptr, 0, &code, &errors),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(D3DXAssembleShaderFromResourceA(nullptr, "no such shader", nullptr, nullptr, 0, &code, &errors),
            D3DXERR_INVALIDDATA);
}

}  // namespace

TEST(D3DXBuffer, CreateGivesZeroFilledBytesOfTheSize) {
  LPD3DXBUFFER buffer = nullptr;
  ASSERT_EQ(D3DXCreateBuffer(16, &buffer), D3D_OK);
  ASSERT_EQ(buffer->GetBufferSize(), 16u);
  const auto* bytes = static_cast<const unsigned char*>(buffer->GetBufferPointer());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
  buffer->Release();
  EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}
