// Texels of every handled layout, colour copies between textures, alpha from luminance, the
// pixel layout of a DirectDraw surface and the render-target texture that survives device resets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Graphics/ManagedTexture.h"
#include "Graphics/Texels.h"
#include "TextureFixture.h"

namespace {

// One row drives a read and then a write on the same texel, so the expected result of the write
// depends on the bits that were there before.
struct TexelCase {
  D3DFORMAT format;
  UINT bytes;
  std::uint32_t texel;     // the value at texel 1, little-endian
  // Channels are scaled to 0..1 by the field's own maximum. Layouts without spare bits, such as
  // R5G6B5, read alpha as 0, while the unused bits of an X layout are read as if they were alpha.
  TexelColour read;        // what ReadTexel gives
  TexelColour written;     // handed to WriteTexel
  // The alpha or unused bits keep their old value whatever alpha was handed in: 0x80FF4000 written
  // with alpha 0 still starts with 0x80.
  std::uint32_t after;     // the texel then
};

TEST(Texels, EveryLayoutReadsAndWritesItsFields) {
  const float k255 = 1.f / 255, k15 = 1.f / 15;
  // Writing cuts off instead of rounding: 0.5 x 255 = 127.5 gives 0x7F. In R5G6B5, green 0.5 x 63
  // = 31.5 gives 31, or 0x3E0 in place, and full blue adds 0x1F, making 0x03FF. V8U8 and L6V5U5
  // take red from the lowest field and green from the next one; L6V5U5 has blue in its top six
  // bits.
  const TexelCase cases[] = {
      {D3DFMT_A8R8G8B8, 4, 0x80FF4000, {1, 64 * k255, 0, 128 * k255}, {0, 1, 0.5f, 0}, 0x8000FF7F},
      {D3DFMT_X8R8G8B8, 4, 0x11223344, {0x22 * k255, 0x33 * k255, 0x44 * k255, 0x11 * k255}, {1, 0, 0, 1}, 0x11FF0000},
      {D3DFMT_R8G8B8, 3, 0x102030, {0x10 * k255, 0x20 * k255, 0x30 * k255, 0}, {0.5f, 0.5f, 0.5f, 1}, 0x7F7F7F},
      {D3DFMT_R5G6B5, 2, 0xFFFF, {1, 1, 1, 0}, {0, 0.5f, 1, 1}, 0x03FF},
      {D3DFMT_X1R5G5B5, 2, 0x8000, {0, 0, 0, 1}, {1, 0, 0, 0}, 0xFC00},
      {D3DFMT_A1R5G5B5, 2, 0x7C1F, {1, 0, 1, 0}, {0, 1, 0, 1}, 0x03E0},
      {D3DFMT_A4R4G4B4, 2, 0xF000, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 0}, 0xF777},
      {D3DFMT_X4R4G4B4, 2, 0x1234, {2 * k15, 3 * k15, 4 * k15, 1 * k15}, {1, 1, 1, 0}, 0x1FFF},
      {D3DFMT_A8R3G3B2, 2, 0x80E3, {1, 0, 1, 128 * k255}, {0, 1, 0, 0}, 0x801C},
      {D3DFMT_V8U8, 2, 0x80FF, {1, 128 * k255, 0, 0}, {0, 1, 1, 1}, 0xFF00},
      {D3DFMT_L6V5U5, 2, 0xFC1F, {1, 0, 1, 0}, {0, 1, 0, 0}, 0x03E0},
  };
  for (const TexelCase& c : cases) {
    SCOPED_TRACE(c.format);
    // Three texels: the neighbours must stay as they are.
    std::uint8_t row[12];
    std::memset(row, 0xA5, sizeof row);
    std::memcpy(row + c.bytes, &c.texel, c.bytes);
    // -1 lies outside the channel range, so a channel that ReadTexel leaves unset fails the
    // checks.
    TexelColour got{-1, -1, -1, -1};
    ASSERT_TRUE(ReadTexel(row, c.format, 1, got));
    EXPECT_NEAR(got.r, c.read.r, 1e-5f);
    EXPECT_NEAR(got.g, c.read.g, 1e-5f);
    EXPECT_NEAR(got.b, c.read.b, 1e-5f);
    EXPECT_NEAR(got.a, c.read.a, 1e-5f);
    ASSERT_TRUE(WriteTexel(row, c.format, 1, c.written));
    // Zeroed first because only two or three bytes are copied in for the narrower layouts.
    std::uint32_t after = 0;
    std::memcpy(&after, row + c.bytes, c.bytes);
    EXPECT_EQ(after, c.after) << std::hex << after;
    for (UINT i = 0; i < c.bytes; ++i) {
      EXPECT_EQ(row[i], 0xA5);
      EXPECT_EQ(row[2 * c.bytes + i], 0xA5);
    }
  }
}

// A refused call must return false and also leave its target alone, both the colour on reading and
// the row on writing.
TEST(Texels, OtherFormatsAreNeitherReadNorWritten) {
  std::uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TexelColour c{0.25f, 0.5f, 0.75f, 1};
  for (D3DFORMAT f : {D3DFMT_L8, D3DFMT_DXT1, D3DFMT_A2R10G10B10, D3DFMT_UNKNOWN}) {
    EXPECT_FALSE(IsTexelFormat(f));
    EXPECT_FALSE(ReadTexel(row, f, 0, c));
    // Writes zeros, which none of the row's bytes hold, so a stray write would show in the
    // comparison below.
    EXPECT_FALSE(WriteTexel(row, f, 0, TexelColour{0, 0, 0, 0}));
  }
  EXPECT_EQ(c.r, 0.25f);
  EXPECT_EQ(c.a, 1.f);
  const std::uint8_t same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(row, same, 8), 0);
}

struct TexelTextures : TextureFixture {
  // The caller owns the texture and has to release it. Passing 0 for levels asks for the whole
  // chain down to 1 by 1, which makes 9 levels for 256. A failed creation is reported but still
  // returns null.
  IDirect3DTexture9* Make(UINT size, UINT levels, D3DFORMAT format) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(size, size, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    return t;
  }
  // Fills every level of a 32-bit texture with fill(level, x, y).
  template <class F>
  void Fill(IDirect3DTexture9* t, F fill) {
    // Rows are stepped by Pitch, which may be larger than four bytes times the width. A failed
    // lock leaves only this function, so the calling test goes on.
    for (UINT level = 0; level < t->GetLevelCount(); ++level) {
      D3DSURFACE_DESC d;
      t->GetLevelDesc(level, &d);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x)
          reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = fill(level, x, y);
      t->UnlockRect(level);
    }
  }
};

// Puts the position into the colour: level in red, x in green, y in blue. Texel (5, 7) of level 3
// is 0x11030507, so a copy from the wrong level or place shows. Alpha 0x11 is below every alpha
// the copy test puts into its destination.
DWORD SourceTexel(UINT level, UINT x, UINT y) { return 0x11000000u | (level << 16) | ((x & 255) << 8) | (y & 255); }

TEST_F(TexelTextures, CopyTextureColourCopiesWhatFitsLevelByLevelAndKeepsTheAlpha) {
  IDirect3DTexture9* source = Make(256, 0, D3DFMT_A8R8G8B8);  // 9 levels
  IDirect3DTexture9* dest = Make(128, 0, D3DFMT_A8R8G8B8);    // 8 levels
  ASSERT_EQ(source->GetLevelCount(), 9u);
  ASSERT_EQ(dest->GetLevelCount(), 8u);
  Fill(source, SourceTexel);
  Fill(dest, [](UINT level, UINT x, UINT) { return (0x40u + level + x) << 24; });
  // False because the source is larger than the destination, although everything that fits has
  // been copied.
  EXPECT_FALSE(CopyTextureColour(dest, source));
  for (UINT level = 0; level < 8; ++level) {
    // Levels are paired by number and not by size: the 128-wide level 0 receives the top left
    // quarter of the 256-wide level 0, not the source's own 128-wide level 1.
    UINT size = 128 >> level;
    for (UINT y = 0; y < size; ++y)
      for (UINT x = 0; x < size; ++x) {
        DWORD want = ((0x40u + level + x) << 24) | (SourceTexel(level, x, y) & 0xFFFFFF);
        ASSERT_EQ(Texel32(dest, level, x, y), want) << "level " << level << " at " << x << "," << y;
      }
  }
  IDirect3DTexture9* twin = Make(128, 0, D3DFMT_X8R8G8B8);
  // Equal sizes and level counts, so nothing is left out and the result is true, even though the
  // formats differ.
  EXPECT_TRUE(CopyTextureColour(twin, dest));
  // The top byte is masked off because X8R8G8B8 has no alpha to compare.
  EXPECT_EQ(Texel32(twin, 3, 5, 7) & 0xFFFFFF, Texel32(dest, 3, 5, 7) & 0xFFFFFF);
  // The incomplete copy above is reported by its return value alone, without a log line.
  EXPECT_EQ(Logged(), "");
  for (IDirect3DTexture9* t : {source, dest, twin}) t->Release();
}

TEST_F(TexelTextures, CopyTextureColourRefusesFormatsItCannotReadOrWrite) {
  IDirect3DTexture9* plain = Make(8, 1, D3DFMT_A8R8G8B8);
  Fill(plain, [](UINT, UINT, UINT) { return 0x12345678u; });
  IDirect3DTexture9* dxt = Make(8, 1, D3DFMT_DXT1);
  IDirect3DTexture9* luminance = Make(8, 1, D3DFMT_L8);
  EXPECT_FALSE(CopyTextureColour(plain, dxt));
  // Compressed sources have their own message; other unreadable formats are named in the text.
  // Logged empties the log, so each check sees only the message of the call before it.
  EXPECT_EQ(Logged(), "FAILED to read info from DXT texture!\n");
  EXPECT_FALSE(CopyTextureColour(plain, luminance));
  EXPECT_EQ(Logged(), "FAILED to read colour from a texture of format D3DFMT_L8!\n");
  EXPECT_FALSE(CopyTextureColour(dxt, plain));
  EXPECT_EQ(Logged(), "FAILED to write colour into a texture of format D3DFMT_DXT1!\n");
  EXPECT_FALSE(CopyTextureColour(luminance, plain));
  EXPECT_EQ(Logged(), "FAILED to write colour into a texture of format D3DFMT_L8!\n");
  // The refused copies left this texture as it was filled.
  EXPECT_EQ(Texel32(plain, 0, 3, 3), 0x12345678u);
  for (IDirect3DTexture9* t : {plain, dxt, luminance}) t->Release();
}

TEST_F(TexelTextures, AlphaFromLuminanceIsTheMeanOfTheColour) {
  struct Case {
    D3DFORMAT format;
    std::uint16_t texel, after;  // 16-bit layouts
  };
  IDirect3DTexture9* argb = Make(4, 2, D3DFMT_A8R8G8B8);
  // The starting alpha is the opposite of the result, 0 on the bright column and 0xFF on the black
  // ones, so a texel that is skipped cannot pass by chance.
  Fill(argb, [](UINT, UINT x, UINT) { return x == 0 ? 0x00FFFF00u : 0xFF000000u; });
  TextureAlphaFromLuminance(argb);
  // The smaller level is 2 by 2, so column 1 exists in both, and the second pass shows that every
  // level is converted.
  for (UINT level = 0; level < 2; ++level) {
    EXPECT_EQ(Texel32(argb, level, 0, 0), 0xAAFFFF00u);  // (1 + 1 + 0) / 3 x 255 = 170
    EXPECT_EQ(Texel32(argb, level, 1, 0), 0x00000000u);
  }
  argb->Release();
  // The mean is cut off to the field's width. In 0xFBDE each channel is 30 of 31, about 0.97, so
  // the single alpha bit becomes 0 and 0x7BDE remains. In 0x0FF0 the mean is 2/3, and 2/3 x 15 =
  // 10 gives the leading A.
  const Case cases[] = {
      {D3DFMT_A1R5G5B5, 0x7FFF, 0xFFFF},  // only white reaches 1
      {D3DFMT_A1R5G5B5, 0xFBDE, 0x7BDE},
      {D3DFMT_A4R4G4B4, 0x0FF0, 0xAFF0},
      {D3DFMT_A8R3G3B2, 0x00FF, 0xFFFF},
      {D3DFMT_R5G6B5, 0x1234, 0x1234},  // no alpha field
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* t = Make(1, 1, c.format);
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    // Two bytes are enough for every row, so only 16-bit layouts may be added to this table.
    std::memcpy(lr.pBits, &c.texel, 2);
    t->UnlockRect(0);
    TextureAlphaFromLuminance(t);
    t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
    std::uint16_t after;
    std::memcpy(&after, lr.pBits, 2);
    t->UnlockRect(0);
    EXPECT_EQ(after, c.after) << c.format << std::hex << " " << after;
    t->Release();
  }
}

// Lives on the stack, so AddRef and Release return a constant and never delete it.
struct FakeSurface final : IDirectDrawSurface7 {
  DDPIXELFORMAT format{};
  HRESULT result = S_OK;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetPixelFormat(DDPIXELFORMAT* out) override {
    // Insists that the caller has filled in the structure's size beforehand, as DirectDraw
    // requires.
    if (out->dwSize != sizeof(DDPIXELFORMAT)) return E_INVALIDARG;
    // On failure the output is left untouched.
    if (SUCCEEDED(result)) *out = format;
    return result;
  }
  // Nothing else of a surface is read.
  HRESULT Blt(RECT*, IDirectDrawSurface7*, RECT*, DWORD, DDBLTFX*) override { return E_NOTIMPL; }
  HRESULT Flip(IDirectDrawSurface7*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetAttachedSurface(DDSCAPS2*, IDirectDrawSurface7**) override { return E_NOTIMPL; }
  HRESULT IsLost() override { return E_NOTIMPL; }
  HRESULT Lock(RECT*, DDSURFACEDESC2*, DWORD, HANDLE) override { return E_NOTIMPL; }
  HRESULT Restore() override { return E_NOTIMPL; }
  HRESULT Unlock(RECT*) override { return E_NOTIMPL; }
  HRESULT UpdateOverlay(RECT*, IDirectDrawSurface7*, RECT*, DWORD, DDOVERLAYFX*) override { return E_NOTIMPL; }
};

TEST(DirectDrawPixelLayouts, MasksGiveShiftsMaximaAndLosses) {
  struct Case {
    DWORD bits, r, g, b, a;
    std::uint8_t shifts[4], maxima[4], losses[4], bytes;
  };
  // For each mask the shift is the position of its lowest bit, the maximum is the mask moved down
  // by it, and the loss is 8 less the number of bits. Green 0x7E0 starts at bit 5, gives 0x7E0 >>
  // 5 = 63 and has 6 bits, so it loses 2. An empty alpha mask gives 0, 0 and 8.
  const Case cases[] = {
      {16, 0xF800, 0x7E0, 0x1F, 0, {11, 5, 0, 0}, {31, 63, 31, 0}, {3, 2, 3, 8}, 2},
      {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, {16, 8, 0, 24}, {255, 255, 255, 255}, {0, 0, 0, 0}, 4},
      {16, 0x7C00, 0x3E0, 0x1F, 0x8000, {10, 5, 0, 15}, {31, 31, 31, 1}, {3, 3, 3, 7}, 2},
  };
  for (const Case& c : cases) {
    FakeSurface surface;
    surface.format = {32, 0x40, 0, c.bits, c.r, c.g, c.b, c.a};
    DirectDrawPixelLayout layout;
    // Filled with a pattern first, so a field the call forgets to set does not pass as 0.
    std::memset(&layout, 0xCC, sizeof layout);
    ASSERT_EQ(ReadDirectDrawPixelLayout(&surface, layout), S_OK);
    EXPECT_EQ(std::memcmp(&layout.pixelFormat, &surface.format, sizeof(DDPIXELFORMAT)), 0);
    // Laid out in groups of four, with shifts from 0, maxima from 4, losses from 8 and the byte
    // count last. The loop below relies on this order.
    const std::uint8_t got[13] = {layout.redShift, layout.greenShift, layout.blueShift, layout.alphaShift,
                                  layout.redMax,   layout.greenMax,   layout.blueMax,   layout.alphaMax,
                                  layout.redLoss,  layout.greenLoss,  layout.blueLoss,  layout.alphaLoss,
                                  layout.bytesPerPixel};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i], c.shifts[i]) << "shift " << i << " of " << c.bits << "-bit";
      EXPECT_EQ(got[4 + i], c.maxima[i]) << "maximum " << i;
      EXPECT_EQ(got[8 + i], c.losses[i]) << "loss " << i;
    }
    EXPECT_EQ(got[12], c.bytes);
  }
  FakeSurface failing;
  failing.result = E_FAIL;
  DirectDrawPixelLayout layout{};
  // A marker value: after a failed query the caller's layout must still hold it.
  layout.redMax = 7;
  EXPECT_EQ(ReadDirectDrawPixelLayout(&failing, layout), E_FAIL);
  EXPECT_EQ(layout.redMax, 7);
}

TEST_F(TextureFixture, ManagedTextureIsMadeOnceAndAgainAfterAReset) {
  // Made with new because the last Release destroys the object.
  auto* managed = new CManagedTexture(64, 32, D3DFMT_A8R8G8B8);
  managed->AddRef();
  EXPECT_EQ(managed->texture, nullptr);  // nothing before the first use
  IDirect3DTexture9* first = managed->GetTexture();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(managed->GetTexture(), first);
  D3DSURFACE_DESC d;
  first->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Width, 64u);
  EXPECT_EQ(d.Height, 32u);
  // A render target must live in the default pool, and such textures do not survive a device
  // reset. This is why the object has to be able to create its texture again.
  EXPECT_EQ(d.Usage, DWORD{D3DUSAGE_RENDERTARGET});
  EXPECT_EQ(d.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(first->GetLevelCount(), 1u);

  // A reset with the texture alive would fail: the managed texture lets go of it first.
  platform::SimulateDeviceLoss(device->inner);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  // A copy, because ResetDevice takes a pointer and the fixture's parameters should stay as they
  // are.
  D3DPRESENT_PARAMETERS pp = params;
  ASSERT_TRUE(CStateManager::Instance()->ResetDevice(&pp));
  // The reset only drops the texture; the next GetTexture makes the new one.
  EXPECT_EQ(managed->texture, nullptr);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  ASSERT_NE(managed->GetTexture(), nullptr);
  EXPECT_EQ(managed->lastResult, D3D_OK);

  // A failed creation is tried again on the next use.
  managed->OnDeviceLost();
  // Makes CreateTexture fail with this code until the faults are cleared. The error is kept in
  // lastResult, since GetTexture itself can only return null.
  device->faults[FaultDevice::CreateTextureCall] = D3DERR_OUTOFVIDEOMEMORY;
  EXPECT_EQ(managed->GetTexture(), nullptr);
  EXPECT_EQ(managed->lastResult, D3DERR_OUTOFVIDEOMEMORY);
  device->faults.clear();
  EXPECT_NE(managed->GetTexture(), nullptr);
  // Counted just before the release, so the check does not depend on how many other objects are
  // registered.
  size_t objects = CStateManager::Instance()->GetDeviceObjects().size();
  managed->Release();  // the last reference destroys it and takes it off the list
  EXPECT_EQ(CStateManager::Instance()->GetDeviceObjects().size(), objects - 1);
}

}  // namespace
