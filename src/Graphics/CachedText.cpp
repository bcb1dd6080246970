/*
 * Lays out queued strings as textured glyph quads and draws them in screen space. AddText stores
 * an item and adds its length to queuedChars; the next Flush sizes the pooled buffers from that
 * count, has BuildVertices place every glyph, sets built and draws. Later calls to Flush draw the
 * same quads without a new layout while built stays set. To change the text, call Clear, queue
 * again and then Flush: an item added after a build is not laid out until built is false again.
 */
#include "Graphics/CachedText.h"

#include <algorithm>
#include <cmath>

#include "D3DApplication/StateManager.h"
#include "Graphics/Font.h"

// Clamping comes before the cast because converting an out-of-range float to uint8_t is undefined.
// A value of 0.5 gives 128.
uint8_t ColourChannelByte(float value) {
  if (value >= 1.f) return 255;
  if (value <= 0.f) return 0;
  return static_cast<uint8_t>(value * 255.f + 0.5f);
}

D3DCOLOR ColourToARGB(float r, float g, float b, float a) {
  // Each byte is widened to D3DCOLOR before its shift, so alpha can reach the top bits without
  // signed overflow. Opaque red comes out as 0xFFFF0000.
  return D3DCOLOR(ColourChannelByte(a)) << 24 | D3DCOLOR(ColourChannelByte(r)) << 16 |
         D3DCOLOR(ColourChannelByte(g)) << 8 | D3DCOLOR(ColourChannelByte(b));
}

CachedText::CachedText(Font* pFont) : font(pFont) {}

CachedText::~CachedText() = default;

float CachedText::AddText(const std::string& text, const D3DXVECTOR2& position, const D3DXCOLOR& colour,
                          float scale) {
  TextItem item;
  item.text = text;
  // Floor, unlike truncation, moves negative positions the same way: 10.7 becomes 10.5 and -0.3
  // becomes -0.5.
  item.x = std::floor(position.x) + 0.5f;
  item.y = std::floor(position.y) + 0.5f;
  item.colour[0] = colour.r, item.colour[1] = colour.g, item.colour[2] = colour.b, item.colour[3] = colour.a;
  item.scale = scale;
  items.push_back(std::move(item));
  // Counts bytes, those without a glyph too, so it is an upper bound for the quads and a
  // sufficient size for the buffers.
  queuedChars += static_cast<uint32_t>(text.size());
  return MeasureText(text, scale);
}

float CachedText::AddTextAligned(const std::string& text, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment,
                                 const D3DXCOLOR& colour, float scale) {
  const float w = MeasureText(text, scale);
  const float lineHeight = font ? static_cast<float>(font->lineHeight) : 0.f;
  // Snapping in AddText follows the alignment: a text 100 wide, centred on x = 320, starts at 270
  // and is placed at 270.5.
  return AddText(text, D3DXVECTOR2(position.x - w * alignment.x, position.y - lineHeight * scale * alignment.y),
                 colour, scale);
}

float CachedText::MeasureText(const std::string& text, float scale) const {
  // Any byte value may index the table, so it must have all 256 entries.
  if (!font || font->glyphs.size() != 256) return 0.f;
  float width = 0.f;
  for (size_t i = 0; i < text.size(); ++i) {
    // A plain char may be signed, and a byte such as 0xE9 would then be a negative index. The
    // kerning maps are keyed by the signed form instead, so the same byte is looked up there as
    // -23.
    const FontGlyph& g = font->glyphs[static_cast<uint8_t>(text[i])];
    if (!g.valid) continue;
    float kern = 0.f;
    if (i + 1 < text.size()) {
      auto it = g.kerning.find(static_cast<int8_t>(text[i + 1]));
      if (it != g.kerning.end()) kern = static_cast<float>(it->second);
    }
    width += (kern + g.xAdvance) * scale;
  }
  return width;
}

// The buffers stay, and Flush reuses them if the next queue fits.
void CachedText::Clear() {
  items.clear();
  queuedChars = 0;
  built = false;
}

void CachedText::AllocateBuffers(uint32_t nChars) {
  stateManager = CStateManager::Instance();
  device = stateManager->GetDevice();
  charCapacity = nChars;
  vertexCapacity = 4 * nChars;
  indexCapacity = 6 * nChars;
  vertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
      vertexCapacity * sizeof(TextVertex), kFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
      "CachedText");
  indexBuffer = CIndexBufferManager::Instance()->CreateBuffer(indexCapacity * sizeof(WORD), D3DFMT_INDEX16,
                                                              D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "CachedText");
  // 16-bit indices reach 65535: past 16384 characters they wrap, which Flush meets by drawing
  // in batches of that many quads.
  WORD* pIndices = static_cast<WORD*>(indexBuffer->Lock(true));
  for (uint32_t k = 0; k < nChars; ++k) {
    const WORD base = static_cast<WORD>(4 * k);
    WORD* q = pIndices + 6 * k;
    // Two triangles sharing the diagonal from corner 0 to corner 2: quad 1 gets 4, 5, 6 and 6, 7,
    // 4. BuildVertices has to write the corners in the matching order: top left, top right, bottom
    // right, bottom left.
    q[0] = base, q[1] = base + 1, q[2] = base + 2, q[3] = base + 2, q[4] = base + 3, q[5] = base;
  }
}

void CachedText::BuildVertices() {
  // Reset first, so that an early return leaves Flush nothing to draw.
  quadCount = 0;
  if (!vertexBuffer || !font || font->glyphs.size() != 256) return;
  TextVertex* v = static_cast<TextVertex*>(vertexBuffer->Lock(true));
  uint32_t quad = 0;
  for (const TextItem& item : items) {
    const D3DCOLOR colour = ColourToARGB(item.colour[0], item.colour[1], item.colour[2], item.colour[3]);
    const float s = item.scale;
    float pen = 0.f;
    // -1 means that no glyph has been placed in this item yet, so kerning never reaches across
    // items. Characters without a glyph do not change it.
    int previous = -1;
    for (char ch : item.text) {
      const uint8_t c = static_cast<uint8_t>(ch);
      const FontGlyph& g = font->glyphs[c];
      if (!g.valid) continue;
      // The queue may have been changed by hand: never write past the buffer.
      if (quad == charCapacity) break;
      float kern = 0.f;
      if (previous >= 0) {
        const auto& pairs = font->glyphs[previous].kerning;
        auto it = pairs.find(static_cast<int8_t>(c));
        if (it != pairs.end()) kern = static_cast<float>(it->second);
      }
      // The pen is kept unscaled and scaled only here. With x 100.5, pen 10, offset 1, kerning -2
      // and scale 2, the left edge is 100.5 + 9 * 2 = 118.5.
      const float left = item.x + (pen + g.xOffset + kern) * s, top = item.y + g.yOffset * s;
      const float right = left + g.width * s, bottom = top + g.height * s;
      TextVertex* q = v + 4 * quad;
      q[0] = {left, top, 0.f, 1.f, colour, g.texCoords[0].x, g.texCoords[0].y};
      q[1] = {right, top, 0.f, 1.f, colour, g.texCoords[1].x, g.texCoords[1].y};
      q[2] = {right, bottom, 0.f, 1.f, colour, g.texCoords[2].x, g.texCoords[2].y};
      q[3] = {left, bottom, 0.f, 1.f, colour, g.texCoords[3].x, g.texCoords[3].y};
      ++quad;
      // Kerning moved this glyph, so it must move the following ones too: -2 with an advance of 8
      // takes the pen from 10 to 16.
      pen += kern + g.xAdvance;
      previous = c;
    }
  }
  quadCount = quad;
}

void CachedText::Flush() {
  if (queuedChars == 0) return;
  CStateManager* pCache = CStateManager::Instance();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  if (!pDevice) return;
  if (!built) {
    // The spare room lets a somewhat longer queue reuse the buffers: 10 characters allocate space
    // for 1010.
    if (!vertexBuffer || charCapacity < queuedChars) AllocateBuffers(queuedChars + kSpareChars);
    BuildVertices();
    built = true;
  }
  // Queued text may yield no quads, for instance when none of its characters has a glyph.
  if (quadCount == 0) return;

  pCache->PushStates();
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  pCache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  const DWORD filter = linearFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  pCache->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  pCache->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  pCache->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    pCache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pCache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  pCache->SetRenderState(D3DRS_LIGHTING, FALSE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // What the last material may have left: the text must neither be tested away nor culled.
  pCache->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  // With the GREATER test, a reference of 0 drops only fully transparent pixels, which the
  // blending would leave without effect anyway.
  pCache->SetRenderState(D3DRS_ALPHAREF, 0);
  pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Without depth testing, the order of the queue decides: later items cover earlier ones.
  pCache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);

  pDevice->SetTexture(0, font ? font->texture : nullptr);
  pDevice->SetTexture(1, nullptr);
  pDevice->SetTexture(2, nullptr);
  vertexBuffer->Update();
  indexBuffer->Update();
  // If either device buffer is null the draw is skipped, but the state level is still popped
  // below.
  if (vertexBuffer->GetDeviceBuffer() && indexBuffer->GetDeviceBuffer()) {
    pDevice->SetStreamSource(0, vertexBuffer->GetDeviceBuffer(), vertexBuffer->GetOffset(), sizeof(TextVertex));
    pDevice->SetIndices(indexBuffer->GetDeviceBuffer());
    pDevice->SetFVF(kFVF);
    pDevice->SetVertexShader(nullptr);
    pDevice->SetPixelShader(nullptr);
    // Every batch reuses the first batch's indices, moved on to its quads by the base vertex.
    for (uint32_t first = 0; first < quadCount; first += kQuadsPerDraw) {
      // 20000 quads make one batch of 16384 and one of 3616; the second starts at base vertex
      // 65536, which a 16-bit index could not reach.
      const uint32_t n = std::min(kQuadsPerDraw, quadCount - first);
      // The start is counted in indices, so the byte offset is halved; SetStreamSource above takes
      // its offset in bytes.
      pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<INT>(4 * first), 0, 4 * n,
                                    indexBuffer->GetOffset() / 2, 2 * n);
    }
  }
  pCache->PopStates();
}
