// Effect files compiled and drawn through the GL back end under Xvfb: techniques, passes that
// macros switch on, parameters found by semantic, int and bool parameters in shaders and states,
// sampler_state blocks and compile errors.

#include "DecimalCommaLocale.h"
#include "GLTestDevice.h"
#include "Platform/D3D9Testing.h"
#include "Platform/D3DX9.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// The expected images are worked out from these sizes: the halves meet at x = 16, and the
// picture's texels meet at x = 24 and y = 16.
constexpr int W = 32, H = 32;

// Gain * 2 is 1 only while the initial 0.5 is in force, so a lost initial value changes the
// brightness of the whole picture. The extra pass blends One with One, which adds its half blue to
// what the first pass left.
const char kEffect[] = R"(// a picture through a translated quad, tinted; a second pass adds blue
float4x4 WorldViewProj : MatrixWorldViewProjection;
float4 Tint : TintColor = {1, 1, 1, 1};
float Gain : Gain < string UIName = "gain"; > = 0.5;
texture Picture : TexturePicture;
sampler PictureSampler = sampler_state {
  Texture = <Picture>;
  AddressU = Clamp;
  AddressV = Clamp;
  MinFilter = Point;
  MagFilter = Point;
};

struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VOut VS(float4 pos : POSITION, float2 uv : TEXCOORD0) {
  VOut o;
  o.pos = mul(pos, WorldViewProj);
  o.uv = uv;
  return o;
}
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(PictureSampler, uv) * Tint * Gain * 2; }
float4 AddBlue(float2 uv : TEXCOORD0) : COLOR { return float4(0, 0, 0.5, 0); }

technique Plain {
  pass p0 { VertexShader = compile vs_1_1 VS(); PixelShader = compile ps_2_0 PS(); AlphaBlendEnable = false; }
}
technique Layered {
  pass p0 { VertexShader = compile vs_1_1 VS(); PixelShader = compile ps_2_0 PS(); AlphaBlendEnable = false; }
#ifdef USE_EXTRA
  pass p1 {
    VertexShader = compile vs_1_1 VS();
    PixelShader = compile ps_2_0 AddBlue();
    AlphaBlendEnable = true;
    SrcBlend = One;
    DestBlend = One;
  }
#endif
}
)";

// The layout must match D3DFVF_XYZ | D3DFVF_TEX1: 12 bytes of position and 8 of texture
// coordinates, 20 in all, which is also the stride passed to the draws.
struct Vertex {
  float x, y, z;
  float u, v;
};

// Fixture that owns a 2x2 picture on top of the device and holds the shared steps: create an
// effect, draw a technique with it, read the target back and compare.
struct Effects : GLTestDevice {
  IDirect3DTexture9* picture = nullptr;

  Effects() : GLTestDevice({W, H}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    ASSERT_EQ(D3DXCreateTexture(device, 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &picture), D3D_OK);
    D3DLOCKED_RECT lr;
    picture->LockRect(0, &lr, nullptr, 0);
    // Top row red and green, bottom row blue and white, so a flipped or mirrored picture shows up
    // as wrong colours.
    const D3DCOLOR texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    // Rows are copied one at a time because the locked pitch may be larger than the 8 bytes that
    // two texels take.
    for (int y = 0; y < 2; ++y) std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, &texels[y * 2], 8);
    picture->UnlockRect(0);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped early, so the picture may still be null. It has to be
    // released before the device is closed.
    if (picture) picture->Release();
    EXPECT_EQ(CloseDevice(), 0u);
  }

  // The caller owns the returned effect and must release it. A failed creation is recorded here
  // without stopping the test, so callers check for null before using the result.
  ID3DXEffect* Create(const D3DXMACRO* macros, const char* text = kEffect) {
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr = D3DXCreateEffect(device, text, static_cast<UINT>(std::strlen(text)), macros, nullptr, 0, nullptr, &effect,
                                  &errors);
    // The compiler's text goes into the failure message, so the buffer can be released only after
    // this check.
    EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors) errors->Release();
    return effect;
  }

  // Draws the left half of clip space with every pass of the technique; returns the pass count.
  UINT Draw(ID3DXEffect* effect, const char* technique) {
    EXPECT_EQ(effect->SetTechnique(effect->GetTechniqueByName(technique)), D3D_OK);
    // A row-major translation by one in x: the quad lands on the right half.
    D3DXMATRIX move;
    D3DXMatrixTranslation(&move, 1, 0, 0);
    EXPECT_EQ(effect->SetMatrix(effect->GetParameterBySemantic(nullptr, "MatrixWorldViewProjection"), &move), D3D_OK);
    // The effect declares this semantic as TexturePicture; the lower-case spelling checks that the
    // lookup ignores case.
    EXPECT_EQ(effect->SetTexture(effect->GetParameterBySemantic(nullptr, "texturepicture"), picture), D3D_OK);
    // Halving green alone makes the tint visible in two of the four texels, green and white.
    D3DXVECTOR4 tint(1, 0.5f, 1, 1);
    EXPECT_EQ(effect->SetVector(effect->GetParameterBySemantic(nullptr, "TintColor"), &tint), D3D_OK);
    // A strip covering x from -1 to 0 over the full height, with texture coordinates running from
    // 0 to 1 across it. It reaches the right half only if the matrix arrives in the shader.
    Vertex quad[4] = {{-1, 1, 0.5f, 0, 0}, {0, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {0, -1, 0.5f, 1, 1}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
    device->BeginScene();
    UINT passes = 0;
    // Begin fills in the number of passes that the loop below runs through, so a pass removed by
    // the preprocessor is never asked for.
    EXPECT_EQ(effect->Begin(&passes, 0), D3D_OK);
    for (UINT p = 0; p < passes; ++p) {
      EXPECT_EQ(effect->BeginPass(p), D3D_OK);
      device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
      EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
      effect->EndPass();
    }
    effect->End();
    device->EndScene();
    return passes;
  }

  std::vector<DWORD> Read() { return ::Read(device, back); }

  // The tinted picture on the right half, blue added when extra; black on the left.
  void ExpectPicture(const std::vector<DWORD>& px, bool extra) {
    // The texels after a tint of (1, 0.5, 1): green drops to 0x80, in the green texel and in the
    // white one.
    const DWORD tinted[4] = {0xFF0000, 0x008000, 0x0000FF, 0xFF80FF};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Pixel centres sit on integer coordinates: these ones fall on a texel edge.
        if (x == W * 3 / 4 || y == H / 2) continue;
        // Integer division picks the texel: x = 20, y = 5 gives 0 * 2 + 4 / 8 = 0, red; x = 30, y
        // = 20 gives 1 * 2 + 14 / 8 = 3, the tinted white.
        DWORD want = x < W / 2 ? 0 : tinted[(y / (H / 2)) * 2 + (x - W / 2) / (W / 4)];
        // Half blue adds 128 and saturates at 255: red 0xFF0000 becomes 0xFF0080, while the blue
        // texel stays 0x0000FF.
        if (extra && x >= W / 2) want = (want & 0xFFFF00) | std::min<DWORD>(255, (want & 255) + 128);
        ASSERT_TRUE(Near(px[y * W + x], want, 2)) << x << "," << y << std::hex << " " << px[y * W + x] << " " << want;
      }
  }
};

TEST_F(Effects, TheChosenTechniqueAndTheMacroPassDrawThePicture) {
  ID3DXEffect* plain = Create(nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->GetParameterBySemantic(nullptr, "NoSuchSemantic"), nullptr);
  // Looking up by name and by semantic must lead to the same handle, again whatever the case of
  // the semantic.
  EXPECT_EQ(plain->GetParameterByName(nullptr, "Gain"), plain->GetParameterBySemantic(nullptr, "GAIN"));
  EXPECT_EQ(Draw(plain, "Layered"), 1u);  // without the macro the second pass is not there
  ExpectPicture(Read(), false);
  plain->Release();

  // A null pair ends the list. USE_EXTRA only has to be defined, since the effect tests it with
  // #ifdef.
  const D3DXMACRO macros[] = {{"USE_EXTRA", ""}, {nullptr, nullptr}};
  ID3DXEffect* extra = Create(macros);
  ASSERT_NE(extra, nullptr);
  // Both values differ from what the second pass sets, so the checks after the draw can tell a
  // restored state from a leftover one.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  EXPECT_EQ(Draw(extra, "Layered"), 2u);
  ExpectPicture(Read(), true);
  // End puts back what the passes changed.
  DWORD blend = 0, dest = 0;
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
  device->GetRenderState(D3DRS_DESTBLEND, &dest);
  EXPECT_EQ(blend, static_cast<DWORD>(FALSE));
  EXPECT_EQ(dest, static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  // Starting from a non-null pointer proves that the call itself wrote the null. The texture check
  // below does the same.
  IDirect3DPixelShader9* ps = reinterpret_cast<IDirect3DPixelShader9*>(1);
  device->GetPixelShader(&ps);
  EXPECT_EQ(ps, nullptr);
  IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
  device->GetTexture(0, &bound);
  EXPECT_EQ(bound, nullptr);

  // The other technique has the one pass; the initial gain of 0.5 still holds.
  EXPECT_EQ(Draw(extra, "Plain"), 1u);
  ExpectPicture(Read(), false);
  // SetTechnique takes a name in place of a handle, and an unknown name is refused.
  EXPECT_EQ(extra->SetTechnique("Missing"), D3DERR_INVALIDCALL);
  extra->Release();
}

// The dialog toolkit leaves a decimal-comma locale behind; the gain's initial 0.5 still holds.
TEST_F(Effects, InitialValuesKeepTheirPointUnderADecimalCommaLocale) {
  fbtest::CDecimalCommaLocale comma;
  ASSERT_TRUE(comma.Active());
  ID3DXEffect* effect = Create(nullptr);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(Draw(effect, "Plain"), 1u);
  // A parser that stopped at the point would read Gain as 0 and leave the right half black, so the
  // comparison would fail.
  ExpectPicture(Read(), false);
  effect->Release();
}

// With the initial values, two steps give r = 0.25 and g = 0.125; Scale.y doubles g to 0.25,
// Bright sets b to 1 and Flags[1] turns r into 0.75. The two states name their parameters in
// different brackets, so both spellings are covered.
const char kCounting[] = R"(// int and bool parameters steer a loop, branches and two render states
float4 Step = {0.125, 0.0625, 0, 0};
int Steps = 2;
int2 Scale = {1, 2};
bool Bright = true;
bool Flags[2] = {false, true};
int Cull = 1;
bool Blend = false;

float4 VS(float4 pos : POSITION) : POSITION { return pos; }
float4 PS() : COLOR {
  float4 s = float4(0, 0, 0, 1);
  for (int j = 0; j < Steps; j++) s.rg += Step.rg;
  s.g *= Scale.y;
  if (Bright) s.b = 1;
  if (Flags[1]) s.r = 1 - s.r;
  return s;
}

technique T {
  pass p {
    VertexShader = compile vs_3_0 VS();
    PixelShader = compile ps_3_0 PS();
    CullMode = (Cull);
    AlphaBlendEnable = <Blend>;
    SrcBlend = One;
    DestBlend = One;
  }
}
)";

// Packs channels as 0xRRGGBB, rounding to nearest: 0.75 becomes 191. Channels must lie between 0
// and 1, as a larger one would spill into its neighbour.
DWORD Rgb(float r, float g, float b) {
  auto c = [](float v) { return static_cast<DWORD>(std::lround(v * 255)); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

// SetInt, SetBool and their arrays reach the i and b registers the loop and branches read and
// the states that name the parameters; the file's initial values hold until then.
TEST_F(Effects, IntAndBoolParametersSteerShadersAndStates) {
  ID3DXEffect* effect = Create(nullptr, kCounting);
  ASSERT_NE(effect, nullptr);
  // It serves twice: as the amount added to red when blending is on, and as the colour left when
  // the quads are culled.
  const DWORD background = 0x400000;  // red a quarter, under the additive blend
  // Draws the left and right halves as two calls inside one pass, running betweenHalves between
  // them, so a change made mid-pass can show in the right half alone.
  auto draw = [&](const std::function<void()>& betweenHalves) {
    Vertex quad[2][4] = {{{-1, 1, 0.5f, 0, 0}, {0, 1, 0.5f, 0, 0}, {-1, -1, 0.5f, 0, 0}, {0, -1, 0.5f, 0, 0}},
                         {{0, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 0, 0}, {0, -1, 0.5f, 0, 0}, {1, -1, 0.5f, 0, 0}}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | background, 1.f, 0);
    device->BeginScene();
    UINT passes = 0;
    EXPECT_EQ(effect->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(effect->BeginPass(0), D3D_OK);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    for (int half = 0; half < 2; ++half) {
      if (half) betweenHalves();
      EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad[half], sizeof(Vertex)), D3D_OK);
    }
    effect->EndPass();
    effect->End();
    device->EndScene();
    return Read();
  };
  // A failed ASSERT leaves only this lambda, so one mismatch is reported per image and the test
  // goes on.
  auto expectHalves = [](const std::vector<DWORD>& px, DWORD left, DWORD right) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        DWORD want = x < W / 2 ? left : right;
        ASSERT_TRUE(Near(px[y * W + x], want, 2)) << x << "," << y << std::hex << " " << px[y * W + x] << " " << want;
      }
  };
  // The shader reads just the second entry of each array. The entries differ, so a wrong index
  // would give a wrong colour.
  const INT scale[2] = {1, 3};
  const BOOL flags[2] = {TRUE, FALSE};
  // Rows build on one another, so their order matters. After "three steps" r is 1 - 0.375 = 0.625
  // and g is 0.1875 * 2 = 0.375; the new Scale then lifts g to 0.1875 * 3 = 0.5625.
  struct Row {
    const char* name;
    std::function<HRESULT()> change;  // made before the draw, cumulative
    DWORD want;
  } rows[] = {
      {"initial values", [] { return D3D_OK; }, Rgb(0.75f, 0.25f, 1)},
      {"three steps", [&] { return effect->SetInt("Steps", 3); }, Rgb(0.625f, 0.375f, 1)},
      {"bright off", [&] { return effect->SetBool("Bright", FALSE); }, Rgb(0.625f, 0.375f, 0)},
      {"int array used in arithmetic", [&] { return effect->SetIntArray("Scale", scale, 2); }, Rgb(0.625f, 0.5625f, 0)},
      {"bool array", [&] { return effect->SetBoolArray("Flags", flags, 2); }, Rgb(0.375f, 0.5625f, 0)},
      {"blend from a bool", [&] { return effect->SetBool("Blend", TRUE); }, Rgb(0.375f + 0.25f, 0.5625f, 0)},
      {"cull from an int", [&] { return effect->SetInt("Cull", D3DCULL_CW); }, background},
  };
  // Neither value matches what the parameters ask for by the last row, so the checks after the
  // loop show that End restored them.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The change is made before Begin, so it reaches both halves without a CommitChanges.
    ASSERT_EQ(r.change(), D3D_OK);
    expectHalves(draw([] {}), r.want, r.want);
  }
  // End puts back the states the parameters set.
  DWORD cull = 0, blend = 0;
  device->GetRenderState(D3DRS_CULLMODE, &cull);
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
  EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(blend, static_cast<DWORD>(FALSE));

  // Inside a pass, changes reach the next draw through CommitChanges, states included.
  ASSERT_EQ(effect->SetInt("Cull", D3DCULL_NONE), D3D_OK);
  ASSERT_EQ(effect->SetBool("Blend", FALSE), D3D_OK);
  // The left half keeps three steps, unblended: 0.375 and 0.5625. The right half has one step, so
  // g is 0.0625 * 3 = 0.1875, blue is on, and blending adds the background's quarter to r = 0.125.
  expectHalves(draw([&] {
    effect->SetInt("Steps", 1);
    effect->SetBool("Bright", TRUE);
    effect->SetBool("Blend", TRUE);
    effect->CommitChanges();
  }),
               Rgb(0.375f, 0.5625f, 0), Rgb(0.125f + 0.25f, 0.1875f, 1));

  // Get* read back through the conversions between the parameter's type and theirs.
  INT n = 0;
  BOOL b = FALSE;
  // Reading a float as an int truncates towards zero, so 4.75 becomes 4 and not 5.
  EXPECT_EQ(effect->SetFloat("Steps", 4.75f), D3D_OK);
  EXPECT_EQ(effect->GetInt("Steps", &n), D3D_OK);
  EXPECT_EQ(n, 4);
  // A value beyond the int range is clamped to the lowest int; a plain cast would be undefined
  // behaviour.
  EXPECT_EQ(effect->SetFloat("Steps", -1e30f), D3D_OK);
  EXPECT_EQ(effect->GetInt("Steps", &n), D3D_OK);
  EXPECT_EQ(n, std::numeric_limits<INT>::min());
  // Bools are normalised, so 7 reads back as 1.
  EXPECT_EQ(effect->SetBool("Bright", 7), D3D_OK);
  EXPECT_EQ(effect->GetInt("Bright", &n), D3D_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(effect->GetBool("Step", &b), D3D_OK);  // 0.125
  EXPECT_EQ(b, TRUE);
  // The same 0.125 is true as a bool but 0 as an int, so the bool conversion must not go through
  // an integer.
  EXPECT_EQ(effect->GetInt("Step", &n), D3D_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(effect->SetInt("Step", 3), D3D_OK);
  EXPECT_EQ(effect->GetInt("Step", &n), D3D_OK);
  EXPECT_EQ(n, 3);
  // Unknown names and null pointers, for reading or for writing, come back as an error code.
  EXPECT_EQ(effect->GetBool("Missing", &b), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->GetInt("Steps", nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->SetIntArray("Scale", nullptr, 2), D3DERR_INVALIDCALL);
  effect->Release();
}

TEST_F(Effects, ErrorsComeBackWithTheirLines) {
  // Each case pairs a broken effect with the piece of the log that gives its position. The limits
  // are hit by the declaration after a full one: 16 bools and then one more, or 64 matrices of
  // four rows, 256 in all, and then a float. The size 4294967296 is 2 to the 32nd, which would
  // wrap to 0 in 32 bits.
  struct Case {
    const char* what;
    std::string text;
    const char* line;
  } cases[] = {
      {"unknown state", "technique T {\n pass p {\n  NoSuchState = 1;\n }\n}\n", "memory(3)"},
      {"unclosed pass", "technique T {\n pass p {\n", "memory(2)"},
      {"unterminated #if", "#ifdef X\nfloat a;\n", "memory(2)"},
      {"no technique", "float a;\n", "memory(1)"},
      {"int matrix", "float a;\nint2x2 m;\ntechnique T { pass p { } }\n", "memory(2)"},
      {"bool vector", "bool3 v;\ntechnique T { pass p { } }\n", "memory(1)"},
      {"seventeen bools", "bool a[16];\nbool b;\ntechnique T { pass p { } }\n", "memory(2)"},
      {"empty array", "float a;\nint b[0];\ntechnique T { pass p { } }\n", "memory(2)"},
      {"too many floats", "float4x4 a[64];\nfloat b;\ntechnique T { pass p { } }\n", "memory(2)"},
      {"array beyond any file", "float a[4294967296];\ntechnique T { pass p { } }\n", "memory(1)"},
      {"state from no parameter", "int c;\ntechnique T {\n pass p { CullMode = <d>; }\n}\n", "memory(3)"},
      {"state from a texture", "texture c;\ntechnique T {\n pass p { CullMode = (c); }\n}\n", "memory(3)"},
      {"shader error", "float4 PS() : COLOR {\n  return nothing;\n}\ntechnique T { pass p { PixelShader = compile ps_2_0 PS(); } }\n",
       "(2,"},
  };
  for (const Case& c : cases) {
    // A non-null start shows that a failed creation sets the effect pointer to null.
    ID3DXEffect* effect = reinterpret_cast<ID3DXEffect*>(1);
    ID3DXBuffer* errors = nullptr;
    EXPECT_EQ(D3DXCreateEffect(device, c.text.data(), static_cast<UINT>(c.text.size()), nullptr, nullptr, 0, nullptr,
                               &effect, &errors),
              D3DXERR_INVALIDDATA)
        << c.what;
    EXPECT_EQ(effect, nullptr) << c.what;
    // This has to stop the test, because the next line reads through the pointer.
    ASSERT_NE(errors, nullptr) << c.what;
    std::string log = static_cast<const char*>(errors->GetBufferPointer());
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
    errors->Release();
  }
}

}  // namespace
