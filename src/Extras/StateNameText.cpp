/*
 * Turns numeric Direct3D 9 state ids and their values into text for printing. Ids with gaps go
 * through maps that are searched by one helper, which answers an unknown key with an empty string.
 * Dense id ranges are handled by index arithmetic or comparisons, and these answer with an
 * "Undefined" text instead, so a caller has to expect both forms. Apart from the constant tables
 * nothing is kept between calls, so the functions can be called in any order.
 */
#include "Extras/StateNameText.h"

#include "Utils/Helpers.h"

#include <cstring>
#include <map>

namespace {

const std::map<DWORD, std::string>& StageNames() {
  // Built on the first call and handed out by reference afterwards. The ids have gaps, for example
  // 12 to 21 and 25, so a plain index would not fit.
  static const std::map<DWORD, std::string> names = {
      {1, "ColorOp"},       {2, "ColorArg1"},      {3, "ColorArg2"},     {4, "AlphaOp"},
      {5, "AlphaArg1"},     {6, "AlphaArg2"},      {7, "BumpEnvMat00"},  {8, "BumpEnvMat01"},
      {9, "BumpEnvMat10"},  {10, "BumpEnvMat11"},  {11, "TexCoordIndex"}, {22, "BumpEnvLScale"},
      {23, "BumpEnvLOffset"}, {24, "TextureTransformFlags"}, {26, "ColorArg0"}, {27, "AlphaArg0"},
      {28, "ResultArg"}};
  return names;
}

const std::map<DWORD, std::string>& RenderNames() {
  // Entries need not stand in numeric order, as 195 between 38 and 48 shows, because the map sorts
  // by key. Of two entries with the same key the first would be kept.
  static const std::map<DWORD, std::string> names = {
      {7, "ZEnable"}, {8, "FillMode"}, {9, "ShadeMode"}, {14, "ZWriteEnable"}, {15, "AlphaTestEnable"},
      {16, "LastPixel"}, {19, "SrcBlend"}, {20, "DestBlend"}, {22, "CullMode"}, {23, "ZFunc"}, {24, "AlphaRef"},
      {25, "AlphaFunc"}, {26, "DitherEnable"}, {27, "AlphaBlendEnable"}, {28, "FogEnable"}, {29, "SpecularEnable"},
      {34, "FogColor"}, {35, "FogTableMode"}, {36, "FogStart"}, {37, "FogEnd"}, {38, "FogDensity"},
      {195, "DepthBias"}, {48, "RangeFogEnable"}, {52, "StencilEnable"}, {53, "StencilFail"}, {54, "StencilZFail"},
      {55, "StencilPass"}, {56, "StencilFunc"}, {57, "StencilRef"}, {58, "StencilMask"}, {59, "StencilWriteMask"},
      {60, "TextureFactor"}, {128, "Wrap0"}, {129, "Wrap1"}, {130, "Wrap2"}, {131, "Wrap3"}, {132, "Wrap4"},
      {133, "Wrap5"}, {134, "Wrap6"}, {135, "Wrap7"}, {136, "Clipping"}, {137, "Lighting"}, {139, "Ambient"},
      {140, "FogVertexMode"}, {141, "ColorVertex"}, {142, "LocalViewer"}, {143, "NormalizeNormals"},
      {145, "DiffuseMaterialSource"}, {146, "SpecularMaterialSource"}, {147, "AmbientMaterialSource"},
      {148, "EmissiveMaterialSource"}, {151, "VertexBlend"}, {152, "ClipPlaneEnable"}, {154, "PointSize"},
      {155, "PointSizeMin"}, {156, "PointSpriteEnable"}, {157, "PointScaleEnable"}, {158, "PointScaleA"},
      {159, "PointScaleB"}, {160, "PointScaleC"}, {161, "MultiSampleAntialias"}, {162, "MultiSampleMask"},
      {163, "PatchEdgeStyle"}, {165, "DebugMonitorToken"}, {166, "PointSizeMax"},
      {167, "IndexedVertexBlendEnable"}, {168, "ColorWriteEnable"}, {170, "TweenFactor"}, {171, "BlendOp"}};
  return names;
}

std::string Lookup(const std::map<DWORD, std::string>& table, DWORD key) {
  const auto it = table.find(key);
  // operator[] would insert a missing key and is not available on a const map, hence find.
  return it == table.end() ? std::string() : it->second;
}

}  // namespace

std::string TextureStageStateName(DWORD state) { return Lookup(StageNames(), state); }

std::string RenderStateName(DWORD state) { return Lookup(RenderNames(), state); }

std::string SamplerStateName(DWORD state) {
  static const char* const names[] = {"AddressU",  "AddressV",  "AddressW",      "BorderColor", "MagFilter",
                                      "MinFilter", "MipFilter", "MipMapLodBias", "MaxMipLevel", "MaxAnisotropy"};
  // The table starts at state 1, so 5 reads names[4], "MagFilter". The lower bound also keeps
  // state 0 from wrapping round to a huge index.
  return state >= 1 && state <= 10 ? names[state - 1] : FormatString("Undefined: %u", static_cast<unsigned>(state));
}

std::string SamplerStateValueText(DWORD state, DWORD value) {
  static const std::map<DWORD, std::string> address = {
      {1, "Wrap"}, {2, "Mirror"}, {3, "Clamp"}, {4, "Border"}, {5, "MirrorOnce"}};
  static const std::map<DWORD, std::string> filter = {{0, "None"}, {1, "Point"}, {2, "Linear"}, {3, "Anisotropic"}};
  if (state >= 1 && state <= 3) return Lookup(address, value);
  if (state >= 5 && state <= 7) return Lookup(filter, value);
  if (state == 8) {
    float f;
    // The DWORD carries the bits of a float, so they are copied and not converted: 0x3F800000
    // prints as 1.000000, where a cast would give 1065353216.
    std::memcpy(&f, &value, sizeof f);
    return FormatString("%f", f);
  }
  if (state == 4 || state == 9 || state == 10) return FormatString("0x%08x", static_cast<unsigned>(value));
  return FormatString("Undefined: %u", static_cast<unsigned>(state));
}

std::string TransformStateName(DWORD state) {
  if (state == 2) return "View";
  if (state == 3) return "Projection";
  // The stage number is the distance from 16, so 18 gives "Texture2"; the world matrices below
  // count from 256 in the same way.
  if (state >= 16 && state <= 23) return FormatString("Texture%u", static_cast<unsigned>(state - 16));
  if (state == 256) return "World";
  if (state >= 257 && state <= 259) return FormatString("World%u", static_cast<unsigned>(state - 256));
  return "Undefined";
}

std::string IntToString(int value) { return FormatString("%i", value); }

std::string MatrixToText(const float* values) {
  std::string text;
  // The fourth value of a row, at i = 3, 7, 11 and 15, is followed by the line break, so the text
  // also ends with one.
  for (int i = 0; i < 16; ++i) text += FormatString("%f", values[i]) + (i % 4 == 3 ? "\n" : ", ");
  return text;
}
