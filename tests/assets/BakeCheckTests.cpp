// Reads the baked light maps and masks back: catalogue size, format and full mips; light maps
// lit where the sun reaches, shaded where it does not, never black, dark inside the tunnels and
// matching across the inner square's edge, the escarpment dark under its overhang; and the world
// data file they are baked from.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestRoot.h"
#include "common/FarHills.h"
#include "common/HouseWalls.h"
#include "common/Look.h"
#include "common/SkyModel.h"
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

// A DDS file's blocks: 16 bytes with the colour after the alpha (DXT5), else 8 (DXT1).
bool IsDxt5(const std::string& b) { return b.size() >= 128 && b.compare(84, 4, "DXT5") == 0; }
size_t BlockBytes(const std::string& b) { return IsDxt5(b) ? 16 : 8; }

// Mean colour (0..1) of each 4x4 block of the top DXT1 or DXT5 level: the two end colours averaged
// with the weights of the indices, which is what the block shows on average. DXT5 colour blocks
// always take four colours.
std::vector<fbgen::Vec3> BlockColour(const std::string& b, int size) {
  std::vector<fbgen::Vec3> colour;
  const bool dxt5 = IsDxt5(b);
  for (int k = 0; k < (size / 4) * (size / 4); ++k) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data()) + 128 + k * BlockBytes(b) + (dxt5 ? 8 : 0);
    uint16_t c0 = p[0] | p[1] << 8, c1 = p[2] | p[3] << 8;
    auto rgb = [](uint16_t c) { return fbgen::Vec3{(c >> 11) / 31.0, ((c >> 5) & 63) / 63.0, (c & 31) / 31.0}; };
    const bool four = dxt5 || c0 > c1;
    double w0 = 0;
    for (int i = 0; i < 16; ++i) {
      int idx = (p[4 + i / 4] >> (2 * (i % 4))) & 3;
      w0 += idx == 0 ? 1 : idx == 1 ? 0 : idx == 2 ? (four ? 2 / 3.0 : 0.5) : (four ? 1 / 3.0 : 0);
    }
    w0 /= 16;
    colour.push_back(rgb(c0) * w0 + rgb(c1) * (1 - w0));
  }
  return colour;
}

std::vector<double> BlockGrey(const std::string& b, int size) {
  std::vector<double> grey;
  for (const fbgen::Vec3& c : BlockColour(b, size)) grey.push_back((c.x + c.y + c.z) / 3);
  return grey;
}

// A light map's top level decoded texel by texel, over a square of side `extent` centred on the
// origin (UV1 u = x, v = -y).
struct LightMap {
  int size;
  double extent;
  std::vector<fbgen::Vec3> texels;
  LightMap(const std::string& name, int size, double extent) : size(size), extent(extent) {
    std::string b = ReadAll(fbtest::BuildPath("generated/assets/" + name));
    EXPECT_GE(b.size(), 128u + (size / 4) * (size / 4) * 8u) << name;
    if (b.size() < 128u + (size / 4) * (size / 4) * 8u) return;
    texels.resize(static_cast<size_t>(size) * size);
    auto rgb = [](uint16_t c) { return fbgen::Vec3{(c >> 11) / 31.0, ((c >> 5) & 63) / 63.0, (c & 31) / 31.0}; };
    const bool dxt5 = IsDxt5(b);
    for (int k = 0; k < (size / 4) * (size / 4); ++k) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data()) + 128 + k * BlockBytes(b) + (dxt5 ? 8 : 0);
      uint16_t c0 = p[0] | p[1] << 8, c1 = p[2] | p[3] << 8;
      fbgen::Vec3 a = rgb(c0), z = rgb(c1);
      const bool four = dxt5 || c0 > c1;
      fbgen::Vec3 palette[4] = {a, z, four ? fbgen::Lerp(a, z, 1 / 3.0) : fbgen::Lerp(a, z, 0.5),
                                four ? fbgen::Lerp(a, z, 2 / 3.0) : fbgen::Vec3{}};
      int bx = k % (size / 4), by = k / (size / 4);
      for (int i = 0; i < 16; ++i)
        texels[static_cast<size_t>(by * 4 + i / 4) * size + bx * 4 + i % 4] = palette[(p[4 + i / 4] >> (2 * (i % 4))) & 3];
    }
  }
  fbgen::Vec3 At(double x, double y) const {
    int px = std::clamp(static_cast<int>((x / extent + 0.5) * size), 0, size - 1);
    int py = std::clamp(static_cast<int>((0.5 - y / extent) * size), 0, size - 1);
    return texels.empty() ? fbgen::Vec3{} : texels[static_cast<size_t>(py) * size + px];
  }
};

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
  EXPECT_EQ(checked, 12);
}

// The top level's alpha (0..1) of a DXT5 file, texel by texel.
std::vector<double> TexelAlpha(const std::string& b, int size) {
  std::vector<double> alpha(static_cast<size_t>(size) * size);
  for (int k = 0; k < (size / 4) * (size / 4); ++k) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data()) + 128 + k * 16;
    double a0 = p[0] / 255.0, a1 = p[1] / 255.0, palette[8] = {a0, a1};
    for (int i = 1; i < 7; ++i)
      palette[i + 1] = p[0] > p[1] ? ((7 - i) * a0 + i * a1) / 7 : i < 5 ? ((5 - i) * a0 + i * a1) / 5 : i == 5 ? 0 : 1;
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(p[2 + i]) << (8 * i);
    int bx = k % (size / 4), by = k / (size / 4);
    for (int i = 0; i < 16; ++i)
      alpha[static_cast<size_t>(by * 4 + i / 4) * size + bx * 4 + i % 4] = palette[(bits >> (3 * i)) & 7];
  }
  return alpha;
}

// The valley ground reads its mask from the light map's alpha: the same paths and banks as the
// river bed's A_terrain_inner, at the light map's finer texels.
TEST(Bake, TerrainLightMapCarriesTheGroundMaskInItsAlpha) {
  const std::string lm = ReadAll(fbtest::BuildPath("generated/assets/LM_terrain_inner.dds"));
  const std::string mask = ReadAll(fbtest::BuildPath("generated/assets/A_terrain_inner.dds"));
  ASSERT_TRUE(IsDxt5(lm));
  ASSERT_TRUE(IsDxt5(mask));
  ASSERT_GE(lm.size(), 128u + 512u * 512u * 16u);
  ASSERT_GE(mask.size(), 128u + 256u * 256u * 16u);
  const std::vector<double> fine = TexelAlpha(lm, 2048), coarse = TexelAlpha(mask, 1024);
  double sum = 0;
  int n = 0, apart = 0, painted = 0, bare = 0;
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1024; ++x) {
      // The 2 x 2 light-map texels over one mask texel.
      double f = 0;
      for (int k = 0; k < 4; ++k) f += fine[static_cast<size_t>(2 * y + k / 2) * 2048 + 2 * x + k % 2] / 4;
      const double c = coarse[static_cast<size_t>(y) * 1024 + x], d = std::fabs(f - c);
      sum += d;
      apart += d > 0.15;
      painted += c > 0.6;
      bare += c < 0.2;
      ++n;
    }
  EXPECT_LT(sum / n, 0.03);
  EXPECT_LT(apart, n / 100);
  EXPECT_GT(painted, n / 50) << "the mask paints too little to compare";
  EXPECT_GT(bare, n / 10) << "the mask paints too much to compare";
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

// The light maps' and the materials' fill is the sky model's own, so unbaked objects, the
// ground and the sky behind them agree; the fill is cool against the warm sun (shadows read
// blue), warmer on a face turned toward the sun than away, and the horizon's in-scatter is gold
// toward the sun.
TEST(Bake, TheFillIsTheSkyModelsCoolAgainstTheSunAndWarmerTowardIt) {
  const fbgen::Vec3 up = fbgen::SkyFill({0, 0, 1});
  EXPECT_NEAR(up.x, fbgen::kAmbient.x, 0.002);
  EXPECT_NEAR(up.y, fbgen::kAmbient.y, 0.002);
  EXPECT_NEAR(up.z, fbgen::kAmbient.z, 0.002);
  EXPECT_GT(up.z / up.x, 1.3 * fbgen::kSunColour.z / fbgen::kSunColour.x);
  const fbgen::Vec3 flat = fbgen::Normalize({fbgen::kToSun.x, fbgen::kToSun.y, 0});
  const fbgen::Vec3 toward = fbgen::SkyFill(fbgen::Normalize(flat + fbgen::Vec3{0, 0, 1}));
  const fbgen::Vec3 away = fbgen::SkyFill(fbgen::Normalize(fbgen::Vec3{0, 0, 1} - flat));
  EXPECT_GT(toward.x / toward.z, away.x / away.z * 1.05);
  EXPECT_GT(toward.x + toward.y + toward.z, away.x + away.y + away.z);
  const double sunHeading = std::atan2(fbgen::kToSun.y, fbgen::kToSun.x);
  const fbgen::Vec3 gold = fbgen::HorizonInScatter(sunHeading), back = fbgen::HorizonInScatter(sunHeading + 3.14159265);
  EXPECT_GT(gold.x / gold.z, back.x / back.z * 1.05);
  EXPECT_GT(gold.x + gold.y + gold.z, back.x + back.y + back.z);
}

// The escarpment's light map: its open face in the sun is lit, the rock in the undercut behind
// the falls (under the overhang, away from the sky and the sun) far darker, and no texel of the
// face outside the sheet black.
TEST(Bake, EscarpmentIsLitOnItsOpenFaceDarkUnderTheOverhangAndNeverBlack) {
  const fbgen::WorldData world = fbgen::LoadWorldData(fbtest::BuildPath("generated/assets/world.bin").string());
  ASSERT_GT(world.cliffColumns, 1);
  const int cols = world.cliffColumns, rows = static_cast<int>(world.cliff.size()) / cols;
  LightMap lm("LM_cliff.dds", 512, 1.0);
  ASSERT_FALSE(lm.texels.empty());
  double open = 0, under = 0, darkest = 1;
  fbgen::Vec3 darkestAt;
  int nOpen = 0, nUnder = 0;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const fbgen::CliffPoint& c = world.cliff[static_cast<size_t>(j) * cols + i];
      const fbgen::Vec3 n = fbgen::Normalize({c.n[0], c.n[1], c.n[2]});
      const double u = static_cast<double>(i) / (cols - 1), v = static_cast<double>(j) / (rows - 1);
      const fbgen::Vec3 e = lm.At(u - 0.5, 0.5 - v);
      const double grey = (e.x + e.y + e.z) / 3;
      // Out of the ground: the cap where the escarpment is sunk into the slope is buried.
      const bool aboveGround = c.p[2] > world.HeightAt(c.p[0], c.p[1]) && (n.z > 0.7 || c.p[2] > world.HeightAt(c.p[0], c.p[1] - 8) + 2);
      if (aboveGround && std::fabs(c.p[0] - 110) > 16 && grey < darkest) {  // not behind the sheet
        darkest = grey;
        darkestAt = {c.p[0], c.p[1], c.p[2]};
      }
      if (aboveGround && std::fabs(c.p[0] - 110) > 100 && c.p[2] > -20 && c.p[2] < 10 && fbgen::Dot(n, fbgen::kToSun) > 0.3) {
        open += grey;
        ++nOpen;
      }
      if (std::fabs(c.p[0] - 110) < 6 && std::fabs(c.p[2] + 10) < 4) {
        under += grey;
        ++nUnder;
      }
    }
  ASSERT_GT(nOpen, 50);
  ASSERT_GT(nUnder, 2);
  open /= nOpen;
  under /= nUnder;
  EXPECT_GT(open, 0.4) << "stored irradiance / 2 on the sunlit face";
  EXPECT_LT(under, open * 0.5) << "the undercut behind the falls";
  EXPECT_GT(darkest, 0.03) << "at " << darkestAt.x << ", " << darkestAt.y << ", " << darkestAt.z;
}

// world.bin carries everything the baker reads, and a cut-short or overlong file is refused
// rather than read as a smaller world.
TEST(WorldData, RoundTripsAndRefusesTruncatedOrTrailingBytes) {
  fbgen::WorldData d;
  d.samples = 2;
  d.origin = -8;
  d.spacing = 16;
  d.heights = {1, 2, 3, 4};
  d.casters = {{1, 2, 3, 4, 5}};
  d.rapidsTop[0] = 7;
  d.rapidsFoot[1] = 9;
  d.rings = {{1, 2, 3}};
  d.tunnels = {{-780, 260, -4, -0.9f, 0.3f, 11}, {640, -260, -4, 0.99f, 0.15f, 11}};
  d.houses = {{335, 95, 0.15f, 12, 8, -24, 14, 0}};
  d.farHills.resize(static_cast<size_t>(fbgen::kFarHillsAround) * (fbgen::kFarHillsRings + 1));
  for (size_t k = 0; k < d.farHills.size(); ++k) d.farHills[k] = static_cast<float>(k % 977);
  d.cliffColumns = 2;
  d.cliff = {{{1, 2, 3}, {0, -1, 0}}, {{4, 5, 6}, {0, -1, 0}}, {{1, 2, 9}, {0, 0, 1}}, {{4, 5, 9}, {0, 0, 1}}};
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("world_" + std::to_string(::getpid()) + ".bin");
  fbgen::SaveWorldData(path.string(), d);
  fbgen::WorldData r = fbgen::LoadWorldData(path.string());
  EXPECT_EQ(r.heights, d.heights);
  ASSERT_EQ(r.tunnels.size(), 2u);
  EXPECT_EQ(r.tunnels[1].x, 640);
  EXPECT_EQ(r.tunnels[0].inY, 0.3f);
  EXPECT_EQ(r.tunnels[1].radius, 11);
  EXPECT_EQ(r.rings.size(), 1u);
  EXPECT_EQ(r.rapidsFoot[1], 9);
  ASSERT_EQ(r.houses.size(), 1u);
  EXPECT_EQ(r.houses[0].yaw, 0.15f);
  EXPECT_EQ(r.houses[0].height, 14);
  EXPECT_EQ(r.farHills, d.farHills);
  EXPECT_EQ(r.cliffColumns, 2);
  ASSERT_EQ(r.cliff.size(), 4u);
  EXPECT_EQ(r.cliff[3].p[2], 9);
  EXPECT_EQ(r.cliff[2].n[2], 1);
  const std::string bytes = ReadAll(path);
  for (const std::string& bad : {bytes.substr(0, bytes.size() - 4), bytes + '\0'}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bad;
    EXPECT_THROW(fbgen::LoadWorldData(path.string()), std::runtime_error) << bad.size() << " of " << bytes.size() << " bytes";
  }
  std::filesystem::remove(path);
}

// Ground inside a tunnel's lining is dark, or the hillside it cuts through shows lit through
// the portal; the bed in front of the portal keeps its light.
TEST(Bake, GroundInsideTheTunnelLiningsIsUnlit) {
  fbgen::WorldData world = fbgen::LoadWorldData(fbtest::BuildPath("generated/assets/world.bin").string());
  ASSERT_EQ(world.tunnels.size(), 2u);
  const LightMap outer("LM_terrain_outer.dds", 1024, 4096);
  auto grey = [&](double x, double y) {
    fbgen::Vec3 c = outer.At(x, y);
    return (c.x + c.y + c.z) / 3;
  };
  for (const fbgen::TunnelMouth& t : world.tunnels) {
    SCOPED_TRACE(testing::Message() << "mouth at " << t.x << ", " << t.y);
    const double front = grey(t.x - t.inX * 20, t.y - t.inY * 20);
    EXPECT_GT(front, 0.04) << "the bed in front of the portal";
    int inside = 0;
    for (double behind = 6; behind <= 60; behind += 2) {
      double x = t.x + t.inX * behind, y = t.y + t.inY * behind;
      if (world.HeightAt(x, y) > t.z + 5 + t.radius) continue;  // hillside above the lining
      ++inside;
      EXPECT_LT(grey(x, y), 0.3 * front) << behind << " into the hill";
    }
    EXPECT_GT(inside, 0);
  }
}

// Where the inner square meets the outer ring the two grasses show the same colour on average:
// meadow through the inner light map against tinted dry grass through the outer one.
TEST(Bake, InnerAndOuterGroundMeetWithoutAColourStep) {
  const LightMap inner("LM_terrain_inner.dds", 2048, 1280), outer("LM_terrain_outer.dds", 1024, 4096);
  const fbgen::Vec3 meadow = (fbgen::kMeadowLow + fbgen::kMeadowHigh) * 0.5;
  const fbgen::Vec3 dry = fbgen::Mul((fbgen::kDryGrassLow + fbgen::kDryGrassHigh) * 0.5, fbgen::kOuterTint);
  fbgen::Vec3 in{}, out{};
  for (double a = -620; a <= 620; a += 8)
    for (int side = 0; side < 4; ++side) {
      double s = side % 2 ? 1 : -1;
      // 4 units inside the edge and 8 outside (the outer map's blocks are 16 units wide).
      fbgen::Vec3 pi = side < 2 ? fbgen::Vec3{s * 636, a, 0} : fbgen::Vec3{a, s * 636, 0};
      fbgen::Vec3 po = side < 2 ? fbgen::Vec3{s * 648, a, 0} : fbgen::Vec3{a, s * 648, 0};
      in = in + fbgen::Mul(inner.At(pi.x, pi.y), meadow);
      out = out + fbgen::Mul(outer.At(po.x, po.y), dry);
    }
  EXPECT_NEAR(out.x / in.x, 1.0, 0.06);
  EXPECT_NEAR(out.y / in.y, 1.0, 0.06);
  EXPECT_NEAR(out.z / in.z, 1.0, 0.06);
}

// The houses' walls in LM_houses: a wall facing the sun shows it, no block of such a wall is near
// black (the house's own shadow blob must not darken it), and the eaves shade the long walls' top.
TEST(Bake, HouseWallsFacingTheSunAreLitAndNeverNearBlack) {
  fbgen::WorldData world = fbgen::LoadWorldData(fbtest::BuildPath("generated/assets/world.bin").string());
  ASSERT_EQ(world.houses.size(), 3u);
  const int size = 512;
  const LightMap map("LM_houses.dds", size, 1);
  auto grey = [&](double u, double v) {
    // At(x, y) reads u = x + 0.5, v = 0.5 - y.
    fbgen::Vec3 c = map.At(u - 0.5, 0.5 - v);
    return (c.x + c.y + c.z) / 3;
  };
  const double sky = (fbgen::kAmbient.x + fbgen::kAmbient.y + fbgen::kAmbient.z) / 3 * 0.5;
  int sunny = 0;
  for (int k = 0; k < 3; ++k)
    for (int w = 0; w < 4; ++w) {
      const fbgen::HouseWalls& h = world.houses[k];
      fbgen::Vec3 corner, along, n;
      fbgen::WallFrame(h, w, &corner, &along, &n);
      const double ndl = fbgen::Dot(n, fbgen::kToSun), width = fbgen::WallWidth(h, w);
      double darkest = 1, sum = 0, top = 0, middle = 0;
      int count = 0;
      for (double a = 0.5; a < width; a += 1)
        for (double up = 0.5; up < h.height; up += 0.5) {
          double u, v;
          fbgen::WallUv(h, k, 3, w, a, up, &u, &v);
          double g = grey(u, v);
          darkest = std::min(darkest, g);
          sum += g;
          ++count;
          if (up > h.height - 0.6) top += g;
          if (std::fabs(up - h.height / 2) < 0.3) middle += g;
        }
      SCOPED_TRACE(testing::Message() << "house " << k + 1 << " wall " << w << " n.L " << ndl);
      EXPECT_GT(darkest, 0.06);
      if (ndl < 0.2) continue;
      ++sunny;
      EXPECT_GT(darkest, 0.5 * sky * 0.75) << "a near-black block on a wall in the sun";
      EXPECT_GT(sum / count, sky * 0.75 + 0.4 * ndl * (fbgen::kSunColour.x + fbgen::kSunColour.y + fbgen::kSunColour.z) / 6)
          << "the wall does not show the sun";
      if (w % 2 == 0) {
        EXPECT_LT(top, middle) << "no shade under the eaves";
      }
    }
  EXPECT_GE(sunny, 4);
}

}  // namespace
