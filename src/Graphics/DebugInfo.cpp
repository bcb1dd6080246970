/*
 * Collects debug geometry and screen text for one shared overlay. Lines, triangles and arrows
 * become coloured vertices in two meshes, arrows being built from triangles. Text either waits in
 * the font's own queue or goes through a separate queue that is cleared, filled and flushed within
 * one call. ResetFrame empties the collected data, so it must run before a new frame's shapes are
 * added.
 */
#include "Graphics/DebugInfo.h"

#include "D3DApplication/StateManager.h"
#include "Utils/Log.h"

CDebugInfo* CDebugInfo::GetInstance() {
  static CDebugInfo s_instance;
  return &s_instance;
}

// Both extra text queues keep the address of font, which is declared before them and so is already
// constructed here.
CDebugInfo::CDebugInfo() : stateManager(CStateManager::Instance()), immediateText(&font), text3D(&font) {
  if (!font.LoadFromFile("SmallFont.fnt") && !font.LoadFromFile("NewFont.fnt"))
    CLog::Print(GetMainLog(), "CDebugInfo: FAILED to find any fonts\n");
  font.text.linearFiltering = false;
  immediateText.linearFiltering = false;
  text3D.linearFiltering = false;
}

CDebugInfo::~CDebugInfo() { font.Release(); }

void CDebugInfo::AddLine(const D3DXVECTOR3& start, const D3DXVECTOR3& end, const D3DXCOLOR& colour) {
  const D3DCOLOR c = ColourToARGB(colour.r, colour.g, colour.b, colour.a);
  // AddVertex returns the new vertex's index, which goes straight into the index list; no vertex
  // is shared between lines.
  lines.AddIndex(lines.AddVertex({start, c}));
  lines.AddIndex(lines.AddVertex({end, c}));
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                             const D3DXCOLOR& colour) {
  const D3DCOLOR argb = ColourToARGB(colour.r, colour.g, colour.b, colour.a);
  for (const D3DXVECTOR3* p : {&a, &b, &c}) triangles.AddIndex(triangles.AddVertex({*p, argb}));
}

void CDebugInfo::AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& colour) {
  D3DXVECTOR3 d = to - from;
  D3DXVec3Normalize(&d, &d);
  D3DXVECTOR3 s = d.z < 0.99f ? D3DXVECTOR3(d.y, -d.x, 0.f) : D3DXVECTOR3(-d.z, 0.f, d.x);
  D3DXVec3Normalize(&s, &s);
  D3DXVECTOR3 t;
  D3DXVec3Cross(&t, &d, &s);
  D3DXVec3Normalize(&t, &t);

  const D3DXVECTOR3 tip = to + d;
  AddTriangle(to - 0.5f * s, to + 0.5f * s, tip, colour);
  AddTriangle(to - 0.5f * t, to + 0.5f * t, tip, colour);
  // Each ribbon is a rectangle cut along its diagonal into two triangles that share the corners
  // from - w and to + w.
  for (const D3DXVECTOR3& axis : {s, t}) {
    const D3DXVECTOR3 w = 0.099999994f * axis;
    AddTriangle(from - w, from + w, to + w, colour);
    AddTriangle(to + w, to - w, from - w, colour);
  }
}

float CDebugInfo::PrintText(uint32_t x, uint32_t y, const std::string& text, const D3DXCOLOR& colour,
                            bool bImmediate) {
  const D3DXVECTOR2 position(static_cast<float>(x), static_cast<float>(y));
  if (!bImmediate) return font.text.AddText(text, position, colour, 1.f);
  // Clearing first keeps the previous immediate text from being drawn again by this Flush.
  immediateText.Clear();
  const float width = immediateText.AddText(text, position, colour, 1.f);
  immediateText.Flush();
  return width;
}

float CDebugInfo::PrintTextAligned(uint32_t x, uint32_t y, float alignX, float alignY, const std::string& text,
                                   const D3DXCOLOR& colour, bool bImmediate) {
  const D3DXVECTOR2 position(static_cast<float>(x), static_cast<float>(y)), alignment(alignX, alignY);
  if (!bImmediate) return font.text.AddTextAligned(text, position, alignment, colour, 1.f);
  immediateText.Clear();
  const float width = immediateText.AddTextAligned(text, position, alignment, colour, 1.f);
  immediateText.Flush();
  return width;
}

void CDebugInfo::SetConsole(int32_t x, int32_t y, int32_t lineHeight) {
  console.x = x;
  console.y = y;
  console.lineHeight = lineHeight;
  console.currentY = y;
}

void CDebugInfo::ResetFrame() {
  lines.Clear();
  triangles.Clear();
  font.text.Clear();
  // Only the current line moves; the console's position and line height carry over to the next
  // frame.
  console.currentY = console.y;
}
