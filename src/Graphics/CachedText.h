#pragma once
// Text queued for drawing with one bitmap font. Each queued character becomes a screen-space
// quad (four vertices, six indices) in pooled buffers; the quads are built once and drawn with
// one indexed draw per kQuadsPerDraw quads on every Flush until the owner empties the queue
// (Clear). Render thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "D3DApplication/BufferManager.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"

class Font;
class CStateManager;

// One queued text.
struct TextItem {
  std::string text;     // code-page bytes
  float x = 0, y = 0;   // screen pixels, already snapped to pixel centres
  float colour[4] = {}; // r, g, b, a
  float scale = 1.f;
};

// One text vertex: pre-transformed position, A8R8G8B8 colour, one texture coordinate set.
struct TextVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};
static_assert(sizeof(TextVertex) == 28);

class CachedText {
public:
  static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 0x144
  static constexpr uint32_t kSpareChars = 1000;  // room added when the buffers grow
  static constexpr uint32_t kQuadsPerDraw = 16384;  // as many quads as 16-bit indices reach

  // An empty queue without buffers, drawing with pFont (not owned), linear filtering on.
  explicit CachedText(Font* pFont = nullptr);
  // Frees the queue and lets go of the pooled buffers.
  ~CachedText();
  CachedText(const CachedText&) = delete;
  CachedText& operator=(const CachedText&) = delete;

  // Queues text with its top-left corner at position, snapped to floor + 0.5 so that texels
  // map 1:1 to pixels at scale 1; returns the text's width at scale. Leaves built as it is.
  float AddText(const std::string& text, const D3DXVECTOR2& position, const D3DXCOLOR& colour, float scale = 1.f);
  // Queues text so that alignment (0..1 on each axis of its width and line height) falls on
  // position: (0, 0) top-left, (0.5, 0.5) centre, (1, 1) bottom-right; returns the width.
  float AddTextAligned(const std::string& text, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment,
                       const D3DXCOLOR& colour, float scale = 1.f);
  // Width in pixels of text at scale: advances plus kerning of the characters with a glyph.
  float MeasureText(const std::string& text, float scale = 1.f) const;
  // Empties the queue; the next Flush builds again.
  void Clear();

  // Makes pooled buffers for nChars characters and fills the indices once.
  void AllocateBuffers(uint32_t nChars);
  // Writes the quads of the whole queue into the vertex buffer's copy; sets quadCount.
  void BuildVertices();
  // Draws the queue (building it first unless built), kQuadsPerDraw quads a draw, inside a
  // save level of the state cache, which sets every state the text relies on and puts them
  // all back afterwards. Nothing happens with an empty queue or without a device.
  void Flush();

  std::vector<TextItem> items;
  std::shared_ptr<CManagedVertexBuffer> vertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> indexBuffer;
  IDirect3DDevice9* device = nullptr;  // not owned; taken with the buffers
  CStateManager* stateManager = nullptr;
  uint32_t vertexCapacity = 0, indexCapacity = 0, charCapacity = 0;
  Font* font = nullptr;  // supplies texture and glyphs; not owned
  uint32_t queuedChars = 0;  // characters of all queued texts
  uint32_t quadCount = 0;    // quads written by the last build
  bool built = false;        // the buffers hold the current queue
  bool linearFiltering = true;  // point filtering when false
};

// A colour channel as a byte: 255 from 1 up, 0 from 0 down, else trunc(v * 255 + 0.5).
uint8_t ColourChannelByte(float value);
// r, g, b, a as A8R8G8B8 with ColourChannelByte.
D3DCOLOR ColourToARGB(float r, float g, float b, float a);
