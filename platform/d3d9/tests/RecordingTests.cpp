// The device's rules, on the recording back end: defaults, read-back, checks, counting, locks,
// device loss and the draw log.

#include "Platform/D3D9Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "RecordingDevices.h"

namespace {

// Render states travel as DWORDs, and those that hold a float carry its bit pattern: F(1.f) is
// 0x3F800000, where a plain cast would give 1. Copying with memcpy avoids reading a float through
// a DWORD pointer, which the language does not allow.
DWORD F(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// GoogleTest builds a fresh fixture for each test, so states, bindings and log entries set on one
// device do not reach the next test. The parameters stay in a member because Reset needs them
// again.
struct RecordingDevice : ::testing::Test {
  void SetUp() override {
    d3d = platform::Direct3DCreate9Recording();
    params = fbtest::RecordingParameters(64, 32, true);
    // An ASSERT inside a helper only leaves the helper. This wrapper makes SetUp stop too, and
    // GoogleTest then skips the test body but still runs TearDown.
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, params, &device));
  }
  void TearDown() override {
    // Null when creation failed, or when a test dropped the device itself and cleared the pointer.
    if (device) {
      // Doubles as a leak check on every test: a texture that was not released still holds the
      // device, and the count comes back above 0.
      EXPECT_EQ(device->Release(), 0u);
    }
    d3d->Release();
  }
  // Refers to the vector behind the returned pointer and makes no copy, so tests take it after
  // their draws and before the device goes.
  const std::vector<platform::RecordedCall>& Log() { return *platform::RecordedCalls(device); }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS params{};
};

TEST_F(RecordingDevice, StatesStartAtTheDocumentedDefaults) {
  struct Case { D3DRENDERSTATETYPE state; DWORD value; } cases[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_FILLMODE, D3DFILL_SOLID}, {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_ZWRITEENABLE, TRUE}, {D3DRS_ALPHATESTENABLE, FALSE}, {D3DRS_LASTPIXEL, TRUE},
      {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_CULLMODE, D3DCULL_CCW},
      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}, {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_ALPHABLENDENABLE, FALSE},
      {D3DRS_FOGEND, F(1.f)}, {D3DRS_FOGDENSITY, F(1.f)}, {D3DRS_STENCILMASK, 0xFFFFFFFF},
      {D3DRS_STENCILFUNC, D3DCMP_ALWAYS}, {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF}, {D3DRS_LIGHTING, TRUE},
      {D3DRS_COLORVERTEX, TRUE}, {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
      {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2}, {D3DRS_POINTSIZE, F(1.f)}, {D3DRS_COLORWRITEENABLE, 0xF},
      {D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF}, {D3DRS_ADAPTIVETESS_Z, F(1.f)},
      {D3DRS_SCISSORTESTENABLE, FALSE}, {D3DRS_CLIPPLANEENABLE, 0}, {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
  };
  for (const Case& c : cases) {
    // A value that no row expects, so a getter that returns D3D_OK without writing its result
    // still fails the comparison.
    DWORD v = 0xDEAD;
    ASSERT_EQ(device->GetRenderState(c.state, &v), D3D_OK);
    EXPECT_EQ(v, c.value) << "render state " << c.state;
  }
  DWORD v;
  device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, D3DTOP_MODULATE);
  // Stage 0 modulates and stage 1 is disabled, so by default fixed-function blending ends after
  // the first stage.
  device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, D3DTOP_DISABLE);
  device->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
  EXPECT_EQ(v, D3DTOP_SELECTARG1);
  // Each stage defaults to the coordinate set of its own number. Stage 3 is asked because at stage
  // 0 a constant 0 would pass as well.
  device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
  EXPECT_EQ(v, 3u);
  device->GetSamplerState(2, D3DSAMP_ADDRESSV, &v);
  EXPECT_EQ(v, D3DTADDRESS_WRAP);
  // Vertex texture samplers are numbered from 257, far past the sixteen pixel samplers, so the
  // device has to map them to slots of their own.
  device->GetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, D3DTEXF_POINT);
  // With no viewport set, it spans the whole 64 by 32 back buffer made in SetUp.
  D3DVIEWPORT9 vp;
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 64u);
  EXPECT_EQ(vp.Height, 32u);
  EXPECT_EQ(vp.MaxZ, 1.f);
  D3DMATRIX m;
  device->GetTransform(D3DTS_WORLD, &m);
  EXPECT_EQ(m._11, 1.f);
  EXPECT_EQ(m._12, 0.f);
}

TEST_F(RecordingDevice, EveryStateReadsBackWhatWasSet) {
  // All 256 numbers are tried, also those that no D3DRS name covers. The value holds the number in
  // its low bits, for example 0xA5000016 for state 22, so an answer left over from another state
  // is caught.
  for (DWORD s = 0; s < 256; ++s) {
    ASSERT_EQ(device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s), 0xA5000000u + s), D3D_OK);
    DWORD v;
    device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s), &v);
    ASSERT_EQ(v, 0xA5000000u + s);
  }
  // D3DDMAPSAMPLER is 256, another number outside the 0 to 15 range that must still be accepted.
  device->SetSamplerState(D3DDMAPSAMPLER, D3DSAMP_MAXMIPLEVEL, 77);
  device->SetTextureStageState(7, D3DTSS_CONSTANT, 0x12345678);
  DWORD v;
  device->GetSamplerState(D3DDMAPSAMPLER, D3DSAMP_MAXMIPLEVEL, &v);
  EXPECT_EQ(v, 77u);
  device->GetTextureStageState(7, D3DTSS_CONSTANT, &v);
  EXPECT_EQ(v, 0x12345678u);
  // Stages run from 0 to 7 and pixel samplers from 0 to 15, so 8 and 16 are the first numbers past
  // each end.
  EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetSamplerState(16, D3DSAMP_ADDRESSU, 1), D3DERR_INVALIDCALL);

  float c[8] = {1, 2, 3, 4, 5, 6, 7, 8}, back[8];
  // Two registers from 254 fill 254 and 255, the last ones. From 255 the second would be 256, so
  // the call is refused whole: had it stored its first half, register 255 would read back 1, 2, 3,
  // 4 in place of 5, 6, 7, 8.
  EXPECT_EQ(device->SetVertexShaderConstantF(254, c, 2), D3D_OK);
  EXPECT_EQ(device->SetVertexShaderConstantF(255, c, 2), D3DERR_INVALIDCALL);
  device->GetVertexShaderConstantF(254, back, 2);
  EXPECT_EQ(std::memcmp(c, back, sizeof c), 0);

  D3DMATRIX a{}, b{};
  // Element i of a, counted row by row, is i + 1. In b only elements 0, 5, 10 and 15 are set,
  // which is the diagonal, so b is twice the identity and the product is a doubled: _43 goes from
  // 15 to 30.
  for (int i = 0; i < 16; ++i) a.m[i / 4][i % 4] = static_cast<float>(i + 1), b.m[i / 4][i % 4] = (i % 5 == 0) ? 2.f : 0.f;
  device->SetTransform(D3DTS_VIEW, &a);
  device->MultiplyTransform(D3DTS_VIEW, &b);  // b * a
  D3DMATRIX r;
  device->GetTransform(D3DTS_VIEW, &r);
  EXPECT_EQ(r._11, 2.f * a._11);
  EXPECT_EQ(r._43, 2.f * a._43);

  D3DLIGHT9 light;
  EXPECT_EQ(device->GetLight(3, &light), D3DERR_INVALIDCALL);
  // Enabling a light that was never set creates it with default values, a directional light along
  // +z. That is why GetLight fails before this call and succeeds after it.
  device->LightEnable(3, TRUE);
  ASSERT_EQ(device->GetLight(3, &light), D3D_OK);
  EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(light.Direction.z, 1.f);
}

TEST_F(RecordingDevice, DrawsAreLoggedWithTheirStatesAndRangesAreChecked) {
  IDirect3DVertexBuffer9* vb;
  IDirect3DIndexBuffer9* ib;
  // Room for four vertices of 16 bytes, 12 for the position and 4 for the colour, and below for
  // six 16-bit indices, two triangles. The draws that follow sit on or just past these ends.
  ASSERT_EQ(device->CreateVertexBuffer(4 * 16, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->SetStreamSource(0, vb, 0, 16);
  device->SetIndices(ib);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);

  // A strip of two triangles uses 2 + 2 = 4 vertices, 0 to 3, which is exactly the buffer.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3DERR_INVALIDCALL);  // vertex 4 is past the end
  // Two triangles read indices 0 to 5. The index buffer is never filled here, so the vertex check
  // has to rest on the base vertex and the vertex count passed in: base 0 with 4 vertices ends at
  // 3, base 1 at 4.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 1, 2), D3DERR_INVALIDCALL);  // index 6
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // vertex 4
  // An offset of 16 leaves 48 of the 64 bytes, three vertices. One triangle fits, while the
  // two-triangle strip needs a fourth.
  EXPECT_EQ(device->SetStreamSource(0, vb, 16, 16), D3D_OK);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);  // offset 16: vertices 1..3
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);

  // Matches the XYZRHW and DIFFUSE layout: four floats and a colour, 20 bytes, so the three
  // vertices take 60.
  struct V { float x, y, z, rhw; D3DCOLOR c; } quad[3] = {{0, 0, 0, 1, 0xFF112233}, {1, 0, 0, 1, 0}, {0, 1, 0, 1, 0}};
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, quad, sizeof(V)), D3D_OK);
  IDirect3DVertexBuffer9* bound;
  UINT offset, stride;
  device->GetStreamSource(0, &bound, &offset, &stride);
  EXPECT_EQ(bound, nullptr);  // an UP draw leaves stream 0 unbound

  const auto& log = Log();
  // Eight draws were made and four refused. A refused draw leaves no entry, so the indexes below
  // count only the accepted ones.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, platform::RecordedCall::Draw);
  // Each entry keeps the states and bindings as they were at its draw: stream 0 is unbound by now,
  // yet the first entry still names vb.
  EXPECT_EQ(log[0].state.render[D3DRS_ALPHABLENDENABLE], TRUE);
  // SetFVF also yields vertex elements, here the position first and the colour second. With XYZRHW
  // the first becomes POSITIONT, as the last entry shows.
  EXPECT_EQ(log[0].elements[1].Usage, D3DDECLUSAGE_COLOR);
  EXPECT_EQ(log[0].streams[0].buffer, vb);
  EXPECT_EQ(log[1].kind, platform::RecordedCall::DrawIndexed);
  EXPECT_EQ(log[2].streams[0].offset, 16u);
  EXPECT_EQ(log[3].kind, platform::RecordedCall::DrawUP);
  // The vertices of an UP draw live in the caller's memory, which may change after the call, so
  // the entry carries their bytes.
  ASSERT_EQ(log[3].vertices.size(), sizeof quad);
  EXPECT_EQ(std::memcmp(log[3].vertices.data(), quad, sizeof quad), 0);
  EXPECT_EQ(log[3].elements[0].Usage, D3DDECLUSAGE_POSITIONT);
  vb->Release();
  ib->Release();
}

TEST_F(RecordingDevice, DrawsRecordTheLightSlots) {
  struct V { float x, y, z; } tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Range = 42;
  device->SetFVF(D3DFVF_XYZ);
  device->SetLight(2, &light);
  device->LightEnable(2, TRUE);
  // Enabling a high light number must not touch a recorded slot. Were 9 wrapped at eight or
  // clamped to 7, slot 1 or slot 7 would read enabled in the loop below.
  device->LightEnable(9, TRUE);  // past the recorded slots
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
  // Turning a light off keeps its values: the second entry shows slot 2 disabled with Range still
  // 42, while the first entry stays enabled.
  device->LightEnable(2, FALSE);
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));

  const auto& log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].lights[2].enabled);
  EXPECT_EQ(log[0].lights[2].light.Type, D3DLIGHT_POINT);
  EXPECT_EQ(log[0].lights[2].light.Range, 42.0f);
  for (int i : {0, 1, 3, 7}) EXPECT_FALSE(log[0].lights[i].enabled) << i;
  EXPECT_FALSE(log[1].lights[2].enabled);
  EXPECT_EQ(log[1].lights[2].light.Range, 42.0f);
}

TEST_F(RecordingDevice, BufferLocksCoverTheRangeAsked) {
  IDirect3DVertexBuffer9* vb;
  ASSERT_EQ(device->CreateVertexBuffer(100, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  // The base pointer in all is used after its lock has ended, to measure offsets and to look at
  // the whole buffer. This relies on the storage keeping its address from lock to lock.
  void *all, *part;
  ASSERT_EQ(vb->Lock(0, 0, &all, D3DLOCK_DISCARD), D3D_OK);  // size 0: the whole buffer
  std::memset(all, 7, 100);
  EXPECT_EQ(vb->Lock(0, 0, &part, 0), D3DERR_INVALIDCALL);  // already locked
  vb->Unlock();
  ASSERT_EQ(vb->Lock(40, 10, &part, D3DLOCK_NOOVERWRITE), D3D_OK);
  EXPECT_EQ(static_cast<char*>(part) - static_cast<char*>(all), 40);
  EXPECT_EQ(std::count(static_cast<char*>(part), static_cast<char*>(part) + 10, 7), 10) << "kept without discard";
  vb->Unlock();
  // Discarded storage is fresh, all of it, as a driver hands it out: none of the old bytes.
  ASSERT_EQ(vb->Lock(40, 10, &part, D3DLOCK_DISCARD), D3D_OK);
  // Only bytes 40 to 49 were asked for, but the discard applies to all 100, so the count runs over
  // the whole buffer from the earlier base pointer.
  EXPECT_EQ(std::count(static_cast<char*>(all), static_cast<char*>(all) + 100, 7), 0);
  vb->Unlock();
  // 90 + 20 = 110 runs past the 100 bytes. The refused lock leaves the buffer unlocked, so the
  // Unlock after it has nothing to end and fails too.
  EXPECT_EQ(vb->Lock(90, 20, &part, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  vb->Release();
}

// A discard leaves none of the bytes written since the one before, wherever the locks between
// wrote them; a read-only lock writes nothing.
TEST_F(RecordingDevice, DiscardKeepsNoneOfTheBytesWrittenSince) {
  IDirect3DVertexBuffer9* vb;
  ASSERT_EQ(device->CreateVertexBuffer(100, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  // Two runs, each opened by a discard. The first writes bytes 0 to 9, 60 to 69 and 80 to 89; the
  // discard at 20 must wipe all three, though its own range touches none of them.
  const struct { UINT offset, size; DWORD flags; } locks[] = {
      {0, 10, D3DLOCK_DISCARD}, {60, 10, D3DLOCK_NOOVERWRITE}, {80, 10, 0}, {20, 5, D3DLOCK_DISCARD},
      {90, 10, D3DLOCK_NOOVERWRITE}};
  std::vector<std::uint8_t> kept(100, 0);  // what may hold the value written, per byte
  // Step i writes the value i + 1, so 1 to 5. That is never 0, which marks an unwritten byte in
  // kept, nor 0xCD, the fill of discarded storage.
  for (size_t i = 0; i < std::size(locks); ++i) {
    SCOPED_TRACE(i);
    void* p;
    ASSERT_EQ(vb->Lock(locks[i].offset, locks[i].size, &p, locks[i].flags), D3D_OK);
    if (locks[i].flags & D3DLOCK_DISCARD) {
      std::fill(kept.begin(), kept.end(), 0);
      EXPECT_EQ(std::count(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + locks[i].size, 0xCD),
                locks[i].size);
    }
    std::memset(p, static_cast<int>(i + 1), locks[i].size);
    std::fill_n(kept.begin() + locks[i].offset, locks[i].size, static_cast<std::uint8_t>(i + 1));
    vb->Unlock();
    // Looks at the whole buffer after each step. After the fourth, for instance, bytes 20 to 24
    // read 4 and the other 95 read 0xCD.
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    const auto* all = static_cast<const std::uint8_t*>(p);
    for (int b = 0; b < 100; ++b) EXPECT_EQ(all[b], kept[b] ? kept[b] : 0xCD) << "byte " << b;
    vb->Unlock();
  }
  vb->Release();
}

TEST_F(RecordingDevice, TextureLocksUseThePlatformLayout) {
  // Pitches are tightly packed, with no rounding up to four bytes: five L8 texels give 5. Block
  // formats count 4 by 4 blocks, 8 bytes each for DXT1 and 16 for the others, so DXT5 at width 10
  // needs three blocks, 48 bytes.
  struct Case { D3DFORMAT format; UINT width, height; INT pitch; } cases[] = {
      {D3DFMT_A8R8G8B8, 5, 4, 20}, {D3DFMT_X8R8G8B8, 5, 4, 20}, {D3DFMT_R5G6B5, 5, 4, 10},
      {D3DFMT_A4R4G4B4, 5, 4, 10}, {D3DFMT_A1R5G5B5, 5, 4, 10}, {D3DFMT_L8, 5, 4, 5}, {D3DFMT_A8L8, 5, 4, 10},
      {D3DFMT_A8, 5, 4, 5}, {D3DFMT_V8U8, 5, 4, 10}, {D3DFMT_R16F, 5, 4, 10}, {D3DFMT_A16B16G16R16F, 5, 4, 40},
      {D3DFMT_DXT1, 8, 8, 16}, {D3DFMT_DXT3, 8, 8, 32}, {D3DFMT_DXT5, 10, 8, 48},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* t;
    // Zero levels asks for the full chain, which halves down to 1 by 1. The check of the last
    // level at the end of the loop depends on it.
    ASSERT_EQ(device->CreateTexture(c.width, c.height, 0, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, c.pitch) << "format " << c.format;
    std::uint8_t* base = static_cast<std::uint8_t*>(lr.pBits);
    t->UnlockRect(0);
    bool block = c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT3 || c.format == D3DFMT_DXT5;
    // Rectangles on block formats must lie on block edges, so these cases lock the second block of
    // the second block row. The others lock from column 4, row 2.
    RECT r = block ? RECT{4, 4, 8, 8} : RECT{4, 2, 5, 4};
    ASSERT_EQ(t->LockRect(0, &lr, &r, 0), D3D_OK);
    // The pitch of a block format spans a whole row of blocks, so one pitch reaches texel row 4:
    // DXT5 gives 48 + 16 = 64. For A8R8G8B8 it is two rows and four texels, 2 * 20 + 4 * 4 = 56.
    size_t expected = block ? c.pitch + (c.format == D3DFMT_DXT1 ? 8 : 16) : 2 * c.pitch + 4 * (c.pitch / c.width);
    EXPECT_EQ(static_cast<size_t>(static_cast<std::uint8_t*>(lr.pBits) - base), expected) << "format " << c.format;
    t->UnlockRect(0);
    D3DSURFACE_DESC d;
    t->GetLevelDesc(t->GetLevelCount() - 1, &d);
    EXPECT_EQ(d.Width, 1u);
    EXPECT_EQ(d.Height, 1u);
    t->Release();
  }
}

// A level reads 0 until written, a small one and a large one alike, also where the memory of
// a released texture its system wrote may come back.
TEST_F(RecordingDevice, NewTextureLevelsReadZero) {
  for (UINT edge : {8u, 1024u}) {
    // The second round may be given the memory that the first one filled and released, where old
    // bytes would show.
    for (int round = 0; round < 2; ++round) {
      IDirect3DTexture9* t;
      ASSERT_EQ(device->CreateTexture(edge, edge, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
      for (UINT level = 0; level < 2; ++level) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
        const UINT side = edge >> level;
        auto* bytes = static_cast<std::uint8_t*>(lr.pBits);
        EXPECT_TRUE(std::all_of(bytes, bytes + static_cast<size_t>(lr.Pitch) * side, [](std::uint8_t b) { return b == 0; }))
            << edge << " x " << edge << " level " << level << " round " << round;
        // Filling level 0 before level 1 is checked also catches levels that overlap.
        std::memset(bytes, 0xA5, static_cast<size_t>(lr.Pitch) * side);
        t->UnlockRect(level);
      }
      t->Release();
    }
  }
}

TEST_F(RecordingDevice, ReferencesCountAndOutliveTheDevice) {
  IDirect3DTexture9* t;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  IDirect3DSurface9* level;
  t->GetSurfaceLevel(0, &level);
  // One count from creation, one held through the surface and one from this AddRef. The two
  // releases below bring it back to 1.
  EXPECT_EQ(t->AddRef(), 3u);  // the level counts on its texture
  t->Release();
  level->Release();
  // Binding adds nothing to the count a caller sees: the last Release returns 0 although the
  // texture is still bound.
  device->SetTexture(0, t);
  EXPECT_EQ(device->Release(), 1u);  // the texture still holds the device
  // Keeps TearDown from releasing the device a second time.
  device = nullptr;
  EXPECT_EQ(t->Release(), 0u);       // the last release frees texture and device
}

TEST_F(RecordingDevice, LostDeviceComesBackThroughReset) {
  IDirect3DTexture9 *target, *managed;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R16F, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  platform::SimulateDeviceLoss(device);
  // A loss gives two answers in turn: DEVICELOST while the device cannot be reset yet, then
  // DEVICENOTRESET once it can.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // The refused Reset leaves the device waiting, so the caller can release its default-pool
  // resources and try again, as happens next.
  EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);  // the default-pool target still lives
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  target->Release();
  // A new width shows that Reset rebuilds the back buffer from the parameters it is given.
  params.BackBufferWidth = 32;
  ASSERT_EQ(device->Reset(&params), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  DWORD cull;
  device->GetRenderState(D3DRS_CULLMODE, &cull);
  EXPECT_EQ(cull, D3DCULL_CCW);  // Reset returns states to their defaults
  IDirect3DSurface9* back;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DSURFACE_DESC d;
  back->GetDesc(&d);
  EXPECT_EQ(d.Width, 32u);
  back->Release();
  D3DLOCKED_RECT lr;
  EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);  // managed resources survive
  managed->UnlockRect(0);
  managed->Release();
}

TEST_F(RecordingDevice, RenderTargetsClearAndReadBack) {
  IDirect3DSurface9 *target, *copy;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  // Neither the 4 set here nor the 64 of the back buffer can pass for the 8 expected after the
  // target changes.
  D3DVIEWPORT9 small{0, 0, 4, 4, 0, 1};
  device->SetViewport(&small);
  ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
  D3DVIEWPORT9 vp;
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 8u);  // SetRenderTarget resets the viewport
  // The right and bottom edges are exclusive: columns and rows 2 and 3 are cleared, while texel
  // (4, 4) keeps the 0 it started with.
  D3DRECT r{2, 2, 4, 4};
  EXPECT_EQ(device->Clear(1, &r, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0), D3D_OK);
  // The target was created as not lockable, so its texels are read through a system-memory copy of
  // the same size and format. The copy goes one way only, from render target to system memory, as
  // the refused reverse call shows.
  ASSERT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
  D3DLOCKED_RECT lr;
  copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  // Pitch is in bytes and the pointer steps in DWORDs, hence the division by 4.
  auto px = [&](int x, int y) { return static_cast<DWORD*>(lr.pBits)[y * lr.Pitch / 4 + x]; };
  EXPECT_EQ(px(2, 2), 0xFF00FF00u);
  EXPECT_EQ(px(3, 3), 0xFF00FF00u);
  EXPECT_EQ(px(1, 2), 0u);
  EXPECT_EQ(px(4, 4), 0u);
  copy->UnlockRect();
  EXPECT_EQ(device->GetRenderTargetData(copy, target), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.f, 0), D3D_OK);
  // Without a depth-stencil surface there is nothing for a depth clear to act on, so the call
  // fails instead of being ignored.
  device->SetDepthStencilSurface(nullptr);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0), D3DERR_INVALIDCALL);
  target->Release();
  copy->Release();
}

TEST_F(RecordingDevice, DebugMarkersAreLoggedByNameBetweenTheCalls) {
  // Begin returns the nesting depth with the new event counted, and End the depth before it closes
  // one, so a matching pair returns the same number.
  EXPECT_EQ(D3DPERF_BeginEvent(0, L"Render_water"), 1);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
  EXPECT_EQ(D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water_depth_texture"), 2);
  EXPECT_EQ(D3DPERF_EndEvent(), 2);
  EXPECT_EQ(D3DPERF_EndEvent(), 1);
  EXPECT_EQ(D3DPERF_EndEvent(), -1);  // nothing open: not logged
  const auto& events = *platform::RecordedEvents(device);
  ASSERT_EQ(events.size(), 4u);
  // The log stores narrow names. EndEvent takes no name, so each end entry repeats that of the
  // innermost open event, which gives the mirrored order.
  const char* names[] = {"Render_water", "Render_water_depth_texture", "Render_water_depth_texture", "Render_water"};
  const bool begins[] = {true, true, false, false};
  // Each number is how many calls the log held when the event came: none before the Clear, one
  // after it. This places the events among the calls.
  const size_t calls[] = {0, 1, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].name, names[i]) << i;
    EXPECT_EQ(events[i].begin, begins[i]) << i;
    EXPECT_EQ(events[i].calls, calls[i]) << i;
  }
  // Clearing the calls empties the events too, whose counts would otherwise refer to entries that
  // are gone.
  platform::ClearRecordedCalls(device);
  EXPECT_TRUE(platform::RecordedEvents(device)->empty());
}

TEST(RecordingAdapter, CapsTellTheShaderModelAndItCanBeLowered) {
  IDirect3D9* d3d = platform::Direct3DCreate9Recording();
  D3DCAPS9 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
  EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(3, 0));
  EXPECT_TRUE(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
  EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
  d3d->Release();
  // The setting is not tied to an interface, so the old one is released and a new one created to
  // read the lowered caps.
  platform::SetD3D9ShaderModel(1);
  d3d = platform::Direct3DCreate9Recording();
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  EXPECT_EQ(D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion), 1u);
  d3d->Release();
  // Put back to 3, or the lowered model would carry over to devices made later in the same
  // process.
  platform::SetD3D9ShaderModel(3);

  d3d = platform::Direct3DCreate9Recording();
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                   D3DFMT_D24S8), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                   D3DFMT_R16F), D3D_OK);
  // R16F can be drawn into and DXT1 cannot, since block-compressed formats are no render targets.
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                   D3DFMT_DXT1), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE), D3D_OK);
  // A display mode has no alpha channel, so A8R8G8B8 is refused as the adapter format while
  // X8R8G8B8 passes.
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, FALSE), D3DERR_NOTAVAILABLE);
  D3DDISPLAYMODE mode;
  UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  // Must stop the test on an empty list: count is unsigned, and count - 1 would wrap to a huge
  // mode number.
  ASSERT_GT(count, 0u);
  d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, count - 1, &mode);
  EXPECT_EQ(mode.Width, 1280u);
  d3d->Release();
}

}  // namespace
