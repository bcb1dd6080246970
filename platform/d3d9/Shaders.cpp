/*
 * Makes and feeds the GL programs in which at least one stage is a Direct3D shader.
 * ReadShaderFunction checks an application's tokens and decodes them; ShaderProgramCache::Get
 * joins two stages, with a generated fixed-function stage in place of a null one, and links them
 * on first use; Upload then sends constants and state-derived uniforms. Within a build, one
 * stage's source is generated first and its varyings are handed to the other, so that the
 * interfaces match. Upload sets uniforms on the current program, so the caller must have bound the
 * program it passes.
 */
#include "Shaders.h"

#include "Device.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstring>
#include <regex>

namespace platform::d3d9 {

namespace {

const IID kUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Incremented before use, so the first shader gets 1 and 0 is left to stand for a fixed-function
// stage in the cache's keys.
std::uint64_t g_serial = 0;

// Interface varyings a generated fixed-function stage declares with `qualifier`.
std::vector<std::string> Declared(const std::string& source, const char* qualifier) {
  std::vector<std::string> names;
  // Matches vec4 declarations that start a line, so a float such as v_depth, or the fixed stage's
  // float v_fog, is not listed.
  std::regex re(std::string("\\n") + qualifier + " vec4 (v_\\w+);");
  for (std::sregex_iterator i(source.begin(), source.end(), re), e; i != e; ++i) names.push_back((*i)[1]);
  return names;
}

bool Has(const std::vector<std::string>& list, const std::string& name) {
  for (const auto& n : list)
    if (n == name) return true;
  return false;
}

}  // namespace

template <class I>
Shader<I>::Shader(Device* device, std::vector<DWORD> t, ShaderCode c)
    : Counted(device, nullptr, false), tokens(std::move(t)), code(std::move(c)), serial(++g_serial) {}

// Answers for IUnknown alone; a refusal also clears *out, so the caller is not left with a stale
// pointer.
template <class I>
HRESULT Shader<I>::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (std::memcmp(&iid, &kUnknown, sizeof iid) == 0) {
    *out = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The caller gets a reference of its own and must release it.
template <class I>
HRESULT Shader<I>::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = m_device;
  m_device->AddRef();
  return D3D_OK;
}

// Called with null data it just reports the size in bytes. A buffer that is too small fails before
// anything is written, the size included.
template <class I>
HRESULT Shader<I>::GetFunction(void* data, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  UINT bytes = static_cast<UINT>(tokens.size() * 4);
  if (data) {
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(data, tokens.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}

// The template's members are defined in this source file, so other files can link only to the
// interfaces instantiated here.
template class Shader<IDirect3DVertexShader9>;
template class Shader<IDirect3DPixelShader9>;

// ShaderTokenBytes runs first because it walks to the end token and turns down null and foreign
// streams before anything is decoded. On failure tokens is untouched, but code may already have
// changed.
HRESULT ReadShaderFunction(const DWORD* function, bool pixel, DWORD maxVersion, std::vector<DWORD>& tokens,
                           ShaderCode& code) {
  UINT bytes = ShaderTokenBytes(function);
  if (!bytes || !DecodeShaderCode(function, code) || code.IsPixel() != pixel) return D3DERR_INVALIDCALL;
  // The low words compare the model and the high words the stage: a maximum of 0xFFFE0300 admits
  // 0xFFFE0200 but neither 0xFFFE0301 nor 0xFFFF0200.
  if ((code.version & 0xFFFF) > (maxVersion & 0xFFFF) || (maxVersion >> 16) != (code.version >> 16))
    return D3DERR_INVALIDCALL;
  tokens.assign(function, function + bytes / 4);
  return D3D_OK;
}

// Wraps the shader's fb_main in a complete GLSL program: uniforms and outputs first, then the
// body, then a main that sets defaults, calls fb_main and converts the position.
std::string ShaderVertexSource(const ShaderCode& vs, const std::vector<std::string>& pixelInputs) {
  // GLSL has no zero-length arrays, so a shader without constants still declares one register.
  std::string s = "#version 330 core\nuniform vec4 fb_vc[" + std::to_string(std::max(vs.bank, 1)) + "];\n";
  // x, y: the NDC size of half a pixel, which moves GL's pixel centres onto the platform's.
  s += "uniform vec4 fb_screen;\nuniform vec4 fb_planes[6];\nout float gl_ClipDistance[6];\nvec4 fb_pos;\n";
  // The outputs are the shader's own varyings plus what the pixel stage reads, each once, since a
  // second declaration would not compile.
  std::vector<std::string> outs = vs.varyings;
  for (const auto& n : pixelInputs)
    if (!Has(outs, n)) outs.push_back(n);
  if (!Has(outs, "v_fog")) outs.push_back("v_fog");
  for (const auto& n : outs) s += "out vec4 " + n + ";\n";
  s += "out float v_depth;\n";
  // Attribute locations follow the declaration usages, as the fixed-function stage's do.
  std::string body = vs.glsl;
  for (const auto& a : vs.attributes) {
    int loc = AttributeLocation(a.usage, a.usageIndex);
    // With location 3, "in vec4 a;" becomes "layout(location = 3) in vec4 a;". A usage without a
    // location turns into the plain global "vec4 a = vec4(0.0);", so the body still compiles and
    // reads zero.
    std::regex decl("(^|\\n)in (\\w+) " + a.name + ";");
    body = std::regex_replace(body, decl, loc < 0 ? "$1$2 " + a.name + " = $2(0.0);"
                                                  : "$1layout(location = " + std::to_string(loc) + ") in $2 " + a.name + ";");
  }
  s += body;
  // The conversion after fb_main works before the divide by w, so the half-pixel shift is scaled
  // by w to stay constant on screen. With w = 2, a depth of 0 becomes -2 and a depth of 2 stays 2.
  s += "\nvoid main() {\n  fb_pos = vec4(0.0, 0.0, 0.0, 1.0);\n";
  // Outputs the shader never writes still reach the pixel stage with a defined value.
  for (const auto& n : outs) s += "  " + n + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
  // Render targets are top-down in memory, so y turns over; depth 0..w becomes -w..w.
  s += "  fb_main();\n"
       "  gl_Position = vec4(fb_pos.x + fb_pos.w * fb_screen.x, -fb_pos.y + fb_pos.w * fb_screen.y,\n"
       "                     2.0 * fb_pos.z - fb_pos.w, fb_pos.w);\n"
       "  v_depth = fb_pos.w;\n"
       "  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(fb_pos, fb_planes[i]);\n}\n";
  return s;
}

std::string ShaderPixelSource(const ShaderCode& ps, const std::vector<std::string>& vertexOutputs, const PixelTail& tail) {
  std::string s = "#version 330 core\nuniform vec4 fb_pc[" + std::to_string(std::max(ps.bank, 1)) + "];\n";
  s += "uniform vec4 fb_alpha;\nout vec4 o_color;\nvec4 fb_color;\n";  // fb_alpha.x: the alpha reference
  // An input that the vertex stage does not write becomes a zero constant, because an unmatched
  // input would fail to link.
  for (const auto& n : ps.varyings)
    s += Has(vertexOutputs, n) ? "in vec4 " + n + ";\n" : "const vec4 " + n + " = vec4(0.0);\n";
  // Model 3 pixel shaders do their own fog; the sRGB write follows every model.
  PixelTail fog;
  // Version 0xFFFF0200 keeps the fog of the tail; 0xFFFF0300 leaves it at its default.
  if ((ps.version & 0xFFFF) < 0x0300) fog.fog = tail.fog, fog.tableMode = tail.tableMode;
  fog.srgb = tail.srgb;
  // A vertex shader's v_fog is a vec4 and so appears in the list; the fixed stage's is a float,
  // which Declared passes over. The type declared here must agree with the stage that writes it.
  bool shaderFog = Has(vertexOutputs, "v_fog");
  if (fog.fog) {
    s += "uniform vec4 fb_fog[2];\nin float v_depth;\n";
    s += shaderFog ? "in vec4 v_fog;\n" : "in float v_fog;\n";
  }
  s += ps.glsl;
  s += "\nvoid main() {\n  fb_color = vec4(0.0, 0.0, 0.0, 1.0);\n  fb_main();\n";
  // Runs after fb_main, on the colour it left in fb_color.
  s += PixelTailCode(fog, "fb_color", shaderFog ? "v_fog.x" : "v_fog", "v_depth", "fb_fog[0]", "fb_fog[1]");
  // Only a program that tests alpha may discard: llvmpipe tests depth before shading only in
  // programs that never discard.
  if (tail.alphaFunc) {
    // Indexed by the D3DCMP value, 1 to 8; slot 0 is a filler, as 0 means no test. D3DCMP_LESS
    // yields "if (!(fb_color.a < fb_alpha.x)) discard;".
    static const char* const cmp[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
    s += tail.alphaFunc == D3DCMP_NEVER ? std::string("  discard;\n")
                                        : std::string("  if (!(fb_color.a ") + cmp[tail.alphaFunc] + " fb_alpha.x)) discard;\n";
  }
  s += "  o_color = fb_color;\n}\n";
  return s;
}

namespace {

// At least one shader must be given: without a vertex shader, the last branch reads the pixel
// shader unchecked.
ShaderProgram Build(const VertexShader* vs, const PixelShader* ps, const ProgramKey& key) {
  std::string vertex, fragment;
  if (vs && ps) {
    vertex = ShaderVertexSource(vs->code, ps->code.varyings);
    fragment = ShaderPixelSource(ps->code, Declared(vertex, "out"), key.tail);
  } else if (vs) {
    // The fixed pixel stage must read just the texture coordinates this vertex shader writes, so
    // the sizes in the key are replaced in a copy: 4 for a written v_tex, 0 for the rest. The
    // fragment source is made first here, as its inputs decide the vertex outputs.
    ProgramKey k = key;
    for (int i = 0; i < 8; ++i) k.texcoordSize[i] = Has(vs->code.varyings, "v_tex" + std::to_string(i)) ? 4 : 0;
    fragment = FragmentSource(k);
    vertex = ShaderVertexSource(vs->code, Declared(fragment, "in"));
  } else {
    vertex = VertexSource(key);
    fragment = ShaderPixelSource(ps->code, Declared(vertex, "out"), key.tail);
  }
  ShaderProgram p;
  p.name = LinkProgram(vertex, fragment);
  if (!p.name) return p;
  // GL answers -1 for a uniform the linked program does not use, and Upload skips those.
  p.fixedBank = glGetUniformLocation(p.name, "u_c");
  p.vertexBank = glGetUniformLocation(p.name, "fb_vc");
  p.pixelBank = glGetUniformLocation(p.name, "fb_pc");
  p.vertexBankSize = vs ? vs->code.bank : 0;
  p.pixelBankSize = ps ? ps->code.bank : 0;
  p.screen = glGetUniformLocation(p.name, "fb_screen");
  p.planes = glGetUniformLocation(p.name, "fb_planes");
  p.alpha = glGetUniformLocation(p.name, "fb_alpha");
  p.fog = glGetUniformLocation(p.name, "fb_fog");
  p.stage = glGetUniformLocation(p.name, "fb_stage");
  p.vertexInts = glGetUniformLocation(p.name, "fb_vi");
  p.vertexBools = glGetUniformLocation(p.name, "fb_vb");
  p.pixelInts = glGetUniformLocation(p.name, "fb_pi");
  p.pixelBools = glGetUniformLocation(p.name, "fb_pb");
  // glUniform1i acts on the current program, so it is bound here and stays bound on return.
  // Sampler units do not change over a program's life and are set this once.
  glUseProgram(p.name);
  if (ps)
    for (const auto& smp : ps->code.samplers) {
      int loc = glGetUniformLocation(p.name, smp.name.c_str());
      if (loc >= 0) glUniform1i(loc, smp.unit);
    }
  else
    for (int i = 0; i < D3D9State::kStages; ++i) {
      int loc = glGetUniformLocation(p.name, ("u_s" + std::to_string(i)).c_str());
      if (loc >= 0) glUniform1i(loc, i);
    }
  return p;
}

// Each boolean register is the x of one uvec4, as a flattened constant block lays them out.
void UploadBools(int location, const BOOL (&b)[16]) {
  if (location < 0) return;
  GLuint v[16][4]{};
  // Any nonzero BOOL counts as true and is sent as 1.
  for (int i = 0; i < 16; ++i) v[i][0] = b[i] ? 1 : 0;
  glUniform4uiv(location, 16, &v[0][0]);
}

}  // namespace

ProgramKey ShaderPairKey(const D3D9State& state) {
  // A vertex shader always brings a fog factor (oFog).
  PixelTail tail = MakePixelTail(state, true);
  // The other fields keep their defaults, so changes to fixed-function states that cannot reach
  // two shaders do not lead to further programs.
  ProgramKey k;
  k.tail.alphaFunc = tail.alphaFunc;
  k.tail.fog = tail.fog;
  k.tail.tableMode = tail.tableMode;
  k.tail.srgb = tail.srgb;
  return k;
}

size_t ShaderProgramCache::IdHash::operator()(const Id& id) const {
  // Different multipliers for the two serials keep swapped pairs, such as 1, 2 and 2, 1, from
  // cancelling out alike.
  return ProgramKeyHash()(id.key) ^ (id.vs * 0x9E3779B97F4A7C15ull) ^ (id.ps * 0xC2B2AE3D27D4EB4Full);
}

ShaderProgramCache::~ShaderProgramCache() {
  for (auto& [id, p] : m_programs)
    if (p.name) glDeleteProgram(p.name);
}

const ShaderProgram& ShaderProgramCache::Get(const VertexShader* vs, const PixelShader* ps, const ProgramKey& key) {
  Id id{vs ? vs->serial : 0, ps ? ps->serial : 0, key};
  auto it = m_programs.find(id);
  // A failed build is stored too, with name 0, so it is not tried again on each draw. Map nodes do
  // not move on insertion, which keeps earlier references valid.
  if (it == m_programs.end()) it = m_programs.emplace(id, Build(vs, ps, key)).first;
  return it->second;
}

void ShaderProgramCache::Upload(const ShaderProgram& p, const D3D9State& st, const DirtyStates& dirty, bool fresh) {
  using D = DirtyStates;
  auto changed = [&](std::uint32_t flags) { return fresh || (dirty.flags & flags); };
  // The written registers that the stage reads; an array's elements take consecutive locations.
  auto bank = [&](int location, int size, UINT first, UINT end, const float(*regs)[4]) {
    if (location < 0) return;
    // Clips the dirty range to the registers the stage declares: registers 10 to 20 with a bank of
    // 16 send six, from location + 10. A range wholly past the bank sends nothing.
    int f = fresh ? 0 : static_cast<int>(first), e = fresh ? size : std::min(static_cast<int>(end), size);
    if (f < e) glUniform4fv(location + f, e - f, regs[f]);
  };
  // The limits of 256 and 224 hold even if the shader's text claims a larger bank.
  bank(p.vertexBank, std::min(p.vertexBankSize, 256), dirty.vsFirst, dirty.vsEnd, st.vsConstF);
  bank(p.pixelBank, std::min(p.pixelBankSize, 224), dirty.psFirst, dirty.psEnd, st.psConstF);
  // NDC spans 2 over the viewport, so half a pixel is 1/Width, or 1/640 at a width of 640. The
  // lower bound of 1 avoids a division by zero.
  const D3DVIEWPORT9& v = st.viewport;
  if (p.screen >= 0 && changed(D::kViewport))
    glUniform4f(p.screen, 1.f / std::max<DWORD>(v.Width, 1), 1.f / std::max<DWORD>(v.Height, 1), 0, 0);
  if (p.planes >= 0 && changed(D::kClipPlanes)) {
    // A disabled plane must clip nothing, whatever plane a pass left on the device: llvmpipe
    // clips by every distance the shader writes, enabled or not.
    float planes[6][4] = {};
    // Planes left at zero give a distance of 0 everywhere, which is not negative and so clips
    // nothing.
    for (int i = 0; i < 6; ++i)
      if (st.render[D3DRS_CLIPPLANEENABLE] & (1u << i)) std::copy(st.clipPlanes[i], st.clipPlanes[i] + 4, planes[i]);
    glUniform4fv(p.planes, 6, &planes[0][0]);
  }
  if (p.stage >= 0 && changed(D::kStages)) {
    // Per stage: the bump matrix (00, 01, 10, 11), then luminance scale, offset and the
    // coordinate count a PROJECTED transform divides by.
    float v[D3D9State::kStages][8];
    for (int i = 0; i < D3D9State::kStages; ++i) {
      const auto& s = st.stage[i];
      const D3DTEXTURESTAGESTATETYPE keys[6] = {D3DTSS_BUMPENVMAT00, D3DTSS_BUMPENVMAT01, D3DTSS_BUMPENVMAT10,
                                                 D3DTSS_BUMPENVMAT11, D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET};
      // These states hold the bits of a float in a DWORD, so they are copied and not converted.
      for (int k = 0; k < 6; ++k) std::memcpy(&v[i][k], &s[keys[k]], 4);
      DWORD flags = s[D3DTSS_TEXTURETRANSFORMFLAGS];
      // The low byte is the coordinate count: D3DTTFF_COUNT3 with D3DTTFF_PROJECTED gives 3.0.
      // Zero means no divide.
      v[i][6] = flags & D3DTTFF_PROJECTED ? static_cast<float>(flags & 0xFF) : 0.f;
      v[i][7] = 0;
    }
    glUniform4fv(p.stage, 2 * D3D9State::kStages, &v[0][0]);
  }
  if (changed(D::kIntConstants)) {
    if (p.vertexInts >= 0) glUniform4iv(p.vertexInts, 16, &st.vsConstI[0][0]);
    if (p.pixelInts >= 0) glUniform4iv(p.pixelInts, 16, &st.psConstI[0][0]);
  }
  if (changed(D::kBoolConstants)) {
    UploadBools(p.vertexBools, st.vsConstB);
    UploadBools(p.pixelBools, st.psConstB);
  }
  if (p.fog >= 0 && changed(D::kPixelTail)) {
    float regs[2][4];
    FillPixelTail(st, regs);
    glUniform4fv(p.fog, 2, &regs[0][0]);
  }
  // Only the low 8 bits of the reference count: 128 becomes about 0.502.
  if (p.alpha >= 0 && changed(D::kPixelTail | D::kAlphaTest))
    glUniform4f(p.alpha, (st.render[D3DRS_ALPHAREF] & 255) / 255.f, 0, 0, 0);
}

}  // namespace platform::d3d9
