// Textures made from assets, files and resources on the recording device: their texels read
// back as the image holds them, and the device-memory counters move by exactly their size.
// The 4 x 2 picture logo.png is embedded as resource 104 and as the asset "LOGO.PNG".

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "D3DApplication/DXUtil.h"
#include "Platform/Resources.h"
#include "RecordingDevice.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "Utils/Log.h"

namespace {

namespace fs = std::filesystem;

// logo.png's texels as A8R8G8B8, rows top-down.
const DWORD kLogo[8] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF,
                        0xFF000000, 0xFFFFFF00, 0xFF00FFFF, 0x40FF00FF};

struct TextureLoaders : RecordingDevice {
  void SetUp() override {
    RecordingDevice::SetUp();
    dir = fs::temp_directory_path() /
          ("fb_texture_loaders_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    disk.SetPath(dir.string());
    Storage::GetMainStorage().AddStorage(&disk, true);
  }
  void TearDown() override {
    Storage::GetMainStorage().RemoveStorage(&disk);
    fs::remove_all(dir);
    RecordingDevice::TearDown();
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The counters' change since the last call: total and loaded textures.
  std::pair<uint32_t, uint32_t> Counted() {
    std::pair<uint32_t, uint32_t> d{cache->m_nMemoryTotal - total, cache->m_nMemoryLoadedTextures - loaded};
    total = cache->m_nMemoryTotal;
    loaded = cache->m_nMemoryLoadedTextures;
    return d;
  }

  fs::path dir;
  Storage::CDiskStorage disk;
  uint32_t total = CStateManager::Instance()->m_nMemoryTotal;
  uint32_t loaded = CStateManager::Instance()->m_nMemoryLoadedTextures;
};

std::vector<DWORD> Texels(IDirect3DSurface9* surface, UINT w, UINT h) {
  std::vector<DWORD> texels;
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (UINT y = 0; y < h; ++y) {
    const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch);
    texels.insert(texels.end(), row, row + w);
  }
  surface->UnlockRect();
  return texels;
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A DDS cube of six 2 x 2 A8R8G8B8 faces without mip levels; face f is filled with colours[f].
std::vector<uint8_t> CubeDds(const DWORD (&colours)[6]) {
  std::vector<uint8_t> v = {'D', 'D', 'S', ' '};
  Put32(v, 124);
  Put32(v, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
  Put32(v, 2);                                // height
  Put32(v, 2);                                // width
  Put32(v, 8);                                // pitch
  Put32(v, 0);                                // depth
  Put32(v, 1);                                // mip levels
  for (int i = 0; i < 11; ++i) Put32(v, 0);
  Put32(v, 32);
  Put32(v, 0x41);  // RGB with alpha
  Put32(v, 0);
  Put32(v, 32);
  Put32(v, 0x00FF0000);
  Put32(v, 0x0000FF00);
  Put32(v, 0x000000FF);
  Put32(v, 0xFF000000);
  Put32(v, 0x1008);  // complex texture
  Put32(v, 0xFE00);  // cube with all six faces
  for (int i = 0; i < 3; ++i) Put32(v, 0);
  for (DWORD c : colours)
    for (int t = 0; t < 4; ++t) Put32(v, c);
  return v;
}

TEST_F(TextureLoaders, EveryLoaderGivesThePictureAndCountsItsSize) {
  // Written through the layer so that the file path goes the same way as the resource.
  IDirect3DTexture9* source = LoadTextureFromStorage("Logo.png");
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(D3DXSaveTextureToFileA((dir / "Disk.png").string().c_str(), D3DXIFF_PNG, source, nullptr), D3D_OK);
  source->Release();
  Counted();

  D3DXIMAGE_INFO info{};
  struct Case {
    const char* what;
    std::function<IDirect3DTexture9*()> load;
    UINT levels;
    uint32_t bytes;  // 4 x 2, 2 x 1 and 1 x 1 levels at 4 bytes
  } cases[] = {
      {"asset", [] { return LoadTextureFromStorage("Logo.png"); }, 3, 44},
      {"asset Ex, one level",
       [&] {
         return LoadTextureFromStorageEx("LOGO.PNG", D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1,
                                                 D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DX_FILTER_POINT,
                                                 D3DX_FILTER_POINT, 0xFFFF0000, &info);
       },
       1, 32},
      {"disk asset", [] { return LoadTextureFromStorage("disk.PNG"); }, 3, 44},
      {"file",
       [&] {
         IDirect3DTexture9* t = nullptr;
         EXPECT_EQ(cache->CreateTextureFromFileEx((dir / "Disk.png").string().c_str(), D3DX_DEFAULT_NONPOW2,
                                                  D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
                   D3D_OK);
         return t;
       },
       1, 32},
      {"resource 104",
       [&] {
         IDirect3DTexture9* t = nullptr;
         EXPECT_EQ(cache->CreateTextureFromResourceEx(MAKEINTRESOURCEA(104), D3DX_DEFAULT, D3DX_DEFAULT, 0, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                      0, nullptr, nullptr, &t),
                   D3D_OK);
         return t;
       },
       3, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IDirect3DTexture9* t = c.load();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetLevelCount(), c.levels);
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 2u);
    ASSERT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    IDirect3DSurface9* top = nullptr;
    t->GetSurfaceLevel(0, &top);
    EXPECT_EQ(Texels(top, 4, 2), std::vector<DWORD>(kLogo, kLogo + 8));
    top->Release();
    EXPECT_EQ(Counted(), std::make_pair(c.bytes, c.bytes));
    t->Release();
  }
  // The Ex loader asked for the default pool and a red colour key; neither was applied (the
  // red texel came back opaque), and the file's description was filled in.
  EXPECT_EQ(info.Width, 4u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
}

TEST_F(TextureLoaders, CubeTextureFromDdsCube) {
  const DWORD colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0x80FF00FF};
  Write("Sky.dds", CubeDds(colours));
  IDirect3DCubeTexture9* cube = LoadCubeTextureFromStorage("SKY.dds");
  ASSERT_NE(cube, nullptr);
  for (int f = 0; f < 6; ++f) {
    IDirect3DSurface9* face = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(f), 0, &face), D3D_OK);
    EXPECT_EQ(Texels(face, 2, 2), std::vector<DWORD>(4, colours[f])) << "face " << f;
    face->Release();
  }
  // Every default builds the full chain: six faces of 2 x 2 and 1 x 1 texels at 4 bytes.
  EXPECT_EQ(cube->GetLevelCount(), 2u);
  EXPECT_EQ(Counted(), std::make_pair(120u, 120u));
  cube->Release();

  // A plain 2-D image is no cube.
  IDirect3DTexture9* flat = LoadTextureFromStorage("Logo.png");
  ASSERT_NE(flat, nullptr);
  flat->Release();
  Counted();
  EXPECT_EQ(LoadCubeTextureFromStorage("Logo.png"), nullptr);
  EXPECT_EQ(Counted(), std::make_pair(0u, 0u));
}

TEST_F(TextureLoaders, MissingOrBrokenAssetsGiveNullUncountedAndUnlogged) {
  Write("Broken.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  const std::string logBefore = GetMainLog().GetText();
  for (const char* name : {"Missing.png", "Broken.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadTextureFromStorage(name), nullptr);
    EXPECT_EQ(LoadTextureFromStorageEx(name, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, 0, 0, 0, nullptr),
              nullptr);
    EXPECT_EQ(LoadCubeTextureFromStorage(name), nullptr);
  }
  IDirect3DTexture9* t = nullptr;
  EXPECT_TRUE(FAILED(cache->CreateTextureFromFileEx((dir / "Missing.png").string().c_str(), 0, 0, 1, 0,
                                                    D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                    nullptr, nullptr, &t)));
  EXPECT_TRUE(FAILED(cache->CreateTextureFromResourceEx(MAKEINTRESOURCEA(105), 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                                        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                        nullptr, &t)));
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(Counted(), std::make_pair(0u, 0u));
  EXPECT_EQ(GetMainLog().GetText(), logBefore);
}

}  // namespace
