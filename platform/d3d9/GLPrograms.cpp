#include "GLPrograms.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>

namespace platform::d3d9 {

int AttributeLocation(BYTE usage, BYTE index) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION:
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

bool ProgramKey::operator==(const ProgramKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }

size_t ProgramKeyHash::operator()(const ProgramKey& k) const {
  const auto* p = reinterpret_cast<const unsigned char*>(&k);
  size_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof k; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

namespace {

bool UsesTexture(DWORD op, DWORD a1, DWORD a2) {
  if (op == D3DTOP_DISABLE) return false;
  bool one = op != D3DTOP_SELECTARG2, two = op != D3DTOP_SELECTARG1;
  return (one && (a1 & D3DTA_SELECTMASK) == D3DTA_TEXTURE) || (two && (a2 & D3DTA_SELECTMASK) == D3DTA_TEXTURE) ||
         op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM;
}

std::string Arg(std::uint8_t arg, int stage, bool alpha) {
  std::string v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = "v_color0"; break;
    case D3DTA_CURRENT: v = "cur"; break;
    case D3DTA_TEXTURE: v = "t" + std::to_string(stage); break;
    case D3DTA_TFACTOR: v = "u_c[5]"; break;
    case D3DTA_SPECULAR: v = "v_color1"; break;
    case D3DTA_TEMP: v = "temp"; break;
    default: v = "vec4(1.0)"; break;
  }
  if (arg & D3DTA_ALPHAREPLICATE || alpha) v = "vec4(" + v + ".a)";
  if (arg & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
  return v;
}

// The expression of a texture operation on its arguments a and b.
std::string Op(std::uint8_t op, const std::string& a, const std::string& b, int stage) {
  std::string t = "t" + std::to_string(stage);
  switch (op) {
    case D3DTOP_SELECTARG1: return a;
    case D3DTOP_SELECTARG2: return b;
    case D3DTOP_MODULATE: return a + " * " + b;
    case D3DTOP_MODULATE2X: return "clamp(" + a + " * " + b + " * 2.0, 0.0, 1.0)";
    case D3DTOP_MODULATE4X: return "clamp(" + a + " * " + b + " * 4.0, 0.0, 1.0)";
    case D3DTOP_ADD: return "clamp(" + a + " + " + b + ", 0.0, 1.0)";
    case D3DTOP_ADDSIGNED: return "clamp(" + a + " + " + b + " - 0.5, 0.0, 1.0)";
    case D3DTOP_SUBTRACT: return "clamp(" + a + " - " + b + ", 0.0, 1.0)";
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + b + ", " + a + ", v_color0.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + b + ", " + a + ", " + t + ".a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + b + ", " + a + ", u_c[5].a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + b + ", " + a + ", cur.a)";
  }
  return a;  // the rest of the operations come with the full fixed-function pipeline
}

}  // namespace

ProgramKey MakeKey(const D3D9State& state, const std::vector<D3DVERTEXELEMENT9>& elements, const int kinds[8]) {
  ProgramKey k;
  for (const auto& e : elements) {
    if (e.Usage == D3DDECLUSAGE_POSITIONT) k.pretransformed = true;
    if (e.Usage == D3DDECLUSAGE_COLOR) (e.UsageIndex == 0 ? k.color0 : k.color1) = true;
    if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8) {
      static const std::uint8_t sizes[] = {1, 2, 3, 4, 4, 4, 2, 4, 4, 2, 4, 2, 4, 3, 3, 2, 4};
      k.texcoordSize[e.UsageIndex] = e.Type < 17 ? sizes[e.Type] : 0;
    }
  }
  for (int s = 0; s < D3D9State::kStages; ++s) {
    const auto& t = state.stage[s];
    auto& o = k.stages[s];
    o.colorOp = static_cast<std::uint8_t>(t[D3DTSS_COLOROP]);
    if (o.colorOp == D3DTOP_DISABLE) break;
    o.colorArg1 = static_cast<std::uint8_t>(t[D3DTSS_COLORARG1]);
    o.colorArg2 = static_cast<std::uint8_t>(t[D3DTSS_COLORARG2]);
    o.alphaOp = static_cast<std::uint8_t>(t[D3DTSS_ALPHAOP]);
    o.alphaArg1 = static_cast<std::uint8_t>(t[D3DTSS_ALPHAARG1]);
    o.alphaArg2 = static_cast<std::uint8_t>(t[D3DTSS_ALPHAARG2]);
    o.texcoord = static_cast<std::uint8_t>(t[D3DTSS_TEXCOORDINDEX] & 7);
    bool used = UsesTexture(o.colorOp, o.colorArg1, o.colorArg2) || UsesTexture(o.alphaOp, o.alphaArg1, o.alphaArg2);
    o.texture = used ? static_cast<std::uint8_t>(kinds[s]) : 0;
  }
  if (state.render[D3DRS_ALPHATESTENABLE] && state.render[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS)
    k.alphaFunc = static_cast<std::uint8_t>(state.render[D3DRS_ALPHAFUNC]);
  return k;
}

std::string VertexSource(const ProgramKey& k) {
  std::string s = "#version 330 core\nuniform vec4 u_c[" + std::to_string(kBankSize) + "];\n";
  s += "layout(location = 0) in vec4 a_pos;\nlayout(location = 2) in vec4 a_color0;\n"
       "layout(location = 3) in vec4 a_color1;\nout vec4 v_color0;\nout vec4 v_color1;\n";
  for (int i = 0; i < 8; ++i)
    if (k.texcoordSize[i])
      s += "layout(location = " + std::to_string(4 + i) + ") in vec4 a_tex" + std::to_string(i) + ";\nout vec4 v_tex" +
           std::to_string(i) + ";\n";
  s += "void main() {\n";
  if (k.pretransformed) {
    // Screen pixels with D3D centres on integers; GL centres lie half a pixel further.
    s += "  float w = a_pos.w != 0.0 ? 1.0 / a_pos.w : 1.0;\n"
         "  vec2 ndc = (a_pos.xy + 0.5 - u_c[4].xy) / u_c[4].zw * 2.0 - 1.0;\n"
         "  gl_Position = vec4(ndc, a_pos.z * 2.0 - 1.0, 1.0) * w;\n";
  } else {
    // Rows are top-down in memory, so clip y turns over; the half-pixel shift gives D3D centres
    // and z moves from 0..1 to GL's -1..1.
    s += "  vec4 p = vec4(a_pos.xyz, 1.0);\n"
         "  vec4 r = p.x * u_c[0] + p.y * u_c[1] + p.z * u_c[2] + p.w * u_c[3];\n"
         "  gl_Position = vec4(r.x + r.w / u_c[4].z, -r.y + r.w / u_c[4].w, 2.0 * r.z - r.w, r.w);\n";
  }
  s += k.color0 ? "  v_color0 = a_color0;\n" : "  v_color0 = vec4(1.0);\n";
  s += k.color1 ? "  v_color1 = a_color1;\n" : "  v_color1 = vec4(0.0);\n";
  for (int i = 0; i < 8; ++i)
    if (k.texcoordSize[i]) s += "  v_tex" + std::to_string(i) + " = a_tex" + std::to_string(i) + ";\n";
  s += "}\n";
  return s;
}

std::string FragmentSource(const ProgramKey& k) {
  std::string s = "#version 330 core\nuniform vec4 u_c[" + std::to_string(kBankSize) + "];\n";
  s += "in vec4 v_color0;\nin vec4 v_color1;\nout vec4 o_color;\n";
  for (int i = 0; i < 8; ++i)
    if (k.texcoordSize[i]) s += "in vec4 v_tex" + std::to_string(i) + ";\n";
  for (int i = 0; i < D3D9State::kStages; ++i)
    if (k.stages[i].texture)
      s += std::string("uniform ") + (k.stages[i].texture == 2 ? "samplerCube" : "sampler2D") + " u_s" +
           std::to_string(i) + ";\n";
  s += "void main() {\n  vec4 cur = v_color0;\n  vec4 temp = vec4(0.0);\n";
  for (int i = 0; i < D3D9State::kStages; ++i) {
    const auto& st = k.stages[i];
    if (st.colorOp == D3DTOP_DISABLE) break;
    std::string n = std::to_string(i);
    if (st.texture) {
      std::string tc = k.texcoordSize[st.texcoord] ? "v_tex" + std::to_string(st.texcoord) : "vec4(0.0)";
      s += "  vec4 t" + n + " = texture(u_s" + n + ", " + tc + (st.texture == 2 ? ".xyz" : ".xy") + ");\n";
    } else {
      s += "  vec4 t" + n + " = vec4(1.0);\n";
    }
    std::string rgb = Op(st.colorOp, Arg(st.colorArg1, i, false), Arg(st.colorArg2, i, false), i);
    std::string a = st.alphaOp == D3DTOP_DISABLE
                        ? "cur"
                        : Op(st.alphaOp, Arg(st.alphaArg1, i, true), Arg(st.alphaArg2, i, true), i);
    s += "  cur = vec4((" + rgb + ").rgb, (" + a + ").a);\n";
  }
  if (k.alphaFunc) {
    static const char* cmp[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
    std::string c = k.alphaFunc == D3DCMP_NEVER ? "false"
                    : k.alphaFunc > D3DCMP_ALWAYS ? "true"
                                                   : std::string("cur.a ") + cmp[k.alphaFunc] + " u_c[6].x";
    s += "  if (!(" + c + ")) discard;\n";
  }
  s += "  o_color = cur;\n}\n";
  return s;
}

namespace {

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
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

ProgramCache::~ProgramCache() {
  for (auto& [key, p] : m_programs)
    if (p.name) glDeleteProgram(p.name);
}

const Program& ProgramCache::Get(const ProgramKey& key) {
  auto it = m_programs.find(key);
  if (it != m_programs.end()) return it->second;
  Program p;
  p.name = LinkProgram(VertexSource(key), FragmentSource(key));
  if (p.name) {
    p.bank = glGetUniformLocation(p.name, "u_c");
    glUseProgram(p.name);
    for (int i = 0; i < D3D9State::kStages; ++i) {
      int loc = glGetUniformLocation(p.name, ("u_s" + std::to_string(i)).c_str());
      if (loc >= 0) glUniform1i(loc, i);
    }
  }
  return m_programs.emplace(key, p).first->second;
}

}  // namespace platform::d3d9
