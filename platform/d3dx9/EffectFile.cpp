/*
 * Turns the source of a D3DX effect into an EffectFile plus plain shader text with explicit
 * registers. Preprocess settles the conditionals, Tokenise cuts the result into tokens that
 * remember their offsets, and Parser walks them, recording parameters, samplers and techniques
 * while collecting text edits that it applies only at the end. Line breaks survive both the
 * preprocessing and the edits, so lines in the shader text still match the source. Syntax problems
 * are thrown as SyntaxError from whichever stage meets them, and ParseEffect turns them into a
 * false result and a message.
 */
#include "EffectFile.h"

#include "Platform/NumberText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

namespace platform::d3dx {
namespace {

// Carries the source line beside the message, so ParseEffect can build the error text in one place
// however deep the throw was.
struct SyntaxError : std::runtime_error {
  int line;
  SyntaxError(int l, const std::string& what) : std::runtime_error(what), line(l) {}
};

// Ignores case. The lengths are compared first, so std::equal cannot run past the end of b.
bool SameText(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) &&
         std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// ---- Preprocessing: conditionals are decided here, lines they drop become empty. ----

// Evaluates a #if expression of defined(X), defined X, numbers, names, !, &&, || and ().
struct Condition {
  // Held by reference: the expression and the macro table must outlive this object, which
  // Preprocess ensures by using it within a single expression.
  const std::string& s;
  const std::map<std::string, std::string>& macros;
  size_t i = 0;
  void Blank() { while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i; }
  // Consumes t only if it comes next after blanks. At the end of the expression the comparison
  // simply fails, so callers need no bounds check.
  bool Eat(const char* t) {
    Blank();
    if (s.compare(i, std::strlen(t), t) == 0) return i += std::strlen(t), true;
    return false;
  }
  std::string Name() {
    Blank();
    size_t b = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
    return s.substr(b, i - b);
  }
  // Recursive descent: Primary reads what binds tightest, And joins Primaries and Or joins Ands,
  // so "!A && B || C" groups as ((!A) && B) || C.
  long Primary() {
    if (Eat("!")) return !Primary();
    if (Eat("(")) {
      long v = Or();
      Eat(")");
      return v;
    }
    Blank();
    if (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      char* end = nullptr;
      // Base 0 takes decimal, 0x hex and leading-zero octal. The end pointer moves i past the
      // digits, so "0x10)" gives 16 and leaves i on the bracket.
      long v = std::strtol(s.c_str() + i, &end, 0);
      i = static_cast<size_t>(end - s.c_str());
      return v;
    }
    std::string n = Name();
    if (n == "defined") {
      bool paren = Eat("(");
      std::string m = Name();
      if (paren) Eat(")");
      // Only presence counts, so a macro defined as empty or 0 still gives 1.
      return macros.count(m);
    }
    // An unknown name counts as 0, as in the C preprocessor; so does a macro with an empty
    // definition.
    auto found = macros.find(n);
    return found == macros.end() ? 0 : std::strtol(found->second.c_str(), nullptr, 0);
  }
  // The new operand stands left of && so that it is read even when v is already 0. With v first,
  // "0 && 1 || 1" would stop before the first 1, Or would find no "||" there, and the result would
  // be 0 instead of 1.
  long And() {
    long v = Primary();
    while (Eat("&&")) v = Primary() && v;
    return v;
  }
  // Reads the right operand before testing v, for the same reason as And.
  long Or() {
    long v = And();
    while (Eat("||")) v = And() || v;
    return v;
  }
};

std::string Preprocess(const std::string& text, const D3DXMACRO* defines) {
  std::map<std::string, std::string> macros;
  // The array ends at an entry with a null Name, and a null array means no defines. A null
  // Definition becomes empty text, so the name still satisfies #ifdef. A repeated name keeps its
  // last definition.
  for (const D3DXMACRO* d = defines; d && d->Name; ++d) macros[d->Name] = d->Definition ? d->Definition : "";
  struct Level {
    // active says whether the current branch is kept, taken whether some branch of this #if was
    // already chosen, and outerActive whether the enclosing block is kept. Without the last, an
    // #else inside a dropped block would switch text back on.
    bool active, taken, outerActive;
  };
  std::vector<Level> stack;
  std::istringstream in(text);
  std::string out;
  int lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    // Taken before the directive is handled, so for a nested #if it describes the enclosing block.
    bool active = stack.empty() || stack.back().active;
    size_t hash = line.find_first_not_of(" \t");
    if (hash != std::string::npos && line[hash] == '#') {
      std::istringstream d(line.substr(hash + 1));
      std::string word, rest;
      d >> word;
      std::getline(d, rest);
      auto open = [&](bool value) { stack.push_back({active && value, value, active}); };
      if (word == "ifdef" || word == "ifndef") {
        std::istringstream r(rest);
        std::string name;
        r >> name;
        // The comparison serves both words: #ifdef opens on a known name, #ifndef on an unknown
        // one (false == false).
        open((macros.count(name) != 0) == (word == "ifdef"));
      } else if (word == "if") {
        open(Condition{rest, macros}.Or() != 0);
      } else if (word == "elif" || word == "else") {
        if (stack.empty()) throw SyntaxError(lineNo, "#" + word + " without #if");
        Level& l = stack.back();
        // In "#if 0, #elif 1, #else" the level starts untaken, #elif yields true and sets taken,
        // and #else then yields false. Once taken is set, a later #elif expression is not
        // evaluated.
        bool value = !l.taken && (word == "else" || Condition{rest, macros}.Or() != 0);
        l.active = l.outerActive && value;
        l.taken = l.taken || value;
      } else if (word == "endif") {
        if (stack.empty()) throw SyntaxError(lineNo, "#endif without #if");
        stack.pop_back();
      } else {
        // Definitions in dropped branches must not reach the table, or they would sway later
        // conditionals.
        if (active && word == "define") {
          std::istringstream r(rest);
          std::string name, value;
          r >> name;
          std::getline(r, value);
          macros[name] = value;
        } else if (active && word == "undef") {
          std::istringstream r(rest);
          std::string name;
          r >> name;
          macros.erase(name);
        }
        if (active) out += line;  // the shader compiler sees the same definitions
      }
    } else if (active) {
      out += line;
    }
    // Added for dropped lines too; this is what keeps token lines equal to source lines.
    out += '\n';
  }
  if (!stack.empty()) throw SyntaxError(lineNo, "#if without #endif");
  return out;
}

// ---- Tokens ----

struct Token {
  std::string text;
  int line;
  size_t begin, end;  // offsets in the text
};

// Comments and directive lines yield no tokens, and macro names are not expanded, so the parser
// sees them as plain names. Punctuation comes out one character at a time: "-1.5" is "-" and then
// "1.5".
std::vector<Token> Tokenise(const std::string& s) {
  std::vector<Token> tokens;
  int line = 1;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\n') {
      ++line, ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (s.compare(i, 2, "//") == 0 || c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t e = s.find("*/", i + 2);
      e = e == std::string::npos ? s.size() : e + 2;
      // i jumps over the whole comment, so its line breaks have to be counted here. An unclosed
      // comment runs to the end of the text.
      line += static_cast<int>(std::count(s.begin() + i, s.begin() + e, '\n'));
      i = e;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') {
      size_t b = i;
      // Numbers may also hold dots and a sign right after e, so "1.5e-3" stays one token while
      // "a-3" becomes three.
      bool number = std::isdigit(static_cast<unsigned char>(c)) || c == '.';
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || (number && s[i] == '.') ||
                              (number && (s[i] == '-' || s[i] == '+') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
        ++i;
      tokens.push_back({s.substr(b, i - b), line, b, i});
    } else if (c == '"') {
      size_t e = s.find('"', i + 1);
      e = e == std::string::npos ? s.size() : e + 1;
      // The quotes stay in the token, so a string can't be mistaken for a keyword or a bracket.
      tokens.push_back({s.substr(i, e - i), line, i, e});
      i = e;
    } else {
      tokens.push_back({std::string(1, c), line, i, i + 1});
      ++i;
    }
  }
  return tokens;
}

// ---- State names and values ----

enum class Kind { Bool, Number, Blend, BlendOp, Cmp, Cull, Fill, Address, Filter };

// Shared by both state tables, hence the plain DWORD, which is cast to the proper Direct3D enum
// where it is used. The kind decides which value names the state accepts.
struct StateName {
  const char* name;
  DWORD state;
  Kind kind;
};

// Assignment rejects a state that has no row here, so supporting another one starts with this
// table.
constexpr StateName kRenderStates[] = {
    {"ZEnable", D3DRS_ZENABLE, Kind::Bool},
    {"ZWriteEnable", D3DRS_ZWRITEENABLE, Kind::Bool},
    {"ZFunc", D3DRS_ZFUNC, Kind::Cmp},
    {"FillMode", D3DRS_FILLMODE, Kind::Fill},
    {"CullMode", D3DRS_CULLMODE, Kind::Cull},
    {"AlphaBlendEnable", D3DRS_ALPHABLENDENABLE, Kind::Bool},
    {"SrcBlend", D3DRS_SRCBLEND, Kind::Blend},
    {"DestBlend", D3DRS_DESTBLEND, Kind::Blend},
    {"BlendOp", D3DRS_BLENDOP, Kind::BlendOp},
    {"AlphaTestEnable", D3DRS_ALPHATESTENABLE, Kind::Bool},
    {"AlphaRef", D3DRS_ALPHAREF, Kind::Number},
    {"AlphaFunc", D3DRS_ALPHAFUNC, Kind::Cmp},
    {"FogEnable", D3DRS_FOGENABLE, Kind::Bool},
    {"Lighting", D3DRS_LIGHTING, Kind::Bool},
    {"StencilEnable", D3DRS_STENCILENABLE, Kind::Bool},
    {"ColorWriteEnable", D3DRS_COLORWRITEENABLE, Kind::Number},
    {"SeparateAlphaBlendEnable", D3DRS_SEPARATEALPHABLENDENABLE, Kind::Bool},
    {"SrcBlendAlpha", D3DRS_SRCBLENDALPHA, Kind::Blend},
    {"DestBlendAlpha", D3DRS_DESTBLENDALPHA, Kind::Blend},
};

// Texture has no row because SamplerDecl handles that key itself.
constexpr StateName kSamplerStates[] = {
    {"AddressU", D3DSAMP_ADDRESSU, Kind::Address},     {"AddressV", D3DSAMP_ADDRESSV, Kind::Address},
    {"AddressW", D3DSAMP_ADDRESSW, Kind::Address},     {"BorderColor", D3DSAMP_BORDERCOLOR, Kind::Number},
    {"MagFilter", D3DSAMP_MAGFILTER, Kind::Filter},    {"MinFilter", D3DSAMP_MINFILTER, Kind::Filter},
    {"MipFilter", D3DSAMP_MIPFILTER, Kind::Filter},    {"MaxMipLevel", D3DSAMP_MAXMIPLEVEL, Kind::Number},
    {"MaxAnisotropy", D3DSAMP_MAXANISOTROPY, Kind::Number},
};

// The kind is part of the key because names repeat: "None" is D3DCULL_NONE for Cull but
// D3DTEXF_NONE for Filter.
struct ValueName {
  Kind kind;
  const char* name;
  DWORD value;
};

// Kind::Number has no rows, so its literals must be numeric.
constexpr ValueName kValues[] = {
    {Kind::Blend, "Zero", D3DBLEND_ZERO},           {Kind::Blend, "One", D3DBLEND_ONE},
    {Kind::Blend, "SrcColor", D3DBLEND_SRCCOLOR},   {Kind::Blend, "InvSrcColor", D3DBLEND_INVSRCCOLOR},
    {Kind::Blend, "SrcAlpha", D3DBLEND_SRCALPHA},   {Kind::Blend, "InvSrcAlpha", D3DBLEND_INVSRCALPHA},
    {Kind::Blend, "DestAlpha", D3DBLEND_DESTALPHA}, {Kind::Blend, "InvDestAlpha", D3DBLEND_INVDESTALPHA},
    {Kind::Blend, "DestColor", D3DBLEND_DESTCOLOR}, {Kind::Blend, "InvDestColor", D3DBLEND_INVDESTCOLOR},
    {Kind::BlendOp, "Add", D3DBLENDOP_ADD},         {Kind::BlendOp, "Subtract", D3DBLENDOP_SUBTRACT},
    {Kind::BlendOp, "RevSubtract", D3DBLENDOP_REVSUBTRACT}, {Kind::BlendOp, "Min", D3DBLENDOP_MIN},
    {Kind::BlendOp, "Max", D3DBLENDOP_MAX},         {Kind::Cmp, "Never", D3DCMP_NEVER},
    {Kind::Cmp, "Less", D3DCMP_LESS},               {Kind::Cmp, "Equal", D3DCMP_EQUAL},
    {Kind::Cmp, "LessEqual", D3DCMP_LESSEQUAL},     {Kind::Cmp, "Greater", D3DCMP_GREATER},
    {Kind::Cmp, "NotEqual", D3DCMP_NOTEQUAL},       {Kind::Cmp, "GreaterEqual", D3DCMP_GREATEREQUAL},
    {Kind::Cmp, "Always", D3DCMP_ALWAYS},           {Kind::Cull, "None", D3DCULL_NONE},
    {Kind::Cull, "CW", D3DCULL_CW},                 {Kind::Cull, "CCW", D3DCULL_CCW},
    {Kind::Fill, "Point", D3DFILL_POINT},           {Kind::Fill, "Wireframe", D3DFILL_WIREFRAME},
    {Kind::Fill, "Solid", D3DFILL_SOLID},           {Kind::Address, "Wrap", D3DTADDRESS_WRAP},
    {Kind::Address, "Mirror", D3DTADDRESS_MIRROR},  {Kind::Address, "Clamp", D3DTADDRESS_CLAMP},
    {Kind::Address, "Border", D3DTADDRESS_BORDER},  {Kind::Address, "MirrorOnce", D3DTADDRESS_MIRRORONCE},
    {Kind::Filter, "None", D3DTEXF_NONE},           {Kind::Filter, "Point", D3DTEXF_POINT},
    {Kind::Filter, "Linear", D3DTEXF_LINEAR},       {Kind::Filter, "Anisotropic", D3DTEXF_ANISOTROPIC},
    {Kind::Bool, "true", 1},                        {Kind::Bool, "false", 0},
};

// The first character is enough, since Tokenise starts a number token at a digit or dot. A sign is
// a token of its own and fails the test.
bool IsNumber(const std::string& s) {
  return !s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.');
}

const ValueName* FindValue(Kind kind, const std::string& text) {
  for (const ValueName& v : kValues)
    if (v.kind == kind && SameText(text, v.name)) return &v;
  return nullptr;
}

// Names are tried before numbers: "true" gives 1 for a Bool state, and "0x0F" gives 15 through
// base 0.
DWORD StateValue(Kind kind, const Token& t) {
  if (const ValueName* v = FindValue(kind, t.text)) return v->value;
  if (IsNumber(t.text)) return static_cast<DWORD>(std::strtoul(t.text.c_str(), nullptr, 0));
  throw SyntaxError(t.line, "unknown state value '" + t.text + "'");
}

// ---- Parser ----

struct Parser {
  // ParseEffect fills these members by position, so their order matters. The vector must stay
  // unchanged during parsing, because Peek and Next hand out references into it.
  const std::vector<Token>& t;
  size_t i = 0;
  EffectFile& file;
  std::string& text;
  std::vector<std::tuple<size_t, size_t, std::string>> edits;  // begin, end, replacement

  const Token& Peek(size_t ahead = 0) const {
    // Real tokens have text, so comparisons with this sentinel fail quietly. Loops that wait for a
    // token still end, because Next throws at the end of input.
    static const Token kEnd{"", 0, 0, 0};
    return i + ahead < t.size() ? t[i + ahead] : kEnd;
  }
  int Line() const { return i < t.size() ? t[i].line : (t.empty() ? 1 : t.back().line); }
  const Token& Next() {
    if (i >= t.size()) throw SyntaxError(Line(), "unexpected end of file");
    return t[i++];
  }
  void Expect(const char* s) {
    if (Peek().text != s) throw SyntaxError(Line(), std::string("'") + s + "' expected, not '" + Peek().text + "'");
    ++i;
  }
  bool Accept(const char* s) { return Peek().text == s ? (++i, true) : false; }
  // Skips a bracketed run starting at the opening token.
  void SkipBalanced(const char* open, const char* close) {
    // The body runs once before the test, so the opening token raises depth to 1 and the loop ends
    // at its partner, past any nested pairs.
    int depth = 0;
    do {
      const Token& k = Next();
      if (k.text == open) ++depth;
      if (k.text == close) --depth;
    } while (depth > 0);
  }
  void SkipAnnotations() {
    if (Peek().text == "<") SkipBalanced("<", ">");
  }
  // Replaces the text of tokens first..last-1 (keeping its line breaks).
  void Replace(size_t first, std::string replacement) {
    // Call this only after the closing token is consumed, as the range ends at t[i - 1]. A
    // technique spread over ten lines is replaced by nine line breaks.
    size_t b = t[first].begin, e = t[i - 1].end;
    replacement.append(static_cast<size_t>(std::count(text.begin() + b, text.begin() + e, '\n')), '\n');
    edits.emplace_back(b, e, replacement);
  }

  void Run() {
    while (i < t.size()) {
      const std::string& w = Peek().text;
      if (w == "technique" || w == "technique10") Technique();
      else if (w == "struct") Struct();
      else if (w.rfind("texture", 0) == 0 || w.rfind("Texture", 0) == 0) TextureDecl();
      else if (w.rfind("sampler", 0) == 0 && w != "sampler_state") SamplerDecl();
      else if (w == ";") ++i;
      else Declaration();
    }
    // Token offsets refer to the unedited text, so edits are applied from back to front: a
    // replacement shifts only what follows it, and the earlier offsets stay right.
    std::sort(edits.begin(), edits.end(), [](auto& a, auto& b) { return std::get<0>(a) > std::get<0>(b); });
    for (auto& [b, e, r] : edits) text.replace(b, e - b, r);
    file.shaderText = text;
  }

  // Makes no edit, so struct definitions stay in the shader text.
  void Struct() {
    while (Peek().text != "{") Next();
    SkipBalanced("{", "}");
    Accept(";");
  }

  std::string Semantic() {
    std::string s;
    if (Accept(":")) s = Next().text;
    return s;
  }

  // Records the texture as a parameter without a register and removes the declaration from the
  // shader text. An initial value is skipped.
  void TextureDecl() {
    size_t first = i;
    Next();
    EffectParameter p;
    p.texture = true;
    p.name = Next().text;
    p.semantic = Semantic();
    SkipAnnotations();
    if (Accept("=")) while (Peek().text != ";") Next();
    Expect(";");
    file.parameters.push_back(p);
    Replace(first, "");
  }

  void SamplerDecl() {
    size_t first = i;
    std::string type = Next().text;
    EffectSampler s;
    s.name = Next().text;
    // Units follow declaration order; a register given in the source is read past and replaced.
    // The third sampler, if declared as sampler2D S, becomes "sampler2D S : register(s2);".
    s.unit = static_cast<UINT>(file.samplers.size());
    if (Accept(":")) {
      if (Accept("register")) SkipBalanced("(", ")");
      else Next();
    }
    if (Accept("=")) {
      Expect("sampler_state");
      Expect("{");
      while (!Accept("}")) {
        const Token& key = Next();
        Expect("=");
        if (SameText(key.text, "Texture")) {
          // Takes T, <T> or (T), and demands the closing mark that fits the opening one.
          bool angle = Accept("<"), paren = !angle && Accept("(");
          s.texture = Next().text;
          if (angle) Expect(">");
          if (paren) Expect(")");
        } else {
          const StateName* found = nullptr;
          for (const StateName& n : kSamplerStates)
            if (SameText(key.text, n.name)) found = &n;
          if (!found) throw SyntaxError(key.line, "unknown sampler state '" + key.text + "'");
          s.states.emplace_back(static_cast<D3DSAMPLERSTATETYPE>(found->state), StateValue(found->kind, Next()));
        }
        Expect(";");
      }
    }
    Expect(";");
    file.samplers.push_back(s);
    if (type == "sampler_state" || type == "sampler") type = "sampler";
    Replace(first, type + " " + s.name + " : register(s" + std::to_string(s.unit) + ");");
  }

  // A global: a parameter unless static; a function is skipped whole.
  void Declaration() {
    size_t first = i;
    // Looks ahead without moving i. A brace after a top-level "(" marks a function, whereas
    // "float4 a = {1, 2, 3, 4};" stops the scan at "=" before its brace.
    size_t scan = i;
    int depth = 0;
    bool call = false;
    for (; scan < t.size(); ++scan) {
      const std::string& w = t[scan].text;
      if (w == "(" && depth == 0) call = true;
      if (w == "=" && depth == 0) break;
      if (w == "{") {
        if (call) break;  // a function body
        ++depth;
      }
      if (w == "}") --depth;
      if (w == ";" && depth == 0) break;
    }
    if (scan < t.size() && t[scan].text == "{" && call) {
      i = scan;
      SkipBalanced("{", "}");
      return;
    }
    bool isStatic = false, rowMajor = false;
    for (;;) {
      const std::string& w = Peek().text;
      if (w == "static") isStatic = true;
      else if (w == "row_major") rowMajor = true;
      else if (w != "uniform" && w != "extern" && w != "shared" && w != "const" && w != "column_major" && w != "volatile")
        break;
      ++i;
    }
    // A static is no parameter, so it gets no register and its text stays as written.
    if (isStatic) {
      while (Peek().text != ";") {
        if (Peek().text == "{") SkipBalanced("{", "}");
        else Next();
      }
      Expect(";");
      return;
    }
    const Token& type = Next();
    EffectParameter p;
    p.name = Next().text;
    if (!Shape(type.text, &p)) throw SyntaxError(type.line, "unknown parameter type '" + type.text + "'");
    p.rowMajor = rowMajor;
    if (Accept("[")) {
      const Token& size = Next();
      unsigned long n = std::strtoul(size.text.c_str(), nullptr, 0);
      // Only a literal from 1 to 256 passes.
      if (!IsNumber(size.text) || n == 0 || n > 256) throw SyntaxError(size.line, "bad array size '" + size.text + "'");
      p.elements = static_cast<UINT>(n);
      Expect("]");
    }
    p.semantic = Semantic();
    SkipAnnotations();
    if (Accept("=")) {
      // Values are flattened in source order, so "{{1, 2}, {3, 4}}" gives 1, 2, 3, 4. The depth
      // count keeps the loop going until the ";" outside all brackets.
      int d = 0;
      while (d > 0 || Peek().text != ";") {
        const Token& k = Next();
        if (k.text == "{" || k.text == "(") ++d;
        if (k.text == "}" || k.text == ")") --d;
        if (k.text == "true" || k.text == "false") p.initial.push_back(k.text == "true");
        else if (IsNumber(k.text))
          p.initial.push_back(platform::ReadDouble(k.text.c_str()) * (t[i - 2].text == "-" ? -1 : 1));
      }
    }
    Expect(";");
    bool isInt = type.text.rfind("int", 0) == 0, isBool = type.text.rfind("bool", 0) == 0;
    p.set = isInt ? RegisterSet::Int : isBool ? RegisterSet::Bool : RegisterSet::Float;
    // An i register holds an int4 and a b register one bool.
    if ((isInt || isBool) && (p.rows > 1 || (isBool && p.columns > 1)))
      throw SyntaxError(type.line, "'" + type.text + "' parameters are not taken");
    // A matrix takes one register per column, or per row when row_major: float4x3 needs 3 or 4,
    // and float4x4 x[10] needs 40. A scalar or vector takes a whole register per element.
    p.registers = p.elements * (p.rows > 1 ? (rowMajor ? p.rows : p.columns) : 1);
    // A reference, so the addition below advances the right counter. The three register sets are
    // numbered independently, in declaration order.
    UINT& used = isInt ? file.intRegisterCount : isBool ? file.boolRegisterCount : file.registerCount;
    p.firstRegister = used;
    used += p.registers;
    if (used > (isInt || isBool ? 16u : 256u))
      throw SyntaxError(type.line, "'" + p.name + "' does not fit in the " +
                                       (isInt ? "16 int" : isBool ? "16 bool" : "256 float") + " registers");
    // Semantic, annotations and initial value are left out of the new text; the semantic and the
    // values live on in p. With four float registers used, "float4x4 World : WORLD;" becomes
    // "float4x4 World : register(c4);".
    std::string decl = (rowMajor ? "row_major " : "") + type.text + " " + p.name +
                       (p.elements > 1 ? "[" + std::to_string(p.elements) + "]" : "") + " : register(" +
                       (isInt ? "i" : isBool ? "b" : "c") + std::to_string(p.firstRegister) + ");";
    file.parameters.push_back(p);
    Replace(first, decl);
  }

  // "float4x3" sets 4 rows and 3 columns, "float3" sets columns only, and "float" leaves p's shape
  // as it was. Sizes outside 1 to 4 give false, which Declaration reports.
  static bool Shape(const std::string& type, EffectParameter* p) {
    for (const char* base : {"float", "half", "int", "bool", "double"}) {
      size_t n = std::strlen(base);
      if (type.compare(0, n, base) != 0) continue;
      std::string rest = type.substr(n);
      if (rest.empty()) return true;
      if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') return p->columns = rest[0] - '0', true;
      if (rest.size() == 3 && rest[1] == 'x' && rest[0] >= '1' && rest[0] <= '4' && rest[2] >= '1' && rest[2] <= '4')
        return p->rows = rest[0] - '0', p->columns = rest[2] - '0', true;
    }
    return false;
  }

  // Both names are optional. The block is cut from the shader text once its passes are stored.
  void Technique() {
    size_t first = i;
    Next();
    EffectTechnique tech;
    if (Peek().text != "{" && Peek().text != "<") tech.name = Next().text;
    SkipAnnotations();
    Expect("{");
    while (!Accept("}")) {
      Expect("pass");
      EffectPass pass;
      if (Peek().text != "{" && Peek().text != "<") pass.name = Next().text;
      SkipAnnotations();
      Expect("{");
      while (!Accept("}")) Assignment(&pass);
      tech.passes.push_back(pass);
    }
    file.techniques.push_back(tech);
    Replace(first, "");
  }

  void Assignment(EffectPass* pass) {
    const Token& key = Next();
    if (Accept("[")) {
      // An index on the key is accepted and dropped.
      Next();
      Expect("]");
    }
    Expect("=");
    if (SameText(key.text, "VertexShader") || SameText(key.text, "PixelShader")) {
      EffectShader shader;
      // "compile vs_2_0 Main()" stores the profile and the function, and skips the arguments. With
      // null, the pass gets a default-constructed EffectShader.
      if (Accept("compile")) {
        shader.profile = Next().text;
        shader.function = Next().text;
        if (Peek().text == "(") SkipBalanced("(", ")");
      } else if (!SameText(Next().text, "null")) {
        throw SyntaxError(key.line, "shaders are bound with compile");
      }
      (SameText(key.text, "VertexShader") ? pass->vertexShader : pass->pixelShader) = shader;
    } else {
      const StateName* found = nullptr;
      for (const StateName& n : kRenderStates)
        if (SameText(key.text, n.name)) found = &n;
      if (!found) throw SyntaxError(key.line, "unknown state '" + key.text + "'");
      auto state = static_cast<D3DRENDERSTATETYPE>(found->state);
      // A value is a literal or a parameter, named bare, in <> or in ().
      bool angle = Accept("<"), paren = !angle && Accept("(");
      const Token& value = Next();
      if (angle) Expect(">");
      if (paren) Expect(")");
      // Looked up at once, so a parameter has to be declared above the technique that uses it.
      size_t parameter = Parameter(value.text);
      // A literal wins over a parameter of the same name unless <> is used. A bare unknown word
      // goes on to StateValue, which reports it.
      bool literal = FindValue(found->kind, value.text) || IsNumber(value.text);
      if (parameter != kNone && (angle || !literal))
        pass->parameterStates.emplace_back(state, parameter);
      else if (!angle)
        pass->states.emplace_back(state, StateValue(found->kind, value));
      else
        throw SyntaxError(value.line, "no numeric parameter '" + value.text + "'");
    }
    Expect(";");
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);
  // The index of the numeric parameter so named, kNone when there is none.
  size_t Parameter(const std::string& name) const {
    // The index counts textures too, because it addresses file.parameters directly.
    for (size_t k = 0; k < file.parameters.size(); ++k)
      if (!file.parameters[k].texture && file.parameters[k].name == name) return k;
    return kNone;
  }
};

}  // namespace

// Expects an empty EffectFile: entries are appended, and sampler units and registers continue from
// what it already holds. On failure the file may be partly filled, and errors is written only
// then. Exceptions other than SyntaxError pass through to the caller.
bool ParseEffect(const std::string& source, const D3DXMACRO* defines, EffectFile* file, std::string* errors) {
  try {
    std::string text = Preprocess(source, defines);
    std::vector<Token> tokens = Tokenise(text);
    // The parser edits this same text through a reference, so it must be the very string the
    // tokens were cut from.
    Parser parser{tokens, 0, *file, text, {}};
    parser.Run();
    if (file->techniques.empty()) throw SyntaxError(parser.Line(), "no technique");
    return true;
  } catch (const SyntaxError& e) {
    *errors = "memory(" + std::to_string(e.line) + "): error: " + e.what() + "\n";
    return false;
  }
}

}  // namespace platform::d3dx
