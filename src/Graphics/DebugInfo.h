#pragma once
// The process-wide collector of debug drawing: coloured 3-D lines, triangles and arrows handed in
// by scene code, and screen texts, drawn at once or queued. The frame's owner empties everything
// at the start of each frame (ResetFrame). In the renderer only texts drawn at once reach the
// screen; lines, triangles and queued texts are collected for tools that read them.
//
// The engine extras (screensaver file only) add the drawing pass (Render), wire shapes, screen
// lines, graphs, texts at 3-D points, the text column on its panel, log lines and timed
// messages; those members are marked below. Render thread only.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Graphics/CachedText.h"
#include "Graphics/Font.h"
#include "Graphics/SimpleMesh.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "Utils/Timer.h"

class CStateManager;

struct DebugVertex {
  D3DXVECTOR3 position;
  D3DCOLOR colour;  // A8R8G8B8
};
static_assert(sizeof(DebugVertex) == 16);

// A pre-transformed vertex: pixel position, z 0, rhw 1.
struct DebugScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;  // A8R8G8B8
};
static_assert(sizeof(DebugScreenVertex) == 20);

using DebugLineMesh = SimpleMesh<DebugVertex, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPT_LINELIST>;
using DebugScreenLineMesh = SimpleMesh<DebugScreenVertex, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPT_LINELIST>;
using DebugTriangleMesh = SimpleMesh<DebugVertex, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPT_TRIANGLELIST>;

class CDebugInfo {
public:
  using LineVertex = DebugVertex;
  using ScreenVertex = DebugScreenVertex;
  struct Text3D {
    D3DXVECTOR3 position;
    std::string text;  // lines split at "\n"
    D3DXCOLOR colour;
    float scale;
  };
  struct TimedMessage {
    float remaining;  // seconds
    std::string text;
  };
  static constexpr size_t kMaxFormatted = 2046;  // characters a formatted line keeps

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
  // Width of text in the overlay's font at scale 1, in whole pixels (truncated).
  int32_t MeasureText(const std::string& text) const {
    return static_cast<int32_t>(font.text.MeasureText(text, 1.f));
  }
  // The word callers keep in the overlay; 0 from construction.
  uint32_t GetUserWord() const { return userWord; }
  // The overlay font's line height in pixels.
  int32_t GetLineHeight() const { return font.lineHeight; }

  // Places the console: its top-left corner and line height; the current line goes to its top.
  void SetConsole(int32_t x, int32_t y, int32_t lineHeight);
  // Start of a frame: empties lines, triangles and the queued texts, and sends the console's
  // current line back to its top.
  void ResetFrame();

  // Engine extras from here to the members.

  // Draws everything queued, inside a save level of the state cache: 3-D and screen lines with
  // depth test, triangles alpha blended, timed messages and 3-D texts, the console's panel when
  // it holds lines, then the queued texts.
  void Render();
  // The states the lines draw with: no shaders, textures, lighting, fog, alpha blend or test;
  // colour from the vertices.
  void SetupRenderStates();
  // Start of a frame for the extras: ResetFrame's work plus screen lines, 3-D texts and log
  // lines; graphs and timed messages stay.
  void ClearFrame();

  // A screen line between two pixel positions.
  void AddScreenLine(const D3DXVECTOR2& from, const D3DXVECTOR2& to, const D3DXCOLOR& colour);
  // Text drawn where position appears on screen (nothing when it is behind the camera).
  void AddText3D(const D3DXVECTOR3& position, const std::string& text, const D3DXCOLOR& colour, float scale);
  // Appends value to the graph's history (kept for the process).
  void AddGraphValue(const std::string& name, float value);
  // The graph's name, a bar per value (newest at the right, at most width - 2) up from the
  // middle line by scale x value, and the frame, as screen lines and a queued text.
  void DrawGraph(int32_t x, int32_t y, int32_t width, int32_t height, const std::string& name, float scale,
                 const D3DXCOLOR& barColour, const D3DXCOLOR& frameColour);
  // A printf-style line (at most kMaxFormatted characters) for the log lines.
  void AddLogLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A printf-style message printed in the console at every Render for seconds of the timer.
  void AddTimedMessage(float seconds, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Queues text in white as the console's next line; the console's panel widens to it.
  void PrintLine(const std::string& text);

  // The 12 edges of the axis-aligned box of those full extents about centre.
  void AddBox(const D3DXVECTOR3& centre, float sizeX, float sizeY, float sizeZ, const D3DXCOLOR& colour);
  // Edges 0-1, 1-2, 2-3, 3-0, 4-5, 5-6, 6-7, 7-4, 4-0, 5-1, 6-2, 7-3 of eight corners.
  void AddBoxFromCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR& colour);
  // The box of full extents size turned by rotation's 3 x 3 part, about centre.
  void AddOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& rotation,
                      const D3DXCOLOR& colour);
  // cellsX x cellsY cells of width x height in the plane z = centre.z; nothing under one cell.
  void AddGrid(const D3DXVECTOR3& centre, float width, float height, int32_t cellsX, int32_t cellsY,
               const D3DXCOLOR& colour);
  // 40 segments round centre at radius, in the plane perpendicular to normal.
  void AddCircle(const D3DXVECTOR3& centre, float radius, const D3DXVECTOR3& normal, const D3DXCOLOR& colour);
  // Circles about the x, y and z axes.
  void AddWireSphere(const D3DXVECTOR3& centre, float radius, const D3DXCOLOR& colour);
  // A square of side size about centre in its xy plane, joined to points 0.75 x size above and
  // below (12 lines).
  void AddOctahedron(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& colour);
  // A rim of 20 segments at radius round start, perpendicular to direction, and 21 lines from
  // the tip at start + direction x length to the rim points.
  void AddCone(const D3DXVECTOR3& start, const D3DXVECTOR3& direction, float length, float radius,
               const D3DXCOLOR& colour);
  // 80 steps from startAngle: base and top rims at radius about the axis, the lines between
  // them and, when asked, spokes from the base centre to either rim.
  void AddCylinder(const D3DXVECTOR3& base, const D3DXVECTOR3& axis, float length, float radius, float startAngle,
                   bool topSpokes, bool baseSpokes, const D3DXCOLOR& colour);

  // Part of Render: ages the timed messages by the timer's frame time, prints the living ones
  // and drops the rest.
  void DrawTimedMessages();
  // Part of Render: the 3-D texts through the cached view and projection, in the third batch.
  void DrawTexts3D();

  CStateManager* stateManager = nullptr;  // CStateManager::Instance at construction
  IDirect3DDevice9* device = nullptr;     // not owned; the state cache's, at the first Render
  DebugLineMesh lines;                    // two indices a line
  DebugScreenLineMesh screenLines;        // two indices a line
  DebugTriangleMesh triangles;            // three indices a triangle
  Font font;                     // font.text holds the queued texts
  CachedText immediateText;      // the text drawn at once
  CachedText text3D;             // the 3-D texts, rebuilt at every Render
  std::vector<Text3D> texts3D;
  std::map<std::string, std::vector<float>> graphs;  // oldest value first
  struct {
    int32_t x = 0, y = 0;
    int32_t widest = 0;  // pixels, the widest line PrintLine printed
    int32_t lineHeight = 0;
    int32_t currentY = 0;  // top of the next console line
  } console;
  std::list<std::string> logLines;
  std::vector<TimedMessage> timedMessages;
  CLocalTimer timer;  // its frame time ages the timed messages
  uint32_t userWord = 0;  // kept for callers; the overlay never reads it
};
