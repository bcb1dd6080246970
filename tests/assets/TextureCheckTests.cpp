// Reads the generated textures' headers back: sizes, formats and mip chains as the scenes expect;
// the sky's cube loads every level from its file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform/D3D9Testing.h"
#include "Platform/D3DX9Tex.h"
#include "TestRoot.h"
#include "common/TextureCatalog.h"

namespace {

// Checks DDS and TGA files by reading header fields at fixed offsets and working out the exact
// file size they imply. A second test loads the sky cube through D3DX on a recording device and
// compares each locked level with the bytes of the file. Both tests walk a mip chain alike: the
// edge halves down to 1, and compressed levels round up to whole 4x4 blocks. The faces follow one
// another in the file, each with its complete chain.
uint32_t U32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(Textures, CatalogueFilesHaveTheirSizeFormatAndFullMips) {
  int checked = 0;
  for (const fbgen::TextureInfo& t : fbgen::kTextures) {
    // Entries of other makers are passed over, so the count after the loop is what shows that it
    // really checked files.
    if (std::strcmp(t.maker, "texgen") != 0) continue;
    std::filesystem::path p = fbtest::BuildPath(std::string("generated/assets/") + t.name);
    std::ifstream in(p, std::ios::binary);
    ASSERT_TRUE(in) << p;
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(b.size(), 128u) << t.name;
    EXPECT_EQ(b.substr(0, 4), "DDS ") << t.name;
    EXPECT_EQ(U32(b, 12), static_cast<uint32_t>(t.size)) << t.name;
    EXPECT_EQ(U32(b, 16), static_cast<uint32_t>(t.size)) << t.name;
    // The full chain has one level for each halving plus the first: an edge of 256 takes 8
    // halvings to reach 1, so 9 levels.
    uint32_t mips = U32(b, 28), full = 1;
    for (int s = t.size; s > 1; s /= 2) ++full;
    // The specular cube keeps one level (its loader makes the few small ones); every other
    // texture, the sky's cube among them, carries the whole chain.
    EXPECT_EQ(mips, std::string(t.name) == "Specular.dds" ? 1u : full) << t.name;
    bool dxt = t.format != fbgen::DdsFormat::A8R8G8B8;
    // Flag 0x4 says that the four-character code at byte 84 is in use, so the code is compared
    // only for compressed formats.
    EXPECT_EQ(U32(b, 80) & 0x4u, dxt ? 0x4u : 0u) << t.name;
    if (dxt) EXPECT_EQ(b.substr(84, 4), t.format == fbgen::DdsFormat::DXT1 ? "DXT1" : "DXT5") << t.name;
    // 0x200 marks a cube map and 0x400 to 0x8000 mark its six faces. All seven bits must be set
    // together, so a cube lacking a face does not count as one.
    EXPECT_EQ((U32(b, 112) & 0xFE00u) == 0xFE00u, t.cube) << t.name;
    // Payload: every level of every face, nothing more.
    size_t expect = 0;
    // A DXT1 edge of 8 has levels 8, 4, 2 and 1 with 4, 1, 1 and 1 blocks: 7 blocks of 8 bytes
    // make 56. The file is then 184 bytes, or 464 for a cube.
    for (uint32_t l = 0, s = t.size; l < mips; ++l, s = std::max(1u, s / 2)) {
      size_t blocks = static_cast<size_t>(std::max(1u, (s + 3) / 4)) * std::max(1u, (s + 3) / 4);
      expect += dxt ? blocks * (t.format == fbgen::DdsFormat::DXT1 ? 8 : 16) : static_cast<size_t>(s) * s * 4;
    }
    EXPECT_EQ(b.size(), 128 + expect * (t.cube ? 6 : 1)) << t.name;
    ++checked;
  }
  EXPECT_GT(checked, 40);
  for (const char* atlas : {"SmokeParticle.tga", "WaterParticle.tga"}) {
    std::ifstream in(fbtest::BuildPath(std::string("generated/assets/") + atlas), std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(b.size(), 18u) << atlas;
    EXPECT_EQ(b[16], 32) << atlas;
    // The width is stored low byte first. The casts stop a byte of 128 or more from being
    // sign-extended where char is signed.
    int w = static_cast<uint8_t>(b[12]) | static_cast<uint8_t>(b[13]) << 8;
    EXPECT_EQ(w, std::string(atlas) == "SmokeParticle.tga" ? 512 : 256);
    // The exact size leaves room for an 18-byte header and square, uncompressed 4-byte pixels
    // only: 1048594 bytes for a width of 512.
    EXPECT_EQ(b.size(), 18u + static_cast<size_t>(w) * w * 4) << atlas;
  }
}

// The cube's load asks for its whole chain; every level must come from the file as it stands,
// none made again at load from the one above.
TEST(Textures, TheSkyCubeLoadsEveryLevelFromItsFile) {
  std::ifstream in(fbtest::BuildPath("generated/assets/Sky_cube.dds"), std::ios::binary);
  ASSERT_TRUE(in);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(file.size(), 128u);
  const uint32_t edge = U32(file, 12), fileLevels = U32(file, 28);
  IDirect3D9* d3d = platform::Direct3DCreate9Recording();
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 64, pp.BackBufferHeight = 32, pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD, pp.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(1), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              &device),
            D3D_OK);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, file.data(), static_cast<UINT>(file.size()), &cube), D3D_OK);
  ASSERT_EQ(cube->GetLevelCount(), fileLevels);
  size_t at = 128;
  for (UINT face = 0; face < 6; ++face) {
    for (UINT level = 0, s = edge; level < fileLevels; ++level, s = std::max(1u, s / 2)) {
      const UINT blocksWide = std::max(1u, (s + 3) / 4), rowBytes = blocksWide * 8;  // DXT1
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      bool bSame = true;
      // Rows of blocks are compared one at a time because the locked pitch may be wider than the
      // rowBytes stored in the file.
      for (UINT row = 0; row < blocksWide && bSame; ++row)
        bSame = std::memcmp(static_cast<const char*>(locked.pBits) + static_cast<size_t>(row) * locked.Pitch,
                            file.data() + at + static_cast<size_t>(row) * rowBytes, rowBytes) == 0;
      cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level);
      EXPECT_TRUE(bSame) << "face " << face << ", level " << level << " is not the file's";
      at += static_cast<size_t>(rowBytes) * blocksWide;
    }
  }
  // Every level moved the offset on by its own size, so ending at the file's size shows that no
  // bytes are left over.
  EXPECT_EQ(at, file.size());
  // The cube goes first, as it may hold a reference to the device; the device's count must then
  // fall to 0.
  cube->Release();
  EXPECT_EQ(device->Release(), 0u);
  d3d->Release();
}

}  // namespace
