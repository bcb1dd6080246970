// Reads the generated textures' headers back: sizes, formats and mip chains as the scenes expect.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "TestRoot.h"
#include "common/TextureCatalog.h"

namespace {

uint32_t U32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(Textures, CatalogueFilesHaveTheirSizeFormatAndFullMips) {
  int checked = 0;
  for (const fbgen::TextureInfo& t : fbgen::kTextures) {
    if (std::strcmp(t.maker, "texgen") != 0) continue;
    std::filesystem::path p = fbtest::BuildPath(std::string("generated/assets/") + t.name);
    std::ifstream in(p, std::ios::binary);
    ASSERT_TRUE(in) << p;
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(b.size(), 128u) << t.name;
    EXPECT_EQ(b.substr(0, 4), "DDS ") << t.name;
    EXPECT_EQ(U32(b, 12), static_cast<uint32_t>(t.size)) << t.name;
    EXPECT_EQ(U32(b, 16), static_cast<uint32_t>(t.size)) << t.name;
    uint32_t mips = U32(b, 28), full = 1;
    for (int s = t.size; s > 1; s /= 2) ++full;
    // Sky faces keep one level; every other texture carries the whole chain.
    EXPECT_EQ(mips, std::string(t.name) == "Sky_cube.dds" || std::string(t.name) == "Specular.dds" ? 1u : full) << t.name;
    bool dxt = t.format != fbgen::DdsFormat::A8R8G8B8;
    EXPECT_EQ(U32(b, 80) & 0x4u, dxt ? 0x4u : 0u) << t.name;
    if (dxt) EXPECT_EQ(b.substr(84, 4), t.format == fbgen::DdsFormat::DXT1 ? "DXT1" : "DXT5") << t.name;
    EXPECT_EQ((U32(b, 112) & 0xFE00u) == 0xFE00u, t.cube) << t.name;
    // Payload: every level of every face, nothing more.
    size_t expect = 0;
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
    int w = static_cast<uint8_t>(b[12]) | static_cast<uint8_t>(b[13]) << 8;
    EXPECT_EQ(w, std::string(atlas) == "SmokeParticle.tga" ? 512 : 256);
    EXPECT_EQ(b.size(), 18u + static_cast<size_t>(w) * w * 4) << atlas;
  }
}

}  // namespace
