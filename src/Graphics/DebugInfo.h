#pragma once
// The process-wide collector of debug drawing: coloured 3-D lines, triangles and arrows handed in
// by scene code, and screen texts, drawn at once or queued. The frame's owner empties everything
// at the start of each frame (ResetFrame). Only texts drawn at once reach the screen; lines,
// triangles and queued texts are collected for tools that read them. Render thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "Graphics/CachedText.h"
#include "Graphics/Font.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"

class CStateManager;

struct DebugVertex {
  D3DXVECTOR3 position;
  D3DCOLOR colour;  // A8R8G8B8
};
static_assert(sizeof(DebugVertex) == 16);

struct DebugPrimitiveList {
  std::vector<DebugVertex> vertices;
  std::vector<uint32_t> indices;  // into vertices
};

class CDebugInfo {
public:
  // The single overlay, made on first use (and its font with it); lives until the process ends.
  static CDebugInfo* GetInstance();

  // Loads "SmallFont.fnt", else "NewFont.fnt", from the current directory; when neither loads,
  // logs "CDebugInfo: FAILED to find any fonts\n" and draws text without a texture.
  CDebugInfo();
  ~CDebugInfo();
  CDebugInfo(const CDebugInfo&) = delete;
  CDebugInfo& operator=(const CDebugInfo&) = delete;

  // Appends a line of one colour (two vertices, two indices).
  void AddLine(const D3DXVECTOR3& start, const D3DXVECTOR3& end, const D3DXCOLOR& colour);
  // Appends a triangle (three vertices, three indices).
  void AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXCOLOR& colour);
  // Appends an arrow as six triangles: two crossed ribbons of half-width 0.1 from from to to, and
  // a crossed head 1 wide whose tip lies one unit beyond to (world units).
  void AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& colour);

  // Queues text at (x, y) at scale 1, or with bImmediate draws it at once on its own (the
  // immediate queue holds only this text); returns its width.
  float PrintText(uint32_t x, uint32_t y, const std::string& text, const D3DXCOLOR& colour, bool bImmediate);
  // As PrintText, with the text's alignment point (0..1 of width and line height) at (x, y).
  float PrintTextAligned(uint32_t x, uint32_t y, float alignX, float alignY, const std::string& text,
                         const D3DXCOLOR& colour, bool bImmediate);
  // Width of text in the overlay's font at scale 1.
  float MeasureText(const std::string& text) const { return font.text.MeasureText(text, 1.f); }
  // The overlay font's line height in pixels.
  int32_t GetLineHeight() const { return font.lineHeight; }

  // Places the console: its top-left corner and line height; the current line goes to its top.
  void SetConsole(int32_t x, int32_t y, int32_t lineHeight);
  // Start of a frame: empties lines, triangles and the queued texts, and sends the console's
  // current line back to its top.
  void ResetFrame();

  CStateManager* stateManager = nullptr;  // CStateManager::Instance at construction
  DebugPrimitiveList lines;      // two indices a line
  DebugPrimitiveList triangles;  // three indices a triangle
  Font font;                     // font.text holds the queued texts
  CachedText immediateText;      // the text drawn at once
  struct {
    int32_t x = 0, y = 0, lineHeight = 0;
    int32_t currentY = 0;  // top of the next console line
  } console;
};
