// The texture mixer on the recording back end behind a device that refuses chosen validations:
// the technique by mode and validation answer, the draws each technique makes, the scrolling
// with its shift by whole multiples of 5, and the quad kept or restarted by a new target.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "D3DApplication/StateManager.h"
#include "FaultDevice.h"
#include "Graphics/TextureMixer.h"
#include "LogSince.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"
#include "Utils/Timer.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The stage set-ups a validation may be asked about, told apart by the states that only they set.
enum SetUp { kFactorBlend = 1, kSingleStage = 2, kAlphaBlend = 4, kModulate2x = 8, kInverseBlend = 16 };

// Stage 1's colour operation is looked at first, then the destination blend, and stage 0's alpha
// operation last, so a set-up that has both D3DBLEND_SRCALPHA and D3DTOP_MODULATE counts as
// kInverseBlend, not kSingleStage. A set-up that matches none of them gives 0, which no refusal
// mask can hit.
int SetUpOf(IDirect3DDevice9* d) {
  DWORD op1 = 0, alpha0 = 0, dest = 0;
  d->GetTextureStageState(1, D3DTSS_COLOROP, &op1);
  d->GetTextureStageState(0, D3DTSS_ALPHAOP, &alpha0);
  d->GetRenderState(D3DRS_DESTBLEND, &dest);
  if (op1 == D3DTOP_BLENDFACTORALPHA) return kFactorBlend;
  if (op1 == D3DTOP_BLENDCURRENTALPHA) return kAlphaBlend;
  if (op1 == D3DTOP_MODULATE2X) return kModulate2x;
  if (dest == D3DBLEND_SRCALPHA) return kInverseBlend;
  if (alpha0 == D3DTOP_MODULATE) return kSingleStage;
  return 0;
}

// Holds the wrapped device, two source textures, a 64 x 32 render target and the counters that the
// device's validation hook updates. Tests choose refusals through refused and read the outcome
// from the recorded draws, the validation count and the log.
struct Mixer : ::testing::Test {
  void SetUp() override {
    d3d = platform::Direct3DCreate9Recording();
    IDirect3DDevice9* recording = nullptr;
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, fbtest::RecordingParameters(640, 480, true), &recording));
    device = new FaultDevice(recording);
    // The hook runs on each validation the mixer asks for: it counts the question, works out the
    // set-up from the states then on the inner device, and refuses if that set-up's bit is in the
    // mask. It captures the fixture, so a test can change refused between mixers without
    // installing it again.
    device->validation = [this](IDirect3DDevice9* inner) {
      ++validations;
      return SetUpOf(inner) & refused ? D3DERR_UNSUPPORTEDCOLOROPERATION : D3D_OK;
    };
    cache = CStateManager::Instance();
    cache->Initialise(device);
    for (IDirect3DTexture9** t : {&first, &second})
      ASSERT_EQ(device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    // Taken after the device and textures exist, so messages from creating them never count as the
    // mixer's.
    logMark = GetMainLog().GetText().size();
    // Half a second is exact in binary, so a speed such as 0.25 gives a step of exactly 0.125,
    // which tests can compare without a tolerance. The timer is global, hence the reset in
    // TearDown.
    GetGlobalTimer()->SetFrameTime(0.5f);
  }
  void TearDown() override {
    GetGlobalTimer()->SetFrameTime(0.0f);
    // Textures go before the device that made them; other stays null unless a test creates it.
    for (IDirect3DTexture9* t : {first, second, target, other})
      if (t) t->Release();
    device->Release();
    d3d->Release();
  }
  // The pointers lead into the device's own list of calls, so they hold only until the next call
  // is recorded or the list is cleared. Look at them before mixing again.
  std::vector<const platform::RecordedCall*> Draws() {
    std::vector<const platform::RecordedCall*> draws;
    for (const platform::RecordedCall& c : *platform::RecordedCalls(device->inner))
      if (c.kind == platform::RecordedCall::DrawIndexedUP) draws.push_back(&c);
    return draws;
  }
  // The reference the getter adds is given back at once, so the result serves only for comparing
  // identity while the surface stays bound or otherwise owned. With no depth surface bound it is
  // null.
  IDirect3DSurface9* Bound(bool depth) {
    IDirect3DSurface9* s = nullptr;
    depth ? device->inner->GetDepthStencilSurface(&s) : device->inner->GetRenderTarget(0, &s);
    if (s) s->Release();
    return s;
  }

  IDirect3D9* d3d = nullptr;
  FaultDevice* device = nullptr;
  CStateManager* cache = nullptr;
  IDirect3DTexture9 *first = nullptr, *second = nullptr, *target = nullptr, *other = nullptr;
  // An OR of SetUp bits; ~0 refuses every set-up that SetUpOf recognises.
  int refused = 0;  // the set-ups the device refuses
  int validations = 0;
  size_t logMark = 0;
};

TEST_F(Mixer, TheTechniqueFollowsTheModeAndTheDevicesAnswers) {
  // The validation counts show how far the search went. Mode 0 with kFactorBlend refused asks once
  // for technique 1 and twice more for technique 2, 3 in all; with kSingleStage refused as well it
  // stops at the second question and no technique is left.
  const struct {
    unsigned mode;
    int refused;
    bool firstAlpha, nullSecond;
    int technique;  // 0: none, Mix fails
    int draws, validations;
    const char* logged;
  } rows[] = {
      {0, 0, false, false, 1, 1, 1, nullptr},
      {7, 0, false, false, 1, 1, 1, nullptr},
      {0, kFactorBlend, false, false, 2, 2, 3, "TextureMixer: ValidateDevice on tech 1 failed(Error: D3DERR_UNSUPPORTEDCOLOROPERATION)"},
      {0, kFactorBlend | kSingleStage, false, false, 0, 0, 2,
       "TextureMixer: this device doesn't support mix two textures in two stages"},
      {1, 0, false, false, 4, 2, 1, nullptr},
      {1, kModulate2x, false, false, 0, 0, 1, "TextureMixer: ValidateDevice on tech 4 failed(Error: D3DERR_UNSUPPORTEDCOLOROPERATION)"},
      {2, 0, false, false, 5, 2, 2, nullptr},
      {2, kInverseBlend, false, false, 0, 0, 2, "TextureMixer: ValidateDevice on tech 5 failed(Error: D3DERR_UNSUPPORTEDCOLOROPERATION)"},
      {0, 0, true, false, 3, 1, 1, nullptr},
      {0, kAlphaBlend, true, false, 0, 0, 1, "TextureMixer: ValidateDevice on tech 3 failed(Error: D3DERR_UNSUPPORTEDCOLOROPERATION)"},
      // Without a second texture nothing is asked and every draw shows the first alone.
      {0, ~0, false, true, 1, 1, 0, nullptr},
      {2, ~0, false, true, 5, 1, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "mode " << row.mode << " refused " << row.refused);
    refused = row.refused;
    validations = 0;
    // A new mixer for each row, because a technique once chosen is kept and would hide the next
    // row's refusals.
    TextureMixer mixer(first, row.nullSecond ? nullptr : second, target);
    mixer.m_bFirstAlpha = row.firstAlpha;
    mixer.SetMixMode(row.mode);
    platform::ClearRecordedCalls(device->inner);
    EXPECT_EQ(mixer.Mix(device), row.technique ? S_OK : E_FAIL);
    EXPECT_EQ(mixer.m_nTechnique, row.technique);
    EXPECT_EQ(Draws().size(), static_cast<size_t>(row.draws));
    EXPECT_EQ(validations, row.validations);
    // Reading the log also moves the mark, so the check after the second Mix sees only what that
    // Mix wrote.
    const std::string logged = TakeLogSince(logMark);
    if (row.logged) {
      EXPECT_THAT(logged, HasSubstr(row.logged));
    }
    else EXPECT_EQ(logged, "");
    // The first draw starts from the first texture; a second pass lays the second over it.
    const auto draws = Draws();
    for (size_t i = 0; i < draws.size(); ++i) EXPECT_EQ(draws[i]->textures[0], i == 0 ? first : second) << i;
    // With no second texture, stage 1 must be off even for technique 1, which otherwise samples
    // both textures in one draw.
    if (row.nullSecond) {
      for (const platform::RecordedCall* d : draws)
        EXPECT_EQ(d->state.stage[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
    }
    // A refusal is asked again, and logged again, on the next frame; a choice is kept.
    validations = 0;
    // What counts is the final outcome, not whether something was refused on the way: the row that
    // fell back to technique 2 asks 3 questions in the first frame and none in the second.
    EXPECT_EQ(mixer.Mix(device), row.technique ? S_OK : E_FAIL);
    EXPECT_EQ(validations, row.technique ? 0 : row.validations);
    if (row.logged && !row.technique) {
      EXPECT_THAT(TakeLogSince(logMark), HasSubstr(row.logged));
    }
  }
}

// Each technique's blend: 1 draws the product of the two in one pass, 2 and 4 the factor blend in
// two passes,
// 5 the other way round, 3 by the first texture's alpha; the frame's target, depth surface,
// viewport and states are as they were afterwards.
TEST_F(Mixer, EachTechniqueDrawsItsBlendAndPutsTheFrameBack) {
  const struct {
    unsigned mode;
    int refused;
    bool firstAlpha;
    DWORD stage1;       // the second stage's colour operation of the first draw
    DWORD srcBlend2, destBlend2;  // the second draw's blend (0: one draw)
  } rows[] = {
      {0, 0, false, D3DTOP_MODULATE, 0, 0},
      {0, kFactorBlend, false, D3DTOP_DISABLE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {1, 0, false, D3DTOP_DISABLE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {2, 0, false, D3DTOP_DISABLE, D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA},
      {0, 0, true, D3DTOP_BLENDCURRENTALPHA, 0, 0},
  };
  IDirect3DSurface9* back = Bound(false);
  IDirect3DSurface9* depth = Bound(true);
  // An offset viewport smaller than the back buffer. Direct3D 9 resets the viewport to the full
  // surface when a render target is set, so putting the target back is not enough to pass: the
  // viewport has to be restored too.
  D3DVIEWPORT9 part{8, 4, 100, 50, 0.0f, 1.0f};
  device->SetViewport(&part);
  // These three values differ from those the draws below must use, so a state the mixer fails to
  // put back shows up at the end of the row.
  cache->SetRenderState(D3DRS_ZENABLE, TRUE);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  IDirect3DSurface9* surface = nullptr;
  target->GetSurfaceLevel(0, &surface);
  // The target texture keeps its level alive; the pointer is needed only for comparison.
  surface->Release();
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "mode " << row.mode << " refused " << row.refused);
    refused = row.refused;
    TextureMixer mixer(first, second, target);
    mixer.m_bFirstAlpha = row.firstAlpha;
    mixer.SetMixMode(row.mode);
    platform::ClearRecordedCalls(device->inner);
    ASSERT_EQ(mixer.Mix(device), S_OK);
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), row.srcBlend2 ? 2u : 1u);
    const platform::RecordedCall& d = *draws[0];
    EXPECT_EQ(d.renderTargets[0], surface);
    // The depth surface must be unbound for the draw, not merely ignored by switching the depth
    // test off.
    EXPECT_EQ(d.depthStencil, nullptr);
    EXPECT_EQ(d.state.viewport.Width, 64u);
    EXPECT_EQ(d.state.viewport.Height, 32u);
    EXPECT_EQ(d.state.render[D3DRS_ZENABLE], static_cast<DWORD>(FALSE));
    EXPECT_EQ(d.state.render[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(d.state.render[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(FALSE));
    EXPECT_EQ(d.state.fvf, TextureMixer::kFVF);
    EXPECT_EQ(d.state.stage[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_SELECTARG1));
    EXPECT_EQ(d.textures[0], first);
    EXPECT_EQ(d.state.stage[1][D3DTSS_COLOROP], row.stage1);
    if (row.stage1 != D3DTOP_DISABLE) {
      EXPECT_EQ(d.textures[1], second);
      EXPECT_EQ(d.state.stage[1][D3DTSS_COLORARG1], static_cast<DWORD>(D3DTA_TEXTURE));
      EXPECT_EQ(d.state.stage[1][D3DTSS_COLORARG2], static_cast<DWORD>(D3DTA_CURRENT));
      EXPECT_EQ(d.state.stage[1][D3DTSS_TEXCOORDINDEX], 1u);
      EXPECT_EQ(d.state.stage[2][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
    }
    // The colours are multiplied, while the alpha comes from the texture factor: 128 of 255, about
    // one half, enters at stage 0 and stage 1 passes it on as the current alpha.
    if (row.stage1 == D3DTOP_MODULATE) {
      EXPECT_EQ(d.state.stage[0][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_TFACTOR));
      EXPECT_EQ(d.state.render[D3DRS_TEXTUREFACTOR], 128u << 24);
      EXPECT_EQ(d.state.stage[1][D3DTSS_ALPHAOP], static_cast<DWORD>(D3DTOP_SELECTARG1));
      EXPECT_EQ(d.state.stage[1][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_CURRENT));
    }
    EXPECT_EQ(d.numVertices, 4u);
    EXPECT_EQ(d.count, 2u);
    // The second texture now sits on stage 0 but keeps its own coordinates, hence coordinate set
    // 1. With a factor alpha of 128/255, modes 0 and 1 give about 0.502 of the second texture plus
    // 0.498 of the first; mode 2 swaps the weights.
    if (row.srcBlend2) {
      const platform::RecordedCall& p = *draws[1];
      EXPECT_EQ(p.state.render[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(TRUE));
      EXPECT_EQ(p.state.render[D3DRS_SRCBLEND], row.srcBlend2);
      EXPECT_EQ(p.state.render[D3DRS_DESTBLEND], row.destBlend2);
      EXPECT_EQ(p.textures[0], second);
      EXPECT_EQ(p.state.stage[0][D3DTSS_TEXCOORDINDEX], 1u);
      EXPECT_EQ(p.state.stage[0][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_TFACTOR));
      EXPECT_EQ(p.state.render[D3DRS_TEXTUREFACTOR], 128u << 24);
    }
    EXPECT_EQ(Bound(false), back);
    EXPECT_EQ(Bound(true), depth);
    D3DVIEWPORT9 vp{};
    device->GetViewport(&vp);
    EXPECT_EQ(vp.X, part.X);
    EXPECT_EQ(vp.Width, part.Width);
    EXPECT_EQ(cache->GetRenderState(D3DRS_ZENABLE), static_cast<DWORD>(TRUE));
    EXPECT_EQ(cache->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
    EXPECT_EQ(cache->GetTextureStageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_ADD));
  }
}

// With the water's speeds, the first texture's v at vertex 0 passes -5 after about 125 s; the
// next frame raises every vertex's v by exactly 5 on top of its step, and nothing else moves.
TEST_F(Mixer, CoordinatesShiftBackByFiveAtAbout125Seconds) {
  ASSERT_EQ(GetGlobalTimer()->GetFrameTime(), 0.5);
  TextureMixer mixer(first, second, target);
  mixer.SetMoveSpeed1({0.003f, -0.04f});
  mixer.SetMoveSpeed2({-0.02f, -0.03f});
  int frames = 0;
  // Each frame moves v by -0.04 x 0.5 = -0.02, so -5 is reached after about 250 frames, or 125 s.
  // The cap of 1000 frames ends the loop if v never gets there.
  while (mixer.m_vertices[0].tv1 >= -5 && frames < 1000) {
    ASSERT_EQ(mixer.Mix(device), S_OK);
    ++frames;
  }
  // The tolerance lets summed float rounding move the crossing by one frame of 0.5 s.
  EXPECT_NEAR(frames * 0.5, 125.0, 0.6);
  // A copy, since Mix moves the vertices in place.
  const std::vector<TextureMixer::Vertex> before = mixer.m_vertices;
  ASSERT_EQ(mixer.Mix(device), S_OK);
  // Expected steps are speed x 0.5 s: 0.0015 and -0.02 for the first texture, -0.01 and -0.015 for
  // the second. Only the first's v gains 5, a net change of 4.98. A shift by a whole number picks
  // the same texels under wrapped addressing.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(mixer.m_vertices[i].tv1 - before[i].tv1, 5 - 0.02f, 1e-5) << i;
    EXPECT_NEAR(mixer.m_vertices[i].tu1 - before[i].tu1, 0.0015f, 1e-5) << i;
    EXPECT_NEAR(mixer.m_vertices[i].tu2 - before[i].tu2, -0.01f, 1e-5) << i;
    EXPECT_NEAR(mixer.m_vertices[i].tv2 - before[i].tv2, -0.015f, 1e-5) << i;
  }
  // The span of the quad stays one texture.
  EXPECT_NEAR(mixer.m_vertices[3].tv1 - mixer.m_vertices[0].tv1, 1.0f, 1e-4);
}

TEST_F(Mixer, ANewTargetKeepsTheScrolledQuadOnlyAtTheSameSize) {
  // Without a target there is no size to build the quad from, so Mix fails until SetTarget
  // supplies one.
  TextureMixer none(first, second, nullptr);
  EXPECT_TRUE(none.m_vertices.empty());
  EXPECT_EQ(none.Mix(device), E_FAIL);
  EXPECT_EQ(none.SetTarget(target), 4);
  EXPECT_EQ(none.Mix(device), S_OK);

  TextureMixer mixer(first, second, target);
  EXPECT_EQ(mixer.m_vertices[2].x, 64.0f);
  EXPECT_EQ(mixer.m_vertices[2].y, 32.0f);
  // One frame scrolls the first texture by 0.25 x 0.5 = 0.125 and 0.5 x 0.5 = 0.25, a mark that
  // tells a kept quad from a rebuilt one.
  mixer.SetMoveSpeed1({0.25f, 0.5f});
  ASSERT_EQ(mixer.Mix(device), S_OK);
  ASSERT_EQ(mixer.m_vertices[0].tu1, 0.125f);
  IDirect3DTexture9* same = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &same, nullptr),
            D3D_OK);
  // Another texture of the same 64 x 32 size: the scroll reached so far must survive, so the
  // picture does not jump.
  EXPECT_EQ(mixer.SetTarget(same), 4);
  EXPECT_EQ(mixer.m_vertices[0].tu1, 0.125f);
  EXPECT_EQ(mixer.m_vertices[0].tv1, 0.25f);
  same->Release();
  ASSERT_EQ(device->CreateTexture(128, 128, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &other, nullptr),
            D3D_OK);
  // A different size rebuilds the quad: corners at 128, coordinates back at 0 to 1 and a viewport
  // to match. The return value is 4 here too, so it does not tell the two cases apart.
  EXPECT_EQ(mixer.SetTarget(other), 4);
  EXPECT_EQ(mixer.m_vertices[0].tu1, 0.0f);
  EXPECT_EQ(mixer.m_vertices[2].x, 128.0f);
  EXPECT_EQ(mixer.m_vertices[2].tv2, 1.0f);
  EXPECT_EQ(mixer.m_viewport.Width, 128u);
  EXPECT_EQ(mixer.m_nTechnique, 1) << "a new target is not validated again";
}

}  // namespace
