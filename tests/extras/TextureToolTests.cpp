// Textures and surfaces filled on the CPU texel by texel, read back through LockRect.

#include "../graphics/TextureFixture.h"
#include "Extras/TextureTools.h"
#include "Graphics/Texels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

// A field of a texel as the platform lays it out: its lowest bit, width, and the value it takes
// ('r', 'g', 'b' of the triple, 'm' their mean as alpha).
struct FieldSpec {
  int shift, bits;
  char from;
};
struct FormatSpec {
  D3DFORMAT format;
  UINT bytes;
  std::vector<FieldSpec> fields;
};

// The X formats list 'm' as well, because their unused bits are expected to receive the mean just
// like alpha. In V8U8 and L6V5U5 the first component goes to the lowest field and the second to
// the next; V8U8 has no place for the third.
const FormatSpec kFormats[] = {
    {D3DFMT_R8G8B8, 3, {{0, 8, 'b'}, {8, 8, 'g'}, {16, 8, 'r'}}},
    {D3DFMT_A8R8G8B8, 4, {{0, 8, 'b'}, {8, 8, 'g'}, {16, 8, 'r'}, {24, 8, 'm'}}},
    {D3DFMT_X8R8G8B8, 4, {{0, 8, 'b'}, {8, 8, 'g'}, {16, 8, 'r'}, {24, 8, 'm'}}},
    {D3DFMT_R5G6B5, 2, {{0, 5, 'b'}, {5, 6, 'g'}, {11, 5, 'r'}}},
    {D3DFMT_X1R5G5B5, 2, {{0, 5, 'b'}, {5, 5, 'g'}, {10, 5, 'r'}, {15, 1, 'm'}}},
    {D3DFMT_A1R5G5B5, 2, {{0, 5, 'b'}, {5, 5, 'g'}, {10, 5, 'r'}, {15, 1, 'm'}}},
    {D3DFMT_A4R4G4B4, 2, {{0, 4, 'b'}, {4, 4, 'g'}, {8, 4, 'r'}, {12, 4, 'm'}}},
    {D3DFMT_X4R4G4B4, 2, {{0, 4, 'b'}, {4, 4, 'g'}, {8, 4, 'r'}, {12, 4, 'm'}}},
    {D3DFMT_A8R3G3B2, 2, {{0, 2, 'b'}, {2, 3, 'g'}, {5, 3, 'r'}, {8, 8, 'm'}}},
    {D3DFMT_V8U8, 2, {{0, 8, 'r'}, {8, 8, 'g'}}},
    {D3DFMT_L6V5U5, 2, {{0, 5, 'r'}, {5, 5, 'g'}, {10, 6, 'b'}}},
};

UINT BytesOf(D3DFORMAT format) {
  // A format outside the table gives 0, which would make Texel copy nothing, so callers must pass
  // one that is listed.
  for (const FormatSpec& f : kFormats)
    if (f.format == format) return f.bytes;
  return 0;
}

// trunc(v x max) in the field's bits: values outside 0..1 wrap, negative ones as two's complement.
std::uint32_t Expected(const FormatSpec& f, const D3DXVECTOR3& c, std::uint32_t before = 0) {
  // Bits that no field covers keep their value from before; the fields then replace their own bits
  // one at a time.
  std::uint32_t texel = before;
  for (const FieldSpec& field : f.fields) {
    // The factor 0.33333334f matters: three times it rounds to exactly 1 in float, so white
    // reaches full alpha, even in a one-bit field where anything below 1 truncates to 0.
    const float mean = (c.x + c.y + c.z) * 0.33333334f;
    const float v = field.from == 'r' ? c.x : field.from == 'g' ? c.y : field.from == 'b' ? c.z : mean;
    const std::uint32_t max = (1u << field.bits) - 1;
    // The detour through a signed 64-bit integer is needed because converting a negative float
    // straight to unsigned is undefined. For an 8-bit field -0.2 x 255 = -51, which masks to 0xCD.
    const auto value = static_cast<std::uint32_t>(static_cast<std::int64_t>(v * float(max)));
    texel = (texel & ~(max << field.shift)) | ((value & max) << field.shift);
  }
  return texel;
}

// Out-of-range values on purpose: they must wrap, not clamp.
D3DXVECTOR3 Colour(UINT level, UINT x, UINT y) {
  // Red depends on x alone, green on y and blue on the level, so swapped coordinates or a wrong
  // level change the texel. Column 0 gives red -0.2 and row 3 gives green 1.5.
  return D3DXVECTOR3(0.4f * float(x) - 0.2f, 0.5f * float(y), 0.1f + 0.25f * float(level));
}

// Holds the textures a test makes and the raw access used to prepare and inspect them. The tests
// write through the functions under test and compare what Texel reads with Expected, which
// computes the same bits independently from kFormats.
struct TextureTools : TextureFixture {
  IDirect3DTexture9* Make(UINT width, UINT height, UINT levels, D3DFORMAT format) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    made.push_back(t);
    return t;
  }
  // The returned pointer is borrowed: callers must not release it, and it is good until TearDown
  // releases the texture.
  IDirect3DSurface9* Level(IDirect3DTexture9* t, UINT level = 0) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(t->GetSurfaceLevel(level, &s), D3D_OK);
    s->Release();  // the texture keeps it
    return s;
  }
  // Texel (x, y) of a level as a little-endian integer, through LockRect.
  static std::uint32_t Texel(IDirect3DTexture9* t, UINT level, UINT x, UINT y, UINT bytes) {
    D3DLOCKED_RECT lr{};
    // The marker makes a failed lock show up as a wrong texel in the caller's comparison.
    if (FAILED(t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
    // Formats of two or three bytes fill just the low part, so the rest must start at zero.
    std::uint32_t v = 0;
    std::memcpy(&v, static_cast<const char*>(lr.pBits) + y * lr.Pitch + x * bytes, bytes);
    t->UnlockRect(level);
    return v;
  }
  // Bytes of a level's locked rectangle (block rows for the compressed formats).
  static size_t LevelBytes(IDirect3DTexture9* t, UINT level, INT pitch) {
    D3DSURFACE_DESC d{};
    t->GetLevelDesc(level, &d);
    const bool blocks = d.Format == D3DFMT_DXT1 || d.Format == D3DFMT_DXT5;
    // A DXT block covers 4x4 texels, so the row count is the height divided by 4 and rounded up: 2
    // for a height of 8, 1 for a height of 4.
    return size_t(pitch) * (blocks ? (d.Height + 3) / 4 : d.Height);
  }
  static void SetAll(IDirect3DTexture9* t, UINT level, std::uint8_t byte) {
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
    // Any padding at the end of a row is filled too, so a later scan over the same LevelBytes can
    // expect one value throughout.
    std::memset(lr.pBits, byte, LevelBytes(t, level, lr.Pitch));
    t->UnlockRect(level);
  }
  static ColourColumns Array(UINT width, UINT height) {
    // The outer index is x and the inner one y, so Array(3, 4) is three columns of four colours,
    // each taken from level 0 of Colour.
    ColourColumns columns(width);
    for (UINT x = 0; x < width; ++x)
      for (UINT y = 0; y < height; ++y) columns[x].push_back(Colour(0, x, y));
    return columns;
  }
  void TearDown() override {
    // Released ahead of the base class, whose device made them.
    for (IDirect3DTexture9* t : made) t->Release();
    TextureFixture::TearDown();
  }
  std::vector<IDirect3DTexture9*> made;
};

}  // namespace

TEST_F(TextureTools, EveryFormatIsWrittenAsItsLayoutAndReadsBackThroughLockRect) {
  for (const FormatSpec& f : kFormats) {
    SCOPED_TRACE(f.format);
    IDirect3DTexture9* generated = Make(4, 4, 3, f.format);
    FillTextureFromGenerator(generated, [](D3DXVECTOR3& c, UINT level, UINT x, UINT y) { c = Colour(level, x, y); });
    // A 4x4 texture with three levels has sides of 4, 2 and 1, which is 4 >> level.
    for (UINT level = 0; level < 3; ++level)
      for (UINT y = 0; y < (4u >> level); ++y)
        for (UINT x = 0; x < (4u >> level); ++x)
          ASSERT_EQ(Texel(generated, level, x, y, f.bytes), Expected(f, Colour(level, x, y)))
              << "level " << level << " at " << x << "," << y;

    // The array serves every level from its top-left part.
    IDirect3DTexture9* fromArray = Make(4, 2, 2, f.format);
    FillTextureFromVectors(fromArray, Array(4, 2));
    EXPECT_EQ(Texel(fromArray, 0, 3, 1, f.bytes), Expected(f, Colour(0, 3, 1)));
    // Level 1 is 2x1 and its texel (1, 0) takes the array's entry [1][0] as it is; nothing is
    // averaged from level 0.
    EXPECT_EQ(Texel(fromArray, 1, 1, 0, f.bytes), Expected(f, Colour(0, 1, 0)));

    // Three texels of 2 bytes make a 6-byte row, so if the pitch is padded, a fill that steps by
    // width instead would miss the second row.
    IDirect3DTexture9* surfaceFill = Make(3, 2, 1, f.format);
    EXPECT_EQ(FillSurfaceFromVectors(Level(surfaceFill), Array(3, 2)), D3D_OK);
    EXPECT_EQ(Texel(surfaceFill, 0, 2, 1, f.bytes), Expected(f, Colour(0, 2, 1)));

    // The constant colour's alpha is its own, not the mean.
    IDirect3DTexture9* constant = Make(2, 2, 1, f.format);
    EXPECT_EQ(FillSurfaceWithColor(Level(constant), D3DXCOLOR(0.6f, 0.3f, 1.0f, 0.4f)), D3D_OK);
    // Starts from the texel with the mean as alpha; the loop below then replaces the 'm' fields
    // with the colour's own alpha, for example 0.4 x 15 = 6 in four bits and 0 in one bit.
    std::uint32_t want = Expected(f, D3DXVECTOR3(0.6f, 0.3f, 1.0f));
    for (const FieldSpec& field : f.fields)
      if (field.from == 'm') {
        const std::uint32_t max = (1u << field.bits) - 1;
        want = (want & ~(max << field.shift)) | ((std::uint32_t(0.4f * float(max)) & max) << field.shift);
      }
    EXPECT_EQ(Texel(constant, 0, 1, 1, f.bytes), want);
  }
  EXPECT_EQ(Logged(), "");
}

TEST_F(TextureTools, FieldValuesFollowTruncationAndWrap) {
  struct Case {
    D3DFORMAT format;
    D3DXVECTOR3 colour;
    // In the last row 1e30 and -1e30 cancel before blue is added, so the mean is 0.5 / 3. Times 15
    // that is 2.5, hence alpha 2, and blue 7.5 becomes 7: 0x2007. In the L6V5U5 row 63 << 10 plus
    // 31 gives 0xFC1F.
    std::uint32_t texel;
  } cases[] = {
      {D3DFMT_A4R4G4B4, {1, 1, 1}, 0xFFFF},
      {D3DFMT_A4R4G4B4, {1, 0, 0}, 0x5F00},          // alpha trunc(0.33333334 x 15) = 5
      {D3DFMT_A1R5G5B5, {1, 1, 1}, 0xFFFF},          // the mean reaches 1
      {D3DFMT_A1R5G5B5, {1, 1, 0.99f}, 0x7FFE},      // it does not
      {D3DFMT_X1R5G5B5, {1.5f, 0, 0}, 0x3800},       // trunc(46.5) = 46 wraps to 14; mean 0.5 gives no X
      {D3DFMT_V8U8, {-0.5f, 0.25f, 7}, 0x3F81},      // trunc(-127.5) = -127 is 0x81; the third is ignored
      {D3DFMT_L6V5U5, {1, 0, 1}, 0xFC1F},
      {D3DFMT_A8R3G3B2, {1, 1, 1}, 0xFFFF},
      {D3DFMT_V8U8, {NAN, INFINITY, 0}, 0x0000},           // no bits from what is no number
      {D3DFMT_A4R4G4B4, {1e30f, -1e30f, 0.5f}, 0x2007},    // huge values wrap to 0; mean 0.5 / 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    IDirect3DTexture9* t = Make(1, 1, 1, c.format);
    FillTextureFromGenerator(t, [&](D3DXVECTOR3& out, UINT, UINT, UINT) { out = c.colour; });
    // The fixed size of 2 holds because the table has 16-bit formats only; a wider format added
    // there would be read in part.
    EXPECT_EQ(Texel(t, 0, 0, 0, 2), c.texel) << std::hex << Texel(t, 0, 0, 0, 2);
  }
}

// The call order is part of what a generator may rely on, for example when it carries state from
// one call to the next, so the sequence is compared and not just the set of texels.
TEST_F(TextureTools, TheGeneratorRunsLevelByLevelXOuterYInner) {
  IDirect3DTexture9* t = Make(4, 4, 3, D3DFMT_A8R8G8B8);
  std::vector<std::tuple<UINT, UINT, UINT>> calls;
  FillTextureFromGenerator(t, [&](D3DXVECTOR3& c, UINT level, UINT x, UINT y) {
    calls.emplace_back(level, x, y);
    c = D3DXVECTOR3(0, 0, 0);
  });
  std::vector<std::tuple<UINT, UINT, UINT>> want;
  for (UINT level = 0; level < 3; ++level)
    for (UINT x = 0; x < (4u >> level); ++x)
      for (UINT y = 0; y < (4u >> level); ++y) want.emplace_back(level, x, y);
  // 16 + 4 + 1 texels over the three levels.
  ASSERT_EQ(calls.size(), 21u);
  EXPECT_EQ(calls, want);

  // An empty generator throws before anything is locked, so the texture stays usable.
  EXPECT_THROW(FillTextureFromGenerator(t, TexelGenerator()), std::bad_function_call);
  D3DLOCKED_RECT lr;
  // Locking a level that is still locked fails, so success here proves that no lock was left
  // behind.
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  t->UnlockRect(0);
  // A generator that throws leaves its level unlocked too.
  EXPECT_THROW(FillTextureFromGenerator(t, [](D3DXVECTOR3&, UINT, UINT, UINT) { throw std::runtime_error("no"); }),
               std::runtime_error);
  // The exception came from the first call, while level 0 was being filled, so that level's lock
  // must be released as the exception passes through.
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  t->UnlockRect(0);
}

TEST_F(TextureTools, OtherFormatsAreNeitherLockedNorChanged) {
  // Two block-compressed formats and two plain ones, none of them in kFormats.
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT5, D3DFMT_L8, D3DFMT_A2R10G10B10}) {
    SCOPED_TRACE(format);
    IDirect3DTexture9* t = Make(8, 8, 2, format);
    // A known byte everywhere lets the scan at the end detect a single changed byte.
    for (UINT level = 0; level < 2; ++level) SetAll(t, level, 0x5A);
    int calls = 0;
    FillTextureFromGenerator(t, [&](D3DXVECTOR3& c, UINT, UINT, UINT) {
      ++calls;
      c = D3DXVECTOR3(1, 0, 1);
    });
    FillTextureFromVectors(t, ColourColumns{});  // not even the array's size is looked at
    // A locked surface shows that none of them tries to lock.
    D3DLOCKED_RECT held;
    ASSERT_EQ(t->LockRect(0, &held, nullptr, 0), D3D_OK);
    // An unsupported format counts as success with nothing done, not as an error.
    EXPECT_EQ(FillSurfaceFromVectors(Level(t), Array(8, 8)), D3D_OK);
    EXPECT_EQ(FillSurfaceWithColor(Level(t), D3DXCOLOR(1, 1, 1, 1)), D3D_OK);
    AlphaFromColorSurface(Level(t));
    IDirect3DTexture9* plain = Make(8, 8, 1, D3DFMT_A8R8G8B8);
    // Each direction pairs the unsupported format with a supported one. Both report true although
    // no texel is copied, so a true result does not prove that a conversion took place.
    EXPECT_TRUE(CopySurfaceConverted(Level(t), Level(plain)));
    EXPECT_TRUE(CopySurfaceConverted(Level(plain), Level(t)));
    t->UnlockRect(0);
    // The generator is not called even once, so its side effects do not occur for such a format.
    EXPECT_EQ(calls, 0);
    for (UINT level = 0; level < 2; ++level) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
      const auto* bytes = static_cast<const std::uint8_t*>(lr.pBits);
      const size_t size = LevelBytes(t, level, lr.Pitch);
      for (size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0x5A) << "level " << level << " byte " << i;
      t->UnlockRect(level);
    }
  }
  EXPECT_EQ(Logged(), "");
}

TEST_F(TextureTools, AColourArraySmallerThanTheLevelIsRefused) {
  struct Case {
    const char* what;
    ColourColumns colours;
  };
  ColourColumns jagged = Array(4, 4);
  // Column 2 is now three texels tall while the others have four, so a check of the first column
  // alone would let this array through.
  jagged[2].pop_back();
  const Case cases[] = {
      {"too few columns", Array(3, 4)}, {"too short columns", Array(4, 3)}, {"one column short", jagged}, {"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IDirect3DTexture9* t = Make(4, 4, 3, D3DFMT_A8R8G8B8);
    for (UINT level = 0; level < 3; ++level) SetAll(t, level, 0x11);
    // Level 0 needs 4x4 colours. Array(3, 4) would cover the 2x2 level below it, yet the loop at
    // the end expects that level untouched too: one refusal stops the whole texture.
    FillTextureFromVectors(t, c.colours);
    EXPECT_NE(Logged().find("FAILED to fill texture level 0: the colour array covers "), std::string::npos);
    // Level 1 is 2x2, so Array(1, 2) lacks its second column. The empty case is passed on as it
    // is.
    EXPECT_EQ(FillSurfaceFromVectors(Level(t, 1), c.colours.empty() ? c.colours : Array(1, 2)), D3DERR_INVALIDCALL);
    EXPECT_NE(Logged().find("FAILED to fill surface: the colour array covers "), std::string::npos);
    for (UINT level = 0; level < 3; ++level) EXPECT_EQ(Texel(t, level, 0, 0, 4), 0x11111111u) << level;
  }
  // Larger arrays are fine.
  IDirect3DTexture9* t = Make(2, 2, 1, D3DFMT_A8R8G8B8);
  EXPECT_EQ(FillSurfaceFromVectors(Level(t), Array(5, 7)), D3D_OK);
  EXPECT_EQ(Logged(), "");
}

TEST_F(TextureTools, LockFailuresSkipTheLevelOrReturnTheResult) {
  IDirect3DTexture9* t = Make(4, 4, 3, D3DFMT_A8R8G8B8);
  for (UINT level = 0; level < 3; ++level) SetAll(t, level, 0);
  D3DLOCKED_RECT held;
  // Holding level 1 makes each further attempt to lock it fail, while levels 0 and 2 stay free.
  ASSERT_EQ(t->LockRect(1, &held, nullptr, 0), D3D_OK);
  std::vector<UINT> levels;
  FillTextureFromGenerator(t, [&](D3DXVECTOR3& c, UINT level, UINT, UINT) {
    // Notes a level once when it first appears, so the list shows which levels were filled and in
    // what order.
    if (levels.empty() || levels.back() != level) levels.push_back(level);
    c = D3DXVECTOR3(1, 1, 1);
  });
  EXPECT_EQ(levels, (std::vector<UINT>{0, 2}));
  // Asks the runtime for its own failure code, so the checks below require that very result to be
  // passed on rather than a fixed one.
  const HRESULT locked = Level(t, 1)->LockRect(&held, nullptr, 0);
  ASSERT_TRUE(FAILED(locked));
  EXPECT_EQ(FillSurfaceFromVectors(Level(t, 1), Array(2, 2)), locked);
  EXPECT_EQ(FillSurfaceWithColor(Level(t, 1), D3DXCOLOR(1, 1, 1, 1)), locked);
  // This call returns nothing, so its effect is judged by level 1 still being zero further down.
  AlphaFromColorSurface(Level(t, 1));
  IDirect3DTexture9* other = Make(2, 2, 1, D3DFMT_A8R8G8B8);
  // The destination comes first. The held level is the destination here and the source in the next
  // call, and the message names the side that failed.
  EXPECT_FALSE(CopySurfaceConverted(Level(t, 1), Level(other)));
  EXPECT_EQ(Logged(), "FAILED to lock destination texture!\n");
  EXPECT_FALSE(CopySurfaceConverted(Level(other), Level(t, 1)));
  EXPECT_EQ(Logged(), "FAILED to lock source texture!\n");
  // Must come before the reads below, since Texel takes its own lock and would return its marker
  // for level 1.
  t->UnlockRect(1);
  EXPECT_EQ(Texel(t, 0, 3, 3, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Texel(t, 1, 1, 1, 4), 0u);
  EXPECT_EQ(Texel(t, 2, 0, 0, 4), 0xFFFFFFFFu);
  // The destination that failed the source's lock is usable again.
  D3DLOCKED_RECT lr;
  EXPECT_EQ(other->LockRect(0, &lr, nullptr, 0), D3D_OK);
  other->UnlockRect(0);
}

TEST_F(TextureTools, CopyConvertsTheSharedTopLeftPart) {
  IDirect3DTexture9* source = Make(256, 128, 1, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* dest = Make(128, 256, 1, D3DFMT_A4R4G4B4);
  // Channels of 0 or 1 only, so both conversions are exact; x and y apart, so a swap shows.
  FillTextureFromGenerator(source, [](D3DXVECTOR3& c, UINT, UINT x, UINT y) {
    c = D3DXVECTOR3(float(x & 1), float(y & 1), float((x >> 1) & 1));
  });
  SetAll(dest, 0, 0x00);
  // The result is false because the sizes differ, yet the common 128x128 texels are converted all
  // the same; false alone does not mean that nothing was written.
  EXPECT_FALSE(CopySurfaceConverted(Level(dest), Level(source)));
  for (UINT y : {0u, 1u, 77u, 127u, 128u, 255u})
    for (UINT x : {0u, 1u, 2u, 31u, 127u}) {
      // At x = 1, y = 1 red and green are 15 and blue is 0, giving 0x0FF0. Rows from 128 on lie
      // beyond the source and keep the zero fill.
      const std::uint32_t want = y < 128 ? ((x & 1) * 15 << 8) | ((y & 1) * 15 << 4) | ((x >> 1) & 1) * 15 : 0u;
      // The source's alpha is the mean of its colour, 0xFF where all three channels are 1, so a
      // zero here shows that alpha is not carried across.
      EXPECT_EQ(Texel(dest, 0, x, y, 2), want) << x << "," << y;  // alpha stays 0
    }
  IDirect3DTexture9* twin = Make(256, 128, 1, D3DFMT_R5G6B5);
  EXPECT_TRUE(CopySurfaceConverted(Level(twin), Level(source)));
  // At (255, 127) all three channels are 1, so every field is full; this is also the last texel of
  // both surfaces.
  EXPECT_EQ(Texel(twin, 0, 255, 127, 2), (31u << 11) | (63u << 5) | 31u);
  EXPECT_EQ(Logged(), "");
}

TEST_F(TextureTools, AlphaComesFromTheMeanOfTheColour) {
  struct Case {
    D3DFORMAT format;
    // For 0x00FFFF00 the mean is (255 + 255 + 0) / 3 = 170, which is 0xAA. With four bits (15 + 15
    // + 0) / 3 = 10 gives 0xA. An old alpha is replaced, not combined, and formats without alpha
    // or X bits come back unchanged.
    std::uint32_t texel, after;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 0x00FFFF00, 0xAAFFFF00}, {D3DFMT_X8R8G8B8, 0xFF000000, 0x00000000},
      {D3DFMT_A4R4G4B4, 0x0FF0, 0xAFF0},         {D3DFMT_X1R5G5B5, 0x7FFF, 0xFFFF},
      {D3DFMT_A8R3G3B2, 0x00FF, 0xFFFF},         {D3DFMT_R5G6B5, 0x1234, 0x1234},
      {D3DFMT_V8U8, 0xFFFF, 0xFFFF},             {D3DFMT_L6V5U5, 0xFFFF, 0xFFFF},
      {D3DFMT_R8G8B8, 0x123456, 0x123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    IDirect3DTexture9* t = Make(2, 1, 1, c.format);
    const UINT bytes = BytesOf(c.format);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Copies the low bytes of the texel, three of them for R8G8B8, into both columns.
    for (UINT x = 0; x < 2; ++x) std::memcpy(static_cast<char*>(lr.pBits) + x * bytes, &c.texel, bytes);
    t->UnlockRect(0);
    AlphaFromColorSurface(Level(t));
    // The second texel is the one checked, so a step of the wrong size between texels would show.
    EXPECT_EQ(Texel(t, 0, 1, 0, bytes), c.after) << std::hex << Texel(t, 0, 1, 0, bytes);
  }
}
