// Texture creation, loading, filtering and saving on the recording device, read back through
// LockRect.

#include "ImageFixtures.h"
#include "../ImageFile.h"
#include "../PixelFormats.h"

#include "Platform/D3D9Testing.h"
#include "Platform/D3DX9.h"
#include "RecordingDevices.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

using fixtures::Bytes;

namespace {

// Rows are Pitch bytes apart, which may be more than x texels' worth, so the row is found in bytes
// before the pointer is read as 32-bit texels.
D3DCOLOR Texel(const D3DLOCKED_RECT& lr, UINT x, UINT y) {
  return reinterpret_cast<const D3DCOLOR*>(static_cast<const char*>(lr.pBits) + y * lr.Pitch)[x];
}

// The A8R8G8B8 texels of a level of a 2-D or cube texture.
std::vector<D3DCOLOR> Texels(IDirect3DBaseTexture9* texture, UINT level, int face = -1) {
  IDirect3DSurface9* s = nullptr;
  // A negative face means a 2-D texture. The casts are unchecked, so the caller has to pass a face
  // exactly when the texture is a cube.
  if (face < 0) static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(level, &s);
  else static_cast<IDirect3DCubeTexture9*>(texture)->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &s);
  D3DSURFACE_DESC d;
  s->GetDesc(&d);
  EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  std::vector<D3DCOLOR> out;
  // Copying texel by texel leaves out any padding between rows, so the result can be compared
  // directly with a packed list of width * height colours.
  for (UINT y = 0; y < d.Height; ++y)
    for (UINT x = 0; x < d.Width; ++x) out.push_back(Texel(lr, x, y));
  s->UnlockRect();
  // The surface getter added a reference. Keeping it would hold the texture alive and make the
  // device count in TearDown come out above 0.
  s->Release();
  return out;
}

// Compares all four bytes, alpha included, and accepts a difference equal to the tolerance. The
// bytes are widened to int first so that the subtraction can go negative.
bool Near(D3DCOLOR a, D3DCOLOR b, int tolerance) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > tolerance) return false;
  return true;
}

struct D3DXTextures : ::testing::Test {
  void SetUp() override {
    d3d = platform::Direct3DCreate9Recording();
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, fbtest::RecordingParameters(16, 16, false), &device));
  }
  void TearDown() override {
    // The device is null when SetUp failed before creating it. Otherwise this must be the last
    // reference, so a test that forgets to release a texture or surface fails here.
    if (device) {
      EXPECT_EQ(device->Release(), 0u);
    }
    d3d->Release();
  }
  // Loads from memory with width used for both sides: the default keeps the file's own size, while
  // 4 asks for 4 x 4. Levels of 0 ask for the full mip chain, and a key of 0 turns colour keying
  // off. A failed load is only recorded, so the caller gets null and has to check before using it
  // where that matters.
  IDirect3DTexture9* Load(const Bytes& file, D3DFORMAT format, UINT width = D3DX_DEFAULT_NONPOW2,
                          UINT levels = 1, DWORD filter = D3DX_DEFAULT, D3DCOLOR key = 0) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), static_cast<UINT>(file.size()), width, width,
                                                  levels, 0, format, D3DPOOL_MANAGED, filter, D3DX_DEFAULT, key,
                                                  nullptr, nullptr, &t),
              D3D_OK);
    return t;
  }
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

// The multipliers keep each part of the colour in its own byte: face 5 gives red 0xD2 and level 2
// gives green 0xAA, so that level is 0xFFD2AA11. A mixed-up face or level therefore reads as a
// different colour.
TEST_F(D3DXTextures, DdsCubeKeepsEveryFaceAndMipLevel) {
  // 4 x 4 faces of 3 levels, each level of each face one colour of its own.
  auto colour = [](UINT face, UINT level) { return 0xFF000000u | face * 0x2A0000u | level * 0x5500u | 0x11u; };
  // A DDS cube stores all levels of one face before the next face, hence the loop order below. Low
  // byte first gives the B, G, R, A order of a 32-bit texel; the total is 6 * (16 + 4 + 1) * 4 =
  // 504 bytes.
  Bytes data;
  for (UINT face = 0; face < 6; ++face)
    for (UINT level = 0, edge = 4; level < 3; ++level, edge /= 2)
      for (UINT i = 0; i < edge * edge; ++i)
        for (int b = 0; b < 4; ++b) data.push_back(static_cast<std::uint8_t>(colour(face, level) >> (8 * b)));
  Bytes file = fixtures::Dds(0, 4, 4, 3, true, data);

  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3D_OK);
  EXPECT_EQ(info.Width, 4u);
  EXPECT_EQ(info.MipLevels, 3u);
  EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);

  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, file.data(), static_cast<UINT>(file.size()), &cube), D3D_OK);
  ASSERT_EQ(cube->GetLevelCount(), 3u);
  // Checking all 18 images also shows that the smaller levels come from the file and are not
  // filtered from the top one, whose colour differs.
  for (int face = 0; face < 6; ++face)
    for (UINT level = 0; level < 3; ++level)
      for (D3DCOLOR c : Texels(cube, level, face)) ASSERT_EQ(c, colour(face, level)) << face << " " << level;
  cube->Release();

  // A 2-D image is no cube, and a cube no 2-D texture.
  IDirect3DTexture9* flat = reinterpret_cast<IDirect3DTexture9*>(1);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, file.data(), static_cast<UINT>(file.size()), &flat),
            D3DXERR_INVALIDDATA);
  // The pointer started as 1, so null here proves that the failed call cleared it.
  EXPECT_EQ(flat, nullptr);
  Bytes png = fixtures::Png(2, 2, {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000});
  EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, png.data(), static_cast<UINT>(png.size()), &cube),
            D3DXERR_INVALIDDATA);
}

TEST_F(D3DXTextures, Dxt5KeepsItsBlocksOrDecodesToTheRequestedFormat) {
  // 8 x 4: a red block with alpha 255, 0 and the first interpolated step; a blue-green one.
  Bytes blocks = fixtures::Dxt5Block(255, 0, 0b010'001'000, 0xF800, 0x001F, 0x0);
  // In the first block the 3-bit alpha indices run from the low end: texel 0 has index 0 (255),
  // texel 1 index 1 (0) and texel 2 index 2, the first step between them. Here both alpha ends are
  // 10, and 0x55555555 is the 2-bit index 1 sixteen times.
  Bytes second = fixtures::Dxt5Block(10, 10, 0, 0x07E0, 0x001F, 0x55555555);  // every texel colour 1: blue
  blocks.insert(blocks.end(), second.begin(), second.end());
  Bytes file = fixtures::Dds(D3DFMT_DXT5, 8, 4, 1, false, blocks);

  // D3DFMT_UNKNOWN asks for the file's own format, so the blocks should arrive untouched.
  IDirect3DTexture9* kept = Load(file, D3DFMT_UNKNOWN);
  D3DSURFACE_DESC d;
  kept->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Format, D3DFMT_DXT5);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(kept->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // One comparison covers the level because 8 x 4 texels are a single row of two 16-byte blocks,
  // so the pitch plays no part.
  EXPECT_EQ(std::memcmp(lr.pBits, blocks.data(), blocks.size()), 0);
  kept->UnlockRect(0);
  kept->Release();

  IDirect3DTexture9* decoded = Load(file, D3DFMT_A8R8G8B8);
  auto t = Texels(decoded, 0);
  EXPECT_EQ(t[0], 0xFFFF0000u);
  EXPECT_EQ(t[1], 0x00FF0000u);
  EXPECT_EQ(t[2], 0xDAFF0000u);  // (6 * 255 + 0) / 7
  EXPECT_EQ(t[3], 0xFFFF0000u);
  // Texel 4 is the first one of the second block and 3 * 8 + 7 = 31 the last of the picture, so
  // both ends of that block are checked.
  EXPECT_EQ(t[4], 0x0A0000FFu);
  EXPECT_EQ(t[3 * 8 + 7], 0x0A0000FFu);
  decoded->Release();
}

TEST_F(D3DXTextures, TgaKeepsItsAlphaAndDefaultSizesRoundUpToPowersOfTwo) {
  // The alphas run from 0 to 255 over coloured texels, so a loader that dropped alpha or
  // multiplied it into the colour would change some of them.
  std::vector<D3DCOLOR> texels = {0x80FF0000, 0x00123456, 0xFF00FF00, 0x40000080, 0xFFFFFFFF, 0x01020304};
  Bytes file = fixtures::Tga(3, 2, texels);
  IDirect3DTexture9* exact = Load(file, D3DFMT_UNKNOWN);
  D3DSURFACE_DESC d;
  exact->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(Texels(exact, 0), texels);
  exact->Release();

  IDirect3DTexture9* rounded = nullptr;
  D3DXIMAGE_INFO info{};
  // Sizes of 0 ask for the default rounding to powers of two: 3 becomes 4 and 2 stays. Levels of 0
  // ask for the full chain.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), static_cast<UINT>(file.size()), 0, 0, 0, 0,
                                                D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_DEFAULT, 0,
                                                &info, nullptr, &rounded),
            D3D_OK);
  // The info describes the file, so it gives 3 although the texture made from it is 4 wide.
  EXPECT_EQ(info.Width, 3u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
  rounded->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Width, 4u);
  EXPECT_EQ(d.Height, 2u);
  EXPECT_EQ(rounded->GetLevelCount(), 3u);  // 4 x 2, 2 x 1, 1 x 1
  rounded->Release();
}

TEST_F(D3DXTextures, JpegDecodesWithinItsTolerance) {
  // Smooth ramps with a constant blue keep the loss of JPEG small enough for a tolerance of 12 per
  // channel.
  std::vector<D3DCOLOR> texels;
  for (UINT y = 0; y < 16; ++y)
    for (UINT x = 0; x < 16; ++x) texels.push_back(0xFF000000 | (x * 16) << 16 | (y * 16) << 8 | 0x80);
  Bytes file = fixtures::Jpeg(16, 16, texels);
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info), D3D_OK);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
  EXPECT_EQ(info.Format, D3DFMT_X8R8G8B8);
  // The file carries no alpha, so it reports X8R8G8B8, yet the texture is asked for with alpha.
  // Near compares that byte too, so the loaded alpha has to be opaque within the tolerance.
  IDirect3DTexture9* t = Load(file, D3DFMT_A8R8G8B8);
  auto got = Texels(t, 0);
  for (size_t i = 0; i < texels.size(); ++i) ASSERT_TRUE(Near(got[i], texels[i], 12)) << i << " " << std::hex << got[i];
  t->Release();
}

TEST_F(D3DXTextures, UndecodableFilesGiveInvalidDataAndNoTexture) {
  Bytes png = fixtures::Png(4, 4, std::vector<D3DCOLOR>(16, 0xFF00FF00));
  // Each input must fail with the same code from both the loader and the info call. The PNG cut at
  // 40 bytes still has its signature and header chunk, 8 + 25 = 33 bytes, so a readable header
  // alone must not count as a valid image. A 2 x 2 DDS can have 2 levels, so 3 is one too many.
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"noise", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"cut PNG", Bytes(png.begin(), png.begin() + 40)},
      {"DDS magic only", {'D', 'D', 'S', ' '}},
      {"DDS of unknown format", fixtures::Dds(0x12345678, 4, 4, 1, false, Bytes(64))},
      {"DDS of 0 x 0", fixtures::Dds(0, 0, 0, 1, false, {})},
      {"DDS with more levels than its size has", fixtures::Dds(0, 2, 2, 3, false, Bytes(64))},
      // 2^30 x 4 texels of 4 bytes: the byte count wraps to 0 in 32 bits.
      {"DDS of wrapping size", fixtures::Dds(0, 0x40000000, 4, 1, false, {})},
  };
  for (const Case& c : cases) {
    // Starting from a value that is not null shows that a failed load writes null itself.
    IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(1);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, c.bytes.data(), static_cast<UINT>(c.bytes.size()),
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
              D3DXERR_INVALIDDATA)
        << c.what;
    EXPECT_EQ(t, nullptr) << c.what;
    D3DXIMAGE_INFO info;
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(c.bytes.data(), static_cast<UINT>(c.bytes.size()), &info),
              D3DXERR_INVALIDDATA)
        << c.what;
  }
}

TEST_F(D3DXTextures, TruncatedDdsIsRefusedWithoutReadingPastItsEnd) {
  // DXT1 8 x 8 with 4 levels: 32 + 8 + 8 + 8 bytes after the header.
  Bytes full = fixtures::Dds(D3DFMT_DXT1, 8, 8, 4, false, Bytes(56, 0x5A));
  // The page size is asked for at run time because mprotect works on whole pages.
  long page = sysconf(_SC_PAGESIZE);
  // Each cut ends right before a page that may not be touched.
  auto* pages = static_cast<std::uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  // The second page allows no access, so a read even one byte past the copied data stops the
  // process instead of passing unnoticed.
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  // The loop includes the full length, where the load has to succeed; that shows that the refusals
  // before it come from the cut and not from a file that was bad to begin with.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    // The copy ends on the last byte of the first page. With cut 0 the start is already the
    // forbidden page, so not even one byte of an empty file may be read.
    std::uint8_t* start = pages + page - cut;
    std::memcpy(start, full.data(), cut);
    IDirect3DTexture9* t = nullptr;
    // D3DX_FROM_FILE takes the level count from the file, so all four levels are needed and a cut
    // that shortens only the last one must fail too.
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, start, static_cast<UINT>(cut), D3DX_DEFAULT,
                                                     D3DX_DEFAULT, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN,
                                                     D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t);
    if (cut == full.size()) {
      ASSERT_EQ(hr, D3D_OK);
      EXPECT_EQ(t->GetLevelCount(), 4u);
      t->Release();
    } else {
      EXPECT_EQ(hr, D3DXERR_INVALIDDATA) << cut;
      EXPECT_EQ(t, nullptr);
    }
  }
  munmap(pages, 2 * page);
}

TEST_F(D3DXTextures, ConvertsToTheRequestedFormat) {
  Bytes file = fixtures::Png(1, 1, {0x80FF8000});
  // The source has alpha 0x80, red 0xFF, green 0x80 and blue 0. Channels are rounded to nearest:
  // green in 6 bits is 128 * 63 / 255 = 31.6, so 32, and R5G6B5 is 31 << 11 | 32 << 5 = 0xFC00. In
  // A1R5G5B5 the alpha of 0.502 rounds up to 1. L8 expects 146, above the plain mean of about 128,
  // so the channels do not weigh the same.
  struct Case {
    D3DFORMAT format;
    std::uint32_t bits;
    UINT bytes;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 0x80FF8000, 4}, {D3DFMT_X8R8G8B8, 0xFFFF8000, 4}, {D3DFMT_R5G6B5, 0xFC00, 2},
      {D3DFMT_A4R4G4B4, 0x8F80, 2},     {D3DFMT_A1R5G5B5, 0xFE00, 2},     {D3DFMT_A8R3G3B2, 0x80F0, 2},
      {D3DFMT_A8, 0x80, 1},             {D3DFMT_L8, 0x92, 1},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* t = Load(file, c.format);
    ASSERT_NE(t, nullptr);
    D3DSURFACE_DESC d;
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Format, c.format);
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
    std::uint32_t got = 0;
    // Only the texel's own bytes are copied into a zeroed word. On a little-endian machine they
    // land at the low end, so a 1- or 2-byte texel compares directly with bits.
    std::memcpy(&got, lr.pBits, c.bytes);
    EXPECT_EQ(got, c.bits) << c.format;
    t->UnlockRect(0);
    t->Release();
  }
}

TEST_F(D3DXTextures, FiltersResizeAndBuildTheMipChain) {
  // 2 x 2 corners, point-sampled up to 4 x 4: each corner a 2 x 2 square.
  std::vector<D3DCOLOR> corners = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  IDirect3DTexture9* up = Load(fixtures::Png(2, 2, corners), D3DFMT_A8R8G8B8, 4, 1, D3DX_FILTER_POINT);
  auto t = Texels(up, 0);
  // Halving the coordinates as integers maps 0 and 1 to corner 0 and 2 and 3 to corner 1 on each
  // axis.
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) EXPECT_EQ(t[y * 4 + x], corners[(y / 2) * 2 + x / 2]);
  up->Release();

  // Without scaling, the overlap is kept and the rest is transparent black.
  IDirect3DTexture9* none = Load(fixtures::Png(2, 2, corners), D3DFMT_A8R8G8B8, 4, 1, D3DX_FILTER_NONE);
  // The 2 x 2 source covers only the top left of the 4 x 4 texture: index 1 lies inside it, while
  // index 2, in the same row, and index 15 lie outside.
  t = Texels(none, 0);
  EXPECT_EQ(t[1], corners[1]);
  EXPECT_EQ(t[2], 0u);
  EXPECT_EQ(t[15], 0u);
  none->Release();

  // A 4 x 4 of 2 x 2 squares: the box filter gives each square's colour, then their mean.
  std::vector<D3DCOLOR> squares(16);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) squares[y * 4 + x] = corners[(y / 2) * 2 + x / 2];
  // Levels of 0 give 4 x 4, 2 x 2 and 1 x 1.
  IDirect3DTexture9* chain = Load(fixtures::Png(4, 4, squares), D3DFMT_A8R8G8B8, D3DX_DEFAULT_NONPOW2, 0);
  ASSERT_EQ(chain->GetLevelCount(), 3u);
  EXPECT_EQ(Texels(chain, 1), corners);
  // Each colour channel is 255 in two of the four corners, so the mean is 127.5 and either
  // rounding is accepted; alpha stays 255.
  EXPECT_TRUE(Near(Texels(chain, 2)[0], 0xFF7F7F7F, 1)) << std::hex << Texels(chain, 2)[0];

  // D3DXFilterTexture rebuilds the chain from a rewritten top level.
  D3DLOCKED_RECT lr;
  // The new colour is in none of the old levels, so finding it in levels 1 and 2 below proves that
  // they were rebuilt.
  chain->LockRect(0, &lr, nullptr, 0);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) reinterpret_cast<D3DCOLOR*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF204060;
  chain->UnlockRect(0);
  ASSERT_EQ(D3DXFilterTexture(chain, nullptr, 0, D3DX_DEFAULT), D3D_OK);
  EXPECT_EQ(Texels(chain, 1), std::vector<D3DCOLOR>(4, 0xFF204060));
  EXPECT_EQ(Texels(chain, 2), std::vector<D3DCOLOR>(1, 0xFF204060));
  // The chain has levels 0 to 2, so 3 as the source level is past its end.
  EXPECT_EQ(D3DXFilterTexture(chain, nullptr, 3, D3DX_DEFAULT), D3DERR_INVALIDCALL);
  chain->Release();

  IDirect3DTexture9* bad = nullptr;
  Bytes file = fixtures::Png(2, 2, corners);
  // The 9 stands in the place of the image filter. The file itself is good, so the refusal has to
  // be D3DERR_INVALIDCALL, for a bad argument, and not D3DXERR_INVALIDDATA.
  EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), static_cast<UINT>(file.size()), 0, 0, 1, 0,
                                                D3DFMT_UNKNOWN, D3DPOOL_MANAGED, 9, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                &bad),
            D3DERR_INVALIDCALL);
}

// The mip chain's box filter on exact halvings (and on a one-texel axis) must give the general
// resampler's picture; the 4 x 3 level of the 8 x 6 image takes the general path itself.
TEST_F(D3DXTextures, BoxMipLevelsMatchTheGeneralResampler) {
  // 8 x 6 goes to 4 x 3, then 2 x 1, then 1 x 1; the step from 3 rows to 1 is no exact halving.
  // The 1 x 8 and 8 x 1 cases keep one side at a single texel all the way down.
  struct Case { UINT w, h; } cases[] = {{8, 6}, {1, 8}, {8, 1}, {16, 16}};
  std::uint32_t seed = 12345;
  for (const Case& c : cases) {
    std::vector<D3DCOLOR> texels(c.w * c.h);
    // The unsigned arithmetic wraps by definition, so each run gets the same texels. Alpha is
    // random as well, which would expose a filter that weighs colours by their alpha.
    for (D3DCOLOR& t : texels) t = seed = seed * 1664525u + 1013904223u;
    IDirect3DTexture9* t = nullptr;
    Bytes file = fixtures::Png(c.w, c.h, texels);
    // The image filter is NONE and only the mip filter is BOX, so level 0 must equal the file
    // exactly and any difference further down comes from building the chain.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), static_cast<UINT>(file.size()),
                                                  D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 0, 0, D3DFMT_A8R8G8B8,
                                                  D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_BOX, 0, nullptr,
                                                  nullptr, &t),
              D3D_OK);
    std::vector<D3DCOLOR> above = Texels(t, 0);
    EXPECT_EQ(above, texels);
    UINT w = c.w, h = c.h;
    for (UINT level = 1; level < t->GetLevelCount(); ++level) {
      // A side stops at 1 and does not reach 0: 1 x 8 becomes 1 x 4.
      const UINT lw = std::max(1u, w / 2), lh = std::max(1u, h / 2);
      // D3DCOLOR words are B, G, R, A bytes: the channels' order does not matter to a box.
      std::vector<D3DCOLOR> expected(lw * lh);
      // The strides of 0 mean tightly packed rows. No channel is named as alpha and the colour
      // space is linear, so all four bytes are averaged alike, without weighting or gamma.
      stbir_resize_uint8_generic(reinterpret_cast<const unsigned char*>(above.data()), static_cast<int>(w),
                                 static_cast<int>(h), 0, reinterpret_cast<unsigned char*>(expected.data()),
                                 static_cast<int>(lw), static_cast<int>(lh), 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                 STBIR_EDGE_CLAMP, STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr);
      std::vector<D3DCOLOR> got = Texels(t, level);
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(Near(got[i], expected[i], 1))
            << c.w << "x" << c.h << " level " << level << " texel " << i << std::hex << ": " << got[i] << " vs "
            << expected[i];
      // The next level is checked against the texture's own level, not the expected one, so an
      // allowed difference of 1 does not add up along the chain.
      above = got;
      w = lw, h = lh;
    }
    t->Release();
  }
}

// Generated mip levels, made a row at a time, are the box filter's halving of the level above
// encoded whole, level for level: a DXT1 cube of one file level (halved while decoded, with
// repeated blocks), a copied 32-bit level and a decoded picture whose chains end one texel high.
TEST_F(D3DXTextures, GeneratedLevelsAreTheLevelAboveHalvedAndEncoded) {
  using platform::d3dx::RgbaImage;
  // A level's rows as the layout packs them.
  auto levelBytes = [](IDirect3DSurface9* s, const platform::d3dx::PixelLayout& layout) {
    D3DSURFACE_DESC d;
    s->GetDesc(&d);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    Bytes out;
    // For a block format a row here is a row of blocks, so the row count is smaller than the
    // height. Only the packed bytes of each row are taken, since the padding up to the pitch has
    // no defined content to compare.
    const UINT rowBytes = platform::d3dx::RowBytes(layout, d.Width);
    for (UINT row = 0; row < platform::d3dx::RowCount(layout, d.Height); ++row) {
      const auto* p = static_cast<const std::uint8_t*>(lr.pBits) + row * lr.Pitch;
      out.insert(out.end(), p, p + rowBytes);
    }
    s->UnlockRect();
    // This releases the reference that surfaceOf obtained, so those callbacks hand over their
    // surface and must not release it themselves.
    s->Release();
    return out;
  };
  // Levels 1 on of the chain of top: each the halving of the one above, encoded.
  auto expectChain = [&](const RgbaImage& top, const platform::d3dx::PixelLayout& layout, UINT levels, auto surfaceOf,
                         const std::string& what) {
    // The chain starts from the picture decoded from the file, not from the texture's level 0,
    // which may already have lost detail by being encoded to DXT5.
    RgbaImage above = top;
    for (UINT level = 1; level < levels; ++level) {
      const RgbaImage next = platform::d3dx::Resample(above, std::max(1u, above.width / 2), std::max(1u, above.height / 2),
                                                      D3DX_FILTER_BOX);
      const UINT pitch = platform::d3dx::RowBytes(layout, next.width);
      Bytes expected(static_cast<size_t>(pitch) * platform::d3dx::RowCount(layout, next.height));
      platform::d3dx::EncodeTexels(layout, next.texels.data(), next.width, next.height, expected.data(), pitch);
      EXPECT_EQ(levelBytes(surfaceOf(level), layout), expected) << what << " level " << level;
      // The unencoded picture is carried on, so level 2 is the halving of level 1 before
      // compression. Using the encoded blocks here would add their loss at each step and give
      // different bytes.
      above = next;
    }
  };
  // Decodes level 0 of one face with the library's own reader, so the expected chain starts from
  // the same texels that the loader sees.
  auto decoded = [](const Bytes& file, UINT face = 0) {
    platform::d3dx::ImageFile image;
    EXPECT_EQ(platform::d3dx::ReadImageFile(file.data(), static_cast<UINT>(file.size()), &image), D3D_OK);
    RgbaImage picture;
    EXPECT_TRUE(platform::d3dx::DecodeLevel(image.At(face, 0), &picture));
    return picture;
  };
  std::uint32_t seed = 777;
  // The seed is captured by reference, so successive calls continue one fixed sequence. Bits 16 to
  // 23 are used because the low bits of such a generator repeat after short periods.
  auto random = [&seed] { return static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };

  Bytes blocks(6 * 16 * 8);
  // Blocks come in threes of 24 bytes: random, a copy of the one before, random. A DXT1 face of 16
  // x 16 has 16 blocks, no multiple of 3, so the pattern falls differently on each following face
  // until it comes round again.
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = i % 24 < 8 || i % 24 >= 16 ? random() : blocks[i - 8];
  const Bytes cubeFile = fixtures::Dds(D3DFMT_DXT1, 16, 16, 1, true, blocks);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, cubeFile.data(), static_cast<UINT>(cubeFile.size()), &cube),
            D3D_OK);
  // The file holds one level, so 16, 8, 4, 2 and 1 show that the other four were generated.
  ASSERT_EQ(cube->GetLevelCount(), 5u);
  for (UINT face = 0; face < 6; ++face)
    expectChain(decoded(cubeFile, face), *platform::d3dx::FindPixelLayout(D3DFMT_DXT1), 5,
                [&](UINT level) {
                  IDirect3DSurface9* s = nullptr;
                  cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &s);
                  return s;
                },
                "cube face " + std::to_string(face));
  cube->Release();

  Bytes texels(8 * 2 * 4);
  for (std::uint8_t& b : texels) b = random();
  const Bytes ddsFile = fixtures::Dds(0, 8, 2, 1, false, texels);
  std::vector<D3DCOLOR> words(16 * 4);
  // The language does not fix the order in which the four random calls run. That does not matter
  // here, as the file and the expected levels are both made from the finished words. The cast
  // keeps the shift by 24 unsigned.
  for (D3DCOLOR& w : words) w = static_cast<D3DCOLOR>(random()) << 24 | random() << 16 | random() << 8 | random();
  const Bytes pngFile = fixtures::Png(16, 4, words);
  struct Case {
    const Bytes* file;
    D3DFORMAT format;
    UINT levels;
    const char* what;
  };
  // 8 x 2 gives 4 levels (8 x 2, 4 x 1, 2 x 1, 1 x 1) and 16 x 4 gives 5. The last levels of the
  // DXT5 chain are smaller than a block, so the padding of partial blocks is compared as well.
  for (const Case& c : {Case{&ddsFile, D3DFMT_A8R8G8B8, 4, "copied 8 x 2"}, Case{&pngFile, D3DFMT_A8R8G8B8, 5, "16 x 4"},
                        Case{&pngFile, D3DFMT_DXT5, 5, "16 x 4 to DXT5"}}) {
    IDirect3DTexture9* t = Load(*c.file, c.format, D3DX_DEFAULT_NONPOW2, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetLevelCount(), c.levels) << c.what;
    expectChain(decoded(*c.file), *platform::d3dx::FindPixelLayout(c.format), c.levels,
                [&](UINT level) {
                  IDirect3DSurface9* s = nullptr;
                  t->GetSurfaceLevel(level, &s);
                  return s;
                },
                c.what);
    t->Release();
  }
}

// The second texel differs from the key by 1 in blue and must survive, so the match is exact. The
// keyed texel loses its colour as well as its alpha.
TEST_F(D3DXTextures, ColourKeyBecomesTransparentBlack) {
  IDirect3DTexture9* t =
      Load(fixtures::Png(2, 1, {0xFFFF00FF, 0xFFFF00FE}), D3DFMT_A8R8G8B8, D3DX_DEFAULT_NONPOW2, 1, D3DX_DEFAULT, 0xFFFF00FF);
  EXPECT_EQ(Texels(t, 0), (std::vector<D3DCOLOR>{0x00000000, 0xFFFF00FE}));
  t->Release();
}

TEST_F(D3DXTextures, CreateAdjustsSizesAndFormats) {
  // With both sides 0 the size becomes 256 x 256; with only the width 0 it takes the height, 8.
  // Levels of 0 and D3DX_DEFAULT both mean the full chain, 4 levels for 8 x 8 and 5 for 16 x 4.
  // UYVY is replaced by A8R8G8B8.
  struct Case {
    UINT width, height, levels;
    D3DFORMAT format;
    UINT wantWidth, wantHeight, wantLevels;
    D3DFORMAT wantFormat;
  } cases[] = {
      {0, 0, 1, D3DFMT_UNKNOWN, 256, 256, 1, D3DFMT_A8R8G8B8},
      {0, 8, 0, D3DFMT_R5G6B5, 8, 8, 4, D3DFMT_R5G6B5},
      {16, 4, D3DX_DEFAULT, D3DFMT_UYVY, 16, 4, 5, D3DFMT_A8R8G8B8},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device, c.width, c.height, c.levels, 0, c.format, D3DPOOL_MANAGED, &t), D3D_OK);
    D3DSURFACE_DESC d;
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, c.wantWidth);
    EXPECT_EQ(d.Height, c.wantHeight);
    EXPECT_EQ(t->GetLevelCount(), c.wantLevels);
    EXPECT_EQ(d.Format, c.wantFormat);
    t->Release();
  }
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTexture(device, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);

  // A face loaded from a file part: the right half of a 4 x 2 picture into the face's corner.
  std::vector<D3DCOLOR> picture = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004,
                                   0xFF000005, 0xFF000006, 0xFF000007, 0xFF000008};
  Bytes file = fixtures::Png(4, 2, picture);
  IDirect3DSurface9* face = nullptr;
  cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, &face);
  // Right and bottom are exclusive, so both rectangles are 2 x 2 and D3DX_FILTER_NONE copies texel
  // for texel.
  RECT from{2, 0, 4, 2}, to{6, 6, 8, 8};
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(face, nullptr, &to, file.data(), static_cast<UINT>(file.size()), &from,
                                            D3DX_FILTER_NONE, 0, &info),
            D3D_OK);
  // The info gives the size of the whole file, not of the part that was loaded.
  EXPECT_EQ(info.Width, 4u);
  // The face is 8 wide, so a right edge of 9 reaches one texel past it.
  RECT outside{6, 6, 9, 8};
  EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(face, nullptr, &outside, file.data(), static_cast<UINT>(file.size()),
                                            nullptr, D3DX_DEFAULT, 0, nullptr),
            D3DERR_INVALIDCALL);
  D3DLOCKED_RECT lr;
  face->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  // Face texel (6, 6) comes from picture texel (2, 0), index 2, and (7, 7) from (3, 1), index 7.
  EXPECT_EQ(Texel(lr, 6, 6), 0xFF000003u);
  EXPECT_EQ(Texel(lr, 7, 7), 0xFF000008u);
  face->UnlockRect();
  face->Release();
  cube->Release();
}

TEST_F(D3DXTextures, FilesAndResourcesLoadThroughTheirPaths) {
  std::string path = std::string(std::getenv("HOME")) + "/picture.png";
  Bytes file = fixtures::Png(2, 1, {0xFF102030, 0xFF405060});
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  // Closing flushes the buffered bytes, which has to happen before the loader opens the file by
  // its path.
  std::fclose(f);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileExA(device, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                         D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                         nullptr, &t),
            D3D_OK);
  EXPECT_EQ(Texels(t, 0), (std::vector<D3DCOLOR>{0xFF102030, 0xFF405060}));
  t->Release();
  // The texture is gone after Release, so the pointer is cleared; the two failing loads below then
  // have to leave it null.
  t = nullptr;
  // A missing file and a missing resource both give D3DXERR_INVALIDDATA, the same code as a file
  // that cannot be decoded.
  EXPECT_EQ(D3DXCreateTextureFromFileExA(device, (path + ".missing").c_str(), 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                         D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(D3DXCreateTextureFromResourceExA(device, nullptr, "NO_SUCH_TEXTURE", 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                             D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(t, nullptr);
}

TEST_F(D3DXTextures, SavedFilesDecodeToTheSurface) {
  std::vector<D3DCOLOR> texels;
  // Alpha and red rise from 0 to 252 while green falls from 255 to 3. Texel 0 is 0x0000FF40, fully
  // transparent but coloured, so an exact match also proves that saving does not multiply by
  // alpha.
  for (UINT i = 0; i < 64; ++i) texels.push_back((i * 4) << 24 | (i * 4) << 16 | (255 - i * 4) << 8 | 0x40);
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  s->LockRect(&lr, nullptr, 0);
  // 32 bytes are one row of 8 texels; the target moves on by the pitch, which may be larger.
  for (UINT y = 0; y < 8; ++y) std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, &texels[y * 8], 32);
  s->UnlockRect();

  // PNG and BMP have to come back exactly, alpha included. JPEG has no alpha, so its texels are
  // compared as opaque and within 12 per channel.
  struct Case {
    D3DXIMAGE_FILEFORMAT format;
    const char* name;
    int tolerance;
    bool alpha;
  } cases[] = {{D3DXIFF_PNG, "s.png", 0, true}, {D3DXIFF_BMP, "s.bmp", 0, true}, {D3DXIFF_JPG, "s.jpg", 12, false}};
  for (const Case& c : cases) {
    std::string path = std::string(std::getenv("HOME")) + "/" + c.name;
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), c.format, s, nullptr, nullptr), D3D_OK) << c.name;
    int w, h, n;
    // Asking for 4 channels makes stb fill in alpha 255 where the file has none, so one comparison
    // serves all three formats.
    stbi_uc* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << c.name;
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 8);
    for (int i = 0; i < 64; ++i) {
      // stb delivers R, G, B, A bytes, which are put together here into the A, R, G, B word of a
      // D3DCOLOR.
      D3DCOLOR got = static_cast<D3DCOLOR>(px[i * 4 + 3]) << 24 | px[i * 4] << 16 | px[i * 4 + 1] << 8 | px[i * 4 + 2];
      D3DCOLOR want = c.alpha ? texels[i] : texels[i] | 0xFF000000;
      EXPECT_TRUE(Near(got, want, c.tolerance)) << c.name << " " << i << std::hex << " " << got << " " << want;
    }
    stbi_image_free(px);
  }
  // Columns 2 to 4 of row 3, as right and bottom are exclusive: 3 x 1 texels.
  RECT part{2, 3, 5, 4};
  std::string path = std::string(std::getenv("HOME")) + "/part.png";
  ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, &part), D3D_OK);
  int w, h, n;
  stbi_uc* px = stbi_load(path.c_str(), &w, &h, &n, 4);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 1);
  // The first saved texel is surface texel 3 * 8 + 2 = 26, whose red is 26 * 4 = 104. The shift
  // binds tighter than the &, so this takes the red byte.
  EXPECT_EQ(px[0], texels[3 * 8 + 2] >> 16 & 255);
  stbi_image_free(px);

  // An unsupported file format is the caller's error, while a path that cannot be written gives
  // E_FAIL; the two are told apart.
  EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_DDS, s, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXSaveSurfaceToFileA("/no/such/folder/x.png", D3DXIFF_PNG, s, nullptr, nullptr), E_FAIL);
  s->Release();

  // A DXT1 texture made from a picture saves back to it.
  IDirect3DTexture9* dxt = Load(fixtures::Png(4, 4, std::vector<D3DCOLOR>(16, 0xFF08FF00)), D3DFMT_DXT1);
  path = std::string(std::getenv("HOME")) + "/dxt.bmp";
  ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_BMP, dxt, nullptr), D3D_OK);
  px = stbi_load(path.c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 4);
  // A tolerance is needed because DXT1 keeps red in 5 bits and green in 6, so the red of 8 may
  // return slightly changed.
  EXPECT_TRUE(Near(static_cast<D3DCOLOR>(px[3]) << 24 | px[0] << 16 | px[1] << 8 | px[2], 0xFF08FF00, 4));
  stbi_image_free(px);
  dxt->Release();
}

}  // namespace

// The one-pass decode and halving of a compressed level gives what decoding and the box filter's
// exact halving give, texel for texel, over blocks of every kind of content.
TEST(D3DXHalvedDecode, EqualsTheDecodedLevelHalved) {
  // Both sides of each case below are multiples of 4, which DecodeBlockRowHalved needs. The height
  // and the block size vary so that a wrong pitch or block offset shows.
  struct Case {
    D3DFORMAT format;
    UINT width, height, blockBytes;
  };
  for (const Case& c : {Case{D3DFMT_DXT1, 8, 8, 8}, Case{D3DFMT_DXT1, 16, 4, 8}, Case{D3DFMT_DXT3, 8, 12, 16},
                        Case{D3DFMT_DXT5, 12, 8, 16}}) {
    // Bytes in one row of blocks: 8 texels of DXT1 are 2 blocks of 8 bytes, so 16.
    const UINT pitch = c.width / 4 * c.blockBytes;
    std::vector<std::uint8_t> bits(static_cast<size_t>(pitch) * (c.height / 4));
    std::uint32_t seed = 12345;
    for (std::uint8_t& b : bits) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    // Blocks repeating the one before them, one across a row's end, as even areas have them; and
    // blocks that repeat all of it but the last byte.
    for (size_t i = 1; i * c.blockBytes < bits.size(); ++i) {
      // Blocks 0, 3, 6 and so on stay random, the next one is an exact copy, and the one after
      // that a copy with its last byte changed. A decoder that reuses the previous result after
      // comparing only part of a block would fail on the third kind.
      if (i % 3 == 0) continue;
      std::memcpy(&bits[i * c.blockBytes], &bits[(i - 1) * c.blockBytes], c.blockBytes);
      if (i % 3 == 2) bits[(i + 1) * c.blockBytes - 1] ^= 0x5A;
    }
    const platform::d3dx::ImageLevel level{c.format, c.width, c.height, pitch, bits.data()};
    platform::d3dx::RgbaImage whole;
    ASSERT_TRUE(platform::d3dx::DecodeLevel(level, &whole));
    const platform::d3dx::RgbaImage expected =
        platform::d3dx::Resample(whole, c.width / 2, c.height / 2, D3DX_FILTER_BOX);
    std::vector<std::uint8_t> halved;
    // A row of blocks is 4 texels high and so gives 2 halved rows of width / 2 texels of 4 bytes:
    // 32 bytes for a width of 8.
    std::vector<std::uint8_t> rows(static_cast<size_t>(c.width / 2) * 2 * 4);
    for (UINT blockRow = 0; blockRow < c.height / 4; ++blockRow) {
      ASSERT_TRUE(platform::d3dx::DecodeBlockRowHalved(level, blockRow, rows.data())) << c.format;
      // Appending the block rows from top to bottom builds the packed half-size picture that
      // Resample returns.
      halved.insert(halved.end(), rows.begin(), rows.end());
    }
    EXPECT_EQ(halved, expected.texels) << c.format << " " << c.width << "x" << c.height;
  }
  // Sides that are no multiple of 4, texels that are no blocks and rows past the level's are
  // left to the general path.
  std::vector<std::uint8_t> bits(64), rows(64);
  // In turn: a width of 6, a format without blocks, and block row 1 of a level whose height of 4
  // has only row 0.
  EXPECT_FALSE(platform::d3dx::DecodeBlockRowHalved({D3DFMT_DXT1, 6, 8, 16, bits.data()}, 0, rows.data()));
  EXPECT_FALSE(platform::d3dx::DecodeBlockRowHalved({D3DFMT_A8R8G8B8, 4, 4, 16, bits.data()}, 0, rows.data()));
  EXPECT_FALSE(platform::d3dx::DecodeBlockRowHalved({D3DFMT_DXT1, 8, 4, 16, bits.data()}, 1, rows.data()));
}

// The box filter's exact halving is the mean of each 2 x 2 (a one-texel axis counting its texel
// twice), rounded to nearest, channel by channel.
TEST(D3DXBoxHalving, IsTheRoundedMeanOfFourTexels) {
  // 8 x 6 and 2 x 2 halve on both axes; 1 x 8 and 8 x 1 halve on one only, so the texel on the
  // short axis is used twice.
  struct Case {
    UINT width, height;
  };
  std::uint32_t seed = 99;
  for (const Case& c : {Case{8, 6}, Case{1, 8}, Case{8, 1}, Case{2, 2}}) {
    platform::d3dx::RgbaImage image(c.width, c.height);
    for (std::uint8_t& b : image.texels) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    image.texels[0] = image.texels[4] = 255;  // sums that need every bit of their channel
    // Sides stop at 1, so 1 x 8 becomes 1 x 4.
    const UINT w = std::max(1u, c.width / 2), h = std::max(1u, c.height / 2);
    const platform::d3dx::RgbaImage halved = platform::d3dx::Resample(image, w, h, D3DX_FILTER_BOX);
    ASSERT_EQ(halved.texels.size(), static_cast<size_t>(w) * h * 4);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        for (UINT ch = 0; ch < 4; ++ch) {
          // Returns one channel widened to UINT, so that four values of up to 255 plus the
          // rounding 2 add up to at most 1022 without being cut to a byte.
          auto at = [&](UINT sx, UINT sy) {
            return UINT{image.texels[(std::min(sy, c.height - 1) * c.width + std::min(sx, c.width - 1)) * 4 + ch]};
          };
          // On a one-texel axis both coordinates are the same. In a column with 10 above 11 the
          // sum is 10 + 10 + 11 + 11 = 42, and (42 + 2) / 4 = 11, so a half rounds up.
          const UINT x0 = c.width > 1 ? 2 * x : x, y0 = c.height > 1 ? 2 * y : y;
          const UINT x1 = c.width > 1 ? x0 + 1 : x0, y1 = c.height > 1 ? y0 + 1 : y0;
          const UINT mean = (at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) / 4;
          ASSERT_EQ(halved.texels[(y * w + x) * 4 + ch], mean) << c.width << "x" << c.height << " at " << x << ","
                                                               << y << " channel " << ch;
        }
  }
}

// Encoding a picture gives, block for block, what each block encodes to alone, blocks that
// repeat the one before them (in their row or across a row's end) included.
TEST(D3DXBlockEncoding, RepeatedBlocksEncodeAsAlone) {
  // All three formats run on the same texels, as the seed is set again inside the loop.
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    const platform::d3dx::PixelLayout& layout = *platform::d3dx::FindPixelLayout(format);
    // 3 blocks across and 4 down make 12. The kinds of block repeat every 4, so each kind moves to
    // another column from row to row.
    const UINT width = 12, height = 16, across = width / 4, blocks = across * (height / 4);
    // Each block's 16 texels: random, a copy of the block before (block 9 across a row's end),
    // that copy but for its last texel's red, or one colour.
    std::vector<std::array<std::uint8_t, 64>> texels(blocks);
    std::uint32_t seed = 4321;
    for (UINT i = 0; i < blocks; ++i) {
      // Blocks 1, 5 and 9 are exact copies and 2, 6 and 10 near copies. Byte 60 is the first byte
      // of texel 15, so an encoder that compares all but the last texel would wrongly reuse the
      // previous block. Block 6 starts a row, so a near copy crosses a row's end too.
      if (i % 4 == 1 || i % 4 == 2) {
        texels[i] = texels[i - 1];
        if (i % 4 == 2) texels[i][60] ^= 0xC0;
      } else if (i % 4 == 3) {
        const std::uint32_t colour = seed = seed * 1103515245u + 12345u;
        for (UINT t = 0; t < 16; ++t) std::memcpy(&texels[i][t * 4], &colour, 4);
      } else {
        for (std::uint8_t& b : texels[i]) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
      }
    }
    platform::d3dx::RgbaImage image(width, height);
    // Places block i at column i % 3 and row i / 3, four texels at a time. Block 4 sits at (1, 1),
    // so its first texel is 4 * 12 + 4 = 52, byte 208 of the picture.
    for (UINT i = 0; i < blocks; ++i)
      for (UINT row = 0; row < 4; ++row)
        std::memcpy(&image.texels[(((i / across) * 4 + row) * width + (i % across) * 4) * 4], &texels[i][row * 16], 16);
    const UINT pitch = across * layout.blockBytes;
    std::vector<std::uint8_t> encoded(static_cast<size_t>(pitch) * (height / 4));
    platform::d3dx::EncodeTexels(layout, image.texels.data(), width, height, encoded.data(), pitch);
    for (UINT i = 0; i < blocks; ++i) {
      std::vector<std::uint8_t> alone(layout.blockBytes);
      // A 4 x 4 picture is a single block, so there is no earlier block whose result could be
      // reused, and its bytes serve as the reference.
      platform::d3dx::EncodeTexels(layout, texels[i].data(), 4, 4, alone.data(), layout.blockBytes);
      // For DXT1 the pitch is 3 * 8 = 24, so block 4 starts at 1 * 24 + 1 * 8 = 32.
      const size_t at = (i / across) * pitch + (i % across) * layout.blockBytes;
      EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin() + at, encoded.begin() + at + layout.blockBytes), alone)
          << format << " block " << i;
    }
  }
}
