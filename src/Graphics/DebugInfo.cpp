#include "Graphics/DebugInfo.h"

#include "D3DApplication/StateManager.h"
#include "Utils/Log.h"

CDebugInfo* CDebugInfo::GetInstance() {
  static CDebugInfo s_instance;
  return &s_instance;
}

CDebugInfo::CDebugInfo() : stateManager(CStateManager::Instance()), immediateText(&font) {
  if (!font.LoadFromFile("SmallFont.fnt") && !font.LoadFromFile("NewFont.fnt"))
    CLog::Print(GetMainLog(), "CDebugInfo: FAILED to find any fonts\n");
  font.text.linearFiltering = false;
  immediateText.linearFiltering = false;
}

CDebugInfo::~CDebugInfo() { font.Release(); }

void CDebugInfo::AddLine(const D3DXVECTOR3& start, const D3DXVECTOR3& end, const D3DXCOLOR& colour) {
  const D3DCOLOR c = ColourToARGB(colour.r, colour.g, colour.b, colour.a);
  const auto base = static_cast<uint32_t>(lines.vertices.size());
  lines.vertices.push_back({start, c});
  lines.vertices.push_back({end, c});
  lines.indices.push_back(base);
  lines.indices.push_back(base + 1);
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                             const D3DXCOLOR& colour) {
  const D3DCOLOR argb = ColourToARGB(colour.r, colour.g, colour.b, colour.a);
  const auto base = static_cast<uint32_t>(triangles.vertices.size());
  triangles.vertices.push_back({a, argb});
  triangles.vertices.push_back({b, argb});
  triangles.vertices.push_back({c, argb});
  for (uint32_t k = 0; k < 3; ++k) triangles.indices.push_back(base + k);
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
  lines.vertices.clear();
  lines.indices.clear();
  triangles.vertices.clear();
  triangles.indices.clear();
  font.text.Clear();
  console.currentY = console.y;
}
