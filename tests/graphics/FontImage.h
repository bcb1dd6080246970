#pragma once
// Small .fnt images made in memory for the font tests: header, glyph and kerning records and an
// uncompressed 32-bit TGA (white, alpha from a function of the texel).

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fonttest {

struct Glyph {
  uint32_t code;  // the whole 32-bit code field
  int32_t xOffset, yOffset, x, y, width, height, advance;
};

struct Kerning {
  uint16_t first, second;
  int32_t amount;
};

inline void Put32(std::vector<uint8_t>& out, int32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
}

// Rows top-down; alpha(x, y) gives each texel's coverage.
inline std::vector<uint8_t> Tga(int w, int h, const std::function<uint8_t(int, int)>& alpha) {
  std::vector<uint8_t> t(18, 0);
  t[2] = 2;
  t[12] = w & 255, t[13] = w >> 8, t[14] = h & 255, t[15] = h >> 8, t[16] = 32, t[17] = 0x28;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t.insert(t.end(), {255, 255, 255, alpha(x, y)});
  return t;
}

struct Image {
  char encoding = '0';
  int32_t lineHeight = 20, textureWidth = 16, textureHeight = 16;
  std::vector<Glyph> glyphs;
  std::vector<Kerning> kerning;
  std::vector<uint8_t> texture = Tga(16, 16, [](int, int) { return uint8_t(255); });

  // The header's counts and length as the records say, unless overridden.
  std::vector<uint8_t> Bytes(std::optional<int32_t> glyphCount = {}, std::optional<int32_t> kerningCount = {},
                             std::optional<int32_t> imageLength = {}) const {
    std::vector<uint8_t> out = {'f', 'n', 't', '0', static_cast<uint8_t>(encoding), 0, 0, 0};
    Put32(out, lineHeight);
    Put32(out, textureWidth);
    Put32(out, textureHeight);
    Put32(out, imageLength.value_or(static_cast<int32_t>(texture.size())));
    Put32(out, glyphCount.value_or(static_cast<int32_t>(glyphs.size())));
    Put32(out, kerningCount.value_or(static_cast<int32_t>(kerning.size())));
    for (const Glyph& g : glyphs) {
      Put32(out, static_cast<int32_t>(g.code));
      for (int32_t v : {g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.advance}) Put32(out, v);
    }
    for (const Kerning& k : kerning) {
      out.push_back(k.first & 255), out.push_back(k.first >> 8);
      out.push_back(k.second & 255), out.push_back(k.second >> 8);
      Put32(out, k.amount);
    }
    out.insert(out.end(), texture.begin(), texture.end());
    return out;
  }
};

}  // namespace fonttest
