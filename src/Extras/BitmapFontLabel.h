#pragma once
// One line of screen text drawn at once from a bitmap font: a texture page and a text
// descriptor of "common" and "char" lines. Lighter than Font: no queue, no kerning.

#include "D3DApplication/BufferManager.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"

#include <istream>
#include <memory>
#include <string>
#include <vector>

struct BitmapFontGlyph {
  float u, v, du, dv;  // page position and size over the page's size
  float width, height;
  float xOffset, yOffset;  // yOffset 7 less than the descriptor's
  float xAdvance;
};

class BitmapFontLabel {
 public:
  BitmapFontLabel();

  // The buffers, the page from resource textureId and the descriptor from the RT_RCDATA
  // resource descriptorId; the loader's failure, or E_FAIL without the descriptor.
  HRESULT InitFromResources(IDirect3DDevice9* pDevice, int descriptorId, int textureId);
  // The same from baseName + ".tga" and baseName + ".fnt".
  HRESULT InitFromFile(IDirect3DDevice9* pDevice, const std::string& baseName);
  // Layout height and scale = height / base; refused while the font has no base.
  void SetHeight(float height);
  // The box behind the text from an ARGB value; drawn while its alpha is above 0.000001.
  void SetBackgroundColor(DWORD argb);
  // Pixels at the current scale.
  UINT GetTextWidth(const std::string& text) const;
  // Draws text with its top left at (x, y); a long text goes in batches of 200 characters.
  void DrawText(UINT x, UINT y, const std::string& text);
  // Draws text at (x - width * h, y - height * v), truncated: 0 left or top, 0.5 centred, 1 right or bottom.
  void DrawTextAligned(float x, float y, float h, float v, const std::string& text);
  // Gives back the page and the buffers.
  void Release();
  // Reads "common" and "char" lines; a line before the page size is known, or naming a glyph
  // outside 0..255, is skipped.
  void ParseDescriptor(std::istream& in);

  const BitmapFontGlyph& GetGlyph(unsigned char c) const { return m_glyphs[c]; }

  D3DXCOLOR m_textColour{1, 1, 1, 1};
  D3DXCOLOR m_backgroundColour{0, 0, 0, 0};
  float m_scale = 1.0f;
  UINT m_pageWidth = 0, m_pageHeight = 0;
  UINT m_base = 0;        // the descriptor's base less 6
  UINT m_lineHeight = 0;  // kept, not used
  float m_textHeight = 0;

 private:
  static constexpr UINT kQuads = 200;
  static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  struct TVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
  };

  void CreateBuffers();
  void FillBuffers();
  // Up to 200 characters from the pen position, which moves on.
  void DrawBatch(float& pen, float y, const char* text, UINT count);

  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DTexture9* m_pTexture = nullptr;
  std::shared_ptr<CManagedVertexBuffer> m_pVertices;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
  std::vector<BitmapFontGlyph> m_glyphs;
};
