// The helpers on the recording device: the application timer, the gamma entry functions, the
// projection and what the rectangle helpers leave behind.

#include <chrono>
#include <cmath>
#include <thread>

#include "D3DApplication/DXUtil.h"
#include "RecordingDevice.h"

namespace {

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The timer's spans are checked against the C++ clock read around its calls, so a busy machine
// moves both alike; kSlack covers float rounding.
using Steady = std::chrono::steady_clock;
double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }
constexpr double kSlack = 0.001;

TEST(AppTimer, StopsStartsAndKeepsItsStartWhenStartedTwice) {
  EXPECT_EQ(DXUtil::Timer(3), -1.0f);
  const auto start0 = Steady::now();
  DXUtil::Timer(DXUtil::TIMER_START);
  const auto start1 = Steady::now();
  EXPECT_LE(DXUtil::Timer(DXUtil::TIMER_GETAPPTIME), Seconds(Steady::now() - start0) + kSlack);
  Wait(100);
  // A second start while running must not move the start.
  DXUtil::Timer(DXUtil::TIMER_START);
  const auto read0 = Steady::now();
  const float running = DXUtil::Timer(DXUtil::TIMER_GETAPPTIME);
  EXPECT_GE(running, Seconds(read0 - start1) - kSlack);
  EXPECT_LE(running, Seconds(Steady::now() - start0) + kSlack);
  EXPECT_GE(running, 0.1 - kSlack);

  DXUtil::Timer(DXUtil::TIMER_STOP);
  const float stopped = DXUtil::Timer(DXUtil::TIMER_GETAPPTIME);
  Wait(100);
  DXUtil::Timer(DXUtil::TIMER_STOP);  // a second stop keeps the first stop time
  EXPECT_EQ(DXUtil::Timer(DXUtil::TIMER_GETAPPTIME), stopped);
  const auto resume0 = Steady::now();
  DXUtil::Timer(DXUtil::TIMER_START);
  const auto resume1 = Steady::now();
  Wait(50);
  const auto again0 = Steady::now();
  const float resumed = DXUtil::Timer(DXUtil::TIMER_GETAPPTIME);
  // The stopped span does not count: only the time since the start again.
  EXPECT_GE(resumed - stopped, Seconds(again0 - resume1) - kSlack);
  EXPECT_LE(resumed - stopped, Seconds(Steady::now() - resume0) + kSlack);
}

TEST(GammaEntries, ScaleAndPower) {
  struct Case {
    DXUtil::GammaFunction f;
    WORD entry;
    double p;
    WORD expected;
  } cases[] = {
      {DXUtil::GammaScale, 32768, 1.0, 32768}, {DXUtil::GammaScale, 32768, 0.8, 26214},
      {DXUtil::GammaScale, 65535, 0.5, 32767}, {DXUtil::GammaPower, 65535, 1.4, 65535},
      {DXUtil::GammaPower, 0, 1.4, 0},         {DXUtil::GammaPower, 16384, 2.0, 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(c.f(c.entry, c.p), c.expected) << c.entry << " " << c.p;
}

using Helpers = RecordingDevice;

TEST_F(Helpers, GammaRampAtOneEqualsTheSavedRampShifted) {
  DXUtil::SetGammaRamp(device, DXUtil::GammaScale, 1.0);
  D3DGAMMARAMP ramp;
  device->GetGammaRamp(0, &ramp);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(ramp.red[i], static_cast<WORD>(i * 257 << 8)) << i;
    EXPECT_EQ(ramp.blue[i], i * 256) << i;
  }
  DXUtil::SetGammaRamp(device, DXUtil::GammaScale, 0.5);
  device->GetGammaRamp(0, &ramp);
  EXPECT_EQ(ramp.green[1], 256);  // entries 0 and 1 keep the saved values
  EXPECT_EQ(ramp.green[2], 256);
  EXPECT_EQ(ramp.green[200], 25600);
}

TEST_F(Helpers, ProjectToScreen) {
  D3DXMATRIX view, proj;
  D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&proj, 1.0f, 2.0f, 1.f, 100.f);
  cache->SetTransform(D3DTS_VIEW, view);
  cache->SetTransform(D3DTS_PROJECTION, proj);
  D3DVIEWPORT9 vp{10, 4, 40, 20, 0, 1};
  device->SetViewport(&vp);

  D3DXVECTOR3 out, onAxis(0, 0, 30);
  ProjectToScreen(&out, &onAxis);
  EXPECT_FLOAT_EQ(out.x, 20.f);  // the viewport's centre, its offsets not added
  EXPECT_FLOAT_EQ(out.y, 10.f);
  D3DXVECTOR4 clip;
  D3DXMATRIX vpm;
  D3DXMatrixMultiply(&vpm, &view, &proj);
  D3DXVec3Transform(&clip, &onAxis, &vpm);
  EXPECT_FLOAT_EQ(out.z, clip.z);  // not divided by w
  EXPECT_GT(out.z, 1.f);

  // A point up and right lands above and right of the centre.
  D3DXVECTOR3 p(2, 1, 0);
  ProjectToScreen(&out, &p);
  float h = 1.f / std::tan(0.5f);
  EXPECT_NEAR(out.x, (2 * h / 2.0f / 10 + 1) * 0.5f * 40, 1e-4);
  EXPECT_NEAR(out.y, (0.5f - 1 * h / 10 * 0.5f) * 20, 1e-4);
}

TEST_F(Helpers, TexturedRectDrawsUnderItsStatesAndPutsThemBack) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  cache->SetRenderState(D3DRS_FOGENABLE, TRUE);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  platform::ClearRecordedCalls(device);
  DXUtil::DrawTexturedRect(nullptr, RECT{2, 3, 6, 9}, t, 0x40, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, TRUE,
                           0xFF808080);
  const auto& calls = *platform::RecordedCalls(device);
  ASSERT_EQ(calls.size(), 1u);
  const platform::RecordedCall& draw = calls[0];
  EXPECT_EQ(draw.kind, platform::RecordedCall::DrawUP);
  EXPECT_EQ(draw.count, 2u);
  EXPECT_EQ(draw.textures[0], t);
  EXPECT_EQ(draw.state.render[D3DRS_FOGENABLE], 0u);
  EXPECT_EQ(draw.state.render[D3DRS_ZENABLE], 0u);
  EXPECT_EQ(draw.state.render[D3DRS_TEXTUREFACTOR], 0x407F7F7Fu);
  EXPECT_EQ(draw.state.stage[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_BLENDCURRENTALPHA));
  EXPECT_EQ(draw.state.stage[2][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(draw.state.sampler[0][D3DSAMP_ADDRESSV], static_cast<DWORD>(D3DTADDRESS_CLAMP));
  // The first vertex: the rectangle's corner moved by half a pixel.
  ASSERT_EQ(draw.vertices.size(), 6u * 28);
  const float* v = reinterpret_cast<const float*>(draw.vertices.data());
  EXPECT_EQ(v[0], 1.5f);
  EXPECT_EQ(v[1], 2.5f);

  DWORD dv;
  device->GetRenderState(D3DRS_FOGENABLE, &dv);
  EXPECT_EQ(dv, static_cast<DWORD>(TRUE));
  device->GetTextureStageState(1, D3DTSS_COLOROP, &dv);
  EXPECT_EQ(dv, static_cast<DWORD>(D3DTOP_ADD));
  device->GetRenderState(D3DRS_TEXTUREFACTOR, &dv);
  EXPECT_EQ(dv, 0xFFFFFFFFu);
  device->GetSamplerState(0, D3DSAMP_ADDRESSV, &dv);
  EXPECT_EQ(dv, static_cast<DWORD>(D3DTADDRESS_WRAP));
  EXPECT_EQ(cache->GetRenderState(D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);

  platform::ClearRecordedCalls(device);
  DXUtil::DrwaRect(nullptr, 64, 32, t);
  EXPECT_TRUE(platform::RecordedCalls(device)->empty());
  device->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace
