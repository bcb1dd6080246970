// The start-up log's system and capabilities blocks, line for line: the processor's features
// by vendor, the cores' lines, every capability in its order and format, and the format names.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "D3DApplication/DXUtil.h"
#include "D3DApplication/d3dapp.h"
#include "Utils/Log.h"

namespace {

// These tests pin the exact wording of the log's system and capabilities blocks, and the feature
// and format names. The log is shared by the whole process and keeps growing, so a test that reads
// it notes its length first, calls the writer, then takes only the text added since. That text is
// split into lines and stripped of time stamps, which differ from run to run, before it is
// compared. The feature list and the format names are checked straight from tables, without the
// log.
std::string LogSince(size_t mark) { return GetMainLog().GetText().substr(mark); }

// The log's lines without their time stamps.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A closing newline adds no extra entry, but a blank line inside the text is kept as an empty
  // string.
  for (std::string line; std::getline(in, line);) {
    // Only the first separator is cut, so a later " - " in the message survives, and so does a
    // leading space: "stamp -  core 0" becomes " core 0". A line with no separator is kept whole.
    const size_t stamp = line.find(" - ");
    lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 3));
  }
  return lines;
}

TEST(SystemInfoLog, FeaturesFollowTheVendor) {
  // With every bit set, the first four rows differ only by vendor flags and extended leaf, so a
  // missing name is due to those and not to a clear bit.
  constexpr unsigned kAll = ~0u;
  const struct {
    // The facts are two vendor flags, the highest extended CPUID leaf and three words of feature
    // bits. The last word counts only with the second flag and a leaf of at least 0x80000001: the
    // third row stops at 0x80000000 and loses the 3DNow! names, and the last row has the other
    // flag and gives an empty list. Each name carries its own trailing space.
    CpuFeatureFacts facts;
    const char* list;
  } rows[] = {
      {{true, false, 0x80000008u, kAll, kAll, kAll}, "FPU MMX SSE SSE2 SSE3 SSSE3 EST HTT "},
      {{false, true, 0x80000008u, kAll, kAll, kAll}, "FPU MMX SSE SSE2 SSE3 HTT 3DNow! Ex3DNow! MmxExt "},
      {{false, true, 0x80000000u, kAll, kAll, kAll}, "FPU MMX SSE SSE2 SSE3 HTT "},  // no extended leaf 1
      {{false, false, 0x80000008u, kAll, kAll, kAll}, "FPU MMX SSE SSE2 SSE3 HTT "},
      {{true, false, 0x80000008u, 1u << 9, 1u << 0, 0}, "FPU SSSE3 "},
      {{false, true, 0x80000008u, 0, 1u << 26, 1u << 22}, "SSE2 MmxExt "},
      {{true, false, 0x80000008u, 0, 0, kAll}, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(CpuFeatureList(row.facts), row.list);
}

// The block as this machine writes it: its feature line and one line for each processor.
TEST(SystemInfoLog, TheSystemBlockWritesWholeLines) {
  const size_t mark = GetMainLog().GetText().size();
  LogSystemInformation();
  const std::vector<std::string> lines = Lines(LogSince(mark));
  // The pattern needs at least one name and a space after each, the last included. It checks
  // neither order nor repeats.
  const std::regex features(" features: ((FPU|MMX|SSE|SSE2|SSE3|SSSE3|EST|HTT|3DNow!|Ex3DNow!|MmxExt) )+");
  // Frequencies depend on the machine, so they need only be whole numbers; the core's number is
  // captured for the check below.
  const std::regex core(" core ([0-9]+) frequency: current [0-9]+ Mhz, maximum [0-9]+ Mhz");
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  size_t nFeatureLines = 0;
  std::vector<int> cores;
  for (const std::string& line : lines) {
    std::smatch m;
    if (line.rfind(" features:", 0) == 0) {
      ++nFeatureLines;
      EXPECT_TRUE(std::regex_match(line, features)) << line;
    }
    if (line.rfind(" core ", 0) == 0) {
      // A failed match must end the test here, as the capture would be empty and std::stoi would
      // throw on it.
      ASSERT_TRUE(std::regex_match(line, m, core)) << line;
      cores.push_back(std::stoi(m[1]));
    }
  }
  EXPECT_EQ(nFeatureLines, 1u);
  ASSERT_EQ(cores.size(), info.dwNumberOfProcessors);
  // Cores are numbered from 0 in log order without gaps: four processors give 0, 1, 2, 3.
  for (size_t i = 0; i < cores.size(); ++i) EXPECT_EQ(cores[i], static_cast<int>(i));
}

// The test never calls Create on this application: the capabilities it logs are the ones written
// into its fields by hand.
class CCapsApp : public CD3DApplication {
 public:
  CCapsApp() : CD3DApplication("\"caps\"") {}
  const char* GetProductName() override { return "CapsTest"; }
};

TEST(SystemInfoLog, EveryCapabilityHasItsLineInOrder) {
  CCapsApp app;
  D3DCAPS9& c = app.m_deviceCaps;
  // Most whole-number fields step by 7 from 1007, so each has its own value and a swapped or
  // repeated field shows in the comparison.
  c.Caps = 1007;
  c.Caps2 = 1014;
  c.Caps3 = 1021;
  c.CursorCaps = 1028;
  c.DevCaps = 1035;
  c.PrimitiveMiscCaps = 1042;
  c.RasterCaps = 1049;
  c.ZCmpCaps = 1056;
  c.SrcBlendCaps = 1063;
  c.DestBlendCaps = 1070;
  c.AlphaCmpCaps = 1077;
  c.ShadeCaps = 1084;
  c.TextureCaps = 1091;
  c.TextureFilterCaps = 1098;
  c.CubeTextureFilterCaps = 1105;
  c.VolumeTextureFilterCaps = 1112;
  c.TextureAddressCaps = 1119;
  c.VolumeTextureAddressCaps = 1126;
  c.LineCaps = 1133;
  c.MaxTextureWidth = 1140;
  c.MaxTextureHeight = 1147;
  c.MaxVolumeExtent = 1154;
  c.MaxTextureRepeat = 1161;
  c.MaxTextureAspectRatio = 1168;
  c.MaxAnisotropy = 1175;
  // These fractions are exact in binary, so six decimals print them without rounding error.
  c.MaxVertexW = 1.5f;
  c.GuardBandLeft = -2.25f;
  c.GuardBandTop = -3.5f;
  c.GuardBandRight = 4.75f;
  c.GuardBandBottom = 5.125f;
  c.ExtentsAdjust = 0.5f;
  c.StencilCaps = 1182;
  c.FVFCaps = 1189;
  c.TextureOpCaps = 1196;
  c.MaxTextureBlendStages = 1203;
  c.MaxSimultaneousTextures = 1210;
  c.VertexProcessingCaps = 1217;
  c.MaxActiveLights = 1224;
  c.MaxUserClipPlanes = 1231;
  c.MaxVertexBlendMatrices = 1238;
  c.MaxVertexBlendMatrixIndex = 1245;
  // Logged as 63: the fraction is cut off, where rounding would give 64.
  c.MaxPointSize = 63.75f;
  c.MaxPrimitiveCount = 1252;
  c.MaxVertexIndex = 1259;
  c.MaxStreams = 1266;
  c.MaxStreamStride = 1273;
  // The log shows the second-lowest byte, a dot and the lowest byte, both in decimal, and leaves
  // out the high word: 0x0201 gives 2.1, and 0x0314 below gives 3.20, as 0x14 is 20.
  c.VertexShaderVersion = 0xFFFE0201;
  c.MaxVertexShaderConst = 1280;
  c.PixelShaderVersion = 0xFFFF0314;
  c.PixelShader1xMaxValue = 8.0f;
  c.DevCaps2 = 1287;
  c.MasterAdapterOrdinal = 1294;
  c.AdapterOrdinalInGroup = 1301;
  c.NumberOfAdaptersInGroup = 1308;
  c.DeclTypes = 1315;
  c.NumSimultaneousRTs = 1322;
  c.StretchRectFilterCaps = 1329;
  c.VS20Caps.Caps = 1336;
  // A negative depth shows that the field is printed as signed.
  c.VS20Caps.DynamicFlowControlDepth = -24;
  c.VS20Caps.NumTemps = 32;
  c.VS20Caps.StaticFlowControlDepth = 4;
  c.PS20Caps.Caps = 1343;
  c.PS20Caps.DynamicFlowControlDepth = 24;
  c.PS20Caps.NumTemps = -1;
  c.PS20Caps.StaticFlowControlDepth = 5;
  c.PS20Caps.NumInstructionSlots = 512;
  c.VertexTextureFilterCaps = 1350;
  c.MaxVShaderInstructionsExecuted = 1357;
  c.MaxPShaderInstructionsExecuted = 1364;
  c.MaxVertexShader30InstructionSlots = 1371;
  c.MaxPixelShader30InstructionSlots = 1378;
  // The fields from here to Reserved5 have no line in the expected text; they are set so that a
  // line logged for one would stand out.
  c.DeviceType = D3DDEVTYPE_REF;
  c.AdapterOrdinal = 77;
  c.PresentationIntervals = 78;
  c.MaxNpatchTessellationLevel = 79.0f;
  c.Reserved5 = 80;
  const size_t mark = GetMainLog().GetText().size();
  app.LogDeviceCaps();
  std::string text;
  // Joined into one string, a missing, extra or misplaced line fails the single comparison. The
  // lone newline ending the expected text is the blank line that closes the block.
  for (const std::string& line : Lines(LogSince(mark))) text += line + "\n";
  EXPECT_EQ(text,
      "Caps = 1007\n"
      "Caps2 = 1014\n"
      "Caps3 = 1021\n"
      "CursorCaps = 1028\n"
      "DevCaps = 1035\n"
      "PrimitiveMiscCaps = 1042\n"
      "RasterCaps = 1049\n"
      "ZCmpCaps = 1056\n"
      "SrcBlendCaps = 1063\n"
      "DestBlendCaps = 1070\n"
      "AlphaCmpCaps = 1077\n"
      "ShadeCaps = 1084\n"
      "TextureCaps = 1091\n"
      "TextureFilterCaps = 1098\n"
      "CubeTextureFilterCaps = 1105\n"
      "VolumeTextureFilterCaps = 1112\n"
      "TextureAddressCaps = 1119\n"
      "VolumeTextureAddressCaps = 1126\n"
      "LineCaps = 1133\n"
      "MaxTextureWidth = 1140\n"
      "MaxTextureHeight = 1147\n"
      "MaxVolumeExtent = 1154\n"
      "MaxTextureRepeat = 1161\n"
      "MaxTextureAspectRatio = 1168\n"
      "MaxAnisotropy = 1175\n"
      "MaxVertexW = 1.500000\n"
      "GuardBand Left,Top,Right,Botton = -2.250000,-3.500000,4.750000,5.125000\n"
      "ExtentsAdjust = 0.500000\n"
      "StencilCaps = 1182\n"
      "FVFCaps = 1189\n"
      "TextureOpCaps = 1196\n"
      "MaxTextureBlendStages = 1203\n"
      "MaxSimultaneousTextures = 1210\n"
      "VertexProcessingCaps = 1217\n"
      "MaxActiveLights = 1224\n"
      "MaxUserClipPlanes = 1231\n"
      "MaxVertexBlendMatrices = 1238\n"
      "MaxVertexBlendMatrixIndex = 1245\n"
      "MaxPointSize = 63\n"
      "MaxPrimitiveCount = 1252\n"
      "MaxVertexIndex = 1259\n"
      "MaxStreams = 1266\n"
      "MaxStreamStride = 1273\n"
      "VertexShaderVersion = 2.1\n"
      "MaxVertexShaderConst = 1280\n"
      "PixelShaderVersion = 3.20\n"
      "PixelShader1xMaxValue = 8.000000\n"
      "DevCaps2 = 1287\n"
      "MasterAdapterOrdinal = 1294\n"
      "AdapterOrdinalInGroup = 1301\n"
      "NumberOfAdaptersInGroup = 1308\n"
      "DeclTypes = 1315\n"
      "NumSimultaneousRTs = 1322\n"
      "StretchRectFilterCaps = 1329\n"
      "VS20Caps.Caps = 1336\n"
      "VS20Caps.DynamicFlowControlDepth = -24\n"
      "VS20Caps.NumTemps = 32\n"
      "VS20Caps.StaticFlowControlDepth = 4\n"
      "PS20Caps.Caps = 1343\n"
      "PS20Caps.DynamicFlowControlDepth = 24\n"
      "PS20Caps.NumTemps = -1\n"
      "PS20Caps.StaticFlowControlDepth = 5\n"
      "PS20Caps.NumInstructionSlots = 512\n"
      "VertexTextureFilterCaps = 1350\n"
      "MaxVShaderInstructionsExecuted = 1357\n"
      "MaxPShaderInstructionsExecuted = 1364\n"
      "MaxVertexShader30InstructionSlots = 1371\n"
      "MaxPixelShader30InstructionSlots = 1378\n"
      "\n");
}

// D3DFMT_UNKNOWN is a listed format with its own name, distinct from the "UNKNOWN FORMAT" given
// for values outside the list.
TEST(SystemInfoLog, FormatNames) {
  const struct {
    D3DFORMAT format;
    const char* name;
  } rows[] = {
      {D3DFMT_UNKNOWN, "D3DFMT_UNKNOWN"}, {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8"}, {D3DFMT_D24S8, "D3DFMT_D24S8"},
      {D3DFMT_R16F, "D3DFMT_R16F"}, {D3DFMT_CxV8U8, "D3DFMT_CxV8U8"}, {D3DFMT_MULTI2_ARGB8, "D3DFMT_MULTI2_ARGB8"},
      {D3DFMT_DXT5, "D3DFMT_DXT5"}, {D3DFMT_YUY2, "D3DFMT_YUY2"},
      // Not in the list: the depth formats of floats, and any other value.
      {D3DFMT_D32F_LOCKABLE, "UNKNOWN FORMAT"}, {D3DFMT_D24FS8, "UNKNOWN FORMAT"},
      {static_cast<D3DFORMAT>(12345), "UNKNOWN FORMAT"},
  };
  // EXPECT_STREQ compares the characters rather than the pointers, and the format's number is
  // printed on failure to identify the row.
  for (const auto& row : rows) EXPECT_STREQ(GetFormatName(row.format), row.name) << row.format;
}

}  // namespace
