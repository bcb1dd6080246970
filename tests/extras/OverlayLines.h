#pragma once
// What the extras' debug drawing queued on the debug overlay: its 3-D lines and queued texts.

#include "Graphics/DebugInfo.h"

#include <string>
#include <vector>

namespace extrastest {

struct OverlayLine {
  D3DXVECTOR3 from, to;
  D3DCOLOR colour;
};

inline std::vector<OverlayLine> OverlayLines() {
  const auto& lines = CDebugInfo::GetInstance()->lines;
  std::vector<OverlayLine> out;
  for (size_t i = 0; i + 1 < lines.indices.size(); i += 2) {
    const DebugVertex &a = lines.vertices[lines.indices[i]], &b = lines.vertices[lines.indices[i + 1]];
    out.push_back({a.position, b.position, a.colour});
  }
  return out;
}

struct OverlayText {
  std::string text;
  float x, y;
};

// The texts queued (not drawn at once), in order.
inline std::vector<OverlayText> QueuedTexts() {
  std::vector<OverlayText> out;
  for (const TextItem& item : CDebugInfo::GetInstance()->font.text.items) out.push_back({item.text, item.x, item.y});
  return out;
}

}  // namespace extrastest
