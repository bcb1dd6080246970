// HLSL: samplers typed from their use, glslang's HLSL front end in its DX9-compatible mode to
// SPIR-V, SPIRV-Cross to GLSL 3.30 with the constant block flattened into the register bank,
// then the interface renamed onto the layer's varyings by semantic.

#include "ShaderText.h"

// The packaged glslang is built with its HLSL front end; the define exposes its calls.
#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <regex>
#include <sstream>

namespace platform {

// Walks the array up to the entry with a null Name, so a null array gives an empty string and a
// null Definition an empty macro. {"N", "4"} becomes "#define N 4". The text goes to glslang as a
// preamble beside the source, so it does not shift the source's line numbers.
std::string MacroLines(const D3DXMACRO* d) {
  std::string s;
  for (; d && d->Name; ++d) s += std::string("#define ") + d->Name + " " + (d->Definition ? d->Definition : "") + "\n";
  return s;
}

// Either output pointer may be null. The shader output is cleared before anything else, so a
// failed compile, passed as a null code, leaves null there and not a stale pointer.
void Deliver(const ShaderCode* code, const std::string& messages, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors) {
  if (shader) *shader = nullptr;
  // No messages means a null buffer, not an empty one; the extra byte carries the terminating zero
  // so callers can read the buffer as a C string.
  if (errors) *errors = messages.empty() ? nullptr : MakeBuffer(messages.c_str(), messages.size() + 1);
  if (code && shader) {
    std::vector<DWORD> t = EncodeShaderCode(*code);
    *shader = MakeBuffer(t.data(), t.size() * 4);
  }
}

namespace {

// ToCode reads this decoration as a string to get the HLSL semantic of an interface variable. It
// is present because ToSpirv calls setEnvTargetHlslFunctionality1.
constexpr SpvDecoration kUserSemantic = static_cast<SpvDecoration>(5635);

// Untyped samplers take the type of the first texture call that names them; the declaration
// is rewritten in place so lines and columns stay.
std::string TypeSamplers(std::string src) {
  // Whitespace must follow the word directly, so declarations already typed, such as sampler2D or
  // samplerCUBE, do not match.
  static const std::regex decl(R"(\bsampler(\s+)(\w+))");
  // The regex iterators point into src, so edits are gathered here and applied only after the
  // loop.
  std::vector<std::pair<size_t, std::string>> edits;
  for (std::sregex_iterator i(src.begin(), src.end(), decl), e; i != e; ++i) {
    std::string name = (*i)[2];
    std::smatch use;
    // The closing word boundary keeps a search for s1 from stopping at s10, and \w* lets in
    // variants such as tex2Dlod and tex2Dproj. The name is made of word characters only, so it
    // needs no escaping.
    std::regex call("\\btex(2D|CUBE|3D|1D)\\w*\\s*\\(\\s*" + name + "\\b");
    // Stays in force when no texture call names the sampler directly. Otherwise texCUBE(env, ...)
    // gives samplerCUBE and tex3D(vol, ...) gives sampler3D.
    std::string type = "sampler2D";
    if (std::regex_search(src, use, call)) type = use[1] == "CUBE" ? "samplerCUBE" : "sampler" + use[1].str();
    edits.emplace_back(static_cast<size_t>(i->position()), type);
  }
  // Back to front, so that a replacement does not move the positions still to be edited. 7 is the
  // length of "sampler".
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) src.replace(it->first, 7, it->second);
  return src;
}

// Globals in integer and boolean registers move into constant blocks of their own, one vec4
// slot per register, so that they flatten apart from the float bank onto the layer's i and b
// uniforms. The first declaration of each kind becomes the block and the others go, so lines
// stay. False with an error line when a register lies outside the 16 of its file.
bool BlockRegisterConstants(std::string& src, std::string& log) {
  // Groups: 1 type, 2 name, 3 array size if there is one, 4 register letter, 5 register number.
  static const std::regex decl(
      R"((?:\buniform\s+)?\b(bool|int[1-4]?)\s+(\w+)\s*(?:\[\s*(\d+)\s*\])?\s*:\s*register\s*\(\s*([iIbB])(\d+)\s*\)\s*;)");
  // One matched declaration: its place in the source and the text it becomes as a block member.
  struct Found {
    size_t at, length;
    std::string member;
  };
  std::vector<Found> kinds[2];  // i, b
  for (std::sregex_iterator m(src.begin(), src.end(), decl), e; m != e; ++m) {
    bool isBool = (*m)[1] == "bool";
    // Type and register letter must agree; an int in a b register or a bool in an i register is
    // left in the source as it stands.
    if (isBool != (std::tolower(static_cast<unsigned char>((*m)[4].str()[0])) == 'b')) continue;
    int reg = std::stoi((*m)[5]), count = (*m)[3].matched ? std::stoi((*m)[3]) : 1;
    // An array takes one register per element: four elements from i12 end at 12 + 4 = 16 and fit,
    // while from i13 they reach 17 and are refused.
    if (reg + count > 16) {
      int line = 1 + static_cast<int>(std::count(src.begin(), src.begin() + m->position(), '\n'));
      log = "memory(" + std::to_string(line) + ",1): error: register " + (*m)[4].str() + (*m)[5].str() +
            " of '" + (*m)[2].str() + "' is out of range\n";
      return false;
    }
    // packoffset keeps the register number as the slot inside the block: "int4 n : register(i3);"
    // becomes "int4 n : packoffset(c3);".
    std::string member = (*m)[1].str() + " " + (*m)[2].str() + ((*m)[3].matched ? "[" + (*m)[3].str() + "]" : "") +
                         " : packoffset(c" + std::to_string(reg) + ");";
    kinds[isBool].push_back({static_cast<size_t>(m->position()), static_cast<size_t>(m->length()), member});
  }
  std::vector<std::pair<size_t, std::pair<size_t, std::string>>> edits;
  for (int k = 0; k < 2; ++k) {
    if (kinds[k].empty()) continue;
    // ToCode recognises the two blocks by these names, so both places must change together.
    std::string block = std::string("cbuffer ") + (k ? "fb_bools" : "fb_ints") + " {";
    for (const auto& f : kinds[k]) block += " " + f.member;
    block += " };";
    // The first declaration of a kind is replaced by the whole block, the later ones by nothing,
    // since their members are already in it.
    for (size_t i = 0; i < kinds[k].size(); ++i)
      edits.push_back({kinds[k][i].at, {kinds[k][i].length, i ? "" : block}});
  }
  // Ints and bools were collected one kind after the other; the back-to-front replacement needs
  // them in source order.
  std::sort(edits.begin(), edits.end());
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) src.replace(it->first, it->second.first, it->second.second);
  return true;
}

// glslang's "ERROR: name:line: 'token' : text" lines as "name(line,column): error: text", the
// column being where the quoted token first stands on that line.
std::string FormatLog(const std::string& log, const std::string& src) {
  // Line numbers in the log refer to the text glslang parsed, so src has to be the rewritten
  // source and not the caller's original.
  std::vector<std::string> lines;
  std::istringstream in(src);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  static const std::regex re(R"(^(ERROR|WARNING): ([^:]*):(\d+): (?:'([^']*)' : )?(.*)$)");
  std::string out;
  std::istringstream logIn(log);
  for (std::string l; std::getline(logIn, l);) {
    std::smatch m;
    // Lines of another shape, such as the closing error count, are dropped. If nothing matches at
    // all, the raw log is returned at the end so the message is not lost.
    if (!std::regex_match(l, m, re)) continue;
    int line = std::stoi(m[3]);
    size_t col = 0;
    if (m[4].matched && line >= 1 && line <= static_cast<int>(lines.size())) {
      size_t at = lines[line - 1].find(m[4].str());
      if (at != std::string::npos && !m[4].str().empty()) col = at;
    }
    std::string text = m[4].matched && !m[4].str().empty() ? "'" + m[4].str() + "' : " + m[5].str() : m[5].str();
    out += m[2].str() + "(" + std::to_string(line) + "," + std::to_string(col + 1) + "): " +
           (m[1] == "ERROR" ? "error: " : "warning: ") + text + "\n";
  }
  return out.empty() ? log : out;
}

// Usage and index of an HLSL semantic such as "TEXCOORD3"; false for one without a usage.
bool Semantic(const std::string& s, BYTE& usage, BYTE& index) {
  // Upper-casing makes the table lookup ignore case.
  std::string up;
  for (char c : s) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Splits at the first digit: "TEXCOORD3" gives TEXCOORD and 3. Without digits the whole string
  // is the base and the index is 0.
  size_t digits = up.find_first_of("0123456789");
  std::string base = up.substr(0, digits);
  index = static_cast<BYTE>(digits == std::string::npos ? 0 : std::stoi(up.substr(digits)));
  // The SV_ names share usages with their older forms, so ToCode can test for POSITION and COLOR
  // alone.
  static const std::pair<const char*, BYTE> table[] = {
      {"POSITION", D3DDECLUSAGE_POSITION}, {"SV_POSITION", D3DDECLUSAGE_POSITION}, {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
      {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL}, {"PSIZE", D3DDECLUSAGE_PSIZE},
      {"TEXCOORD", D3DDECLUSAGE_TEXCOORD}, {"TANGENT", D3DDECLUSAGE_TANGENT}, {"BINORMAL", D3DDECLUSAGE_BINORMAL},
      {"POSITIONT", D3DDECLUSAGE_POSITIONT}, {"COLOR", D3DDECLUSAGE_COLOR}, {"SV_TARGET", D3DDECLUSAGE_COLOR},
      {"FOG", D3DDECLUSAGE_FOG}, {"DEPTH", D3DDECLUSAGE_DEPTH}};
  for (const auto& [n, u] : table)
    if (base == n) {
      usage = u;
      return true;
    }
  return false;
}

struct Profile {
  DWORD version;
  EShLanguage stage;
};

// Names must match exactly, case included. A null or unknown name returns false and leaves out
// untouched.
bool ReadProfile(const char* p, Profile& out) {
  static const std::pair<const char*, DWORD> table[] = {
      {"vs_1_1", D3DVS_VERSION(1, 1)}, {"vs_2_0", D3DVS_VERSION(2, 0)}, {"vs_2_a", D3DVS_VERSION(2, 1)},
      {"vs_3_0", D3DVS_VERSION(3, 0)}, {"ps_2_0", D3DPS_VERSION(2, 0)}, {"ps_2_a", D3DPS_VERSION(2, 1)},
      {"ps_2_b", D3DPS_VERSION(2, 2)}, {"ps_3_0", D3DPS_VERSION(3, 0)}};
  for (const auto& [n, v] : table)
    if (p && std::string(p) == n) {
      // The upper half of a version token tells the stages apart: D3DPS_VERSION(3, 0) is
      // 0xFFFF0300, D3DVS_VERSION(3, 0) is 0xFFFE0300.
      out = {v, (v >> 16) == 0xFFFF ? EShLangFragment : EShLangVertex};
      return true;
    }
  return false;
}

// Parses, links and generates in turn. On failure log holds glslang's own text, which the caller
// puts through FormatLog, and spirv is not written.
bool ToSpirv(const std::string& src, const std::string& preamble, const char* entry, EShLanguage stage,
             std::vector<unsigned>& spirv, std::string& log) {
  // glslang's setup is process-wide and has to precede the first TShader; call_once also covers
  // compiles running on several threads.
  static std::once_flag init;
  std::call_once(init, [] { glslang::InitializeProcess(); });
  glslang::TShader shader(stage);
  // TShader keeps these pointers rather than copies, so the text, length, name and preamble must
  // live until parse returns.
  const char* text = src.c_str();
  int length = static_cast<int>(src.size());
  // Turns up as the file name in glslang's messages, matching the "memory(" lines written by hand
  // elsewhere.
  const char* name = "memory";
  shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
  shader.setPreamble(preamble.c_str());
  shader.setEntryPoint(entry);
  shader.setSourceEntryPoint(entry);
  shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  shader.setEnvTargetHlslFunctionality1();
  auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslDX9Compatible);
  if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
    log = shader.getInfoLog();
    return false;
  }
  // Declared after the shader so that it is destroyed first, as glslang requires of a program and
  // the shaders linked into it.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) {
    log = program.getInfoLog();
    return false;
  }
  glslang::GlslangToSpv(*program.getIntermediate(stage), spirv);
  return true;
}

// Cuts a four-component alias target down to the declared width; vec4 and other types get no
// suffix.
std::string Swizzle(const std::string& type) {
  if (type == "float") return ".x";
  if (type == "vec2") return ".xy";
  if (type == "vec3") return ".xyz";
  return "";
}

// SPIR-V to the layer's GLSL body and interface.
bool ToCode(const std::vector<unsigned>& spirv, bool pixel, ShaderCode& code, std::string& log) {
  // The context owns the parsed module, the compiler, the lists and the returned strings. Each
  // exit must destroy it, and only after copying the text it still needs.
  spvc_context ctx = nullptr;
  spvc_context_create(&ctx);
  spvc_parsed_ir ir = nullptr;
  spvc_compiler comp = nullptr;
  spvc_resources res = nullptr;
  if (spvc_context_parse_spirv(ctx, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
      spvc_context_create_compiler(ctx, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp) != SPVC_SUCCESS ||
      spvc_compiler_create_shader_resources(comp, &res) != SPVC_SUCCESS) {
    log = spvc_context_get_last_error_string(ctx);
    spvc_context_destroy(ctx);
    return false;
  }
  const spvc_reflected_resource* list = nullptr;
  size_t count = 0;
  std::string bankName = pixel ? "fb_pc" : "fb_vc";
  spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
  for (size_t i = 0; i < count; ++i) {
    // Flattening turns the block into a plain vector array, named after the block's type; the
    // renaming below gives it the name that the line patterns further down look for.
    spvc_compiler_flatten_buffer_block(comp, list[i].id);
    std::string block = list[i].name ? list[i].name : "";
    bool ints = block == "fb_ints", bools = block == "fb_bools";
    spvc_compiler_set_name(comp, list[i].base_type_id, ints ? "fb_ibank" : bools ? "fb_bbank" : "fb_bank");
    if (ints || bools) continue;
    size_t bytes = 0;
    spvc_compiler_get_declared_struct_size(comp, spvc_compiler_get_type_handle(comp, list[i].base_type_id), &bytes);
    // Rounds bytes up to whole vec4 registers: 20 bytes give 35 / 16 = 2. Only the float block
    // sets this; the integer and boolean banks have a fixed size.
    code.bank = static_cast<int>((bytes + 15) / 16);
  }
  spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &count);
  for (size_t i = 0; i < count; ++i) {
    // The unit is read before the binding is removed, and from then on lives in the name and in
    // code.samplers. GLSL 3.30 has no binding layout of its own.
    int unit = static_cast<int>(spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationBinding));
    std::string name = "fb_s" + std::to_string(unit);
    spvc_compiler_set_name(comp, list[i].id, name.c_str());
    spvc_compiler_unset_decoration(comp, list[i].id, SpvDecorationBinding);
    code.samplers.push_back({name, unit});
  }
  // Interface variables get private names; their declarations become aliases below.
  std::vector<std::pair<std::string, std::string>> aliases;  // private name, target
  for (auto type : {SPVC_RESOURCE_TYPE_STAGE_INPUT, SPVC_RESOURCE_TYPE_STAGE_OUTPUT}) {
    bool input = type == SPVC_RESOURCE_TYPE_STAGE_INPUT;
    spvc_resources_get_resource_list_for_type(res, type, &list, &count);
    for (size_t i = 0; i < count; ++i) {
      const char* sem = spvc_compiler_get_decoration_string(comp, list[i].id, kUserSemantic);
      BYTE usage = 0, index = 0;
      if (!sem || !Semantic(sem, usage, index)) {
        log = std::string("memory(1,1): error: unknown semantic '") + (sem ? sem : "") + "'\n";
        spvc_context_destroy(ctx);
        return false;
      }
      // The prefix keeps an input and an output with the same semantic apart.
      std::string name = std::string(input ? "fb_in_" : "fb_out_") + sem;
      spvc_compiler_set_name(comp, list[i].id, name.c_str());
      spvc_compiler_unset_decoration(comp, list[i].id, SpvDecorationLocation);
      // Vertex inputs get no alias, so their declarations stay in the GLSL under the name recorded
      // here.
      if (!pixel && input) {
        code.attributes.push_back({usage, index, name});
      } else if (!pixel && usage == D3DDECLUSAGE_POSITION) {
        aliases.emplace_back(name, "fb_pos");
      } else if (pixel && !input) {
        // Only colour 0 is accepted from a pixel shader, written as COLOR, COLOR0 or SV_TARGET;
        // COLOR1 or DEPTH ends in an error.
        if (usage != D3DDECLUSAGE_COLOR || index != 0) {
          log = std::string("memory(1,1): error: output '") + sem + "' is not taken\n";
          spvc_context_destroy(ctx);
          return false;
        }
        aliases.emplace_back(name, "fb_color");
      } else {
        // Vertex outputs and pixel inputs both come here. Because the name depends only on usage
        // and index, two shaders compiled separately agree on it.
        std::string v = VaryingName(usage, index);
        if (v.empty()) {
          log = std::string("memory(1,1): error: semantic '") + sem + "' does not pass between the stages\n";
          spvc_context_destroy(ctx);
          return false;
        }
        aliases.emplace_back(name, v);
        code.varyings.push_back(v);
      }
    }
  }
  spvc_compiler_options opts = nullptr;
  spvc_compiler_create_compiler_options(comp, &opts);
  spvc_compiler_options_set_uint(opts, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
  spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
  spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
  spvc_compiler_install_compiler_options(comp, opts);
  const char* glsl = nullptr;
  if (spvc_compiler_compile(comp, &glsl) != SPVC_SUCCESS) {
    log = spvc_context_get_last_error_string(ctx);
    spvc_context_destroy(ctx);
    return false;
  }
  std::string out;
  std::istringstream in(glsl);
  // These patterns follow SPIRV-Cross's exact line layout; a declaration printed differently would
  // pass through unaliased.
  static const std::regex iface(R"(^(?:layout\([^)]*\) )?(?:in|out) (\w+) (\w+);$)");
  static const std::regex bank(R"(^uniform vec4 fb_bank\[\d+\];$)");
  static const std::regex registerBank(R"(^uniform (ivec4|uvec4) fb_(i|b)bank\[\d+\];$)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (l.rfind("#version", 0) == 0 || l.rfind("#extension", 0) == 0) continue;
    if (std::regex_match(l, bank)) {
      // The declaration gives way to a macro, so expressions using fb_bank[n] read the stage's own
      // bank without being edited.
      out += "#define fb_bank " + bankName + "\n";
      continue;
    }
    if (std::regex_match(l, m, registerBank)) {
      std::string name = std::string(pixel ? "fb_p" : "fb_v") + m[2].str();
      // Declared with the full 16 registers however few are used, the same limit
      // BlockRegisterConstants enforces. In a pixel shader "uniform uvec4 fb_bbank[3];" becomes a
      // 16-element fb_pb with fb_bbank defined as fb_pb.
      out += "uniform " + m[1].str() + " " + name + "[16];\n#define fb_" + m[2].str() + "bank " + name + "\n";
      continue;
    }
    if (std::regex_match(l, m, iface)) {
      bool aliased = false;
      for (const auto& [n, target] : aliases)
        if (n == m[2]) {
          // The macro stands in for the declaration: "in vec2 fb_in_TEXCOORD0;" turns into a
          // define of that name as its varying followed by ".xy", which works for reading and for
          // assignment.
          out += "#define " + n + " " + target + Swizzle(m[1]) + "\n";
          aliased = true;
        }
      if (aliased) continue;
    }
    // Renaming the entry leaves the name main free for other code joined to this body.
    if (l == "void main()") l = "void fb_main()";
    // The platform's pixel centres lie on integers.
    if (pixel) l = std::regex_replace(l, std::regex(R"(\bgl_FragCoord\b)"), "(gl_FragCoord - vec4(0.5, 0.5, 0.0, 0.0))");
    out += l + "\n";
  }
  // Set only on success. A failed run may already have filled samplers, attributes or varyings, so
  // the caller must discard code when this returns false.
  code.glsl = out;
  spvc_context_destroy(ctx);
  return true;
}

}  // namespace
}  // namespace platform

HRESULT D3DXCompileShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                          LPCSTR function, LPCSTR profile, DWORD, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors,
                          LPD3DXCONSTANTTABLE* constantTable) {
  using namespace platform;
  // Include handlers and constant tables are refused. This return comes before Deliver, so the
  // caller's output pointers are left untouched.
  if (!srcData || include || constantTable) return D3DERR_INVALIDCALL;
  Profile p;
  if (!ReadProfile(profile, p)) {
    Deliver(nullptr, std::string("error: unknown profile '") + (profile ? profile : "") + "'\n", shader, errors);
    return E_FAIL;
  }
  // Taking the length explicitly means srcData needs no terminating zero.
  std::string src = TypeSamplers(std::string(srcData, srcDataLen));
  std::vector<unsigned> spirv;
  std::string log;
  if (!BlockRegisterConstants(src, log)) {
    // This log is already in its final form, so it skips FormatLog.
    Deliver(nullptr, log, shader, errors);
    return E_FAIL;
  }
  ShaderCode code;
  code.version = p.version;
  // A null function name selects "main". The macro text is a temporary that lasts until this call
  // returns, which is long enough for the pointer glslang holds.
  if (!ToSpirv(src, MacroLines(defines), function ? function : "main", p.stage, spirv, log)) {
    Deliver(nullptr, FormatLog(log, src), shader, errors);
    return E_FAIL;
  }
  if (!ToCode(spirv, p.stage == EShLangFragment, code, log)) {
    Deliver(nullptr, log, shader, errors);
    return E_FAIL;
  }
  // Success passes no messages, so the error output becomes null.
  Deliver(&code, "", shader, errors);
  return D3D_OK;
}
