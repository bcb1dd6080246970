// The preview tool draws a generated shot through the Direct3D layer: the picture must show a sky
// above darker ground, not a cleared or black frame.

#include <gtest/gtest.h>

#include "TestRoot.h"
#include "stb_image.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Runs the preview program as a separate process, loads the PNG it wrote and makes one pass over
// the pixels. That pass sums the colours of two bands of rows and counts near-black and magenta
// pixels over the whole picture. The band means then tell whether the top is blue and the lower
// half darker and more green than blue.
struct Rgb {
  double r = 0, g = 0, b = 0;
  double Luma() const { return 0.299 * r + 0.587 * g + 0.114 * b; }
};

TEST(Preview, OpeningShotShowsSkyOverGround) {
  const std::filesystem::path build = std::getenv("FELLBROOK_BUILD_DIR");
  const std::filesystem::path out = fbtest::FreshDir("preview") / "shot.png";  // never another run's
  const std::string command = (build / "bin" / "fellbrook-scene").string() + " --render " +
                              (build / "generated" / "assets" / "Fellbrook.SSS").string() +
                              " --camera Camera01_r_0_01 --width 320 --height 180 --out " + out.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  int w = 0, h = 0, channels = 0;
  // Asking for 3 channels makes stb_image return packed RGB whatever the file holds; the 3-byte
  // pixel step below relies on that.
  unsigned char* px = stbi_load(out.c_str(), &w, &h, &channels, 3);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 180);
  Rgb top, bottom;
  int topCount = 0, bottomCount = 0, black = 0, cleared = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = px + (y * w + x) * 3;
      if (p[0] < 8 && p[1] < 8 && p[2] < 8) ++black;
      if (p[0] == 255 && p[1] == 0 && p[2] == 255) ++cleared;  // the clear colour shows through holes
      // At 180 rows the sky band is y 0 to 17 and the ground band y 90 to 179. Rows 18 to 89 enter
      // neither mean, so the horizon may lie anywhere among them.
      Rgb* band = y < h / 10 ? &top : y >= h / 2 ? &bottom : nullptr;
      if (!band) continue;
      band->r += p[0], band->g += p[1], band->b += p[2];
      ++(y < h / 10 ? topCount : bottomCount);
    }
  stbi_image_free(px);
  top = {top.r / topCount, top.g / topCount, top.b / topCount};
  bottom = {bottom.r / bottomCount, bottom.g / bottomCount, bottom.b / bottomCount};
  EXPECT_GT(top.b, top.r + 30) << "the sky at the top is not blue";
  EXPECT_GT(top.b, 120);
  EXPECT_LT(bottom.Luma(), top.Luma()) << "the ground is not darker than the sky";
  EXPECT_GT(bottom.g, bottom.b) << "the ground below is not green";
  // Of the 57600 pixels, fewer than 28800 may be near black and fewer than 576 may be magenta.
  EXPECT_LT(black, w * h / 2) << "mostly black";
  EXPECT_LT(cleared, w * h / 100) << "holes show the clear colour";
}

}  // namespace
