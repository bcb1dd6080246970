// The colour of one texture merged into another that keeps its alpha, across pixel layouts.

#include "../graphics/TextureFixture.h"
#include "Extras/TextureCombiner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks CombineDiffuseAndAlpha by filling a target and a source texture with known texels,
// combining them, and reading the target back through LockRect. The Combiner fixture creates the
// textures, keeps them in one list and releases them after each test. Fill and At treat a texel as
// a little-endian integer whose size comes from BytesOf, which takes a format it does not list as
// two bytes wide. The tests also compare the text from Logged(), and reading it empties it, so
// each check sees just the messages since the last one.
UINT BytesOf(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return 4;
    case D3DFMT_A8:
      return 1;
    default:
      return 2;
  }
}

struct Combiner : TextureFixture {
  IDirect3DTexture9* Make(UINT width, UINT height, UINT levels, D3DFORMAT format) {
    // A function that returns a value cannot use ASSERT_EQ, which returns void, so a failed
    // creation is recorded by EXPECT_EQ and the test goes on.
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    made.push_back(t);
    return t;
  }
  // Every texel of every level set to value (at the format's size).
  void Fill(IDirect3DTexture9* t, std::uint32_t value) {
    for (UINT level = 0; level < t->GetLevelCount(); ++level) {
      D3DSURFACE_DESC d;
      t->GetLevelDesc(level, &d);
      D3DLOCKED_RECT lr;
      // A failed lock ends Fill alone; the test that called it carries on with the failure
      // recorded.
      ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
      // Rows are stepped by lr.Pitch because a row may be padded beyond width times texel size.
      // Copying the low bytes of value means a 16-bit texture filled with 0x12345678 holds 0x5678.
      for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x)
          std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch + x * BytesOf(d.Format), &value, BytesOf(d.Format));
      t->UnlockRect(level);
    }
  }
  std::uint32_t At(IDirect3DTexture9* t, UINT level, UINT x, UINT y) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(level, &d);
    D3DLOCKED_RECT lr;
    // A failed lock yields a marker instead of a texel, so the caller's comparison fails rather
    // than reading through an unset pointer.
    if (FAILED(t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
    // Starting from zero leaves the upper bytes clear when the format is narrower than 32 bits.
    std::uint32_t v = 0;
    std::memcpy(&v, static_cast<char*>(lr.pBits) + y * lr.Pitch + x * BytesOf(d.Format), BytesOf(d.Format));
    t->UnlockRect(level);
    return v;
  }
  void TearDown() override {
    // The textures go before the base class tears down, since they were created by the device it
    // provides.
    for (auto* t : made) t->Release();
    TextureFixture::TearDown();
  }
  std::vector<IDirect3DTexture9*> made;
};

TEST_F(Combiner, ColourComesFromTheSourceAndAlphaStaysAcrossLayouts) {
  struct Case {
    D3DFORMAT target, source;
    // The expected texel keeps the target's alpha bits and takes each colour scaled to the
    // target's field and truncated. In the A8R3G3B2 row green 8 of 15 becomes 8 / 15 x 7 = 3.73,
    // hence 3, and 7 << 5 with 3 << 2 gives 0xEC below the alpha 0xC3.
    std::uint32_t targetTexel, sourceTexel, expected;
  } cases[] = {
      {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 0x7F112233, 0x01AABBCC, 0x7FAABBCC},
      {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, 0x7F112233, 0xFFAABBCC, 0x7FAABBCC},  // the X byte is no alpha
      {D3DFMT_A4R4G4B4, D3DFMT_R5G6B5, 0xA123, 0xFFFF, 0xAFFF},                // white at 4 bits
      {D3DFMT_A4R4G4B4, D3DFMT_R5G6B5, 0x5000, 0x8410, 0x5777},                // 16/31, 32/63, 16/31 of 15
      {D3DFMT_R5G6B5, D3DFMT_R5G6B5, 0x1234, 0xBEEF, 0xBEEF},                  // no alpha: a copy
      {D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4, 0xC300, 0x0F80, 0xC3EC},              // 15 -> 7, 8 -> 3, 0 -> 0
      {D3DFMT_X1R5G5B5, D3DFMT_A8R8G8B8, 0x0000, 0x00FF8000, 0x7DE0},          // 255 -> 31, 128 -> 15, 0 -> 0
      {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, 0x80000000, 0xF81F, 0x80FF00FF},        // 32-bit target, 16-bit source
      {D3DFMT_A8R8G8B8, D3DFMT_A8, 0x80123456, 0xFF, 0x80000000},              // a source without colour
      {D3DFMT_A8, D3DFMT_A8, 0x40, 0xFF, 0x40},                                // 8-bit layouts stay
  };
  for (const auto& c : cases) {
    // Zero levels asks for the full mip chain: 8x4, 4x2, 2x1 and 1x1, so narrow levels are covered
    // too.
    IDirect3DTexture9* target = Make(8, 4, 0, c.target);
    IDirect3DTexture9* source = Make(8, 4, 0, c.source);
    Fill(target, c.targetTexel);
    Fill(source, c.sourceTexel);
    CombineDiffuseAndAlpha("colour.jpg", "alpha.png", target, source);
    for (UINT level = 0; level < target->GetLevelCount(); ++level) {
      D3DSURFACE_DESC d;
      target->GetLevelDesc(level, &d);
      EXPECT_EQ(At(target, level, 0, 0), c.expected) << c.target << " from " << c.source << " level " << level;
      // The far corner shows a loop that ends a row or column early; on the 1x1 level both checks
      // read the same texel.
      EXPECT_EQ(At(target, level, d.Width - 1, d.Height - 1), c.expected) << c.target << " from " << c.source;
    }
    EXPECT_EQ(Logged(), "");
  }
}

// A uniform fill cannot show a wrong step between texels, so here each texel differs while the
// source has 2 bytes per texel and the target 4.
TEST_F(Combiner, EachTextureIsReadAtItsOwnPixelSize) {
  IDirect3DTexture9* target = Make(8, 2, 1, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* source = Make(8, 2, 1, D3DFMT_R5G6B5);
  Fill(target, 0xFF000000);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(source->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < 2; ++y)
    for (UINT x = 0; x < 8; ++x) {
      // The value runs from 0 to 15, which fits the five red bits that start at bit 11.
      const std::uint16_t red = static_cast<std::uint16_t>((x + 8 * y) << 11);  // a red ramp along the rows
      std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch + x * 2, &red, 2);
    }
  source->UnlockRect(0);
  CombineDiffuseAndAlpha("c", "a", target, source);
  for (UINT y = 0; y < 2; ++y)
    for (UINT x = 0; x < 8; ++x) {
      // The same scaling in float with truncation: for the value 3, 3 / 31 x 255 = 24.68 gives 24,
      // so the texel is 0xFF180000.
      const std::uint32_t red = static_cast<std::uint32_t>((x + 8 * y) * (1.0f / 31) * 255);
      EXPECT_EQ(At(target, 0, x, y), 0xFF000000u | (red << 16)) << x << "," << y;
    }
}

TEST_F(Combiner, MismatchesAndUnknownLayoutsChangeNothing) {
  struct Case {
    // The target is 256 high, so 128 gives the size mismatch, while 256 passes that check and lets
    // the pixel layout be what is refused.
    UINT sourceHeight;
    D3DFORMAT target, source;
    const char* log;
  } cases[] = {
      {128, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8,
       "Error: Diffuse and alpha surfaces has not equal size!\n\tAlpha: alpha.png\n\tDiffuse: colour.jpg\n"},
      {256, D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, "Error in src/Graphics/TexMap, line 573\n"},
      {256, D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, "Error in src/Graphics/TexMap, line 580\n"},
  };
  for (const auto& c : cases) {
    IDirect3DTexture9* target = Make(256, 256, 2, c.target);
    IDirect3DTexture9* source = Make(256, c.sourceHeight, 2, c.source);
    Fill(target, 0x12345678);
    Fill(source, 0xFFFFFFFF);
    CombineDiffuseAndAlpha("colour.jpg", "alpha.png", target, source);
    // Comparing the whole log proves a single message per call, although both textures have two
    // levels.
    EXPECT_EQ(Logged(), c.log);
    // A 16-bit target took just the low half of the fill value.
    const std::uint32_t unchanged = c.target == D3DFMT_A8R8G8B8 ? 0x12345678u : 0x5678u;
    EXPECT_EQ(At(target, 0, 0, 0), unchanged);
    EXPECT_EQ(At(target, 1, 5, 5), unchanged);
  }
}

TEST_F(Combiner, StopsAtTheSmallerLevelCountAndSkipsALevelThatDoesNotLock) {
  IDirect3DTexture9* target = Make(16, 16, 2, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* source = Make(16, 16, 5, D3DFMT_A8R8G8B8);
  Fill(target, 0x80000000);
  Fill(source, 0x00336699);
  CombineDiffuseAndAlpha("c", "a", target, source);
  // The level counts are 2 and 5, so level 1 is the last one combined. It is 8x8, which makes (7,
  // 7) its final texel.
  EXPECT_EQ(At(target, 1, 7, 7), 0x80336699u);
  EXPECT_EQ(Logged(), "");

  // A render target never locks: reported, and the target stays as it was.
  IDirect3DTexture9* renderTarget = nullptr;
  // Size and format match those of the texture it is combined into, so the lock is the one thing
  // that can fail.
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &renderTarget,
                                  nullptr),
            D3D_OK);
  made.push_back(renderTarget);
  IDirect3DTexture9* kept = Make(16, 16, 1, D3DFMT_A8R8G8B8);
  Fill(kept, 0x11223344);
  CombineDiffuseAndAlpha("c", "a", kept, renderTarget);
  EXPECT_EQ(Logged(), "Error in src/Graphics/TexMap, line 694\n");
  EXPECT_EQ(At(kept, 0, 3, 3), 0x11223344u);

  // A null on either side returns without a message.
  CombineDiffuseAndAlpha("c", "a", nullptr, source);
  CombineDiffuseAndAlpha("c", "a", target, nullptr);
  EXPECT_EQ(Logged(), "");
}

}  // namespace
