// The platform's shader assembly (vs_1_1, vs_2_0, ps_1_1 .. ps_1_4, ps_2_0) translated line by
// line into the layer's GLSL stage. Registers become GLSL globals; every instruction computes a
// vec4 first and writes it through its mask afterwards, so co-issued pairs read before either
// writes.

#include "ShaderText.h"

#include "Platform/Errors.h"
#include "Platform/Files.h"
#include "Platform/NumberText.h"
#include "Platform/Resources.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace platform {
namespace {

// What Error throws: the source line at fault and the text for it. Assemble catches it and makes
// one message of both, so a shader is delivered whole or not at all.
struct Fail {
  int line;
  std::string text;
};

// The order matters: pixel, ps1x and the range tests in Instruction compare models by position, so
// a new vertex model belongs before PS11 and the ps_1_x ones stay side by side.
enum class Model { VS11, VS20, PS11, PS12, PS13, PS14, PS20 };

// One operand taken apart by Parse. mod is also "not" after a leading '!', which if and callnz
// turn into a negated test; negate is kept apart, so -r0_bias can carry both.
struct Operand {
  bool negate = false;
  std::string mod;         // bias, bx2, x2, comp (1-x), dz, dw, db, da
  std::string file;        // r c v t s a oPos oD oT oFog oPts oC oDepth i b aL l p
  int index = 0;
  std::string relative;    // GLSL int expression added to index
  std::string swizzle = "xyzw";  // source: four components; destination: the mask
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Nine significant digits bring a float back exactly. A whole number gains a point to stay a GLSL
// float literal: 1 becomes 1.0 and 0.1 becomes 0.100000001. The n in the search leaves inf and nan
// as they are.
std::string F(float v) {
  std::ostringstream o;
  o.precision(9);
  o << v;
  std::string s = o.str();
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Takes a shader through one call of Line for each source line, in order, then Finish once. Line
// splits the text, Instruction picks the translation, Parse and Source turn operands into GLSL
// expressions and Write queues the result. Along the way the sets and maps below note which
// registers, constants, samplers and varyings were touched, and Finish writes their declarations
// ahead of the collected code. A fault throws Fail, after which the object holds half a shader and
// is of no further use.
class Assembler {
 public:
  explicit Assembler(int line) : m_line(line) {}
  bool pixel() const { return m_model >= Model::PS11; }
  bool ps1x() const { return m_model >= Model::PS11 && m_model <= Model::PS14; }

  // Accepts the dotted spelling too, as vs.1.1 becomes vs_1_1. The model is set before the version
  // word is built, since pixel() picks its high half: vs_1_1 gives 0xFFFE0101 and ps_2_0 gives
  // 0xFFFF0200.
  void Version(const std::string& word) {
    static const std::pair<const char*, Model> table[] = {
        {"vs_1_1", Model::VS11}, {"vs_2_0", Model::VS20}, {"ps_1_1", Model::PS11}, {"ps_1_2", Model::PS12},
        {"ps_1_3", Model::PS13}, {"ps_1_4", Model::PS14}, {"ps_2_0", Model::PS20}};
    std::string w = Lower(word);
    std::replace(w.begin(), w.end(), '.', '_');
    for (const auto& [n, m] : table)
      if (w == n) {
        m_model = m;
        m_versioned = true;
        int major = n[3] - '0', minor = n[5] - '0';
        m_code.version = (pixel() ? 0xFFFF0000u : 0xFFFE0000u) | (major << 8) | minor;
        return;
      }
    Error("unknown shader version '" + word + "'");
  }

  // Splits a line into an operation and comma-separated operands; an address such as c[a0.x + 3]
  // stays whole because it holds no comma. Until a version has been read, the only line taken is a
  // lone version word; blank lines are passed over.
  void Line(int line, std::string text) {
    m_line = line;
    text = Trim(text);
    if (text.empty()) return;
    bool coissue = text[0] == '+';
    if (coissue) text = Trim(text.substr(1));
    size_t sp = text.find_first_of(" \t");
    std::string op = Lower(text.substr(0, sp));
    std::vector<std::string> args;
    if (sp != std::string::npos) {
      std::string rest = text.substr(sp);
      std::stringstream in(rest);
      for (std::string a; std::getline(in, a, ',');) args.push_back(Trim(a));
    }
    if (!m_versioned) {
      if (!args.empty()) Error("the first instruction must be the shader version");
      Version(op);
      return;
    }
    // A '+' line needs a ps_1_x model and an instruction still queued by Write to pair with. A
    // finished pair leaves the queue empty, so a third line cannot join it.
    if (coissue && (!ps1x() || (m_pendingCoissue.empty() && m_lastWrite.empty()))) Error("co-issue is not allowed here");
    Instruction(op, args, coissue);
  }

  // Puts the stage together: declarations first, then the label functions, then fb_body and
  // fb_main. It works from what the translated lines recorded, so it has to come after the last of
  // them, and errors found here carry that last line's number.
  ShaderCode Finish() {
    if (!m_versioned) Error("no shader version");
    if (m_depth) Error("missing endif, endloop or endrep");
    // The last instruction may still be queued, waiting for a co-issued partner; without this it
    // would be lost.
    Flush();
    std::string g;
    std::set<std::string> varyings;
    if (!pixel()) {
      for (const auto& [reg, a] : m_inputs) {
        g += "in vec4 fb_v" + std::to_string(reg) + ";\n";
        m_code.attributes.push_back({a.first, a.second, "fb_v" + std::to_string(reg)});
      }
    }
    // Registers are globals so that the main program and the label functions share them. They
    // start at zero, so a component no instruction wrote reads as 0: after mov r0.x, c0 the other
    // three of r0 are 0.
    for (int r : m_temps) g += "vec4 r" + std::to_string(r) + " = vec4(0.0);\n";
    for (int t : m_texRegs) g += "vec4 t" + std::to_string(t) + " = vec4(0.0);\n";
    if (m_usesA0) g += "ivec4 a0 = ivec4(0);\nint fb_aL = 0;\n";
    // fb_project divides by component n when n is above 1: n = 3 turns (4, 2, 2, 1) into (2, 1, 1,
    // 0.5). A count of 0 or 1 leaves the coordinates alone.
    if (m_usesStage)
      g += "uniform vec4 fb_stage[16];\nvec4 fb_project(vec4 c, int n) { return n > 1 ? c / c[n - 1] : c; }\n";
    if (m_usesInt) g += "uniform ivec4 fb_vi[16];\nuniform uvec4 fb_vb[16];\n";
    for (const auto& [n, v] : m_defs) g += "const vec4 fb_d" + std::to_string(n) + " = " + v + ";\n";
    for (const auto& [n, v] : m_defi) g += "const ivec4 fb_i" + std::to_string(n) + " = " + v + ";\n";
    for (const auto& [n, v] : m_defb) g += "const int fb_b" + std::to_string(n) + " = " + v + ";\n";
    for (const auto& [unit, type] : m_samplers) {
      g += "uniform " + type + " fb_s" + std::to_string(unit) + ";\n";
      m_code.samplers.push_back({"fb_s" + std::to_string(unit), unit});
    }
    // An index from a0 or aL is known only when the shader runs, so the whole bank of 256 is
    // needed; otherwise it ends at the highest constant noted.
    m_code.bank = m_relative ? 256 : m_bank;
    if (m_relative) {
      g += "vec4 fb_rc(int i) {\n";
      // fb_rc has to look for defined constants first, as they are kept outside fb_vc: with def
      // c5, an address that comes to 5 returns fb_d5. An address outside 0..255 that matches none
      // reads as zero.
      for (const auto& [n, v] : m_defs) g += "  if (i == " + std::to_string(n) + ") return fb_d" + std::to_string(n) + ";\n";
      g += "  return i >= 0 && i < 256 ? fb_vc[i] : vec4(0.0);\n}\n";
    }
    // Prototypes come first because a label may call one with a higher number, whose body follows
    // its own.
    for (const auto& [l, body] : m_labels) g += "void fb_l" + std::to_string(l) + "();\n";
    for (const auto& [l, body] : m_labels) {
      // A call makes the entry in m_labels, so a label that is called but has no body is found
      // here, once the whole text has been seen.
      if (!m_defined.count(l)) Fail0("label l" + std::to_string(l) + " is called but not defined");
      g += "void fb_l" + std::to_string(l) + "() {\n" + body + "}\n";
    }
    for (const auto& v : m_varyings) m_code.varyings.push_back(v);
    // The translated program sits in a function of its own, so a ret in it leaves fb_body only and
    // the closing steps of fb_main still run.
    std::string main = "void fb_body() {\n" + m_main + "}\nvoid fb_main() {\n  fb_body();\n";
    if (!pixel()) {
      // Vertex colours are held to 0..1 after the program, not at each write, and only those it
      // wrote.
      for (int d : m_colorsWritten) main += "  v_color" + std::to_string(d) + " = clamp(v_color" + std::to_string(d) + ", 0.0, 1.0);\n";
    } else if (ps1x()) {
      // ps_1_x has no output register: the colour is whatever r0 holds at the end.
      main += "  fb_color = r0;\n";
    }
    main += "}\n";
    m_code.glsl = g + main;
    return m_code;
  }

 private:
  [[noreturn]] void Error(const std::string& text) { throw Fail{m_line, text}; }
  [[noreturn]] void Fail0(const std::string& text) { throw Fail{m_line, text}; }

  std::string& Out() { return m_label >= 0 ? m_labels[m_label] : m_main; }

  void Varying(const std::string& v) {
    if (std::find(m_varyings.begin(), m_varyings.end(), v) == m_varyings.end()) m_varyings.push_back(v);
  }

  // How many registers of a file the model has, so the highest index is one less: ps_1_4 takes r0
  // to r5. Files not named here, such as oPos, have a single register.
  int Limit(const std::string& file) const {
    bool vs = !pixel();
    if (file == "r") return vs ? 12 : m_model == Model::PS20 ? 12 : m_model == Model::PS14 ? 6 : 2;
    if (file == "c") return vs ? 256 : m_model == Model::PS20 ? 32 : 8;
    if (file == "v") return vs ? 16 : 2;
    if (file == "t") return m_model == Model::PS20 ? 8 : m_model == Model::PS14 ? 6 : 4;
    if (file == "s") return 16;
    if (file == "oT") return 8;
    if (file == "oD") return 2;
    if (file == "i" || file == "b" || file == "l") return 16;
    return 1;
  }

  // The register files each model takes as sources and destinations.
  bool Allowed(const std::string& file, bool dest) const {
    static const std::set<std::string> vsSrc = {"r", "c", "v", "a", "i", "b", "aL", "l"};
    static const std::set<std::string> vsDst = {"r", "a", "oPos", "oD", "oT", "oFog", "oPts"};
    if (!pixel()) {
      if (m_model == Model::VS11 && (file == "i" || file == "b" || file == "aL" || file == "l")) return false;
      return dest ? vsDst.count(file) > 0 : vsSrc.count(file) > 0;
    }
    if (m_model == Model::PS20) return dest ? file == "r" || file == "oC" || file == "oDepth" : file == "r" || file == "c" || file == "v" || file == "t" || file == "s";
    if (m_model == Model::PS14) return dest ? file == "r" : file == "r" || file == "c" || file == "v" || file == "t";
    return dest ? file == "r" || file == "t" : file == "r" || file == "c" || file == "v" || file == "t";
  }

  // Peels an operand from the outside in: sign, '!' or '1-' in front, then the swizzle or mask,
  // then the modifier, and last the register and its address. For -c[a0.x + 3].x that leaves
  // negate set, swizzle xxxx, relative a0.x, file c and index 3. A destination skips the prefixes,
  // so they stay in the register name and are refused.
  Operand Parse(std::string s, bool dest) {
    Operand o;
    std::string text = s;
    if (!dest && !s.empty() && s[0] == '-') o.negate = true, s = Trim(s.substr(1));
    if (!dest && !s.empty() && s[0] == '!') o.mod = "not", s = Trim(s.substr(1));
    if (!dest && s.size() > 2 && s.compare(0, 2, "1-") == 0) o.mod = "comp", s = Trim(s.substr(2));
    // Swizzle or mask after the last dot outside brackets; modifier after an underscore.
    std::string swz;
    size_t close = s.rfind(']');
    size_t dot = s.rfind('.');
    if (dot != std::string::npos && (close == std::string::npos || dot > close)) swz = Lower(s.substr(dot + 1)), s = s.substr(0, dot);
    size_t us = s.find('_');
    if (us != std::string::npos && (close == std::string::npos || us > close)) {
      if (!o.mod.empty()) Error("two modifiers on '" + text + "'");
      o.mod = Lower(s.substr(us + 1));
      s = s.substr(0, us);
      static const std::set<std::string> mods = {"bias", "bx2", "x2", "dz", "db", "dw", "da"};
      if (!mods.count(o.mod) || !ps1x()) Error("unknown source modifier '_" + o.mod + "'");
    }
    s = Trim(s);
    size_t open = s.find('[');
    std::string name = Trim(s.substr(0, open));
    if (open != std::string::npos) {
      std::string inside = Lower(Trim(s.substr(open + 1, s.find(']') - open - 1)));
      inside.erase(std::remove(inside.begin(), inside.end(), ' '), inside.end());
      std::string base = inside, add;
      size_t plus = inside.find('+');
      if (plus != std::string::npos) base = inside.substr(0, plus), add = inside.substr(plus + 1);
      // Either order is taken: c[3 + a0.x] is turned round to a0.x and 3.
      if (std::isdigit(static_cast<unsigned char>(base[0]))) std::swap(base, add);
      if (base == "a0.x" || base == "a0") o.relative = "a0.x", m_usesA0 = true;
      else if (base == "al" && m_model == Model::VS20) o.relative = "fb_aL", m_usesA0 = true;
      else Error("bad relative address in '" + text + "'");
      if (!add.empty()) {
        if (!std::all_of(add.begin(), add.end(), ::isdigit)) Error("bad relative address in '" + text + "'");
        o.index = std::stoi(add);
      }
      if (name == "c" && !pixel()) m_relative = true;
      else Error("relative addressing is only for vertex constants");
    }
    // File name and number.
    std::string lname = Lower(name);
    static const std::pair<const char*, const char*> files[] = {
        {"opos", "oPos"}, {"ofog", "oFog"}, {"opts", "oPts"}, {"odepth", "oDepth"}, {"od", "oD"}, {"ot", "oT"},
        {"oc", "oC"}, {"al", "aL"}, {"a", "a"}, {"r", "r"}, {"c", "c"}, {"v", "v"}, {"t", "t"}, {"s", "s"},
        {"i", "i"}, {"b", "b"}, {"l", "l"}};
    bool found = false;
    for (const auto& [prefix, file] : files) {
      std::string p = prefix;
      if (lname.compare(0, p.size(), p) != 0) continue;
      std::string digits = lname.substr(p.size());
      if (!std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
      if (digits.empty() && open == std::string::npos && o.file.empty() &&
          std::string(file) != "oPos" && std::string(file) != "oFog" && std::string(file) != "oPts" &&
          std::string(file) != "oDepth" && std::string(file) != "aL")
        continue;
      o.file = file;
      // The number before the brackets adds to the one inside: c5[a0.x + 3] starts from 8.
      if (!digits.empty()) o.index += std::stoi(digits);
      found = true;
      break;
    }
    if (!found || !Allowed(o.file, dest)) Error("bad register '" + text + "'");
    // A relative address cannot be checked here; fb_rc bounds it when the shader runs.
    if (o.relative.empty() && o.index >= Limit(o.file)) Error("bad register '" + text + "'");
    if (o.file == "a" && o.index != 0) Error("bad register '" + text + "'");
    if (!swz.empty()) {
      std::string norm;
      for (char c : swz) {
        // Colour letters map onto the same four components, r at position 4 giving x. strchr also
        // finds the ending zero, so a zero character is refused separately.
        const char* at = std::strchr("xyzwrgba", c);
        if (!at || !c) Error("bad swizzle '." + swz + "'");
        norm += "xyzw"[(at - "xyzwrgba") % 4];
      }
      if (norm.size() > 4) Error("bad swizzle '." + swz + "'");
      // A mask must name its components once and in order, as xz does; a source swizzle shorter
      // than four repeats its last letter, so .xy reads xyyy and .a reads wwww.
      if (dest) {
        for (size_t i = 1; i < norm.size(); ++i)
          if (norm[i] <= norm[i - 1] && !(norm[i - 1] == 'w' || norm[i] == 'w') ) Error("bad write mask '." + swz + "'");
        std::string sorted = norm;
        std::sort(sorted.begin(), sorted.end(), [](char a, char b) { return (a == 'w' ? 3 : a - 'x') < (b == 'w' ? 3 : b - 'x'); });
        if (sorted != norm || std::adjacent_find(norm.begin(), norm.end()) != norm.end()) Error("bad write mask '." + swz + "'");
      } else {
        while (norm.size() < 4) norm += norm.back();
      }
      o.swizzle = norm;
    }
    return o;
  }

  int ConstIndexBank(int n) {
    m_bank = std::max(m_bank, n + 1);
    return n;
  }

  // The vec4 a register holds before swizzle and modifiers.
  std::string Register(const Operand& o, int offset = 0) {
    int n = o.index + offset;
    std::string N = std::to_string(n);
    if (o.file == "r") {
      if (!m_written.count("r" + N) && !(m_model == Model::PS14 && m_phase == 0 && false))
        if (!m_temps.count(n)) Error("register r" + N + " is read before it is written");
      return "r" + N;
    }
    if (o.file == "c") {
      std::string v;
      if (!o.relative.empty()) v = "fb_rc(" + o.relative + " + " + N + ")";
      else if (m_defs.count(n)) v = "fb_d" + N;
      else v = (pixel() ? "fb_pc[" : "fb_vc[") + std::to_string(ConstIndexBank(n)) + "]";
      // ps_1_x constants are held to -1..1, so a def of 2.0 reads as 1.0.
      return ps1x() ? "clamp(" + v + ", -1.0, 1.0)" : v;
    }
    if (o.file == "v") {
      if (!pixel()) {
        if (!m_inputs.count(n)) Error("input v" + N + " is not declared");
        return "fb_v" + N;
      }
      if (m_model == Model::PS20 && !m_declared.count("v" + N)) Error("input v" + N + " is not declared");
      Varying("v_color" + N);
      return "clamp(v_color" + N + ", 0.0, 1.0)";
    }
    if (o.file == "t") {
      if (m_model == Model::PS20) {
        if (!m_declared.count("t" + N)) Error("input t" + N + " is not declared");
        Varying("v_tex" + N);
        return "v_tex" + N;
      }
      if (m_model == Model::PS14) Error("t" + N + " is read only by texld and texcrd");
      if (!m_texRegs.count(n)) Error("register t" + N + " is read before it is written");
      return "t" + N;
    }
    // The comma notes the need for the integer and boolean uniforms only when no defi or defb
    // supplies the value.
    if (o.file == "i") return m_defi.count(n) ? "fb_i" + N : (m_usesInt = true, "fb_vi[" + N + "]");
    if (o.file == "b") return m_defb.count(n) ? "fb_b" + N : (m_usesInt = true, "int(fb_vb[" + N + "].x)");
    if (o.file == "a") return "vec4(a0)";
    if (o.file == "aL") return "vec4(fb_aL)";
    Error("register cannot be read");
  }

  // Applies the swizzle, then the modifier, then the sign: -r1_bx2.a becomes (-(2.0 * (r1.wwww -
  // 0.5))). The brackets let callers paste the text into a larger expression without changing its
  // grouping.
  std::string Source(const Operand& o, int offset = 0) {
    std::string v = Register(o, offset);
    if (o.swizzle != "xyzw") v += "." + o.swizzle;
    if (o.mod == "bias") v = "(" + v + " - 0.5)";
    else if (o.mod == "bx2") v = "(2.0 * (" + v + " - 0.5))";
    else if (o.mod == "x2") v = "(2.0 * " + v + ")";
    else if (o.mod == "comp") v = "(1.0 - " + v + ")";
    else if (o.mod == "dz" || o.mod == "db") v = "vec4(" + v + ".xy / " + v + ".z, " + v + ".zw)";
    else if (o.mod == "dw" || o.mod == "da") v = "vec4(" + v + ".xy / " + v + ".w, " + v + ".zw)";
    if (o.negate) v = "(-" + v + ")";
    return v;
  }

  // Where a destination writes, noting what it makes readable.
  std::string Dest(const Operand& o) {
    std::string N = std::to_string(o.index);
    if (o.file == "r") {
      m_temps.insert(o.index);
      m_written.insert("r" + N);
      return "r" + N;
    }
    if (o.file == "t") {
      m_texRegs.insert(o.index);
      return "t" + N;
    }
    if (o.file == "oPos") return "fb_pos";
    if (o.file == "oD") {
      m_colorsWritten.insert(o.index);
      Varying("v_color" + N);
      return "v_color" + N;
    }
    if (o.file == "oT") {
      Varying("v_tex" + N);
      return "v_tex" + N;
    }
    if (o.file == "oFog") {
      Varying("v_fog");
      return "v_fog";
    }
    if (o.file == "oPts") {
      Varying("v_psize");
      return "v_psize";
    }
    if (o.file == "oC") {
      if (o.index != 0) Error("only oC0 is taken");
      return "fb_color";
    }
    if (o.file == "oDepth") return "gl_FragDepth";
    if (o.file == "a") return "a0";
    Error("register cannot be written");
  }

  // Applies the instruction modifiers, computes the vec4 into a fresh temporary and queues the
  // masked store. The caller has built value already, before Dest marks the register as written,
  // so an instruction that reads its own unwritten destination is still refused.
  void Write(const Operand& dst, std::string value, const std::string& mods, bool coissue) {
    std::string post = value;
    // Modifiers apply in the order written: with _x2_sat a value of 0.7 becomes 1.4 and is then
    // clamped to 1.0.
    for (size_t at = 0; at < mods.size();) {
      size_t next = mods.find('_', at + 1);
      std::string m = mods.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      at = next == std::string::npos ? mods.size() : next;
      if (m == "x2" && pixel()) post = "(" + post + " * 2.0)";
      else if (m == "x4" && ps1x()) post = "(" + post + " * 4.0)";
      else if (m == "x8" && m_model == Model::PS14) post = "(" + post + " * 8.0)";
      else if (m == "d2" && ps1x()) post = "(" + post + " * 0.5)";
      else if (m == "d4" && m_model == Model::PS14) post = "(" + post + " * 0.25)";
      else if (m == "d8" && m_model == Model::PS14) post = "(" + post + " * 0.125)";
      else if (m == "sat" && (pixel() || m_model == Model::VS20)) post = "clamp(" + post + ", 0.0, 1.0)";
      else if (m == "pp" && m_model >= Model::VS20 && m != "") continue;
      else if (!m.empty()) Error("unknown instruction modifier '_" + m + "'");
    }
    // The platform keeps ps_1_x registers in its reported range.
    if (ps1x()) post = "clamp(" + post + ", -65504.0, 65504.0)";
    std::string target = Dest(dst);
    std::string mask = dst.swizzle;
    // The same mask goes on both sides, so each component is stored from its own place: mul r0.xz
    // takes x and z of the temporary.
    std::string t = "fb_t" + std::to_string(m_temp++), sel = mask == "xyzw" ? "" : "." + mask;
    std::string lhs = target + sel, rhs = t + sel;
    // Depth, fog and point size are single values: whatever the mask, x of the result is stored.
    if (target == "gl_FragDepth") lhs = target, rhs = t + ".x";
    else if (target == "a0") rhs = "ivec4(floor(" + t + " + 0.5))" + sel;
    else if (target == "v_fog" || target == "v_psize") lhs = target + ".x", rhs = t + ".x";
    std::string compute = "  vec4 " + t + " = vec4(" + post + ");\n";
    std::string store = "  " + lhs + " = " + rhs + ";\n";
    // The order becomes compute, compute, store, store. With mov r0.rgb, r1 and + mov r1.a, r0.b
    // the second reads the blue that r0 had before the pair.
    if (coissue) {
      Out() += m_pendingCoissue + compute + m_lastWrite + store;
      m_pendingCoissue.clear();
      m_lastWrite.clear();
    } else {
      // The earlier instruction can no longer be joined, so it goes out; this one waits, as only
      // the next line tells whether it has a partner.
      Flush();
      m_pendingCoissue = compute;
      m_lastWrite = store;
    }
  }

  // Sends out the queued instruction, or nothing when the queue is empty. It must run before
  // m_label changes, or the text would land in the wrong function.
  void Flush() {
    Out() += m_pendingCoissue + m_lastWrite;
    m_pendingCoissue.clear();
    m_lastWrite.clear();
  }

  // For code that is not a masked register write. The queue goes first to keep program order,
  // which also means a '+' line cannot follow it.
  void Emit(const std::string& code) {
    Flush();
    Out() += code;
  }

  void Instruction(const std::string& opWithMods, std::vector<std::string> args, bool coissue);

  // A unit is declared once in GLSL, so it cannot be sampled as 2-D by one instruction and as a
  // cube by another.
  std::string Sampler(int unit, const char* type) {
    auto it = m_samplers.find(unit);
    if (it != m_samplers.end() && it->second != type) Error("sampler s" + std::to_string(unit) + " is used with two types");
    m_samplers[unit] = type;
    return "fb_s" + std::to_string(unit);
  }

  static std::string Sample(const std::string& s, const std::string& type, const std::string& coord) {
    if (type == "samplerCube" || type == "sampler3D") return "texture(" + s + ", (" + coord + ").xyz)";
    return "texture(" + s + ", (" + coord + ").xy)";
  }

  // Texture coordinates of set n as ps_1_1..1_3 read them, divided when the stage projects.
  std::string Coords(int n) {
    std::string N = std::to_string(n);
    Varying("v_tex" + N);
    m_usesStage = true;
    return "fb_project(v_tex" + N + ", int(fb_stage[" + std::to_string(2 * n + 1) + "].z))";
  }

  int m_line;
  Model m_model = Model::VS11;
  bool m_versioned = false;
  ShaderCode m_code;
  std::map<int, std::pair<BYTE, BYTE>> m_inputs;  // vs register: usage, index
  std::set<std::string> m_declared, m_written;
  std::set<int> m_temps, m_texRegs, m_colorsWritten;
  std::map<int, std::string> m_defs, m_defi, m_defb;
  std::map<int, std::string> m_samplers;  // unit: GLSL type
  // Body by label number. A call adds an empty entry before the label is met, so m_defined tells
  // which ones really have a body.
  std::map<int, std::string> m_labels;
  std::set<int> m_defined;
  int m_label = -1;  // label being defined, -1 for the main program
  std::vector<std::string> m_varyings;
  // m_pendingCoissue holds the queued instruction's computation and m_lastWrite its store, apart
  // so that a partner's computation can go between them.
  std::string m_main, m_pendingCoissue, m_lastWrite;
  int m_bank = 0, m_temp = 0, m_depth = 0, m_phase = 0;
  bool m_relative = false, m_usesA0 = false, m_usesStage = false, m_usesInt = false, m_ended = false;
};

// Tries the instruction families in turn; the one that matches checks the model, queues or emits
// the GLSL, or records a declaration, and returns. The lambdas parse an operand when called, so
// register notes and errors arise only for operands a branch reads.
void Assembler::Instruction(const std::string& opWithMods, std::vector<std::string> args, bool coissue) {
  std::string op = opWithMods, mods;
  // dcl_usage and dcl_2d keep their suffix; other instructions take _x2, _sat, _pp ...
  if (op.compare(0, 4, "dcl_") != 0 && op.compare(0, 3, "def") != 0) {
    size_t us = op.find('_');
    if (us != std::string::npos) mods = op.substr(us), op = op.substr(0, us);
  }
  bool vs = !pixel(), ps20 = m_model == Model::PS20, ps14 = m_model == Model::PS14;
  bool ps13 = m_model >= Model::PS11 && m_model <= Model::PS13;
  auto need = [&](size_t n) {
    if (args.size() != n) Error("'" + op + "' takes " + std::to_string(n) + " operands");
  };
  auto src = [&](size_t i) { return Source(Parse(args[i], false)); };
  // A one-letter swizzle has been spread over all four components, so .x picks the letter named:
  // r0.w gives r0.wwww.x. Without a swizzle it is x.
  auto scalar = [&](size_t i) { return Source(Parse(args[i], false)) + ".x"; };
  auto dst = [&]() { return Parse(args[0], true); };
  auto write = [&](const std::string& value) { Write(dst(), value, mods, coissue); };
  if (coissue && (op.compare(0, 3, "tex") == 0 || op == "def" || op == "phase")) Error("'" + op + "' cannot be co-issued");

  if (op == "def") {
    need(5);
    // Parsed as a source because Allowed lists no constant file among the destinations.
    Operand d = Parse(args[0], false);
    if (d.file != "c" || !d.relative.empty()) Error("def takes a constant register");
    std::string v = "vec4(";
    for (int i = 1; i < 5; ++i) {
      char* end = nullptr;
      float f = platform::ReadFloat(args[i].c_str(), &end);
      if (end == args[i].c_str() || *end) Error("bad number '" + args[i] + "'");
      v += F(f) + (i < 4 ? ", " : ")");
    }
    m_defs[d.index] = v;
    if (pixel()) m_bank = std::max(m_bank, d.index + 1);
    return;
  }
  if (op == "defi" || op == "defb") {
    if (m_model != Model::VS20) Error("'" + op + "' is not in this model");
    Operand d = Parse(args[0], false);
    if (d.file != (op == "defi" ? "i" : "b")) Error("bad register '" + args[0] + "'");
    if (op == "defi") {
      need(5);
      m_defi[d.index] = "ivec4(" + args[1] + ", " + args[2] + ", " + args[3] + ", " + args[4] + ")";
    } else {
      need(2);
      std::string b = Lower(args[1]);
      if (b != "true" && b != "false") Error("bad boolean '" + args[1] + "'");
      // Held as an integer, since the tests in if and callnz compare with 0.
      m_defb[d.index] = b == "true" ? "1" : "0";
    }
    return;
  }
  if (op.compare(0, 3, "dcl") == 0) {
    need(1);
    std::string usage = op.size() > 4 ? op.substr(4) : "";
    if (vs) {
      static const std::pair<const char*, BYTE> table[] = {
          {"position", D3DDECLUSAGE_POSITION}, {"blendweight", D3DDECLUSAGE_BLENDWEIGHT},
          {"blendindices", D3DDECLUSAGE_BLENDINDICES}, {"normal", D3DDECLUSAGE_NORMAL}, {"psize", D3DDECLUSAGE_PSIZE},
          {"texcoord", D3DDECLUSAGE_TEXCOORD}, {"tangent", D3DDECLUSAGE_TANGENT}, {"binormal", D3DDECLUSAGE_BINORMAL},
          {"tessfactor", D3DDECLUSAGE_TESSFACTOR}, {"positiont", D3DDECLUSAGE_POSITIONT}, {"color", D3DDECLUSAGE_COLOR},
          {"fog", D3DDECLUSAGE_FOG}, {"depth", D3DDECLUSAGE_DEPTH}, {"sample", D3DDECLUSAGE_SAMPLE}};
      // dcl_texcoord3 splits into texcoord and index 3; without digits the index is 0.
      size_t digits = usage.find_first_of("0123456789");
      std::string base = usage.substr(0, digits);
      int index = digits == std::string::npos ? 0 : std::stoi(usage.substr(digits));
      for (const auto& [n, u] : table)
        if (base == n) {
          Operand d = Parse(args[0], false);
          if (d.file != "v") Error("dcl takes an input register");
          m_inputs[d.index] = {u, static_cast<BYTE>(index)};
          return;
        }
      Error("unknown usage 'dcl_" + usage + "'");
    }
    if (!ps20) Error("'" + op + "' is not in this model");
    std::string a = args[0];
    size_t dot = a.find('.');
    Operand d = Parse(a.substr(0, dot), false);
    if (d.file == "s") {
      const char* type = usage == "2d" ? "sampler2D" : usage == "cube" ? "samplerCube" : usage == "volume" ? "sampler3D" : nullptr;
      if (!type) Error("unknown sampler type 'dcl_" + usage + "'");
      // The declared type later tells texld whether two or three coordinates are sampled.
      Sampler(d.index, type);
    } else if ((d.file == "v" || d.file == "t") && (usage.empty() || usage == "pp" || usage == "centroid")) {
      m_declared.insert(d.file + std::to_string(d.index));
    } else {
      Error("bad declaration '" + args[0] + "'");
    }
    return;
  }
  if (op == "phase") {
    if (!ps14 || m_phase) Error("'phase' is only once in ps_1_4");
    // From here on texld may take its coordinates from an r register.
    m_phase = 1;
    return;
  }
  if (op == "nop") return;

  static const std::map<std::string, std::string> binary = {
      {"add", "a + b"}, {"sub", "a - b"}, {"mul", "a * b"}, {"min", "min(a, b)"}, {"max", "max(a, b)"},
      {"slt", "vec4(lessThan(a, b))"}, {"sge", "vec4(greaterThanEqual(a, b))"},
      {"dp3", "vec4(dot(a.xyz, b.xyz))"}, {"dp4", "vec4(dot(a, b))"},
      {"dst", "vec4(1.0, a.y * b.y, a.z, b.w)"}, {"crs", "vec4(cross(a.xyz, b.xyz), 0.0)"}};
  auto onlyIn = [&](bool ok) {
    if (!ok) Error("'" + op + "' is not in this model");
  };
  // Puts operands into a template where a or b stands alone, so the letters inside lessThan or max
  // stay. Each goes in brackets: a.xyz with r1.wzyx for a becomes (r1.wzyx).xyz.
  auto bind = [](std::string f, const std::vector<std::pair<char, std::string>>& vals) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
      bool word = (i == 0 || !std::isalnum(static_cast<unsigned char>(f[i - 1]))) &&
                  (i + 1 == f.size() || !std::isalnum(static_cast<unsigned char>(f[i + 1])));
      bool done = false;
      for (const auto& [k, v] : vals)
        if (word && f[i] == k) out += "(" + v + ")", done = true;
      if (!done) out += f[i];
    }
    return out;
  };
  if (auto it = binary.find(op); it != binary.end()) {
    need(3);
    if ((op == "min" || op == "max" || op == "slt" || op == "sge" || op == "dst") && pixel() && !ps20) onlyIn(false);
    if (op == "dp4") onlyIn(m_model != Model::PS11);
    if (op == "crs") onlyIn(m_model == Model::VS20 || ps20);
    write(bind(it->second, {{'a', src(1)}, {'b', src(2)}}));
    return;
  }
  if (op == "mov" || op == "mova" || op == "abs" || op == "frc" || op == "nrm") {
    need(2);
    if (op == "mova") onlyIn(m_model == Model::VS20);
    if (op == "abs" || op == "nrm") onlyIn(m_model == Model::VS20 || ps20);
    if (op == "frc") onlyIn(vs || ps20);
    Operand d = dst();
    // mova must write a0 and the others must not, save that mov may in vs_1_1, which has no mova.
    if ((d.file == "a") != (op == "mova" || (op == "mov" && m_model == Model::VS11 && d.file == "a")))
      Error(m_model == Model::VS20 ? "a0 is written by mova" : "bad register '" + args[0] + "'");
    std::string a = src(1);
    write(op == "abs" ? "abs(" + a + ")" : op == "frc" ? "fract(" + a + ")"
          : op == "nrm" ? a + " * inversesqrt(dot((" + a + ").xyz, (" + a + ").xyz))" : a);
    return;
  }
  if (op == "mad" || op == "lrp" || op == "cmp" || op == "cnd" || op == "dp2add") {
    need(4);
    if (op == "lrp") onlyIn(pixel());
    if (op == "cmp") onlyIn(pixel() && m_model != Model::PS11);
    if (op == "cnd") onlyIn(ps1x());
    if (op == "dp2add") onlyIn(ps20);
    // lrp blends by its first operand, which mix takes last: 0.25, 8, 4 gives 4 * 0.75 + 8 * 0.25
    // = 5. cmp and the ps_1_4 cnd choose for each component, while cnd before ps_1_4 makes one
    // choice from the w of its first operand.
    std::string a = src(1), b = src(2), c = src(3);
    if (op == "mad") write(a + " * " + b + " + " + c);
    else if (op == "lrp") write("mix(" + c + ", " + b + ", " + a + ")");
    else if (op == "cmp") write("mix(" + c + ", " + b + ", vec4(greaterThanEqual(" + a + ", vec4(0.0))))");
    else if (op == "dp2add") write("vec4(dot((" + a + ").xy, (" + b + ").xy) + (" + c + ").x)");
    else if (ps13) write("((" + a + ").w > 0.5 ? " + b + " : " + c + ")");
    else write("mix(" + c + ", " + b + ", vec4(greaterThan(" + a + ", vec4(0.5))))");
    return;
  }
  if (op == "rcp" || op == "rsq" || op == "exp" || op == "log" || op == "expp" || op == "logp") {
    need(2);
    onlyIn(vs || (ps20 && (op == "rcp" || op == "rsq" || op == "exp" || op == "log")));
    std::string x = scalar(1);
    // In vs_2_0 expp and logp equal exp and log; in vs_1_1 they give four different components:
    // expp of 2.5 gives (4, 0.5, 5.657, 1) and logp of 10 gives (3, 1.25, 3.322, 1). The abs keeps
    // rsq and the logarithms defined for negative input.
    if (op == "rcp") write("vec4(1.0 / " + x + ")");
    else if (op == "rsq") write("vec4(inversesqrt(abs(" + x + ")))");
    else if (op == "exp" || (op == "expp" && !ps1x() && m_model != Model::VS11)) write("vec4(exp2(" + x + "))");
    else if (op == "log" || (op == "logp" && m_model != Model::VS11)) write("vec4(log2(abs(" + x + ")))");
    else if (op == "expp") write("vec4(exp2(floor(" + x + ")), fract(" + x + "), exp2(" + x + "), 1.0)");
    else write("vec4(floor(log2(abs(" + x + "))), abs(" + x + ") / exp2(floor(log2(abs(" + x + ")))), log2(abs(" + x + ")), 1.0)");
    return;
  }
  if (op == "pow") {
    need(3);
    onlyIn(m_model == Model::VS20 || ps20);
    write("vec4(pow(abs(" + scalar(1) + "), " + scalar(2) + "))");
    return;
  }
  if (op == "lit") {
    need(2);
    onlyIn(vs);
    std::string a = src(1);
    // pow runs only for positive x and y, since GLSL leaves it undefined for a negative base;
    // otherwise the z term is 0.
    write("vec4(1.0, max((" + a + ").x, 0.0), (" + a + ").x > 0.0 && (" + a + ").y > 0.0 ? pow((" + a +
          ").y, clamp((" + a + ").w, -127.9961, 127.9961)) : 0.0, 1.0)");
    return;
  }
  if (op == "sgn") {
    need(4);
    onlyIn(m_model == Model::VS20);
    // The last two operands are scratch registers in the instruction set; GLSL's sign needs none,
    // so they are counted but not parsed.
    write("sign(" + src(1) + ")");
    return;
  }
  if (op == "sincos") {
    onlyIn(m_model == Model::VS20 || ps20);
    need(4);
    write("vec4(cos(" + scalar(1) + "), sin(" + scalar(1) + "), 0.0, 0.0)");
    return;
  }
  if (op == "m4x4" || op == "m4x3" || op == "m3x4" || op == "m3x3" || op == "m3x2") {
    need(3);
    onlyIn(vs || ps20);
    // The name gives the shape: m4x3 takes four-component dots with three rows, held in
    // consecutive registers from the one named. With c4 that is c4, c5 and c6 into x, y and z, and
    // w is filled with 1.0.
    int cols = op[1] - '0', rows = op[3] - '0';
    std::string a = src(1), v = "vec4(";
    Operand m = Parse(args[2], false);
    if (m.swizzle != "xyzw" || m.negate || !m.mod.empty()) Error("the matrix operand takes no swizzle or modifier");
    for (int r = 0; r < 4; ++r) {
      if (r < rows) v += cols == 4 ? "dot(" + a + ", " + Source(m, r) + ")" : "dot((" + a + ").xyz, (" + Source(m, r) + ").xyz)";
      else v += r == 3 ? "1.0" : "0.0";
      v += r < 3 ? ", " : ")";
    }
    write(v);
    return;
  }

  // Static flow control of vs_2_0.
  if (op == "if" || op == "else" || op == "endif" || op == "rep" || op == "endrep" || op == "loop" ||
      op == "endloop" || op == "call" || op == "callnz" || op == "label" || op == "ret") {
    onlyIn(m_model == Model::VS20);
    auto intReg = [&](size_t i, const char* file) {
      Operand o = Parse(args[i], false);
      if (o.file != file) Error("bad register '" + args[i] + "'");
      return o;
    };
    if (op == "if") {
      need(1);
      Operand b = intReg(0, "b");
      Emit(std::string("  if (") + (b.mod == "not" ? "!" : "") + "(" + Register(b) + " != 0)) {\n");
      ++m_depth;
    } else if (op == "else") {
      Emit("  } else {\n");
    } else if (op == "endif" || op == "endrep" || op == "endloop") {
      if (!m_depth) Error("'" + op + "' without its opening");
      // The counter goes down first, so it names the same fb_aLsave that the matching loop opened
      // with. endloop closes two braces, the for and the block that keeps the saved value local,
      // and puts the outer loop's aL back between them.
      --m_depth;
      Emit(op == "endloop" ? "  }\n  fb_aL = fb_aLsave" + std::to_string(m_depth) + ";\n  }\n" : "  }\n");
    } else if (op == "rep") {
      need(1);
      // The depth in the name keeps nested counters apart: fb_n0 outside, fb_n1 inside.
      std::string d = std::to_string(m_depth++);
      Emit("  for (int fb_n" + d + " = 0; fb_n" + d + " < " + Register(intReg(0, "i")) + ".x; ++fb_n" + d + ") {\n");
    } else if (op == "loop") {
      need(2);
      if (Lower(args[0]) != "al") Error("loop counts in aL");
      m_usesA0 = true;
      std::string d = std::to_string(m_depth++), i = Register(intReg(1, "i"));
      // The integer register holds count, start and step: (3, 2, 4) runs three times with aL at 2,
      // 6 and 10.
      Emit("  {\n  int fb_aLsave" + d + " = fb_aL;\n  for (int fb_n" + d + " = 0; fb_n" + d + " < " + i + ".x; ++fb_n" + d +
           ") {\n  fb_aL = " + i + ".y + fb_n" + d + " * " + i + ".z;\n");
    } else if (op == "label") {
      need(1);
      Operand l = intReg(0, "l");
      if (m_depth) Error("label inside a block");
      // What is queued still belongs to the code before the label.
      Flush();
      if (m_defined.count(l.index)) Error("label l" + std::to_string(l.index) + " is defined twice");
      m_defined.insert(l.index);
      // An empty label still needs its entry, or Finish would write no function for it.
      m_labels[l.index];
      m_label = l.index;
    } else if (op == "ret") {
      if (m_depth) Error("ret inside a block");
      Emit("  return;\n");
    } else {
      if (op == "call") need(1); else need(2);
      Operand l = intReg(0, "l");
      m_labels[l.index];
      std::string call = "  fb_l" + std::to_string(l.index) + "();\n";
      if (op == "call") {
        Emit(call);
      } else {
        Operand b = intReg(1, "b");
        Emit(std::string("  if (") + (b.mod == "not" ? "!" : "") + "(" + Register(b) + " != 0))" + call.substr(1));
      }
    }
    return;
  }

  if (op == "texkill") {
    need(1);
    onlyIn(pixel());
    Operand o = Parse(args[0], true);
    std::string v;
    if (ps20) v = Register(o);
    else if (o.file == "t") v = (Varying("v_tex" + std::to_string(o.index)), "v_tex" + std::to_string(o.index));
    else if (ps14 && o.file == "r") v = Register(o);
    else Error("bad register '" + args[0] + "'");
    // ps_1_x looks at three components, ps_2_0 at all four; one below zero drops the pixel.
    Emit("  if (any(lessThan((" + v + ")" + (ps20 ? "" : ".xyz") + ", vec" + (ps20 ? "4" : "3") + "(0.0)))) discard;\n");
    return;
  }
  if (ps20 && (op == "texld" || op == "texldp" || op == "texldb")) {
    need(3);
    Operand s = Parse(args[2], false);
    if (s.file != "s") Error("bad register '" + args[2] + "'");
    auto it = m_samplers.find(s.index);
    if (it == m_samplers.end()) Error("sampler s" + std::to_string(s.index) + " is not declared");
    std::string c = src(1), name = "fb_s" + std::to_string(s.index);
    if (op == "texldp") c = "(" + c + ") / (" + c + ").w";
    if (op == "texldb") write(it->second == "sampler2D" ? "texture(" + name + ", (" + c + ").xy, (" + c + ").w)" : "texture(" + name + ", (" + c + ").xyz, (" + c + ").w)");
    else write(Sample(name, it->second, c));
    return;
  }
  if (ps14 && (op == "texld" || op == "texcrd")) {
    need(2);
    Operand d = dst();
    Operand c = Parse(args[1], false);
    std::string coord;
    // The coordinates come from the varying directly, as Register refuses t in ps_1_4. _dz and _dw
    // divide x and y by the third or fourth component left after the swizzle.
    if (c.file == "t") {
      std::string N = std::to_string(c.index);
      Varying("v_tex" + N);
      Operand t = c;
      coord = "v_tex" + N;
      if (t.swizzle != "xyzw") coord += "." + t.swizzle;
      if (t.mod == "dz" || t.mod == "db") coord = "vec4((" + coord + ").xy / (" + coord + ").z, (" + coord + ").zw)";
      else if (t.mod == "dw" || t.mod == "da") coord = "vec4((" + coord + ").xy / (" + coord + ").w, (" + coord + ").zw)";
      else if (!t.mod.empty() || t.negate) Error("bad modifier on '" + args[1] + "'");
    } else if (c.file == "r" && m_phase && op == "texld") {
      coord = Source(c);
    } else {
      Error("bad register '" + args[1] + "'");
    }
    // The destination number also picks the unit: texld r2, t0 samples unit 2.
    if (op == "texcrd") write(coord);
    else write(Sample(Sampler(d.index, "sampler2D"), "sampler2D", coord));
    return;
  }
  if (op == "bem") {
    need(3);
    onlyIn(ps14);
    Operand d = dst();
    if (d.swizzle != "xy") Error("bem writes .rg");
    m_usesStage = true;
    // The first fb_stage entry of a stage holds the bump matrix as 00, 01, 10, 11, so u takes x
    // and z and v takes y and w.
    std::string m = "fb_stage[" + std::to_string(2 * d.index) + "]", a = src(1), b = src(2);
    write("vec4((" + a + ").x + " + m + ".x * (" + b + ").x + " + m + ".z * (" + b + ").y, (" + a + ").y + " + m + ".y * (" + b +
          ").x + " + m + ".w * (" + b + ").y, 0.0, 0.0)");
    return;
  }
  if (op == "texdepth") {
    need(1);
    onlyIn(ps14);
    Operand d = Parse(args[0], false);
    if (d.file != "r" || d.index != 5) Error("texdepth takes r5");
    std::string r = Register(d);
    Emit("  gl_FragDepth = " + r + ".y == 0.0 ? 1.0 : " + r + ".x / " + r + ".y;\n");
    return;
  }

  // Texture addressing of ps_1_1 .. ps_1_3: tN is written from stage N.
  if (ps13 && op.compare(0, 3, "tex") == 0) {
    // These write through set and not Write, so they take no mask or modifier and leave nothing
    // queued. texkill also begins with tex and is handled above, before this test could claim it.
    Operand d = dst();
    if (d.file != "t" || d.swizzle != "xyzw" || !mods.empty()) Error("'" + op + "' writes a whole t register");
    int n = d.index;
    std::string N = std::to_string(n), tn = "t" + N;
    auto from = [&](size_t i) {
      Operand s = Parse(args[i], false);
      if (s.file != "t" || s.index >= n) Error("bad register '" + args[i] + "'");
      return Source(s);
    };
    auto set = [&](const std::string& v) {
      m_texRegs.insert(n);
      Emit("  " + tn + " = " + v + ";\n");
    };
    std::string tc = "v_tex" + N;
    if (op == "tex") {
      need(1);
      set(Sample(Sampler(n, "sampler2D"), "sampler2D", Coords(n)));
    } else if (op == "texcoord") {
      need(1);
      Varying(tc);
      set("vec4(clamp(" + tc + ".xyz, 0.0, 1.0), 1.0)");
    } else if (op == "texbem" || op == "texbeml") {
      need(2);
      m_usesStage = true;
      std::string b = from(1), m = "fb_stage[" + std::to_string(2 * n) + "]", l = "fb_stage[" + std::to_string(2 * n + 1) + "]";
      // The bump offset is added after the projection has been divided out. texbeml then scales
      // the colour by the source's blue times the stage's scale plus its offset, held to 0..1.
      std::string c = "vec2(" + Coords(n) + ".x + " + m + ".x * " + b + ".x + " + m + ".z * " + b + ".y, " + Coords(n) +
                      ".y + " + m + ".y * " + b + ".x + " + m + ".w * " + b + ".y)";
      std::string v = "texture(" + Sampler(n, "sampler2D") + ", " + c + ")";
      if (op == "texbeml") v = "(" + v + " * clamp(" + b + ".z * " + l + ".x + " + l + ".y, 0.0, 1.0))";
      set(v);
    } else if (op == "texreg2ar" || op == "texreg2gb" || op == "texreg2rgb") {
      need(2);
      if (op == "texreg2rgb") onlyIn(m_model != Model::PS11);
      std::string b = from(1);
      // The layer's textures are 2-D or cube, and ps_1_x samples a stage as 2-D: red, green address it.
      static const std::map<std::string, std::string> uv = {{"texreg2ar", ".wx"}, {"texreg2gb", ".yz"}, {"texreg2rgb", ".xy"}};
      set("texture(" + Sampler(n, "sampler2D") + ", " + b + uv.at(op) + ")");
    } else if (op == "texm3x2pad" || op == "texm3x3pad") {
      need(2);
      // The pad steps leave one matrix row's dot product in every component, and the closing
      // instruction picks it up as .x of the registers before it.
      Varying(tc);
      set("vec4(dot(" + tc + ".xyz, " + from(1) + ".xyz))");
    } else if (op == "texdp3" || op == "texdp3tex") {
      need(2);
      onlyIn(m_model != Model::PS11);
      Varying(tc);
      std::string dp = "dot(" + tc + ".xyz, " + from(1) + ".xyz)";
      set(op == "texdp3" ? "vec4(" + dp + ")" : "texture(" + Sampler(n, "sampler2D") + ", vec2(" + dp + ", 0.0))");
    } else if (op == "texm3x2tex" || op == "texm3x2depth") {
      need(2);
      if (op == "texm3x2depth") onlyIn(m_model == Model::PS13);
      Varying(tc);
      if (!m_texRegs.count(n - 1)) Error("'" + op + "' follows texm3x2pad");
      // u is the row the pad left behind and v the row of this stage. The tex form uses them as
      // coordinates; the depth form divides the first by the second, with 1.0 for a zero divisor.
      std::string u = "t" + std::to_string(n - 1) + ".x", v = "dot(" + tc + ".xyz, " + from(1) + ".xyz)";
      if (op == "texm3x2tex") {
        set("texture(" + Sampler(n, "sampler2D") + ", vec2(" + u + ", " + v + "))");
      } else {
        m_texRegs.insert(n);
        Emit("  { float w = " + v + "; gl_FragDepth = w == 0.0 ? 1.0 : " + u + " / w; }\n");
      }
    } else if (op == "texm3x3" || op == "texm3x3tex" || op == "texm3x3spec" || op == "texm3x3vspec") {
      if (op == "texm3x3") onlyIn(m_model != Model::PS11);
      need(op == "texm3x3spec" ? 3 : 2);
      Varying(tc);
      if (!m_texRegs.count(n - 1) || !m_texRegs.count(n - 2)) Error("'" + op + "' follows two texm3x3pad");
      // Stages n - 2, n - 1 and n give the three rows: with texm3x3tex t3 the pads are t1 and t2.
      // Stages 0 and 1 fail the test above, having no two lower stages.
      std::string nrm = "vec3(t" + std::to_string(n - 2) + ".x, t" + std::to_string(n - 1) + ".x, dot(" + tc + ".xyz, " + from(1) + ".xyz))";
      if (op == "texm3x3") {
        set("vec4(" + nrm + ", 1.0)");
      } else if (op == "texm3x3tex") {
        set("texture(" + Sampler(n, "samplerCube") + ", " + nrm + ")");
      } else {
        std::string eye;
        if (op == "texm3x3spec") {
          Operand e = Parse(args[2], false);
          if (e.file != "c") Error("bad register '" + args[2] + "'");
          eye = Register(e) + ".xyz";
        } else {
          Varying("v_tex" + std::to_string(n - 2));
          Varying("v_tex" + std::to_string(n - 1));
          // Without a constant operand, the eye vector travels in the w of the three coordinate
          // sets.
          eye = "vec3(v_tex" + std::to_string(n - 2) + ".w, v_tex" + std::to_string(n - 1) + ".w, " + tc + ".w)";
        }
        // R = 2 N (N.E) / (N.N) - E
        set("texture(" + Sampler(n, "samplerCube") + ", 2.0 * " + nrm + " * dot(" + nrm + ", " + eye + ") / dot(" + nrm + ", " +
            nrm + ") - " + eye + ")");
      }
    } else {
      Error("unknown instruction '" + opWithMods + "'");
    }
    return;
  }
  Error("unknown instruction '" + opWithMods + "'");
}

// Comments out, #define lines applied as word substitutions; lines keep their numbers.
std::string Preprocess(const std::string& text, const D3DXMACRO* defines, std::vector<std::pair<int, std::string>>& lines) {
  std::map<std::string, std::string> macros;
  // The list ends at an entry with a null name. Later definitions win, so a #define in the text
  // replaces a macro passed in by the caller.
  for (const D3DXMACRO* d = defines; d && d->Name; ++d) macros[d->Name] = d->Definition ? d->Definition : "";
  // Kept across lines, so a block comment may span several of them.
  bool block = false;
  int number = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    ++number;
    std::string out;
    for (size_t i = 0; i < l.size(); ++i) {
      if (block) {
        if (l.compare(i, 2, "*/") == 0) block = false, ++i;
        continue;
      }
      if (l.compare(i, 2, "/*") == 0) { block = true; ++i; continue; }
      if (l.compare(i, 2, "//") == 0 || l[i] == ';') break;
      out += l[i];
    }
    out = Trim(out);
    if (!out.empty() && out[0] == '#') {
      std::istringstream words(out.substr(1));
      std::string directive, name, value;
      words >> directive >> name;
      std::getline(words, value);
      // The message starts inside the brackets of name(line), as Assemble adds the name and the
      // opening one.
      if (directive != "define" || name.empty()) return std::to_string(number) + "): error: unsupported directive '" + out + "'";
      macros[name] = Trim(value);
      continue;
    }
    std::string replaced;
    for (size_t i = 0; i < out.size();) {
      // Names are matched whole: a macro r leaves r0 alone, and mul_x2 is one word that a macro
      // mul does not touch. The replacement is not searched again, so macros do not nest.
      if (std::isalpha(static_cast<unsigned char>(out[i])) || out[i] == '_') {
        size_t j = i;
        while (j < out.size() && (std::isalnum(static_cast<unsigned char>(out[j])) || out[j] == '_')) ++j;
        std::string w = out.substr(i, j - i);
        auto it = macros.find(w);
        replaced += it == macros.end() ? w : it->second;
        i = j;
      } else {
        replaced += out[i++];
      }
    }
    lines.emplace_back(number, replaced);
  }
  return "";
}

HRESULT Assemble(const char* data, size_t size, const D3DXMACRO* defines, LPD3DXINCLUDE include, const std::string& name,
                 LPD3DXBUFFER* shader, LPD3DXBUFFER* errors) {
  // Include files are not supported, so a caller that passes an include object is refused up
  // front.
  if (!data || include) return D3DERR_INVALIDCALL;
  std::vector<std::pair<int, std::string>> lines;
  // The text ends at size or at the first zero byte, whichever comes first, as file and resource
  // data need not end with one.
  std::string text(data, strnlen(data, size));
  std::string bad = Preprocess(text, defines, lines);
  if (!bad.empty()) {
    Deliver(nullptr, name + "(" + bad + "\n", shader, errors);
    return D3DXERR_INVALIDDATA;
  }
  Assembler a(1);
  try {
    for (const auto& [n, l] : lines) a.Line(n, l);
    ShaderCode code = a.Finish();
    Deliver(&code, "", shader, errors);
    return D3D_OK;
  } catch (const Fail& f) {
    Deliver(nullptr, name + "(" + std::to_string(f.line) + "): error: " + f.text + "\n", shader, errors);
    return D3DXERR_INVALIDDATA;
  }
}

}  // namespace
}  // namespace platform

HRESULT D3DXAssembleShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                           DWORD, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors) {
  return platform::Assemble(srcData, srcDataLen, defines, include, "memory", shader, errors);
}

HRESULT D3DXAssembleShaderFromFileA(LPCSTR srcFile, const D3DXMACRO* defines, LPD3DXINCLUDE include, DWORD flags,
                                    LPD3DXBUFFER* shader, LPD3DXBUFFER* errors) {
  if (!srcFile) return D3DERR_INVALIDCALL;
  // Cleared here because the failures below return before Assemble gets the pointers.
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  HANDLE file = CreateFileA(srcFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return D3DXERR_INVALIDDATA;
  std::string text(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  BOOL ok = ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr) && read == text.size();
  CloseHandle(file);
  if (!ok) return D3DXERR_INVALIDDATA;
  return platform::Assemble(text.data(), text.size(), defines, include, srcFile, shader, errors);
}

HRESULT D3DXAssembleShaderFromResourceA(HMODULE module, LPCSTR resource, const D3DXMACRO* defines,
                                        LPD3DXINCLUDE include, DWORD flags, LPD3DXBUFFER* shader,
                                        LPD3DXBUFFER* errors) {
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  HRSRC found = FindResourceA(module, resource, RT_RCDATA);
  if (!found) return D3DXERR_INVALIDDATA;
  auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
  // An integer resource id is not a string pointer and must not be read as one; id 101 appears in
  // messages as #101.
  std::string name = IS_INTRESOURCE(resource) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(resource)) : resource;
  return platform::Assemble(data, SizeofResource(module, found), defines, include, name, shader, errors);
}
