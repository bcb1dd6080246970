// Reads the baked light maps and masks back: catalogue size, format and full mips, and light
// maps that are lit where the sun reaches, shaded where it does not, never black.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "TestRoot.h"
#include "common/Look.h"
#include "common/TextureCatalog.h"
#include "common/WorldData.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t U32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Mean grey (0..1) of each 4x4 block of the top DXT1 level: the two end colours averaged with
// the weights of the indices, which is what the block shows on average.
std::vector<double> BlockGrey(const std::string& b, int size) {
  std::vector<double> grey;
  for (int k = 0; k < (size / 4) * (size / 4); ++k) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data()) + 128 + k * 8;
    uint16_t c0 = p[0] | p[1] << 8, c1 = p[2] | p[3] << 8;
    auto g = [](uint16_t c) { return ((c >> 11) / 31.0 + ((c >> 5) & 63) / 63.0 + (c & 31) / 31.0) / 3; };
    double w0 = 0;
    for (int i = 0; i < 16; ++i) {
      int idx = (p[4 + i / 4] >> (2 * (i % 4))) & 3;
      w0 += idx == 0 ? 1 : idx == 1 ? 0 : idx == 2 ? (c0 > c1 ? 2 / 3.0 : 0.5) : (c0 > c1 ? 1 / 3.0 : 0);
    }
    w0 /= 16;
    grey.push_back(w0 * g(c0) + (1 - w0) * g(c1));
  }
  return grey;
}

TEST(Bake, BakedFilesHaveTheirCatalogueSizeFormatAndFullMips) {
  int checked = 0;
  for (const fbgen::TextureInfo& t : fbgen::kTextures) {
    if (std::strcmp(t.maker, "bake") != 0) continue;
    SCOPED_TRACE(t.name);
    std::string b = ReadAll(fbtest::BuildPath(std::string("generated/assets/") + t.name));
    ASSERT_GE(b.size(), 128u);
    EXPECT_EQ(b.substr(0, 4), "DDS ");
    EXPECT_EQ(U32(b, 12), static_cast<uint32_t>(t.size));
    EXPECT_EQ(U32(b, 16), static_cast<uint32_t>(t.size));
    uint32_t full = 1;
    for (int s = t.size; s > 1; s /= 2) ++full;
    EXPECT_EQ(U32(b, 28), full);
    EXPECT_EQ(b.substr(84, 4), t.format == fbgen::DdsFormat::DXT1 ? "DXT1" : "DXT5");
    size_t expect = 0;
    for (int s = t.size; s >= 1; s /= 2) expect += static_cast<size_t>(std::max(1, s / 4)) * std::max(1, s / 4);
    EXPECT_EQ(b.size(), 128 + expect * (t.format == fbgen::DdsFormat::DXT1 ? 8 : 16));
    ++checked;
  }
  EXPECT_EQ(checked, 10);
}

TEST(Bake, TerrainLightMapIsLitInTheSunShadedElsewhereAndNeverBlack) {
  const int size = 2048;
  std::string b = ReadAll(fbtest::BuildPath("generated/assets/LM_terrain_inner.dds"));
  ASSERT_GE(b.size(), 128u + (size / 4) * (size / 4) * 8u);
  fbgen::WorldData world = fbgen::LoadWorldData(fbtest::BuildPath("generated/assets/world.bin").string());
  std::vector<double> grey = BlockGrey(b, size);
  // Halved, as stored: the open sky's fill and the sun's grey per unit of N.L.
  const double sky = (fbgen::kAmbient.x + fbgen::kAmbient.y + fbgen::kAmbient.z) / 3 * 0.5;
  const double sun = (fbgen::kSunColour.x + fbgen::kSunColour.y + fbgen::kSunColour.z) / 3 * 0.5;
  int facing = 0, lit = 0, shaded = 0, black = 0;
  for (int by = 0; by < size / 4; ++by)
    for (int bx = 0; bx < size / 4; ++bx) {
      double g = grey[by * (size / 4) + bx];
      if (g < 0.06) ++black;
      if (g < sky * 1.05) ++shaded;
      // Ground that faces the sun, well above the river, away from the square's edge.
      double x = (bx + 0.5) * 4 * 1280.0 / size - 640, y = 640 - (by + 0.5) * 4 * 1280.0 / size;
      double e = world.spacing, h = world.HeightAt(x, y);
      double nx = world.HeightAt(x - e, y) - world.HeightAt(x + e, y), ny = world.HeightAt(x, y - e) - world.HeightAt(x, y + e);
      double len = std::sqrt(nx * nx + ny * ny + 4 * e * e);
      double ndl = (nx * fbgen::kToSun.x + ny * fbgen::kToSun.y + 2 * e * fbgen::kToSun.z) / len;
      if (ndl > 0.3 && h > fbgen::kRiverLevel + 5) {
        ++facing;
        if (g > 0.5 * sky + 0.75 * sun * ndl) ++lit;
      }
    }
  const int blocks = (size / 4) * (size / 4);
  EXPECT_EQ(black, 0);
  ASSERT_GT(facing, blocks / 10);
  // Most sun-facing ground is in the sun; shadows of hills, trees and houses cover some of the rest.
  EXPECT_GT(lit, facing * 6 / 10);
  EXPECT_GT(shaded, blocks / 50);
  EXPECT_LT(shaded, blocks / 2);
}

}  // namespace
