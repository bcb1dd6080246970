// The texture mixer and the blur on the GL back end under Xvfb: every mixer technique on 2 x 2
// textures against the blend it stands for, and a one-pixel dot blurred at level 30 with 8
// stages and with 1, against the blur worked out on the CPU.

#include <cmath>
#include <string>
#include <vector>

#include "BlurReference.h"
#include "D3DApplication/StateManager.h"
#include "FaultDevice.h"
#include "GLTestDevice.h"
#include "Graphics/BlurRender.h"
#include "Graphics/TextureMixer.h"
#include "Platform/CRT.h"
#include "Utils/Timer.h"

namespace {

struct MixBlurPicture : GLTestDevice {
  MixBlurPicture() : GLTestDevice({.width = 64, .height = 64, .depth = true}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    device->AddRef();
    fault = new FaultDevice(device);
    cache = CStateManager::Instance();
    cache->Initialise(fault);
  }
  void TearDown() override {
    for (IDirect3DTexture9* t : textures) t->Release();
    fault->Release();
    CloseDevice();
  }
  IDirect3DTexture9* Texture(int w, int h, const std::vector<DWORD>& texels, DWORD usage = 0) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(fault->CreateTexture(w, h, 1, usage, usage ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8,
                                   usage ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &t, nullptr),
              D3D_OK);
    if (!t) return nullptr;
    textures.push_back(t);
    if (texels.empty()) return t;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) static_cast<DWORD*>(static_cast<void*>(static_cast<char*>(lr.pBits) + y * lr.Pitch))[x] = texels[y * w + x];
    t->UnlockRect(0);
    return t;
  }
  std::vector<DWORD> Pixels(IDirect3DTexture9* t) {
    IDirect3DSurface9* s = nullptr;
    t->GetSurfaceLevel(0, &s);
    std::vector<DWORD> px = Read(fault, s);
    s->Release();
    return px;
  }

  FaultDevice* fault = nullptr;
  CStateManager* cache = nullptr;
  std::vector<IDirect3DTexture9*> textures;
};

float Channel(DWORD c, int shift) { return static_cast<float>((c >> shift) & 255) / 255.0f; }

// Technique 1 draws first * second, 2 and 4 second * a + first * (1 - a), 5 the other way
// round, 3 by the first texture's alpha; the quad scrolled by a quarter texel so that each pixel shows its texel.
TEST_F(MixBlurPicture, EveryMixerTechniqueDrawsItsBlend) {
  const std::vector<DWORD> first = {0xFFC02040, 0x80406080, 0x40A0E010, 0x00F0F0F0};
  const std::vector<DWORD> second = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF808080};
  IDirect3DTexture9* pFirst = Texture(2, 2, first);
  IDirect3DTexture9* pSecond = Texture(2, 2, second);
  IDirect3DTexture9* pTarget = Texture(2, 2, {}, D3DUSAGE_RENDERTARGET);
  ASSERT_TRUE(pFirst && pSecond && pTarget);
  const struct {
    const char* name;
    unsigned mode;
    bool refuseFirst, firstAlpha;
    int technique;
  } rows[] = {{"product in one pass", 0, false, false, 1},
              {"factor blend in two passes", 0, true, false, 2},
              {"first texture's alpha", 0, false, true, 3},
              {"mode 1", 1, false, false, 4},
              {"mode 2", 2, false, false, 5}};
  const float a = 128.0f / 255.0f;
  std::vector<DWORD> techniqueTwo;
  GetGlobalTimer()->SetFrameTime(1.0f);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fault->validation = [&](IDirect3DDevice9* inner) {
      DWORD op = 0;
      inner->GetTextureStageState(1, D3DTSS_COLOROP, &op);
      return row.refuseFirst && op == D3DTOP_BLENDFACTORALPHA ? D3DERR_UNSUPPORTEDCOLOROPERATION : D3D_OK;
    };
    for (DWORD s = 0; s < 2; ++s) {
      cache->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
      cache->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    }
    TextureMixer mixer(pFirst, pSecond, pTarget);
    mixer.m_bFirstAlpha = row.firstAlpha;
    mixer.SetMixMode(row.mode);
    mixer.SetMoveSpeed1({0.125f, 0.125f});
    mixer.SetMoveSpeed2({0.125f, 0.125f});
    ASSERT_EQ(fault->BeginScene(), D3D_OK);
    ASSERT_EQ(mixer.Mix(fault), S_OK);
    fault->EndScene();
    EXPECT_EQ(mixer.m_nTechnique, row.technique);
    const std::vector<DWORD> px = Pixels(pTarget);
    for (int i = 0; i < 4; ++i) {
      const float k = row.technique == 3 ? Channel(first[i], 24) : row.technique == 5 ? 1 - a : a;
      DWORD expected = 0;
      for (int shift : {0, 8, 16}) {
        const float v = row.technique == 1 ? Channel(second[i], shift) * Channel(first[i], shift)
                                           : Channel(second[i], shift) * k + Channel(first[i], shift) * (1 - k);
        expected |= static_cast<DWORD>(std::lround(v * 255)) << shift;
      }
      EXPECT_TRUE(Near(px[i], expected, 2)) << "texel " << i << std::hex << ": " << px[i] << " for " << expected;
    }
    if (row.technique == 2) techniqueTwo = px;
    if (row.technique == 4) {
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(Near(px[i], techniqueTwo[i], 1)) << "techniques 2 and 4 alike, " << i;
    }
  }
  GetGlobalTimer()->SetFrameTime(0.0f);
}

// A one-pixel dot of a 128 x 128 black texture at level 30: a spot centred on the dot that keeps
// its sum, the same with 8 stages as with 1, and as the CPU works it out.
TEST_F(MixBlurPicture, ADotBlursIntoASpotThatKeepsItsSumWithOneStageOrEight) {
  constexpr int N = 128, C = 64;
  std::vector<DWORD> texels(N * N, 0xFF000000);
  texels[C * N + C] = 0xFFFFFFFF;
  IDirect3DTexture9* pSource = Texture(N, N, texels);
  ASSERT_NE(pSource, nullptr);
  const blurtest::Image dot = blurtest::FromWords(texels, N, N);
  std::vector<blurtest::Image> results;
  for (DWORD stages : {8u, 1u}) {
    SCOPED_TRACE(::testing::Message() << stages << " stages");
    fault->maxTextures = stages;
    // The application's filtering: the blur takes the stages' filters as it finds them.
    for (DWORD s = 0; s < 8; ++s) {
      cache->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      cache->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    }
    srand(1);
    CRandomBlur blur(fault, pSource, 0, 0, false);
    ASSERT_EQ(blur.m_nStages, static_cast<int>(stages));
    blur.SetLevel(30);
    ASSERT_EQ(fault->BeginScene(), D3D_OK);
    IDirect3DTexture9* pResult = blur.Blur();
    fault->EndScene();
    ASSERT_NE(pResult, nullptr);
    ASSERT_NE(pResult, pSource);
    const blurtest::Image image = blurtest::FromWords(Pixels(pResult), N, N);
    const blurtest::Image expected = blurtest::Blurred(blur, dot);
    EXPECT_LE(blurtest::MaxDifference(image, expected), 3);
    double sum = 0, mx = 0, my = 0, peak = 0;
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const double v = image.at(x, y)[1];
        sum += v;
        mx += v * x;
        my += v * y;
        peak = std::max(peak, v);
      }
    // 8 stages gain 2 % from the weight's rounding (64 / 255 four times over five
    // iterations); single draws lose a little of the faint rim to 8-bit steps.
    EXPECT_NEAR(sum, 1.0, 0.05) << "the dot's sum";
    EXPECT_NEAR(mx / sum, C, 0.1);
    EXPECT_NEAR(my / sum, C, 0.1);
    EXPECT_LT(peak, 0.5) << "spread out";
    results.push_back(image);
  }
  EXPECT_LE(blurtest::MaxDifference(results[0], results[1]), 3) << "8 stages and 1 alike";
}

}  // namespace
