// The renderer program's tray icon in wallpaper mode is icon 100 of its own resources: the
// docked icon shows that picture (the same file embedded here), not an empty tray slot.

#include "Desktop.h"

#include <cmath>

#include "Platform/Icons.h"
#include "Platform/Win32.h"
#include "TrayManager.h"

namespace wallpaper {
namespace {

// The ARGB icon pixel at (x, y), clamped to the picture.
uint32_t At(const platform::IconPixels& px, int x, int y) {
  x = std::clamp(x, 0, px.width - 1), y = std::clamp(y, 0, px.height - 1);
  return px.argb[static_cast<size_t>(y) * static_cast<size_t>(px.width) + static_cast<size_t>(x)];
}

TEST(RendererTrayIcon, IsIcon100OfTheRenderersOwnResources) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  fbtest::TrayManager tray(display.Name().c_str());
  ASSERT_TRUE(tray.Ready()) << "the tray manager cannot open " << display.Name();
  tray.Start(600);
  Sandbox box(display);
  pid_t renderer = box.Start(fbtest::BuildPath("bin/Fellbrook 3D Screensaver.exe"), {"/w"}, {}, box.dir / "renderer.out");
  ASSERT_TRUE(fbtest::WaitUntil([&] { return tray.Docked() != 0; })) << ReadAll(box.dir / "renderer.out");

  // The renderer asks for the small icon size; the tray scales it to its 24 x 24 slot.
  HICON icon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(100), IMAGE_ICON, 16, 16, 0));
  ASSERT_NE(icon, nullptr);
  platform::IconPixels px{};
  ASSERT_TRUE(platform::GetIconPixels(icon, &px));
  ASSERT_EQ(px.width, 16);
  struct Spot {
    int x, y;
    uint32_t want;
  };
  std::vector<Spot> spots;
  for (int y = 3; y < 21; y += 3)
    for (int x = 3; x < 21; x += 3) {
      // Bilinear, pixel centres matched; only where the icon is opaque, so no background shows.
      const double sx = (x + 0.5) * 16 / 24 - 0.5, sy = (y + 0.5) * 16 / 24 - 0.5;
      const int left = static_cast<int>(std::floor(sx)), top = static_cast<int>(std::floor(sy));
      const double fx = sx - left, fy = sy - top;
      const uint32_t c[4] = {At(px, left, top), At(px, left + 1, top), At(px, left, top + 1), At(px, left + 1, top + 1)};
      if ((c[0] & c[1] & c[2] & c[3]) >> 24 != 0xFF) continue;
      uint32_t want = 0;
      for (int shift : {0, 8, 16}) {
        auto ch = [&](int i) { return static_cast<double>((c[i] >> shift) & 0xFF); };
        const double v = (ch(0) * (1 - fx) + ch(1) * fx) * (1 - fy) + (ch(2) * (1 - fx) + ch(3) * fx) * fy;
        want |= static_cast<uint32_t>(std::lround(v)) << shift;
      }
      spots.push_back({x, y, want});
    }
  ASSERT_GT(spots.size(), 20u);
  const Window docked = tray.Docked();
  auto seen = [&](const Spot& s) {
    XImage* image = XGetImage(display.Dpy(), docked, s.x, s.y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFFu;
    const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  };
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    for (const Spot& s : spots)
      if (!Near(seen(s), s.want, 40)) return false;
    return true;
  })) << [&] {
    std::ostringstream out;
    for (const Spot& s : spots) out << std::hex << seen(s) << " (want " << s.want << ") ";
    return out.str();
  }();
  EndChild(renderer);
}

}  // namespace
}  // namespace wallpaper
