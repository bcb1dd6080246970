// The panel drawn with a bitmap font: texts go to the font's own queue, rectangles are drawn at
// once (so they lie under the texts, which the font draws when its queue is flushed).

#include "Graphics/Font.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

class CFontForPanel final : public TuningControl::CPanelFont {
public:
  explicit CFontForPanel(Font& font) : m_font(font) {}

  float AddText(const std::string& text, float x, float y, const D3DXCOLOR& colour, float scale) override {
    return m_font.text.AddText(text, D3DXVECTOR2(x, y), colour, scale);
  }
  void DrawRect(int left, int top, int right, int bottom, const D3DXCOLOR& colour) override {
    Font::DrawRect(left, top, right, bottom, colour.r, colour.g, colour.b, colour.a);
  }
  int GetLineHeight() const override { return m_font.lineHeight; }

private:
  Font& m_font;
};

}  // namespace

void TuningControl::DrawPanel(Font& font, const CDrawParams& params) {
  CFontForPanel panelFont(font);
  DrawPanel(panelFont, params);
}
