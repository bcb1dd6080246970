// The generated bitmap fonts: their format facts, glyph sets of the code pages, packed cells,
// kerning, the renderer's texts in every language, and identical bytes from two runs.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../d3dapp/RecordingDevice.h"
#include "Graphics/Font.h"
#include "Platform/CodePages.h"
#include "TestRoot.h"

namespace {

// Checks the two built font files from both sides: raw integers read from the file bytes, and the
// glyph table, kerning and texture that the renderer's own loader makes of them. The fixture's
// loading step switches the code page, keeps the bytes and parses them, so a test must call it
// before touching either, once for each font. The last test leaves the loader out and runs the
// generator itself, comparing two fresh outputs with the built files.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Copies four bytes in the machine's own byte order, so the offset needs no alignment. There is no
// bounds check: the caller must keep offset + 4 within the string.
int32_t At(const std::string& bytes, size_t offset) {
  int32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// The character a code-page byte stands for, 0 when none.
wchar_t Decode(UINT codePage, uint8_t byte) {
  const char c = static_cast<char>(byte);
  wchar_t w = 0;
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) == 1 ? w : 0;
}

// Leaves out control characters, 0x7F to 0x9F and the replacement character. The 0 that Decode
// returns for an unmapped byte fails the first comparison, so it needs no case of its own.
bool Printable(wchar_t w) { return w >= 0x20 && !(w >= 0x7F && w < 0xA0) && w != 0xFFFD; }

// UTF-8 in a code page; fails the test when a character is not in it.
std::string ToCodePage(const std::string& utf8, UINT codePage) {
  // UTF-8 never decodes to more wide characters than it has bytes, so this buffer is large enough;
  // the extra one keeps it non-empty for an empty text.
  std::wstring wide(utf8.size() + 1, L'\0');
  wide.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                  static_cast<int>(wide.size())));
  std::string out(wide.size() * 2 + 1, '\0');
  // Set by the conversion when it had to substitute a character, which would otherwise go
  // unnoticed as a plain replacement glyph.
  BOOL usedDefault = FALSE;
  out.resize(WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                                 static_cast<int>(out.size()), nullptr, &usedDefault));
  EXPECT_FALSE(usedDefault) << utf8 << " in " << codePage;
  return out;
}

struct FontCase {
  const char* name;
  UINT codePage;
};
const FontCase kFonts[] = {{"newfont.fnt", 1252}, {"rusfont.fnt", 1251}};

// The font is released while the device of the base fixture still exists, and code page 1252 is
// put back so that a later test does not inherit 1251.
struct FontAssets : RecordingDevice {
  void TearDown() override {
    font.Release();
    platform::SetAnsiCodePage(1252);
    RecordingDevice::TearDown();
  }
  // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  void Load(const FontCase& f) {
    ASSERT_TRUE(platform::SetAnsiCodePage(f.codePage));
    bytes = ReadAll(fbtest::BuildPath(std::string("generated/assets/") + f.name));
    // The header fields read by the tests end at byte 32 (offset 28 plus four bytes).
    ASSERT_GT(bytes.size(), 32u) << f.name;
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size())) << f.name;
  }
  Font font;
  std::string bytes;
};

TEST_F(FontAssets, FormatFactsAndTheImageRightAfterTheKerning) {
  for (const FontCase& f : kFonts) {
    ASSERT_NO_FATAL_FAILURE(Load(f));
    EXPECT_EQ(bytes.substr(0, 5), "fnt00") << f.name;
    EXPECT_EQ(At(bytes, 8), 43) << f.name;
    EXPECT_EQ(At(bytes, 12), 512) << f.name;
    EXPECT_EQ(At(bytes, 16), 512) << f.name;
    EXPECT_EQ(At(bytes, 20), 1048594) << f.name;
    const size_t glyphs = At(bytes, 24), kerning = At(bytes, 28);
    // Header of 32 bytes, 32 per glyph, 8 per kerning pair, then the image. With 200 glyphs and
    // 100 pairs the image would start at 32 + 6400 + 800 = 7232. Its size is an 18-byte TGA header
    // plus 512 * 512 * 4 bytes, 1048594 in all.
    const size_t image = 32 + 32 * glyphs + 8 * kerning;
    EXPECT_EQ(bytes.size(), image + 1048594) << f.name;
    // An uncompressed 32-bit TGA of 512 x 512.
    const auto* tga = reinterpret_cast<const uint8_t*>(bytes.data() + image);
    EXPECT_EQ(tga[2], 2) << f.name;
    // TGA stores sizes low byte first: 512 is the bytes 0 and 2, and 2 << 8 gives 512.
    EXPECT_EQ(tga[12] | tga[13] << 8, 512) << f.name;
    EXPECT_EQ(tga[14] | tga[15] << 8, 512) << f.name;
    EXPECT_EQ(tga[16], 32) << f.name;
    EXPECT_EQ(font.lineHeight, 43);
    EXPECT_EQ(font.kerningPairs.size(), kerning);
    D3DSURFACE_DESC desc{};
    ASSERT_NE(font.texture, nullptr);
    font.texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    std::printf("%s: %zu glyphs, %zu kerning pairs\n", f.name, glyphs, kerning);
  }
}

TEST_F(FontAssets, EveryPrintableCharacterOfTheCodePageHasAGlyph) {
  for (const FontCase& f : kFonts) {
    ASSERT_NO_FATAL_FAILURE(Load(f));
    size_t printable = 0;
    for (int b = 0; b < 256; ++b) {
      // The decoded character decides, not the byte: 0x80 in code page 1252 is the euro sign and
      // needs a glyph, although U+0080 itself would be refused. An unassigned byte must have no
      // glyph.
      const bool want = b >= 0x20 && Printable(Decode(f.codePage, static_cast<uint8_t>(b)));
      printable += want;
      EXPECT_EQ(font.glyphs[b].valid, want) << f.name << " byte " << b;
    }
    // Two records for one byte would fill a single slot but raise the count in the header, so this
    // comparison catches duplicates.
    EXPECT_EQ(static_cast<size_t>(At(bytes, 24)), printable) << f.name;
    EXPECT_LT(font.glyphs['A'].kerning.at('V'), 0) << f.name;
    // The quotation marks of both code pages keep their kerning under their own code page.
    EXPECT_EQ(font.glyphs['A'].kerning.count(static_cast<int8_t>(0x93)), 1u) << f.name;
  }
}

TEST_F(FontAssets, CellsLieInsideTheTextureAndApart) {
  for (const FontCase& f : kFonts) {
    ASSERT_NO_FATAL_FAILURE(Load(f));
    struct Cell {
      int x, y, w, h, code;
    };
    std::vector<Cell> cells;
    const size_t glyphs = At(bytes, 24);
    for (size_t i = 0; i < glyphs; ++i) {
      // Record 2 starts at 32 + 64 = 96, which puts its x at byte 108. The mask on the code turns
      // a negative value such as -109 into 147, a valid index into the glyph table.
      const size_t r = 32 + 32 * i;
      cells.push_back({At(bytes, r + 12), At(bytes, r + 16), At(bytes, r + 20), At(bytes, r + 24), At(bytes, r) & 255});
    }
    for (const Cell& c : cells) {
      EXPECT_TRUE(c.x >= 0 && c.y >= 0 && c.x + c.w <= 512 && c.y + c.h <= 512) << f.name << " " << c.code;
      // Holds for cells without texels too: a blank must still move the pen forward.
      EXPECT_GT(font.glyphs[c.code].xAdvance, 0.f) << f.name << " " << c.code;
    }
    // At least two texels between any two cells with texels.
    for (size_t i = 0; i < cells.size(); ++i)
      for (size_t j = i + 1; j < cells.size(); ++j) {
        const Cell &a = cells[i], &b = cells[j];
        if (!a.w || !a.h || !b.w || !b.h) continue;
        // Right and bottom edges are exclusive, and a gap along one axis is enough. A cell at x 10
        // with width 20 ends at 30, so a neighbour on its right must start at 32 or later.
        const bool apart = a.x + a.w + 2 <= b.x || b.x + b.w + 2 <= a.x || a.y + a.h + 2 <= b.y || b.y + b.h + 2 <= a.y;
        EXPECT_TRUE(apart) << f.name << " " << a.code << " and " << b.code;
      }
  }
}

TEST_F(FontAssets, EveryTextOfTheRendererHasGlyphsInItsLanguagesFont) {
  TiXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(fbtest::SourcePath("resources/Languages.xml").string().c_str()));
  std::map<std::string, UINT> codePages;
  const TiXmlElement* root = doc.RootElement();
  for (const TiXmlElement* l = root->FirstChildElement("Languages")->FirstChildElement("Language"); l;
       l = l->NextSiblingElement("Language"))
    codePages[l->Attribute("Tag")] = static_cast<UINT>(std::atoi(l->Attribute("Codepage")));
  ASSERT_EQ(codePages.size(), 4u);
  const TiXmlElement* block = root->FirstChildElement("TextBlock");
  while (block && std::string(block->Attribute("Tag")) != "Screensaver") block = block->NextSiblingElement("TextBlock");
  // The search ends on null when no block carries the wanted tag.
  ASSERT_NE(block, nullptr);

  std::map<std::string, std::vector<std::string>> texts;  // font name -> texts in its code page
  size_t strings = 0;
  for (const TiXmlElement* v = block->FirstChildElement("Var"); v; v = v->NextSiblingElement("Var"))
    for (const TiXmlElement* s = v->FirstChildElement("String"); s; s = s->NextSiblingElement("String")) {
      const std::string lang = s->Attribute("Lang");
      // Must come before the lookup by operator[], which would quietly add an unknown language
      // with code page 0.
      ASSERT_EQ(codePages.count(lang), 1u) << lang;
      // Each text is converted with its own language's code page, so a character missing there
      // already fails in ToCodePage, before any glyph is looked up.
      texts[lang == "ru" ? "rusfont.fnt" : "newfont.fnt"].push_back(ToCodePage(s->Attribute("Text"), codePages[lang]));
      ++strings;
    }
  // Keeps the test from passing on a block with hardly any texts.
  EXPECT_GT(strings, 20u);
  for (const FontCase& f : kFonts) {
    ASSERT_NO_FATAL_FAILURE(Load(f));
    std::vector<std::string> all = texts[f.name];
    // These are plain ASCII, with the same bytes in both code pages, so they are added to both
    // fonts without conversion.
    for (const char* fixed : {"FPS: 0123456789.", "F1", "F", "M", "P", "S", "F9"}) all.push_back(fixed);
    // Line breaks (in the message-box texts of the block) are no glyphs.
    for (const std::string& t : all)
      for (char c : t)
        if (static_cast<uint8_t>(c) >= 0x20) {
          // The cast matters where char is signed: byte 0xC0 would otherwise index the table at
          // -64.
          EXPECT_TRUE(font.glyphs[static_cast<uint8_t>(c)].valid) << f.name << ": " << t;
        }
  }
}

TEST(FontGenerator, TwoRunsWriteTheBuildsBytes) {
  const std::string tool = fbtest::BuildPath("bin/fb-fontgen").string();
  const std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::filesystem::path dirs[2] = {fbtest::FreshDir("fonts_a"), fbtest::FreshDir("fonts_b")};
  for (const auto& d : dirs) ASSERT_EQ(std::system((tool + " " + face + " " + d.string() + " >/dev/null").c_str()), 0);
  for (const FontCase& f : kFonts) {
    const std::string a = ReadAll(dirs[0] / f.name), b = ReadAll(dirs[1] / f.name);
    // More than the image alone, which also rules out the empty string of a file that was not
    // written.
    EXPECT_GT(a.size(), 1048594u) << f.name;
    EXPECT_TRUE(a == b) << f.name;
    EXPECT_TRUE(a == ReadAll(fbtest::BuildPath(std::string("generated/assets/") + f.name))) << f.name;
  }
  // A missing face stops the generator with a message.
  const std::string missing = tool + " /nonexistent/DejaVuSans.ttf " + dirs[0].string() + " 2>/dev/null";
  // Comes last because it names the first output folder again, whose files have been compared by
  // then.
  EXPECT_NE(std::system(missing.c_str()), 0);
}

}  // namespace
