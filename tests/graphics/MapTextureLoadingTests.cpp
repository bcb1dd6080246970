// One frame of a map from image bytes: formats chosen for the display, refused sizes retried
// at half size, block-compressed images without their top levels, alpha from colour and
// environment cubes from images and DDS cube files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "Graphics/MapTextureLoading.h"
#include "Graphics/TexMap.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "TextureFixture.h"

namespace {

// Feeds small images made in memory to the texture maps, over a test device whose display format,
// refused formats, size limit and failing calls can be set. The first tests load one frame through
// Load and compare format, size, texels, memory counters and log text. The environment tests build
// scene records with matching images, load them through a map and read the cube faces back. Memory
// counters and the cube cache are shared beyond a single map, so tests compare counters with an
// earlier reading and give their images names of their own.
constexpr std::uint32_t kDXT1 = '1' << 24 | 'T' << 16 | 'X' << 8 | 'D';

// Returns a texture whose reference the caller must release. With width and height left at 0 the
// size comes from the image. The bytes are passed by pointer and must stay alive during the call.
IDirect3DBaseTexture9* Load(Map& map, IDirect3DDevice9* device, const fixtures::Bytes& bytes, const std::string& name,
                            UINT width = 0, UINT height = 0, std::int32_t skip = 0) {
  TextureLoadParams p{width, height, name, 1, 0, skip};
  return map.LoadTexture(device, TextureData{bytes.data(), static_cast<UINT>(bytes.size())}, p);
}

// Casts to a flat texture without a check, so it must not be given a cube.
D3DFORMAT FormatOf(IDirect3DBaseTexture9* t) {
  D3DSURFACE_DESC d{};
  static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &d);
  return d.Format;
}

TEST_F(TextureFixture, FormatsAreChosenForTheDisplay) {
  // One display format, the texture formats the device refuses on it, and the answer expected from
  // the four choosers; none stands for no usable format.
  struct Case {
    D3DFORMAT display;
    std::set<D3DFORMAT> unsupported;
    D3DFORMAT alpha, combined, opaque, light;
  };
  const D3DFORMAT A8 = D3DFMT_A8R8G8B8, X8 = D3DFMT_X8R8G8B8, A4 = D3DFMT_A4R4G4B4, A332 = D3DFMT_A8R3G3B2,
                  R8 = D3DFMT_R8G8B8, R565 = D3DFMT_R5G6B5, X555 = D3DFMT_X1R5G5B5, R332 = D3DFMT_R3G3B2,
                  none = D3DFMT_UNKNOWN;
  // The fallback order depends on the use. On X8R8G8B8 without A8 and X8, alpha maps go to
  // A8R3G3B2 but combined maps to A4R4G4B4, and light maps get nothing although R8G8B8 is still
  // there. On a 16-bit display light maps do fall back, through R5G6B5 and X1R5G5B5 to R3G3B2.
  const Case cases[] = {
      {X8, {}, A8, A8, X8, A8},
      {X8, {A8, X8}, A332, A4, R8, none},
      {X8, {A8, A332, X8, R8}, A4, A4, R565, none},
      {X8, {A8, A332, A4, X8, R8, R565, X555, R332}, none, none, none, none},
      {R565, {}, A4, A4, X8, A8},
      {R565, {A4, X8, A8}, A332, A332, R565, R565},
      {R565, {A4, A332, X8, A8, R565}, none, none, X555, X555},
      {R565, {A4, A332, X8, A8, R565, X555}, none, none, R332, R332},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "display " << c.display << ", " << c.unsupported.size() << " refused");
    device->displayFormat = c.display;
    device->unsupportedFormats = c.unsupported;
    EXPECT_EQ(ChooseAlphaFormat(device), c.alpha);
    EXPECT_EQ(ChooseCombinedAlphaFormat(device), c.combined);
    EXPECT_EQ(ChooseOpaqueFormat(device), c.opaque);
    EXPECT_EQ(ChooseLightMapFormat(device), c.light);
  }
  // On a 16-bit display without X8R8G8B8 textures a colour map of a JPEG becomes R5G6B5.
  device->displayFormat = R565;
  device->unsupportedFormats = {X8};
  DiffuseMap colour;
  IDirect3DBaseTexture9* t = Load(colour, device, SolidPng(8, 8, 0xFF808080), "photo.jpg");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(FormatOf(t), R565);
  t->Release();
}

TEST_F(TextureFixture, RefusedLargeTexturesAreTriedAtHalfSize) {
  const auto image = SolidPng(4, 4, 0xFF336699);
  DiffuseMap map;
  CStateManager* states = CStateManager::Instance();

  // The image is just 4 x 4; it is the requested 4096 x 4096 that the device refuses, and half of
  // that, 2048, just fits.
  device->largestTexture = 2048;
  std::uint32_t loaded = states->m_nMemoryLoadedTextures;
  IDirect3DBaseTexture9* t = Load(map, device, image, "big.bmp", 4096, 4096);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Logged(),
            "Error loading texture big.bmp: D3DERR_OUTOFVIDEOMEMORY\nTrying to load half sized texture: SUCCEEDED\n");
  D3DSURFACE_DESC d;
  static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Width, 2048u);
  EXPECT_EQ(d.Height, 2048u);
  // The refused attempt adds nothing to the counter: 2048 x 2048 texels of 4 bytes make
  // 16,777,216, the half-sized texture alone.
  EXPECT_EQ(states->m_nMemoryLoadedTextures - loaded, 2048u * 2048 * 4);
  t->Release();

  // Halving 4096 x 2048 gives 2048 x 1024, still above the limit, so the second failure is logged
  // and the result is null. There is one retry, not a series of them.
  device->largestTexture = 1000;
  EXPECT_EQ(Load(map, device, image, "big.bmp", 4096, 2048), nullptr);
  EXPECT_EQ(Logged(),
            "Error loading texture big.bmp: D3DERR_OUTOFVIDEOMEMORY\nTrying to load half sized texture: FAILED\n"
            "Error: D3DERR_OUTOFVIDEOMEMORY\n");

  // A request of 1024 x 1024 counts as too small for a retry, even though 512 x 512 would fit the
  // limit.
  device->largestTexture = 512;
  EXPECT_EQ(Load(map, device, image, "mid.bmp", 1024, 1024), nullptr);
  EXPECT_EQ(Logged(), "Error loading texture mid.bmp: D3DERR_OUTOFVIDEOMEMORY\n");
  // Here the size is the image's own 8 x 8; this too is given up after the first refusal.
  device->largestTexture = 4;
  EXPECT_EQ(Load(map, device, SolidPng(8, 8, 0xFF000000), "own.bmp"), nullptr);
  EXPECT_EQ(Logged(), "Error loading texture own.bmp: D3DERR_OUTOFVIDEOMEMORY\n");
}

// A DXT1 file of size x size with the full chain; data bytes follow a pattern.
fixtures::Bytes Dxt1Chain(UINT size, UINT levels) {
  fixtures::Bytes data;
  // The side halves per level and stops at 1. A DXT1 block covers 4 x 4 texels in 8 bytes, and
  // levels smaller than a block still take a whole one.
  for (UINT l = 0, s = size; l < levels; ++l, s = std::max(1u, s / 2)) {
    size_t blocks = std::max(1u, s / 4) * std::max(1u, s / 4);
    // The level number is mixed in because the rest repeats every 256 bytes. The second level
    // starts at a multiple of 256, so without it the start of the top level would look the same as
    // the start of the next.
    for (size_t i = 0; i < blocks * 8; ++i) data.push_back(static_cast<std::uint8_t>((data.size() * 7 + l) & 255));
  }
  return fixtures::Dds(kDXT1, size, size, levels, false, data);
}

TEST_F(TextureFixture, TopMipLevelsAreStrippedFromBlockCompressedImages) {
  // Eleven levels are the full chain: 1024 halved ten times is 1.
  const fixtures::Bytes file = Dxt1Chain(1024, 11);
  std::vector<std::uint8_t> stripped;
  TextureData in{file.data(), static_cast<UINT>(file.size())};
  // The result points into stripped when levels were removed and into the input when not, so both
  // buffers must outlive its use.
  TextureData out = StripTopMipLevels(in, 1, stripped);
  // 512 x 512, 10 levels, 524,288 bytes fewer; everything else as it was.
  fixtures::Bytes want = file;
  // The first 128 bytes are the DDS magic and header. The top level has 256 x 256 blocks of 8
  // bytes, which is 524,288.
  want.erase(want.begin() + 128, want.begin() + 128 + 524288);
  // Offsets 12, 16 and 28 of a DDS file hold height, width and the number of mip levels.
  fixtures::Put32(want, 12, 512);
  fixtures::Put32(want, 16, 512);
  fixtures::Put32(want, 28, 10);
  ASSERT_EQ(out.size, file.size() - 524288);
  ASSERT_EQ(out.pData, stripped.data());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), stripped.begin()));

  // D3DX takes the stripped file as it is: its top level is the original second level.
  LightMap light;
  IDirect3DBaseTexture9* t = Load(light, device, file, "ground.dds", 512, 512, 1);
  ASSERT_NE(t, nullptr);
  D3DSURFACE_DESC d;
  static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Format, D3DFMT_DXT1);
  EXPECT_EQ(d.Width, 512u);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(static_cast<IDirect3DTexture9*>(t)->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // 512 texels are 128 rows of 128 blocks, 1024 bytes a row. Rows are compared one by one because
  // the locked pitch may be larger than that.
  for (UINT row = 0; row < 128; ++row)
    ASSERT_EQ(std::memcmp(static_cast<char*>(lr.pBits) + row * lr.Pitch, &file[128 + 524288 + row * 1024], 1024), 0)
        << "block row " << row;
  static_cast<IDirect3DTexture9*>(t)->UnlockRect(0);
  t->Release();

  // Handed over unchanged: images that are not DXT, a header promising more levels than the file
  // holds, one left without level data, and a file shorter than a header.
  const fixtures::Bytes png = SolidPng(4, 4, 0xFF000000);
  // Three uncompressed levels of 4, 2 and 1 texels a side are 16 + 4 + 1 = 21 texels, or 84 bytes.
  // The data is complete, so the pixel format is what keeps it unchanged.
  const fixtures::Bytes plain = fixtures::Dds(0, 4, 4, 3, false, fixtures::Bytes(84, 1));
  // Long enough for the header and the top level, 524,416 bytes, but not for the second level,
  // which would end at 655,488.
  const fixtures::Bytes truncated(file.begin(), file.begin() + 600000);
  const fixtures::Bytes headerOnly(file.begin(), file.begin() + 128);
  const fixtures::Bytes tiny(file.begin(), file.begin() + 90);
  for (const fixtures::Bytes* b : {&png, &plain, &truncated, &headerOnly, &tiny}) {
    // Emptied for each file, so the check after the inner loop shows that no skip count made the
    // function write to the buffer.
    stripped.clear();
    TextureData same{b->data(), static_cast<UINT>(b->size())};
    for (std::int32_t skip : {1, 2, 11}) {
      TextureData got = StripTopMipLevels(same, skip, stripped);
      EXPECT_EQ(got.pData, same.pData);
      EXPECT_EQ(got.size, same.size);
    }
    EXPECT_TRUE(stripped.empty());
  }
}

TEST_F(TextureFixture, AlphaComesFromTheColourOfImagesWithoutAlpha) {
  // Texels as the JPEG decoder would give them: mean 0, 4, 5, 100 and 255.
  const std::vector<D3DCOLOR> texels = {0xFF000000, 0xFF040404, 0xFF030507, 0xFF5A646E, 0xFFFFFFFF, 0xFF0000FF,
                                        0xFF000000, 0xFF000000};
  // The same PNG bytes are loaded under every name below; the extension in the name, not the
  // content, decides whether the image's own alpha is kept.
  const auto photo = fixtures::Png(8, 1, texels);
  struct Case {
    const char* what;
    std::unique_ptr<Map> map;
    std::string name;
    std::uint16_t flags;
    std::vector<std::uint8_t> alpha;
  };
  // The mean of 0xFF5A646E is (90 + 100 + 110) / 3 = 100, that of pure blue 255 / 3 = 85. With two
  // levels, a mean of 4 becomes 0 and a mean of 5 becomes 255, so the cut lies between them.
  Case cases[] = {
      {"alpha map, mean", std::make_unique<AlphaMap>(), "mask.jpg", 0, {0, 4, 5, 100, 255, 85, 0, 0}},
      {"alpha map ignores two-level", std::make_unique<AlphaMap>(), "mask.jpg", 1, {0, 4, 5, 100, 255, 85, 0, 0}},
      {"combined, two levels", std::make_unique<DiffuseAlphaMap>(), "leaf.jpg", 1, {0, 0, 255, 255, 255, 255, 0, 0}},
      {"combined, mean", std::make_unique<DiffuseAlphaMap>(), "leaf.jpg", 0, {0, 4, 5, 100, 255, 85, 0, 0}},
      {"png keeps its own alpha", std::make_unique<AlphaMap>(), "mask.png", 0, {255, 255, 255, 255, 255, 255, 255, 255}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.map->mapFlags = c.flags;
    IDirect3DBaseTexture9* t = Load(*c.map, device, photo, c.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(FormatOf(t), D3DFMT_A8R8G8B8);
    for (UINT x = 0; x < 8; ++x) {
      DWORD texel = Texel32(t, 0, x, 0);
      EXPECT_EQ(texel >> 24, c.alpha[x]) << "texel " << x;
      // Deriving alpha must leave the three colour bytes as they were.
      EXPECT_EQ(texel & 0xFFFFFF, texels[x] & 0xFFFFFF);
    }
    t->Release();
  }
  EXPECT_EQ(Logged(), "");

  // The mean is not widened to the alpha field: A8R3G3B2 reaches 5 at most.
  IDirect3DTexture9* small;
  ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R3G3B2, D3DPOOL_MANAGED, &small, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  small->LockRect(0, &lr, nullptr, 0);
  // The low byte holds 3 bits of red, 3 of green and 2 of blue, the high byte alpha. The second
  // texel starts with alpha 0x12 to show that an existing value is replaced, not added to.
  const std::uint16_t in[2] = {0x00FF, 0x12E0};
  std::memcpy(lr.pBits, in, 4);
  small->UnlockRect(0);
  AlphaFromColour(small, false);
  small->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
  std::uint16_t out[2];
  std::memcpy(out, lr.pBits, 4);
  small->UnlockRect(0);
  EXPECT_EQ(out[0], 0x05FF);  // (7 + 7 + 3) / 3
  EXPECT_EQ(out[1], 0x02E0);  // (7 + 0 + 0) / 3
  small->Release();

  // ".DDS" keeps its own format but still goes through the colour rule: a DXT image stops it.
  AlphaMap upper;
  IDirect3DBaseTexture9* dxt = Load(upper, device, Dxt1Chain(8, 1), "MASK.DDS");
  ASSERT_NE(dxt, nullptr);
  EXPECT_EQ(FormatOf(dxt), D3DFMT_DXT1);
  EXPECT_EQ(Logged(), "Error in src/Graphics/TexMap, line 482\n");
  dxt->Release();
}

struct EnvironmentMaps : TextureFixture {
  void SetUp() override {
    TextureFixture::SetUp();
    scene = std::make_unique<Scene>(device);
  }
  // The scene was made with the device, so it goes before the base fixture takes its own parts
  // down.
  void TearDown() override {
    scene.reset();
    TextureFixture::TearDown();
  }
  // A record of n solid 4 x 4 images, image i of colour Colour(i); names start with prefix.
  ScenePack::TextureMap Images(const std::string& prefix, int n) {
    // The record carries names; the pixels are found through the images table, which holds bare
    // pointers. The images are owned by images_ through unique_ptr, so their addresses stay valid
    // as that vector grows. The prefix keeps tests apart in the cube cache, which is not tied to
    // one scene.
    ScenePack::TextureMap r;
    r.set_typename_("Environment");
    r.set_texcoordchannel(0);
    r.set_width(4);
    r.set_height(4);
    for (int i = 0; i < n; ++i) {
      std::string name = prefix + std::to_string(i) + ".bmp";
      r.add_texture(name);
      auto bytes = SolidPng(4, 4, 0xFF000000u | Colour(i));
      auto& image = images_.emplace_back(std::make_unique<ScenePack::TextureImage>());
      image->set_name(name);
      image->set_data(bytes.data(), bytes.size());
      images[name] = image.get();
    }
    return r;
  }
  // Red rises by 0x20 per image, from 0x10 for image 0 to 0xF0 for image 7, so a face filled from
  // the wrong image among these shows up.
  static D3DCOLOR Colour(int i) { return 0x00102030u + 0x00200000u * i; }
  // Face f of the cube holds image first + f.
  void ExpectFaces(IDirect3DCubeTexture9* cube, int first, int faces) {
    // A failed assertion here leaves just this helper; the calling test runs on.
    ASSERT_NE(cube, nullptr);
    for (int f = 0; f < faces; ++f)
      for (UINT y : {0u, 3u})
        EXPECT_EQ(Texel32(cube, 0, 2, y, f) & 0xFFFFFF, Colour(first + f)) << "face " << f;
  }
  std::unique_ptr<Scene> scene;
  TextureImageTable images;
  std::vector<std::unique_ptr<ScenePack::TextureImage>> images_;
};

TEST_F(EnvironmentMaps, SixImagesMakeTheCubeAndAFlatCopyOfTheFirst) {
  EnvironmentMap map;
  map.LoadFromScene(Images("six", 6), images, scene.get(), "");
  ExpectFaces(map.cubeTexture, 0, 6);
  EXPECT_TRUE(map.cubeComplete);
  // A complete cube is entered in the cache under the name of its first image.
  EXPECT_EQ(FindEnvironmentCube("six0.bmp"), map.cubeTexture);
  // The first image is used twice: as face 0 of the cube and as a flat texture among the frames.
  ASSERT_EQ(map.frames.size(), 1u);
  EXPECT_EQ(Texel32(map.frames[0], 0, 1, 1) & 0xFFFFFF, Colour(0));
  EXPECT_EQ(FormatOf(map.frames[0]), D3DFMT_X8R8G8B8);
  EXPECT_EQ(map.frames[0]->GetLevelCount(), 1u);
  D3DSURFACE_DESC d;
  map.cubeTexture->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Width, 4u);
  EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(Logged(), "");
}

TEST_F(EnvironmentMaps, SevenImagesStartWithASphereMap) {
  EnvironmentMap map;
  // With more than six images the first becomes the flat texture alone, and images 1 to 6 fill the
  // faces. The cache entry still goes by the name of image 0, although that image is not in the
  // cube.
  map.LoadFromScene(Images("seven", 7), images, scene.get(), "");
  ExpectFaces(map.cubeTexture, 1, 6);
  ASSERT_EQ(map.frames.size(), 1u);
  EXPECT_EQ(Texel32(map.frames[0], 0, 0, 0) & 0xFFFFFF, Colour(0));
  EXPECT_EQ(FindEnvironmentCube("seven0.bmp"), map.cubeTexture);
}

// The cube is complete with its sixth face: later images are passed over without a word.
TEST_F(EnvironmentMaps, ImagesPastTheSixthFaceAreLeftOutSilently) {
  EnvironmentMap map;
  // Nine images: number 0 is the flat one, 1 to 6 are the faces, 7 and 8 go unused.
  map.LoadFromScene(Images("eight", 9), images, scene.get(), "");
  ExpectFaces(map.cubeTexture, 1, 6);
  EXPECT_EQ(map.frames.size(), 1u);
  EXPECT_EQ(Logged(), "");
}

TEST_F(EnvironmentMaps, FewerThanSixImagesLeaveTheCubeIncomplete) {
  EnvironmentMap map;
  // Three faces are filled and the cube is still what GetTexture returns, but it is not entered in
  // the cache, so another map cannot pick up a partly filled cube.
  map.LoadFromScene(Images("three", 3), images, scene.get(), "");
  ExpectFaces(map.cubeTexture, 0, 3);
  EXPECT_FALSE(map.cubeComplete);
  EXPECT_EQ(FindEnvironmentCube("three0.bmp"), nullptr);
  EXPECT_EQ(map.GetTexture(), map.cubeTexture);
}

TEST_F(EnvironmentMaps, ACubeTheDeviceRefusesLeavesTheMapEmpty) {
  device->faults[FaultDevice::CreateCubeTextureCall] = D3DERR_OUTOFVIDEOMEMORY;
  CStateManager* states = CStateManager::Instance();
  // Read before loading, so the checks at the end compare against whatever earlier tests left in
  // the counters.
  const std::uint32_t loaded = states->m_nMemoryLoadedTextures, total = states->m_nMemoryTotal;
  EnvironmentMap map;
  map.LoadFromScene(Images("refused", 6), images, scene.get(), "");
  EXPECT_EQ(Logged(), "Warning: Can't create cube environment map!\n");
  EXPECT_EQ(map.cubeTexture, nullptr);
  // The flag is set even though there is no cube. Whoever needs to know whether a texture exists
  // must look at cubeTexture.
  EXPECT_TRUE(map.cubeComplete);
  EXPECT_TRUE(map.frames.empty());
  EXPECT_TRUE(scene->m_textureCache.empty());
  // The flat copy made before the cube was refused is given back, memory and all.
  EXPECT_EQ(states->m_nMemoryLoadedTextures, loaded);
  EXPECT_EQ(states->m_nMemoryTotal, total);
}

TEST_F(EnvironmentMaps, ADdsCubeIsTheMapsTextureWithOneReferenceAndIsMadeOnce) {
  // Laid out face after face, 16 texels of 4 bytes each, lowest byte first: Colour(0), 0x102030,
  // is stored as 30 20 10 FF.
  fixtures::Bytes faces;
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 16; ++i)
      for (int b = 0; b < 4; ++b) faces.push_back(static_cast<std::uint8_t>((0xFF000000u | Colour(f)) >> (8 * b)));
  auto bytes = fixtures::Dds(0, 4, 4, 1, true, faces);
  ScenePack::TextureImage image;
  image.set_name("room.dds");
  image.set_data(bytes.data(), bytes.size());
  images["room.dds"] = &image;
  ScenePack::TextureMap record;
  record.set_typename_("Environment");
  record.set_texcoordchannel(0);
  record.add_texture("room.dds");
  // Kept outside the block so that the count can be read once both maps are gone; the cache's
  // reference keeps the cube alive until then.
  IDirect3DCubeTexture9* cube = nullptr;
  {
    EnvironmentMap map;
    map.LoadFromScene(record, images, scene.get(), "");
    cube = map.cubeTexture;
    ExpectFaces(cube, 0, 6);
    EXPECT_TRUE(map.cubeComplete);
    // Unlike a cube made from separate images, one from a DDS file comes without a flat copy.
    EXPECT_TRUE(map.frames.empty());
    EXPECT_EQ(map.GetTexture(), cube);
    EXPECT_EQ(FindEnvironmentCube("room.dds"), cube);
    EXPECT_EQ(Refs(cube), 2u);  // the map's and the cache's

    // Another scene's map of the file takes the cube made: nothing is decoded or counted again.
    Scene other(device);
    const std::uint32_t loaded = CStateManager::Instance()->m_nMemoryLoadedTextures;
    EnvironmentMap again;
    again.LoadFromScene(record, images, &other, "");
    EXPECT_EQ(again.cubeTexture, cube);
    EXPECT_TRUE(again.cubeComplete);
    EXPECT_FALSE(again.freshlyLoaded);
    EXPECT_EQ(CStateManager::Instance()->m_nMemoryLoadedTextures, loaded);
    // The first map, the second map and the cache hold one reference each.
    EXPECT_EQ(Refs(cube), 3u);
  }
  // Both maps have given theirs back at the end of the block, and the cache's is left.
  EXPECT_EQ(Refs(cube), 1u);
  EXPECT_EQ(Logged(), "");
}

}  // namespace
