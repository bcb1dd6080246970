// The device state dump on the recording back end: a known state gives every file's exact text,
// pictures stop at the first empty stage, a cube gives every face of every level, a second dump
// replaces the first, and an object name never leads the dump out of the current directory.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "Graphics/DeviceStateDump.h"
#include "Platform/D3D9Testing.h"
#include "Platform/D3DX9Shader.h"
#include "RecordingDevices.h"
#include "TestRoot.h"

namespace fs = std::filesystem;

namespace {

// Puts a device into a known state, calls DumpDeviceState and compares the files left in the
// current directory with text built here. The row tables serve both sides: SetKnownState sends
// their values to the device and the Expected functions join their lines, so the order of rows is
// the order in the file. DumpDeviceState takes only a name, so the fixture first hands its device
// to the CStateManager singleton and moves the process into a fresh folder. Bits gives a float's
// bit pattern, the form in which float states are passed as a DWORD.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, sizeof d);
  return d;
}

// Reads in binary so that line ends are compared as written. A file that cannot be opened gives an
// empty string, which then fails the caller's comparison.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists one level, files and folders alike. The set gives a fixed order, which directory iteration
// does not promise. A missing folder throws.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct TBmp {
  int32_t width = 0, height = 0;
  uint32_t firstPixel = 0;  // B, G, R of the bottom-left pixel
};

TBmp ReadBmp(const fs::path& path) {
  std::string bytes = ReadText(path);
  TBmp bmp;
  // 54 bytes are the 14-byte file header and the 40-byte info header. Anything shorter or without
  // the "BM" mark comes back as zeros, so the size checks of the caller fail.
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return bmp;
  uint32_t offset;
  // Bytes 10, 18 and 22 hold the pixel offset, width and height. They are copied out because those
  // places are not aligned for a 32-bit read.
  std::memcpy(&offset, &bytes[10], 4);
  std::memcpy(&bmp.width, &bytes[18], 4);
  std::memcpy(&bmp.height, &bytes[22], 4);
  // The bytes are joined with blue lowest: 30 20 10 in the file reads as 0x102030. With a positive
  // height, rows are stored from the bottom up, so the first one is the bottom row.
  if (offset + 3 <= bytes.size())
    bmp.firstPixel = static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8 |
                     static_cast<uint8_t>(bytes[offset + 2]) << 16;
  return bmp;
}

// One state set on the device and its expected line.
struct TRow {
  // Kept as a plain number and cast at the call, so one row type serves render states and
  // texture-stage states.
  DWORD state;
  DWORD value;
  // Without the line end, and for stage states without the leading tab; the Expected functions add
  // them.
  const char* line;
};

// Every render state of the dump in file order, with the value texts' edge cases among them.
const TRow kRenderRows[] = {
    {7, 2, "ZEnable = True"},  // W-buffering is non-zero
    {8, 2, "FillMode = WireFrame"},
    {9, 1, "ShadeMode = Flat"},
    {14, 0, "ZWriteEnable = False"},
    {15, 1, "AlphaTestEnable = True"},
    {16, 0, "LastPixel = False"},
    {19, 14, "SrcBlend = "},  // the blend factor is not in the table
    {20, 6, "DestBlend = InvSrcAlpha"},
    {22, D3DCULL_CW, "CullMode = Front"},
    {23, 7, "ZFunc = GreaterEqual"},
    {24, 0x80, "AlphaRef = 0x00000080"},
    {25, 5, "AlphaFunc = Greater"},
    {26, 1, "DitherEnable = True"},
    {27, 1, "AlphaBlendEnable = True"},
    {28, 1, "FogEnable = True"},
    {29, 0, "SpecularEnable = False"},
    {34, 0xFF80A0C0, "FogColor = 0xff80a0c0"},
    {35, 3, "FogTableMode = Linear"},
    {36, Bits(10.5f), "FogStart = 10.500000"},
    {37, Bits(1000.f), "FogEnd = 1000.000000"},
    {38, Bits(0.125f), "FogDensity = 0.125000"},
    {195, Bits(0.5f), "DepthBias = 0x3f000000"},
    {48, 0, "RangeFogEnable = False"},
    {52, 1, "StencilEnable = True"},
    {53, 3, "StencilFail = Replace"},
    {54, 8, "StencilZFail = Decr"},
    {55, 4, "StencilPass = IncrSat"},
    {56, 1, "StencilFunc = Never"},
    {57, 7, "StencilRef = 0x00000007"},
    {58, 0xFFFFFFFF, "StencilMask = 0xffffffff"},
    {59, 0xF0, "StencilWriteMask = 0x000000f0"},
    {60, 0xDEADBEEF, "TextureFactor = 0xdeadbeef"},
    {128, 1, "Wrap0 = 0x00000001"},
    {129, 3, "Wrap1 = 0x00000003"},
    {130, 0, "Wrap2 = 0x00000000"},
    {131, 0, "Wrap3 = 0x00000000"},
    {132, 0, "Wrap4 = 0x00000000"},
    {133, 0, "Wrap5 = 0x00000000"},
    {134, 0, "Wrap6 = 0x00000000"},
    {135, 0xF, "Wrap7 = 0x0000000f"},
    {136, 1, "Clipping = True"},
    {137, 0, "Lighting = False"},
    {139, 0xFF202020, "Ambient = 0xff202020"},
    {140, 1, "FogVertexMode = Exp"},
    {141, 1, "ColorVertex = True"},
    {142, 0, "LocalViewer = False"},
    {143, 1, "NormalizeNormals = True"},
    {145, 1, "DiffuseMaterialSource = Diffuse"},
    {146, 2, "SpecularMaterialSource = Specular"},
    {147, 0, "AmbientMaterialSource = Material"},
    {148, 3, "EmissiveMaterialSource = "},
    {151, 256, "VertexBlend = 0Weights"},
    {152, 3, "ClipPlaneEnable = True"},  // any non-zero mask
    {154, Bits(2.5f), "PointSize = 2.500000"},
    {155, Bits(1.f), "PointSizeMin = 1.000000"},
    {156, 1, "PointSpriteEnable = True"},
    {157, 0, "PointScaleEnable = False"},
    {158, Bits(1.f), "PointScaleA = 1.000000"},
    {159, Bits(-0.25f), "PointScaleB = -0.250000"},
    {160, 0, "PointScaleC = 0.000000"},
    {161, 1, "MultisampleAntialias = True"},
    {162, 0xFFFF0000, "MustisampleMask = 0xffff0000"},
    {163, 1, "PatchEdgeStyle = Continuous"},
    {165, 0, "DebugMonitorToken = False"},
    {166, Bits(64.f), "PointSizeMax = 64.000000"},
    {167, 0, "IndexedVertexBlendEnable = False"},
    {168, 5, "ColorWriteEnable = True"},  // any non-zero mask
    {170, Bits(0.75f), "TweenFactor = 0.750000"},
    {171, 3, "BlendOp = RevSubtract"},
};

// The texture-stage states of every stage; the stage's own changes follow.
const TRow kStageRows[] = {
    {1, 4, "ColorOp = Modulate"},
    {2, 2, "ColorArg1 = Texture"},
    {3, 0, "ColorArg2 = Diffuse"},
    {4, 2, "AlphaOp = SelectArg1"},
    {5, 2, "AlphaArg1 = Texture"},
    {6, 1, "AlphaArg2 = Current"},
    {7, Bits(1.f), "BumpenvMat00 = 1.000000"},
    {8, Bits(-0.5f), "BumpenvMat01 = -0.500000"},
    {9, Bits(0.25f), "BumpenvMat10 = 0.250000"},
    {10, 0, "BumpenvMat11 = 0.000000"},
    {11, 0, "TexcoordIndex = 0x00000000"},
    {22, Bits(2.f), "BumpenvScale = 2.000000"},
    {23, Bits(0.125f), "BumpenvLoffSet = 0.125000"},
    {24, 2, "TextureTransformFlags = Count2"},
    {26, 5, "ColorArg0 = Temp"},
    {27, 32, "AlphaArg0 = AlphaReplicate"},
    {28, 1, "ResultArg = Current"},
};

// Replaces the row of the same state in kStageRows for one stage only.
struct TStageRow {
  DWORD stage;
  TRow row;
};

// Combined values have no text of their own: 18 is 16 + 2 and 258 is 256 + 2, and both leave the
// line blank after the equals sign. AlphaOp 0 is likewise in no table.
const TStageRow kStageChanges[] = {
    {0, {2, 18, "ColorArg1 = "}},               // texture with the complement modifier
    {1, {24, 258, "TextureTransformFlags = "}},  // Count2 with Projected
    {2, {1, 26, "ColorOp = Lerp"}},
    {3, {11, 0x10003, "TexcoordIndex = 0x00010003"}},
    {7, {1, 1, "ColorOp = Disable"}},
    {7, {4, 0, "AlphaOp = "}},
};

struct DeviceDump : ::testing::Test {
  void SetUp() override {
    d3d = platform::Direct3DCreate9Recording();
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, fbtest::RecordingParameters(64, 32, true), &device));
    cache = CStateManager::Instance();
    cache->Initialise(device);
    // Remembered before the move, for TearDown to go back to. The working folder sits one level
    // inside the fresh one, so a test can look at the parent for files written outside it.
    previous = fs::current_path();
    work = fbtest::FreshDir("dump") / "cwd";
    fs::create_directories(work);
    ASSERT_EQ(chdir(work.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previous.c_str()), 0);
    // Gives up the fixture's own references; a bound texture is still held by its stage until the
    // next loop clears it.
    for (IDirect3DBaseTexture9* t : textures) t->Release();
    for (DWORD s = 0; s < 8; ++s) device->SetTexture(s, nullptr);
    // The count must come to 0, so anything that still holds the device after the stages are
    // cleared, such as a shader a test kept, fails here.
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
  }

  // Writes straight to the device, not through the cache. ExpectedStageStates follows the same
  // rules, so a change to one needs the same change in the other.
  void SetKnownState() {
    for (const TRow& r : kRenderRows) device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(r.state), r.value);
    for (DWORD s = 0; s < 8; ++s) {
      // State 11 takes the stage's own number in place of the row's 0, so a dump that read the
      // wrong stage would show.
      for (const TRow& r : kStageRows)
        device->SetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(r.state), r.state == 11 ? s : r.value);
      // Applied after the common rows, so the change is what the stage ends with: stage 3 first
      // gets TexcoordIndex 3, then 0x10003.
      for (const TStageRow& c : kStageChanges)
        if (c.stage == s) device->SetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(c.row.state), c.row.value);
    }
  }

  // A 2-D texture whose level L is filled with colour + L.
  IDirect3DTexture9* Texture2D(UINT w, UINT h, UINT levels, D3DCOLOR colour) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    // Asks the texture for its level count, because a levels argument of 0 means the full chain.
    for (UINT level = 0; level < t->GetLevelCount(); ++level) {
      D3DSURFACE_DESC d;
      t->GetLevelDesc(level, &d);
      D3DLOCKED_RECT lr;
      EXPECT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
      // Pitch is in bytes and may exceed the width of a row, so rows are stepped through a char
      // pointer and only then indexed as DWORDs.
      for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x)
          reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = colour + level;
      t->UnlockRect(level);
    }
    // The fixture owns this reference and releases it in TearDown; callers must not.
    textures.push_back(t);
    return t;
  }
  // The faces are left unfilled, since the tests look only at the names and sizes of cube
  // pictures. Ownership is as for Texture2D.
  IDirect3DCubeTexture9* Cube(UINT edge, UINT levels) {
    IDirect3DCubeTexture9* t = nullptr;
    EXPECT_EQ(device->CreateCubeTexture(edge, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    textures.push_back(t);
    return t;
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  // The process-wide instance, not owned here; each SetUp points it at the new device.
  CStateManager* cache = nullptr;
  fs::path previous, work;
  std::vector<IDirect3DBaseTexture9*> textures;
};

std::string ExpectedRenderStates() {
  std::string text;
  for (const TRow& r : kRenderRows) text += std::string(r.line) + "\n";
  return text;
}

std::string ExpectedStageStates() {
  std::string text;
  for (DWORD s = 0; s < 8; ++s) {
    text += "Stage: " + std::to_string(s) + "\n";
    for (const TRow& r : kStageRows) {
      std::string line = r.line;
      // One digit after seven zeros is enough because stages stop at 7.
      if (r.state == 11) line = "TexcoordIndex = 0x0000000" + std::to_string(s);
      // Looked up last so that it overrides the TexcoordIndex line too, as on the device.
      for (const TStageRow& c : kStageChanges)
        if (c.stage == s && c.row.state == r.state) line = c.row.line;
      text += "\t" + line + "\n";
    }
  }
  return text;
}

// Gives each of the 16 elements its own value, so a swapped row or column shows. Steps of a
// quarter are exact in binary and print without rounding: Numbered(10) has 10 + 1 - 0.5 = 10.5 in
// row 1, column 2.
D3DXMATRIX Numbered(float base) {
  D3DXMATRIX m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = base + r - c * 0.25f;
  return m;
}

}  // namespace

TEST_F(DeviceDump, AKnownStateGivesEveryFileItsExactText) {
  SetKnownState();
  D3DXMATRIX world;
  // The offsets land in the fourth row, which is how the expected World text has them.
  D3DXMatrixTranslation(&world, 1.5f, -2.25f, 1000.f);
  cache->SetTransform(D3DTS_WORLD, world);
  cache->SetTransform(D3DTS_VIEW, Numbered(10));
  cache->SetTransform(D3DTS_PROJECTION, Numbered(20));
  for (int s = 0; s < 8; ++s)
    cache->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + s), Numbered(static_cast<float>(s)));
  // The matrices are the cache's: a transform set on the device behind it is not written.
  D3DXMATRIX other = Numbered(-50);
  device->SetTransform(D3DTS_WORLD, &other);
  D3DMATERIAL9 material{};
  material.Ambient = {0.1f, 0.2f, 0.3f, 0.4f};
  material.Diffuse = {1, 0.5f, 0.25f, 1};
  material.Emissive = {0, 0, 0, 0};
  material.Specular = {2, 3, 4, 5};
  material.Power = 16.5f;
  device->SetMaterial(&material);
  device->SetTexture(0, Texture2D(8, 4, 3, 0xFF102030));
  device->SetTexture(2, Cube(16, 1));  // after the empty stage 1: not looked at

  DumpDeviceState("Rock_Mesh01_Pass00");

  const fs::path folder = work / "Rock_Mesh01_Pass00";
  EXPECT_EQ(ReadText(folder / "RenderStates.txt"), ExpectedRenderStates());
  EXPECT_EQ(ReadText(folder / "TextureStageStates.txt"), ExpectedStageStates());

  std::string matrices =
      "World:\n"
      "1.000000 0.000000 0.000000 0.000000 \n"
      "0.000000 1.000000 0.000000 0.000000 \n"
      "0.000000 0.000000 1.000000 0.000000 \n"
      "1.500000 -2.250000 1000.000000 1.000000 \n"
      "View:\n"
      "10.000000 9.750000 9.500000 9.250000 \n"
      "11.000000 10.750000 10.500000 10.250000 \n"
      "12.000000 11.750000 11.500000 11.250000 \n"
      "13.000000 12.750000 12.500000 12.250000 \n"
      "Projections:\n"
      "20.000000 19.750000 19.500000 19.250000 \n"
      "21.000000 20.750000 20.500000 20.250000 \n"
      "22.000000 21.750000 21.500000 21.250000 \n"
      "23.000000 22.750000 22.500000 22.250000 \n";
  // Repeats Numbered(s) as text, with a space after each number, the last of a row included. Stage
  // 0 begins 0.000000 -0.250000.
  for (int s = 0; s < 8; ++s) {
    char line[64];
    std::snprintf(line, sizeof line, "Texture%02i:\n", s);
    matrices += line;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        std::snprintf(line, sizeof line, "%f ", s + r - c * 0.25);
        matrices += line;
      }
      matrices += "\n";
    }
  }
  EXPECT_EQ(ReadText(folder / "Matrices.txt"), matrices);

  EXPECT_EQ(ReadText(folder / "Material.txt"),
            "Ambient: R:0.100000 G:0.200000 B:0.300000 A:0.400000\n"
            "Diffuse: R:1.000000 G:0.500000 B:0.250000 A:1.000000\n"
            "Emissive: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Specular: R:2.000000 G:3.000000 B:4.000000 A:5.000000\n"
            "Power: 16.500000\n");
  // No shader bound: all-zero addresses at the pointer's width.
  EXPECT_EQ(ReadText(folder / "Shaders.txt"),
            "VertexShader: 0x0000000000000000\n"
            "PixelShader: 0x0000000000000000\n");

  // Comparing the whole set also proves that no other file was written, so a picture of the cube
  // on stage 2 would fail here.
  EXPECT_EQ(Names(folder), (std::set<std::string>{"RenderStates.txt", "TextureStageStates.txt", "Matrices.txt",
                                                   "Material.txt", "Shaders.txt", "Texture_0_0.bmp",
                                                   "Texture_0_1.bmp", "Texture_0_2.bmp"}));
  // Each level halves both sides, never below 1.
  const int sizes[3][2] = {{8, 4}, {4, 2}, {2, 1}};
  for (int level = 0; level < 3; ++level) {
    TBmp bmp = ReadBmp(folder / ("Texture_0_" + std::to_string(level) + ".bmp"));
    EXPECT_EQ(bmp.width, sizes[level][0]) << level;
    EXPECT_EQ(bmp.height, sizes[level][1]) << level;
    // The picture's first three bytes carry no alpha, and each level was filled with its number
    // added to the colour: level 2 reads 0x102032.
    EXPECT_EQ(bmp.firstPixel, 0x102030u + level) << level;
  }
}

TEST_F(DeviceDump, NothingIsPicturedPastAnEmptyStageZero) {
  device->SetTexture(1, Texture2D(4, 4, 1, 0xFF000000));
  DumpDeviceState("Empty");
  for (const std::string& name : Names(work / "Empty")) EXPECT_EQ(name.find(".bmp"), std::string::npos) << name;
  // The five text files are written whatever the stages hold.
  EXPECT_EQ(Names(work / "Empty").size(), 5u);
}

TEST_F(DeviceDump, ACubeOfNineLevelsGivesFiftyFourPicturesInFaceOrder) {
  // Stages 0 and 1 need textures, or the pictures would stop before reaching the cube.
  device->SetTexture(0, Texture2D(4, 4, 1, 0xFF000000));
  device->SetTexture(1, Texture2D(2, 2, 1, 0xFF000000));
  // Level count 0 asks for the full chain: 256 halves to 1 in nine levels.
  IDirect3DCubeTexture9* cube = Cube(256, 0);
  ASSERT_EQ(cube->GetLevelCount(), 9u);
  device->SetTexture(2, cube);
  DumpDeviceState("Sky");

  const char* faces[] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
  std::vector<std::string> expected;
  // Six faces within each level, so the list runs from PosX of level 0 to NegZ of level 8. The
  // sets below compare names only, not the order of writing.
  for (int level = 0; level < 9; ++level)
    for (const char* face : faces) expected.push_back("Texture_2_" + std::string(face) + "_" + std::to_string(level) + ".bmp");
  std::set<std::string> cubePictures;
  for (const std::string& name : Names(work / "Sky"))
    if (name.rfind("Texture_2_", 0) == 0) cubePictures.insert(name);
  EXPECT_EQ(cubePictures, std::set<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(cubePictures.size(), 54u);
  EXPECT_EQ(expected.front(), "Texture_2_PosX_0.bmp");
  EXPECT_EQ(expected.back(), "Texture_2_NegZ_8.bmp");
  EXPECT_EQ(ReadBmp(work / "Sky" / expected.front()).width, 256);
  EXPECT_EQ(ReadBmp(work / "Sky" / expected.back()).width, 1);
  EXPECT_TRUE(fs::exists(work / "Sky" / "Texture_0_0.bmp"));
  EXPECT_TRUE(fs::exists(work / "Sky" / "Texture_1_0.bmp"));
}

TEST_F(DeviceDump, BoundShadersAreWrittenAsTheirAddresses) {
  const char kShader[] = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  // The length leaves out the string's closing zero byte.
  ASSERT_EQ(D3DXAssembleShader(kShader, sizeof kShader - 1, nullptr, nullptr, 0, &code, &errors), D3D_OK);
  IDirect3DVertexShader9* shader = nullptr;
  ASSERT_EQ(device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
  // The device made its own copy of the shader code, so the buffer can go.
  code->Release();
  device->SetVertexShader(shader);
  DumpDeviceState("Shaded");
  // Unbound only after the dump, and before TearDown expects the device's count to reach 0.
  device->SetVertexShader(nullptr);

  std::string text = ReadText(work / "Shaded" / "Shaders.txt");
  std::smatch m;
  // Requires sixteen upper-case digits for the bound shader and sixteen zeros for the pixel
  // shader, which was never set.
  ASSERT_TRUE(std::regex_match(text, m, std::regex("VertexShader: 0x([0-9A-F]{16})\nPixelShader: 0x0{16}\n"))) << text;
  // Compared as a number before the release below, while the shader is sure to exist.
  EXPECT_EQ(std::stoull(m.str(1), nullptr, 16), reinterpret_cast<std::uintptr_t>(shader));
  shader->Release();
}

TEST_F(DeviceDump, ASecondDumpReplacesTheFiles) {
  SetKnownState();
  D3DMATERIAL9 big{};
  // Long numbers make the first file longer than the second, so text left over from it would show
  // at the end of the new one.
  big.Ambient = {1000.5f, 2000.25f, 3000.125f, 4000};
  big.Power = 12345.f;
  device->SetMaterial(&big);
  device->SetTexture(0, Texture2D(8, 4, 1, 0xFF000000));
  DumpDeviceState("Again");
  const auto firstSize = fs::file_size(work / "Again" / "Material.txt");

  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  D3DMATERIAL9 small{};
  device->SetMaterial(&small);
  device->SetTexture(0, Texture2D(2, 2, 1, 0xFF000000));
  DumpDeviceState("Again");

  std::string expected = ExpectedRenderStates();
  // 16 is the length of "CullMode = Front"; the remaining lines must be the same as before.
  expected.replace(expected.find("CullMode = Front"), 16, "CullMode = None");
  EXPECT_EQ(ReadText(work / "Again" / "RenderStates.txt"), expected);
  EXPECT_EQ(ReadText(work / "Again" / "Material.txt"),
            "Ambient: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Diffuse: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Emissive: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Specular: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Power: 0.000000\n");
  // Confirms that the second file really is the shorter one, without which the comparison above
  // would not test for leftovers.
  EXPECT_LT(fs::file_size(work / "Again" / "Material.txt"), firstSize);
  EXPECT_EQ(ReadBmp(work / "Again" / "Texture_0_0.bmp").width, 2);
}

TEST_F(DeviceDump, ValueTextsOfEveryTable) {
  struct Case {
    D3DRENDERSTATETYPE state;
    DWORD value;
    const char* text;
  } cases[] = {
      {D3DRS_CULLMODE, D3DCULL_NONE, "None"},  {D3DRS_CULLMODE, D3DCULL_CW, "Front"},
      {D3DRS_CULLMODE, D3DCULL_CCW, "Back"},   {D3DRS_CULLMODE, 4, ""},
      {D3DRS_ZENABLE, 0, "False"},             {D3DRS_ZENABLE, 2, "True"},
      {D3DRS_SRCBLEND, 13, "BothInvSrcAlpha"}, {D3DRS_SRCBLEND, 14, ""},
      {D3DRS_VERTEXBLEND, 255, "Tweening"},    {D3DRS_VERTEXBLEND, 4, ""},
      {D3DRS_FOGCOLOR, 0xFFABCDEF, "0xffabcdef"}, {D3DRS_FOGDENSITY, Bits(0.0005f), "0.000500"},
      {D3DRS_BLENDOP, 5, "Max"},               {D3DRS_PATCHEDGESTYLE, 0, "Discrete"},
  };
  // The render-state function takes the state first and the value second; the texture-stage one
  // below takes them the other way round.
  for (const Case& c : cases) EXPECT_EQ(RenderStateDumpValue(c.state, c.value), c.text) << c.state << " " << c.value;
  // Values are looked up whole, not bit by bit: 16 is Complement, but 16 + 2 gives an empty text.
  EXPECT_EQ(TextureStageStateDumpValue(18, D3DTSS_COLORARG1), "");
  EXPECT_EQ(TextureStageStateDumpValue(16, D3DTSS_COLORARG1), "Complement");
  EXPECT_EQ(TextureStageStateDumpValue(258, D3DTSS_TEXTURETRANSFORMFLAGS), "");
  EXPECT_EQ(TextureStageStateDumpValue(256, D3DTSS_TEXTURETRANSFORMFLAGS), "Projected");
  EXPECT_EQ(TextureStageStateDumpValue(21, D3DTSS_ALPHAOP), "ModulateInvColor_AddAlpha");
  // A state outside the lists is named and valued by its number.
  EXPECT_EQ(RenderStateDumpName(D3DRS_SRGBWRITEENABLE), "Undefined: 194");
  // The value 1 does not appear: name and value texts are the same for such a state.
  EXPECT_EQ(RenderStateDumpValue(D3DRS_SRGBWRITEENABLE, 1), "Undefined: 194");
  EXPECT_EQ(TextureStageStateDumpName(D3DTSS_CONSTANT), "Undefined: 32");
  EXPECT_EQ(TextureStageStateDumpValue(0, D3DTSS_CONSTANT), "Undefined: 32");
}

// Slashes, backslashes, colons and the dots of ".." each become an underscore, so "..\..\" turns
// into six of them. A single dot, as in "Tree.01", stays, and an empty name becomes "_".
TEST_F(DeviceDump, AnObjectNameStaysOneFolderOfTheCurrentDirectory) {
  struct Case {
    const char* name;
    const char* folder;
  } cases[] = {
      {"Rock_Mesh00_Pass01", "Rock_Mesh00_Pass01"},
      {"..\\..\\Escape_Mesh00_Pass00", "______Escape_Mesh00_Pass00"},
      {"../up_Mesh00_Pass00", "___up_Mesh00_Pass00"},
      {"a/b\\c_Mesh00_Pass00", "a_b_c_Mesh00_Pass00"},
      {"C:Rock_Mesh00_Pass00", "C_Rock_Mesh00_Pass00"},
      {"\\Rooted", "_Rooted"},
      {"..", "__"},
      {"", "_"},
      {"Tree.01_Mesh00_Pass00", "Tree.01_Mesh00_Pass00"},
  };
  // Taken before the dumps, so that anything written one level up makes the two listings differ.
  const std::set<std::string> parentBefore = Names(work.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpFolderName(c.name), c.folder);
    DumpDeviceState(c.name);
    EXPECT_TRUE(fs::exists(work / c.folder / "RenderStates.txt"));
  }
  EXPECT_EQ(Names(work.parent_path()), parentBefore);
  // As many folders as cases: the names all map to different folders, and nothing else was left in
  // the current directory.
  EXPECT_EQ(Names(work).size(), std::size(cases));
}
