// Render targets on the recording back end, behind a device that can act as a power-of-two-only
// driver, hand out other sizes than asked for and fail chosen calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "D3DApplication/StateManager.h"
#include "FaultDevice.h"
#include "Graphics/RenderToTexture.h"
#include "LogSince.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"
#include "Utils/Log.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The tests append a number and a newline to this prefix, so "368\n" matches that exact number at
// the end of a logged line and no longer one. The expected numbers are part of the contract: a
// target that logs another number for the same failure breaks these tests.
constexpr const char* kError = "Error in src/Graphics/RenderToTexture, line ";

// Builds a recording device, wraps it in a FaultDevice and points the shared state manager at the
// wrapper. Tests inject faults through the wrapper and look at the real state through its inner
// device. TearDown then checks for each test that the texture memory counter is back at its start
// and that no reference is left.
struct RenderTargets : ::testing::Test {
  void SetUp() override {
    // A value that cannot pass the check for 0 in TearDown. If a leaked device reference keeps the
    // wrapper alive past its Release, this value stays and the test fails.
    FaultDevice::leftAtDestruction = ~0u;
    d3d = platform::Direct3DCreate9Recording();
    params = fbtest::RecordingParameters(800, 600, true);
    IDirect3DDevice9* recording = nullptr;
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, params, &recording));
    // From here on only the wrapper is released by the fixture; the recording device is reached
    // through device->inner.
    device = new FaultDevice(recording);
    sm = CStateManager::Instance();
    sm->Initialise(device);
    // The state manager is a single shared instance, so the tests compare against this start value
    // and do not assume a counter of 0.
    startMemory = sm->m_nMemoryCreatedTextures;
    logMark = GetMainLog().GetText().size();
  }
  // Runs after the test body's local targets are destroyed. The order matters: depth buffers left
  // in the cache would still be counted in the memory check and would still hold references when
  // the device is released.
  void TearDown() override {
    // A device loss is what empties the shared depth cache.
    CRenderToTexture().OnDeviceLost();
    EXPECT_EQ(sm->m_nMemoryCreatedTextures, startMemory);
    device->Release();
    EXPECT_EQ(FaultDevice::leftAtDestruction, 0u) << "a surface, texture or device reference leaked";
    d3d->Release();
  }
  // What was logged since the last call (or the fixture's start), without the time stamps.
  std::string Logged() { return TakeLogSince(logMark); }
  // Returns a borrowed pointer: the getter adds a reference, which is dropped at once, so the
  // device's own reference keeps the surface alive. It asks the inner device, so a fault set on
  // the wrapper's getters cannot disturb the check.
  IDirect3DSurface9* Current(bool depth) {
    IDirect3DSurface9* s = nullptr;
    depth ? device->inner->GetDepthStencilSurface(&s) : device->inner->GetRenderTarget(0, &s);
    if (s) s->Release();
    return s;
  }
  // Searches from the newest call backwards and returns null when no clear was recorded. The
  // pointer leads into the recorded list, so read it before more calls are recorded or the list is
  // cleared.
  const platform::RecordedCall* LastClear() {
    const auto* calls = platform::RecordedCalls(device->inner);
    for (auto c = calls->rbegin(); c != calls->rend(); ++c)
      if (c->kind == platform::RecordedCall::Clear) return &*c;
    return nullptr;
  }

  IDirect3D9* d3d = nullptr;
  FaultDevice* device = nullptr;
  CStateManager* sm = nullptr;
  D3DPRESENT_PARAMETERS params{};
  uint32_t startMemory = 0;
  size_t logMark = 0;
};

// Rounds up, unlike the nearest power the targets choose: 600 gives 1024 here, while the nearest
// power is 512. An n of 0 gives 1. An n above 0x80000000 is not allowed, as p would shift to 0 and
// the loop would not end.
UINT PowerOfTwoUp(UINT n) {
  UINT p = 1;
  while (p < n) p <<= 1;
  return p;
}

struct SizeCase {
  const char* name;
  bool pow2Only;
  UINT askW, askH;
  void (*driver)(UINT&, UINT&);  // null: the size asked for
  UINT wantW, wantH;
  // True when the first texture's real size is refused and a second one must be made, which shows
  // as "adjusting params" in the log.
  bool adjusted;
};

// Each side of the real size is judged alone: it is taken when it equals the asked side or the
// power of two nearest to it. For 1000 x 600 the nearest powers are 1024 and 512, so 1000 x 512 is
// accepted. After 1024 x 1024 is refused, the second request for 1024 x 512 passes through
// PowerOfTwoUp unchanged and fits.
const SizeCase kSizeCases[] = {
    {"Pow2CapRoundsBothSides", true, 1000, 600, nullptr, 1024, 512, false},
    {"Pow2CapRoundsTheOtherSideToo", true, 1024, 600, nullptr, 1024, 512, false},
    {"NoCapKeepsTheSize", false, 1000, 600, nullptr, 1000, 600, false},
    // 1000 x 600 comes out as 1024 x 1024: the height is neither 600 nor 512.
    {"RealSizeOffBothIsRemadeAtPowersOfTwo", false, 1000, 600,
     [](UINT& w, UINT& h) { w = PowerOfTwoUp(w), h = PowerOfTwoUp(h); }, 1024, 512, true},
    {"RealSizeAtNearestPowerIsTaken", false, 1000, 600, [](UINT& w, UINT& h) { w = 1024, h = 512; }, 1024, 512, false},
    {"RealSizeMixingAskedAndNearestIsTaken", false, 1000, 600, [](UINT&, UINT& h) { h = 512; }, 1000, 512, false},
};

struct SizeRules : RenderTargets, ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeRules, TextureAndViewportTakeTheSizeTheDeviceGave) {
  const SizeCase& c = GetParam();
  device->pow2Only = c.pow2Only;
  if (c.driver) device->textureSize = c.driver;
  {
    // Lives in a block of its own so that its destructor has run before the memory counter is
    // checked at the end.
    CRenderToTexture rt;
    ASSERT_EQ(rt.Create(device, false, c.askW, c.askH, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
    EXPECT_TRUE(rt.created);
    ASSERT_NE(rt.texture, nullptr);
    EXPECT_EQ(rt.width, c.wantW);
    EXPECT_EQ(rt.height, c.wantH);
    D3DSURFACE_DESC d;
    rt.texture->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, c.wantW);
    EXPECT_EQ(d.Height, c.wantH);
    EXPECT_EQ(d.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(rt.texture->GetLevelCount(), 1u);
    // A8R8G8B8 takes 4 bytes a texel, so 1024 x 512 counts as 2097152 bytes. In the adjusted case
    // this also shows that the refused 1024 x 1024 texture was taken off the counter, which would
    // otherwise hold 4194304 bytes more.
    EXPECT_EQ(sm->m_nMemoryCreatedTextures - startMemory, c.wantW * c.wantH * 4);

    std::string log = Logged();
    EXPECT_THAT(log, HasSubstr(" RenderToTexture: Creating render target "));
    std::string adjust = " RenderToTexture:  adjusting params to " + std::to_string(c.wantW) + " x " +
                         std::to_string(c.wantH) + " x D3DFMT_A8R8G8B8... ";
    if (c.adjusted)
      EXPECT_THAT(log, HasSubstr(adjust));
    else
      EXPECT_THAT(log, Not(HasSubstr("adjusting params")));
    EXPECT_THAT(log, HasSubstr("real params " + std::to_string(c.wantW) + " x " + std::to_string(c.wantH) + "\n"));

    ASSERT_EQ(rt.Begin(false), D3D_OK);
    D3DVIEWPORT9 vp;
    device->inner->GetViewport(&vp);
    EXPECT_EQ(vp.Width, c.wantW);
    EXPECT_EQ(vp.Height, c.wantH);
    EXPECT_EQ(rt.End(), D3D_OK);
  }
  // Released textures are taken off the counters again.
  EXPECT_EQ(sm->m_nMemoryCreatedTextures, startMemory);
}

INSTANTIATE_TEST_SUITE_P(Cases, SizeRules, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTargets, ZeroSizeAndFormatComeFromTheBackBuffer) {
  CRenderToTexture rt;
  ASSERT_EQ(rt.Create(device, false, 0, 0, D3DFMT_UNKNOWN, nullptr), D3D_OK);
  EXPECT_EQ(rt.width, 800u);
  EXPECT_EQ(rt.height, 600u);
  EXPECT_EQ(rt.format, D3DFMT_X8R8G8B8);
  EXPECT_THAT(Logged(), HasSubstr(" RenderToTexture: Creating render target 800 x 600 x D3DFMT_X8R8G8B8... "
                                  "real params 800 x 600\n"));
}

// The colour format does not matter for sharing, as the R16F target shows, but a different width
// gives a buffer of its own. Each Logged call consumes the text so far, so each log check covers
// just the Create before it.
TEST_F(RenderTargets, TargetsOfOneSizeShareOneDepthBuffer) {
  CRenderToTexture a, b, other;
  ASSERT_EQ(a.Create(device, true, 1024, 1024, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  EXPECT_THAT(Logged(), HasSubstr(" RenderToTexture:  creating depth buffer 1024 x 1024 x D3DFMT_D24S8... "
                                  "real params 1024 x 1024\n"));
  ASSERT_EQ(b.Create(device, true, 1024, 1024, D3DFMT_R16F, nullptr), D3D_OK);
  EXPECT_THAT(Logged(), HasSubstr(" RenderToTexture:  creating depth buffer 1024 x 1024 x D3DFMT_D24S8... "
                                  "found in cache\n"));
  EXPECT_EQ(a.depthSurface, b.depthSurface);
  ASSERT_EQ(other.Create(device, true, 512, 1024, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  EXPECT_NE(other.depthSurface, a.depthSurface);
  EXPECT_THAT(Logged(), Not(HasSubstr("found in cache")));
  EXPECT_TRUE(b.depthRequested);
  EXPECT_EQ(b.depthWidth, 1024u);
  EXPECT_EQ(b.depthFormat, D3DFMT_D24S8);
  // Beside the three textures, two D24S8 depth buffers are counted: the shared one once.
  uint32_t textures = CStateManager::GetTextureMemorySize(a.texture) + CStateManager::GetTextureMemorySize(b.texture) +
                      CStateManager::GetTextureMemorySize(other.texture);
  // Taking the textures off leaves 4194304 + 2097152 = 6291456 bytes for depth. Counting the
  // shared buffer once per target would give 10485760.
  EXPECT_EQ(sm->m_nMemoryCreatedTextures - startMemory - textures, 1024u * 1024 * 4 + 512u * 1024 * 4);
}

// An external depth surface is used only when its size fits the target. Here 800 x 600 does not
// match 256 x 256, so the surface is passed over and Create still succeeds with its own buffer.
TEST_F(RenderTargets, ExternalDepthOfAnotherSizeGetsABufferOfItsOwn) {
  IDirect3DSurface9* deviceDepth = Current(true);  // 800 x 600
  CRenderToTexture rt;
  ASSERT_EQ(rt.Create(device, true, 256, 256, D3DFMT_A8R8G8B8, deviceDepth), D3D_OK);
  std::string log = Logged();
  EXPECT_THAT(log, Not(HasSubstr("using external depth buffer")));
  EXPECT_THAT(log, HasSubstr(" RenderToTexture:  creating depth buffer 256 x 256 x D3DFMT_D24S8... "));
  ASSERT_NE(rt.depthSurface, nullptr);
  EXPECT_NE(rt.depthSurface, deviceDepth);
  D3DSURFACE_DESC d;
  rt.depthSurface->GetDesc(&d);
  EXPECT_EQ(d.Width, 256u);
  EXPECT_EQ(d.Height, 256u);
}

TEST_F(RenderTargets, CreatingAgainReleasesWhatTheFirstSetUpMade) {
  CRenderToTexture rt;
  ASSERT_EQ(rt.Create(device, true, 256, 256, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  ASSERT_EQ(rt.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  EXPECT_EQ(rt.width, 128u);
  // TearDown finds every reference released.
}

struct ClearCase {
  const char* name;
  bool useDepth;
  bool external;                     // a D24S8 surface of the target's size handed in
  std::set<D3DFORMAT> failingDepth;  // formats the device refuses for depth buffers
  DWORD flags;
};

// Colour is cleared in each case. Depth is cleared only in a buffer the target made itself, so the
// contents of an external one survive, while stencil is cleared wherever the format has stencil
// bits, external or not. D16 has none, so its flags must leave stencil out.
const ClearCase kClearCases[] = {
    {"NoDepthClearsColourOnly", false, false, {}, D3DCLEAR_TARGET},
    {"OwnD24S8ClearsAll", true, false, {}, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL},
    {"ExternalD24S8KeepsItsDepth", true, true, {}, D3DCLEAR_TARGET | D3DCLEAR_STENCIL},
    {"D16FallbackHasNoStencil", true, false, {D3DFMT_D24S8}, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER},
};

struct ClearFlags : RenderTargets, ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearFlags, BeginBindsAndClearsWhatTheTargetOwns) {
  const ClearCase& c = GetParam();
  device->failingDepthFormats = c.failingDepth;
  IDirect3DSurface9* external = nullptr;
  if (c.external) {
    ASSERT_EQ(
        device->CreateDepthStencilSurface(256, 256, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &external, nullptr),
        D3D_OK);
  }
  IDirect3DSurface9* backBuffer = Current(false);
  IDirect3DSurface9* deviceDepth = Current(true);
  // Every field differs from the full 800 x 600 viewport with depth 0 to 1, so an End that merely
  // set the whole back buffer would be caught.
  D3DVIEWPORT9 before{10, 20, 300, 200, 0.25f, 0.75f};
  device->inner->SetViewport(&before);
  {
    CRenderToTexture rt;
    ASSERT_EQ(rt.Create(device, c.useDepth, 256, 256, D3DFMT_A8R8G8B8, external), D3D_OK);
    if (c.external) {
      EXPECT_EQ(rt.depthSurface, external);
      EXPECT_THAT(Logged(), HasSubstr(" RenderToTexture: using external depth buffer  256 x 256 x D3DFMT_D24S8\n"));
    }
    if (!c.failingDepth.empty()) {
      D3DSURFACE_DESC d;
      rt.depthSurface->GetDesc(&d);
      EXPECT_EQ(d.Format, D3DFMT_D16);
    }
    rt.clearColour[0] = 1.2f;
    rt.clearColour[1] = 0.5f;
    rt.clearColour[2] = -0.1f;
    rt.clearColour[3] = 0.25f;
    // Empties the record right before Begin, so a clear found afterwards can only come from Begin.
    platform::ClearRecordedCalls(device->inner);
    ASSERT_EQ(rt.Begin(true), D3D_OK);
    const platform::RecordedCall* clear = LastClear();
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->clearFlags, c.flags);
    // Channels are clamped to 0..1, scaled by 255 and rounded, then packed as ARGB. Alpha 0.25
    // gives 63.75, so 40; red 1.2 gives FF; green 0.5 gives 127.5, so 80; blue -0.1 gives 00.
    // Truncating would give 3F and 7F instead.
    EXPECT_EQ(clear->clearColor, 0x40FF8000u);
    IDirect3DSurface9* level = nullptr;
    rt.texture->GetSurfaceLevel(0, &level);
    level->Release();
    EXPECT_EQ(clear->renderTargets[0], level);
    // A target without depth must unbind the device's depth surface, not leave the 800 x 600 one
    // bound.
    EXPECT_EQ(clear->depthStencil, c.useDepth ? rt.depthSurface : nullptr);
    EXPECT_EQ(clear->state.viewport.Width, 256u);

    ASSERT_EQ(rt.End(), D3D_OK);
    EXPECT_EQ(Current(false), backBuffer);
    EXPECT_EQ(Current(true), deviceDepth);
    D3DVIEWPORT9 after;
    device->inner->GetViewport(&after);
    EXPECT_EQ(after.X, before.X);
    EXPECT_EQ(after.Y, before.Y);
    EXPECT_EQ(after.Width, before.Width);
    EXPECT_EQ(after.Height, before.Height);
    EXPECT_EQ(after.MinZ, before.MinZ);
    EXPECT_EQ(after.MaxZ, before.MaxZ);
  }
  // The test's own reference, dropped once the target that used the surface is gone.
  if (external) external->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, ClearFlags, ::testing::ValuesIn(kClearCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTargets, DeviceLossReleasesAndTheNextBeginMakesThemAgain) {
  CRenderToTexture a, b;
  ASSERT_EQ(a.Create(device, true, 512, 512, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  ASSERT_EQ(b.Create(device, true, 512, 512, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  // The reset fails while any default-pool surface is still held, the shared depth buffer too.
  D3DPRESENT_PARAMETERS pp = params;
  // Neither target is told of the loss by the test; the reset has to reach both through the state
  // manager.
  ASSERT_TRUE(sm->ResetDevice(&pp));
  EXPECT_EQ(a.texture, nullptr);
  EXPECT_EQ(a.depthSurface, nullptr);
  // Staying true after a loss is what lets the next Begin rebuild the target. A failed creation
  // sets it to false instead, and Begin then refuses.
  EXPECT_TRUE(a.created);
  EXPECT_EQ(sm->m_nMemoryCreatedTextures, startMemory);
  Logged();

  ASSERT_EQ(a.Begin(true), D3D_OK);
  ASSERT_NE(a.texture, nullptr);
  ASSERT_NE(a.depthSurface, nullptr);
  EXPECT_THAT(Logged(), HasSubstr(" RenderToTexture: Creating render target 512 x 512 x D3DFMT_A8R8G8B8... "
                                  "real params 512 x 512\n"));
  const platform::RecordedCall* clear = LastClear();
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->depthStencil, a.depthSurface);
  EXPECT_EQ(clear->clearFlags, static_cast<DWORD>(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL));
  EXPECT_EQ(a.End(), D3D_OK);

  // The second target asks for the same buffer and finds the one the first made anew.
  ASSERT_EQ(b.Begin(false), D3D_OK);
  EXPECT_THAT(Logged(), HasSubstr(" RenderToTexture:  creating depth buffer 512 x 512 x D3DFMT_D24S8... "
                                  "found in cache\n"));
  EXPECT_EQ(b.depthSurface, a.depthSurface);
  EXPECT_EQ(b.End(), D3D_OK);
}

TEST_F(RenderTargets, TextureThatCannotBeMadeAgainFailsBegin) {
  IDirect3DSurface9* backBuffer = Current(false);
  CRenderToTexture rt;
  ASSERT_EQ(rt.Create(device, true, 512, 512, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
  // Leaves the target created but without a texture, so the next Begin has to make one and runs
  // into the fault.
  rt.OnDeviceLost();
  device->faults[FaultDevice::CreateTextureCall] = D3DERR_OUTOFVIDEOMEMORY;
  Logged();
  EXPECT_EQ(rt.Begin(true), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(rt.created);
  EXPECT_EQ(Current(false), backBuffer);
  std::string log = Logged();
  EXPECT_THAT(log, HasSubstr("error 8876017c - D3DERR_OUTOFVIDEOMEMORY\n"));
  EXPECT_THAT(log, HasSubstr(std::string(kError) + "559\n"));
  // With the device working again Begin still returns E_FAIL: a failed rebuild is not retried.
  device->faults.clear();
  EXPECT_EQ(rt.Begin(true), E_FAIL);
  EXPECT_THAT(Logged(), HasSubstr(std::string(kError) + "368\n"));
}

TEST_F(RenderTargets, FailedSetUpLeavesTheTargetUnusable) {
  struct Case {
    const char* name;
    void (*arrange)(FaultDevice&);
    const char* logged;
  };
  // Static because the lambdas convert to plain function pointers and so cannot capture a local.
  // The case sets it back to 0 before use.
  static int calls;
  const Case cases[] = {
      {"texture", [](FaultDevice& d) { d.faults[FaultDevice::CreateTextureCall] = D3DERR_INVALIDCALL; },
       "error 8876086c - D3DERR_INVALIDCALL\nError in src/Graphics/RenderToTexture, line 559\n"},
      {"depth in both formats",
       [](FaultDevice& d) {
         // Both formats must be refused, since refusing D24S8 alone only leads to the D16
         // fallback. The log therefore ends with the D16 attempt.
         d.failingDepthFormats = {D3DFMT_D24S8, D3DFMT_D16};
       },
       "creating depth buffer 1000 x 600 x D3DFMT_D16... error 8876086a\nError in src/Graphics/RenderToTexture, "
       "line 333\n"},
      {"adjusted texture",
       [](FaultDevice& d) {
         // The first call returns 1024 x 1024 for 1000 x 600, so the target asks again for 1024 x
         // 512. The width of 0 then makes that second creation fail.
         calls = 0;
         // The first size is off both the asked one and its power of two; the second is refused.
         d.textureSize = [](UINT& w, UINT& h) { w = ++calls == 1 ? 1024 : 0, h = 1024; };
       },
       "adjusting params to 1024 x 512 x D3DFMT_A8R8G8B8... error 8876086c\nError in "
       "src/Graphics/RenderToTexture, line 583\n"},
      {"viewport", [](FaultDevice& d) { d.faults[FaultDevice::GetViewportCall] = D3DERR_INVALIDCALL; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one device, so whatever the previous case arranged is removed first.
    device->faults.clear();
    device->failingDepthFormats.clear();
    device->textureSize = nullptr;
    c.arrange(*device);
    CRenderToTexture rt;
    EXPECT_TRUE(FAILED(rt.Create(device, true, 1000, 600, D3DFMT_A8R8G8B8, nullptr)));
    EXPECT_FALSE(rt.created);
    EXPECT_EQ(rt.texture, nullptr);
    std::string log = Logged();
    if (c.logged) {
      EXPECT_THAT(log, HasSubstr(c.logged));
    }
    device->faults.clear();
    EXPECT_EQ(rt.Begin(true), E_FAIL);
    EXPECT_EQ(rt.End(), E_FAIL);
    EXPECT_THAT(Logged(), HasSubstr(std::string(kError) + "368\n"));
  }
  device->textureSize = nullptr;
}

TEST_F(RenderTargets, FailedBeginOrEndLeavesTheBackBufferBoundAndTheTargetUnusable) {
  struct Case {
    FaultDevice::Call call;
    bool inEnd;
    unsigned line;
  };
  // Setting the target and setting the depth surface in Begin report the same number, 414, so the
  // log alone does not tell these two apart.
  const Case cases[] = {
      {FaultDevice::GetViewportCall, false, 379}, {FaultDevice::GetTargetCall, false, 386},
      {FaultDevice::GetDepthCall, false, 393},    {FaultDevice::SetTargetCall, false, 414},
      {FaultDevice::SetDepthCall, false, 414},    {FaultDevice::SetViewportCall, false, 427},
      {FaultDevice::SetTargetCall, true, 454},    {FaultDevice::SetViewportCall, true, 464},
  };
  IDirect3DSurface9* backBuffer = Current(false);
  IDirect3DSurface9* deviceDepth = Current(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    CRenderToTexture rt;
    ASSERT_EQ(rt.Create(device, true, 256, 256, D3DFMT_A8R8G8B8, nullptr), D3D_OK);
    if (c.inEnd) {
      ASSERT_EQ(rt.Begin(true), D3D_OK);
    }
    Logged();
    // Set only after Create, and for the End cases after Begin, because those calls use some of
    // the same device functions and would fail first.
    device->faults[c.call] = D3DERR_INVALIDCALL;
    EXPECT_EQ(c.inEnd ? rt.End() : rt.Begin(true), D3DERR_INVALIDCALL);
    device->faults.clear();
    EXPECT_FALSE(rt.created);
    EXPECT_THAT(Logged(), HasSubstr(std::string(kError) + std::to_string(c.line) + "\n"));
    // A failed Begin must put the old surfaces back itself, even when the failure comes after the
    // new target was bound.
    if (!c.inEnd) {
      EXPECT_EQ(Current(false), backBuffer);
      EXPECT_EQ(Current(true), deviceDepth);
    }
    EXPECT_EQ(rt.Begin(true), E_FAIL);
    EXPECT_THAT(Logged(), HasSubstr(std::string(kError) + "368\n"));
    // A failed End leaves the target bound; the owner's next frame starts from the back buffer.
    device->inner->SetRenderTarget(0, backBuffer);
    device->inner->SetDepthStencilSurface(deviceDepth);
  }
}

}  // namespace
