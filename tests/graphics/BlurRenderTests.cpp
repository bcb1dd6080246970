// The blur on the recording back end behind a device that can report fewer texture stages and
// fail chosen calls: the parameters by level, the stale rules, the offset table, the samples
// grouped into draws by the stage count, the target that holds the result, and failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "FaultDevice.h"
#include "Graphics/BlurRender.h"
#include "LogSince.h"
#include "Platform/CRT.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"

using ::testing::HasSubstr;

namespace {

constexpr int kSize = 256;

struct Blur : ::testing::Test {
  void SetUp() override { Open(true); }
  void Open(bool depth) {
    d3d = platform::Direct3DCreate9Recording();
    IDirect3DDevice9* recording = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        fbtest::CreateRecordingDevice(d3d, fbtest::RecordingParameters(640, 480, depth), &recording));
    device = new FaultDevice(recording);
    CStateManager::Instance()->Initialise(device);
    ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &source,
                                    nullptr),
              D3D_OK);
    logMark = GetMainLog().GetText().size();
  }
  void TearDown() override { Close(); }
  void Close() {
    if (source) source->Release();
    source = nullptr;
    if (device) device->Release();
    device = nullptr;
    if (d3d) d3d->Release();
    d3d = nullptr;
  }
  std::vector<const platform::RecordedCall*> Draws() {
    std::vector<const platform::RecordedCall*> draws;
    for (const platform::RecordedCall& c : *platform::RecordedCalls(device->inner))
      if (c.kind == platform::RecordedCall::DrawUP) draws.push_back(&c);
    return draws;
  }
  IDirect3DSurface9* BoundTarget() {
    IDirect3DSurface9* s = nullptr;
    device->inner->GetRenderTarget(0, &s);
    if (s) s->Release();
    return s;
  }
  static IDirect3DSurface9* Level0(IDirect3DTexture9* t) {
    IDirect3DSurface9* s = nullptr;
    t->GetSurfaceLevel(0, &s);
    if (s) s->Release();
    return s;
  }
  // Texture coordinate set j of vertex v of a recorded draw.
  static D3DXVECTOR2 Coords(const platform::RecordedCall& d, int v, int j) {
    const UINT stride = static_cast<UINT>(d.vertices.size() / 6);
    D3DXVECTOR2 uv;
    std::memcpy(&uv, &d.vertices[v * stride + 16 + 8 * j], sizeof uv);
    return uv;
  }

  IDirect3D9* d3d = nullptr;
  FaultDevice* device = nullptr;
  IDirect3DTexture9* source = nullptr;
  size_t logMark = 0;
};

TEST_F(Blur, TheLevelSetsIterationsStepsAndDisplacement) {
  CRandomBlur blur(device, source, 0, 0, false);
  const struct {
    int level, iterations, steps;
    float displacement;
  } rows[] = {{-3, 0, 0, 0.0f}, {0, 0, 0, 0.0f},   {1, 1, 0, 1e-6f},        {2, 2, 1, 1e-6f},
              {4, 4, 3, 1e-6f}, {5, 5, 4, 1e-6f}, {30, 5, 4, 0.002501f}};
  for (const auto& row : rows) {
    blur.SetLevel(row.level);
    EXPECT_EQ(blur.m_nIterations, row.iterations) << row.level;
    EXPECT_EQ(blur.m_nSteps, row.steps) << row.level;
    EXPECT_NEAR(blur.m_fDisplacement, row.displacement, 1e-9) << row.level;
  }
}

TEST_F(Blur, ParameterChangesMarkTheResultStale) {
  CRandomBlur blur(device, source, 0, 0, false);
  blur.SetLevel(30);
  ASSERT_NE(blur.Blur(), nullptr);
  EXPECT_TRUE(blur.m_bResultValid);
  blur.SetLevel(30);
  EXPECT_TRUE(blur.m_bResultValid) << "the same level";
  blur.SetLevel(29);
  EXPECT_FALSE(blur.m_bResultValid);
  blur.Blur();
  blur.SetParams(5, 4, blur.m_fDisplacement);
  EXPECT_TRUE(blur.m_bResultValid) << "the same parameters";
  for (auto change : {+[](CRandomBlur& b) { b.SetParams(4, 4, b.m_fDisplacement); },
                      +[](CRandomBlur& b) { b.SetParams(4, 3, b.m_fDisplacement); },
                      +[](CRandomBlur& b) { b.SetParams(4, 3, 0.01f); }}) {
    blur.Blur();
    ASSERT_TRUE(blur.m_bResultValid);
    change(blur);
    EXPECT_FALSE(blur.m_bResultValid);
  }
  // Negative counts are stored as 0, so every such call differs from what is stored.
  for (int i = 0; i < 2; ++i) {
    blur.m_bResultValid = true;
    blur.SetParams(-2, -1, 0.01f);
    EXPECT_FALSE(blur.m_bResultValid);
    EXPECT_EQ(blur.m_nIterations, 0);
    EXPECT_EQ(blur.m_nSteps, 0);
  }
}

// The table's first pairs from the platform's sequence after srand(7), worked out here from the
// generator's own definition; the whole table standard normal in both components.
TEST_F(Blur, TheOffsetTableIsStandardNormalFromTheRuntimesSequence) {
  srand(7);
  CRandomBlur blur(device, source, 0, 0, false);
  const std::vector<D3DXVECTOR2>& table = CRandomBlur::Offsets();
  ASSERT_EQ(table.size(), 10000u);
  unsigned state = 7;
  auto next = [&] {
    state = state * 214013u + 2531011u;
    return static_cast<float>((state >> 16) & 0x7FFF);
  };
  for (int i = 0; i < 3; ++i) {
    const float r1 = next(), r2 = next(), r3 = next(), r4 = next();
    const double u1 = r1 * 0.9998 / 32767 + 0.0001, u2 = r3 * 0.9998 / 32767 + 0.0001;
    const double x = std::sqrt(-2 * std::log(u2)) * std::cos(r4 * 2 * M_PI / 32767);
    const double y = std::sqrt(-2 * std::log(u1)) * std::cos(r2 * 2 * M_PI / 32767);
    EXPECT_NEAR(table[i].x, x, 1e-4) << i;
    EXPECT_NEAR(table[i].y, y, 1e-4) << i;
  }
  double sum[2] = {0, 0}, squares[2] = {0, 0}, product = 0;
  for (const D3DXVECTOR2& p : table) {
    sum[0] += p.x;
    sum[1] += p.y;
    squares[0] += p.x * p.x;
    squares[1] += p.y * p.y;
    product += p.x * p.y;
  }
  for (int c = 0; c < 2; ++c) {
    const double mean = sum[c] / 1e4, spread = std::sqrt(squares[c] / 1e4 - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.04) << c;
    EXPECT_NEAR(spread, 1.0, 0.03) << c;
  }
  EXPECT_NEAR(product / 1e4, 0.0, 0.04) << "the components are independent";
}

// Samples per draw by the stage count: 1 stage draws each alone; 4 or 8 draw four at once; 5
// samples on 4 stages are one four-sample draw and one single one. Every sample's coordinates
// are its table offset less the iteration's mean, scaled, plus half a texel.
TEST_F(Blur, SamplesAreGroupedIntoDrawsByTheStageCount) {
  const struct {
    DWORD stages;
    int steps;
    std::vector<int> perDraw;  // samples of each draw of the first iteration
    DWORD fvf;                 // of the multi-sample draws
  } rows[] = {{1, 4, {1, 1, 1, 1}, 0},
              {4, 4, {4}, D3DFVF_XYZRHW | D3DFVF_TEX4},
              {8, 4, {4}, D3DFVF_XYZRHW | D3DFVF_TEX8},
              {4, 5, {4, 1}, D3DFVF_XYZRHW | D3DFVF_TEX4},
              {8, 1, {1}, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.stages << " stages, " << row.steps << " steps");
    device->maxTextures = row.stages;
    CRandomBlur blur(device, source, 128, 128, false);
    EXPECT_EQ(blur.m_nStages, static_cast<int>(row.stages));
    EXPECT_EQ(blur.m_nStride, 4 * (4 + 2 * row.stages));
    const float d = 0.01f;
    blur.SetParams(2, row.steps, d);
    platform::ClearRecordedCalls(device->inner);
    ASSERT_NE(blur.Blur(), nullptr);
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 2 * row.perDraw.size());
    // The second iteration's samples (seed 1) continue the table.
    const std::vector<D3DXVECTOR2>& table = CRandomBlur::Offsets();
    D3DXVECTOR2 mean(0, 0);
    for (int k = 0; k < row.steps; ++k) mean += table[row.steps + k];
    mean /= static_cast<float>(row.steps);
    const float weight = 1.0f / static_cast<float>(row.steps);
    const DWORD g = weight >= 1 ? 255 : static_cast<DWORD>(weight * 255 + 0.5f);
    int sample = 0;
    for (size_t i = 0; i < row.perDraw.size(); ++i) {
      const platform::RecordedCall& draw = *draws[row.perDraw.size() + i];
      const int n = row.perDraw[i];
      EXPECT_EQ(draw.count, 2u);
      EXPECT_EQ(draw.state.render[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_ONE));
      EXPECT_EQ(draw.state.render[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_ONE));
      EXPECT_EQ(draw.state.render[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(TRUE));
      EXPECT_EQ(draw.state.sampler[0][D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_MIRROR));
      if (n == 1) {
        EXPECT_EQ(draw.state.fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX1));
        EXPECT_EQ(draw.vertices.size(), 6u * 24u);
        EXPECT_EQ(draw.state.render[D3DRS_TEXTUREFACTOR], D3DCOLOR_ARGB(255, g, g, g));
        EXPECT_EQ(draw.state.stage[0][D3DTSS_COLOROP],
                  static_cast<DWORD>(row.steps == 1 ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE));
        EXPECT_EQ(draw.state.stage[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
      } else {
        EXPECT_EQ(draw.state.fvf, row.fvf);
        EXPECT_EQ(draw.vertices.size(), 6u * blur.m_nStride);
        EXPECT_EQ(draw.state.render[D3DRS_TEXTUREFACTOR], D3DCOLOR_ARGB(g, g, g, g));
        EXPECT_EQ(draw.state.stage[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
        for (int s = 1; s < n; ++s) {
          EXPECT_EQ(draw.state.stage[s][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATEALPHA_ADDCOLOR)) << s;
          EXPECT_EQ(draw.state.stage[s][D3DTSS_COLORARG1], static_cast<DWORD>(D3DTA_CURRENT)) << s;
          EXPECT_EQ(draw.state.stage[s][D3DTSS_COLORARG2], static_cast<DWORD>(D3DTA_TEXTURE)) << s;
          EXPECT_EQ(draw.state.stage[s][D3DTSS_TEXCOORDINDEX], static_cast<DWORD>(s)) << s;
          EXPECT_EQ(draw.state.sampler[s][D3DSAMP_ADDRESSV], static_cast<DWORD>(D3DTADDRESS_MIRROR)) << s;
        }
        if (n < 8) {
          EXPECT_EQ(draw.state.stage[n][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
        }
      }
      for (int j = 0; j < n; ++j, ++sample) {
        const D3DXVECTOR2 p = table[row.steps + sample];
        const D3DXVECTOR2 at = Coords(draw, 2, j);  // the bottom right corner
        EXPECT_NEAR(at.x, 1 + (p.x - mean.x) * d + 0.5f / 128, 1e-6) << sample;
        EXPECT_NEAR(at.y, 1 + (p.y - mean.y) * d + 0.5f / 128, 1e-6) << sample;
      }
    }
    // One sample is its own mean: a copy shifted by half a texel.
    if (row.steps == 1) {
      EXPECT_FLOAT_EQ(Coords(*draws[0], 0, 0).x, 0.5f / 128);
      EXPECT_FLOAT_EQ(Coords(*draws[0], 0, 0).y, 0.5f / 128);
    }
  }
}

// The iterations alternate between the targets, the first reading the source, each clearing
// its target to opaque black; the result is in target 0 after 5 iterations, target 1 after 4.
// The frame's render target is bound again afterwards.
TEST_F(Blur, IterationsAlternateTargetsAndTheResultIsTheLastOnesTarget) {
  IDirect3DSurface9* back = BoundTarget();
  for (int iterations : {5, 4}) {
    SCOPED_TRACE(iterations);
    CRandomBlur blur(device, source, 0, 0, true);
    blur.m_fModulateFactor = 0.5f;
    blur.SetParams(iterations, 4, 0.003f);
    platform::ClearRecordedCalls(device->inner);
    IDirect3DTexture9* result = blur.Blur();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, blur.m_targets[iterations == 5 ? 0 : 1]->texture);
    EXPECT_EQ(blur.m_targets[0]->width, static_cast<UINT>(kSize)) << "the source's size";
    EXPECT_EQ(BoundTarget(), back);
    // No stage is left holding a texture that a later iteration draws into.
    for (DWORD stage = 0; stage < 8; ++stage) {
      IDirect3DBaseTexture9* pBound = nullptr;
      device->inner->GetTexture(stage, &pBound);
      if (pBound) pBound->Release();
      EXPECT_EQ(pBound, nullptr) << "stage " << stage;
    }
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), static_cast<size_t>(iterations));
    int clears = 0;
    for (const platform::RecordedCall& c : *platform::RecordedCalls(device->inner))
      if (c.kind == platform::RecordedCall::Clear) {
        ++clears;
        EXPECT_EQ(c.clearFlags, static_cast<DWORD>(D3DCLEAR_TARGET));
        EXPECT_EQ(c.clearColor, 0xFF000000u);
      }
    EXPECT_EQ(clears, iterations);
    for (int i = 0; i < iterations; ++i) {
      EXPECT_EQ(draws[i]->renderTargets[0], Level0(blur.m_targets[i % 2]->texture)) << i;
      EXPECT_EQ(draws[i]->textures[0], i == 0 ? source : blur.m_targets[(i + 1) % 2]->texture) << i;
      EXPECT_EQ(draws[i]->depthStencil, nullptr);
      EXPECT_EQ(draws[i]->state.viewport.Width, static_cast<DWORD>(kSize));
      // A weight of 1/4 times the modulate factor of 1/2.
      EXPECT_EQ(draws[i]->state.render[D3DRS_TEXTUREFACTOR], 0x20202020u);
    }
  }
}

// Steps 0, iterations 0 or a displacement below 1e-7 hand back the source and draw nothing.
TEST_F(Blur, AnOffBlurHandsBackTheSource) {
  IDirect3DSurface9* back = BoundTarget();
  CRandomBlur blur(device, source, 0, 0, false);
  for (auto params : {std::array<float, 3>{5, 0, 0.01f}, {0, 4, 0.01f}, {5, 4, 5e-8f}, {5, 4, -5e-8f}}) {
    blur.SetParams(static_cast<int>(params[0]), static_cast<int>(params[1]), params[2]);
    platform::ClearRecordedCalls(device->inner);
    EXPECT_EQ(blur.Blur(), source);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(BoundTarget(), back);
  }
  blur.SetLevel(1);
  EXPECT_EQ(blur.Blur(), source) << "level 1 has no steps";
}

// A device without a depth buffer blurs all the same, and is left without one.
TEST_F(Blur, ADeviceWithoutDepthBufferBlurs) {
  Close();
  ASSERT_NO_FATAL_FAILURE(Open(false));
  CRandomBlur blur(device, source, 64, 64, false);
  blur.SetLevel(30);
  EXPECT_NE(blur.Blur(), nullptr);
  EXPECT_EQ(TakeLogSince(logMark), "");
  IDirect3DSurface9* depth = nullptr;
  EXPECT_EQ(device->inner->GetDepthStencilSurface(&depth), D3DERR_NOTFOUND);
}

// A target that cannot be made ends the blur for good: null, logged, and the frame's render
// target bound again rather than the blur's.
TEST_F(Blur, AFailureEndsTheBlurAndPutsTheFramesTargetBack) {
  IDirect3DSurface9* back = BoundTarget();
  CRandomBlur blur(device, source, 0, 0, false);
  blur.SetLevel(30);
  device->faults[FaultDevice::CreateTextureCall] = D3DERR_OUTOFVIDEOMEMORY;
  EXPECT_EQ(blur.Blur(), nullptr);
  EXPECT_THAT(TakeLogSince(logMark), HasSubstr("Error in src/Graphics/BlurRender, line "));
  EXPECT_EQ(BoundTarget(), back);
  device->faults.clear();
  platform::ClearRecordedCalls(device->inner);
  EXPECT_EQ(blur.Blur(), nullptr);
  EXPECT_TRUE(Draws().empty());

  CRandomBlur none(device, nullptr, 0, 0, false);
  EXPECT_EQ(none.Blur(), nullptr);
  EXPECT_EQ(CRandomBlur::GetTextureFVF(9), static_cast<DWORD>(D3DFVF_XYZRHW));
  EXPECT_THAT(TakeLogSince(logMark), HasSubstr("CRandomBlur::GetTextureFVF bad texture count 9."));
  EXPECT_EQ(CRandomBlur::GetTextureFVF(3), static_cast<DWORD>(0x304));
}

// A source whose level 0 reads as 0 x 0: every other call goes to a real texture.
struct ZeroSizeTexture : IDirect3DTexture9 {
  explicit ZeroSizeTexture(IDirect3DTexture9* p) : inner(p) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return inner->QueryInterface(iid, object); }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetDevice(IDirect3DDevice9** device) override { return inner->GetDevice(device); }
  DWORD SetPriority(DWORD priority) override { return inner->SetPriority(priority); }
  DWORD GetPriority() override { return inner->GetPriority(); }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return inner->GetType(); }
  DWORD SetLOD(DWORD lod) override { return inner->SetLOD(lod); }
  DWORD GetLOD() override { return inner->GetLOD(); }
  DWORD GetLevelCount() override { return inner->GetLevelCount(); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
    const HRESULT hr = inner->GetLevelDesc(level, desc);
    desc->Width = desc->Height = 0;
    return hr;
  }
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
    return inner->GetSurfaceLevel(level, surface);
  }
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    return inner->LockRect(level, locked, rect, flags);
  }
  HRESULT UnlockRect(UINT level) override { return inner->UnlockRect(level); }
  IDirect3DTexture9* inner;
};

// A zero-sized source without size arguments is logged when its size is read and again once
// the targets are sized; with sizes given, only when it is read.
TEST_F(Blur, AZeroSizedSourceIsLoggedAndTheBlurGoesOn) {
  ZeroSizeTexture zero(source);
  const std::string line = "CRandomBlur constructor. Width: 0; Height: 0\n";
  { CRandomBlur blur(device, &zero, 0, 0, false); }
  EXPECT_EQ(TakeLogSince(logMark), line + line);
  { CRandomBlur blur(device, &zero, 32, -16, false); }
  EXPECT_EQ(TakeLogSince(logMark), line);
}

}  // namespace
