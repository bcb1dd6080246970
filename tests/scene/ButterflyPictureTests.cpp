// A butterfly of the shipped butterfly scene drawn through its own cloned material and the
// shipped effects on the GL back end under Xvfb, seen from above over a known background:
// halfway through its fade-in every pixel it covers is halfway between the background and the
// same pixel at full opacity.

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/EffectManager.h"
#include "Graphics/Material.h"
#include "Platform/CRT.h"
#include "Platform/D3D9Testing.h"
#include "Scene/ButterflyFlock.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "TestRoot.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
// Last: Xlib's macros would break the headers above.
#include "ScenePictureDevice.h"

#include <cmath>

namespace {

constexpr int W = 160, H = 120;
constexpr DWORD kBackground = 0xFF2050A0;

// Nothing moves between the pictures: the clocks advance only when told.
const bool g_testingClock = (SetTimerTestingMode(true), true);

int Channel(DWORD c, int shift) { return int((c >> shift) & 255); }

struct ButterflyPicture : ScenePictureDevice {
  ButterflyPicture() : ScenePictureDevice(W, H) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenSceneDevice());
    assets.SetPath(fbtest::BuildPath("generated/assets").string());
    Storage::GetMainStorage().AddStorage(&assets, false);
    ReleaseEffectManager();  // the shipped catalogue of the program's resources
  }
  void TearDown() override {
    Storage::GetMainStorage().RemoveStorage(&assets);
    CloseSceneDevice();
  }
  std::vector<DWORD> Frame(Scene& scene) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.f, 0);
    device->BeginScene();
    scene.Render();
    device->EndScene();
    return BackBuffer();
  }
  Storage::CDiskStorage assets;
};

void SetOpacity(GeomObject& wings, std::uint8_t alpha) {
  for (const auto& mesh : wings.m_meshes) {
    mesh->m_pMaterial->m_effect.m_diffuseMap.SetTag(alpha);
    mesh->m_pMaterial->m_effect.m_diffuseAlphaMap.SetTag(alpha);
  }
}

TEST_F(ButterflyPicture, HalfwayThroughItsFadeItShowsHalfItsOpacity) {
  Scene scene(device);
  scene.LoadSceneFile("Butterflies.SSS", nullptr);
  GeomObject* dummy = scene.FindGeomObject("Dummy_butterfly01");
  ASSERT_NE(dummy, nullptr);

  srand(5);
  ButterflyFlock flock;
  flock.m_radius = 30;
  flock.m_heightRange = 2;
  flock.m_minLaunchInterval = flock.m_maxLaunchInterval = 100;
  flock.m_fadeTime = 2;
  D3DXMatrixScaling(&flock.m_modelMatrix, 0.0025f, 0.0025f, 0.0025f);
  flock.CreateButterflies(&scene, dummy, 1);
  ASSERT_EQ(flock.m_wingObjects.size(), 1u);
  // Only the clone in the picture: the templates hang elsewhere, hidden anyway.
  for (int k = 1; k <= 5; ++k) scene.FindGeomObject("Butterfly_model_0" + std::to_string(k))->SetVisible(false, true);
  GeomObject& wings = *flock.m_wingObjects[0];
  flock.Update(10);
  flock.Update(11);  // half of the fade time into its flight
  ASSERT_EQ(flock.m_flights.size(), 1u);
  const std::uint8_t half = wings.m_meshes[0]->m_pMaterial->m_effect.m_diffuseAlphaMap.GetTag();
  ASSERT_EQ(half, 127);

  // Looking down the butterfly's own up axis from 1.2 units, its heading up the picture.
  const D3DXMATRIX& w = flock.m_objects[0]->m_world;
  const D3DXVECTOR3 at(w._41, w._42, w._43);
  D3DXVECTOR3 up(w._31, w._32, w._33), ahead(w._21, w._22, w._23);
  D3DXVec3Normalize(&up, &up);
  D3DXVec3Normalize(&ahead, &ahead);
  const D3DXVECTOR3 eye = at + up * 1.2f;
  D3DXMATRIX view, camWorld, identity;
  D3DXMatrixLookAtLH(&view, &eye, &at, &ahead);
  D3DXMatrixInverse(&camWorld, nullptr, &view);
  camWorld._31 = -camWorld._31, camWorld._32 = -camWorld._32, camWorld._33 = -camWorld._33;  // looks along -z
  Camera camera("Above");
  camera.m_local = camWorld;
  D3DXMatrixIdentity(&identity);
  camera.UpdateTransform(identity);
  camera.m_fov = 0.9f;
  camera.m_near = 0.05f;
  camera.m_far = 100;
  camera.m_aspect = float(W) / H;
  camera.UpdateProjection();
  scene.m_pCurrentCamera = &camera;

  const std::vector<DWORD> halfway = Frame(scene);
  const Material& material = *wings.m_meshes[0]->m_pMaterial;
  ASSERT_TRUE(material.m_effect.m_bReady) << "no effect for the wings\n" << GetMainLog().GetText();
  // The colour map's alpha times the texture factor, whose alpha the fade sets.
  EXPECT_EQ(material.m_effect.m_effect.GetName(), "BasicDiffuse");
  SetOpacity(wings, 255);
  const std::vector<DWORD> full = Frame(scene);
  SetOpacity(wings, 0);
  const std::vector<DWORD> none = Frame(scene);

  int covered = 0, matching = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(none[i] & 0xFFFFFF, kBackground & 0xFFFFFF) << "pixel " << i << " at opacity 0";
    bool bCovered = false, bHalf = true;
    for (int shift : {16, 8, 0}) {
      const int f = Channel(full[i], shift), b = Channel(kBackground, shift), h = Channel(halfway[i], shift);
      bCovered |= std::abs(f - b) > 40;
      bHalf &= std::abs(h - (f + b) / 2) <= 4;
    }
    if (!bCovered) continue;
    ++covered;
    matching += bHalf ? 1 : 0;
  }
  EXPECT_GT(covered, 150) << "the butterfly covers too little of the picture";
  EXPECT_GE(matching, covered * 9 / 10) << matching << " of " << covered << " covered pixels at half opacity";
}

}  // namespace
