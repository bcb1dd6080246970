// Bitmap fonts and cached text on the recording back end: the loader's checks, glyph and
// kerning tables, measuring, queueing, buffer growth, the draw and the states around it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "../d3dapp/RecordingDevice.h"
#include "D3DApplication/BufferManager.h"
#include "FontImage.h"
#include "Graphics/Font.h"
#include "Platform/CodePages.h"
#include "Platform/D3D9Testing.h"
#include "Platform/D3DX9Shader.h"
#include "TestRoot.h"

namespace {

using fonttest::Image;

// 'A' and 'V' with the kerning pair of the edge case, and a space.
Image AvImage() {
  Image im;
  // Fields run code, x and y offset, cell x and y, width, height, advance. The advances are far
  // larger than the 5-wide cells, so a width taken from the cells instead of the advances would
  // show. The space has an advance of 9 but an empty cell.
  im.glyphs = {{'A', 1, 2, 0, 0, 5, 6, 26}, {'V', 0, 2, 6, 0, 5, 6, 24}, {' ', 0, 0, 12, 0, 0, 0, 9}};
  im.kerning = {{'A', 'V', -2}};
  return im;
}

// Tests load an image built in memory into the font, draw through it, and read the calls back from
// the device's log. The font and the shared buffer managers hold device objects, so they are let
// go before the base fixture's TearDown, which runs last. The code page is set outside the
// fixture's own members, so it goes back to 1252 for the tests that follow.
struct Fonts : RecordingDevice {
  void TearDown() override {
    font.Release();
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    platform::SetAnsiCodePage(1252);
    RecordingDevice::TearDown();
  }
  bool Load(const std::vector<uint8_t>& bytes) { return font.LoadFromMemory(bytes.data(), bytes.size()); }
  // Copies the indexed draws out of the device's log in the order they were made. It counts from
  // the last ClearRecordedCalls, so a test that draws in rounds has to clear the log in between.
  std::vector<platform::RecordedCall> Draws() {
    std::vector<platform::RecordedCall> draws;
    for (const auto& c : *platform::RecordedCalls(device))
      if (c.kind == platform::RecordedCall::DrawIndexed) draws.push_back(c);
    return draws;
  }
  Font font;
};

TEST_F(Fonts, AGoodImageFillsGlyphsKerningAndTexture) {
  ASSERT_TRUE(Load(AvImage().Bytes()));
  ASSERT_EQ(font.glyphs.size(), 256u);
  ASSERT_NE(font.texture, nullptr);
  EXPECT_EQ(font.lineHeight, 20);
  const FontGlyph& v = font.glyphs['V'];
  EXPECT_TRUE(v.valid);
  EXPECT_FALSE(font.glyphs['B'].valid);
  // Corners go clockwise from the top left, in parts of the 16-texel texture: the cell of V starts
  // at x = 6 and is 5 wide, so its right edge is at 11.
  EXPECT_FLOAT_EQ(v.texCoords[0].x, 6.f / 16);
  EXPECT_FLOAT_EQ(v.texCoords[0].y, 0.f);
  EXPECT_FLOAT_EQ(v.texCoords[1].x, 11.f / 16);
  EXPECT_FLOAT_EQ(v.texCoords[1].y, 0.f);
  EXPECT_FLOAT_EQ(v.texCoords[2].x, 11.f / 16);
  EXPECT_FLOAT_EQ(v.texCoords[2].y, 6.f / 16);
  EXPECT_FLOAT_EQ(v.texCoords[3].x, 6.f / 16);
  EXPECT_FLOAT_EQ(v.texCoords[3].y, 6.f / 16);
  EXPECT_FLOAT_EQ(v.uSize, 5.f / 16);
  EXPECT_EQ(v.xAdvance, 24.f);
  EXPECT_EQ(v.yOffset, 2.f);
  // The pair is held twice: in the font's list, and in the first glyph's map under the second
  // character.
  ASSERT_EQ(font.kerningPairs.size(), 1u);
  EXPECT_EQ(font.glyphs['A'].kerning.at('V'), -2);
}

// Each image is refused and leaves the font exactly as the good load made it.
TEST_F(Fonts, RefusedImagesLeaveTheFontAsItWas) {
  ASSERT_TRUE(Load(AvImage().Bytes()));
  IDirect3DTexture9* texture = font.texture;
  // This image differs from the loaded one in line height and glyph, so a loader that wrote
  // anything before finishing its checks would leave 99 or a valid Z behind.
  Image one = AvImage();
  one.glyphs = {{'Z', 0, 0, 0, 0, 1, 1, 7}};
  one.lineHeight = 99;
  const std::vector<uint8_t> good = one.Bytes();
  auto truncated = [](std::vector<uint8_t> b, size_t n) { b.resize(b.size() - n); return b; };
  auto magic = good;
  magic[3] = '1';
  // The good image is 32 bytes of header, one 32-byte glyph, one 8-byte kerning record and the
  // TGA. In 32 bits, 0x20000000 kerning records of 8 bytes multiply to exactly 0 and 0x7FFFFFFF
  // glyphs of 32 bytes to -32, so sizes worked out that way could pass a bounds check. The last
  // case keeps 40 bytes: the header and a quarter of the glyph record.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 31)},
      {"wrong magic", magic},
      {"negative glyph count", one.Bytes(-1)},
      {"negative kerning count", one.Bytes({}, -3)},
      {"negative image length", one.Bytes({}, {}, -1)},
      {"glyph count whose records overflow 32 bits", one.Bytes(0x7FFFFFFF)},
      {"kerning count whose records overflow 32 bits", one.Bytes({}, 0x20000000)},
      {"image length to the end of the 32-bit range", one.Bytes({}, {}, 0x7FFFFFFF)},
      {"image one byte past the data", truncated(good, 1)},
      {"records past the data", truncated(good, good.size() - 40)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Load(c.bytes)) << c.what;
    EXPECT_EQ(font.lineHeight, 20) << c.what;
    EXPECT_TRUE(font.glyphs['A'].valid) << c.what;
    EXPECT_FALSE(font.glyphs['Z'].valid) << c.what;
    EXPECT_EQ(font.kerningPairs.size(), 1u) << c.what;
    // The same pointer, not just some texture: a refused image must not have replaced it.
    EXPECT_EQ(font.texture, texture) << c.what;
  }
  EXPECT_FALSE(font.LoadFromMemory(nullptr, 100));
  // Exactly filled data is fine.
  EXPECT_TRUE(Load(good));
  // A good load replaces the whole table, so glyphs of the earlier font do not linger.
  EXPECT_TRUE(font.glyphs['Z'].valid);
  EXPECT_FALSE(font.glyphs['A'].valid);
}

TEST_F(Fonts, AnImageD3DXCannotReadKeepsTheGlyphsWithoutATexture) {
  Image im = AvImage();
  // Bytes() writes the length from the vector, so the header agrees with these 40 bytes and the
  // size checks pass. Only making the texture fails, which is why the glyphs are already in place
  // although the load returns false.
  im.texture = std::vector<uint8_t>(40, 7);
  EXPECT_FALSE(Load(im.Bytes()));
  EXPECT_TRUE(font.glyphs['A'].valid);
  EXPECT_EQ(font.texture, nullptr);
}

TEST_F(Fonts, ByteCodesTakeTheFirstByteOnly) {
  Image im;
  // 0xDEAD0020 keeps its low byte, 0x20 = 32, which is the first one in the little-endian file.
  // 0xE9 is above 127 and has to index the table as 233, not as a negative char.
  im.glyphs = {{0xDEAD0020u, 0, 0, 0, 0, 2, 2, 11}, {0x000000E9u, 0, 0, 4, 0, 2, 2, 12}};
  ASSERT_TRUE(Load(im.Bytes()));
  EXPECT_TRUE(font.glyphs[32].valid);
  EXPECT_EQ(font.glyphs[32].xAdvance, 11.f);
  EXPECT_TRUE(font.glyphs[0xE9].valid);
}

// UTF-16 glyph codes and kerning characters become bytes of the ANSI code page in force.
TEST_F(Fonts, Utf16CodesConvertThroughTheAnsiCodePage) {
  Image im;
  // With '1' the low 16 bits of the code field are a UTF-16 unit, so 0xFF0041 below still gives
  // 'A'.
  im.encoding = '1';
  im.glyphs = {{0x0416, 0, 0, 0, 0, 2, 2, 20},   // Ж
               {0x0410, 0, 0, 4, 0, 2, 2, 21},   // А
               {0x20AC, 0, 0, 8, 0, 2, 2, 22},   // €
               {0xFF0041, 0, 0, 12, 0, 2, 2, 23}};  // 'A' with garbage above the code unit
  im.kerning = {{0x0410, 0x0416, -3}};
  // Page 1252 has no Cyrillic, so both letters turn into '?' there and the pair becomes '?' kerned
  // against itself. The euro sign exists in both pages, at different bytes.
  struct Case {
    UINT codePage;
    uint8_t zhe, a, euro;
  } cases[] = {{1251, 0xC6, 0xC0, 0x88}, {1252, '?', '?', 0x80}};
  for (const Case& c : cases) {
    // The page has to be set before the load, since the glyph table is filled with the converted
    // bytes then.
    ASSERT_TRUE(platform::SetAnsiCodePage(c.codePage));
    ASSERT_TRUE(Load(im.Bytes())) << c.codePage;
    EXPECT_TRUE(font.glyphs[c.euro].valid) << c.codePage;
    EXPECT_EQ(font.glyphs[c.euro].xAdvance, 22.f) << c.codePage;
    EXPECT_TRUE(font.glyphs['A'].valid) << c.codePage;
    EXPECT_TRUE(font.glyphs[c.zhe].valid) << c.codePage;
    // Kerning maps are keyed by signed char while glyphs are indexed by unsigned byte: 0xC6 is
    // glyph 198 but key -58. A lookup without the cast would miss.
    EXPECT_EQ(font.glyphs[c.a].kerning.at(static_cast<int8_t>(c.zhe)), -3) << c.codePage;
  }
  // The kerning characters convert whatever the encoding digit says.
  Image bytes = im;
  bytes.encoding = '0';
  // The glyph codes are now the 1251 bytes themselves, while the kerning record still holds 0x0410
  // and 0x0416, so the pair is found only if those are converted.
  bytes.glyphs = {{0xC0, 0, 0, 0, 0, 2, 2, 20}, {0xC6, 0, 0, 4, 0, 2, 2, 20}};
  ASSERT_TRUE(platform::SetAnsiCodePage(1251));
  ASSERT_TRUE(Load(bytes.Bytes()));
  EXPECT_EQ(font.glyphs[0xC0].kerning.at(static_cast<int8_t>(0xC6)), -3);
}

TEST_F(Fonts, MeasuringAddsAdvancesAndKerningOfGlyphsOnly) {
  ASSERT_TRUE(Load(AvImage().Bytes()));
  // AV is 26 - 2 + 24 = 48, and scale 2 doubles the kern as well. VA has no pair, so 24 + 26 = 50.
  // The space in "A V" adds its 9 and parts the pair: 26 + 9 + 24 = 59.
  struct Case {
    const char* text;
    float scale, width;
  } cases[] = {
      {"AV", 1.f, 48.f},     {"AV", 2.f, 96.f},     {"VA", 1.f, 50.f},  {"A V", 1.f, 59.f},
      {"AxV", 1.f, 50.f},  // x has no glyph, and the kern looks at the very next character only
      {"", 1.f, 0.f},        {"\xFF\x01", 1.f, 0.f},
  };
  for (const Case& c : cases) EXPECT_EQ(font.text.MeasureText(c.text, c.scale), c.width) << c.text;
}

TEST_F(Fonts, AddTextSnapsToPixelCentresAndCountsCharacters) {
  ASSERT_TRUE(Load(AvImage().Bytes()));
  CachedText& t = font.text;
  const D3DXCOLOR white(1, 1, 1, 1);
  EXPECT_EQ(t.AddText("AV", D3DXVECTOR2(10.7f, 20.2f), white, 1.f), 48.f);
  // Snapping takes the floor and adds a half, so -0.3 goes to -0.5. Truncating towards zero would
  // give 0.5, one pixel too far right.
  EXPECT_EQ(t.AddText("A", D3DXVECTOR2(-0.3f, 3.f), white, 1.f), 26.f);
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(t.items[0].x, 10.5f);
  EXPECT_EQ(t.items[0].y, 20.5f);
  EXPECT_EQ(t.items[1].x, -0.5f);
  EXPECT_EQ(t.items[1].y, 3.5f);
  EXPECT_EQ(t.queuedChars, 3u);
  EXPECT_FALSE(t.built);
  // Aligned: the point lies at the fraction of width and line height (20).
  struct Case {
    float ax, ay, x, y;
  } cases[] = {{0, 0, 100.5f, 50.5f}, {0.5f, 0.5f, 76.5f, 40.5f}, {1, 1, 52.5f, 30.5f}};
  for (const Case& c : cases) {
    // Empties the queue so that items[0] is the text of this case.
    t.Clear();
    EXPECT_EQ(t.AddTextAligned("AV", D3DXVECTOR2(100, 50), D3DXVECTOR2(c.ax, c.ay), white, 1.f), 48.f);
    EXPECT_EQ(t.items[0].x, c.x) << c.ax;
    EXPECT_EQ(t.items[0].y, c.y) << c.ay;
  }
}

TEST_F(Fonts, BuiltQuadsCarryPositionsKerningColourAndTexCoords) {
  ASSERT_TRUE(Load(AvImage().Bytes()));
  CachedText& t = font.text;
  // The colour parts lie outside 0 to 1 on purpose: -1 has to clamp to 0 and 2 to 255. The x gives
  // no quad, yet V is still kerned against A, the last glyph that was built.
  t.AddText("AxV", D3DXVECTOR2(10, 20), D3DXCOLOR(1.f, 0.5f, -1.f, 2.f), 2.f);
  t.Flush();
  ASSERT_EQ(t.quadCount, 2u);
  const TextVertex* v = static_cast<const TextVertex*>(t.vertexBuffer->Lock(false));
  // A: left = 10.5 + 1 x 2; V: pen 26, kern -2 from A across the skipped x, offset 0.
  const float aLeft = 12.5f, vLeft = 10.5f + (26 - 2) * 2;
  // Top edge: 20.5 + 2 x 2 = 24.5. The cells are 5 x 6, so at scale 2 each quad is 10 wide and 12
  // high, its corners clockwise from the top left.
  const float expected[8][4] = {{aLeft, 24.5f, 0, 0},           {aLeft + 10, 24.5f, 5.f / 16, 0},
                                {aLeft + 10, 36.5f, 5.f / 16, 6.f / 16}, {aLeft, 36.5f, 0, 6.f / 16},
                                {vLeft, 24.5f, 6.f / 16, 0},    {vLeft + 10, 24.5f, 11.f / 16, 0},
                                {vLeft + 10, 36.5f, 11.f / 16, 6.f / 16}, {vLeft, 36.5f, 6.f / 16, 6.f / 16}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, expected[i][1]) << i;
    EXPECT_FLOAT_EQ(v[i].u, expected[i][2]) << i;
    EXPECT_FLOAT_EQ(v[i].v, expected[i][3]) << i;
    EXPECT_EQ(v[i].z, 0.f);
    EXPECT_EQ(v[i].rhw, 1.f);
    EXPECT_EQ(v[i].colour, 0xFFFF8000u) << i;  // 0.5 x 255 + 0.5 truncates to 128
  }
  const WORD* idx = static_cast<const WORD*>(t.indexBuffer->Lock(false));
  // Each quad is two triangles sharing the diagonal from corner 0 to corner 2, and the second
  // quad's indices are the first's plus 4.
  EXPECT_THAT(std::vector<WORD>(idx, idx + 12), ::testing::ElementsAre(0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4));
}

TEST_F(Fonts, ALongQueueGrowsTheBuffersToItsLengthAndAThousandMore) {
  ASSERT_TRUE(Load(AvImage().Bytes()));
  CachedText& t = font.text;
  // Starts with room for 1000 characters, so the 2500 queued next cannot fit and Flush has to
  // allocate.
  t.AllocateBuffers(1000);
  auto small = t.vertexBuffer;
  t.AddText(std::string(2500, 'A'), D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.f);
  t.Flush();
  // 2500 + 1000 = 3500 characters, each with 4 vertices of 28 bytes (112) and 6 indices of 2 bytes
  // (12).
  EXPECT_EQ(t.charCapacity, 3500u);
  EXPECT_EQ(t.vertexCapacity, 14000u);
  EXPECT_EQ(t.indexCapacity, 21000u);
  EXPECT_NE(t.vertexBuffer, small);
  EXPECT_EQ(t.vertexBuffer->GetSize(), 3500u * 112);
  EXPECT_EQ(t.indexBuffer->GetSize(), 3500u * 12);
  EXPECT_EQ(t.quadCount, 2500u);
  // A queue that fits keeps the buffers.
  auto big = t.vertexBuffer;
  t.Clear();
  t.AddText("AV", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.f);
  t.Flush();
  EXPECT_EQ(t.vertexBuffer, big);
}

TEST_F(Fonts, TextsAddedAfterAFlushWaitUntilBuiltIsCleared) {
  ASSERT_TRUE(Load(AvImage().Bytes()));
  CachedText& t = font.text;
  const D3DXCOLOR white(1, 1, 1, 1);
  t.AddText("AV", D3DXVECTOR2(0, 0), white, 1.f);
  t.Flush();
  t.AddText("AAA", D3DXVECTOR2(0, 30), white, 1.f);
  // The buffers still count as built, so this flush draws the old two quads again and the new text
  // is not seen yet.
  t.Flush();
  t.built = false;
  t.Flush();
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 3u);
  // Counts are triangles: 2 quads give 4, and after the rebuild all 5 queued glyphs give 10
  // triangles on 20 vertices.
  EXPECT_EQ(draws[0].count, 4u);
  EXPECT_EQ(draws[1].count, 4u);
  EXPECT_EQ(draws[2].count, 10u);
  EXPECT_EQ(draws[2].numVertices, 20u);
  // Nothing is drawn for an empty queue or one without glyphs.
  t.Clear();
  t.Flush();
  t.AddText("xyz", D3DXVECTOR2(0, 0), white, 1.f);
  t.Flush();
  EXPECT_EQ(Draws().size(), 3u);
}

// A material may leave any of these; the text sets what it needs and puts every one back.
TEST_F(Fonts, FlushSetsItsStatesInASaveFrameAndRestoresThem) {
  ASSERT_TRUE(Load(AvImage().Bytes()));
  cache->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_LESS);
  cache->SetRenderState(D3DRS_ALPHAREF, 255);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  cache->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  cache->SetRenderState(D3DRS_LIGHTING, TRUE);
  cache->SetRenderState(D3DRS_FOGENABLE, TRUE);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  cache->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
  for (bool linear : {true, false}) {
    // Leaves only this round's draw in the log. The second round starts from the states the first
    // one put back.
    platform::ClearRecordedCalls(device);
    font.text.Clear();
    font.text.linearFiltering = linear;
    font.text.AddText("AV", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.f);
    font.text.Flush();
    auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto& s = draws[0].state;
    EXPECT_EQ(s.render[D3DRS_ALPHAFUNC], DWORD(D3DCMP_GREATER));
    EXPECT_EQ(s.render[D3DRS_ALPHAREF], 0u);
    EXPECT_EQ(s.render[D3DRS_CULLMODE], DWORD(D3DCULL_NONE));
    EXPECT_EQ(s.render[D3DRS_ZENABLE], DWORD(D3DZB_FALSE));
    EXPECT_EQ(s.render[D3DRS_ZWRITEENABLE], 0u);
    EXPECT_EQ(s.render[D3DRS_LIGHTING], 0u);
    EXPECT_EQ(s.render[D3DRS_FOGENABLE], 0u);
    EXPECT_EQ(s.render[D3DRS_ALPHATESTENABLE], 1u);
    EXPECT_EQ(s.render[D3DRS_ALPHABLENDENABLE], 1u);
    EXPECT_EQ(s.render[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(s.render[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(s.stage[0][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(s.stage[0][D3DTSS_ALPHAARG2], DWORD(D3DTA_DIFFUSE));
    // The stage was left on MODULATE above; if it stayed on, it would go on changing the text's
    // colour after stage 0.
    EXPECT_EQ(s.stage[1][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE));
    const DWORD filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    EXPECT_EQ(s.sampler[0][D3DSAMP_MINFILTER], filter);
    EXPECT_EQ(s.sampler[0][D3DSAMP_MAGFILTER], filter);
    EXPECT_EQ(s.sampler[0][D3DSAMP_MIPFILTER], filter);
    EXPECT_EQ(s.fvf, CachedText::kFVF);
    EXPECT_EQ(draws[0].textures[0], font.texture);
    EXPECT_EQ(draws[0].vertexShader, nullptr);
    EXPECT_EQ(draws[0].pixelShader, nullptr);
    // Four position floats, a 4-byte colour and two texture coordinates: 16 + 4 + 8 = 28.
    EXPECT_EQ(draws[0].streams[0].stride, 28u);
    // The index buffer can begin part way into the device's buffer, so the draw's start is its
    // byte offset in 16-bit indices.
    EXPECT_EQ(draws[0].start, font.text.indexBuffer->GetOffset() / 2);
  }
  EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHAFUNC), DWORD(D3DCMP_LESS));
  EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHAREF), 255u);
  EXPECT_EQ(cache->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CW));
  EXPECT_EQ(cache->GetRenderState(D3DRS_ZWRITEENABLE), 1u);
  // Asks the device as well, since a cache that put back only its own copy would pass the checks
  // above.
  EXPECT_EQ(DeviceRS(D3DRS_ALPHAFUNC), DWORD(D3DCMP_LESS));
  EXPECT_EQ(cache->GetTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
  EXPECT_EQ(cache->GetSamplerState(0, D3DSAMP_MINFILTER), DWORD(D3DTEXF_ANISOTROPIC));
}

TEST_F(Fonts, DrawRectDrawsTwoTrianglesOfItsColourWithoutTexturesOrShaders) {
  cache->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  // A pixel shader an effect pass left bound would colour the rectangle its own way.
  const char kShader[] = "ps_1_1\nmov r0, v0\n";
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  ASSERT_EQ(D3DXAssembleShader(kShader, sizeof kShader - 1, nullptr, nullptr, 0, &code, &errors), D3D_OK);
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
  code->Release();
  // Set on the device directly, so the state cache has not been told of this shader and DrawRect
  // has to unbind it all the same.
  device->SetPixelShader(shader);
  Font::DrawRect(3, 4, 13, 24, 0.f, 1.f, 0.5f, 0.25f);
  shader->Release();
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].pixelShader, nullptr);
  EXPECT_EQ(draws[0].vertexShader, nullptr);
  EXPECT_EQ(draws[0].count, 2u);
  EXPECT_EQ(draws[0].numVertices, 4u);
  EXPECT_EQ(draws[0].state.fvf, DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
  EXPECT_EQ(draws[0].state.render[D3DRS_ZENABLE], DWORD(D3DZB_FALSE));
  EXPECT_EQ(draws[0].state.render[D3DRS_ALPHATESTENABLE], 0u);
  EXPECT_EQ(draws[0].state.stage[0][D3DTSS_COLORARG1], DWORD(D3DTA_DIFFUSE));
  EXPECT_EQ(draws[0].textures[0], nullptr);
  // Four position floats and a colour, with no texture coordinates: 16 + 4 = 20.
  EXPECT_EQ(draws[0].streams[0].stride, 20u);
  EXPECT_EQ(cache->GetRenderState(D3DRS_ZENABLE), DWORD(D3DZB_TRUE));
}

// A fixture file, named as the renderer names it, in a fresh current directory.
struct FontFiles : Fonts {
  void SetUp() override {
    Fonts::SetUp();
    previous = std::filesystem::current_path();
    std::filesystem::current_path(fbtest::FreshDir("fonts_cwd"));
  }
  void TearDown() override {
    // Goes back before the base teardown, so that later tests do not run in this test's directory.
    std::filesystem::current_path(previous);
    Fonts::TearDown();
  }
  static void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when the caller loads it.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::filesystem::path previous;
};

TEST_F(FontFiles, FilesAreFoundWhateverTheirCase) {
  // Fails while the directory is empty, which shows that the later success comes from the file
  // written here.
  EXPECT_FALSE(font.LoadFromFile("NewFont.fnt"));
  Write("newfont.fnt", AvImage().Bytes());
  EXPECT_TRUE(font.LoadFromFile("NewFont.fnt"));
  EXPECT_TRUE(font.glyphs['A'].valid);
  // This file is found, but its three bytes are shorter than the 32-byte header.
  Write("smallfont.fnt", {'f', 'n', 't'});
  EXPECT_FALSE(font.LoadFromFile("SmallFont.fnt"));
}

TEST_F(Fonts, ResourcesGiveWhatTheirParseGave) {
  EXPECT_TRUE(font.LoadFromResource("newfont.fnt"));
  EXPECT_EQ(font.lineHeight, 43);
  EXPECT_FALSE(font.LoadFromResource("broken.fnt"));
  EXPECT_FALSE(font.LoadFromResource("missing.fnt"));
  // The failed loads left the first resource's font in place.
  EXPECT_EQ(font.lineHeight, 43);
}

// Random damage to a font that ends exactly at a page the process may not read: any read past
// the data ends the test program.
TEST_F(Fonts, DamagedImagesNeverReadPastTheirData) {
  Image im = AvImage();
  const std::vector<uint8_t> good = im.Bytes();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Whole pages with at least one byte to spare, even if the image filled its pages exactly. One
  // more page is mapped behind them and closed to all access.
  const size_t span = (good.size() / page + 1) * page;
  auto* base = static_cast<uint8_t*>(mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
  // A fixed seed, so every run damages the images in the same way and a failure can be repeated.
  std::mt19937 random(26);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k) {
      // Odd rounds hit only the 32-byte header, where the counts and lengths are; even rounds hit
      // any byte.
      const size_t at = random() % (round % 2 ? 32 : bytes.size());
      bytes[at] = static_cast<uint8_t>(random());
    }
    // Every third round also cuts the data, to anything from nothing up to its full length.
    if (round % 3 == 0) bytes.resize(random() % (bytes.size() + 1));
    // Puts the last byte right against the closed page. With empty data p is the closed page
    // itself, so not even one byte may be read.
    uint8_t* p = base + span - bytes.size();
    std::copy(bytes.begin(), bytes.end(), p);
    if (font.LoadFromMemory(p, bytes.size())) {
      ++accepted;
      EXPECT_EQ(font.glyphs.size(), 256u);
    }
  }
  munmap(base, span + page);
  // Some damage has to get through, or the loop would have tried only the refusals and never the
  // reading of records and texture.
  EXPECT_GT(accepted, 0);
}

}  // namespace
