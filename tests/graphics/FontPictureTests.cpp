// Text and rectangles on the GL back end under Xvfb, compared pixel for pixel with pictures the
// test composes from the generated fonts' own cells, the colour and the background.

#include <cmath>
#include <fstream>
#include <sstream>

// Xlib names a type Font too; the window helper does not need it.
#define Font XlibFont
#include "GLTestDevice.h"
#undef Font

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/Font.h"
#include "Platform/CodePages.h"
#include "Platform/D3D9Testing.h"
#include "TestRoot.h"

namespace {

constexpr int W = 720, H = 64;
constexpr DWORD kBackground = 0xFF203040;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// UTF-8 text in the bytes of a code page.
std::string ToCodePage(const std::string& utf8, UINT codePage) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                  static_cast<int>(wide.size())));
  std::string out(wide.size() * 2, '\0');
  out.resize(WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                                 static_cast<int>(out.size()), nullptr, nullptr));
  return out;
}

// A font file's glyph texture: coverage of the 512 x 512 TGA after the records.
struct FontFile {
  explicit FontFile(const std::string& name) : bytes(ReadAll(fbtest::BuildPath("generated/assets/" + name).string())) {}
  uint8_t Coverage(int x, int y) const {
    auto at = [this](size_t o) {
      int32_t v;
      std::memcpy(&v, bytes.data() + o, 4);
      return static_cast<size_t>(v);
    };
    const size_t image = 32 + 32 * at(24) + 8 * at(28);
    return static_cast<uint8_t>(bytes[image + 18 + (static_cast<size_t>(y) * 512 + x) * 4 + 3]);
  }
  std::string bytes;
};

struct FontPicture : GLTestDevice {
  FontPicture() : GLTestDevice({.width = W, .height = H, .holdBackBuffer = false}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    cache = CStateManager::Instance();
    cache->Initialise(device);
  }
  void TearDown() override {
    font.Release();
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    platform::SetAnsiCodePage(1252);
    EXPECT_EQ(CloseDevice(), 0u);
  }
  void Load(const std::string& name) {
    file = std::make_unique<FontFile>(name);
    ASSERT_TRUE(font.LoadFromMemory(file->bytes.data(), file->bytes.size()));
    font.text.linearFiltering = false;
  }
  // Clears, lets draw() draw, and reads the back buffer.
  template <class F>
  std::vector<DWORD> Frame(F draw) {
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.f, 0);
    draw();
    device->EndScene();
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    std::vector<DWORD> px = Read(device, back);
    back->Release();
    return px;
  }
  // What one text at scale 1 with point filtering must give: each glyph's cell blended over the
  // picture at the pixel after the snapped quad's left and top edges, in drawing order.
  std::vector<DWORD> Compose(const std::string& text, float x, float y, const float colour[4]) const {
    std::vector<float> px(W * H * 3);
    for (int i = 0; i < W * H; ++i)
      for (int c = 0; c < 3; ++c) px[i * 3 + c] = static_cast<float>((kBackground >> (16 - 8 * c)) & 255);
    auto byte = [](float v) { return static_cast<float>(ColourChannelByte(v)); };
    const float src[3] = {byte(colour[0]), byte(colour[1]), byte(colour[2])};
    const float alpha = byte(colour[3]) / 255.f;
    const int x0 = static_cast<int>(std::floor(x)) + 1, y0 = static_cast<int>(std::floor(y)) + 1;
    int pen = 0, previous = -1;
    for (char ch : text) {
      const uint8_t c = static_cast<uint8_t>(ch);
      const FontGlyph& g = font.glyphs[c];
      if (!g.valid) continue;
      int kern = 0;
      if (previous >= 0) {
        auto it = font.glyphs[previous].kerning.find(static_cast<int8_t>(c));
        if (it != font.glyphs[previous].kerning.end()) kern = it->second;
      }
      const int cellX = static_cast<int>(std::lround(g.texCoords[0].x * 512));
      const int cellY = static_cast<int>(std::lround(g.texCoords[0].y * 512));
      for (int j = 0; j < static_cast<int>(g.height); ++j)
        for (int i = 0; i < static_cast<int>(g.width); ++i) {
          const int sx = x0 + pen + kern + static_cast<int>(g.xOffset) + i, sy = y0 + static_cast<int>(g.yOffset) + j;
          if (sx < 0 || sx >= W || sy < 0 || sy >= H) continue;
          const float a = file->Coverage(cellX + i, cellY + j) / 255.f * alpha;
          for (int k = 0; k < 3; ++k) {
            float& d = px[(sy * W + sx) * 3 + k];
            d = src[k] * a + d * (1 - a);
          }
        }
      pen += kern + static_cast<int>(g.xAdvance);
      previous = c;
    }
    std::vector<DWORD> out(W * H);
    for (int i = 0; i < W * H; ++i) {
      DWORD v = 0xFF000000;
      for (int k = 0; k < 3; ++k) v |= static_cast<DWORD>(std::lround(px[i * 3 + k])) << (16 - 8 * k);
      out[i] = v;
    }
    return out;
  }
  // Pixels that differ from the expected picture by more than one step in a channel.
  static int Mismatches(const std::vector<DWORD>& got, const std::vector<DWORD>& want) {
    int n = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (!Near(got[i], want[i], 1)) {
        if (n < 5) ADD_FAILURE() << "pixel " << i % W << "," << i / W << ": " << std::hex << got[i] << " for " << want[i];
        ++n;
      }
    return n;
  }
  static int Covered(const std::vector<DWORD>& px) {
    int n = 0;
    for (DWORD p : px) n += (p & 0xFFFFFF) != (kBackground & 0xFFFFFF);
    return n;
  }
  std::vector<DWORD> DrawText(const std::string& text, float x, float y, const float colour[4]) {
    return Frame([&] {
      font.text.Clear();
      font.text.AddText(text, D3DXVECTOR2(x, y), D3DXCOLOR(colour[0], colour[1], colour[2], colour[3]), 1.f);
      font.text.Flush();
    });
  }

  CStateManager* cache = nullptr;
  Font font;
  std::unique_ptr<FontFile> file;
};

const float kGold[4] = {1.f, 0.85f, 0.3f, 0.8f};

TEST_F(FontPicture, EnglishTextWithNewfontMatchesItsCellsPixelForPixel) {
  ASSERT_NO_FATAL_FAILURE(Load("newfont.fnt"));
  const std::string text = ToCodePage("AVA Wavy \"Tuning\" FPS: 60 – café", 1252);
  ASSERT_EQ(font.glyphs['A'].kerning.count('V'), 1u);
  const auto got = DrawText(text, 12.7f, 9.2f, kGold);
  EXPECT_GT(Covered(got), 2000);
  EXPECT_EQ(Mismatches(got, Compose(text, 12.7f, 9.2f, kGold)), 0);
}

TEST_F(FontPicture, RussianTextWithRusfontMatchesItsCellsPixelForPixel) {
  ASSERT_TRUE(platform::SetAnsiCodePage(1251));
  ASSERT_NO_FATAL_FAILURE(Load("rusfont.fnt"));
  const std::string text = ToCodePage("Снимок «Изображения» — Ёж, AV „ёлка“", 1251);
  ASSERT_EQ(text.size(), 36u);
  // The kerning of the quotation marks arrives at their 1251 bytes.
  EXPECT_EQ(font.glyphs['A'].kerning.count(static_cast<int8_t>(0x93)), 1u);
  for (char c : text) EXPECT_TRUE(font.glyphs[static_cast<uint8_t>(c)].valid) << int(static_cast<uint8_t>(c));
  const float white[4] = {1, 1, 1, 1};
  const auto got = DrawText(text, 4.f, 10.f, white);
  EXPECT_GT(Covered(got), 2000);
  EXPECT_EQ(Mismatches(got, Compose(text, 4.f, 10.f, white)), 0);
}

// A material may leave states that would test the text away or cull its quads.
TEST_F(FontPicture, TextDrawsAfterAHostileMaterialStateAndAfterADeviceLoss) {
  ASSERT_NO_FATAL_FAILURE(Load("newfont.fnt"));
  const std::string text = "Device lost: AV";
  const auto want = Compose(text, 30.f, 12.f, kGold);
  cache->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_LESS);
  cache->SetRenderState(D3DRS_ALPHAREF, 255);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  EXPECT_EQ(Mismatches(DrawText(text, 30.f, 12.f, kGold), want), 0);
  EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHAFUNC), DWORD(D3DCMP_LESS));

  platform::SimulateDeviceLoss(device);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS pp = params;
  ASSERT_TRUE(cache->ResetDevice(&pp));
  // The queue stays built: only the device copies of its buffers come back.
  EXPECT_TRUE(font.text.built);
  const auto got = Frame([&] { font.text.Flush(); });
  EXPECT_EQ(Mismatches(got, want), 0);
  EXPECT_GT(Covered(got), 500);
}

// 16-bit indices reach 16384 quads: the text queued after them must still draw as itself.
TEST_F(FontPicture, TextPastSixteenThousandCharactersDrawsAsItself) {
  ASSERT_NO_FATAL_FAILURE(Load("newfont.fnt"));
  const std::string text = "Past the index range: AV";
  const auto got = Frame([&] {
    font.text.Clear();
    // Above the picture, so that only the later text can be seen.
    font.text.AddText(std::string(CachedText::kQuadsPerDraw + 100, 'A'), D3DXVECTOR2(0.f, -500.f),
                      D3DXCOLOR(1, 1, 1, 1));
    font.text.AddText(text, D3DXVECTOR2(20.f, 10.f), D3DXCOLOR(kGold[0], kGold[1], kGold[2], kGold[3]));
    font.text.Flush();
  });
  uint32_t drawn = 0;
  for (char c : text) drawn += font.glyphs[static_cast<uint8_t>(c)].valid;
  EXPECT_EQ(font.text.quadCount, CachedText::kQuadsPerDraw + 100 + drawn);
  EXPECT_GT(Covered(got), 500);
  EXPECT_EQ(Mismatches(got, Compose(text, 20.f, 10.f, kGold)), 0);
}

TEST_F(FontPicture, DrawRectFillsExactlyItsRectangle) {
  const auto got = Frame([] {
    Font::DrawRect(10, 5, 30, 20, 1.f, 0.f, 0.f, 1.f);
    Font::DrawRect(100, 0, 101, 64, 0.f, 0.f, 1.f, 0.5f);
  });
  const DWORD halfBlue = 0xFF000000 | (0x20 / 2) << 16 | (0x30 / 2) << 8 | (0x40 + 255) / 2;
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      DWORD want = kBackground;
      if (x >= 10 && x < 30 && y >= 5 && y < 20) want = 0xFFFF0000;
      if (x == 100) want = halfBlue;
      if (!Near(got[y * W + x], want, 1) && wrong++ < 5)
        ADD_FAILURE() << x << "," << y << ": " << std::hex << got[y * W + x];
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
