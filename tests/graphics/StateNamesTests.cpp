// State and value names of effect definitions: values and the expected texts of failed lookups.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "Graphics/StateNames.h"

namespace {

// Copies the float's bit pattern instead of converting its value, because float states are handed
// over as raw bits inside a DWORD. A plain cast would turn 0.5 into 0, whereas this gives
// 0x3F000000. The memcpy avoids reading a float through a DWORD pointer, which the language does
// not allow.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, sizeof d);
  return d;
}

// Takes the list by value so that the sort works on a copy and the caller's order stays. The
// separator goes in front of every name but the first, so an empty list gives an empty text.
std::string Join(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// Written unsorted, so it has to go through Join before it is compared with the text of a failed
// lookup, which lists the names alphabetically. A render state added to the lookup needs its name
// here and a new count in the size check at the end of the test.
const std::vector<std::string> kRenderStateNames = {
    "ZENABLE", "FILLMODE", "SHADEMODE", "ZWRITEENABLE", "ALPHATESTENABLE", "LASTPIXEL", "SRCBLEND", "DESTBLEND",
    "CULLMODE", "ZFUNC", "ALPHAREF", "ALPHAFUNC", "DITHERENABLE", "ALPHABLENDENABLE", "FOGENABLE", "SPECULARENABLE",
    "FOGCOLOR", "FOGTABLEMODE", "FOGSTART", "FOGEND", "FOGDENSITY", "DEPTHBIAS", "RANGEFOGENABLE", "STENCILENABLE",
    "STENCILFAIL", "STENCILZFAIL", "STENCILPASS", "STENCILFUNC", "STENCILREF", "STENCILMASK", "STENCILWRITEMASK",
    "TEXTUREFACTOR", "WRAP0", "WRAP1", "WRAP2", "WRAP3", "WRAP4", "WRAP5", "WRAP6", "WRAP7", "CLIPPING", "LIGHTING",
    "AMBIENT", "FOGVERTEXMODE", "COLORVERTEX", "LOCALVIEWER", "NORMALIZENORMALS", "DIFFUSEMATERIALSOURCE",
    "SPECULARMATERIALSOURCE", "AMBIENTMATERIALSOURCE", "EMISSIVEMATERIALSOURCE", "VERTEXBLEND", "CLIPPLANEENABLE",
    "POINTSIZE", "POINTSIZEMIN", "POINTSPRITEENABLE", "POINTSCALEENABLE", "POINTSCALEA", "POINTSCALEB",
    "POINTSCALEC", "MULTISAMPLEANTIALIAS", "MULTISAMPLEMASK", "PATCHEDGESTYLE", "DEBUGMONITORTOKEN", "POINTSIZEMAX",
    "INDEXEDVERTEXBLENDENABLE", "COLORWRITEENABLE", "TWEENFACTOR", "BLENDOP"};

// Compared as it stands, without Join, so the names must be kept in alphabetical order with
// exactly one comma and one blank between them.
const char* kStageStates =
    "ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, BUMPENVMAT01, "
    "BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, RESULTARG, TEXCOORDINDEX, "
    "TEXTURETRANSFORMFLAGS";

using Lookup = std::function<DWORD(std::string&)>;

// Builds a lookup that runs later, when the table is walked. It first turns the state name into
// its number, then parses the value for that state. Only the second step writes to the caller's
// text; a misspelt state name here would be parsed as state 0 and show up merely as a wrong row.
// The lambda copies the pointers, not the characters, so pass string literals.
Lookup Stage(const char* state, const char* value) {
  return [=](std::string& expected) {
    std::string ignored;
    auto s = static_cast<D3DTEXTURESTAGESTATETYPE>(FindTextureStageState(state, ignored));
    return ParseTextureStageValue(s, value, expected);
  };
}
// Same two steps for render states. The state decides how the value is read: the rows show floats
// for DepthBias, whole numbers for TextureFactor, TRUE or FALSE for AlphaBlendEnable and a set of
// names for ZEnable.
Lookup Render(const char* state, const char* value) {
  return [=](std::string& expected) {
    std::string ignored;
    auto s = static_cast<D3DRENDERSTATETYPE>(FindRenderState(state, ignored));
    return ParseRenderStateValue(s, value, expected);
  };
}
// Same two steps for sampler states, with filter and address names, a float for MipMapLodBias and
// whole numbers for MaxAnisotropy.
Lookup Sampler(const char* state, const char* value) {
  return [=](std::string& expected) {
    std::string ignored;
    auto s = static_cast<D3DSAMPLERSTATETYPE>(FindSamplerState(state, ignored));
    return ParseSamplerValue(s, value, expected);
  };
}

// Each row checks the returned number together with the text. Both are needed because 0 is
// ambiguous: AlphaBlendEnable "false" gives 0 with an empty text, while AlphaBlendEnable "1" gives
// 0 with the accepted values listed.
TEST(StateNames, ValuesAndExpectedTexts) {
  struct Case {
    const char* what;
    Lookup lookup;
    // Float states are compared as bit patterns through Bits, so the match is exact and has no
    // tolerance.
    DWORD value;
    // Empty when the lookup is to succeed, otherwise the full text, compared character by
    // character.
    std::string expected;
  };
  const std::string tci = "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR";
  // Numbers follow C rules: "010" is octal and gives 8, "0x1" is hexadecimal, and "2abc" stops at
  // the first character that is no digit and gives 2. Letter case is ignored but blanks are not,
  // so "Count3 | Projected" fails where "Count3|Projected" gives 3 + 256 = 259.
  const Case cases[] = {
      {"ColorOp", [](std::string& e) { return FindTextureStageState("ColorOp", e); }, 1, ""},
      {"COLOROP", [](std::string& e) { return FindTextureStageState("COLOROP", e); }, 1, ""},
      {"colorop", [](std::string& e) { return FindTextureStageState("colorop", e); }, 1, ""},
      {"Color Op", [](std::string& e) { return FindTextureStageState("Color Op", e); }, 0, kStageStates},
      {"leading blank", [](std::string& e) { return FindTextureStageState(" ColorOp", e); }, 0, kStageStates},
      {"Modulate2x", Stage("ColorOp", "Modulate2x"), 5, ""},
      {"Modulate2X", Stage("ColorOp", "Modulate2X"), 5, ""},
      {"underscore dropped", Stage("ColorOp", "ModulateAlphaAddColor"), 18, ""},
      {"SelectMask", Stage("ColorArg1", "SelectMask"), 15, ""},
      {"no CONSTANT argument", Stage("ColorArg1", "Constant"), 0,
       "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR"},
      {"index 1", Stage("TexCoordIndex", "1"), 1, ""},
      {"index 0x1", Stage("TexCoordIndex", "0x1"), 1, ""},
      {"index 01", Stage("TexCoordIndex", "01"), 1, ""},
      {"index 010 octal", Stage("TexCoordIndex", "010"), 8, ""},
      {"index 2abc", Stage("TexCoordIndex", "2abc"), 2, ""},
      {"CameraSpaceReflectionVector", Stage("TexCoordIndex", "CameraSpaceReflectionVector"), 196608, ""},
      {"SphereMap", Stage("TexCoordIndex", "SphereMap"), 0, tci},
      {"Count3|Projected", Stage("TextureTransformFlags", "Count3|Projected"), 259, ""},
      {"Count3 | Projected", Stage("TextureTransformFlags", "Count3 | Projected"), 0,
       "COUNT1, COUNT1|PROJECTED, COUNT2, COUNT2|PROJECTED, COUNT3, COUNT3|PROJECTED, COUNT4, COUNT4|PROJECTED, "
       "DISABLE, PROJECTED"},
      {"BumpEnvMat00 float", Stage("BumpEnvMat00", "0.5"), Bits(0.5f), ""},
      {"DepthBias -0.0001", Render("DepthBias", "-0.0001"), Bits(-0.0001f), ""},
      {"DepthBias abc", Render("DepthBias", "abc"), 0, "float number"},
      {"TextureFactor alpha 0x80", Render("TextureFactor", "0x80FF4020"), 0x80FF4020u, ""},
      {"TextureFactor all bits", Render("TextureFactor", "0xFFFFFFFF"), 0xFFFFFFFFu, ""},
      {"Ambient negative", Render("Ambient", "-1"), 0xFFFFFFFFu, ""},
      {"Ambient text", Render("Ambient", "grey"), 0, "dec or hex number"},
      {"AlphaBlendEnable True", Render("AlphaBlendEnable", "True"), 1, ""},
      {"AlphaBlendEnable TRUE", Render("AlphaBlendEnable", "TRUE"), 1, ""},
      {"AlphaBlendEnable true", Render("AlphaBlendEnable", "true"), 1, ""},
      {"AlphaBlendEnable false", Render("AlphaBlendEnable", "false"), 0, ""},
      {"AlphaBlendEnable 1", Render("AlphaBlendEnable", "1"), 0, "TRUE or FALSE"},
      {"ZEnable UseW", Render("ZEnable", "UseW"), 2, ""},
      {"ZEnable 1", Render("ZEnable", "1"), 0, "FALSE, TRUE, USEW"},
      {"VertexBlend 0Weights", Render("VertexBlend", "0Weights"), 256, ""},
      {"VertexBlend Tweening", Render("VertexBlend", "Tweening"), 255, ""},
      {"SrcBlend no BlendFactor", Render("SrcBlend", "BlendFactor"), 0,
       "BOTHINVSRCALPHA, BOTHSRCALPHA, DESTALPHA, DESTCOLOR, INVDESTALPHA, INVDESTCOLOR, INVSRCALPHA, INVSRCCOLOR, "
       "ONE, SRCALPHA, SRCALPHASAT, SRCCOLOR, ZERO"},
      {"PointScaleA", [](std::string& e) { return FindRenderState("PointScaleA", e); }, 158, ""},
      {"DepthBias state", [](std::string& e) { return FindRenderState("DepthBias", e); }, 195, ""},
      {"no SlopeScaleDepthBias", [](std::string& e) { return FindRenderState("SlopeScaleDepthBias", e); }, 0,
       Join(kRenderStateNames)},
      {"AddressU Clamp", Sampler("AddressU", "Clamp"), 3, ""},
      {"MinFilter Anisotropic", Sampler("MinFilter", "Anisotropic"), 3, ""},
      {"MinFilter GaussianQuad", Sampler("MinFilter", "GaussianQuad"), 0, "ANISOTROPIC, LINEAR, NONE, POINT"},
      {"MipMapLodBias", Sampler("MipMapLodBias", "-1.5"), Bits(-1.5f), ""},
      {"MaxAnisotropy", Sampler("MaxAnisotropy", "0x10"), 16, ""},
      {"no SRGBTexture", [](std::string& e) { return FindSamplerState("SRGBTexture", e); }, 0,
       "ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, MAXMIPLEVEL, MINFILTER, MIPFILTER, "
       "MIPMAPLODBIAS"},
      {"Texture3", [](std::string& e) { return FindTransform("Texture3", e); }, 19, ""},
      {"World", [](std::string& e) { return FindTransform("World", e); }, 0,
       "PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW"},
  };
  for (const Case& c : cases) {
    // A new string for each row, so that the text of an earlier failure cannot leak into a row
    // that expects none.
    std::string expected;
    // Must run before the next check, since this call is what fills the text.
    EXPECT_EQ(c.lookup(expected), c.value) << c.what;
    EXPECT_EQ(expected, c.expected) << c.what;
  }
  // The list serves as its own expected value in the SlopeScaleDepthBias row, so its length is
  // pinned separately.
  EXPECT_EQ(kRenderStateNames.size(), 69u);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. It shows that Join really sorts: the list itself begins with ZENABLE.
  EXPECT_EQ(Join(kRenderStateNames).rfind("ALPHABLENDENABLE, ALPHAFUNC, ALPHAREF, ALPHATESTENABLE, AMBIENT", 0), 0u);
}

}  // namespace
