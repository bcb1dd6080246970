/*
 * Draws text straight to the screen as textured quads. Set-up creates the vertex and index
 * buffers, loads the texture page, turns the descriptor into a table of 256 glyphs and fills the
 * indices once. After that drawing rewrites only vertices: the text is cut into batches, and each
 * batch lays out its quads from a pen shared with the next one and issues one indexed draw.
 * Measuring reads the same advances and scale, so alignment and the background box follow the
 * drawn text. Without a device, page or buffers, drawing returns at once.
 */
#include "Extras/BitmapFontLabel.h"

#include "Graphics/CachedText.h"
#include "Graphics/Font.h"
#include "Platform/Paths.h"
#include "Platform/Resources.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// The table has 256 entries from the start, so that any byte of a text is a valid index even
// before a descriptor is read.
BitmapFontLabel::BitmapFontLabel() : m_glyphs(256, BitmapFontGlyph{}) {}

// Room for one full batch: 200 quads need 800 vertices and 1200 indices. The highest index is 799,
// so 16 bits are enough.
void BitmapFontLabel::CreateBuffers() {
  m_pVertices = CVertexBufferManager::Instance()->CreateBuffer(kQuads * 4 * sizeof(TVertex), kFVF,
                                                               D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                               false, "Font");
  m_pIndices = CIndexBufferManager::Instance()->CreateBuffer(kQuads * 6 * sizeof(WORD), D3DFMT_INDEX16,
                                                             D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Font");
}

void BitmapFontLabel::FillBuffers() {
  if (!m_pVertices || !m_pIndices) return;
  const D3DCOLOR colour = ColourToARGB(m_textColour.r, m_textColour.g, m_textColour.b, m_textColour.a);
  auto* v = static_cast<TVertex*>(m_pVertices->Lock(true));
  // The fourth value, rhw, is 1 because the vertices are already in screen space and skip the
  // transforms.
  for (UINT i = 0; i < kQuads * 4; ++i) v[i] = {0, 0, 0, 1, colour, 0, 0};
  auto* index = static_cast<WORD*>(m_pIndices->Lock(true));
  // The indices depend only on the quad's number, so they are written once here and DrawBatch
  // never touches them. Quad 1 starts at vertex 4 and gets 4, 5, 6 and 5, 7, 6: two triangles
  // sharing the diagonal from top right to bottom left.
  for (UINT q = 0; q < kQuads; ++q) {
    const WORD first = static_cast<WORD>(4 * q);
    const WORD six[6] = {first, WORD(first + 1), WORD(first + 2), WORD(first + 1), WORD(first + 3), WORD(first + 2)};
    std::memcpy(index + 6 * q, six, sizeof six);
  }
}

void BitmapFontLabel::ParseDescriptor(std::istream& in) {
  for (std::string line; std::getline(in, line);) {
    // A "chars count=" line passes this test too, but fails the scan below on its "s" and is
    // skipped.
    if (line.compare(0, 4, "char") == 0) {
      int id, x, y, width, height, xOffset, yOffset, xAdvance, page;
      // All nine fields must be read in this order. The cast to unsigned lets one comparison
      // reject negative ids as well as those over 255.
      if (std::sscanf(line.c_str(), "char id=%i x=%i y=%i width=%i height=%i xoffset=%i yoffset=%i xadvance=%i page=%i",
                      &id, &x, &y, &width, &height, &xOffset, &yOffset, &xAdvance, &page) != 9 ||
          static_cast<unsigned>(id) > 255 || m_pageWidth == 0 || m_pageHeight == 0)
        continue;  // a glyph before the page size is known cannot be placed
      const float w = static_cast<float>(m_pageWidth), h = static_cast<float>(m_pageHeight);
      // Texture coordinates are fractions of the page: x = 64 on a page 256 wide gives u = 0.25.
      // Size, offsets and advance stay in unscaled pixels, and DrawBatch applies m_scale to them.
      m_glyphs[id] = {x / w, y / h, width / w, height / h, float(width), float(height), float(xOffset),
                      float(yOffset - 7), float(xAdvance)};
    } else if (line.compare(0, 4, "comm") == 0) {
      unsigned lineHeight, base, scaleW, scaleH;
      int pages;
      if (std::sscanf(line.c_str(), "common lineHeight=%u base=%u scaleW=%u scaleH=%u pages=%i", &lineHeight, &base,
                      &scaleW, &scaleH, &pages) != 5)
        continue;
      m_lineHeight = lineHeight;
      m_pageWidth = scaleW;
      m_pageHeight = scaleH;
      // A base of 26 gives 20. The unsigned subtraction would wrap round for a base below 6, hence
      // the test.
      m_base = base > 6 ? base - 6 : 0;  // a base of 6 or less leaves no height to scale by
      m_textHeight = static_cast<float>(m_base);
    }
  }
}

// An early return leaves the label partly set up. If the page fails to load, the descriptor is not
// read; if the descriptor is absent, the page stays held until Release and the glyphs stay zero.
HRESULT BitmapFontLabel::InitFromResources(IDirect3DDevice9* pDevice, int descriptorId, int textureId) {
  Release();  // a second set-up replaces the first
  m_pDevice = pDevice;
  CreateBuffers();
  HRESULT hr = CStateManager::Instance()->CreateTextureFromResourceEx(
      MAKEINTRESOURCEA(textureId), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
      D3DX_DEFAULT, 0, nullptr, nullptr, &m_pTexture);
  if (FAILED(hr)) return hr;
  HRSRC hResource = FindResourceA(nullptr, MAKEINTRESOURCEA(descriptorId), RT_RCDATA);
  HGLOBAL hData = hResource ? LoadResource(nullptr, hResource) : nullptr;
  const char* pText = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
  if (!pText) return E_FAIL;
  // The resource is raw bytes with no terminating zero, so its length has to come from
  // SizeofResource.
  std::istringstream in(std::string(pText, SizeofResource(nullptr, hResource)));
  ParseDescriptor(in);
  FillBuffers();
  return S_OK;
}

HRESULT BitmapFontLabel::InitFromFile(IDirect3DDevice9* pDevice, const std::string& baseName) {
  Release();  // a second set-up replaces the first
  m_pDevice = pDevice;
  CreateBuffers();
  HRESULT hr = CStateManager::Instance()->CreateTextureFromFileEx(
      (baseName + ".tga").c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
      D3DX_DEFAULT, 0, nullptr, nullptr, &m_pTexture);
  if (FAILED(hr)) return hr;
  std::ifstream in(platform::HostPath(baseName + ".fnt"));
  if (!in) return E_FAIL;
  ParseDescriptor(in);
  FillBuffers();
  return S_OK;
}

// Call it after set-up: it needs the base, and ParseDescriptor resets m_textHeight to the base.
// With a base of 20, a height of 30 gives a scale of 1.5.
void BitmapFontLabel::SetHeight(float height) {
  if (m_base == 0) return;
  m_textHeight = height;
  m_scale = height / static_cast<float>(m_base);
}

void BitmapFontLabel::SetBackgroundColor(DWORD argb) {
  // The factor is 1/255. Alpha sits in the top byte but is the last argument of D3DXCOLOR, so
  // 0x80FF0000 becomes red 1 with alpha of about 0.5.
  m_backgroundColour = D3DXCOLOR(((argb >> 16) & 255) * 0.003921569f, ((argb >> 8) & 255) * 0.003921569f,
                                 (argb & 255) * 0.003921569f, (argb >> 24) * 0.003921569f);
}

// The advances are summed unscaled and the scale is applied once at the end, then truncated: three
// glyphs of advance 9 at scale 1.5 give 27 * 1.5 = 40.5, so 40.
UINT BitmapFontLabel::GetTextWidth(const std::string& text) const {
  UINT total = 0;
  for (unsigned char c : text) total = static_cast<UINT>(static_cast<float>(total) + m_glyphs[c].xAdvance);
  return static_cast<UINT>(static_cast<float>(total) * m_scale);
}

// A text 40 wide, centred on x = 100, starts at 80. The corner passes through UINT, so it must not
// come out negative.
void BitmapFontLabel::DrawTextAligned(float x, float y, float h, float v, const std::string& text) {
  DrawText(static_cast<UINT>(x - static_cast<float>(GetTextWidth(text)) * h),
           static_cast<UINT>(y - m_textHeight * v), text);
}

void BitmapFontLabel::DrawText(UINT x, UINT y, const std::string& text) {
  if (!m_pDevice || !m_pTexture || !m_pVertices || !m_pIndices) return;
  if (m_backgroundColour.a > 0.000001f)
    Font::DrawRect(int(x) - 2, int(y) - 1, int(x + GetTextWidth(text) + 2), int(static_cast<float>(y) + m_textHeight + 1),
                   m_backgroundColour.r, m_backgroundColour.g, m_backgroundColour.b, m_backgroundColour.a);
  // The pen is a float carried by reference through the batches, so fractions of a pixel are not
  // lost between them. A text of 450 characters draws as 200, 200 and 50.
  float pen = static_cast<float>(x);
  for (size_t at = 0; at < text.size(); at += kQuads)
    DrawBatch(pen, static_cast<float>(y), text.data() + at, static_cast<UINT>(std::min<size_t>(kQuads, text.size() - at)));
}

void BitmapFontLabel::DrawBatch(float& pen, float y, const char* text, UINT count) {
  const D3DCOLOR colour = ColourToARGB(m_textColour.r, m_textColour.g, m_textColour.b, m_textColour.a);
  auto* v = static_cast<TVertex*>(m_pVertices->Lock(true));
  if (!v) return;
  const float s = m_scale;
  for (UINT i = 0; i < count; ++i) {
    const BitmapFontGlyph& g = m_glyphs[static_cast<unsigned char>(text[i])];
    // With the pen at 10, offset 2, width 8 and scale 1.5, the glyph spans 13 to 25. The pen then
    // moves by the advance, not by the width.
    const float left = pen + g.xOffset * s, right = pen + (g.width + g.xOffset) * s;
    const float top = y + g.yOffset * s, bottom = y + (g.yOffset + g.height) * s;
    TVertex* q = v + 4 * i;
    // The corner order must match the index pattern of FillBuffers: top left, top right, bottom
    // left, bottom right.
    q[0] = {left, top, 0, 1, colour, g.u, g.v};
    q[1] = {right, top, 0, 1, colour, g.u + g.du, g.v};
    q[2] = {left, bottom, 0, 1, colour, g.u, g.v + g.dv};
    q[3] = {right, bottom, 0, 1, colour, g.u + g.du, g.v + g.dv};
    pen += g.xAdvance * s;
  }
  CStateManager* pCache = CStateManager::Instance();
  pCache->PushStates();
  // Both buffers are updated before their device buffers and offsets are read for the draw.
  m_pVertices->Update();
  m_pIndices->Update();
  if (m_pVertices->GetDeviceBuffer() && m_pIndices->GetDeviceBuffer()) {
    m_pDevice->SetStreamSource(0, m_pVertices->GetDeviceBuffer(), m_pVertices->GetOffset(), sizeof(TVertex));
    m_pDevice->SetIndices(m_pIndices->GetDeviceBuffer());
    m_pDevice->SetVertexShader(nullptr);
    // The glyphs go through the fixed stages, not a shader the scene left bound.
    m_pDevice->SetPixelShader(nullptr);
    m_pDevice->SetFVF(kFVF);
    m_pDevice->SetTexture(0, m_pTexture);
    m_pDevice->SetTexture(1, nullptr);
    m_pDevice->SetTexture(2, nullptr);
    // Texture times vertex colour, for colour and alpha alike, so a white glyph takes on
    // m_textColour and its alpha fades it.
    pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    for (DWORD stage = 1; stage <= 2; ++stage) {
      pCache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
      pCache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    // Pixels whose alpha is zero are dropped; the rest blend over the scene by their alpha.
    pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    pCache->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    pCache->SetRenderState(D3DRS_ALPHAREF, 0);
    pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pCache->SetRenderState(D3DRS_ZENABLE, FALSE);
    pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pCache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    // The vertex offset went into SetStreamSource, so indices count from 0. The index offset is in
    // bytes and is halved into 16-bit units.
    m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * count, m_pIndices->GetOffset() / 2, 2 * count);
  }
  pCache->PopStates();
}

// The page is a counted reference that must be given back by hand; the shared pointers drop the
// buffers themselves. Both set-ups call this first.
void BitmapFontLabel::Release() {
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
  m_glyphs.clear();
  m_glyphs.resize(256);  // a released label draws nothing but stays safe to ask
  m_pVertices.reset();
  m_pIndices.reset();
}
