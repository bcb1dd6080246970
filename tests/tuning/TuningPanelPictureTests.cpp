// The panel in the built-in "Tuning." style, drawn with the renderer's font on the GL back end
// under Xvfb at 1024 x 768: nothing outside its background rectangles, the rectangles in the
// background colour, and every piece of text inked in its own colour (the cursor's line in the
// highlighted ones).

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/Font.h"
#include "TestRoot.h"
#include "TuningTestSupport.h"

// Last: Xlib names a type Font and a macro Bool; the window helper needs neither.
#define Font XlibFont
#include "GLTestDevice.h"
#undef Font

namespace {

constexpr int W = 1024, H = 768;
constexpr DWORD kClear = 0xFF808080;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Measures with the real font and records what the panel asks for, so that the picture can be
// checked piece by piece.
struct MeasuringFont final : TuningControl::CPanelFont {
  struct Piece {
    std::string text;
    float x, y, width;
    D3DXCOLOR colour;
  };
  explicit MeasuringFont(Font& font) : font(font) {}
  float AddText(const std::string& text, float x, float y, const D3DXCOLOR& colour, float scale) override {
    const float width = font.text.MeasureText(text, scale);
    pieces.push_back({text, std::floor(x) + 0.5f, std::floor(y) + 0.5f, width, colour});
    return width;
  }
  void DrawRect(int left, int top, int right, int bottom, const D3DXCOLOR&) override {
    rects.push_back({left, top, right, bottom});
  }
  int GetLineHeight() const override { return font.lineHeight; }

  Font& font;
  std::vector<Piece> pieces;
  std::vector<RECT> rects;
};

struct PanelPicture : GLTestDevice {
  PanelPicture() : GLTestDevice({.width = W, .height = H, .holdBackBuffer = false}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    CStateManager::Instance()->Initialise(device);
    bytes = ReadAll(fbtest::BuildPath("generated/assets/newfont.fnt"));
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
  }
  void TearDown() override {
    font.Release();
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    EXPECT_EQ(CloseDevice(), 0u);
  }
  std::string bytes;
  Font font;
};

int Channel(DWORD px, int shift) { return static_cast<int>((px >> shift) & 255); }

}  // namespace

TEST_F(PanelPicture, TheBuiltInStyleDrawsEachPieceInItsColourOverItsBackground) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadControlFile());
  // The cursor on a leaf with a value and details.
  tuning.SelectPath({"Tuning", "Pos", "x"}, 0);
  ASSERT_EQ(tuning.GetCurrentPath(), "Tuning.Pos.x");
  // The application's text scale at 1024 x 768: 15 pixels over the line height, times 1.2.
  const float textScale = 15.0f / static_cast<float>(font.lineHeight) * 1.2f;
  const TuningControl::CDrawParams params = tuningtest::ReadDrawParams(tuning, textScale);
  ASSERT_TRUE(params.m_backgroundOn);

  MeasuringFont measured(font);
  tuning.DrawPanel(measured, params);
  ASSERT_GT(measured.pieces.size(), 20u);

  ASSERT_EQ(device->BeginScene(), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.f, 0);
  tuning.DrawPanel(font, params);
  ASSERT_EQ(font.text.items.size(), measured.pieces.size());
  font.text.Flush();
  device->EndScene();
  IDirect3DSurface9* backBuffer = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  const std::vector<DWORD> px = Read(device, backBuffer);
  backBuffer->Release();
  if (std::getenv("FELLBROOK_KEEP_TEST_ROOT")) {
    std::ofstream out(fbtest::TestRoot() / "panel.ppm", std::ios::binary);
    out << "P6\n" << W << " " << H << "\n255\n";
    for (DWORD p : px) out << char(Channel(p, 16)) << char(Channel(p, 8)) << char(Channel(p, 0));
  }

  // Inside a rectangle: covered by the panel; the clear colour stays everywhere else.
  std::vector<uint8_t> covered(W * H, 0);
  for (const RECT& r : measured.rects)
    for (int y = std::max(0, int(r.top)); y < std::min(H, int(r.bottom)); ++y)
      for (int x = std::max(0, int(r.left)); x < std::min(W, int(r.right)); ++x) covered[y * W + x] = 1;
  size_t outside = 0, changed = 0;
  for (int i = 0; i < W * H; ++i) {
    if (covered[i]) continue;
    ++outside;
    if ((px[i] & 0xFFFFFF) != (kClear & 0xFFFFFF)) ++changed;
  }
  EXPECT_GT(outside, static_cast<size_t>(W * H / 2));
  EXPECT_EQ(changed, 0u) << "pixels drawn outside the panel's backgrounds";

  // Each rectangle's margin (3 to the sides, 5 above and below the text) is the background.
  for (const RECT& r : measured.rects) {
    if (r.top < 0 || r.bottom > H) continue;
    for (int x = int(r.left); x < int(r.left) + 2; ++x)
      EXPECT_EQ(px[(r.top + 1) * W + x] & 0xFFFFFF, 0u) << r.left << "," << r.top;
  }

  // The brightest pixel of each piece's box is its colour times the glyph coverage: over black,
  // the channels keep the colour's proportions.
  int checked = 0, highlighted = 0;
  const float h = static_cast<float>(font.lineHeight) * params.m_fontScale;
  for (const MeasuringFont::Piece& piece : measured.pieces) {
    if (piece.width < 8 || piece.y < 0 || piece.y + h > H) continue;
    SCOPED_TRACE(piece.text);
    DWORD brightest = 0;
    int best = -1;
    for (int y = static_cast<int>(piece.y); y < static_cast<int>(piece.y + h); ++y)
      for (int x = static_cast<int>(piece.x) + 2; x < static_cast<int>(piece.x + piece.width) - 2; ++x) {
        const DWORD p = px[y * W + x];
        const int sum = Channel(p, 16) + Channel(p, 8) + Channel(p, 0);
        if (sum > best) best = sum, brightest = p;
      }
    const float top = std::max({piece.colour.r, piece.colour.g, piece.colour.b});
    const int topByte = std::max({Channel(brightest, 16), Channel(brightest, 8), Channel(brightest, 0)});
    ASSERT_GT(topByte, 60) << "no ink";
    const float expected[3] = {piece.colour.r / top * topByte, piece.colour.g / top * topByte,
                               piece.colour.b / top * topByte};
    EXPECT_NEAR(Channel(brightest, 16), expected[0], 6);
    EXPECT_NEAR(Channel(brightest, 8), expected[1], 6);
    EXPECT_NEAR(Channel(brightest, 0), expected[2], 6);
    ++checked;
    if (piece.colour.r == 1.0f || piece.colour.g == 1.0f || piece.colour.b == 1.0f) ++highlighted;
  }
  EXPECT_GT(checked, 15);
  EXPECT_EQ(highlighted, 3);  // name, value and details of the cursor's line
}
