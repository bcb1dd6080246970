// The loading screen under Xvfb, each run a screensaver of its own on a fresh root: at 50 %
// the logo over its exact rectangle, the text centred in its colour and measured in the
// chosen language's font, the hotkey list, the bar's exact extents and colours on black; the
// built-in logo; Russian; and the 100 % picture shown as the splash over the first frame.

#include <stb_image_write.h>

#include "SurfacePixels.h"
#include "TestSaver.h"

namespace {

using namespace ssframe;

// A solid logo that replaces the built-in one from the current directory.
constexpr int kLogoW = 512, kLogoH = 160;
constexpr int kLogoR = 40, kLogoG = 160, kLogoB = 60;

void WriteSolidLogo() {
  std::vector<unsigned char> rgb(static_cast<size_t>(kLogoW) * kLogoH * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = kLogoR, rgb[i + 1] = kLogoG, rgb[i + 2] = kLogoB;
  stbi_write_jpg("logo.jpg", kLogoW, kLogoH, 3, rgb.data(), 100);
}

Pixels Front(CTestSaver& app) {
  Pixels p;
  p.px = ReadFront(app.m_pd3dDevice, &p.width);
  p.height = static_cast<UINT>(p.px.size() / p.width);
  return p;
}

Pixels Back(CTestSaver& app) {
  IDirect3DSurface9* surface = nullptr;
  app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface);
  Pixels p;
  p.width = app.m_backBufferDesc.Width, p.height = app.m_backBufferDesc.Height;
  p.px = Read(app.m_pd3dDevice, surface);
  surface->Release();
  return p;
}

// The logo's rectangle for a w x h picture: scaled by height / 1080 on a screen wider than
// high, centred, and never lower than 3/4 of the height.
RECT LogoRect(UINT W, UINT H, int w, int h) {
  const double k = H / 1080.0;
  const LONG sw = static_cast<LONG>(w * k), sh = static_cast<LONG>(h * k);
  RECT r{static_cast<LONG>((W - sw) * 0.5), static_cast<LONG>((H - sh) * 0.5), 0, 0};
  if (r.top + sh > 0.75 * H) r.top = static_cast<LONG>(0.75 * H) - sh;
  r.right = r.left + sw, r.bottom = r.top + sh;
  return r;
}

// The text in the code page of the language the font covers.
std::string InCodePage(const char* utf8, UINT codePage) {
  wchar_t wide[256] = {};
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 256);
  char bytes[256] = {};
  WideCharToMultiByte(codePage, 0, wide, -1, bytes, sizeof bytes, nullptr, nullptr);
  return bytes;
}

// What a loading screen at percent shows, checked on picture p (a screen of the back buffer's
// size): every pixel not black belongs to the logo, the text, the hotkey list or the bar.
struct LoadingView {
  RECT logo, text, help;
};

LoadingView CheckLoadingScreen(CTestSaver& app, const Pixels& p, UINT nPercent, const std::string& expectedText,
                               bool bSolidLogo, Failures& f) {
  const std::string at = " at " + std::to_string(nPercent) + "%: ";
  const UINT W = p.width, H = p.height;
  LoadingView view{};

  if (bSolidLogo) {
    view.logo = LogoRect(W, H, kLogoW, kLogoH);
    const RECT found = Bounds(p, {0, 0, static_cast<LONG>(W), static_cast<LONG>(H)},
                              [](DWORD c) { return Near(c, kLogoR, kLogoG, kLogoB, 12); });
    f.Check(std::memcmp(&found, &view.logo, sizeof found) == 0,
            "logo" + at + Describe(found) + ", expected " + Describe(view.logo));
  } else {
    view.logo = LogoRect(W, H, 1024, 320);
    const RECT cream = Bounds(p, {0, 0, static_cast<LONG>(W), static_cast<LONG>(H * 3 / 4)},
                              [](DWORD c) { return Near(c, 242, 219, 168, 14); });
    const RECT rust = Bounds(p, {0, 0, static_cast<LONG>(W), static_cast<LONG>(H * 3 / 4)},
                             [](DWORD c) { return Near(c, 191, 77, 46, 14); });
    f.Check(cream.right > cream.left && rust.right > rust.left, "built-in logo not shown" + at);
    f.Check(rust.right <= cream.left, "emblem not left of the word" + at);
    for (const RECT& r : {cream, rust})
      f.Check(r.left >= view.logo.left && r.right <= view.logo.right && r.top >= view.logo.top &&
                  r.bottom <= view.logo.bottom,
              "logo ink " + Describe(r) + " outside " + Describe(view.logo) + at);
  }

  // The text: its ink centred on 0.5 W, around 0.7833 H, as wide as the font measures it.
  const float fScale = 1.5f * app.m_fTextScale;
  const float fLine = app.m_Font.lineHeight * fScale;
  const float cy = 0.7833333f * H;
  const RECT region{0, static_cast<LONG>(cy - fLine), static_cast<LONG>(W), static_cast<LONG>(cy + fLine)};
  view.text = Bounds(p, region, [](DWORD c) { return Channel(c, 16) > 30 && Channel(c, 16) > 2 * Channel(c, 8); });
  f.Check(view.text.right > view.text.left, "no loading text" + at);
  // Anchored at its centre: the pen starts half its measured width left of 0.5 W.
  const float fPen = 0.5f * W - app.m_Font.text.MeasureText(expectedText, fScale) * 0.5f;
  const auto [inkLeft, inkRight] = InkSpan(app.m_Font, expectedText, fScale);
  f.Check(std::abs(view.text.left - (fPen + inkLeft)) <= 2 && std::abs(view.text.right - (fPen + inkRight)) <= 2,
          "text ink " + Describe(view.text) + ", expected from " + std::to_string(fPen + inkLeft) + " to " +
              std::to_string(fPen + inkRight) + at);
  f.Check(view.text.top >= cy - fLine * 0.5f - 2 && view.text.bottom <= cy + fLine * 0.5f + 2,
          "text not around 0.7833 H: " + Describe(view.text) + at);
  bool bFullColour = false;
  for (LONG y = view.text.top; y < view.text.bottom; ++y)
    for (LONG x = view.text.left; x < view.text.right; ++x) bFullColour |= Near(p.At(x, y), 107, 35, 35, 10);
  f.Check(bFullColour, "text not in (107, 35, 35)" + at);

  // The hotkey list in blue on the left, its labels at 37 reference units.
  const RECT helpRegion{0, static_cast<LONG>(0.7 * H), static_cast<LONG>(W / 2), static_cast<LONG>(H)};
  view.help = Bounds(p, helpRegion, [](DWORD c) { return Channel(c, 0) > 60 && Channel(c, 0) > Channel(c, 16) + 40; });
  f.Check(view.help.right > view.help.left, "no hotkey list" + at);
  f.Check(std::abs(view.help.left - static_cast<LONG>(37 * app.m_fScreenScaleX)) <= 3, "hotkey list at " + Describe(view.help) + at);
  bool bBlue = false;
  for (LONG y = view.help.top; y < view.help.bottom; ++y)
    for (LONG x = view.help.left; x < view.help.right; ++x) bBlue |= Near(p.At(x, y), 0x2E, 0x5E, 0x93, 10);
  f.Check(bBlue, "hotkey list not in 0x2E5E93" + at);

  // The bar: pixels whose centres lie in [x0, x1) x [y0, y1).
  const double y0 = 0.8316667 * H, y1 = y0 + 0.002 * H;
  const LONG top = static_cast<LONG>(std::ceil(y0)), bottom = static_cast<LONG>(std::ceil(y1));
  const LONG left = static_cast<LONG>(std::ceil(0.4125 * W)), end = static_cast<LONG>(std::ceil(0.5875 * W));
  const LONG fill = static_cast<LONG>(std::ceil(0.4125 * W + nPercent * 0.00175 * W));
  int wrong = 0;
  for (LONG y = top - 1; y <= bottom; ++y)
    for (LONG x = left - 1; x <= end; ++x) {
      const DWORD c = p.At(x, y);
      const bool bInside = y >= top && y < bottom && x >= left && x < end;
      const bool bOk = !bInside ? Near(c, 0, 0, 0, 2) : x < fill ? Near(c, 0xF2, 0x19, 0x06, 1) : Near(c, 0x0B, 0x2A, 0x49, 1);
      wrong += !bOk;
    }
  f.Check(wrong == 0, std::to_string(wrong) + " bar pixels wrong around [" + std::to_string(left) + ", " +
                          std::to_string(fill) + ", " + std::to_string(end) + ") x [" + std::to_string(top) + ", " +
                          std::to_string(bottom) + ")" + at);

  // Black everywhere else.
  auto inside = [](const RECT& r, LONG x, LONG y, LONG margin) {
    return x >= r.left - margin && x < r.right + margin && y >= r.top - margin && y < r.bottom + margin;
  };
  int stray = 0;
  for (LONG y = 0; y < static_cast<LONG>(H); ++y)
    for (LONG x = 0; x < static_cast<LONG>(W); ++x) {
      if (inside(view.logo, x, y, 0) || inside(view.text, x, y, 2) || inside(view.help, x, y, 2) ||
          (y >= top && y < bottom && x >= left && x < end))
        continue;
      stray += !Near(p.At(x, y), 0, 0, 0, 2);
    }
  f.Check(stray == 0, std::to_string(stray) + " pixels drawn outside the loading screen's parts" + at);
  return view;
}

struct LoadingRow {
  const char* name;
  bool bSolidLogo;
  const char* language;  // the "Language" setting, or null
  const char* text;      // at 50 %, UTF-8
  UINT codePage;
};

TEST(LoadingScreen, AtHalfShowsLogoTextListAndBarExactly) {
  const LoadingRow rows[] = {
      {"fixture logo", true, nullptr, "Loading... 50%", 1252},
      {"built-in logo", false, nullptr, "Loading... 50%", 1252},
      {"Russian", true, "3: ru", "Загрузка... 50%", 1251},
  };
  for (const LoadingRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fbtest::ChildEnd end = RunSaver(
        fbtest::FreshDir("loading"),
        [&] {
          if (row.bSolidLogo) WriteSolidLogo();
          if (row.language) SetSetting("Language", row.language);
        },
        [&] {
          TestSaverSetup setup;
          setup.afterStep = [&](CTestSaver& app, UINT nStep) {
            if (nStep != 1) return;
            static Failures f;
            f.Check(app.m_fTextScale > 0 && app.m_Font.lineHeight > 0, "no font");
            CheckLoadingScreen(app, Front(app), 50, InCodePage(row.text, row.codePage), row.bSolidLogo, f);
            if (!f.Empty()) f.Finish();
          };
          setup.afterFrame = [](CTestSaver& app, uint32_t) { app.RequestClose(); };
          return setup;
        },
        [](CTestSaver&, Failures&) {});
    EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
  }
}

TEST(LoadingScreen, ItsFullPictureIsTheSplashOverTheFirstFrame) {
  static Pixels s_half;
  const fbtest::ChildEnd end = RunSaver(
      fbtest::FreshDir("splash"), WriteSolidLogo,
      [] {
        TestSaverSetup setup;
        setup.clearColor = 0xFF0000FF;
        setup.fSceneVisibility = 0.0f;  // the splash covers the frame whole
        setup.afterStep = [](CTestSaver& app, UINT nStep) {
          if (nStep == 1) s_half = Front(app);
        };
        setup.afterFrame = [](CTestSaver& app, uint32_t nFrame) {
          if (nFrame != 1) return;
          Failures f;
          const Pixels p = Back(app);
          f.Check(p.width == s_half.width && p.height == s_half.height, "splash and screen differ in size");
          const LoadingView view = CheckLoadingScreen(app, p, 100, "Loading... 100%", true, f);
          const RECT blue = Bounds(p, {0, 0, static_cast<LONG>(p.width), static_cast<LONG>(p.height)},
                                   [](DWORD c) { return Near(c, 0, 0, 255, 40); });
          f.Check(blue.right == blue.left, "the scene shows through the splash at " + Describe(blue));
          // The same picture as the one at 50 % but for the text and the bar.
          int differ = 0;
          const LONG barTop = static_cast<LONG>(0.8316667 * p.height) - 1, barBottom = barTop + 5;
          for (UINT y = 0; y < p.height; ++y)
            for (UINT x = 0; x < p.width; ++x) {
              if (static_cast<LONG>(y) >= view.text.top - 3 && static_cast<LONG>(y) < view.text.bottom + 3) continue;
              if (static_cast<LONG>(y) >= barTop && static_cast<LONG>(y) < barBottom) continue;
              differ += !::Near(p.At(x, y), s_half.At(x, y), 2);
            }
          f.Check(differ == 0, std::to_string(differ) + " pixels of the splash differ from the loading screen");
          if (!f.Empty()) f.Finish();
          app.RequestClose();
        };
        return setup;
      },
      [](CTestSaver& app, Failures& f) { f.Check(app.m_nFramesSeen >= 1, "no frame"); });
  EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
}

TEST(LoadingScreen, NothingExpectedDrawsNothing) {
  // Steps arrive while nothing is expected: there is no share to show, so nothing is drawn.
  const fbtest::ChildEnd end = RunSaver(
      fbtest::FreshDir("nothing"), WriteSolidLogo,
      [] {
        TestSaverSetup setup;
        setup.bCountSteps = false;
        setup.afterStep = [](CTestSaver& app, UINT nStep) {
          if (nStep != 1) return;
          Failures f;
          const Pixels p = Front(app);
          const RECT all{0, 0, static_cast<LONG>(p.width), static_cast<LONG>(p.height)};
          const RECT drawn = Bounds(p, all, [](DWORD c) {
            return Near(c, kLogoR, kLogoG, kLogoB, 12) || Near(c, 0xF2, 0x19, 0x06, 8) || Near(c, 0x0B, 0x2A, 0x49, 8);
          });
          f.Check(drawn.right == drawn.left, "a loading screen was drawn: " + Describe(drawn));
          if (!f.Empty()) f.Finish();
        };
        setup.afterFrame = [](CTestSaver& app, uint32_t) { app.RequestClose(); };
        return setup;
      },
      [](CTestSaver& app, Failures& f) { f.Check(app.m_nLoadingIndex > 2, "steps not counted as done"); });
  EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
}

}  // namespace
