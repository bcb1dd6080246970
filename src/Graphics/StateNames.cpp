/*
 * Turns the text names of Direct3D 9 states and their values into the DWORDs the device calls
 * take. A caller first looks up a state by name with one of the Find functions, then passes that
 * state and the value's text to the matching Parse function, which picks the state's rule from a
 * table and reads the text by it. Failure is told only through expected: the functions return 0,
 * which is also a valid value, and append what would have been accepted. So expected should be
 * empty before a call and checked after it. The tables are built on first use and not changed
 * afterwards.
 */
#include "Graphics/StateNames.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// How a state's value text is read; ParseValue has one branch for each kind.
enum class Kind { kNames, kNumber, kFloat, kBoolean, kTexCoordIndex };

struct ValueRule {
  Kind kind;
  // Must be set for kNames and kTexCoordIndex, which dereference it unchecked; the other kinds
  // ignore it. It is not owned, so it has to point to a table that lives as long as the rule, such
  // as the static ones below.
  const NameTable* pNames = nullptr;
};

// Builds the list of accepted names for an error text, in the table's own iteration order.
std::string JoinNames(const NameTable& table) {
  std::string text;
  for (const auto& [name, value] : table) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// "%i" as the C library reads it, kept modulo 2^32; then "0x%x".
bool ReadNumber(const std::string& text, DWORD& value) {
  // The prefix sets the base: "10" is 10, "0x10" is 16 and "010" is 8. The wide type lets
  // "0xFFFFFFFF" through whole, and "-1" ends up as the same DWORD. Text after the number is
  // ignored, so "12abc" reads as 12.
  long long n = 0;
  if (std::sscanf(text.c_str(), "%lli", &n) == 1) {
    value = static_cast<DWORD>(n);
    return true;
  }
  unsigned long long u = 0;
  if (std::sscanf(text.c_str(), "0x%llx", &u) == 1) {
    value = static_cast<DWORD>(u);
    return true;
  }
  return false;
}

// Reads text by the given rule. On failure it appends to expected and returns 0, and it leaves
// expected alone on success, which is what lets callers tell a real 0 from an error.
DWORD ParseValue(const ValueRule& rule, const std::string& text, std::string& expected) {
  DWORD value = 0;
  switch (rule.kind) {
    case Kind::kNames:
      // Names only: a plain number such as "2" is not accepted for these states, even where it is
      // the value of a name.
      return FindInNameTable(*rule.pNames, text, expected);
    case Kind::kNumber:
      if (ReadNumber(text, value)) return value;
      expected += "dec or hex number";
      return 0;
    case Kind::kFloat: {
      float f = 0;
      if (std::sscanf(text.c_str(), "%f", &f) == 1) {
        // Direct3D 9 takes float states as a DWORD with the same bits, so the value is copied and
        // not converted: "1.0" gives 0x3F800000, not 1.
        std::memcpy(&value, &f, sizeof value);
        return value;
      }
      expected += "float number";
      return 0;
    }
    case Kind::kBoolean:
      // Only the two words count, in either case; "0" and "1" are refused.
      if (!strcasecmp(text.c_str(), "FALSE")) return 0;
      if (!strcasecmp(text.c_str(), "TRUE")) return 1;
      expected += "TRUE or FALSE";
      return 0;
    case Kind::kTexCoordIndex: {
      if (ReadNumber(text, value)) return value;
      // Collected apart from expected, which may already hold text from the caller; an empty names
      // after the lookup means the name was found.
      std::string names;
      value = FindInNameTable(*rule.pNames, text, names);
      if (names.empty()) return value;
      expected += "Dec or Hex number or " + names;
      return 0;
    }
  }
  return 0;
}

// --- value vocabularies ---

const NameTable& TextureOps() {
  // Keys in this and the other tables must be upper case, because FindInNameTable raises the text
  // before it searches. The values are those of D3DTEXTUREOP.
  static const NameTable t = {
      {"DISABLE", 1}, {"SELECTARG1", 2}, {"SELECTARG2", 3}, {"MODULATE", 4}, {"MODULATE2X", 5},
      {"MODULATE4X", 6}, {"ADD", 7}, {"ADDSIGNED", 8}, {"ADDSIGNED2X", 9}, {"SUBTRACT", 10},
      {"ADDSMOOTH", 11}, {"BLENDDIFFUSEALPHA", 12}, {"BLENDTEXTUREALPHA", 13}, {"BLENDFACTORALPHA", 14},
      {"BLENDTEXTUREALPHAPM", 15}, {"BLENDCURRENTALPHA", 16}, {"PREMODULATE", 17},
      {"MODULATEALPHAADDCOLOR", 18}, {"MODULATECOLORADDALPHA", 19}, {"MODULATEINVALPHAADDCOLOR", 20},
      {"MODULATEINVCOLORADDALPHA", 21}, {"BUMPENVMAP", 22}, {"BUMPENVMAPLUMINANCE", 23},
      {"DOTPRODUCT3", 24}, {"MULTIPLYADD", 25}, {"LERP", 26}};
  return t;
}

const NameTable& TextureArgs() {
  // The text must equal one entry, so an argument with a modifier, such as "TEXTURE|COMPLEMENT",
  // is not found.
  static const NameTable t = {{"CURRENT", 1}, {"DIFFUSE", 0}, {"SELECTMASK", 15}, {"SPECULAR", 4},
                              {"TEMP", 5},    {"TEXTURE", 2}, {"TFACTOR", 3}};
  return t;
}

const NameTable& TexCoordIndexNames() {
  // These flags fill the upper 16 bits and leave the coordinate set in the lower 16 at 0. Another
  // set has to be written as a number: camera space normal with set 1 is 0x10001.
  static const NameTable t = {
      {"CAMERASPACENORMAL", 0x10000}, {"CAMERASPACEPOSITION", 0x20000}, {"CAMERASPACEREFLECTIONVECTOR", 0x30000}};
  return t;
}

const NameTable& TextureTransformFlags() {
  // Combinations are entries of their own because the text is never split at the bar:
  // "COUNT2|PROJECTED" is 2 + 256 = 258. Turned round, or with spaces, it is not found.
  static const NameTable t = {{"DISABLE", 0},  {"COUNT1", 1},  {"COUNT2", 2},
                              {"COUNT3", 3},   {"COUNT4", 4},  {"PROJECTED", 256},
                              {"COUNT1|PROJECTED", 257},      {"COUNT2|PROJECTED", 258},
                              {"COUNT3|PROJECTED", 259},      {"COUNT4|PROJECTED", 260}};
  return t;
}

const NameTable& AddressModes() {
  static const NameTable t = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
  return t;
}

const NameTable& Filters() {
  static const NameTable t = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}};
  return t;
}

const NameTable& ZBufferTypes() {
  // ZENABLE uses this table and not the boolean rule because it has the third value USEW.
  static const NameTable t = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
  return t;
}

const NameTable& FillModes() {
  static const NameTable t = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
  return t;
}

const NameTable& ShadeModes() {
  static const NameTable t = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
  return t;
}

const NameTable& Blends() {
  static const NameTable t = {{"ZERO", 1},          {"ONE", 2},           {"SRCCOLOR", 3},     {"INVSRCCOLOR", 4},
                              {"SRCALPHA", 5},      {"INVSRCALPHA", 6},   {"DESTALPHA", 7},    {"INVDESTALPHA", 8},
                              {"DESTCOLOR", 9},     {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12},
                              {"BOTHINVSRCALPHA", 13}};
  return t;
}

const NameTable& CullModes() {
  static const NameTable t = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
  return t;
}

const NameTable& CompareFuncs() {
  static const NameTable t = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                              {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
  return t;
}

const NameTable& FogModes() {
  // Serves both FOGTABLEMODE and FOGVERTEXMODE.
  static const NameTable t = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
  return t;
}

const NameTable& StencilOps() {
  static const NameTable t = {{"KEEP", 1},    {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
                              {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
  return t;
}

const NameTable& MaterialSources() {
  static const NameTable t = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
  return t;
}

const NameTable& VertexBlends() {
  // Some names start with a digit. That works because the kNames rule never tries to read a
  // number, so "1weights" is looked up whole.
  static const NameTable t = {{"DISABLE", 0}, {"1WEIGHTS", 1},  {"2WEIGHTS", 2},
                              {"3WEIGHTS", 3}, {"TWEENING", 255}, {"0WEIGHTS", 256}};
  return t;
}

const NameTable& PatchEdgeStyles() {
  static const NameTable t = {{"DISCRETE", 0}, {"CONTINUOUS", 1}};
  return t;
}

const NameTable& DebugMonitorTokens() {
  // ENABLE is 0 here, the reverse of the boolean states. An unknown word returns 0 too, so only
  // expected tells the two apart.
  static const NameTable t = {{"ENABLE", 0}, {"DISABLE", 1}};
  return t;
}

const NameTable& BlendOps() {
  static const NameTable t = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
  return t;
}

// --- states: name to value, and each state's value rule ---

struct StateTable {
  // State name to state number, used by the Find functions.
  NameTable names;
  // State number to value rule, used by the Parse functions.
  std::map<DWORD, ValueRule> rules;
  // Fills both maps together, so that a state found by name also has a rule. Adding a second name
  // for the same number keeps both names but replaces the rule for both.
  void Add(const char* name, DWORD value, ValueRule rule) {
    names[name] = value;
    rules[value] = rule;
  }
};

const StateTable& TextureStageStates() {
  static const StateTable t = [] {
    StateTable s;
    // The rules store the addresses of the function-local static tables, which outlive this lambda
    // and its local copies.
    const ValueRule ops{Kind::kNames, &TextureOps()}, args{Kind::kNames, &TextureArgs()}, f{Kind::kFloat};
    s.Add("COLOROP", D3DTSS_COLOROP, ops);
    s.Add("ALPHAOP", D3DTSS_ALPHAOP, ops);
    s.Add("COLORARG0", D3DTSS_COLORARG0, args);
    s.Add("COLORARG1", D3DTSS_COLORARG1, args);
    s.Add("COLORARG2", D3DTSS_COLORARG2, args);
    s.Add("ALPHAARG0", D3DTSS_ALPHAARG0, args);
    s.Add("ALPHAARG1", D3DTSS_ALPHAARG1, args);
    s.Add("ALPHAARG2", D3DTSS_ALPHAARG2, args);
    s.Add("RESULTARG", D3DTSS_RESULTARG, args);
    s.Add("BUMPENVMAT00", D3DTSS_BUMPENVMAT00, f);
    s.Add("BUMPENVMAT01", D3DTSS_BUMPENVMAT01, f);
    s.Add("BUMPENVMAT10", D3DTSS_BUMPENVMAT10, f);
    s.Add("BUMPENVMAT11", D3DTSS_BUMPENVMAT11, f);
    s.Add("BUMPENVLSCALE", D3DTSS_BUMPENVLSCALE, f);
    s.Add("BUMPENVLOFFSET", D3DTSS_BUMPENVLOFFSET, f);
    // The one state that takes either a number or a name.
    s.Add("TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX, {Kind::kTexCoordIndex, &TexCoordIndexNames()});
    s.Add("TEXTURETRANSFORMFLAGS", D3DTSS_TEXTURETRANSFORMFLAGS, {Kind::kNames, &TextureTransformFlags()});
    return s;
  }();
  return t;
}

const StateTable& SamplerStates() {
  static const StateTable t = [] {
    StateTable s;
    const ValueRule address{Kind::kNames, &AddressModes()}, filter{Kind::kNames, &Filters()}, n{Kind::kNumber};
    s.Add("ADDRESSU", D3DSAMP_ADDRESSU, address);
    s.Add("ADDRESSV", D3DSAMP_ADDRESSV, address);
    s.Add("ADDRESSW", D3DSAMP_ADDRESSW, address);
    // Colours are given as numbers, so an opaque red border is written 0xFFFF0000.
    s.Add("BORDERCOLOR", D3DSAMP_BORDERCOLOR, n);
    s.Add("MAGFILTER", D3DSAMP_MAGFILTER, filter);
    s.Add("MINFILTER", D3DSAMP_MINFILTER, filter);
    s.Add("MIPFILTER", D3DSAMP_MIPFILTER, filter);
    // A number rule would store the wrong bits here: a bias of "-1" has to become 0xBF800000, the
    // bits of -1.0.
    s.Add("MIPMAPLODBIAS", D3DSAMP_MIPMAPLODBIAS, {Kind::kFloat});
    s.Add("MAXMIPLEVEL", D3DSAMP_MAXMIPLEVEL, n);
    s.Add("MAXANISOTROPY", D3DSAMP_MAXANISOTROPY, n);
    return s;
  }();
  return t;
}

const StateTable& RenderStates() {
  static const StateTable t = [] {
    StateTable s;
    const ValueRule b{Kind::kBoolean}, f{Kind::kFloat}, n{Kind::kNumber};
    // Keeps the address of its argument, so pass only the static tables; a temporary would leave
    // the rule pointing at a dead object.
    auto names = [](const NameTable& table) { return ValueRule{Kind::kNames, &table}; };
    s.Add("ZENABLE", D3DRS_ZENABLE, names(ZBufferTypes()));
    s.Add("FILLMODE", D3DRS_FILLMODE, names(FillModes()));
    s.Add("SHADEMODE", D3DRS_SHADEMODE, names(ShadeModes()));
    s.Add("ZWRITEENABLE", D3DRS_ZWRITEENABLE, b);
    s.Add("ALPHATESTENABLE", D3DRS_ALPHATESTENABLE, b);
    s.Add("LASTPIXEL", D3DRS_LASTPIXEL, b);
    s.Add("SRCBLEND", D3DRS_SRCBLEND, names(Blends()));
    s.Add("DESTBLEND", D3DRS_DESTBLEND, names(Blends()));
    s.Add("CULLMODE", D3DRS_CULLMODE, names(CullModes()));
    s.Add("ZFUNC", D3DRS_ZFUNC, names(CompareFuncs()));
    s.Add("ALPHAREF", D3DRS_ALPHAREF, n);
    s.Add("ALPHAFUNC", D3DRS_ALPHAFUNC, names(CompareFuncs()));
    s.Add("DITHERENABLE", D3DRS_DITHERENABLE, b);
    s.Add("ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE, b);
    s.Add("FOGENABLE", D3DRS_FOGENABLE, b);
    s.Add("SPECULARENABLE", D3DRS_SPECULARENABLE, b);
    s.Add("FOGCOLOR", D3DRS_FOGCOLOR, n);
    s.Add("FOGTABLEMODE", D3DRS_FOGTABLEMODE, names(FogModes()));
    s.Add("FOGSTART", D3DRS_FOGSTART, f);
    s.Add("FOGEND", D3DRS_FOGEND, f);
    s.Add("FOGDENSITY", D3DRS_FOGDENSITY, f);
    s.Add("RANGEFOGENABLE", D3DRS_RANGEFOGENABLE, b);
    s.Add("STENCILENABLE", D3DRS_STENCILENABLE, b);
    s.Add("STENCILFAIL", D3DRS_STENCILFAIL, names(StencilOps()));
    s.Add("STENCILZFAIL", D3DRS_STENCILZFAIL, names(StencilOps()));
    s.Add("STENCILPASS", D3DRS_STENCILPASS, names(StencilOps()));
    s.Add("STENCILFUNC", D3DRS_STENCILFUNC, names(CompareFuncs()));
    s.Add("STENCILREF", D3DRS_STENCILREF, n);
    s.Add("STENCILMASK", D3DRS_STENCILMASK, n);
    s.Add("STENCILWRITEMASK", D3DRS_STENCILWRITEMASK, n);
    s.Add("TEXTUREFACTOR", D3DRS_TEXTUREFACTOR, n);
    const char* wraps[] = {"WRAP0", "WRAP1", "WRAP2", "WRAP3", "WRAP4", "WRAP5", "WRAP6", "WRAP7"};
    // Relies on D3DRS_WRAP0 to D3DRS_WRAP7 being consecutive, so "WRAP3" maps to D3DRS_WRAP0 + 3.
    // The later wrap states are numbered elsewhere and are not covered.
    for (DWORD i = 0; i < 8; ++i) s.Add(wraps[i], D3DRS_WRAP0 + i, n);
    s.Add("CLIPPING", D3DRS_CLIPPING, b);
    s.Add("LIGHTING", D3DRS_LIGHTING, b);
    s.Add("AMBIENT", D3DRS_AMBIENT, n);
    s.Add("FOGVERTEXMODE", D3DRS_FOGVERTEXMODE, names(FogModes()));
    s.Add("COLORVERTEX", D3DRS_COLORVERTEX, b);
    s.Add("LOCALVIEWER", D3DRS_LOCALVIEWER, b);
    s.Add("NORMALIZENORMALS", D3DRS_NORMALIZENORMALS, b);
    s.Add("DIFFUSEMATERIALSOURCE", D3DRS_DIFFUSEMATERIALSOURCE, names(MaterialSources()));
    s.Add("SPECULARMATERIALSOURCE", D3DRS_SPECULARMATERIALSOURCE, names(MaterialSources()));
    s.Add("AMBIENTMATERIALSOURCE", D3DRS_AMBIENTMATERIALSOURCE, names(MaterialSources()));
    s.Add("EMISSIVEMATERIALSOURCE", D3DRS_EMISSIVEMATERIALSOURCE, names(MaterialSources()));
    s.Add("VERTEXBLEND", D3DRS_VERTEXBLEND, names(VertexBlends()));
    s.Add("CLIPPLANEENABLE", D3DRS_CLIPPLANEENABLE, n);
    s.Add("POINTSIZE", D3DRS_POINTSIZE, f);
    // The text names drop the underscore of the Direct3D constant, here and in the point scale
    // states; "POINTSIZE_MIN" is not found.
    s.Add("POINTSIZEMIN", D3DRS_POINTSIZE_MIN, f);
    s.Add("POINTSPRITEENABLE", D3DRS_POINTSPRITEENABLE, b);
    s.Add("POINTSCALEENABLE", D3DRS_POINTSCALEENABLE, b);
    s.Add("POINTSCALEA", D3DRS_POINTSCALE_A, f);
    s.Add("POINTSCALEB", D3DRS_POINTSCALE_B, f);
    s.Add("POINTSCALEC", D3DRS_POINTSCALE_C, f);
    s.Add("MULTISAMPLEANTIALIAS", D3DRS_MULTISAMPLEANTIALIAS, b);
    s.Add("MULTISAMPLEMASK", D3DRS_MULTISAMPLEMASK, n);
    s.Add("PATCHEDGESTYLE", D3DRS_PATCHEDGESTYLE, names(PatchEdgeStyles()));
    s.Add("DEBUGMONITORTOKEN", D3DRS_DEBUGMONITORTOKEN, names(DebugMonitorTokens()));
    s.Add("POINTSIZEMAX", D3DRS_POINTSIZE_MAX, f);
    s.Add("INDEXEDVERTEXBLENDENABLE", D3DRS_INDEXEDVERTEXBLENDENABLE, b);
    // A bit mask given as a number: red 1, green 2, blue 4 and alpha 8, so 7 writes colour without
    // alpha.
    s.Add("COLORWRITEENABLE", D3DRS_COLORWRITEENABLE, n);
    s.Add("TWEENFACTOR", D3DRS_TWEENFACTOR, f);
    s.Add("BLENDOP", D3DRS_BLENDOP, names(BlendOps()));
    s.Add("DEPTHBIAS", D3DRS_DEPTHBIAS, f);
    return s;
  }();
  return t;
}

// A plain name table, since transforms take matrices and have no value text to parse. World
// matrices have no entry, so "WORLD" is reported as unknown.
const NameTable& Transforms() {
  static const NameTable t = {{"VIEW", 2},      {"PROJECTION", 3}, {"TEXTURE0", 16}, {"TEXTURE1", 17},
                              {"TEXTURE2", 18}, {"TEXTURE3", 19},  {"TEXTURE4", 20}, {"TEXTURE5", 21},
                              {"TEXTURE6", 22}, {"TEXTURE7", 23}};
  return t;
}

DWORD ParseStateValue(const StateTable& table, DWORD state, const std::string& text, std::string& expected) {
  // A state without a rule, such as D3DRS_SCISSORTESTENABLE, is refused here. 0 is in none of the
  // tables either, so passing on the result of a failed name lookup adds a second message to
  // expected.
  auto rule = table.rules.find(state);
  if (rule == table.rules.end()) {
    expected += "a state of the table";
    return 0;
  }
  return ParseValue(rule->second, text, expected);
}

}  // namespace

// Matches the whole text without regard to ASCII case. Nothing is trimmed, so " CW" with a leading
// space fails.
DWORD FindInNameTable(const NameTable& table, const std::string& text, std::string& expected) {
  std::string upper = text;
  // Done by hand so that the result does not depend on the C locale.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto found = table.find(upper);
  if (found != table.end()) return found->second;
  // Appends rather than assigns, so text the caller has put in front stays.
  expected += JoinNames(table);
  return 0;
}

// The result is a D3DTEXTURESTAGESTATETYPE as a DWORD, to be cast for ParseTextureStageValue:
// "colorop" gives D3DTSS_COLOROP.
DWORD FindTextureStageState(const std::string& text, std::string& expected) {
  return FindInNameTable(TextureStageStates().names, text, expected);
}

DWORD FindSamplerState(const std::string& text, std::string& expected) {
  return FindInNameTable(SamplerStates().names, text, expected);
}

// State numbers overlap between the three tables, so a result from here belongs only with
// ParseRenderStateValue.
DWORD FindRenderState(const std::string& text, std::string& expected) {
  return FindInNameTable(RenderStates().names, text, expected);
}

DWORD FindTransform(const std::string& text, std::string& expected) {
  return FindInNameTable(Transforms(), text, expected);
}

// For D3DTSS_COLOROP the text "modulate" goes through the names rule and gives 4.
DWORD ParseTextureStageValue(D3DTEXTURESTAGESTATETYPE state, const std::string& text, std::string& expected) {
  return ParseStateValue(TextureStageStates(), state, text, expected);
}

// For D3DSAMP_MAGFILTER, "linear" gives 2; for D3DSAMP_MAXANISOTROPY, the number rule reads "4" as
// 4.
DWORD ParseSamplerValue(D3DSAMPLERSTATETYPE state, const std::string& text, std::string& expected) {
  return ParseStateValue(SamplerStates(), state, text, expected);
}

// For D3DRS_CULLMODE, "ccw" gives 3; "back" gives 0 and appends the names of the cull table to
// expected.
DWORD ParseRenderStateValue(D3DRENDERSTATETYPE state, const std::string& text, std::string& expected) {
  return ParseStateValue(RenderStates(), state, text, expected);
}
