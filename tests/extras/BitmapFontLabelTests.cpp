// The label's descriptor, layout and guards, then under Xvfb its glyph quads against the ones
// the test computes from a small page and descriptor, a long text drawn whole.

#include "D3DApplication/StateManager.h"
#include "Extras/BitmapFontLabel.h"
#include "Platform/Paths.h"
#include "TestRoot.h"

#include "GLTestDevice.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

BitmapFontLabel Parsed(const std::string& descriptor) {
  BitmapFontLabel label;
  std::istringstream in(descriptor);
  label.ParseDescriptor(in);
  return label;
}

const char kDescriptor[] =
    "info face=\"Test\" size=32\n"
    "common lineHeight=32 base=26 scaleW=256 scaleH=128 pages=1\n"
    "page id=0 file=\"test.tga\"\n"
    "char id=65 x=10 y=20 width=8 height=12 xoffset=1 yoffset=9 xadvance=9 page=0 chnl=15\n"
    "char id=300 x=1 y=1 width=1 height=1 xoffset=0 yoffset=0 xadvance=5 page=0\n"
    "char id=-1 x=1 y=1 width=1 height=1 xoffset=0 yoffset=0 xadvance=5 page=0\n"
    "char id=200 x=0 y=0 width=4 height=4 xoffset=0 yoffset=0 xadvance=4 page=0\n"
    "char id=66 x=oops\n";

TEST(BitmapFontLabelLayout, DescriptorGlyphsWidthsAndHeights) {
  BitmapFontLabel label = Parsed(kDescriptor);
  EXPECT_EQ(label.m_base, 20u);
  EXPECT_EQ(label.m_textHeight, 20.0f);
  EXPECT_EQ(label.m_lineHeight, 32u);
  const BitmapFontGlyph& a = label.GetGlyph('A');
  EXPECT_FLOAT_EQ(a.u, 0.0390625f);
  EXPECT_FLOAT_EQ(a.v, 0.15625f);
  EXPECT_FLOAT_EQ(a.du, 0.03125f);
  EXPECT_FLOAT_EQ(a.dv, 0.09375f);
  EXPECT_EQ(a.yOffset, 2.0f);
  EXPECT_EQ(label.GetGlyph(200).xAdvance, 4.0f);  // bytes above 127 have their own entries
  EXPECT_EQ(label.GetGlyph('B').xAdvance, 0.0f);  // an unreadable line changes nothing
  EXPECT_EQ(label.GetGlyph(44).xAdvance, 0.0f);   // id 300 is no byte: not stored anywhere
  EXPECT_EQ(label.GetTextWidth("AA"), 18u);
  label.m_scale = 1.5f;
  EXPECT_EQ(label.GetTextWidth("AA"), 27u);
  label.SetHeight(40);
  EXPECT_EQ(label.m_scale, 2.0f);
  EXPECT_EQ(label.m_textHeight, 40.0f);

  label.SetBackgroundColor(0x80FF0000);
  EXPECT_NEAR(label.m_backgroundColour.a, 0.502f, 1e-3f);
  EXPECT_EQ(label.m_backgroundColour.r, 1.0f);

  // No division by zero: glyphs before the page size, and a base too small to scale by.
  BitmapFontLabel early = Parsed("char id=65 x=10 y=20 width=8 height=12 xoffset=1 yoffset=9 xadvance=9 page=0\n"
                                 "common lineHeight=8 base=5 scaleW=64 scaleH=64 pages=1\n");
  EXPECT_EQ(early.GetGlyph('A').xAdvance, 0.0f);
  EXPECT_TRUE(std::isfinite(early.GetGlyph('A').u));
  EXPECT_EQ(early.m_base, 0u);
  early.SetHeight(20);
  EXPECT_EQ(early.m_scale, 1.0f);
  EXPECT_EQ(early.m_textHeight, 0.0f);
}

// A 32 x 16 page: glyph A opaque white at (0, 0) 8 x 12, glyph B opaque white at (16, 0) 2 x 4,
// transparent elsewhere.
void WriteFont(const std::filesystem::path& base) {
  std::ofstream tga(base.string() + ".tga", std::ios::binary);
  const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 16, 0, 32, 0x28};
  tga.write(reinterpret_cast<const char*>(header), 18);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool on = (x < 8 && y < 12) || (x >= 16 && x < 18 && y < 4);
      const unsigned char bgra[4] = {255, 255, 255, static_cast<unsigned char>(on ? 255 : 0)};
      tga.write(reinterpret_cast<const char*>(bgra), 4);
    }
  std::ofstream(base.string() + ".fnt") << "common lineHeight=16 base=16 scaleW=32 scaleH=16 pages=1\n"
                                           "char id=65 x=0 y=0 width=8 height=12 xoffset=1 yoffset=9 xadvance=10 page=0\n"
                                           "char id=66 x=16 y=0 width=2 height=4 xoffset=0 yoffset=7 xadvance=3 page=0\n";
}

struct LabelPicture : GLTestDevice {
  LabelPicture() : GLTestDevice({960, 64}) {}
  void SetUp() override {
    OpenDevice();
    CStateManager::Instance()->Initialise(device);
  }
  void TearDown() override {
    label.Release();
    device->SetTexture(0, nullptr);  // the page stays bound after a draw
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    EXPECT_EQ(CloseDevice(), 0u);
  }
  std::vector<DWORD> Draw(UINT x, UINT y, const std::string& text) {
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    label.DrawText(x, y, text);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    return Read(device, back);
  }
  BitmapFontLabel label;
};

// Every pixel a pixel away from a quad's edge is red inside the quads and black outside.
void ExpectQuads(const std::vector<DWORD>& px, const std::vector<RECT>& quads) {
  int checked = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 960; ++x) {
      bool inside = false, edge = false;
      for (const RECT& q : quads) {
        inside |= x >= q.left + 1 && x < q.right - 1 && y >= q.top + 1 && y < q.bottom - 1;
        edge |= x >= q.left - 1 && x < q.right + 1 && y >= q.top - 1 && y < q.bottom + 1;
      }
      if (!inside && edge) continue;
      ++checked;
      ASSERT_TRUE(Near(px[y * 960 + x], inside ? 0xFF0000 : 0x000000, 8)) << x << "," << y << " " << std::hex
                                                                          << px[y * 960 + x];
    }
  EXPECT_GT(checked, 50000);
}

TEST_F(LabelPicture, GlyphQuadsWhereTheDescriptorPutsThem) {
  const auto dir = fbtest::FreshDir("label");
  WriteFont(dir / "test");
  ASSERT_EQ(label.InitFromFile(device, (dir / "test").string()), S_OK);
  EXPECT_EQ(label.m_base, 10u);
  label.m_textColour = D3DXCOLOR(1, 0, 0, 1);
  ASSERT_EQ(label.InitFromFile(device, (dir / "test").string()), S_OK);  // the colour goes into the buffer
  // "AAA" at (20, 30): each glyph 8 x 12 from (pen + 1, 30 + 2), the pen 10 further each time.
  std::vector<RECT> quads;
  for (int k = 0; k < 3; ++k) quads.push_back(RECT{20 + 10 * k + 1, 32, 20 + 10 * k + 9, 44});
  ExpectQuads(Draw(20, 30, "AAA"), quads);

  // 300 characters: three batches, the last glyph where 299 advances put it.
  quads.clear();
  for (int k = 0; k < 300; ++k) quads.push_back(RECT{5 + 3 * k, 10, 5 + 3 * k + 2, 14});
  const std::string text(300, 'B');
  const std::vector<DWORD> px = Draw(5, 10, text);
  // Each glyph's second column: its first lies on the texel edge the filter blends half away.
  for (int k : {0, 150, 199, 200, 201, 299}) EXPECT_TRUE(Near(px[12 * 960 + 5 + 3 * k + 1], 0xFF0000, 8)) << k;
  EXPECT_TRUE(Near(px[12 * 960 + 5 + 3 * 300 + 1], 0x000000, 8));  // nothing past the end

  // An empty text still draws its background box, 2 pixels either side of no width.
  label.SetBackgroundColor(0xFF00FF00);
  const std::vector<DWORD> box = Draw(100, 20, "");
  EXPECT_TRUE(Near(box[25 * 960 + 100], 0x00FF00, 8)) << std::hex << box[25 * 960 + 100];
  EXPECT_TRUE(Near(box[25 * 960 + 110], 0x000000, 8)) << std::hex << box[25 * 960 + 110];
}

// Page and descriptor both come through a name of the system's form, folder case aside.
TEST_F(LabelPicture, AWindowsFormNameOpensPageAndDescriptor) {
  const auto dir = platform::DriveC() / "Label Fonts";
  std::filesystem::create_directories(dir);
  WriteFont(dir / "test");
  ASSERT_EQ(label.InitFromFile(device, "C:\\LABEL FONTS\\test"), S_OK);
  EXPECT_EQ(label.m_base, 10u);
  EXPECT_EQ(label.GetGlyph('B').xAdvance, 3.0f);
}

}  // namespace
