// fb-fontgen FACE OUTDIR: renders the TrueType face FACE at 36 px into the renderer's two bitmap
// fonts in OUTDIR: newfont.fnt (every printable character of code page 1252) and rusfont.fnt
// (every printable character of code page 1251). Glyph codes are the code page's bytes;
// kerning characters are UTF-16 code units. The glyph texture is a 512 x 512 uncompressed 32-bit
// TGA, white with the coverage as alpha, cells packed in shelves 2 px apart. Deterministic: the
// output depends only on the face file.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPixelSize = 36;
constexpr int kTextureSize = 512;
constexpr int kGap = 2;  // pixels between cells and around the edge

struct Glyph {
  uint8_t code;        // byte of the code page
  char32_t character;  // what it shows
  int xOffset = 0, yOffset = 0, x = 0, y = 0, width = 0, height = 0, advance = 0;
  std::vector<uint8_t> coverage;  // width x height
};

struct Kerning {
  char16_t first, second;
  int32_t amount;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "fb-fontgen: %s\n", message.c_str());
  std::exit(1);
}

// The character a code-page byte stands for; 0 for control and undefined bytes.
char32_t Decode(iconv_t cd, uint8_t byte) {
  char in[1] = {static_cast<char>(byte)};
  char32_t out = 0;
  char* pIn = in;
  char* pOut = reinterpret_cast<char*>(&out);
  size_t inLeft = 1, outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &pIn, &inLeft, &pOut, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) return 0;
  if (out < 0x20 || (out >= 0x7F && out < 0xA0)) return 0;
  return out;
}

void PutInt32(std::vector<uint8_t>& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

void PutUInt16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Shelves of cells, tallest first, so that every glyph of a code page fits the texture.
void Pack(std::vector<Glyph>& glyphs, const char* name) {
  std::vector<Glyph*> order;
  for (Glyph& g : glyphs) order.push_back(&g);
  std::stable_sort(order.begin(), order.end(), [](const Glyph* a, const Glyph* b) { return a->height > b->height; });
  int x = kGap, y = kGap, shelf = 0;
  for (Glyph* g : order) {
    if (x + g->width + kGap > kTextureSize) {
      x = kGap;
      y += shelf + kGap;
      shelf = 0;
    }
    if (g->width + 2 * kGap > kTextureSize || y + g->height + kGap > kTextureSize)
      Fail(std::string("the glyphs of ") + name + " do not fit a 512 x 512 texture");
    g->x = x;
    g->y = y;
    x += g->width + kGap;
    shelf = std::max(shelf, g->height);
  }
}

std::vector<uint8_t> MakeTga(const std::vector<Glyph>& glyphs) {
  std::vector<uint8_t> tga(18, 0);
  tga[2] = 2;  // uncompressed true colour
  tga[12] = kTextureSize & 0xFF, tga[13] = kTextureSize >> 8;
  tga[14] = kTextureSize & 0xFF, tga[15] = kTextureSize >> 8;
  tga[16] = 32;
  tga[17] = 0x28;  // 8 alpha bits, rows top to bottom
  std::vector<uint8_t> alpha(kTextureSize * kTextureSize, 0);
  for (const Glyph& g : glyphs)
    for (int row = 0; row < g.height; ++row)
      std::memcpy(&alpha[(g.y + row) * kTextureSize + g.x], &g.coverage[row * g.width], g.width);
  tga.reserve(18 + alpha.size() * 4);
  for (uint8_t a : alpha) {
    tga.push_back(255), tga.push_back(255), tga.push_back(255);  // blue, green, red
    tga.push_back(a);
  }
  return tga;
}

void WriteFont(FT_Face face, const char* codePage, const std::string& path) {
  iconv_t cd = iconv_open("UTF-32LE", codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) Fail(std::string("no conversion from ") + codePage);
  std::vector<Glyph> glyphs;
  for (int b = 0x20; b <= 0xFF; ++b) {
    const char32_t c = Decode(cd, static_cast<uint8_t>(b));
    if (!c) continue;
    Glyph g;
    g.code = static_cast<uint8_t>(b);
    g.character = c;
    glyphs.push_back(std::move(g));
  }
  iconv_close(cd);

  const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
  const int descender = static_cast<int>(face->size->metrics.descender >> 6);
  std::vector<FT_UInt> indices;
  for (Glyph& g : glyphs) {
    const FT_UInt index = FT_Get_Char_Index(face, g.character);
    if (!index) {
      char text[64];
      std::snprintf(text, sizeof text, "the face has no glyph for U+%04X", static_cast<unsigned>(g.character));
      Fail(text);
    }
    indices.push_back(index);
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) Fail("cannot render a glyph");
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.rows != 0) Fail("unexpected bitmap mode");
    g.width = static_cast<int>(bitmap.width);
    g.height = static_cast<int>(bitmap.rows);
    g.xOffset = slot->bitmap_left;
    g.yOffset = ascender - slot->bitmap_top;
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.coverage.resize(static_cast<size_t>(g.width) * g.height);
    for (int row = 0; row < g.height; ++row)
      std::memcpy(&g.coverage[row * g.width], bitmap.buffer + row * bitmap.pitch, g.width);
  }
  Pack(glyphs, path.c_str());

  std::vector<Kerning> kerning;
  if (FT_HAS_KERNING(face)) {
    for (size_t i = 0; i < glyphs.size(); ++i) {
      for (size_t j = 0; j < glyphs.size(); ++j) {
        FT_Vector k{};
        if (FT_Get_Kerning(face, indices[i], indices[j], FT_KERNING_DEFAULT, &k)) continue;
        const int32_t amount = static_cast<int32_t>((k.x + 32) >> 6);
        if (amount) kerning.push_back({static_cast<char16_t>(glyphs[i].character),
                                       static_cast<char16_t>(glyphs[j].character), amount});
      }
    }
  }

  const std::vector<uint8_t> tga = MakeTga(glyphs);
  std::vector<uint8_t> out = {'f', 'n', 't', '0', '0', 0, 0, 0};
  PutInt32(out, ascender - descender);
  PutInt32(out, kTextureSize);
  PutInt32(out, kTextureSize);
  PutInt32(out, static_cast<int32_t>(tga.size()));
  PutInt32(out, static_cast<int32_t>(glyphs.size()));
  PutInt32(out, static_cast<int32_t>(kerning.size()));
  for (const Glyph& g : glyphs) {
    PutInt32(out, g.code);
    for (int v : {g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.advance}) PutInt32(out, v);
  }
  for (const Kerning& k : kerning) {
    PutUInt16(out, k.first);
    PutUInt16(out, k.second);
    PutInt32(out, k.amount);
  }
  out.insert(out.end(), tga.begin(), tga.end());

  // Written beside and renamed, so a half-written font never counts as made.
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
    Fail("cannot write " + temp);
  if (std::rename(temp.c_str(), path.c_str()) != 0) Fail("cannot rename " + temp + ": " + std::strerror(errno));
  std::printf("%s: %zu glyphs, %zu kerning pairs, line height %d\n", path.c_str(), glyphs.size(), kerning.size(),
              ascender - descender);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fb-fontgen FACE OUTDIR\n");
    return 2;
  }
  FT_Library library;
  if (FT_Init_FreeType(&library)) Fail("cannot start FreeType");
  FT_Face face;
  if (FT_New_Face(library, argv[1], 0, &face))
    Fail(std::string("cannot open the face ") + argv[1] + " (install fonts-dejavu-core: scripts/deps.sh)");
  if (FT_Set_Pixel_Sizes(face, 0, kPixelSize)) Fail("cannot size the face");
  const std::string dir = argv[2];
  WriteFont(face, "CP1252", dir + "/newfont.fnt");
  WriteFont(face, "CP1251", dir + "/rusfont.fnt");
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
