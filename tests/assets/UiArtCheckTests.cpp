// The icon, loading logo and background picture of fb-uiart: identical bytes from two runs, the
// icon file's images and what they show at their landmarks, the logo's size, colours and layout,
// the background's colour key.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestRoot.h"

namespace {

// Runs the art generator twice into separate fresh directories before the first test, and the
// tests then only read what it wrote. One test compares the two runs byte for byte; the others
// decode the first run's files. Icon images of either encoding are unpacked into the same
// top-first RGBA layout, so one set of landmark checks serves all sizes.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint32_t U32(const std::string& d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

// The directories are static because the generator runs once for the suite, while each test gets
// its own fixture object.
class UiArt : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    for (auto& dir : s_dirs) {
      dir = fbtest::FreshDir("uiart");
      const std::string command = fbtest::BuildPath("bin/fb-uiart").string() +
                                  " /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf " + dir.string();
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
  }
  static inline std::filesystem::path s_dirs[2];
};

TEST_F(UiArt, TwoRunsWriteIdenticalBytes) {
  for (const char* name : {"Fellbrook.ico", "logo.png", "Background.bmp"}) {
    const std::string a = ReadAll(s_dirs[0] / name);
    // ReadAll gives an empty string for a file it can't open, so without this check two missing
    // files would pass as identical.
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_TRUE(a == ReadAll(s_dirs[1] / name)) << name;
  }
}

TEST_F(UiArt, IconHoldsFiveImagesShowingSunFallsAndHills) {
  const std::string ico = ReadAll(s_dirs[0] / "Fellbrook.ico");
  ASSERT_GE(ico.size(), 6u + 5 * 16);
  // The explicit length of 6 is needed because the text holds zero bytes. They are three
  // little-endian 16-bit values: 0, type 1 for an icon, and 5 images.
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\5\0", 6));
  const int sizes[] = {16, 24, 32, 48, 256};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(sizes[i]);
    const size_t entry = 6 + 16 * i;
    const int n = sizes[i];
    // The width has a single byte in the directory entry, so 256 is stored as 0.
    EXPECT_EQ(static_cast<uint8_t>(ico[entry]), n == 256 ? 0 : n);
    EXPECT_EQ(static_cast<uint8_t>(ico[entry + 6]), 32);  // bits per pixel
    const uint32_t length = U32(ico, entry + 8), offset = U32(ico, entry + 12);
    // The image bytes are read straight from the string below, so the range must be known to lie
    // inside it first.
    ASSERT_LE(static_cast<size_t>(offset) + length, ico.size());
    // Straight RGBA rows, top first, from the BMP or PNG image.
    std::vector<uint8_t> px(static_cast<size_t>(n) * n * 4);
    if (n == 256) {
      int w = 0, h = 0, c = 0;
      uint8_t* png = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(ico.data() + offset), static_cast<int>(length), &w, &h, &c, 4);
      ASSERT_NE(png, nullptr);
      ASSERT_EQ(w, 256);
      ASSERT_EQ(h, 256);
      std::memcpy(px.data(), png, px.size());
      stbi_image_free(png);
    } else {
      ASSERT_EQ(U32(ico, offset), 40u);
      EXPECT_EQ(U32(ico, offset + 8), static_cast<uint32_t>(2 * n));  // image and mask
      // Mask rows hold one bit per pixel, padded to 4 bytes. For n = 24 that is 40 + 2304 + 96 =
      // 2440 bytes; for n = 48 each mask row needs 8 bytes, giving 9640.
      EXPECT_EQ(length, 40u + n * n * 4 + ((n + 31) / 32) * 4 * n);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          // The bitmap stores its bottom row first and its pixels as BGRA, so row y comes from row
          // n - 1 - y, with red and blue swapped.
          const char* s = ico.data() + offset + 40 + (static_cast<size_t>(n - 1 - y) * n + x) * 4;
          uint8_t* t = &px[(static_cast<size_t>(y) * n + x) * 4];
          t[0] = static_cast<uint8_t>(s[2]), t[1] = static_cast<uint8_t>(s[1]), t[2] = static_cast<uint8_t>(s[0]), t[3] = static_cast<uint8_t>(s[3]);
        }
    }
    // u and v are fractions of the edge and must stay below 1. In the 16-pixel image, (0.5, 0.27)
    // falls on pixel (8, 4).
    auto at = [&](double u, double v) { return &px[(static_cast<size_t>(v * n) * n + static_cast<size_t>(u * n)) * 4]; };
    EXPECT_EQ(at(0, 0)[3], 0) << "corner not transparent";
    const uint8_t* sun = at(0.5, 0.27);
    EXPECT_TRUE(sun[0] > 230 && sun[1] > 180 && sun[2] < 130 && sun[3] == 255) << "sun " << +sun[0] << " " << +sun[1] << " " << +sun[2];
    const uint8_t* falls = at(0.5, 0.66);
    EXPECT_TRUE(falls[0] > 200 && falls[1] > 200 && falls[2] > 220) << "falls " << +falls[0] << " " << +falls[1] << " " << +falls[2];
    for (double u : {0.16, 0.84}) {
      const uint8_t* hill = at(u, 0.82);
      EXPECT_TRUE(hill[1] > hill[0] + 30 && hill[1] > hill[2] + 30) << "hill at " << u;
    }
  }
}

TEST_F(UiArt, LogoIsTheCreamWordBesideTheRustEmblem) {
  int w = 0, h = 0, c = 0;
  uint8_t* px = stbi_load((s_dirs[0] / "logo.png").c_str(), &w, &h, &c, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 320);
  EXPECT_EQ(c, 4);
  // Every opaque pixel is cream or rust; cream lies right of every rust pixel.
  int creamLeft = w, rustRight = -1, cream = 0, rust = 0, other = 0;
  // The tolerance is 2 steps of 255: cream's red of 0.95 is 242.25, so 241 to 244 match.
  auto near = [](const uint8_t* p, double r, double g, double b) {
    return std::abs(p[0] - r * 255) <= 2 && std::abs(p[1] - g * 255) <= 2 && std::abs(p[2] - b * 255) <= 2;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      // Partly transparent pixels are left out, so only fully opaque ones have to match one of the
      // two colours.
      if (p[3] != 255) continue;
      if (near(p, 0.95, 0.86, 0.66)) ++cream, creamLeft = std::min(creamLeft, x);
      else if (near(p, 0.75, 0.30, 0.18)) ++rust, rustRight = std::max(rustRight, x);
      else ++other;
    }
  EXPECT_GT(cream, 20000);
  EXPECT_GT(rust, 5000);
  EXPECT_EQ(other, 0);
  EXPECT_LT(rustRight, creamLeft);
  // The first and last pixels, at opposite corners, must be fully transparent.
  EXPECT_EQ(px[3], 0);
  EXPECT_EQ(px[(static_cast<size_t>(h) * w - 1) * 4 + 3], 0);
  stbi_image_free(px);
}

TEST_F(UiArt, BackgroundIsEightByEightOfTheColourKey) {
  int w = 0, h = 0, c = 0;
  uint8_t* px = stbi_load((s_dirs[0] / "Background.bmp").c_str(), &w, &h, &c, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(px[i * 3], 16) << i;
    EXPECT_EQ(px[i * 3 + 1], 0) << i;
    EXPECT_EQ(px[i * 3 + 2], 16) << i;
  }
  stbi_image_free(px);
}

}  // namespace
