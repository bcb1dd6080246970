/*
 * Turns Direct3D 9 state into GLSL programs, so that fixed-function drawing runs on an OpenGL core
 * context. MakeKey reduces the state to a ProgramKey, VertexSource and FragmentSource write GLSL
 * from that key alone, and ProgramCache builds one program per distinct key. Values that change
 * without changing the code, such as matrices and light colours, travel in the uniform array u_c,
 * which FillBank fills. FillBank needs the same key as the program in use, since the key decides
 * which registers are filled and read. The register layout is shared, so both sides must change
 * together.
 */
#include "GLPrograms.h"

// glcorearb.h declares the GL functions as callable prototypes only when this is defined before
// the include.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform::d3d9 {

// Fixed attribute slots that VertexSource repeats in its layout qualifiers, so the two must agree.
// TEXCOORD 3 lands in slot 7 and COLOR 1 in slot 3. The result is -1 for an element that has no
// slot, and callers must skip it.
int AttributeLocation(BYTE usage, BYTE index) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION:
    // POSITION and POSITIONT share slot 0; ProgramKey::pretransformed tells the shader which of
    // the two it reads.
    case D3DDECLUSAGE_POSITIONT: return index == 0 ? 0 : -1;
    case D3DDECLUSAGE_NORMAL: return index == 0 ? 1 : -1;
    case D3DDECLUSAGE_COLOR: return index < 2 ? 2 + index : -1;
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? 4 + index : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? 12 : -1;
    case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? 13 : -1;
    case D3DDECLUSAGE_TANGENT: return index == 0 ? 14 : -1;
    case D3DDECLUSAGE_BINORMAL: return index == 0 ? 15 : -1;
  }
  return -1;
}

// Equality and hash both run over the raw bytes of the key. Padding would count too, so it has to
// hold equal bytes in equal keys, and a field that does not affect the program should keep one
// fixed value or the same source is built twice.
bool ProgramKey::operator==(const ProgramKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }

size_t ProgramKeyHash::operator()(const ProgramKey& k) const {
  const auto* p = reinterpret_cast<const unsigned char*>(&k);
  size_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof k; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

namespace {

std::string N(int i) { return std::to_string(i); }
std::string R(int r) { return "u_c[" + N(r) + "]"; }

// Direct3D passes float render states as the bits of a DWORD, so the bits are copied and the
// number is not converted.
float AsFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

// D3DCOLOR holds alpha in the top byte, then red, green and blue. 0x80FF0000 gives (1, 0, 0,
// 0.502).
void Color(D3DCOLOR c, float out[4]) {
  out[0] = ((c >> 16) & 255) / 255.f;
  out[1] = ((c >> 8) & 255) / 255.f;
  out[2] = (c & 255) / 255.f;
  out[3] = (c >> 24) / 255.f;
}

void Put(float r[4], const D3DCOLORVALUE& c) { r[0] = c.r, r[1] = c.g, r[2] = c.b, r[3] = c.a; }
void Put(float r[4], float x, float y, float z, float w) { r[0] = x, r[1] = y, r[2] = z, r[3] = w; }

// The product a * b for row vectors: a point multiplied by the result goes through a first, then
// b.
D3DMATRIX Mul(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

// Rows of the inverse transpose of the upper 3 x 3, so normals stay perpendicular under scaling.
void NormalRows(const D3DMATRIX& m, float out[3][4]) {
  const float(*a)[4] = m.m;
  float c[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Taking the next two indices modulo 3 puts the cofactor's sign into the order of the
      // factors, so no separate sign table is needed.
      int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      c[i][j] = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];
    }
  // The inverse transpose is the cofactor matrix divided by the determinant. A scale of (2, 1, 1)
  // has determinant 2 and gives rows (0.5, 0, 0), (0, 1, 0) and (0, 0, 1). A singular matrix gives
  // zero rows instead of a division by zero.
  float det = a[0][0] * c[0][0] + a[0][1] * c[0][1] + a[0][2] * c[0][2];
  float inv = det != 0.f ? 1.f / det : 0.f;
  for (int i = 0; i < 3; ++i) Put(out[i], c[i][0] * inv, c[i][1] * inv, c[i][2] * inv, 0);
}

// GLSL text for one stage argument, with modifiers applied. The names cur, temp and t<stage> are
// locals that FragmentSource declares before the text is used. With alpha set, the alpha value is
// spread over the whole vec4, so the same Op text serves both the colour and the alpha half of a
// stage.
std::string Arg(std::uint8_t arg, int stage, bool alpha) {
  std::string v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = "v_color0"; break;
    case D3DTA_CURRENT: v = "cur"; break;
    case D3DTA_TEXTURE: v = "t" + N(stage); break;
    case D3DTA_TFACTOR: v = R(kRegTextureFactor); break;
    case D3DTA_SPECULAR: v = "v_color1"; break;
    case D3DTA_TEMP: v = "temp"; break;
    case D3DTA_CONSTANT: v = R(kRegStageConstant + stage); break;
    default: v = "vec4(1.0)"; break;
  }
  if (arg & D3DTA_ALPHAREPLICATE || alpha) v = "vec4(" + v + ".a)";
  if (arg & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
  return v;
}

// The expression of a texture operation on its arguments a (1), b (2) and c (0).
std::string Op(std::uint8_t op, const std::string& a, const std::string& b, const std::string& c, int stage) {
  std::string t = "t" + N(stage);
  switch (op) {
    case D3DTOP_SELECTARG1: return a;
    case D3DTOP_SELECTARG2: return b;
    case D3DTOP_MODULATE: return a + " * " + b;
    case D3DTOP_MODULATE2X: return a + " * " + b + " * 2.0";
    case D3DTOP_MODULATE4X: return a + " * " + b + " * 4.0";
    case D3DTOP_ADD: return a + " + " + b;
    case D3DTOP_ADDSIGNED: return a + " + " + b + " - 0.5";
    case D3DTOP_ADDSIGNED2X: return "(" + a + " + " + b + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT: return a + " - " + b;
    case D3DTOP_ADDSMOOTH: return a + " + " + b + " - " + a + " * " + b;
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + b + ", " + a + ", v_color0.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + b + ", " + a + ", " + t + ".a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + b + ", " + a + ", " + R(kRegTextureFactor) + ".a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return a + " + " + b + " * (1.0 - " + t + ".a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + b + ", " + a + ", cur.a)";
    // Passes argument 1 through here; the multiplication happens in the next stage, where
    // FragmentSource scales that stage's texture by this result.
    case D3DTOP_PREMODULATE: return a;
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return a + " + " + a + ".a * " + b;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return a + " * " + b + " + " + a + ".a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return "(1.0 - " + a + ".a) * " + b + " + " + a;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return "(vec4(1.0) - " + a + ") * " + b + " + " + a + ".a";
    case D3DTOP_DOTPRODUCT3: return "vec4(4.0 * dot(" + a + ".rgb - 0.5, " + b + ".rgb - 0.5))";
    case D3DTOP_MULTIPLYADD: return c + " + " + a + " * " + b;
    case D3DTOP_LERP: return c + " * " + a + " + (vec4(1.0) - " + c + ") * " + b;
  }
  return "cur";  // the bump stages pass the current colour on
}

bool IsBump(std::uint8_t op) { return op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE; }

// The fog factor of mode at distance d, from the tail registers.
std::string FogFormula(std::uint8_t mode, const std::string& d, const std::string& regs0) {
  switch (mode) {
    case D3DFOG_LINEAR: return "(" + regs0 + ".z - " + d + ") / (" + regs0 + ".z - " + regs0 + ".y)";
    case D3DFOG_EXP: return "exp(-(" + d + ") * " + regs0 + ".w)";
    case D3DFOG_EXP2: return "exp(-pow((" + d + ") * " + regs0 + ".w, 2.0))";
  }
  return "1.0";
}

}  // namespace

// Chooses the code that runs after the colour is computed. vertexFog says whether the vertex stage
// can deliver a fog factor; without one and without a table mode, fog stays off even when the
// render state enables it.
PixelTail MakePixelTail(const D3D9State& state, bool vertexFog) {
  const DWORD* r = state.render.data();
  PixelTail t;
  // A test set to ALWAYS is treated like a disabled one, so both states share a program.
  if (r[D3DRS_ALPHATESTENABLE] && r[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS)
    t.alphaFunc = static_cast<std::uint8_t>(r[D3DRS_ALPHAFUNC] > D3DCMP_ALWAYS ? D3DCMP_ALWAYS : r[D3DRS_ALPHAFUNC]);
  if (r[D3DRS_FOGENABLE]) {
    DWORD table = r[D3DRS_FOGTABLEMODE];
    // Table fog wins over vertex fog. The value 2 means the factor is computed per pixel from
    // depth, and 1 means it is interpolated from the vertices.
    if (table >= D3DFOG_EXP && table <= D3DFOG_LINEAR) t.fog = 2, t.tableMode = static_cast<std::uint8_t>(table);
    else if (vertexFog) t.fog = 1;
  }
  t.srgb = r[D3DRS_SRGBWRITEENABLE] != 0;
  return t;
}

// Fills the two registers that PixelTailCode reads. The alpha reference stays in 0..255, the scale
// to which the generated test brings the pixel's alpha.
void FillPixelTail(const D3D9State& state, float regs[2][4]) {
  const DWORD* r = state.render.data();
  Put(regs[0], static_cast<float>(r[D3DRS_ALPHAREF] & 255), AsFloat(r[D3DRS_FOGSTART]), AsFloat(r[D3DRS_FOGEND]),
      AsFloat(r[D3DRS_FOGDENSITY]));
  Color(r[D3DRS_FOGCOLOR], regs[1]);
}

// Writes one distance per enabled plane, and bit i of mask always goes to gl_ClipDistance[i]. GL
// leaves an enabled distance that the shader never writes undefined, so the distances enabled for
// a draw must match the mask.
std::string ClipDistanceCode(unsigned mask, const std::string& position, const std::string& planes, int first) {
  std::string s;
  for (int i = 0; i < 6; ++i)
    if (mask & (1u << i))
      s += "  gl_ClipDistance[" + N(i) + "] = dot(" + position + ", " + planes + "[" + N(first + i) + "]);\n";
  return s;
}

// Appends fog, alpha test and sRGB encoding to a shader that already holds its colour in c.
// Encoding comes last, so the fog colour is blended in before the curve is applied and is encoded
// along with the rest.
std::string PixelTailCode(const PixelTail& t, const std::string& c, const std::string& fog, const std::string& depth,
                          const std::string& regs0, const std::string& regs1) {
  std::string s;
  if (t.fog) {
    std::string f = t.fog == 2 ? FogFormula(t.tableMode, depth, regs0) : fog;
    // A factor of 1 keeps the shaded colour and 0 gives pure fog colour. Alpha is left alone, so
    // the test below sees the unfogged value.
    s += "  " + c + ".rgb = mix(" + regs1 + ".rgb, " + c + ".rgb, clamp(" + f + ", 0.0, 1.0));\n";
  }
  if (t.alphaFunc) {
    // The platform compares 8-bit values.
    static const char* cmp[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
    // Rounds to the nearest 8-bit step: an alpha of 0.5 becomes floor(127.5 + 0.5) = 128 and
    // passes GREATEREQUAL against a reference of 128.
    std::string a = "floor(clamp(" + c + ".a, 0.0, 1.0) * 255.0 + 0.5)";
    std::string test = t.alphaFunc == D3DCMP_NEVER ? "false" : a + " " + cmp[t.alphaFunc] + " " + regs0 + ".x";
    s += "  if (!(" + test + ")) discard;\n";
  }
  if (t.srgb) {
    // The target stores 0..1 anyway, and pow of a negative shader output is undefined.
    s += "  " + c + ".rgb = clamp(" + c + ".rgb, 0.0, 1.0);\n";
    // step picks the curve per channel: the straight part below 0.0031308, the power part from
    // there on. A linear 0.5 is stored as about 0.735.
    s += "  " + c + ".rgb = mix(" + c + ".rgb * 12.92, 1.055 * pow(" + c + ".rgb, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, " +
         c + ".rgb));\n";
  }
  return s;
}

// Fields are filled only where they can change the generated source; others keep their defaults,
// so that states differing in unused settings meet in one cache entry. The steps depend on order:
// the vertex elements come first because lighting, material sources and fog read the flags they
// set.
ProgramKey MakeKey(const D3D9State& state, const std::vector<D3DVERTEXELEMENT9>& elements, const int kinds[8],
                   const std::uint8_t lightTypes[8], bool vertexShader, bool pixelShader) {
  const DWORD* r = state.render.data();
  ProgramKey k;
  k.vertexShader = vertexShader;
  k.pixelShader = pixelShader;
  for (const auto& e : elements) {
    if (e.Usage == D3DDECLUSAGE_POSITIONT) k.pretransformed = true;
    if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0) k.normal = true;
    if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex < 2) (e.UsageIndex == 0 ? k.color0 : k.color1) = true;
    if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8) {
      // Component count per declaration type, indexed by the D3DDECLTYPE value: FLOAT2 is type 1
      // and gives 2. Zero means the vertex carries no such set, and the generators then use a
      // constant coordinate.
      static const std::uint8_t sizes[] = {1, 2, 3, 4, 4, 4, 2, 4, 4, 2, 4, 2, 4, 3, 3, 2, 4};
      k.texcoordSize[e.UsageIndex] = e.Type < 17 ? sizes[e.Type] : 0;
    }
  }
  k.flat = r[D3DRS_SHADEMODE] == D3DSHADE_FLAT && !vertexShader && !pixelShader;
  // Pretransformed vertices are already in screen space, so lighting, normals and clip planes have
  // nothing to work on.
  if (!k.pretransformed) {
    k.lighting = r[D3DRS_LIGHTING] != 0;
    k.localViewer = r[D3DRS_LOCALVIEWER] != 0;
    k.normalize = r[D3DRS_NORMALIZENORMALS] != 0;
    k.clipPlanes = static_cast<std::uint8_t>(r[D3DRS_CLIPPLANEENABLE] & 63);
  }
  k.specular = r[D3DRS_SPECULARENABLE] != 0;
  if (k.lighting) {
    // VertexSource and FillBank stop at the first zero type, so active lights have to be packed at
    // the front.
    for (int i = 0; i < 8; ++i) k.lights[i] = lightTypes[i];
    // A vertex colour is a source only when the vertex has it and COLORVERTEX is on.
    static const D3DRENDERSTATETYPE src[4] = {D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE,
                                              D3DRS_SPECULARMATERIALSOURCE, D3DRS_EMISSIVEMATERIALSOURCE};
    // The order diffuse, ambient, specular, emissive matches registers kRegMaterial to
    // kRegMaterial + 3, which VertexSource indexes with the same i. A source of COLOR2 on a vertex
    // without a second colour falls back to the material.
    for (int i = 0; i < 4; ++i) {
      DWORD v = r[D3DRS_COLORVERTEX] ? r[src[i]] : D3DMCS_MATERIAL;
      bool present = (v == D3DMCS_COLOR1 && k.color0) || (v == D3DMCS_COLOR2 && k.color1);
      k.sources[i] = static_cast<std::uint8_t>(present ? v : D3DMCS_MATERIAL);
    }
  }
  DWORD vmode = r[D3DRS_FOGVERTEXMODE];
  bool computed = !k.pretransformed && vmode >= D3DFOG_EXP && vmode <= D3DFOG_LINEAR;
  if (computed) k.vertexFog = static_cast<std::uint8_t>(vmode);
  k.rangeFog = computed && r[D3DRS_RANGEFOGENABLE];
  // Without a computed factor, the vertex's specular alpha is the fog factor; a vertex shader
  // always brings one (oFog), and the fixed vertex modes then do not apply.
  k.tail = MakePixelTail(state, computed || k.color1 || vertexShader);
  // Drops the vertex fog mode when the pixel tail will not read it. With linear table fog and EXP
  // vertex fog, tail.fog is 2 and the vertex mode would only split the cache.
  if (k.tail.fog != 1 || vertexShader) k.vertexFog = 0, k.rangeFog = false;
  for (int s = 0; s < D3D9State::kStages; ++s) {
    const auto& t = state.stage[s];
    auto& o = k.stages[s];
    o.colorOp = static_cast<std::uint8_t>(t[D3DTSS_COLOROP] >= D3DTOP_DISABLE && t[D3DTSS_COLOROP] <= D3DTOP_LERP
                                              ? t[D3DTSS_COLOROP]
                                              : D3DTOP_DISABLE);
    // The first disabled stage ends the fixed-function chain. A pixel shader samples whichever
    // stages it likes, so its key covers them all.
    if (o.colorOp == D3DTOP_DISABLE && !pixelShader) break;
    static const D3DTEXTURESTAGESTATETYPE color[3] = {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2};
    static const D3DTEXTURESTAGESTATETYPE alpha[3] = {D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};
    for (int a = 0; a < 3; ++a) {
      o.colorArg[a] = static_cast<std::uint8_t>(t[color[a]] & 0x3F);
      o.alphaArg[a] = static_cast<std::uint8_t>(t[alpha[a]] & 0x3F);
    }
    o.alphaOp = static_cast<std::uint8_t>(t[D3DTSS_ALPHAOP] >= D3DTOP_DISABLE && t[D3DTSS_ALPHAOP] <= D3DTOP_LERP
                                              ? t[D3DTSS_ALPHAOP]
                                              : D3DTOP_DISABLE);
    o.result = (t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP ? 1 : 0;
    o.texture = static_cast<std::uint8_t>(pixelShader ? 1 : kinds[s]);
    // Without a texture the coordinate settings have no effect and stay out of the key.
    if (!o.texture) continue;
    o.texcoord = static_cast<std::uint8_t>(t[D3DTSS_TEXCOORDINDEX] & 7);
    // The low bits of this state select the coordinate set and the high word the generation mode:
    // 1 camera-space normal, 2 camera-space position, 3 reflection vector, 4 sphere map. The last
    // three bits and the mode are separate, so 0x20001 means set 1 with mode 2.
    DWORD gen = t[D3DTSS_TEXCOORDINDEX] >> 16;
    o.generate = static_cast<std::uint8_t>(gen <= 4 && !k.pretransformed ? gen : 0);
    DWORD flags = t[D3DTSS_TEXTURETRANSFORMFLAGS];
    // The low byte is the number of transformed components, with 0 for no transform; the projected
    // flag sits above it.
    o.count = static_cast<std::uint8_t>((flags & 255) <= 4 ? flags & 255 : 0);
    o.projected = (flags & D3DTTFF_PROJECTED) != 0;
    o.srgb = state.sampler[s][D3DSAMP_SRGBTEXTURE] != 0;
  }
  return k;
}

// Writes only the requested sections and returns one half-open range that spans them. Registers
// lying between two sections fall inside that range without being written, so bank must still hold
// their values from earlier calls.
RegisterRange FillBank(const ProgramKey& k, const D3D9State& st, const D3DLIGHT9* const lights[8], unsigned sections,
                       float bank[][4]) {
  RegisterRange range;
  auto wrote = [&](int first, int end) {
    range.first = std::min(range.first, first);
    range.end = std::max(range.end, end);
  };
  if (sections & kBankTransforms) {
    D3DMATRIX wv = Mul(st.world[0], st.view), wvp = Mul(wv, st.projection);
    std::memcpy(bank[kRegWorldViewProj], wvp.m, sizeof wvp.m);
    wrote(kRegWorldViewProj, kRegWorldViewProj + 4);
    if (!k.pretransformed) {
      std::memcpy(bank[kRegWorldView], wv.m, sizeof wv.m);
      NormalRows(wv, &bank[kRegNormal]);
      // One range covers both the world-view and the normal rows, which holds only while they sit
      // directly before the clip planes in the layout.
      wrote(kRegWorldView, kRegClipPlanes);
      // A world-space plane p meets world-space points x W where the object-space plane W p does.
      for (int i = 0; i < 6; ++i) {
        if (!(k.clipPlanes & (1 << i))) continue;
        const float* p = st.clipPlanes[i];
        const D3DMATRIX& w = st.world[0];
        for (int r = 0; r < 4; ++r)
          bank[kRegClipPlanes + i][r] = w.m[r][0] * p[0] + w.m[r][1] * p[1] + w.m[r][2] * p[2] + w.m[r][3] * p[3];
        wrote(kRegClipPlanes + i, kRegClipPlanes + i + 1);
      }
    }
  }
  if (sections & kBankViewport) {
    const D3DVIEWPORT9& v = st.viewport;
    Put(bank[kRegViewport], static_cast<float>(v.X), static_cast<float>(v.Y), static_cast<float>(v.Width),
        static_cast<float>(v.Height));
    wrote(kRegViewport, kRegViewport + 1);
  }
  if (sections & kBankPixel) {
    Color(st.render[D3DRS_TEXTUREFACTOR], bank[kRegTextureFactor]);
    FillPixelTail(st, &bank[kRegPixelTail]);
    wrote(kRegTextureFactor, kRegPixelTail + 2);
  }
  if (sections & kBankStages) {
    for (int s = 0; s < D3D9State::kStages; ++s) {
      const auto& o = k.stages[s];
      if (o.colorOp == D3DTOP_DISABLE && !k.pixelShader) break;
      // Copied in memory order, one matrix row per register, which is the layout the GLSL function
      // rows() expects.
      std::memcpy(bank[kRegTexTransforms + 4 * s], st.texture[s].m, sizeof st.texture[s].m);
      Color(st.stage[s][D3DTSS_CONSTANT], bank[kRegStageConstant + s]);
      const auto& t = st.stage[s];
      Put(bank[kRegBumpMatrix + s], AsFloat(t[D3DTSS_BUMPENVMAT00]), AsFloat(t[D3DTSS_BUMPENVMAT01]),
          AsFloat(t[D3DTSS_BUMPENVMAT10]), AsFloat(t[D3DTSS_BUMPENVMAT11]));
      Put(bank[kRegBumpLuminance + s], AsFloat(t[D3DTSS_BUMPENVLSCALE]), AsFloat(t[D3DTSS_BUMPENVLOFFSET]), 0, 0);
      // Runs from the first transform to this stage's luminance register, so the stage constants
      // and bump matrices have to lie between those two blocks.
      wrote(kRegTexTransforms, kRegBumpLuminance + s + 1);
    }
  }
  if (!(sections & kBankLighting) || k.pretransformed || !k.lighting) return range;
  const D3DMATERIAL9& m = st.material;
  Put(bank[kRegMaterial], m.Diffuse);
  Put(bank[kRegMaterial + 1], m.Ambient);
  Put(bank[kRegMaterial + 2], m.Specular);
  Put(bank[kRegMaterial + 3], m.Emissive);
  Put(bank[kRegMaterial + 4], m.Power, 0, 0, 0);
  Color(st.render[D3DRS_AMBIENT], bank[kRegMaterial + 5]);
  wrote(kRegMaterial, kRegMaterial + 6);
  for (int i = 0; i < 8 && k.lights[i]; ++i) {
    // Each nonzero type in the key needs a valid light pointer at the same index.
    const D3DLIGHT9& l = *lights[i];
    float(*r)[4] = &bank[kRegLights + 7 * i];
    Put(r[0], l.Diffuse);
    Put(r[1], l.Specular);
    Put(r[2], l.Ambient);
    // Position and direction in camera space.
    const float(*a)[4] = st.view.m;
    const D3DVECTOR& p = l.Position;
    const D3DVECTOR& d = l.Direction;
    float px = p.x * a[0][0] + p.y * a[1][0] + p.z * a[2][0] + a[3][0];
    float py = p.x * a[0][1] + p.y * a[1][1] + p.z * a[2][1] + a[3][1];
    float pz = p.x * a[0][2] + p.y * a[1][2] + p.z * a[2][2] + a[3][2];
    // Directions skip the translation row, unlike the position above. Normalizing comes after the
    // view transform because that matrix may scale, and a zero direction stays zero.
    float dx = d.x * a[0][0] + d.y * a[1][0] + d.z * a[2][0];
    float dy = d.x * a[0][1] + d.y * a[1][1] + d.z * a[2][1];
    float dz = d.x * a[0][2] + d.y * a[1][2] + d.z * a[2][2];
    float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (len > 0) dx /= len, dy /= len, dz /= len;
    Put(r[3], px, py, pz, l.Range);
    Put(r[4], dx, dy, dz, 0);
    Put(r[5], l.Attenuation0, l.Attenuation1, l.Attenuation2, l.Falloff);
    // Theta and Phi are full cone angles, while the shader compares cosines measured from the
    // axis. A Phi of 60 degrees is stored as cos 30 = 0.866.
    Put(r[6], std::cos(l.Theta / 2), std::cos(l.Phi / 2), 0, 0);
    wrote(kRegLights + 7 * i, kRegLights + 7 * i + 7);
  }
  return range;
}

// Builds the fixed-function vertex shader. The literal 0 in rows(p, 0) and the literal 4 in u_c[4]
// stand for kRegWorldViewProj and kRegViewport, so these strings must follow if that layout moves.
std::string VertexSource(const ProgramKey& k) {
  std::string s = "#version 330 core\nuniform vec4 u_c[" + N(kBankSize) + "];\n";
  std::string flat = k.flat ? "flat " : "";
  s += "layout(location = 0) in vec4 a_pos;\nlayout(location = 1) in vec3 a_normal;\n"
       "layout(location = 2) in vec4 a_color0;\nlayout(location = 3) in vec4 a_color1;\n" +
       flat + "out vec4 v_color0;\n" + flat + "out vec4 v_color1;\nout float v_fog;\nout float v_depth;\n";
  for (int i = 0; i < 8; ++i)
    if (k.texcoordSize[i]) s += "layout(location = " + N(4 + i) + ") in vec4 a_tex" + N(i) + ";\n";
  for (int i = 0; i < D3D9State::kStages; ++i)
    if (k.stages[i].texture) s += "out vec4 v_tex" + N(i) + ";\n";
  // Row vector times matrix, with each register holding one row, so Direct3D matrices are used
  // without transposing.
  s += "vec4 rows(vec4 p, int r) { return p.x * u_c[r] + p.y * u_c[r + 1] + p.z * u_c[r + 2] + p.w * u_c[r + 3]; }\n";
  s += "void main() {\n";
  s += k.color0 ? "  vec4 c0 = a_color0;\n" : "  vec4 c0 = vec4(1.0);\n";
  s += k.color1 ? "  vec4 c1 = a_color1;\n" : "  vec4 c1 = vec4(0.0);\n";
  s += "  vec3 P = vec3(0.0), N = vec3(0.0);\n";
  if (k.pretransformed) {
    // Screen pixels with D3D centres on integers; GL centres lie half a pixel further.
    s += "  float w = a_pos.w != 0.0 ? 1.0 / a_pos.w : 1.0;\n"
         "  vec2 ndc = (a_pos.xy + 0.5 - u_c[4].xy) / u_c[4].zw * 2.0 - 1.0;\n"
         "  gl_Position = vec4(ndc, a_pos.z * 2.0 - 1.0, 1.0) * w;\n"
         "  v_depth = w;\n";
  } else {
    // Rows are top-down in memory, so clip y turns over; the half-pixel shift gives D3D centres
    // and z moves from 0..1 to GL's -1..1.
    s += "  vec4 p = vec4(a_pos.xyz, 1.0);\n"
         "  vec4 r = rows(p, 0);\n"
         "  gl_Position = vec4(r.x + r.w / u_c[4].z, -r.y + r.w / u_c[4].w, 2.0 * r.z - r.w, r.w);\n"
         "  P = rows(p, " + N(kRegWorldView) + ").xyz;\n  v_depth = P.z;\n";
    if (k.normal) {
      s += "  N = a_normal.x * u_c[" + N(kRegNormal) + "].xyz + a_normal.y * u_c[" + N(kRegNormal + 1) +
           "].xyz + a_normal.z * u_c[" + N(kRegNormal + 2) + "].xyz;\n";
      if (k.normalize) s += "  if (dot(N, N) > 0.0) N = normalize(N);\n";
    }
    s += ClipDistanceCode(k.clipPlanes, "p", "u_c", kRegClipPlanes);
  }
  if (k.lighting) {
    const char* src[3] = {"", "c0", "c1"};
    auto mat = [&](int i) { return k.sources[i] ? std::string(src[k.sources[i]]) : R(kRegMaterial + i); };
    // The material colours are copied before c0 and c1 are overwritten with the lit results, so a
    // vertex colour can serve as a source.
    s += "  vec4 md = " + mat(0) + ", ma = " + mat(1) + ", ms = " + mat(2) + ", me = " + mat(3) + ";\n";
    s += "  vec3 amb = " + R(kRegMaterial + 5) + ".rgb, dif = vec3(0.0), spe = vec3(0.0);\n";
    // The vector to the viewer in camera space, where the camera looks along +z; without a local
    // viewer it is the same for every vertex.
    s += std::string("  vec3 V = ") + (k.localViewer ? "normalize(-P)" : "vec3(0.0, 0.0, -1.0)") + ";\n";
    for (int i = 0; i < 8 && k.lights[i]; ++i) {
      int b = kRegLights + 7 * i;
      s += "  {\n    vec3 L; float att = 1.0;\n";
      if (k.lights[i] == D3DLIGHT_DIRECTIONAL) {
        s += "    L = -" + R(b + 4) + ".xyz;\n";
      } else {
        // The guards keep a vertex at the light's own position and an all-zero attenuation from
        // dividing by zero. Beyond the range the light contributes nothing.
        s += "    vec3 d = " + R(b + 3) + ".xyz - P; float dist = length(d); L = dist > 0.0 ? d / dist : vec3(0.0);\n"
             "    vec4 k = " + R(b + 5) + ";\n"
             "    att = dist <= " + R(b + 3) + ".w ? 1.0 / max(k.x + k.y * dist + k.z * dist * dist, 1e-20) : 0.0;\n";
        if (k.lights[i] == D3DLIGHT_SPOT)
          s += "    float rho = dot(-L, " + R(b + 4) + ".xyz); vec4 cs = " + R(b + 6) + ";\n"
               "    att *= rho > cs.x ? 1.0 : rho <= cs.y ? 0.0 : pow((rho - cs.y) / (cs.x - cs.y), k.w);\n";
      }
      s += "    float nl = dot(N, L);\n"
           "    amb += " + R(b + 2) + ".rgb * att;\n"
           "    dif += " + R(b) + ".rgb * max(nl, 0.0) * att;\n";
      if (k.specular)
        s += "    float nh = max(dot(N, normalize(V + L)), 0.0);\n"
             "    if (nl > 0.0) spe += " + R(b + 1) + ".rgb * (" + R(kRegMaterial + 4) + ".x > 0.0 ? pow(nh, " +
             R(kRegMaterial + 4) + ".x) : 1.0) * att;\n";
      s += "  }\n";
    }
    s += "  c0 = vec4(clamp(me.rgb + ma.rgb * amb + md.rgb * dif, 0.0, 1.0), clamp(md.a, 0.0, 1.0));\n"
         "  c1 = vec4(clamp(ms.rgb * spe, 0.0, 1.0), clamp(ms.a, 0.0, 1.0));\n";
  }
  s += "  v_color0 = c0;\n  v_color1 = c1;\n";
  if (k.vertexFog)
    s += "  v_fog = " + FogFormula(k.vertexFog, k.rangeFog ? "length(P)" : "P.z", R(kRegPixelTail)) + ";\n";
  else
    s += "  v_fog = c1.a;\n";
  for (int i = 0; i < D3D9State::kStages; ++i) {
    const auto& st = k.stages[i];
    if (!st.texture) continue;
    int size = k.texcoordSize[st.texcoord];
    std::string tc, in;
    switch (st.generate) {
      case 1: tc = "vec4(N, 1.0)", size = 3; break;
      case 2: tc = "vec4(P, 1.0)", size = 3; break;
      case 3:
      case 4:
        // The incoming ray runs from the eye to the vertex, hence P here and -P for the lighting's
        // viewer vector.
        s += std::string("  vec3 R") + N(i) + " = reflect(" + (k.localViewer ? "normalize(P)" : "vec3(0.0, 0.0, 1.0)") +
             ", N);\n";
        if (st.generate == 3) {
          tc = "vec4(R" + N(i) + ", 1.0)", size = 3;
        } else {
          // A surface facing the camera reflects to (0, 0, -1), so m is 2 * 2 = 4 and the lookup
          // hits the middle of the map at (0.5, 0.5).
          s += "  float m" + N(i) + " = 2.0 * length(R" + N(i) + " - vec3(0.0, 0.0, 1.0));\n";
          tc = "vec4(R" + N(i) + ".x / m" + N(i) + " + 0.5, -R" + N(i) + ".y / m" + N(i) + " + 0.5, 0.0, 1.0)", size = 2;
        }
        break;
      default:
        if (!size) tc = "vec4(0.0, 0.0, 0.0, 1.0)";
        else tc = "a_tex" + N(st.texcoord);
    }
    if (st.count) {
      // A transform reads the coordinates with a 1 after the last one, so 2-D ones translate by row 3.
      static const char* pad[] = {"vec4(1.0, 0.0, 0.0, 0.0)", "vec4(t.x, 1.0, 0.0, 0.0)", "vec4(t.xy, 1.0, 0.0)",
                                  "vec4(t.xyz, 1.0)", "t"};
      std::string p = pad[size];
      s += "  { vec4 t = " + tc + "; v_tex" + N(i) + " = rows(" + p + ", " + N(kRegTexTransforms + 4 * i) + "); }\n";
      // Components beyond the count are reset, so leftovers of the matrix product do not reach the
      // sampler. The % is a placeholder for the stage number.
      if (st.count < 4) {
        static const char* keep[] = {"", "vec4(v_tex%.x, 0.0, 0.0, 1.0)", "vec4(v_tex%.xy, 0.0, 1.0)",
                                     "vec4(v_tex%.xyz, 1.0)"};
        std::string e = keep[st.count];
        for (size_t at; (at = e.find('%')) != std::string::npos;) e.replace(at, 1, N(i));
        s += "  v_tex" + N(i) + " = " + e + ";\n";
      }
    } else {
      s += "  v_tex" + N(i) + " = " + tc + ";\n";
    }
  }
  s += "}\n";
  return s;
}

// Builds the stage cascade: each stage samples into t<n>, combines into r<n>, then stores to cur
// or temp for the stages after it. bump, lum and pre<n> carry side results from one stage to the
// next.
std::string FragmentSource(const ProgramKey& k) {
  std::string s = "#version 330 core\nuniform vec4 u_c[" + N(kBankSize) + "];\n";
  std::string flat = k.flat ? "flat " : "";
  s += flat + "in vec4 v_color0;\n" + flat + "in vec4 v_color1;\nout vec4 o_color;\n";
  // A vertex shader's oFog travels as the vec4 all its outputs are.
  s += k.vertexShader ? "in vec4 v_fog;\nin float v_depth;\n" : "in float v_fog;\nin float v_depth;\n";
  bool declared[8]{};
  for (int i = 0; i < D3D9State::kStages; ++i) {
    const auto& st = k.stages[i];
    if (!st.texture) continue;
    // The fixed vertex path writes one varying per stage, a vertex shader one per coordinate set.
    // Two stages may then share a set, and declared stops the second declaration.
    int set = k.vertexShader ? st.texcoord : i;
    if (!declared[set] && (!k.vertexShader || k.texcoordSize[set])) s += "in vec4 v_tex" + N(set) + ";\n";
    declared[set] = true;
    s += std::string("uniform ") + (st.texture == 2 ? "samplerCube" : "sampler2D") + " u_s" + N(i) + ";\n";
  }
  // cur starts as the diffuse colour, so stage 0 reads diffuse when it asks for CURRENT.
  s += "void main() {\n  vec4 cur = v_color0;\n  vec4 temp = vec4(0.0);\n  vec2 bump = vec2(0.0);\n"
       "  float lum = 1.0;\n";
  for (int i = 0; i < D3D9State::kStages; ++i) {
    const auto& st = k.stages[i];
    if (st.colorOp == D3DTOP_DISABLE) break;
    std::string n = N(i);
    bool afterBump = i > 0 && IsBump(k.stages[i - 1].colorOp);
    if (st.texture) {
      std::string tc = !k.vertexShader                ? "v_tex" + n
                       : k.texcoordSize[st.texcoord] ? "v_tex" + N(st.texcoord)
                                                     : "vec4(0.0, 0.0, 0.0, 1.0)";
      // Divides by the last transformed component: z for a count of 3, w for 4. A count of 0 or 1
      // is left undivided.
      if (st.projected && st.count > 1) {
        std::string w = std::string("xyzw").substr(st.count - 1, 1);
        tc = "(" + tc + " / " + tc + "." + w + ")";
      }
      if (st.texture == 2) {
        s += "  vec4 t" + n + " = texture(u_s" + n + ", " + tc + ".xyz);\n";
      } else {
        // The bump offset is added after the projective divide, so it is measured in final texture
        // coordinates.
        s += "  vec4 t" + n + " = texture(u_s" + n + ", " + tc + ".xy" + (afterBump ? " + bump" : "") + ");\n";
      }
      if (st.srgb)
        s += "  t" + n + ".rgb = mix(t" + n + ".rgb / 12.92, pow((t" + n + ".rgb + 0.055) / 1.055, vec3(2.4)), step(0.04045, t" +
             n + ".rgb));\n";
      if (afterBump) s += "  t" + n + ".rgb *= lum;\n";
    } else {
      s += "  vec4 t" + n + " = vec4(1.0);\n";
    }
    if (i > 0 && k.stages[i - 1].colorOp == D3DTOP_PREMODULATE) s += "  t" + n + " *= pre" + N(i - 1) + ";\n";
    auto arg = [&](const std::uint8_t* a, int j, bool alpha) { return Arg(a[j], i, alpha); };
    std::string rgb = Op(st.colorOp, arg(st.colorArg, 1, false), arg(st.colorArg, 2, false), arg(st.colorArg, 0, false), i);
    // DOTPRODUCT3 puts its scalar into alpha too and overrides the alpha operation. A disabled or
    // bump alpha operation keeps the current alpha.
    std::string a = st.colorOp == D3DTOP_DOTPRODUCT3 ? "(" + rgb + ")"
                    : st.alphaOp == D3DTOP_DISABLE || IsBump(st.alphaOp)
                        ? "cur"
                        : Op(st.alphaOp, arg(st.alphaArg, 1, true), arg(st.alphaArg, 2, true), arg(st.alphaArg, 0, true), i);
    // Colour and alpha go into a fresh r<n>, so both halves read the old cur before it is
    // replaced. Clamping here means that later stages receive values in 0..1.
    s += "  vec4 r" + n + " = clamp(vec4((" + rgb + ").rgb, (" + a + ").a), 0.0, 1.0);\n";
    if (IsBump(st.colorOp)) {
      // The bump map's du, dv move the next stage's coordinates through the stage's matrix.
      std::string m = R(kRegBumpMatrix + i), l = R(kRegBumpLuminance + i);
      s += "  bump = vec2(" + m + ".x * t" + n + ".r + " + m + ".z * t" + n + ".g, " + m + ".y * t" + n + ".r + " + m +
           ".w * t" + n + ".g);\n";
      s += st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE
               ? "  lum = clamp(t" + n + ".b * " + l + ".x + " + l + ".y, 0.0, 1.0);\n"
               : "  lum = 1.0;\n";
    }
    if (st.colorOp == D3DTOP_PREMODULATE) s += "  vec4 pre" + n + " = r" + n + ";\n";
    s += std::string("  ") + (st.result ? "temp" : "cur") + " = r" + n + ";\n";
  }
  // Specular is added after the last stage and before the tail, so textures do not modulate it but
  // fog does cover it.
  if (k.specular) s += "  cur.rgb = clamp(cur.rgb + v_color1.rgb, 0.0, 1.0);\n";
  s += PixelTailCode(k.tail, "cur", k.vertexShader ? "v_fog.x" : "v_fog", "v_depth", R(kRegPixelTail), R(kRegPixelTail + 1));
  s += "  o_color = cur;\n}\n";
  return s;
}

namespace {

// Returns 0 on failure after printing the log and the source; otherwise the caller owns the
// shader. A GL context must be current.
unsigned Compile(GLenum type, const std::string& source) {
  GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "d3d9: shader does not compile: %s\n%s\n", log, text);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

unsigned LinkProgram(const std::string& vertex, const std::string& fragment) {
  // Both stages are compiled before either is checked, so one run reports the errors of both.
  GLuint vs = Compile(GL_VERTEX_SHADER, vertex), fs = Compile(GL_FRAGMENT_SHADER, fragment);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // GL keeps an attached shader alive until its program goes, so the deletion here only hands
  // ownership to the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    std::fprintf(stderr, "d3d9: program does not link: %s\n", log);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Deleting programs calls GL, so the context they belong to must still be current when the cache
// is destroyed.
ProgramCache::~ProgramCache() { Clear(); }

void ProgramCache::Clear() {
  for (auto& [key, p] : m_programs)
    if (p.name) glDeleteProgram(p.name);
  m_programs.clear();
}

// A hit returns the stored entry without touching GL, while a successful build leaves the new
// program bound. Callers should therefore bind the returned program themselves. The reference is
// good only until Clear.
const Program& ProgramCache::Get(const ProgramKey& key) {
  auto it = m_programs.find(key);
  if (it != m_programs.end()) return it->second;
  auto start = std::chrono::steady_clock::now();
  Program p;
  p.name = LinkProgram(VertexSource(key), FragmentSource(key));
  // A failed build is cached with name 0, so a broken key is tried and counted once instead of on
  // each draw; callers have to check the name.
  if (!p.name) ++m_failures;
  if (p.name) {
    p.bank = glGetUniformLocation(p.name, "u_c");
    glUseProgram(p.name);
    for (int i = 0; i < D3D9State::kStages; ++i) {
      // Ties sampler u_s<i> to texture unit i once, since the setting stays with the program. The
      // location is -1 for samplers the program does not declare or use.
      int loc = glGetUniformLocation(p.name, ("u_s" + std::to_string(i)).c_str());
      if (loc >= 0) glUniform1i(loc, i);
    }
  }
  m_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return m_programs.emplace(key, p).first->second;
}

}  // namespace platform::d3d9
