// Texture maps from scene records: names, frames, address modes and sizes asked for, textures
// shared by name and kind, environment cubes shared by name, frame steps and the transforms.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "Graphics/TexMap.h"
#include "Platform/D3DX9Math.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "TextureFixture.h"

namespace {

// A map kind that records what it is asked to load and hands out small textures.
struct ProbeMap : Map {
  // Notes the request before anything can fail, so a load that returns null is recorded too. The
  // reference that CreateTexture gives is not released here; it goes to the caller with the
  // pointer.
  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* d, const TextureData& data,
                                     const TextureLoadParams& p) override {
    asked.push_back(p);
    IDirect3DTexture9* t = nullptr;
    if (data.size == 0 || FAILED(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr)))
      return nullptr;
    return t;
  }
  std::int32_t GetType() const override { return 1; }
  // One entry per LoadTexture call, in call order. The tests read the name, frame position, size
  // and skipped levels from here.
  std::vector<TextureLoadParams> asked;
};

// Halves both sides, so 1024 becomes 512, and notes whom it was asked about. Maps reach it through
// a static pointer that does not own it, so it has to outlive its registration.
struct Halving : Map::CTextureSizeModifier {
  void ModifySize(const std::string& name, UINT& w, UINT& h) override {
    names.push_back(name);
    w >>= 1;
    h >>= 1;
  }
  // Collects over all rows of the test, since a single instance serves them all.
  std::vector<std::string> names;
};
// Asks for more than the record holds, 256 becoming 512, to show that no levels are skipped when
// the wanted size is larger.
struct Doubling : Map::CTextureSizeModifier {
  void ModifySize(const std::string&, UINT& w, UINT& h) override { w <<= 1, h <<= 1; }
};

// The order of the names is the order of the frames. The type name is the same for light and
// environment maps as well, since the tests create the map object themselves and only then load it
// from the record.
ScenePack::TextureMap Record(std::vector<std::string> names, int addressModes = 0, int channel = 0, int width = 0,
                             int height = 0) {
  ScenePack::TextureMap r;
  r.set_typename_("Diffuse");
  // Zero leaves the field unset instead of storing a 0, and the same goes for width and height
  // below. The channel is stored even when it is 0.
  if (addressModes) r.set_addressmodes(addressModes);
  r.set_texcoordchannel(channel);
  if (width) r.set_width(width);
  if (height) r.set_height(height);
  for (auto& n : names) r.add_texture(n);
  return r;
}

struct Maps : TextureFixture {
  void SetUp() override {
    // The base set-up has to come first because the scene is built on its device.
    TextureFixture::SetUp();
    scene = std::make_unique<Scene>(device);
    for (const char* n : {"a.png", "b.png", "c.png", "sky.png"}) AddImage(n, SolidPng(4, 4, 0xFF102030));
  }
  // The size modifier and the current camera are globals that may point at locals of the finished
  // test, so both are cleared before the next one starts. The scene goes before the base class is
  // torn down, the reverse of the set-up.
  void TearDown() override {
    Map::SetTextureSizeModifier(nullptr);
    CurrentCamera = nullptr;
    scene.reset();
    TextureFixture::TearDown();
  }
  // The table holds bare pointers and images_ owns the records. Each record has its own
  // allocation, so its address stays valid when the vector grows. Adding a name twice points the
  // table at the newer record.
  void AddImage(const std::string& name, const fixtures::Bytes& bytes) {
    auto& image = images_.emplace_back(std::make_unique<ScenePack::TextureImage>());
    image->set_name(name);
    image->set_data(bytes.data(), bytes.size());
    images[name] = image.get();
  }
  std::unique_ptr<Scene> scene;
  TextureImageTable images;
  // Owns what the table points to, so entries must stay here as long as a test may load from the
  // table.
  std::vector<std::unique_ptr<ScenePack::TextureImage>> images_;
};

TEST_F(Maps, LoadFromSceneTakesNamesFramesModesAndSizes) {
  Halving halving;
  Doubling doubling;
  struct Case {
    const char* what;
    std::vector<std::string> names;
    int addressModes, channel, width;
    Map::CTextureSizeModifier* modifier;
    // expected
    std::string name;
    // Frames really loaded, which can be fewer than the names: the last row has three names and
    // gets two.
    size_t frames;
    DWORD u, v;
    std::int32_t skip;  // of every load
    bool missing;       // a name logged as not found
  };
  // The mode bits hold U in bits 2 and 3 and V in bits 4 and 5, each one less than the Direct3D
  // value. For (1 << 2) | (2 << 4) | 3, U is 1, which gives MIRROR (2), and V is 2, which gives
  // CLAMP (3). The low two bits change neither, but they are kept in mapFlags.
  const Case cases[] = {
      {"no names", {}, 0, 0, 0, nullptr, "Unloaded", 0, 1, 1, 0, false},
      {"plain", {"a.png"}, 0, 2, 0, nullptr, "a.png", 1, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, 0, false},
      {"modes", {"a.png"}, (1 << 2) | (2 << 4) | 3, 1, 0, nullptr, "a.png", 1, D3DTADDRESS_MIRROR,
       D3DTADDRESS_CLAMP, 0, false},
      {"border", {"a.png"}, (3 << 2) | (3 << 4), 0, 0, nullptr, "a.png", 1, D3DTADDRESS_BORDER, D3DTADDRESS_BORDER, 0,
       false},
      {"1024 halved", {"a.png"}, 0, 0, 1024, &halving, "a.png", 1, 1, 1, 1, false},
      {"1024 no modifier", {"a.png"}, 0, 0, 1024, nullptr, "a.png", 1, 1, 1, 0, false},
      {"width 0 halved", {"a.png"}, 0, 0, 0, &halving, "a.png", 1, 1, 1, 0, false},
      {"width above the record's", {"a.png"}, 0, 0, 256, &doubling, "a.png", 1, 1, 1, 0, false},
      {"frames, one missing", {"a.png", "gone.png", "b.png"}, 0, 3, 0, nullptr, "a.png", 2, 1, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene fresh(device);  // nothing cached from the row before
    // Set before loading, as the load consults it, and set in every row, null included, because
    // the static value would otherwise carry over.
    Map::SetTextureSizeModifier(c.modifier);
    ProbeMap map;
    auto record = Record(c.names, c.addressModes, c.channel, c.width, c.width);
    map.LoadFromScene(record, images, &fresh, "");
    EXPECT_TRUE(map.changed);
    EXPECT_EQ(map.name, c.name);
    EXPECT_EQ(map.frames.size(), c.frames);
    EXPECT_EQ(map.mapFlags, static_cast<std::uint16_t>(c.addressModes));
    EXPECT_EQ(map.addressU, c.u);
    EXPECT_EQ(map.addressV, c.v);
    EXPECT_EQ(map.GetTexCoordIndex(), DWORD(c.channel));
    EXPECT_EQ(map.GetTexture(), map.frames.empty() ? nullptr : map.frames[0]);
    EXPECT_EQ(map.GetTransformFlags(), 0u);
    // frameCount counts the names in the record, missing ones included, so it stays 3 when only
    // two frames load. frameIndex is a position among those names and not among the loaded frames,
    // so b.png keeps its place after gone.png.
    for (UINT i = 0; i < map.asked.size(); ++i) {
      EXPECT_EQ(map.asked[i].skip, c.skip);
      EXPECT_EQ(map.asked[i].frameCount, c.names.size());
      EXPECT_EQ(map.asked[i].name, c.names[map.asked[i].frameIndex]);
    }
    // 1024 arrives as 512, which is the one skipped level the row expects. A width of 0 stays 0
    // and skips nothing.
    if (c.modifier == &halving) {
      EXPECT_EQ(map.asked.at(0).width, UINT(c.width) >> 1);
    }
    // Read in every row, since each call returns only what was logged since the previous one.
    EXPECT_EQ(Logged().find("FAILED to find and load texture: gone.png\n") != std::string::npos, c.missing);
  }
  // One call for each of the two rows that use this modifier, so it is consulted even when the
  // record gives no size.
  EXPECT_THAT(halving.names, ::testing::ElementsAre("a.png", "a.png"));
}

TEST_F(Maps, TexturesAreSharedByNameAndKind) {
  DiffuseMap first, second;
  LightMap light;
  auto record = Record({"a.png"});
  first.LoadFromScene(record, images, scene.get(), "");
  // True only if this load had to create the texture; a texture found in the cache leaves it
  // false.
  EXPECT_TRUE(first.freshlyLoaded);
  second.LoadFromScene(record, images, scene.get(), "");
  EXPECT_FALSE(second.freshlyLoaded);
  light.LoadFromScene(record, images, scene.get(), "");
  EXPECT_TRUE(light.freshlyLoaded);
  ASSERT_EQ(first.frames.size(), 1u);
  EXPECT_EQ(second.frames[0], first.frames[0]);
  ASSERT_EQ(light.frames.size(), 1u);
  EXPECT_NE(light.frames[0], first.frames[0]);
  EXPECT_EQ(scene->m_textureCache.size(), 2u);
  // The key pairs the name with the number of the map kind, here 0 for the diffuse map and 6 for
  // the light map. That is why one image gives two textures.
  EXPECT_EQ(scene->m_textureCache.at({"a.png", 0}), first.frames[0]);
  EXPECT_EQ(scene->m_textureCache.at({"a.png", 6}), light.frames[0]);
  // The cache holds the only reference; maps take none.
  EXPECT_EQ(Refs(first.frames[0]), 1u);

  // Under a colour map's name the same image is another texture, combined once.
  DiffuseAlphaMap combined, again;
  // The colour map's name is put in front of the record's own, "a.png" + "b.png". This keeps the
  // combined texture apart from a plain b.png and from b.png combined with another colour.
  combined.LoadCombined(Record({"b.png"}), images, scene.get(), &first);
  EXPECT_EQ(combined.name, "a.pngb.png");
  EXPECT_TRUE(combined.freshlyLoaded);
  again.LoadCombined(Record({"b.png"}), images, scene.get(), &first);
  EXPECT_FALSE(again.freshlyLoaded);
  EXPECT_EQ(again.frames.at(0), combined.frames.at(0));
  EXPECT_EQ(scene->m_textureCache.count({"a.pngb.png", 7}), 1u);
}

TEST_F(Maps, CombineColourTakesTheColourAndKeepsTheAlpha) {
  AddImage("colour.bmp", fixtures::Png(2, 1, {0xFF0000FF, 0xFF00FF00}));
  AddImage("mask.png", fixtures::Png(2, 1, {0x40FFFFFF, 0xC0FFFFFF}));
  AddImage("wide.png", SolidPng(4, 1, 0x80FFFFFF));
  DiffuseMap colour;
  colour.LoadFromScene(Record({"colour.bmp"}), images, scene.get(), "");
  DiffuseAlphaMap alpha;
  alpha.LoadCombined(Record({"mask.png"}), images, scene.get(), &colour);
  ASSERT_EQ(alpha.frames.size(), 1u);
  // Alpha 0x40 comes from the mask and blue 0x0000FF from the colour image; the mask's own white
  // is gone.
  EXPECT_EQ(Texel32(alpha.frames[0], 0, 0, 0), 0x400000FFu);
  EXPECT_EQ(Texel32(alpha.frames[0], 0, 1, 0), 0xC000FF00u);
  EXPECT_EQ(Logged(), "");

  DiffuseAlphaMap wide;
  wide.LoadCombined(Record({"wide.png"}), images, scene.get(), &colour);
  // The first name is the combined one, whose image is 4 by 1, and the second is the colour map's,
  // 2 by 1.
  EXPECT_EQ(Logged(), "Can't combine two textures: 'colour.bmpwide.png' and 'colour.bmp'. "
                      "There are have different sizes: (4, 1) and (2, 1).\n");
  // Different frame counts: nothing happens.
  DiffuseAlphaMap two;
  // Two frames against the colour map's one. Both frames are still loaded, and no message is
  // written.
  two.LoadCombined(Record({"c.png", "sky.png"}), images, scene.get(), &colour);
  EXPECT_EQ(two.frames.size(), 2u);
  EXPECT_EQ(Logged(), "");
}

TEST_F(Maps, AnEnvironmentMapTakesTheCubeAnotherOneMadeUnderItsName) {
  std::vector<std::string> faces;
  for (int i = 0; i < 6; ++i) {
    faces.push_back("shared" + std::to_string(i) + ".bmp");
    // Each face gets its own blue, from 0 up to 200, which still fits the lowest byte.
    AddImage(faces.back(), SolidPng(4, 4, 0xFF000000u | (i * 40)));
  }
  auto record = Record(faces, 0, 0, 4, 4);
  EnvironmentMap first;
  first.LoadFromScene(record, images, scene.get(), "");
  ASSERT_NE(first.cubeTexture, nullptr);
  // The cube is filed under the name of its first face. The lookup adds no reference, as the count
  // of three further down shows.
  EXPECT_EQ(FindEnvironmentCube("shared0.bmp"), first.cubeTexture);
  EnvironmentMap second;
  second.LoadFromScene(record, images, scene.get(), "");
  EXPECT_EQ(second.cubeTexture, first.cubeTexture);
  EXPECT_TRUE(second.cubeComplete);
  EXPECT_EQ(second.frames.size(), 1u);  // the first image's 2-D frame, from the texture cache
  EXPECT_EQ(second.frames[0], first.frames[0]);
  EXPECT_EQ(second.GetTexture(), first.cubeTexture);
  EXPECT_EQ(second.GetTexCoordIndex(), DWORD{D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR});
  EXPECT_EQ(second.GetTransformFlags(), DWORD{D3DTTFF_COUNT3});
  // Each map and the cache hold one reference each.
  EXPECT_EQ(Refs(first.cubeTexture), 3u);
  {
    // The inner scope makes the copy's lifetime visible: assignment takes a fourth reference and
    // the destructor gives it back.
    EnvironmentMap copy;
    copy = second;
    EXPECT_EQ(Refs(first.cubeTexture), 4u);
  }
  EXPECT_EQ(Refs(first.cubeTexture), 3u);

  // A map given a 2-D texture by code has no cube.
  EnvironmentMap flat;
  flat.AddTexture(first.frames[0]);
  EXPECT_EQ(flat.GetTexture(), flat.frames.at(0));
  // Without a cube the map falls back to a sphere map, which takes two coordinates from the normal
  // instead of three from the reflection vector.
  EXPECT_EQ(flat.GetTexCoordIndex(), DWORD{D3DTSS_TCI_CAMERASPACENORMAL});
  EXPECT_EQ(flat.GetTransformFlags(), DWORD{D3DTTFF_COUNT2});
}

TEST_F(Maps, FrameIndexSteps) {
  IDirect3DTexture9* textures[3];
  // The loop variable is a reference to the pointer, so CreateTexture writes into the array
  // itself.
  for (auto*& t : textures) ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  struct Case {
    const char* what;
    size_t frames;
    float rate, clock, offset;
    // -1 lets the clock choose. Any other value here wins over the clock: at 1.1 s the clock alone
    // would give frame 2, but the fixed 1 is returned.
    std::int32_t fixed;
    std::int32_t index;
    bool texture;
  };
  // The frame is the whole part of clock x rate + offset, wrapped at the frame count: 1.6 x 2 =
  // 3.2 gives 3, which wraps to 0. The offset counts frames, not seconds: 0.2 x 2 + 1.5 = 1.9
  // gives 1. At -1e9 s and 30 fps the product is far outside 32 bits, and the index must still be
  // 0.
  const Case cases[] = {
      {"no rate", 3, 0, 5, 0, -1, 0, true},
      {"no frames", 0, 2, 1.6f, 0, -1, 0, false},
      {"2 fps at 1.6 s over 3", 3, 2, 1.6f, 0, -1, 0, true},
      {"2 fps at 1.1 s over 3", 3, 2, 1.1f, 0, -1, 2, true},
      {"offset", 3, 2, 0.2f, 1.5f, -1, 1, true},
      {"clock before 0", 3, 2, -1.3f, 0, -1, 0, true},
      {"clock far before 0", 3, 30, -1e9f, 0, -1, 0, true},
      {"fixed", 3, 2, 1.1f, 0, 1, 1, true},
      {"fixed beyond the frames", 3, 0, 0, 0, 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiffuseMap map;
    for (size_t i = 0; i < c.frames; ++i) map.AddTexture(textures[i]);
    map.SetFrameRate(c.rate);
    map.frameOffset = c.offset;
    map.SetFrameClock(-c.clock);  // the global clock stands still between its updates
    map.fixedFrame = c.fixed;
    EXPECT_EQ(map.GetFrameIndex(), c.index);
    // A fixed frame beyond the end is returned unclamped and has no texture. The flag also keeps
    // this line from reading past the three textures.
    EXPECT_EQ(map.GetTexture(), c.texture ? textures[c.index] : nullptr);
  }
  for (auto* t : textures) t->Release();
}

// Compares with a tolerance because the two sides reach their values by different arithmetic and
// may round differently.
void ExpectMatrix(const D3DXMATRIX& got, const D3DXMATRIX& want) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got.m[r][c], want.m[r][c], 1e-5f) << "element " << r << "," << c;
}

TEST_F(Maps, TextureTransformsMatchD3DX) {
  IDirect3DTexture9* texture;
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  DiffuseMap map;
  map.Update();  // nothing without frames
  EXPECT_FALSE(map.changed);
  map.AddTexture(texture);
  // Cleared by hand so that the next check sees only what Update does.
  map.changed = false;
  map.Update();  // nor without an animation
  EXPECT_FALSE(map.changed);
  // In order: turn per second, centre, movement per second and scale. At 3 s that is an angle of
  // 2.1, a shift of (0.3, -0.9) and a scale of (2, 0.5).
  TextureAnimation a{0.7f, 0.5f, 0.25f, 0.1f, -0.3f, 2.f, 0.5f};
  map.SetTransformAnimation(a, 3.f);
  EXPECT_EQ(map.GetTransformFlags(), DWORD{D3DTTFF_COUNT2});
  map.changed = false;
  map.Update();
  EXPECT_TRUE(map.changed);
  const float t = 3.f;
  D3DXQUATERNION q;
  D3DXVECTOR3 z(0, 0, 1), scaling(2, 0.5f, 0), centre(0.5f, 0.25f, 0), move(0.1f * t, -0.3f * t, 0);
  D3DXQuaternionRotationAxis(&q, &z, 0.7f * t);
  D3DXMATRIX want;
  // The null arguments put the scaling about the origin and leave it unrotated; the centre applies
  // to the rotation alone.
  D3DXMatrixTransformation(&want, nullptr, nullptr, &scaling, &centre, &q, &move);
  // With two texture coordinates Direct3D treats the third as 1, so the shift has to stand in the
  // third row to take effect. The fourth row keeps its copy.
  want._31 = want._41;
  want._32 = want._42;
  ExpectMatrix(map.transform, want);

  EnvironmentMap sphere;
  sphere.AddTexture(texture);
  sphere.Update();
  // Maps a normal's x and y from -1..1 to 0..1. The y scale is negative because v runs downwards:
  // a normal pointing straight up lands at v = 0.
  ExpectMatrix(sphere.transform, D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1));
  EXPECT_TRUE(sphere.changed);

  IDirect3DCubeTexture9* cube;
  ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  EnvironmentMap reflecting;
  reflecting.SetCubeTexture(cube);
  // The map holds its own reference, so the one from CreateCubeTexture can be given back at once.
  cube->Release();
  reflecting.changed = false;
  reflecting.Update();  // no current camera: nothing changes
  ExpectMatrix(reflecting.transform, *D3DXMatrixIdentity(&want));
  EXPECT_FALSE(reflecting.changed);
  Camera camera("eye");
  D3DXVECTOR3 eye(3, -4, 5), at(0, 1, 0), up(0, 0, 1);
  D3DXMatrixLookAtLH(&camera.m_view, &eye, &at, &up);
  CurrentCamera = &camera;
  reflecting.Update();
  EXPECT_TRUE(reflecting.changed);
  D3DXMATRIX inverse, rx, flip;
  D3DXMatrixInverse(&inverse, nullptr, &camera.m_view);
  // A reflection vector is a direction, so the camera's position must not shift it.
  inverse._41 = inverse._42 = inverse._43 = 0;
  D3DXMatrixRotationX(&rx, -D3DX_PI / 2);
  D3DXMatrixScaling(&flip, 1, 1, -1);
  // With row vectors the product applies from left to right: camera space to world space, then the
  // axes. The rotation by -90 degrees and the mirrored z together just swap y and z, so world up
  // (0, 0, 1) becomes (0, 1, 0) in the cube.
  ExpectMatrix(reflecting.transform, inverse * rx * flip);
  // The camera is a local, so the global pointer is cleared before it goes out of scope.
  CurrentCamera = nullptr;
  texture->Release();
}

}  // namespace
