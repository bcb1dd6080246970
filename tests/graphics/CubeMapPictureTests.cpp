// An environment cube loaded from six images, sampled on the GL back end: each face in its
// place and each face the right way round, as the platform lays cubes out.

#include <gtest/gtest.h>

#include <memory>

#include "D3DApplication/StateManager.h"
#include "Graphics/TexMap.h"
#include "ImageFixtures.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
// After the scene schema: Xlib's macros would break it.
#include "GLTestDevice.h"

namespace {

struct CubeVertex {
  float x, y, z, rhw;
  float u, v, w;
};
constexpr DWORD kCubeFVF = D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);

struct CubeMaps : GLTestDevice {
  static constexpr int kCell = 8, kW = 4 * kCell * 6, kH = kCell;
  CubeMaps() : GLTestDevice({.width = kW, .height = kH}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    CStateManager::Instance()->Initialise(device);
  }
  void TearDown() override { CloseDevice(); }
};

// Texel (x, y) of face f: a colour of its own for each of the 24 texels.
D3DCOLOR FaceTexel(int f, int x, int y) {
  return 0xFF000000u | static_cast<DWORD>(40 * f + 10) << 16 | static_cast<DWORD>(x ? 200 : 60) << 8 |
         static_cast<DWORD>(y ? 220 : 30);
}

TEST_F(CubeMaps, FacesAreSampledInTheirPlacesTheRightWayRound) {
  // The images of a six-image record, in the platform's face order +X, -X, +Y, -Y, +Z, -Z.
  std::vector<std::unique_ptr<ScenePack::TextureImage>> kept;
  TextureImageTable images;
  ScenePack::TextureMap record;
  record.set_typename_("Environment");
  record.set_texcoordchannel(0);
  record.set_width(2);
  record.set_height(2);
  for (int f = 0; f < 6; ++f) {
    std::string name = "facing" + std::to_string(f) + ".bmp";
    auto bytes = fixtures::Png(2, 2, {FaceTexel(f, 0, 0), FaceTexel(f, 1, 0), FaceTexel(f, 0, 1), FaceTexel(f, 1, 1)});
    auto& image = kept.emplace_back(std::make_unique<ScenePack::TextureImage>());
    image->set_name(name);
    image->set_data(bytes.data(), bytes.size());
    images[name] = image.get();
    record.add_texture(name);
  }
  Scene scene(device);
  EnvironmentMap map;
  map.LoadFromScene(record, images, &scene, "");
  ASSERT_NE(map.cubeTexture, nullptr);

  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTexture(0, map.cubeTexture);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetFVF(kCubeFVF);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // Per face and texel the direction through the texel's centre: s and t run -1..1 over the
  // face, left to right and top to bottom.
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 4; ++i) {
      float s = (i & 1) ? 0.5f : -0.5f, t = (i & 2) ? 0.5f : -0.5f;
      const float d[6][3] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
      float l = static_cast<float>((f * 4 + i) * kCell) - 0.5f, r = l + kCell;
      CubeVertex v[4] = {{l, -0.5f, 0, 1, d[f][0], d[f][1], d[f][2]},
                         {r, -0.5f, 0, 1, d[f][0], d[f][1], d[f][2]},
                         {l, kH - 0.5f, 0, 1, d[f][0], d[f][1], d[f][2]},
                         {r, kH - 0.5f, 0, 1, d[f][0], d[f][1], d[f][2]}};
      ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(CubeVertex)), D3D_OK);
    }
  device->EndScene();
  std::vector<DWORD> px = Read(device, back);
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 4; ++i) {
      DWORD got = px[(kH / 2) * kW + (f * 4 + i) * kCell + kCell / 2];
      DWORD want = FaceTexel(f, i & 1, i >> 1);
      EXPECT_TRUE(Near(got, want, 2)) << "face " << f << " texel " << (i & 1) << "," << (i >> 1) << ": " << std::hex
                                      << got << " for " << want;
    }
  device->SetTexture(0, nullptr);
}

}  // namespace
