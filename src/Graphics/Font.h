#pragma once
// Bitmap fonts of the engine's ".fnt" format: one texture holding every glyph, 256 glyph entries
// indexed by the character's byte in the ANSI code page, and kerning pairs. A file is checked
// whole before anything is taken from it, so a damaged or hostile file (fonts in the current
// directory are outside input) is refused and leaves the font as it was. Render thread only.
//
// Layout (little-endian, 32-bit signed integers): "fnt0", encoding digit ('1': glyph codes are
// UTF-16 code units, else bytes), 3 bytes unused, line height, texture width, texture height,
// image length, glyph count G, kerning count K; G records of 32 bytes (code, x offset, y offset,
// cell x, cell y, width, height, x advance); K records of 8 bytes (first and second character as
// UTF-16 code units, amount); then the texture image (any format D3DX reads).

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Graphics/CachedText.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"

class CObjectInformation;

struct FontGlyph {
  std::map<int8_t, int32_t> kerning;  // following character -> extra advance in pixels
  bool valid = false;                 // named in the file
  D3DXVECTOR2 texCoords[4] = {};      // top-left, top-right, bottom-right, bottom-left
  float width = 0, height = 0;        // pixels
  float uSize = 0, vSize = 0;         // width and height in texture units
  float xOffset = 0, yOffset = 0;     // from the pen position and the top of the line
  float xAdvance = 0;
};

// A kerning record as the file holds it.
struct FontKerningPair {
  uint16_t first = 0, second = 0;  // UTF-16 code units
  int32_t amount = 0;
};

class Font {
public:
  static constexpr uint32_t kHeaderSize = 32;
  static constexpr uint32_t kGlyphRecordSize = 32;
  static constexpr uint32_t kKerningRecordSize = 8;

  // No texture, no glyphs; text draws with this font.
  Font();
  // Releases the texture.
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Parses a .fnt image and creates its texture. A null or short image, a wrong magic, a
  // negative count or length, or records and image running past length: false, font unchanged.
  // Otherwise glyphs and kerning are replaced; false when the texture cannot be made (no
  // device, an image D3DX cannot read), true when it was.
  bool LoadFromMemory(const void* pData, size_t length);
  // Reads the file whole through the C runtime ("rb") and parses it; false when it cannot be
  // opened or read, else what the parse gave.
  bool LoadFromFile(const char* pPath);
  // Parses the RT_RCDATA resource of that name; false when it is missing or does not parse.
  bool LoadFromResource(const char* pName);
  // Releases the texture and empties glyphs and kerningPairs.
  void Release();

  // Fills [left, right) x [top, bottom) of the render target with the colour at once, alpha
  // blended, inside a save level of the state cache. Nothing without a device.
  static void DrawRect(int left, int top, int right, int bottom, float r, float g, float b, float a);

  IDirect3DTexture9* texture = nullptr;  // owned; null until a load made it
  std::vector<FontGlyph> glyphs;         // 256 entries once loaded, by unsigned byte
  std::vector<FontKerningPair> kerningPairs;
  int32_t lineHeight = 0;  // pixels
  CachedText text;         // the font's own queue
};

// The process-wide default text object: its font is "NewFont.fnt" from the current directory
// (usually absent), and it holds the providers the information overlay lists.
struct CDefaultFont {
  Font font;
  std::vector<CObjectInformation*> objects;  // in order of making; an object leaves when destroyed
  CObjectInformation* selected = nullptr;     // centre of the free-flight camera's turns when set
};

// Made on first use; lives until the process ends.
CDefaultFont& GetDefaultFont();
