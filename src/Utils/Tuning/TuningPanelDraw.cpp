// The panel's drawing: a header above the list, and the lines within reach of the cursor, the
// cursor's line at the style's position.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Utils/Helpers.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

// Each channel plus the active colour's, capped at 1; alpha 1.
D3DXCOLOR Highlighted(const D3DXCOLOR& c, const D3DXCOLOR& active) {
  // Adding brightens the piece's own colour, so highlighted names and values can still differ: 0.5
  // plus 0.25 gives 0.75, while 0.8 plus 0.5 stops at 1.
  return D3DXCOLOR(std::min(1.0f, c.r + active.r), std::min(1.0f, c.g + active.g), std::min(1.0f, c.b + active.b), 1.0f);
}

// Takes the font scale into account, so line spacing and background height grow with the text.
float LineHeight(const TuningControl::CPanelFont& font, const TuningControl::CDrawParams& params) {
  return static_cast<float>(font.GetLineHeight()) * params.m_fontScale;
}

// One panel line: pieces queued one after the other, the background behind them on Finish.
class CLineWriter {
public:
  // The end starts at the left edge and each piece moves it right. A caller adds its pieces from
  // left to right and then calls Finish once.
  CLineWriter(TuningControl::CPanelFont& font, const TuningControl::CDrawParams& params, float x, float y,
              bool highlighted)
      : m_font(font), m_params(params), m_x(x), m_y(y), m_end(x), m_highlighted(highlighted) {}

  void Piece(const std::string& text, const D3DXCOLOR& colour) {
    const D3DXCOLOR shown = m_highlighted ? Highlighted(colour, m_params.m_activeColor) : colour;
    // AddText's result is taken as the width of the text, which puts the next piece directly after
    // this one.
    m_end += m_font.AddText(text, m_end, m_y, shown, m_params.m_fontScale);
  }
  // The leaf's details in the detail colour.
  void Details(const TuningControl::CLeaf& leaf, bool showDetails) {
    const D3DXCOLOR& colour = m_params.m_detailColor;
    const D3DXCOLOR shown = m_highlighted ? Highlighted(colour, m_params.m_activeColor) : colour;
    // DrawDetails writes its text itself, so it gets the highlighted colour ready made. Its result
    // is 0 for a Bool, and the end then stays put.
    m_end += leaf.DrawDetails(m_font, m_end, m_y, shown, m_params.m_fontScale, showDetails);
  }
  void Finish() {
    if (!m_params.m_backgroundOn) return;
    // The rectangle needs the final end of the line, so this comes after the last piece. It is
    // widened by the offsets on all four sides, then cut to whole pixels.
    const float h = LineHeight(m_font, m_params);
    const float ox = m_params.m_backgroundOffsetX, oy = m_params.m_backgroundOffsetY;
    m_font.DrawRect(static_cast<int>(m_x - ox), static_cast<int>(m_y - oy), static_cast<int>(m_end + ox),
                    static_cast<int>(m_y + h + oy), m_params.m_backgroundColor);
  }

private:
  TuningControl::CPanelFont& m_font;
  const TuningControl::CDrawParams& m_params;
  float m_x, m_y;
  float m_end;  // where the next piece starts
  bool m_highlighted;
};

// Reach counts both ways from the cursor: with 10 lines shown, up to 21 lines are drawn.
bool WithinReach(const TuningControl::CDrawParams& params, int line, int currentLine) {
  return std::abs(line - currentLine) <= params.m_linesShown;
}

// Each level of depth moves the line right by one tab shift.
float LineX(const TuningControl::CDrawParams& params, int depth) {
  return params.m_x + static_cast<float>(params.m_tabShift * depth);
}

float LineY(const TuningControl::CPanelFont& font, const TuningControl::CDrawParams& params, int line,
            int currentLine) {
  return params.m_y + static_cast<float>(line - currentLine) * LineHeight(font, params);
}

// A value of the leaf's type: Float "%.10f", Int "%i".
std::string TypedNumber(float value, TuningControl::EValueType type) {
  return type == TuningControl::Int ? TruncatedInteger(value) : FixedDecimal(value, 10);
}

}  // namespace

void TuningControl::DrawPanel(CPanelFont& font, const CDrawParams& params) {
  const float h = LineHeight(font, params);
  // Two lines above the cursor's farthest reach: with 10 lines shown the list starts at -10 and
  // the header is at -12, which leaves one line free between them.
  CLineWriter header(font, params, params.m_x, params.m_y + static_cast<float>(-params.m_linesShown - 2) * h, false);
  header.Piece(m_currentPath, params.m_pathColor);
  if (!m_filter.m_text.empty()) header.Piece(" (" + m_filter.m_text + ")", params.m_filterColor);
  header.Finish();
  m_root.Draw(font, params, 0, 0, " --------", m_currentLine, m_showDetails);
}

void TuningControl::CBranch::Draw(CPanelFont& font, const CDrawParams& params, int line, int depth,
                                  const std::string& name, int currentLine, bool showDetails) const {
  if (!IsVisible()) return;
  const bool open = IsOpen();
  // A branch out of reach is skipped but its children are still visited, as a long list may have
  // its parent far above the cursor and its lines near it.
  if (WithinReach(params, line, currentLine)) {
    CLineWriter writer(font, params, LineX(params, depth), LineY(font, params, line, currentLine), IsActive());
    writer.Piece((open ? "- " : "+ ") + name, params.m_branchColor);
    writer.Finish();
  }
  if (!open) return;
  // Children are numbered from the line after this one, branches first, just as GetLineCount
  // counts them. Another order would set the highlight and the cursor apart.
  int next = line + 1;
  for (const auto& [childName, pBranch] : m_branches) {
    pBranch->Draw(font, params, next, depth + 1, childName, currentLine, showDetails);
    // Advances by the whole subtree, even where nothing of it was drawn. A hidden child adds 0 and
    // leaves no gap.
    next += pBranch->GetLineCount();
  }
  for (const auto& [leafName, pLeaf] : m_leaves) {
    pLeaf->Draw(font, params, next, depth + 1, leafName, currentLine, showDetails);
    next += pLeaf->GetLineCount();
  }
}

void TuningControl::CLeaf::Draw(CPanelFont& font, const CDrawParams& params, int line, int depth,
                                const std::string& name, int currentLine, bool showDetails) const {
  if (!IsVisible()) return;
  const float x = LineX(params, depth);
  if (!m_info.m_isArray) {
    if (!WithinReach(params, line, currentLine)) return;
    // A single value is element 0, the number GetLine gives it, so it lights up just when selected
    // as such.
    CLineWriter writer(font, params, x, LineY(font, params, line, currentLine), IsActive() && m_selectedElement == 0);
    writer.Piece(name + " = ", params.m_leafColor);
    writer.Piece(m_values.front().ToString(), params.m_valueColor);
    writer.Details(*this, showDetails);
    writer.Finish();
    return;
  }
  if (WithinReach(params, line, currentLine)) {
    // The header of an array is element -1. An active array thus highlights one line, its header
    // or the selected element, and not all of them.
    CLineWriter writer(font, params, x, LineY(font, params, line, currentLine), IsActive() && m_selectedElement == -1);
    writer.Piece((IsOpen() ? "- " : "+ ") + name + " ", params.m_leafColor);
    writer.Details(*this, showDetails);
    writer.Finish();
  }
  if (!IsOpen()) return;
  const float elementX = LineX(params, depth + 1);
  for (size_t i = 0; i < m_values.size(); ++i) {
    const int elementLine = line + 1 + static_cast<int>(i);
    // Skips and goes on, since the first elements may be out of reach while later ones are near
    // the cursor.
    if (!WithinReach(params, elementLine, currentLine)) continue;
    CLineWriter writer(font, params, elementX, LineY(font, params, elementLine, currentLine),
                       IsActive() && m_selectedElement == static_cast<int>(i));
    writer.Piece("[" + std::to_string(i) + "] = ", params.m_leafColor);
    writer.Piece(m_values[i].ToString(), params.m_valueColor);
    writer.Finish();
  }
}

// Returns the width drawn, by which the line writer moves its end. A Bool has no details and takes
// no room.
float TuningControl::CLeaf::DrawDetails(CPanelFont& font, float x, float y, const D3DXCOLOR& colour, float scale,
                                        bool showDetails) const {
  if (m_info.m_type == Bool) return 0.0f;
  std::string text = "(";
  if (!showDetails) {
    text += "..";
  } else {
    // The step is shown as a number, not as its exponent. An Int with exponent 2, a minimum of 0
    // and no maximum reads "(100 [0 - ..])"; with neither limit the brackets are left out.
    text += TypedNumber(std::pow(10.0f, static_cast<float>(m_info.m_stepExponent)), m_info.m_type);
    if (m_info.m_hasMin || m_info.m_hasMax) {
      text += " [" + (m_info.m_hasMin ? TypedNumber(m_info.m_min, m_info.m_type) : std::string("..")) + " - " +
              (m_info.m_hasMax ? TypedNumber(m_info.m_max, m_info.m_type) : std::string("..")) + "]";
    }
  }
  text += ")";
  return font.AddText(text, x, y, colour, scale);
}
