// The render-state cache on the recording device. A state the cache sends is seen on the device;
// one it does not send is caught by writing a marker to the device behind the cache's back.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "D3DApplication/DeviceObject.h"
#include "Platform/D3DX9Shader.h"
#include "RecordingDevice.h"
#include "Utils/Log.h"

namespace {

// No test sets this value through the cache, so finding it on the device later proves that nothing
// was sent over it.
constexpr DWORD kMarker = 0xDEAD0001;

// Render states are DWORDs, and the float ones carry the float's bits: 1.0f becomes 0x3F800000. A
// numeric cast would give 1 instead.
DWORD F(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

using StateCache = RecordingDevice;

// Walks the cache's three tables slot by slot against the device. The loops run over raw indices
// from 0, so numbers that name no state must agree as well.
void ExpectCacheMatchesDevice(CStateManager* cache, IDirect3DDevice9* device, const char* when) {
  for (DWORD s = 0; s < CStateManager::kRenderStates; ++s) {
    DWORD v = 0;
    device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s), &v);
    EXPECT_EQ(cache->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s)), v) << when << ": render state " << s;
  }
  for (DWORD i = 0; i < CStateManager::kStages; ++i)
    for (DWORD t = 0; t < CStateManager::kStageStateTypes; ++t) {
      DWORD v = 0;
      device->GetTextureStageState(i, static_cast<D3DTEXTURESTAGESTATETYPE>(t), &v);
      EXPECT_EQ(cache->GetTextureStageState(i, static_cast<D3DTEXTURESTAGESTATETYPE>(t)), v)
          << when << ": stage " << i << " type " << t;
    }
  for (DWORD i = 0; i < CStateManager::kSamplers; ++i)
    for (DWORD t = 0; t < CStateManager::kSamplerStateTypes; ++t) {
      DWORD v = 0;
      device->GetSamplerState(i, static_cast<D3DSAMPLERSTATETYPE>(t), &v);
      EXPECT_EQ(cache->GetSamplerState(i, static_cast<D3DSAMPLERSTATETYPE>(t)), v)
          << when << ": sampler " << i << " type " << t;
    }
}

TEST_F(StateCache, AgreesWithTheDeviceAfterCreationAndReset) {
  ExpectCacheMatchesDevice(cache, device, "after creation");
  // Listed start values, among them those that differ from the platform's defaults.
  EXPECT_EQ(cache->GetRenderState(D3DRS_FOGSTART), F(1.f));
  EXPECT_EQ(cache->GetRenderState(D3DRS_POINTSCALE_B), F(1.f));
  EXPECT_EQ(cache->GetRenderState(D3DRS_POINTSIZE_MAX), 0u);
  EXPECT_EQ(cache->GetRenderState(D3DRS_DEBUGMONITORTOKEN), 0xBAADCAFEu);
  // Each stage starts with its own number as texture coordinate index, so this entry cannot be
  // filled with one value for all stages.
  EXPECT_EQ(cache->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX), 3u);
  // Outside the table: taken from the device, not assumed 0.
  EXPECT_EQ(cache->GetRenderState(D3DRS_BLENDFACTOR), 0xFFFFFFFFu);
  EXPECT_EQ(cache->GetRenderState(D3DRS_SRCBLENDALPHA), static_cast<DWORD>(D3DBLEND_ONE));

  // States of several kinds are moved off their start values first; otherwise a reset that left
  // the cache's old contents in place would go unnoticed.
  cache->SetRenderState(D3DRS_FOGSTART, F(5.f));
  cache->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
  cache->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  cache->SetSamplerState(2, D3DSAMP_DMAPOFFSET, 7);
  ASSERT_TRUE(cache->ResetDevice(&params));
  ExpectCacheMatchesDevice(cache, device, "after reset");
  EXPECT_EQ(cache->GetRenderState(D3DRS_FOGSTART), F(1.f));

  // The device is back at its default, so setting the old value again must reach it.
  cache->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
  EXPECT_EQ(DeviceRS(D3DRS_SRCBLENDALPHA), static_cast<DWORD>(D3DBLEND_ZERO));
}

TEST_F(StateCache, SendsOnlyChanges) {
  cache->SetRenderState(D3DRS_AMBIENT, 0x123);
  EXPECT_EQ(DeviceRS(D3DRS_AMBIENT), 0x123u);
  // The cache still believes the device holds 0x123. Setting 0x123 again is therefore filtered out
  // and the marker survives.
  device->SetRenderState(D3DRS_AMBIENT, kMarker);
  cache->SetRenderState(D3DRS_AMBIENT, 0x123);
  EXPECT_EQ(DeviceRS(D3DRS_AMBIENT), kMarker) << "an unchanged value was sent";

  cache->PushStates();
  cache->SetRenderState(D3DRS_AMBIENT, 0x123);  // unchanged inside a level: nothing recorded
  cache->PopStates();
  // A set that changed nothing left the level empty, so the pop had nothing to send either.
  EXPECT_EQ(DeviceRS(D3DRS_AMBIENT), kMarker);

  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  cache->SetSamplerState(7, D3DSAMP_MAXANISOTROPY, 4);
  DWORD v;
  device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_ADD));
  device->GetSamplerState(7, D3DSAMP_MAXANISOTROPY, &v);
  EXPECT_EQ(v, 4u);
  // The cache holds 0x123, so 0 counts as a change, goes out and replaces the marker: cache and
  // device agree again.
  cache->SetRenderState(D3DRS_AMBIENT, 0);
}

TEST_F(StateCache, PopRestoresOnlyWhatDiffers) {
  cache->PushStates();
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Two changes within one level must still lead back to the value at the push, D3DCULL_CCW, and
  // not to the D3DCULL_NONE in between.
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  cache->SetRenderState(D3DRS_FOGENABLE, TRUE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);  // back to its value at the push
  // The marker goes in after fog is back at FALSE. A pop that resent every state touched in the
  // level would overwrite it.
  device->SetRenderState(D3DRS_FOGENABLE, kMarker);
  cache->PopStates();
  EXPECT_EQ(DeviceRS(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(cache->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(DeviceRS(D3DRS_FOGENABLE), kMarker) << "Pop sent a state that had its old value";
  // Written to the device directly, because the cache already holds FALSE and would not send it.
  device->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

TEST_F(StateCache, NestedLevelsRestoreExactly) {
  const D3DXMATRIX view(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);

  cache->PushStates();
  // D3DRS_ZFUNC goes from LESSEQUAL to LESS here and to GREATER in the inner level. The inner pop
  // must bring back LESS and the outer one LESSEQUAL, so each level needs its own saved value.
  cache->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  cache->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  cache->PushStates();
  cache->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  cache->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  // Touched in the inner level only, so the inner pop alone has to bring it back to 0.
  cache->SetRenderState(D3DRS_STENCILREF, 9);
  // Transforms and textures are no part of the levels: they stay as set.
  cache->SetTransform(D3DTS_VIEW, view);
  device->SetTexture(0, texture);
  cache->PopStates();

  DWORD v;
  EXPECT_EQ(DeviceRS(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESS));
  EXPECT_EQ(DeviceRS(D3DRS_STENCILREF), 0u);
  device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_SELECTARG2));
  device->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_CLAMP));
  D3DMATRIX m;
  device->GetTransform(D3DTS_VIEW, &m);
  // The matrix must be unchanged on the device and in the cache alike; had the pop altered just
  // one of them, later comparisons in the cache would go wrong.
  EXPECT_EQ(std::memcmp(&m, &view, sizeof m), 0);
  EXPECT_EQ(std::memcmp(cache->GetTransform(D3DTS_VIEW), &view, sizeof m), 0);
  IDirect3DBaseTexture9* bound = nullptr;
  // GetTexture adds a reference to the texture it returns, which is why bound is released
  // separately from texture.
  device->GetTexture(0, &bound);
  EXPECT_EQ(bound, texture);
  if (bound) bound->Release();

  cache->PopStates();
  EXPECT_EQ(DeviceRS(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
  device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
  device->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
  ExpectCacheMatchesDevice(cache, device, "after the outer pop");
  // Unbinding first makes the device let go of the texture, so the Release below can free it.
  device->SetTexture(0, nullptr);
  texture->Release();
}

TEST_F(StateCache, LevelsPastTheStorageAreRefusedAndLogged) {
  // Ten levels are the limit, and reaching it must not log a failure yet.
  for (int i = 0; i < 10; ++i) cache->PushStates();
  EXPECT_EQ(GetMainLog().GetText().find("FAILED to push states"), std::string::npos);
  cache->SetRenderState(D3DRS_STENCILREF, 1);
  // The refused push is still counted, so that pushes and pops in calling code stay paired. Eleven
  // pops are therefore accepted below, and the twelfth is the one that fails.
  cache->PushStates();  // an 11th level: no room
  EXPECT_NE(GetMainLog().GetText().find("FAILED to push states: 10 save levels are open already\n"),
            std::string::npos);
  cache->SetRenderState(D3DRS_STENCILREF, 2);
  cache->SetRenderState(D3DRS_ZFUNC, D3DCMP_NEVER);
  cache->PopStates();  // the refused level's pop restores nothing
  EXPECT_EQ(DeviceRS(D3DRS_STENCILREF), 2u);
  // The tenth level noted the stencil reference as 0 before it became 1. The later change to 2 and
  // the one to D3DRS_ZFUNC were made under the refused level and are undone here too.
  cache->PopStates();  // the 10th level takes back what both changed
  EXPECT_EQ(DeviceRS(D3DRS_STENCILREF), 0u);
  EXPECT_EQ(DeviceRS(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
  // Nine more pops close the remaining levels without a complaint.
  for (int i = 0; i < 9; ++i) cache->PopStates();
  EXPECT_EQ(GetMainLog().GetText().find("FAILED to pop states"), std::string::npos);
  cache->PopStates();  // at the base level
  EXPECT_NE(GetMainLog().GetText().find("FAILED to pop states: no save level is open\n"), std::string::npos);
  // The base level still works.
  cache->PushStates();
  cache->SetRenderState(D3DRS_STENCILREF, 3);
  cache->PopStates();
  EXPECT_EQ(DeviceRS(D3DRS_STENCILREF), 0u);
}

TEST_F(StateCache, TransformSlots) {
  D3DXMATRIX a, b, c;
  D3DXMatrixTranslation(&a, 1, 2, 3);
  D3DXMatrixTranslation(&b, 4, 5, 6);
  D3DXMatrixTranslation(&c, 7, 8, 9);
  // Each matrix has its own x shift, found in _41, so a mixed-up slot shows as a wrong number: 1,
  // 4 or 7.
  cache->SetTransform(D3DTS_TEXTURE7, a);
  cache->SetTransform(D3DTS_WORLD3, b);
  cache->SetTransform(D3DTS_WORLDMATRIX(4), c);
  EXPECT_EQ(cache->GetTransform(D3DTS_TEXTURE7)->_41, 1.f);
  EXPECT_EQ(cache->GetTransform(D3DTS_WORLD3)->_41, 4.f);
  // Pointers are compared here, not contents: world matrices 4 and 9 come back from one shared
  // slot, which is not the slot of D3DTS_WORLD.
  EXPECT_EQ(cache->GetTransform(D3DTS_WORLDMATRIX(4)), cache->GetTransform(D3DTS_WORLDMATRIX(9)));
  EXPECT_NE(cache->GetTransform(D3DTS_WORLDMATRIX(4)), cache->GetTransform(D3DTS_WORLD));
  // The device still receives the matrix under its real index, whichever slot the cache uses.
  D3DMATRIX m;
  device->GetTransform(D3DTS_WORLDMATRIX(4), &m);
  EXPECT_EQ(m._41, 7.f);
}

TEST_F(StateCache, ClipPlaneFollowsTheDrawingSpace) {
  float plane[4];
  // The plane is y - 2 = 0, so points with y of 2 or more are on the side that is kept.
  cache->m_worldPlane = D3DXPLANE(0, 1, 0, -2);
  EXPECT_FALSE(cache->UpdateClipPlane());  // clip plane 0 off
  device->GetClipPlane(0, plane);
  // With clip plane 0 disabled the call leaves the device's plane alone, so it still reads 0.
  EXPECT_EQ(plane[1], 0.f);

  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  // False means that the drawing space did not switch, not that nothing was sent: the plane
  // reaches the device in this call.
  EXPECT_FALSE(cache->UpdateClipPlane());
  device->GetClipPlane(0, plane);
  EXPECT_EQ(plane[1], 1.f);
  EXPECT_EQ(plane[3], -2.f);
  EXPECT_EQ(cache->m_bWorldPlaneOnDevice, 1);

  // The clip-space plane is recomputed only when stale: after a view or projection change.
  D3DXMATRIX view;
  D3DXMatrixTranslation(&view, 0, -1, 0);
  cache->SetTransform(D3DTS_VIEW, view);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  cache->SetTransform(D3DTS_PROJECTION, identity);
  // The first call recomputes the plane and clears the stale mark; the second finds it fresh and
  // returns false.
  EXPECT_TRUE(cache->ComputeClipSpacePlane());
  EXPECT_FALSE(cache->ComputeClipSpacePlane());
  // y = 2 in the world is y = 1 after the view's shift down by one.
  EXPECT_NEAR(cache->m_clipSpacePlane.b, 1.f, 1e-6);
  EXPECT_NEAR(cache->m_clipSpacePlane.d, -1.f, 1e-6);
  cache->SetTransform(D3DTS_VIEW, identity);
  EXPECT_TRUE(cache->ComputeClipSpacePlane());
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  cache->SetTransform(D3DTS_PROJECTION, identity);
}

TEST_F(StateCache, WithAVertexShaderTheClipSpacePlaneGoesToTheDevice) {
  const char kShader[] = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  // The shader just copies the position. Nothing is drawn with it, as what matters is whether a
  // vertex shader is bound. The length leaves out the string's closing zero.
  ASSERT_EQ(D3DXAssembleShader(kShader, sizeof kShader - 1, nullptr, nullptr, 0, &code, &errors), D3D_OK);
  IDirect3DVertexShader9* shader = nullptr;
  ASSERT_EQ(device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
  code->Release();

  // The view is set through the cache, which is what marks the clip-space plane as stale.
  auto view = [&](float y) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 0, y, 0);
    cache->SetTransform(D3DTS_VIEW, m);
  };
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  cache->SetTransform(D3DTS_PROJECTION, identity);
  view(-1);
  cache->m_worldPlane = D3DXPLANE(0, 1, 0, -2);  // y = 2
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);

  // Each step runs on the state left by the ones before it, so the rows cannot be reordered or
  // removed on their own.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool switched;  // UpdateClipPlane's result
    float d;        // the device's plane is (0, 1, 0, d)
    uint8_t worldOnDevice;
  };
  // With an identity projection and the view shifted by t, the clip-space d is the world d minus
  // t. World -2 and t = -1 give -1; world -5 gives -4, and with t = -3 it gives -2. The result is
  // true just for the call that moves from the world plane to the clip-space plane.
  const Step steps[] = {
      {"no shader: the world plane", [] {}, false, -2, 1},
      // The view moves everything down by one: y = 2 is y = 1 in clip space.
      {"shader bound: switched to clip space", [&] { device->SetVertexShader(shader); }, true, -1, 0},
      {"again: sent again, not switched", [] {}, false, -1, 0},
      {"new world plane without the stale mark: not recomputed", [&] { cache->m_worldPlane.d = -5; }, false, -1, 0},
      {"marked stale by its writer", [&] { cache->m_bPlaneStale = 1; }, false, -4, 0},
      {"view change", [&] { view(-3); }, false, -2, 0},
      {"shader unbound: the world plane again", [&] { device->SetVertexShader(nullptr); }, false, -5, 1},
      {"shader bound again: switched", [&] { device->SetVertexShader(shader); }, true, -2, 0},
  };
  for (const Step& step : steps) {
    // The step acts before the marker is written, so the plane read back can come only from the
    // UpdateClipPlane call that follows.
    step.act();
    const float marker[4] = {9, 9, 9, 9};
    device->SetClipPlane(0, marker);  // behind the cache's back: every call must send the plane
    EXPECT_EQ(cache->UpdateClipPlane(), step.switched) << step.what;
    float plane[4];
    device->GetClipPlane(0, plane);
    EXPECT_NEAR(plane[0], 0.f, 1e-6) << step.what;
    EXPECT_NEAR(plane[1], 1.f, 1e-6) << step.what;
    EXPECT_NEAR(plane[2], 0.f, 1e-6) << step.what;
    EXPECT_NEAR(plane[3], step.d, 1e-5) << step.what;
    EXPECT_EQ(cache->m_bWorldPlaneOnDevice, step.worldOnDevice) << step.what;
  }
  // The last step leaves the shader bound, so it is unbound before its reference is given up.
  device->SetVertexShader(nullptr);
  shader->Release();
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  cache->SetTransform(D3DTS_VIEW, identity);
}

TEST_F(StateCache, MemoryEstimates) {
  struct Case {
    D3DFORMAT format;
    uint32_t bytes;
  } cases[] = {{D3DFMT_DXT1, 32768}, {D3DFMT_DXT5, 65536}, {D3DFMT_A8R8G8B8, 262144}, {D3DFMT_R5G6B5, 131072},
               {D3DFMT_L8, 0}};
  // 256 x 256 is 65536 texels: half a byte each for DXT1 gives 32768, one byte for DXT5 65536, two
  // for R5G6B5 131072 and four for A8R8G8B8 262144. D3DFMT_L8 is estimated as 0.
  for (const Case& c : cases) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(256, 256, 1, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK) << c.format;
    EXPECT_EQ(CStateManager::GetTextureMemorySize(t), c.bytes) << c.format;
    t->Release();
  }
  IDirect3DTexture9* chain = nullptr;
  // A level count of 0 asks for the full chain, 4 x 4, 2 x 2 and 1 x 1, which is 21 texels or 84
  // bytes.
  ASSERT_EQ(device->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &chain, nullptr), D3D_OK);
  EXPECT_EQ(CStateManager::GetTextureMemorySize(chain), (16u + 4 + 1) * 4);
  chain->Release();
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  // Six faces of one 256 x 256 level each.
  EXPECT_EQ(CStateManager::GetCubeTextureMemorySize(cube), 6u * 262144);
  cube->Release();
  EXPECT_EQ(CStateManager::GetTextureMemorySize(nullptr), 0u);

  // The counters may already hold other memory, so the checks look at the growth: 64 * 32 texels
  // of 4 bytes add 8192 to both.
  uint32_t total = cache->m_nMemoryTotal, created = cache->m_nMemoryCreatedTextures;
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(cache->CreateDepthStencilSurface(64, 32, D3DFMT_D24S8, &depth), D3D_OK);
  EXPECT_EQ(cache->m_nMemoryTotal - total, 64u * 32 * 4);
  EXPECT_EQ(cache->m_nMemoryCreatedTextures - created, 64u * 32 * 4);
  depth->Release();
}

// Adds its letter to a shared string when told of a device loss, which makes the order and number
// of calls visible. The string must outlive the object.
struct CountingObject : CDeviceObject {
  explicit CountingObject(std::string* pOrder, char c) : m_pOrder(pOrder), m_c(c) {}
  void OnDeviceLost() override { *m_pOrder += m_c; }
  std::string* m_pOrder;
  char m_c;
};

TEST_F(StateCache, ResetTellsDeviceObjectsInOrderAndLogsFailure) {
  std::string order;
  {
    // None of the three is registered by the test, yet all are told of the loss: constructing a
    // device object is enough, and the order of construction is the order of the calls.
    CountingObject a(&order, 'a'), b(&order, 'b');
    CountingObject c(&order, 'c');
    // A second registration is kept as an entry of its own, so b is told twice and the order reads
    // "abcb".
    cache->RegisterDeviceObject(&b);  // twice
    ASSERT_TRUE(cache->ResetDevice(&params));
    EXPECT_EQ(order, "abcb");
  }
  order.clear();
  // Leaving the scope destroyed the three objects, and none may remain in the list, b's second
  // entry included.
  for (CDeviceObject* p : cache->GetDeviceObjects()) EXPECT_EQ(dynamic_cast<CountingObject*>(p), nullptr);

  // A default-pool buffer that no device object lets go of blocks the reset.
  IDirect3DVertexBuffer9* held = nullptr;
  // Direct3D refuses a reset while a default-pool resource is alive. ResetDevice has to return
  // false and log the error by name.
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &held, nullptr), D3D_OK);
  EXPECT_FALSE(cache->ResetDevice(&params));
  EXPECT_NE(GetMainLog().GetText().find("FAILED to reset device: D3DERR_INVALIDCALL\n"), std::string::npos);
  // Released so that the device's reference count can reach 0 in TearDown.
  held->Release();
}

}  // namespace
