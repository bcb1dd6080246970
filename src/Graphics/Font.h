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

class Camera;
class GeomObject;

// A mouse event for the information overlay's selection.
struct CObjectPickEvent {
  enum Kind : int32_t { kPick = 0, kToggleVisibility = 1 };
  int32_t kind = kPick;
  uint32_t x = 0, y = 0;  // screen pixels
};

// The process-wide default text object: its font is "NewFont.fnt" from the current directory
// (usually absent), and it holds the providers the information overlay lists and the overlay's
// selection. Providers add themselves when made and leave when destroyed; a leaving selection
// is dropped with them. The members from ReloadDefaultFont on are engine extras, which only the
// screensaver file carries.
struct CDefaultFont {
  // Appends info to the providers.
  void AddObjectInformation(CObjectInformation* pInfo);
  // Removes info's first entry, the others kept in order; nothing when absent. When it is the
  // selection, the selection goes (its debug bits untouched) and the next pick starts afresh;
  // the pick index keeps pointing at the same provider otherwise.
  void RemoveObjectInformation(CObjectInformation* pInfo);

  // Loads "NewFont.fnt" again; the text queue draws with it.
  void ReloadDefaultFont();
  // Takes the camera and copies its view and projection; a null camera is ignored.
  void SetCamera(Camera* pCamera);
  // The selected geometry object, or null.
  GeomObject* GetSelectedObject() const;
  // Clears the six debug-drawing bits of the old selection, selects pObject (may be null) and
  // sets its six bits.
  void SetSelectedObject(GeomObject* pObject);
  // kPick: selects the nearest enabled provider whose pick test hits at (x, y); picks at the
  // same spot walk on to the next farther one and round again, and picking the selection alone
  // deselects it; no hit changes nothing. kToggleVisibility: inverts the selection's visibility,
  // children included. Other kinds do nothing.
  void PickObject(const CObjectPickEvent& event);
  // With a geometry object selected: empties the font's text queue and appends the object's
  // description (name, position, animation time, camera distance, parent, visibility, each
  // mesh) to the debug overlay's log lines.
  void BuildObjectInformationText();

  static constexpr uint32_t kDebugBits = 0x3F;  // the selection's debug-drawing bits

  Font font;
  std::vector<CObjectInformation*> objects;  // in order of making
  CObjectInformation* selected = nullptr;     // a geometry object's; the free-flight camera turns about it
  int32_t pickIndex = -1;  // position in objects of the last pick; -1 before one and at a new spot
  uint32_t lastPickX = 0, lastPickY = 0;  // where the last selecting pick was
  Camera* camera = nullptr;               // not owned; for the distance line
  D3DXMATRIX view{}, projection{};        // the camera's when it was set
};

// Made on first use; lives until the process ends.
CDefaultFont& GetDefaultFont();
