// The fixed-function pipeline drawn through GL and compared with the platform's documented
// formulas evaluated here on the CPU.

#include "GLDevice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace {

using Vec = std::array<float, 4>;  // r, g, b, a or x, y, z, w

// D3DCOLOR keeps alpha in the top byte, while Vec puts it last, so index 3 is alpha throughout.
// For example 0x99CC6633 becomes {0.8, 0.4, 0.2, 0.6}.
Vec Unpack(D3DCOLOR c) { return {((c >> 16) & 255) / 255.f, ((c >> 8) & 255) / 255.f, (c & 255) / 255.f, (c >> 24) / 255.f}; }

// Inverse of Unpack. The clamp comes before the scaling because a channel above 1 would otherwise
// spill into its neighbour's bits. Rounding to nearest makes Pack(Unpack(c)) return c; plain
// truncation could lose one step.
DWORD Pack(const Vec& v) {
  auto b = [](float f) { return static_cast<DWORD>(std::lround(std::clamp(f, 0.f, 1.f) * 255)); };
  return b(v[3]) << 24 | b(v[0]) << 16 | b(v[1]) << 8 | b(v[2]);
}

// The Set...State calls take a DWORD even for float states, which expect the float's bit pattern
// and not its converted value: 1.0f must arrive as 0x3F800000, not as 1.
DWORD AsDword(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// Direct3D multiplies row vectors from the left, so translations added to this matrix by the tests
// go in its lower rows (_41, _31), not in the last column.
D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1;
  return m;
}

// Makes a texture one texel high with one level, as wide as the list, so texel i has its centre at
// u = (i + 0.5) / size. The colours may differ from each other. The caller owns the returned
// reference and must Release it.
IDirect3DTexture9* SolidTexture(IDirect3DDevice9* device, std::vector<D3DCOLOR> texels) {
  IDirect3DTexture9* tex = nullptr;
  EXPECT_EQ(device->CreateTexture(static_cast<UINT>(texels.size()), 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex,
                                  nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  // D3DCOLOR has the same layout as A8R8G8B8, so the texels copy straight in. With a single row
  // the pitch plays no part; a second row would have to start at lr.Pitch.
  std::memcpy(lr.pBits, texels.data(), texels.size() * 4);
  tex->UnlockRect(0);
  return tex;
}

// A texture operation on arguments 1, 2 and 0, with the stage's texture, diffuse and current.
Vec Operate(DWORD op, const Vec& a, const Vec& b, const Vec& c, const Vec& tex, const Vec& diff, const Vec& tf,
            const Vec& cur) {
  Vec r{};
  // Taken over the three colour channels at once, hence outside the loop, and copied to all four
  // results. Moving 0..1 to -0.5..0.5 and scaling by 4 equals multiplying (2a - 1)(2b - 1): a = b
  // = (1, 0.5, 0.5) gives 4 * 0.25 = 1.
  float dot = 4 * ((a[0] - .5f) * (b[0] - .5f) + (a[1] - .5f) * (b[1] - .5f) + (a[2] - .5f) * (b[2] - .5f));
  for (int i = 0; i < 4; ++i) {
    float x = a[i], y = b[i], z = c[i];
    // The formulas work per channel. For the alpha result the caller passes arguments whose four
    // channels already hold their alpha, so the same cases serve both. An operation without a case
    // leaves zero.
    switch (op) {
      case D3DTOP_SELECTARG1: r[i] = x; break;
      case D3DTOP_SELECTARG2: r[i] = y; break;
      case D3DTOP_MODULATE: r[i] = x * y; break;
      case D3DTOP_MODULATE2X: r[i] = 2 * x * y; break;
      case D3DTOP_MODULATE4X: r[i] = 4 * x * y; break;
      case D3DTOP_ADD: r[i] = x + y; break;
      case D3DTOP_ADDSIGNED: r[i] = x + y - .5f; break;
      case D3DTOP_ADDSIGNED2X: r[i] = 2 * (x + y - .5f); break;
      case D3DTOP_SUBTRACT: r[i] = x - y; break;
      case D3DTOP_ADDSMOOTH: r[i] = x + y - x * y; break;
      case D3DTOP_BLENDDIFFUSEALPHA: r[i] = x * diff[3] + y * (1 - diff[3]); break;
      case D3DTOP_BLENDTEXTUREALPHA: r[i] = x * tex[3] + y * (1 - tex[3]); break;
      case D3DTOP_BLENDFACTORALPHA: r[i] = x * tf[3] + y * (1 - tf[3]); break;
      // The premultiplied form: argument 1 is added unscaled, since its colour is taken to contain
      // the texture alpha already, and only argument 2 is weighted.
      case D3DTOP_BLENDTEXTUREALPHAPM: r[i] = x + y * (1 - tex[3]); break;
      case D3DTOP_BLENDCURRENTALPHA: r[i] = x * cur[3] + y * (1 - cur[3]); break;
      case D3DTOP_PREMODULATE: r[i] = x; break;
      // a[3] is the alpha of argument 1 even while a colour channel is computed; the next three
      // cases mix colour and alpha in the same way.
      case D3DTOP_MODULATEALPHA_ADDCOLOR: r[i] = x + a[3] * y; break;
      case D3DTOP_MODULATECOLOR_ADDALPHA: r[i] = x * y + a[3]; break;
      case D3DTOP_MODULATEINVALPHA_ADDCOLOR: r[i] = (1 - a[3]) * y + x; break;
      case D3DTOP_MODULATEINVCOLOR_ADDALPHA: r[i] = (1 - x) * y + a[3]; break;
      case D3DTOP_DOTPRODUCT3: r[i] = dot; break;
      case D3DTOP_MULTIPLYADD: r[i] = z + x * y; break;
      // Argument 0 is the weight of argument 1: z = 1 yields x and z = 0 yields y.
      case D3DTOP_LERP: r[i] = z * x + (1 - z) * y; break;
    }
    // A stage's result saturates, so sums above 1 and negative differences must be cut before
    // comparison: ADDSIGNED of 0.2 and 0.2 is -0.1 and becomes 0.
    r[i] = std::clamp(r[i], 0.f, 1.f);
  }
  return r;
}

// Spreads alpha over the four channels, both for the ALPHAREPLICATE modifier and to turn Operate's
// colour formulas into alpha ones.
Vec Alphas(const Vec& v) { return {v[3], v[3], v[3], v[3]}; }

// Each row sets the same operation and arguments on the colour and alpha sides of stage 0, draws a
// quad and compares it with Operate. A second draw makes the alpha result visible as a colour.
TEST_F(GLDevice, EveryTextureOperationOnKnownTexelsAndColours) {
  // The four alphas differ (0.6, 0.4, 0.2 and about 0.69), so a blend that takes its weight from
  // the wrong source gives a different colour. Keep them apart when changing these values.
  const D3DCOLOR texel = 0x99CC6633, diffuse = 0x664DB0E6, factor = 0x338040C0, constant = 0xB0102080;
  const Vec tex = Unpack(texel), diff = Unpack(diffuse), tf = Unpack(factor), cst = Unpack(constant);
  IDirect3DTexture9* t = SolidTexture(device, {texel});
  device->SetTexture(0, t);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  device->SetTextureStageState(0, D3DTSS_CONSTANT, constant);
  // Listing only the operation uses the default arguments, which differ from each other, so
  // swapped arguments show up in the operations that are not symmetric.
  struct Row {
    DWORD op, arg1 = D3DTA_TEXTURE, arg2 = D3DTA_DIFFUSE, arg0 = D3DTA_TFACTOR;
  };
  std::vector<Row> rows;
  // Relies on the operations being consecutive numbers. The two bump operations are left out
  // because they act on the next stage's coordinates and have no formula in Operate.
  for (DWORD op = D3DTOP_SELECTARG1; op <= D3DTOP_LERP; ++op)
    if (op != D3DTOP_BUMPENVMAP && op != D3DTOP_BUMPENVMAPLUMINANCE) rows.push_back({op});
  // Three extra rows cover the argument modifiers, alone and combined, and the constant, specular
  // and current sources that the default arguments do not reach.
  rows.push_back({D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE});
  rows.push_back({D3DTOP_ADD, D3DTA_CONSTANT, D3DTA_TFACTOR | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE});
  rows.push_back({D3DTOP_LERP, D3DTA_SPECULAR | D3DTA_COMPLEMENT, D3DTA_CURRENT, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE});
  // Resolves an argument on the CPU: the low bits choose the source, then the modifier bits change
  // it.
  auto value = [&](DWORD arg) {
    Vec v{};
    switch (arg & D3DTA_SELECTMASK) {
      case D3DTA_TEXTURE: v = tex; break;
      // Nothing has been computed before stage 0, so current there is still the diffuse colour.
      case D3DTA_DIFFUSE: case D3DTA_CURRENT: v = diff; break;
      case D3DTA_TFACTOR: v = tf; break;
      case D3DTA_CONSTANT: v = cst; break;
      // The quad is expected to supply no specular, so the source counts as zero and its
      // complement as 1. In the LERP row red becomes 0.6 * 1 + 0.4 * 0.302 = 0.72, with the
      // texture alpha as weight.
      case D3DTA_SPECULAR: v = {0, 0, 0, 0}; break;
    }
    if (arg & D3DTA_ALPHAREPLICATE) v = Alphas(v);
    // With both modifiers set the result is 1 - alpha in every channel: the factor's alpha of 0.2
    // turns into 0.8.
    if (arg & D3DTA_COMPLEMENT)
      for (float& f : v) f = 1 - f;
    return v;
  };
  for (const Row& r : rows) {
    for (auto [stateOp, a1, a2, a0] : {std::array<D3DTEXTURESTAGESTATETYPE, 4>{D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_COLORARG0},
                                       std::array<D3DTEXTURESTAGESTATETYPE, 4>{D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_ALPHAARG0}}) {
      device->SetTextureStageState(0, stateOp, r.op);
      device->SetTextureStageState(0, a1, r.arg1);
      device->SetTextureStageState(0, a2, r.arg2);
      device->SetTextureStageState(0, a0, r.arg0);
    }
    // Colour and depth are both reset, so neither the previous row's picture nor its depth can
    // influence this one.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    Quad(0, 0, 4, 4, 0.5f, diffuse);
    Vec a = value(r.arg1), b = value(r.arg2), c = value(r.arg0);
    // The diffuse colour is passed again as the last argument because it stands for current at
    // stage 0.
    Vec rgb = Operate(r.op, a, b, c, tex, diff, tf, diff);
    Vec alpha = Operate(r.op, Alphas(a), Alphas(b), Alphas(c), tex, diff, tf, diff);
    // DOTPRODUCT3 writes its colour dot product to alpha as well and ignores the separate alpha
    // operation, so the expected alpha comes from the colour call for this one.
    Vec expected{rgb[0], rgb[1], rgb[2], r.op == D3DTOP_DOTPRODUCT3 ? rgb[3] : alpha[3]};
    // The pixels are stored row by row, W to a row, so W + 1 is column 1 of row 1. It has to be
    // read before stage 1 is switched on below.
    DWORD px = Read(device, back)[W + 1];
    // The back buffer keeps no alpha: the alpha result shows through a second stage.
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Stage 1 replaces the colour with the alpha of stage 0, so the second draw comes out grey and
    // any colour byte holds the alpha.
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT | D3DTA_ALPHAREPLICATE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    // Drawn at the same depth as the first quad with no clear between, so it shows only while the
    // depth test accepts equal values.
    Quad(0, 0, 4, 4, 0.5f, diffuse);
    DWORD pa = Read(device, back)[W + 1];
    // Without this, the next row's first draw would still go through stage 1 and read back alpha
    // where its colour is expected.
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    EXPECT_TRUE(Near(px, Pack(expected), 2)) << "op " << r.op << " arg1 " << r.arg1 << ": " << std::hex << px
                                             << " expected " << Pack(expected);
    // Compares the blue byte of the grey picture with the alpha byte of the packed expectation.
    EXPECT_NEAR(static_cast<int>(pa & 255), static_cast<int>(Pack(expected) >> 24), 2) << "alpha of op " << r.op;
  }
  // A bound texture is still referenced by the device, so it is unbound before the test gives up
  // its own reference.
  device->SetTexture(0, nullptr);
  t->Release();
}

// Checks that redirecting a stage's result to TEMP leaves current alone, and that the next stage
// can read both.
TEST_F(GLDevice, TempResultArgumentAndSecondStage) {
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  IDirect3DTexture9* t = SolidTexture(device, {0xFF808080});
  device->SetTexture(0, t);
  device->SetTexture(1, t);
  // Stage 0 writes texture x diffuse to TEMP; stage 1 adds TEMP to the untouched current.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
  device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  Quad(0, 0, 4, 4, 0.5f, 0xFF402010);
  Vec d = Unpack(0xFF402010), tx = Unpack(0xFF808080);
  // Red is 64 * 128 / 255 + 64, about 96, and green and blue come to 48 and 24, so the pixel
  // should be near 0x603018. The second term is current, still equal to diffuse because stage 0
  // wrote elsewhere.
  Vec e{d[0] * tx[0] + d[0], d[1] * tx[1] + d[1], d[2] * tx[2] + d[2], 1};
  DWORD px = Read(device, back)[W + 1];
  EXPECT_TRUE(Near(px, Pack(e), 2)) << std::hex << px;
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  t->Release();
}

// Stage 0 reads a signed offset from a 1x1 bump texture, scales it by the bump matrix and shifts
// the coordinates with which stage 1 samples a strip of four colours. The colour that comes back
// tells which texel was hit.
TEST_F(GLDevice, BumpEnvironmentMapMovesTheNextStagesCoordinates) {
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  IDirect3DTexture9* bump;
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &bump, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  bump->LockRect(0, &lr, nullptr, 0);
  // V8U8 holds signed bytes with du first, so the write goes through signed char.
  static_cast<signed char*>(lr.pBits)[0] = 127;  // du = 1
  static_cast<signed char*>(lr.pBits)[1] = 0;
  bump->UnlockRect(0);
  // The four texels have their centres at u = 0.125, 0.375, 0.625 and 0.875.
  IDirect3DTexture9* env = SolidTexture(device, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  device->SetTexture(0, bump);
  device->SetTexture(1, env);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // Stage 1 must read coordinate set 0, the only one these vertices carry.
  device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  // u' = u + M00 du: a quarter of the texture moves the texel from the first to the second.
  device->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, AsDword(0.25f));
  // Pixel centres lie on whole numbers in Direct3D 9, so corners at -0.5 and 3.5 cover pixels 0 to
  // 3 exactly. The constant u of 0.125 plus 0.25 * 1 lands on 0.375, the middle of the green
  // texel, away from any texel border.
  ScreenVertex v[4] = {{-.5f, -.5f, .5f, 1, 0xFFFFFFFF, 0.125f, 0.5f}, {3.5f, -.5f, .5f, 1, 0xFFFFFFFF, 0.125f, 0.5f},
                       {-.5f, 3.5f, .5f, 1, 0xFFFFFFFF, 0.125f, 0.5f}, {3.5f, 3.5f, .5f, 1, 0xFFFFFFFF, 0.125f, 0.5f}};
  device->SetFVF(kScreenFVF);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
  EXPECT_TRUE(Near(Read(device, back)[W + 1], 0x00FF00, 2));
  // The control case: with a zero matrix the same offset moves nothing and u stays in the red
  // texel, which shows that the green above came from the bump matrix.
  device->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, AsDword(0.f));
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
  EXPECT_TRUE(Near(Read(device, back)[W + 1], 0xFF0000, 2));
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  bump->Release();
  env->Release();
}

// Draws white quads whose alpha lies one below, at and one above the reference, for each of the
// eight comparisons. A rejected quad leaves the cleared black.
TEST_F(GLDevice, AlphaTestWithEveryComparison) {
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAREF, 128);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  for (DWORD func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
    device->SetRenderState(D3DRS_ALPHAFUNC, func);
    for (DWORD alpha : {127u, 128u, 129u}) {
      // Depth needs the reset too: a quad that passed has written its depth, which the next one
      // would be tested against.
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
      Quad(0, 0, 4, 4, 0.5f, alpha << 24 | 0xFFFFFF);
      int c = alpha < 128 ? -1 : alpha > 128 ? 1 : 0;
      // Indexed by the comparison's own number, which starts at 1 for NEVER, so entry 0 is only a
      // filler. For GREATER (5), alpha 129 gives c = 1 and passes, while 128 gives c = 0 and does
      // not. The order of the entries must follow the enumeration.
      bool pass[] = {false, false, c < 0, c == 0, c <= 0, c > 0, c != 0, c >= 0, true};
      EXPECT_EQ(Near(Read(device, back)[W + 1], 0xFFFFFF, 0), pass[func]) << "func " << func << " alpha " << alpha;
    }
  }
}

// At most one of the two modes is set in the cases built below, and range is combined only with
// vertex fog.
struct FogCase {
  DWORD table, vertex;
  bool range;
};

// The platform's fog factor of a mode at distance d.
float FogFactor(DWORD mode, float d, float start, float end, float density) {
  // The result is the share of the object's own colour: 1 means no fog, 0 only fog. At distance 4,
  // with start 1, end 9 and density 0.2, linear gives 5 / 8 = 0.625, EXP exp(-0.8) = 0.449 and
  // EXP2 exp(-0.64) = 0.527. Linear needs end to differ from start.
  switch (mode) {
    case D3DFOG_LINEAR: return std::clamp((end - d) / (end - start), 0.f, 1.f);
    case D3DFOG_EXP: return std::exp(-d * density);
    case D3DFOG_EXP2: return std::exp(-(d * density) * (d * density));
  }
  return 1;
}

// Draws small white squares at known depths under red fog, for each formula as table fog, vertex
// fog and range-based vertex fog, and compares the middle of the square with FogFactor.
TEST_F(GLDevice, EveryFogModeAtKnownDepths) {
  // A perspective projection with a 90 degree field and square pixels.
  D3DMATRIX proj{};
  float zn = 1, zf = 100;
  proj._11 = static_cast<float>(H) / W;
  proj._22 = 1;
  // Maps depth 1 to 0 and depth 100 to 1 after the division by w. With _34 = 1, w equals the
  // view-space depth, the distance the non-range cases are measured by.
  proj._33 = zf / (zf - zn);
  proj._34 = 1;
  proj._43 = -zn * zf / (zf - zn);
  device->SetTransform(D3DTS_PROJECTION, &proj);
  const float start = 1, end = 9, density = 0.2f;
  device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
  device->SetRenderState(D3DRS_FOGSTART, AsDword(start));
  device->SetRenderState(D3DRS_FOGEND, AsDword(end));
  device->SetRenderState(D3DRS_FOGDENSITY, AsDword(density));
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  struct V {
    float x, y, z;
    D3DCOLOR c;
  };
  std::vector<FogCase> cases;
  // The three modes are consecutive numbers, so this makes nine cases.
  for (DWORD m = D3DFOG_EXP; m <= D3DFOG_LINEAR; ++m) {
    cases.push_back({m, D3DFOG_NONE, false});
    cases.push_back({D3DFOG_NONE, m, false});
    cases.push_back({D3DFOG_NONE, m, true});
  }
  for (const FogCase& f : cases) {
    device->SetRenderState(D3DRS_FOGTABLEMODE, f.table);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, f.vertex);
    device->SetRenderState(D3DRS_RANGEFOGENABLE, f.range);
    for (float z : {2.f, 4.f, 7.f}) {
      // A small square off the axis, so range and depth differ.
      float cx = z * 0.5f, s = 0.02f * z;
      V v[4] = {{cx - s, s, z, 0xFFFFFFFF}, {cx + s, s, z, 0xFFFFFFFF}, {cx - s, -s, z, 0xFFFFFFFF}, {cx + s, -s, z, 0xFFFFFFFF}};
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
      device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
      float d = f.range ? std::sqrt(cx * cx + z * z) : z;
      // D3DFOG_NONE is zero, so this picks whichever of the two modes is set.
      float k = FogFactor(f.table ? f.table : f.vertex, d, start, end, density);
      // White fades into red, so red stays full while green and blue equal the factor itself.
      DWORD expected = Pack({1.f, k, k, 1});
      // Projects the square's centre to its pixel column: cx / z is always 0.5, which puts it at W
      // / 2 + H / 4. Its y is 0, hence the middle row.
      int px = static_cast<int>(std::lround((cx / z * proj._11 + 1) * W / 2)), py = H / 2;
      DWORD got = Read(device, back)[py * W + px];
      EXPECT_TRUE(Near(got, expected, 3)) << "table " << f.table << " vertex " << f.vertex << " range " << f.range
                                          << " z " << z << ": " << std::hex << got << " expected " << expected;
    }
  }
}


// The platform's lighting of a point with a normal, seen from the origin, for one light.
Vec LightPoint(const D3DLIGHT9& l, const D3DMATERIAL9& m, const Vec& global, const float p[3], const float n[3]) {
  // L is the unit vector from the point towards the light. A directional light keeps att at 1,
  // having no position to measure a distance from.
  float L[3], att = 1;
  if (l.Type == D3DLIGHT_DIRECTIONAL) {
    float len = std::sqrt(l.Direction.x * l.Direction.x + l.Direction.y * l.Direction.y + l.Direction.z * l.Direction.z);
    // Direction is the way the light travels, so it is negated to point back at the source, and
    // normalised since callers may give any length except zero.
    L[0] = -l.Direction.x / len, L[1] = -l.Direction.y / len, L[2] = -l.Direction.z / len;
  } else {
    float d[3] = {l.Position.x - p[0], l.Position.y - p[1], l.Position.z - p[2]};
    float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) L[i] = d[i] / dist;
    // Beyond Range the light contributes nothing, its ambient part included. The factor may exceed
    // 1: with the test's 0.5, 0.1 and 0.02, a distance of 3 gives 1 / 0.98. Only the final colours
    // are clamped.
    att = dist <= l.Range ? 1 / (l.Attenuation0 + l.Attenuation1 * dist + l.Attenuation2 * dist * dist) : 0;
    if (l.Type == D3DLIGHT_SPOT) {
      float len = std::sqrt(l.Direction.x * l.Direction.x + l.Direction.y * l.Direction.y + l.Direction.z * l.Direction.z);
      // Cosine of the angle between the spot's axis and the ray from the light to the point. L
      // points the other way, hence the minus sign.
      float rho = -(L[0] * l.Direction.x + L[1] * l.Direction.y + L[2] * l.Direction.z) / len;
      float ct = std::cos(l.Theta / 2), cp = std::cos(l.Phi / 2);
      // Theta and Phi are full cone angles, so their halves are compared as cosines, where larger
      // means nearer the axis. Full light inside the inner cone, none outside the outer, and a
      // falloff between: for Theta 0.15, Phi 0.5 and Falloff 1, rho = 0.983 gives about 0.5.
      // Settling both ends first keeps the base of pow between 0 and 1.
      att *= rho > ct ? 1 : rho <= cp ? 0 : std::pow((rho - cp) / (ct - cp), l.Falloff);
    }
  }
  float nl = n[0] * L[0] + n[1] * L[1] + n[2] * L[2];
  // The viewer sits at the origin, so the way to it is -p. The point itself must not be the
  // origin, or the division below would be by zero.
  float v[3] = {-p[0], -p[1], -p[2]}, vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The sum of the unit vectors to the viewer and the light is the halfway vector, normalised
  // through hl when the highlight is computed.
  float h[3] = {v[0] / vl + L[0], v[1] / vl + L[1], v[2] / vl + L[2]};
  float hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
  float nh = std::max(0.f, (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / hl);
  // A surface turned away from the light gets no highlight, even where the halfway vector alone
  // would give one.
  float specular = nl > 0 ? std::pow(nh, m.Power) * att : 0;
  const float md[3] = {m.Diffuse.r, m.Diffuse.g, m.Diffuse.b}, ma[3] = {m.Ambient.r, m.Ambient.g, m.Ambient.b},
              ms[3] = {m.Specular.r, m.Specular.g, m.Specular.b}, me[3] = {m.Emissive.r, m.Emissive.g, m.Emissive.b};
  const float ld[3] = {l.Diffuse.r, l.Diffuse.g, l.Diffuse.b}, la[3] = {l.Ambient.r, l.Ambient.g, l.Ambient.b},
              ls[3] = {l.Specular.r, l.Specular.g, l.Specular.b};
  Vec out{};
  for (int i = 0; i < 3; ++i) {
    // Emission and global ambient are independent of the light, while its own ambient and diffuse
    // parts are attenuated. The specular colour is kept and saturated apart and added last, as the
    // pipeline does.
    float c0 = std::clamp(me[i] + ma[i] * (global[i] + la[i] * att) + md[i] * ld[i] * std::max(nl, 0.f) * att, 0.f, 1.f);
    out[i] = std::clamp(c0 + std::clamp(ms[i] * ls[i] * specular, 0.f, 1.f), 0.f, 1.f);
  }
  out[3] = 1;
  return out;
}

// Draws one sphere under a directional, a point and a spot light in turn. For the pixels inside
// the disc it rebuilds the surface point and normal from the pixel position and compares the
// colour with LightPoint.
TEST_F(GLDevice, LitSphereForEachLightType) {
  // An orthographic camera on a unit sphere at z = 5, tessellated finely enough that Gouraud
  // shading stays near the per-point formula.
  const float hw = 1.6f, hh = 1.2f;
  D3DMATRIX proj = Identity();
  // No perspective: w stays 1, x and y are divided by the half extents and z by 10, so the
  // sphere's depths of 4 to 6 fall between 0.4 and 0.6.
  proj._11 = 1 / hw, proj._22 = 1 / hh, proj._33 = 1.f / 10, proj._43 = 0;
  device->SetTransform(D3DTS_PROJECTION, &proj);
  struct V {
    float x, y, z, nx, ny, nz;
  };
  std::vector<V> tris;
  const int slices = 96, stacks = 48;
  // On a unit sphere the normal equals the offset from the centre, so only the position gets the 5
  // added. Index i = slices gives the angle 2 pi and meets i = 0 again, so the seam closes without
  // wrapping.
  auto at = [&](int i, int j) {
    float th = static_cast<float>(M_PI) * j / stacks, ph = 2 * static_cast<float>(M_PI) * i / slices;
    float nx = std::sin(th) * std::cos(ph), ny = std::cos(th), nz = std::sin(th) * std::sin(ph);
    return V{nx, ny, nz + 5, nx, ny, nz};
  };
  for (int j = 0; j < stacks; ++j)
    for (int i = 0; i < slices; ++i) {
      V a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
      // Two triangles to a cell. Their winding does not matter as culling is switched off below;
      // the depth test keeps the near half in front.
      tris.insert(tris.end(), {a, b, c, b, d, c});
    }
  D3DMATERIAL9 m{};
  m.Diffuse = {0.8f, 0.6f, 0.4f, 1};
  m.Ambient = {0.3f, 0.3f, 0.3f, 1};
  m.Specular = {0.5f, 0.5f, 0.5f, 1};
  m.Emissive = {0.05f, 0, 0, 0};
  // A low power spreads the highlight over many triangles. A high one would narrow it towards the
  // size of a triangle, where interpolated vertex colours no longer follow the formula.
  m.Power = 4;
  device->SetMaterial(&m);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  device->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  const Vec global = Unpack(0xFF202020);
  // The vector zero-initialises its elements, so fields not set below, such as the spot angles of
  // the other lights, are 0.
  std::vector<D3DLIGHT9> lights(3);
  for (auto& l : lights) {
    l.Diffuse = {0.9f, 0.9f, 0.8f, 1};
    l.Specular = {1, 1, 1, 1};
    l.Ambient = {0.1f, 0.1f, 0.1f, 1};
    l.Range = 20;
    l.Attenuation0 = 0.5f;
    l.Attenuation1 = 0.1f;
    l.Attenuation2 = 0.02f;
  }
  lights[0].Type = D3DLIGHT_DIRECTIONAL;
  lights[0].Direction = {0.5f, -0.6f, 1};
  lights[1].Type = D3DLIGHT_POINT;
  lights[1].Position = {-2, 2, 2};
  lights[2].Type = D3DLIGHT_SPOT;
  lights[2].Position = {0.5f, 0.3f, 0};
  lights[2].Direction = {0, 0, 1};
  lights[2].Theta = 0.15f;
  lights[2].Phi = 0.5f;
  lights[2].Falloff = 1;
  for (const D3DLIGHT9& l : lights) {
    // Each light replaces the one before in slot 0, so a single light is active, as LightPoint
    // assumes.
    device->SetLight(0, &l);
    device->LightEnable(0, TRUE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(), sizeof(V)), D3D_OK);
    auto px = Read(device, back);
    int worst = 0, count = 0;
    double sum = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Undoes the projection: a pixel's number is its centre in Direct3D 9, so no half is
        // added, and y is flipped because rows count downwards.
        float cx = (2.f * x / W - 1) * hw, cy = (1 - 2.f * y / H) * hh;
        // Keeps to a radius of about 0.92. Near the outline the normal turns quickly from pixel to
        // pixel, and beyond the disc the square root below would get a negative number.
        if (cx * cx + cy * cy > 0.85f) continue;
        // The near half of the sphere faces the camera, hence the negative z of the normal.
        float n[3] = {cx, cy, -std::sqrt(1 - cx * cx - cy * cy)}, p[3] = {cx, cy, 5 + n[2]};
        DWORD e = Pack(LightPoint(l, m, global, p, n)), g = px[y * W + x];
        // Shifts 0, 8 and 16 take blue, green and red; alpha is not compared.
        for (int s = 0; s < 24; s += 8) {
          int diff = std::abs(static_cast<int>((e >> s) & 255) - static_cast<int>((g >> s) & 255));
          worst = std::max(worst, diff);
          sum += diff;
          ++count;
        }
      }
    EXPECT_LE(worst, 10) << "light type " << l.Type;
    // The mean is held tighter than the single worst pixel: interpolation may miss at a few
    // places, such as the edge of the spot's cone, but a wrong term shifts large areas.
    EXPECT_LE(sum / count, 2.0) << "light type " << l.Type;
    // HasFailure covers the whole test, so after one light has failed the pictures of the later
    // ones are written too.
    if (HasFailure()) Save(px, W, H, ("light" + std::to_string(l.Type) + ".ppm").c_str());
  }
}

// Each cube face is a single texel of its own colour, so the pixel read back names the face that
// the generated coordinates point to.
TEST_F(GLDevice, TextureCoordinateGenerationOnACube) {
  // In the order of D3DCUBEMAP_FACES: +X, -X, +Y, -Y, +Z, -Z. The numbers returned by the face
  // lambda below index the same table.
  static const D3DCOLOR faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
  IDirect3DCubeTexture9* cube;
  ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  for (int f = 0; f < 6; ++f) {
    D3DLOCKED_RECT lr;
    cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0);
    std::memcpy(lr.pBits, &faces[f], 4);
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
  }
  device->SetTexture(0, cube);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // With the local viewer off, the eye ray for reflections is the fixed (0, 0, 1), not the
  // direction to each vertex. The reflection formula at the end of the loop depends on it.
  device->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
  D3DMATRIX proj = Identity();
  proj._33 = 0.1f;
  device->SetTransform(D3DTS_PROJECTION, &proj);
  struct Row {
    DWORD tci;
    float n[3];
    float tx;  // x translation of a COUNT3 texture transform, 0 for none
  };
  // The face a direction's major axis picks.
  auto face = [](float x, float y, float z) {
    // The component of largest size picks the axis and its sign the side: (0, 0.3, 1) gives 4, the
    // +Z face. Ties go to x, then y.
    float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (ax >= ay && ax >= az) return x > 0 ? 0 : 1;
    if (ay >= az) return y > 0 ? 2 : 3;
    return z > 0 ? 4 : 5;
  };
  const Row rows[] = {
      {D3DTSS_TCI_CAMERASPACENORMAL, {1, 0, 0}, 0},
      {D3DTSS_TCI_CAMERASPACENORMAL, {0, -1, 0}, 0},
      {D3DTSS_TCI_CAMERASPACENORMAL, {0, 0.3f, 1}, 0},
      {D3DTSS_TCI_CAMERASPACEPOSITION, {0, 0, -1}, 0},
      {D3DTSS_TCI_CAMERASPACEPOSITION, {0, 0, -1}, -20},
      {D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, {0, 0, -1}, 0},
      {D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, {-0.6f, 0, -0.8f}, 0},
      {D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, {0, 0.6f, -0.8f}, 0},
  };
  struct V {
    float x, y, z, nx, ny, nz;
  };
  for (const Row& r : rows) {
    V v[4];
    const float pos[4][2] = {{-.2f, .2f}, {.2f, .2f}, {-.2f, -.2f}, {.2f, -.2f}};
    for (int i = 0; i < 4; ++i) v[i] = {pos[i][0], pos[i][1], 5, r.n[0], r.n[1], r.n[2]};
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, r.tci);
    D3DMATRIX tt = Identity();
    // Generated coordinates get a fourth component of 1, so row 4 translates them. The row with
    // -20 turns the position (0, 0, 5) into (-20, 0, 5) and moves the lookup from +Z to -X.
    tt._41 = r.tx;
    device->SetTransform(D3DTS_TEXTURE0, &tt);
    // COUNT3 passes on three components, as a cube lookup needs; with DISABLE the matrix is not
    // applied.
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, r.tx != 0 ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
    float d[3];
    if (r.tci == D3DTSS_TCI_CAMERASPACENORMAL) {
      std::copy(r.n, r.n + 3, d);
    } else if (r.tci == D3DTSS_TCI_CAMERASPACEPOSITION) {
      d[0] = r.tx, d[1] = 0, d[2] = 5;
    } else {
      // The eye ray along z mirrored by the normal.
      float len = std::sqrt(r.n[0] * r.n[0] + r.n[1] * r.n[1] + r.n[2] * r.n[2]);
      float n[3] = {r.n[0] / len, r.n[1] / len, r.n[2] / len};
      float ni = n[2];
      // The mirror formula r = e - 2 (e . n) n with e = (0, 0, 1), so e . n is just n's z. The
      // normal (-0.6, 0, -0.8) gives (-0.96, 0, -0.28) and picks -X; (0, 0.6, -0.8) gives y = 0.96
      // and picks +Y.
      d[0] = -2 * ni * n[0], d[1] = -2 * ni * n[1], d[2] = 1 - 2 * ni * n[2];
    }
    DWORD got = Read(device, back)[(H / 2) * W + W / 2];
    EXPECT_TRUE(Near(got, faces[face(d[0], d[1], d[2])], 0))
        << "tci " << (r.tci >> 16) << " normal " << r.n[0] << "," << r.n[1] << "," << r.n[2] << ": " << std::hex << got;
  }
  device->SetTexture(0, nullptr);
  cube->Release();
}

// A texture of two texels turns red below u = 0.5 and green above it, so the colour shows whether
// the matrix and the projective division were applied.
TEST_F(GLDevice, TextureTransformsCountAndProjected) {
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  IDirect3DTexture9* t = SolidTexture(device, {0xFFFF0000, 0xFF00FF00});
  device->SetTexture(0, t);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  struct V {
    float x, y, z, rhw, u, v, w;
  };
  struct Row {
    DWORD flags;
    float u, v, w, tu;  // coordinates and the matrix's translation of u (row 3 for 2-D ones)
    D3DCOLOR expected;
  };
  // The first two rows share coordinates and matrix: disabled, u stays 0.25 and reads red; with
  // COUNT2 it becomes 0.25 + 0.5 = 0.75 and reads green. The projected rows divide by the third
  // component: 1.5 / 2 = 0.75 and 0.5 / 2 = 0.25.
  const Row rows[] = {
      {D3DTTFF_DISABLE, 0.25f, 0.5f, 1, 0.5f, 0xFF0000},
      {D3DTTFF_COUNT2, 0.25f, 0.5f, 1, 0.5f, 0x00FF00},
      {D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, 1.5f, 1, 2, 0, 0x00FF00},
      {D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, 0.5f, 1, 2, 0, 0xFF0000},
  };
  for (const Row& r : rows) {
    V v[4];
    const float pos[4][2] = {{-.5f, -.5f}, {3.5f, -.5f}, {-.5f, 3.5f}, {3.5f, 3.5f}};
    for (int i = 0; i < 4; ++i) v[i] = {pos[i][0], pos[i][1], .5f, 1, r.u, r.v, r.w};
    // For the COUNT2 row the third coordinate is 1, so _31 acts as the translation of u. The
    // projected rows have tu = 0 and keep the identity.
    D3DMATRIX m = Identity();
    (r.flags & D3DTTFF_PROJECTED ? m._41 : m._31) = r.tu;
    device->SetTransform(D3DTS_TEXTURE0, &m);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, r.flags);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
    EXPECT_TRUE(Near(Read(device, back)[W + 1], r.expected, 0)) << "flags " << r.flags;
  }
  device->SetTexture(0, nullptr);
  t->Release();
}

// Every fixed-function state with a value its enumeration allows, drawn: nothing fails and
// everything reads back; the same frame again makes no program.
TEST_F(GLDevice, RandomFixedFunctionStatesDrawAndReadBack) {
  // The fixed seed repeats the same choices on each run with a given standard library. Adding,
  // removing or reordering a pick changes the choices that follow it.
  std::mt19937 rng(9);
  // Both bounds are included, and the ranges below are written that way.
  auto pick = [&](DWORD lo, DWORD hi) { return std::uniform_int_distribution<DWORD>(lo, hi)(rng); };
  struct Range {
    D3DRENDERSTATETYPE state;
    DWORD lo, hi;
  };
  const Range render[] = {
      {D3DRS_FILLMODE, 1, 3}, {D3DRS_SHADEMODE, 1, 2}, {D3DRS_ZWRITEENABLE, 0, 1}, {D3DRS_ALPHATESTENABLE, 0, 1},
      {D3DRS_SRCBLEND, 1, 15}, {D3DRS_DESTBLEND, 1, 15}, {D3DRS_CULLMODE, 1, 3}, {D3DRS_ZFUNC, 1, 8},
      {D3DRS_ALPHAREF, 0, 255}, {D3DRS_ALPHAFUNC, 1, 8}, {D3DRS_ALPHABLENDENABLE, 0, 1}, {D3DRS_FOGENABLE, 0, 1},
      {D3DRS_SPECULARENABLE, 0, 1}, {D3DRS_FOGTABLEMODE, 0, 3}, {D3DRS_RANGEFOGENABLE, 0, 1},
      {D3DRS_STENCILENABLE, 0, 1}, {D3DRS_STENCILFUNC, 1, 8}, {D3DRS_STENCILPASS, 1, 8},
      {D3DRS_LIGHTING, 0, 1}, {D3DRS_FOGVERTEXMODE, 0, 3}, {D3DRS_COLORVERTEX, 0, 1}, {D3DRS_LOCALVIEWER, 0, 1},
      {D3DRS_NORMALIZENORMALS, 0, 1}, {D3DRS_DIFFUSEMATERIALSOURCE, 0, 2}, {D3DRS_SPECULARMATERIALSOURCE, 0, 2},
      {D3DRS_AMBIENTMATERIALSOURCE, 0, 2}, {D3DRS_EMISSIVEMATERIALSOURCE, 0, 2}, {D3DRS_CLIPPLANEENABLE, 0, 63},
      {D3DRS_COLORWRITEENABLE, 0, 15}, {D3DRS_BLENDOP, 1, 5}, {D3DRS_SCISSORTESTENABLE, 0, 1},
      {D3DRS_SRGBWRITEENABLE, 0, 1}, {D3DRS_SEPARATEALPHABLENDENABLE, 0, 1}, {D3DRS_SRCBLENDALPHA, 1, 15},
      {D3DRS_DESTBLENDALPHA, 1, 15}, {D3DRS_BLENDOPALPHA, 1, 5}, {D3DRS_TEXTUREFACTOR, 0, 0xFFFFFFFF},
      {D3DRS_FOGCOLOR, 0, 0xFFFFFF}, {D3DRS_AMBIENT, 0, 0xFFFFFFFF}, {D3DRS_BLENDFACTOR, 0, 0xFFFFFFFF}};
  const DWORD args[] = {D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_SPECULAR, D3DTA_TEMP, D3DTA_CONSTANT};
  const DWORD tci[] = {D3DTSS_TCI_PASSTHRU, D3DTSS_TCI_CAMERASPACENORMAL, D3DTSS_TCI_CAMERASPACEPOSITION,
                       D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, D3DTSS_TCI_SPHEREMAP};
  IDirect3DTexture9* t2 = SolidTexture(device, {0x80FF8040, 0xFF204060});
  IDirect3DCubeTexture9* cube;
  ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  // The types cycle through 1, 2 and 3, so the eight slots hold a mix. They are set up once; the
  // rounds only switch them on and off.
  for (int i = 0; i < 8; ++i) {
    D3DLIGHT9 l{};
    l.Type = static_cast<D3DLIGHTTYPE>(1 + i % 3);
    l.Diffuse = {1, 1, 1, 1};
    l.Direction = {0, 0, 1};
    l.Range = 50;
    l.Attenuation0 = 1;
    l.Phi = 1;
    l.Theta = 0.5f;
    device->SetLight(i, &l);
  }
  // The order and sizes must match the vertex format built in the loop: position, normal, two
  // colours, then eight pairs of coordinates.
  struct V {
    float x, y, z, nx, ny, nz;
    D3DCOLOR diffuse, specular;
    float t[8][2];
  };
  V v[3] = {};
  v[0] = {-1, -1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0x80808080, {}};
  v[1] = {1, -1, 0.5f, 0, 0, -1, 0xFF00FFFF, 0x80808080, {}};
  v[2] = {0, 1, 0.5f, 0, 0, -1, 0xFFFF00FF, 0x80808080, {}};
  for (int round = 0; round < 60; ++round) {
    // What was set is remembered here and in ts and ss below for the comparison after the draw. A
    // state must occur only once per round, or its earlier value would be reported as wrong.
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> rs;
    for (const Range& r : render) {
      DWORD value = pick(r.lo, r.hi);
      device->SetRenderState(r.state, value);
      rs.push_back({r.state, value});
    }
    std::vector<std::array<DWORD, 3>> ts, ss;
    for (DWORD s = 0; s < 8; ++s) {
      // Sets and records in one step, so the list cannot drift from what the device was told; samp
      // does the same for sampler states.
      auto set = [&](D3DTEXTURESTAGESTATETYPE type, DWORD value) {
        device->SetTextureStageState(s, type, value);
        ts.push_back({s, static_cast<DWORD>(type), value});
      };
      set(D3DTSS_COLOROP, pick(1, 26));
      set(D3DTSS_ALPHAOP, pick(1, 26));
      for (auto type : {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1,
                        D3DTSS_ALPHAARG2})
        set(type, args[pick(0, 6)] | (pick(0, 1) ? D3DTA_COMPLEMENT : 0) | (pick(0, 1) ? D3DTA_ALPHAREPLICATE : 0));
      set(D3DTSS_RESULTARG, pick(0, 1) ? D3DTA_TEMP : D3DTA_CURRENT);
      set(D3DTSS_TEXCOORDINDEX, tci[pick(0, 4)] | pick(0, 7));
      set(D3DTSS_TEXTURETRANSFORMFLAGS, pick(0, 4) | (pick(0, 1) ? DWORD{D3DTTFF_PROJECTED} : 0u));
      set(D3DTSS_BUMPENVMAT00, AsDword(std::uniform_real_distribution<float>(-1, 1)(rng)));
      set(D3DTSS_BUMPENVLSCALE, AsDword(std::uniform_real_distribution<float>(0, 2)(rng)));
      set(D3DTSS_CONSTANT, pick(0, 0xFFFFFFFF));
      auto samp = [&](D3DSAMPLERSTATETYPE type, DWORD value) {
        device->SetSamplerState(s, type, value);
        ss.push_back({s, static_cast<DWORD>(type), value});
      };
      samp(D3DSAMP_ADDRESSU, pick(1, 5));
      samp(D3DSAMP_ADDRESSV, pick(1, 5));
      samp(D3DSAMP_ADDRESSW, pick(1, 5));
      samp(D3DSAMP_MAGFILTER, pick(0, 3));
      samp(D3DSAMP_MINFILTER, pick(0, 3));
      samp(D3DSAMP_MIPFILTER, pick(0, 2));
      samp(D3DSAMP_MIPMAPLODBIAS, AsDword(std::uniform_real_distribution<float>(-2, 2)(rng)));
      samp(D3DSAMP_MAXMIPLEVEL, pick(0, 3));
      samp(D3DSAMP_MAXANISOTROPY, pick(1, 16));
      samp(D3DSAMP_SRGBTEXTURE, pick(0, 1));
      samp(D3DSAMP_BORDERCOLOR, pick(0, 0xFFFFFFFF));
      // The kind of texture is drawn independently of the coordinate settings, so a stage may have
      // none, or a cube fed with two coordinates. The draw must cope with those mixes as well.
      IDirect3DBaseTexture9* choice[] = {nullptr, t2, cube};
      device->SetTexture(s, choice[pick(0, 2)]);
    }
    for (int i = 0; i < 8; ++i) device->LightEnable(i, pick(0, 1));
    DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX8;
    // Two components is the default format and adds no bits, so the loop only spells out the
    // layout of V::t.
    for (int i = 0; i < 8; ++i) fvf |= D3DFVF_TEXCOORDSIZE2(i);
    device->SetFVF(fvf);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3D_OK);
    auto stats = platform::GLPrograms(device);
    // GL errors and program failures are checked besides the draw's return code. A failed
    // assertion ends the test at once and names the round.
    ASSERT_EQ(stats.glError, 0u) << "round " << round;
    ASSERT_EQ(stats.failures, 0u) << "round " << round;
    // Reading back after the draw also shows that drawing did not disturb the stored states.
    for (auto [state, value] : rs) {
      DWORD got = 0;
      device->GetRenderState(state, &got);
      EXPECT_EQ(got, value) << "render state " << state;
    }
    for (auto [stage, type, value] : ts) {
      DWORD got = 0;
      device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &got);
      EXPECT_EQ(got, value) << "stage " << stage << " state " << type;
    }
    for (auto [stage, type, value] : ss) {
      DWORD got = 0;
      device->GetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(type), &got);
      EXPECT_EQ(got, value) << "sampler " << stage << " state " << type;
    }
    // The same frame again: every program comes from the cache.
    size_t before = platform::GLPrograms(device).programs;
    // Only Get calls lie between the two draws. Setting a state here could rightly lead to a new
    // program and break the comparison below.
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3D_OK);
    EXPECT_EQ(platform::GLPrograms(device).programs, before);
  }
  // Any of the eight stages may still hold one of the textures from the last round, so they are
  // cleared before the references are released.
  for (DWORD s = 0; s < 8; ++s) device->SetTexture(s, nullptr);
  t2->Release();
  cube->Release();
}

}  // namespace
