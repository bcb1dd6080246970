/*
 * Writes a snapshot of the Direct3D device as text files and BMP pictures in one folder. Static
 * tables pair each state number with a name and a way of showing its value; the writers walk these
 * tables, ask the device for each value and format it through the same lookups that the public
 * name and value functions use. States, textures, material and shaders are read from the device,
 * while matrices come from the state cache. DumpDeviceState checks that a device exists and makes
 * the folder before any writer runs, and the writers rely on both.
 */
#include "Graphics/DeviceStateDump.h"

#include <cinttypes>
#include <cstring>
#include <span>

#include "D3DApplication/StateManager.h"
#include "Platform/D3DX9Tex.h"
#include "Platform/Files.h"
#include "Platform/Stdio.h"
#include "Utils/Helpers.h"

namespace {

// One row of a value table. Rows are found by comparing m_value, not by position, so a table may
// have gaps, as kVertexBlends does between 3 and 255.
struct TValueName {
  DWORD m_value;
  const char* m_name;
};

const TValueName kFillModes[] = {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}};
const TValueName kShadeModes[] = {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}};
const TValueName kBlends[] = {{1, "Zero"},         {2, "One"},          {3, "SrcColor"},     {4, "InvSrcColor"},
                              {5, "SrcAlpha"},     {6, "InvSrcAlpha"},  {7, "DestAlpha"},    {8, "InvDestAlpha"},
                              {9, "DestColor"},    {10, "InvDestColor"}, {11, "SrcAlphaSat"}, {12, "BothSrcAlpha"},
                              {13, "BothInvSrcAlpha"}};
const TValueName kCullModes[] = {{1, "None"}, {2, "Front"}, {3, "Back"}};
const TValueName kComparisons[] = {{1, "Never"},   {2, "Less"},     {3, "Equal"},        {4, "LessEqual"},
                                   {5, "Greater"}, {6, "NotEqual"}, {7, "GreaterEqual"}, {8, "Always"}};
const TValueName kFogModes[] = {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}};
const TValueName kStencilOps[] = {{1, "Keep"},    {2, "Zero"},   {3, "Replace"}, {4, "IncrSat"},
                                  {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"},    {8, "Decr"}};
const TValueName kMaterialSources[] = {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}};
const TValueName kVertexBlends[] = {{0, "Disable"},   {1, "1Weights"},  {2, "2Weights"},
                                    {3, "3Weights"},  {255, "Tweening"}, {256, "0Weights"}};
const TValueName kPatchEdges[] = {{0, "Discrete"}, {1, "Continuous"}};
const TValueName kBlendOps[] = {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}};

const TValueName kTextureOps[] = {
    {1, "Disable"},           {2, "SelectArg1"},
    {3, "SelectArg2"},        {4, "Modulate"},
    {5, "Modulate2x"},        {6, "Modulate4x"},
    {7, "Add"},               {8, "AddSigned"},
    {9, "AddSigned2x"},       {10, "Subtract"},
    {11, "AddSmooth"},        {12, "BlendDiffuseAlpha"},
    {13, "BlendTextureAlpha"}, {14, "BlendFactorAlpha"},
    {15, "BlendTextureAlphaPM"}, {16, "BlendCurrentAlpha"},
    {17, "Premodulate"},      {18, "ModulateAlpha_AddColor"},
    {19, "ModulateAlpha_AddAlpha"}, {20, "ModulateInvAlpha_AddColor"},
    {21, "ModulateInvColor_AddAlpha"}, {22, "BumpenvMap"},
    {23, "BumpenvMapLuminance"}, {24, "DotProduct3"},
    {25, "MultiplyAdd"},      {26, "Lerp"}};
// The whole value is compared, not its separate bits: 2 prints Texture, while 18, which is 2 with
// 16 added, matches no row and prints as empty text.
const TValueName kTextureArgs[] = {{0, "Diffuse"},     {1, "Current"},     {2, "Texture"},
                                   {3, "TFactor"},     {4, "Specular"},    {5, "Temp"},
                                   {15, "SelectMask"}, {16, "Complement"}, {32, "AlphaReplicate"}};
const TValueName kTransformFlags[] = {{0, "Disable"}, {1, "Count1"}, {2, "Count2"},
                                      {3, "Count3"},  {4, "Count4"}, {256, "Projected"}};

// Selects the branch of Value that turns the raw DWORD into text; only Table uses the entry's
// value table.
enum EShownAs { Boolean, Hex, Float, Table };

// Describes one state. m_table stays empty for rows shown as Boolean, Hex or Float, and a Table
// row has to supply it, or its values print as empty text.
struct TStateEntry {
  DWORD m_state;
  const char* m_name;
  EShownAs m_shownAs;
  std::span<const TValueName> m_table = {};
};

// In file order; the depth bias stands right after the fog density.
const TStateEntry kRenderStates[] = {
    {7, "ZEnable", Boolean},
    {8, "FillMode", Table, kFillModes},
    {9, "ShadeMode", Table, kShadeModes},
    {14, "ZWriteEnable", Boolean},
    {15, "AlphaTestEnable", Boolean},
    {16, "LastPixel", Boolean},
    {19, "SrcBlend", Table, kBlends},
    {20, "DestBlend", Table, kBlends},
    {22, "CullMode", Table, kCullModes},
    {23, "ZFunc", Table, kComparisons},
    {24, "AlphaRef", Hex},
    {25, "AlphaFunc", Table, kComparisons},
    {26, "DitherEnable", Boolean},
    {27, "AlphaBlendEnable", Boolean},
    {28, "FogEnable", Boolean},
    {29, "SpecularEnable", Boolean},
    {34, "FogColor", Hex},
    {35, "FogTableMode", Table, kFogModes},
    {36, "FogStart", Float},
    {37, "FogEnd", Float},
    {38, "FogDensity", Float},
    {195, "DepthBias", Hex},
    {48, "RangeFogEnable", Boolean},
    {52, "StencilEnable", Boolean},
    {53, "StencilFail", Table, kStencilOps},
    {54, "StencilZFail", Table, kStencilOps},
    {55, "StencilPass", Table, kStencilOps},
    {56, "StencilFunc", Table, kComparisons},
    {57, "StencilRef", Hex},
    {58, "StencilMask", Hex},
    {59, "StencilWriteMask", Hex},
    {60, "TextureFactor", Hex},
    {128, "Wrap0", Hex},
    {129, "Wrap1", Hex},
    {130, "Wrap2", Hex},
    {131, "Wrap3", Hex},
    {132, "Wrap4", Hex},
    {133, "Wrap5", Hex},
    {134, "Wrap6", Hex},
    {135, "Wrap7", Hex},
    {136, "Clipping", Boolean},
    {137, "Lighting", Boolean},
    {139, "Ambient", Hex},
    {140, "FogVertexMode", Table, kFogModes},
    {141, "ColorVertex", Boolean},
    {142, "LocalViewer", Boolean},
    {143, "NormalizeNormals", Boolean},
    {145, "DiffuseMaterialSource", Table, kMaterialSources},
    {146, "SpecularMaterialSource", Table, kMaterialSources},
    {147, "AmbientMaterialSource", Table, kMaterialSources},
    {148, "EmissiveMaterialSource", Table, kMaterialSources},
    {151, "VertexBlend", Table, kVertexBlends},
    {152, "ClipPlaneEnable", Boolean},
    {154, "PointSize", Float},
    {155, "PointSizeMin", Float},
    {156, "PointSpriteEnable", Boolean},
    {157, "PointScaleEnable", Boolean},
    {158, "PointScaleA", Float},
    {159, "PointScaleB", Float},
    {160, "PointScaleC", Float},
    {161, "MultisampleAntialias", Boolean},
    {162, "MustisampleMask", Hex},
    {163, "PatchEdgeStyle", Table, kPatchEdges},
    {165, "DebugMonitorToken", Boolean},
    {166, "PointSizeMax", Float},
    {167, "IndexedVertexBlendEnable", Boolean},
    {168, "ColorWriteEnable", Boolean},
    {170, "TweenFactor", Float},
    {171, "BlendOp", Table, kBlendOps},
};

// Written in this order for each stage. The state numbers skip from 11 to 22, so entries are
// searched by number and never used as an index.
const TStateEntry kStageStates[] = {
    {1, "ColorOp", Table, kTextureOps},
    {2, "ColorArg1", Table, kTextureArgs},
    {3, "ColorArg2", Table, kTextureArgs},
    {4, "AlphaOp", Table, kTextureOps},
    {5, "AlphaArg1", Table, kTextureArgs},
    {6, "AlphaArg2", Table, kTextureArgs},
    {7, "BumpenvMat00", Float},
    {8, "BumpenvMat01", Float},
    {9, "BumpenvMat10", Float},
    {10, "BumpenvMat11", Float},
    {11, "TexcoordIndex", Hex},
    {22, "BumpenvScale", Float},
    {23, "BumpenvLoffSet", Float},
    {24, "TextureTransformFlags", Table, kTransformFlags},
    {26, "ColorArg0", Table, kTextureArgs},
    {27, "AlphaArg0", Table, kTextureArgs},
    {28, "ResultArg", Table, kTextureArgs},
};

constexpr DWORD kStages = 8;
// Indexed by the D3DCUBEMAP_FACES value, so the order must stay +X, -X, +Y, -Y, +Z, -Z, numbered 0
// to 5.
const char* const kFaceNames[] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};

// Linear search that returns a pointer into the static table, or null for an unlisted state; Name
// and Value both test for that null.
const TStateEntry* FindEntry(std::span<const TStateEntry> entries, DWORD state) {
  for (const TStateEntry& entry : entries)
    if (entry.m_state == state) return &entry;
  return nullptr;
}

// Shared by Name and Value, so an unlisted state 200 gives "Undefined: 200" both as its name and
// as its value.
std::string Undefined(DWORD state) { return FormatString("Undefined: %u", static_cast<unsigned>(state)); }

std::string Name(std::span<const TStateEntry> entries, DWORD state) {
  const TStateEntry* pEntry = FindEntry(entries, state);
  return pEntry ? pEntry->m_name : Undefined(state);
}

// "%f" whatever the process locale.
std::string Decimal(float value) { return FixedDecimal(value, 6); }

// Finds the state's entry first, because the same DWORD reads differently by state: 1 is "True"
// for ZEnable, "0x00000001" for AlphaRef and "Never" for ZFunc.
std::string Value(std::span<const TStateEntry> entries, DWORD state, DWORD value) {
  const TStateEntry* pEntry = FindEntry(entries, state);
  if (!pEntry) return Undefined(state);
  switch (pEntry->m_shownAs) {
    // Any non-zero value counts as true, so a mask such as 15 in ColorWriteEnable also prints
    // "True".
    case Boolean: return value ? "True" : "False";
    case Hex: return FormatString("0x%08x", static_cast<unsigned>(value));
    case Float: {
      float f;
      // Direct3D passes float states as the bits of a DWORD, so the bits are copied rather than
      // the number converted: 0x3F800000 becomes 1.000000, where a cast would give 1065353216.
      std::memcpy(&f, &value, sizeof f);
      return Decimal(f);
    }
    case Table:
      for (const TValueName& entry : pEntry->m_table)
        if (entry.m_value == value) return entry.m_name;
      // A value without a row leaves the right side of the written line empty, after "Name = ".
      return std::string();
  }
  // Reached only if m_shownAs holds none of the four enumerators; it gives every path a return
  // value.
  return std::string();
}

// Folder + "\" + file, as the dump's files are named.
std::string InFolder(const std::string& folder, const std::string& file) { return folder + "\\" + file; }

// Asks the device itself rather than the state cache, so the file shows what the device reports.
// Returns without writing when the file cannot be opened.
void WriteRenderStates(const std::string& path) {
  std::FILE* pFile = std::fopen(path.c_str(), "w");
  if (!pFile) return;
  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  for (const TStateEntry& entry : kRenderStates) {
    const auto state = static_cast<D3DRENDERSTATETYPE>(entry.m_state);
    // Starts at zero so that a query which fails without writing prints as zero and not as an
    // indeterminate value.
    DWORD value = 0;
    pDevice->GetRenderState(state, &value);
    std::fprintf(pFile, "%s = %s\n", RenderStateDumpName(state).c_str(), RenderStateDumpValue(state, value).c_str());
  }
  std::fclose(pFile);
}

// Writes a heading for each stage and then every listed state under it, indented by a tab, since
// each stage holds its own set of values.
void WriteTextureStageStates(const std::string& path) {
  std::FILE* pFile = std::fopen(path.c_str(), "w");
  if (!pFile) return;
  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  for (DWORD stage = 0; stage < kStages; ++stage) {
    std::fprintf(pFile, "Stage: %u\n", static_cast<unsigned>(stage));
    for (const TStateEntry& entry : kStageStates) {
      const auto state = static_cast<D3DTEXTURESTAGESTATETYPE>(entry.m_state);
      DWORD value = 0;
      pDevice->GetTextureStageState(stage, state, &value);
      std::fprintf(pFile, "\t%s = %s\n", TextureStageStateDumpName(state).c_str(),
                   TextureStageStateDumpValue(value, state).c_str());
    }
  }
  std::fclose(pFile);
}

// Prints one matrix row per text line. With Direct3D's row vectors the translation of an affine
// transform therefore appears in the fourth line.
void WriteMatrix(std::FILE* pFile, const D3DXMATRIX& m) {
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) std::fprintf(pFile, "%s ", Decimal(m.m[row][column]).c_str());
    std::fprintf(pFile, "\n");
  }
}

// The transforms are the state cache's copies, not read back from the device. Each pointer from
// GetTransform is dereferenced at once, so the cache must return a matrix for every transform
// asked for here.
void WriteMatrices(const std::string& path) {
  std::FILE* pFile = std::fopen(path.c_str(), "w");
  if (!pFile) return;
  CStateManager* pCache = CStateManager::Instance();
  std::fprintf(pFile, "World:\n");
  WriteMatrix(pFile, *pCache->GetTransform(D3DTS_WORLD));
  std::fprintf(pFile, "View:\n");
  WriteMatrix(pFile, *pCache->GetTransform(D3DTS_VIEW));
  std::fprintf(pFile, "Projections:\n");
  WriteMatrix(pFile, *pCache->GetTransform(D3DTS_PROJECTION));
  // The texture transforms are numbered consecutively from D3DTS_TEXTURE0, so adding the stage
  // selects the right one; the headings run from Texture00 to Texture07.
  for (int stage = 0; stage < static_cast<int>(kStages); ++stage) {
    std::fprintf(pFile, "Texture%02i:\n", stage);
    WriteMatrix(pFile, *pCache->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage)));
  }
  std::fclose(pFile);
}

// Takes over the caller's reference: the surface is released whether or not the picture could be
// saved, so the caller must not use or release it afterwards. A null surface is ignored.
void SaveSurface(IDirect3DSurface9* pSurface, const std::string& path) {
  if (!pSurface) return;
  D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, pSurface, nullptr, nullptr);
  pSurface->Release();
}

// Stops at the first stage without a texture.
void SaveBoundTextures(const std::string& folder) {
  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  for (DWORD stage = 0; stage < kStages; ++stage) {
    IDirect3DBaseTexture9* pTexture = nullptr;
    // GetTexture adds a reference to the texture it returns, which the Release at the end of the
    // loop body gives back. Leaving here on a null texture holds nothing.
    if (FAILED(pDevice->GetTexture(stage, &pTexture)) || !pTexture) return;
    const unsigned nStage = static_cast<unsigned>(stage);
    const DWORD levels = pTexture->GetLevelCount();
    // The type is tested before the cast, because the base interface cannot give out surfaces. A
    // texture that is neither 2-D nor cube produces no picture, but it is still released and the
    // loop goes on to the next stage.
    if (pTexture->GetType() == D3DRTYPE_TEXTURE) {
      auto* p2D = static_cast<IDirect3DTexture9*>(pTexture);
      for (DWORD level = 0; level < levels; ++level) {
        IDirect3DSurface9* pSurface = nullptr;
        // A level that cannot be fetched yields no surface to release, so only that level is
        // skipped and the remaining ones are still saved.
        if (FAILED(p2D->GetSurfaceLevel(level, &pSurface))) continue;
        // Named by stage and mip level: level 2 of the texture in stage 0 becomes Texture_0_2.bmp.
        SaveSurface(pSurface, InFolder(folder, FormatString("Texture_%u_%u.bmp", nStage, static_cast<unsigned>(level))));
      }
    } else if (pTexture->GetType() == D3DRTYPE_CUBETEXTURE) {
      auto* pCube = static_cast<IDirect3DCubeTexture9*>(pTexture);
      for (DWORD level = 0; level < levels; ++level) {
        // Every mip level gives six pictures, with the face name between stage and level: face 3
        // at level 0 in stage 1 becomes Texture_1_NegY_0.bmp.
        for (int face = 0; face < 6; ++face) {
          IDirect3DSurface9* pSurface = nullptr;
          if (FAILED(pCube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &pSurface))) continue;
          SaveSurface(pSurface, InFolder(folder, FormatString("Texture_%u_%s_%u.bmp", nStage, kFaceNames[face],
                                                              static_cast<unsigned>(level))));
        }
      }
    }
    pTexture->Release();
  }
}

void WriteColour(std::FILE* pFile, const char* name, const D3DCOLORVALUE& c) {
  std::fprintf(pFile, "%s: R:%s G:%s B:%s A:%s\n", name, Decimal(c.r).c_str(), Decimal(c.g).c_str(),
               Decimal(c.b).c_str(), Decimal(c.a).c_str());
}

void WriteMaterial(const std::string& path) {
  std::FILE* pFile = std::fopen(path.c_str(), "w");
  if (!pFile) return;
  // Zeroed first, so a query that fails without writing gives a file of zeros.
  D3DMATERIAL9 material{};
  CStateManager::Instance()->GetDevice()->GetMaterial(&material);
  WriteColour(pFile, "Ambient", material.Ambient);
  WriteColour(pFile, "Diffuse", material.Diffuse);
  WriteColour(pFile, "Emissive", material.Emissive);
  WriteColour(pFile, "Specular", material.Specular);
  std::fprintf(pFile, "Power: %s\n", Decimal(material.Power).c_str());
  std::fclose(pFile);
}

// The pointer at its full width, upper case, zeros for none.
std::string Address(const void* p) {
  return FormatString("0x%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(p));
}

// Writes only the addresses of the bound shaders, enough to tell whether two dumps used the same
// objects within one run. A null pointer prints as zeros and means that no shader is bound for
// that part of the pipeline.
void WriteShaders(const std::string& path) {
  std::FILE* pFile = std::fopen(path.c_str(), "w");
  if (!pFile) return;
  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  IDirect3DVertexShader9* pVertexShader = nullptr;
  IDirect3DPixelShader9* pPixelShader = nullptr;
  pDevice->GetVertexShader(&pVertexShader);
  pDevice->GetPixelShader(&pPixelShader);
  std::fprintf(pFile, "VertexShader: %s\n", Address(pVertexShader).c_str());
  std::fprintf(pFile, "PixelShader: %s\n", Address(pPixelShader).c_str());
  // The getters add a reference to each shader they return; without these calls every dump would
  // keep the shaders alive.
  if (pVertexShader) pVertexShader->Release();
  if (pPixelShader) pPixelShader->Release();
  std::fclose(pFile);
}

}  // namespace

std::string RenderStateDumpName(D3DRENDERSTATETYPE state) { return Name(kRenderStates, state); }

std::string RenderStateDumpValue(D3DRENDERSTATETYPE state, DWORD value) { return Value(kRenderStates, state, value); }

std::string TextureStageStateDumpName(D3DTEXTURESTAGESTATETYPE state) { return Name(kStageStates, state); }

// The value comes first here, the reverse of RenderStateDumpValue's argument order.
std::string TextureStageStateDumpValue(DWORD value, D3DTEXTURESTAGESTATETYPE state) {
  return Value(kStageStates, state, value);
}

// Builds the name in one pass from left to right. For the name ..\a:b the two dots give two
// underscores, the backslash one, and the colon one, so the result is ___a_b. A single dot is
// kept, so v1.2 stays as it is.
std::string DumpFolderName(const std::string& name) {
  std::string folder;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Separators and the drive colon would turn the name into a path leading elsewhere, and
    // CreateDirectoryA makes only the last folder of a path.
    if (c == '\\' || c == '/' || c == ':') {
      folder += '_';
    } else if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') {
      folder += "__";
      // Steps over the second dot, so dots are taken in pairs: three dots become two underscores
      // and one dot.
      ++i;
    } else {
      folder += c;
    }
  }
  // With an empty folder name InFolder would give "\RenderStates.txt", which lies in the root of
  // the current drive.
  return folder.empty() ? "_" : folder;
}

// The device is tested once, before anything is created; the writers use it without a test of
// their own, so they must not be called without one.
void DumpDeviceState(const std::string& name) {
  if (!CStateManager::Instance()->GetDevice()) return;
  const std::string folder = DumpFolderName(name);
  // The result is not examined because the call also fails when the folder already exists, which
  // is normal for a repeated dump. If the folder really cannot be made, fopen fails in each writer
  // and that writer returns.
  CreateDirectoryA(folder.c_str(), nullptr);
  WriteRenderStates(InFolder(folder, "RenderStates.txt"));
  WriteTextureStageStates(InFolder(folder, "TextureStageStates.txt"));
  WriteMatrices(InFolder(folder, "Matrices.txt"));
  // Nothing is deleted beforehand, so pictures from an earlier dump into the same folder remain
  // when this one has fewer textures or mip levels.
  SaveBoundTextures(folder);
  WriteMaterial(InFolder(folder, "Material.txt"));
  WriteShaders(InFolder(folder, "Shaders.txt"));
}
