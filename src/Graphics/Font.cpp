/*
 * Turns a .fnt image into a table of 256 glyphs, a kerning list and one texture, fills plain
 * rectangles, and maintains the default font's list of information providers. File and resource
 * loads both end in LoadFromMemory, which proves that the counts fit the image, then replaces the
 * tables and last the texture. The texture and the rectangles need the device held by the
 * CStateManager singleton; a load without one still fills the tables but returns false.
 */
#include "Graphics/Font.h"

#include <algorithm>
#include <cstring>

#include "D3DApplication/StateManager.h"
#include "Graphics/ObjectInformation.h"
#include "Platform/CodePages.h"
#include "Platform/D3DX9Tex.h"
#include "Platform/Resources.h"
#include "Platform/Stdio.h"

namespace {

// Building the value byte by byte works at any alignment. The casts come before the shifts because
// a top byte of 0x80 or more would overflow a signed int; FE FF FF FF gives -2.
int32_t ReadInt32(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  int32_t s;
  std::memcpy(&s, &v, sizeof s);
  return s;
}

uint16_t ReadUInt16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// One byte of the ANSI code page for a UTF-16 code unit; 0 when it takes more than one.
uint8_t ToAnsiByte(uint16_t unit) {
  const WCHAR wide = static_cast<WCHAR>(unit);
  char bytes[8] = {};
  // A character that the code page lacks can come back as the system's default character with n ==
  // 1, so its glyph then shares that character's entry.
  int n = WideCharToMultiByte(CP_ACP, 0, &wide, 1, bytes, sizeof bytes, nullptr, nullptr);
  return n == 1 ? static_cast<uint8_t>(bytes[0]) : 0;
}

}  // namespace

// text is declared last, so the other members are already built when it receives this.
Font::Font() : text(this) {}

Font::~Font() {
  if (texture) texture->Release();
}

bool Font::LoadFromMemory(const void* pData, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(pData);
  // The length test must precede memcmp and the header reads, which touch the first 32 bytes
  // unchecked.
  if (!p || length < kHeaderSize || std::memcmp(p, "fnt0", 4) != 0) return false;
  const int32_t nLineHeight = ReadInt32(p + 8);
  const int32_t nTextureWidth = ReadInt32(p + 12);
  const int32_t nTextureHeight = ReadInt32(p + 16);
  const int32_t nImageLength = ReadInt32(p + 20);
  const int32_t nGlyphs = ReadInt32(p + 24);
  const int32_t nKerning = ReadInt32(p + 28);
  // Negative counts must go before the casts to unsigned below, where -1 would become 4294967295.
  if (nImageLength < 0 || nGlyphs < 0 || nKerning < 0) return false;
  // In 64 bits no count can overflow the sum.
  const uint64_t kerningStart = kHeaderSize + uint64_t(kGlyphRecordSize) * uint32_t(nGlyphs);
  // With 2 glyphs and 1 kerning record, kerning starts at 32 + 64 = 96 and the image at 104; a
  // 1000-byte texture image then needs a length of at least 1104. Extra bytes at the end are
  // accepted.
  const uint64_t imageStart = kerningStart + uint64_t(kKerningRecordSize) * uint32_t(nKerning);
  if (imageStart + uint32_t(nImageLength) > length) return false;

  const bool bWide = p[4] == '1';
  lineHeight = nLineHeight;
  glyphs.assign(256, FontGlyph());
  // Texture coordinates are scaled by the size in the header, not by that of the texture D3DX
  // creates later.
  const float fInvWidth = 1.f / static_cast<float>(nTextureWidth);
  const float fInvHeight = 1.f / static_cast<float>(nTextureHeight);
  for (int32_t i = 0; i < nGlyphs; ++i) {
    const uint8_t* r = p + kHeaderSize + size_t(i) * kGlyphRecordSize;
    // A uint8_t index cannot leave the 256 entries. Wide codes without a single-byte form all fall
    // on entry 0, and a later record for the same byte overwrites the earlier one.
    const uint8_t code = bWide ? ToAnsiByte(ReadUInt16(r)) : r[0];
    FontGlyph& g = glyphs[code];
    const float x = static_cast<float>(ReadInt32(r + 12)), y = static_cast<float>(ReadInt32(r + 16));
    g.width = static_cast<float>(ReadInt32(r + 20));
    g.height = static_cast<float>(ReadInt32(r + 24));
    // In a 256-pixel-wide texture, a cell 16 wide at x = 32 gets uSize 0.0625 and runs from u =
    // 0.125 to 0.1875.
    g.uSize = g.width * fInvWidth;
    g.vSize = g.height * fInvHeight;
    const float u = x * fInvWidth, v = y * fInvHeight;
    g.texCoords[0] = D3DXVECTOR2(u, v);
    g.texCoords[1] = D3DXVECTOR2(u + g.uSize, v);
    g.texCoords[2] = D3DXVECTOR2(u + g.uSize, v + g.vSize);
    g.texCoords[3] = D3DXVECTOR2(u, v + g.vSize);
    g.xOffset = static_cast<float>(ReadInt32(r + 4));
    g.yOffset = static_cast<float>(ReadInt32(r + 8));
    g.xAdvance = static_cast<float>(ReadInt32(r + 28));
    g.valid = true;
  }
  kerningPairs.clear();
  kerningPairs.reserve(static_cast<size_t>(nKerning));
  for (int32_t i = 0; i < nKerning; ++i) {
    const uint8_t* r = p + kerningStart + size_t(i) * kKerningRecordSize;
    FontKerningPair pair{ReadUInt16(r), ReadUInt16(r + 2), ReadInt32(r + 4)};
    kerningPairs.push_back(pair);
    // The key is the second character's byte taken as signed, so 0xE9 is stored under -23 and a
    // lookup must cast the same way. A repeated pair keeps its last amount here, while
    // kerningPairs holds both records.
    glyphs[ToAnsiByte(pair.first)].kerning[static_cast<int8_t>(ToAnsiByte(pair.second))] = pair.amount;
  }

  if (texture) texture->Release();
  // Cleared before the device check, so that returning early leaves no released pointer for the
  // destructor to release again.
  texture = nullptr;
  CStateManager* pCache = CStateManager::Instance();
  if (!pCache->GetDevice()) return false;
  // One mip level is made. In the managed pool Direct3D keeps its own copy, so the texture
  // survives a device reset.
  HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
      pCache->GetDevice(), p + imageStart, static_cast<UINT>(nImageLength), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
      D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0, nullptr,
      nullptr, &texture);
  if (FAILED(hr)) {
    texture = nullptr;
    return false;
  }
  pCache->CountLoadedTexture(CStateManager::GetTextureMemorySize(texture));
  return true;
}

bool Font::LoadFromFile(const char* pPath) {
  std::FILE* f = std::fopen(pPath, "rb");
  if (!f) return false;
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it must be asked before fclose.
  const bool bError = std::ferror(f) != 0;
  std::fclose(f);
  if (bError) return false;
  return LoadFromMemory(data.data(), data.size());
}

bool Font::LoadFromResource(const char* pName) {
  HRSRC hInfo = FindResourceA(nullptr, pName, RT_RCDATA);
  if (!hInfo) return false;
  HGLOBAL hData = LoadResource(nullptr, hInfo);
  if (!hData) return false;
  const void* pData = LockResource(hData);
  // A resource that is found but does not parse is no font: the caller hears false.
  const bool bLoaded = pData && LoadFromMemory(pData, SizeofResource(nullptr, hInfo));
  // Freed only after the parse, because pData points into the resource.
  FreeResource(hData);
  return bLoaded;
}

// Leaves glyphs with no entries rather than 256, so code that indexes by character must check for
// that first. lineHeight and text keep their contents.
void Font::Release() {
  if (texture) texture->Release();
  texture = nullptr;
  kerningPairs.clear();
  glyphs.clear();
}

void Font::DrawRect(int left, int top, int right, int bottom, float r, float g, float b, float a) {
  CStateManager* pCache = CStateManager::Instance();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  if (!pDevice) return;
  struct TRectVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
  };
  // The size is also the stream stride and must match kRectFVF: four floats and one 4-byte colour.
  static_assert(sizeof(TRectVertex) == 20);
  constexpr DWORD kRectFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
  // Made once, kept until the process ends.
  static std::shared_ptr<CManagedVertexBuffer> s_pVertices;
  static std::shared_ptr<CManagedIndexBuffer> s_pIndices;
  if (!s_pVertices) {
    s_pVertices = CVertexBufferManager::Instance()->CreateBuffer(4 * sizeof(TRectVertex), kRectFVF,
                                                                 D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                                 D3DPOOL_DEFAULT, false, "Font::DrawRect");
    s_pIndices = CIndexBufferManager::Instance()->CreateBuffer(6 * sizeof(WORD), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                               D3DPOOL_DEFAULT, false, "Font::DrawRect");
    // Vertices run top-left, top-right, bottom-left, bottom-right; the two triangles share the
    // diagonal from 1 to 2.
    static const WORD kIndices[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(s_pIndices->Lock(true), kIndices, sizeof kIndices);
  }
  const D3DCOLOR colour = ColourToARGB(r, g, b, a);
  const float fl = static_cast<float>(left), ft = static_cast<float>(top);
  const float fr = static_cast<float>(right), fb = static_cast<float>(bottom);
  TRectVertex* v = static_cast<TRectVertex*>(s_pVertices->Lock(true));
  v[0] = {fl, ft, 0.f, 1.f, colour};
  v[1] = {fr, ft, 0.f, 1.f, colour};
  v[2] = {fl, fb, 0.f, 1.f, colour};
  v[3] = {fr, fb, 0.f, 1.f, colour};

  pCache->PushStates();
  // Colour and alpha come from the vertices alone, so no texture is needed.
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    pCache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pCache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // A rectangle with left and right swapped reverses its winding and would vanish if culling
  // stayed on.
  pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  pCache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  pDevice->SetVertexShader(nullptr);
  // A pixel shader left bound by the last effect pass would colour the rectangle its own way.
  pDevice->SetPixelShader(nullptr);
  pDevice->SetFVF(kRectFVF);
  for (DWORD stage = 0; stage <= 2; ++stage) pDevice->SetTexture(stage, nullptr);
  s_pVertices->Update();
  s_pIndices->Update();
  if (s_pVertices->GetDeviceBuffer() && s_pIndices->GetDeviceBuffer()) {
    pDevice->SetStreamSource(0, s_pVertices->GetDeviceBuffer(), s_pVertices->GetOffset(), sizeof(TRectVertex));
    pDevice->SetIndices(s_pIndices->GetDeviceBuffer());
    // The start index counts 16-bit indices, so a byte offset of 12 becomes 6. The vertex offset
    // already went to SetStreamSource in bytes, hence base vertex 0.
    pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, s_pIndices->GetOffset() / 2, 2);
  }
  // Reached even when the draw is skipped, which keeps the push and pop paired.
  pCache->PopStates();
}

// Duplicates are not filtered: a provider added twice needs two removals.
void CDefaultFont::AddObjectInformation(CObjectInformation* pInfo) { objects.push_back(pInfo); }

void CDefaultFont::RemoveObjectInformation(CObjectInformation* pInfo) {
  const auto it = std::find(objects.begin(), objects.end(), pInfo);
  if (it == objects.end()) return;
  // Taken before the erase, which invalidates the iterator.
  const auto position = static_cast<int32_t>(it - objects.begin());
  objects.erase(it);
  // Nothing may point at a provider that is going: it is usually being destroyed.
  if (pInfo == selected) {
    selected = nullptr;
    pickIndex = -1;
  } else if (pickIndex == position) {
    pickIndex = -1;
  } else if (pickIndex > position) {
    // With pickIndex 3, removing position 1 moves the picked provider to 2.
    --pickIndex;
  }
}

CDefaultFont& GetDefaultFont() {
  // Never destroyed, so objects that outlive static destruction still find their list.
  static CDefaultFont* s_pDefault = [] {
    auto* pDefault = new CDefaultFont;
    // The result is ignored, so a missing file still yields a usable object with an empty glyph
    // table. This runs on the first call only, and nothing it calls may re-enter GetDefaultFont
    // while the static is being initialised.
    pDefault->font.LoadFromFile("NewFont.fnt");
    return pDefault;
  }();
  return *s_pDefault;
}
