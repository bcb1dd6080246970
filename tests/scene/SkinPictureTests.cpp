// The two-bone arm drawn on the GL back end under Xvfb: straight, then bent by its second bone
// and drawn from the skin's own buffer, while the square that shared its pooled vertex buffer
// stays as it was.

#include "ArmScene.h"
#include "Graphics/Material.h"
#include "Scene/AnimationController.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Utils/Timer.h"
// Last: Xlib's macros would break the headers above.
#include "SceneFolderPicture.h"

using namespace scenetest;

namespace {

class TestingClock : public ::testing::Environment {
 public:
  void SetUp() override { SetTimerTestingMode(true); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TestingClock);

constexpr int W = 160, H = 120;
constexpr DWORD kClear = 0x204060, kYellow = 0xFFFF00;

struct SkinPicture : SceneFolderPicture {
  SkinPicture() : SceneFolderPicture(W, H) {}
  std::vector<DWORD> Frame(Scene& scene) {
    GetGlobalTimer()->SetSpeed(0.04f);
    GetGlobalTimer()->Update();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | kClear, 1.f, 0);
    scene.Render();
    std::vector<DWORD> px = BackBuffer();
    for (DWORD& p : px) p &= 0xFFFFFF;
    return px;
  }
  // The pixel where the camera sees the world point (x, y, 0).
  DWORD At(const std::vector<DWORD>& px, const Camera& camera, float x, float y) {
    const D3DXMATRIX viewProjection = camera.m_view * camera.m_projection;
    D3DXVECTOR3 world(x, y, 0), clip;
    D3DXVec3TransformCoord(&clip, &world, &viewProjection);
    const int sx = int((clip.x + 1) / 2 * W), sy = int((1 - clip.y) / 2 * H);
    EXPECT_TRUE(sx >= 0 && sx < W && sy >= 0 && sy < H) << x << "," << y;
    return px[std::size_t(std::clamp(sy, 0, H - 1)) * W + std::size_t(std::clamp(sx, 0, W - 1))];
  }
};

}  // namespace

TEST_F(SkinPicture, ArmBendsWhileTheSquareSharingItsBufferStays) {
  ScenePack::Scene s = ArmScene("Yellow");
  // From 60 above (10, 0), looking down with y up the screen.
  AddCamera(s, "Cam", Translation(10, 0, 60), 0.9f, float(W) / H);
  ASSERT_NO_FATAL_FAILURE(WriteSceneFile(dir, s, "arm.sss"));
  Scene scene(device);
  auto* yellow = new Material;
  yellow->m_name = "Yellow";
  yellow->m_d3dMaterial.Diffuse = {0, 0, 0, 1};
  yellow->m_d3dMaterial.Ambient = {0, 0, 0, 1};
  yellow->m_d3dMaterial.Emissive = {1, 1, 0, 1};
  yellow->m_bTwoSided = true;
  scene.AddMaterial(yellow);
  scene.LoadSceneFile("arm.sss", nullptr);
  ASSERT_TRUE(scene.m_pCurrentCamera);
  GeomObject* arm = scene.FindGeomObject("Arm");
  GeomObject* other = scene.FindGeomObject("Other");
  GeomObject* bone2 = scene.FindGeomObject("Bone2");
  ASSERT_TRUE(arm && other && bone2);
  scene.FindGeomObject("Bone1")->Unfreeze();

  const auto straight = Frame(scene);
  const Camera& camera = *scene.m_pCurrentCamera;
  EXPECT_TRUE(Near(At(straight, camera, 17, 0), kYellow, 8));
  EXPECT_TRUE(Near(At(straight, camera, 10, 7), kClear, 2));
  EXPECT_TRUE(Near(At(straight, camera, -17, 0), kYellow, 8));

  AnimationController controller;
  ASSERT_TRUE(controller.AddSkeletalAnimation("bend", "Bone1", 0, 30, &scene, "Arm"));
  D3DXMATRIX turn, at;
  D3DXMatrixRotationZ(&turn, 1.5707964f);
  D3DXMatrixTranslation(&at, 10, 0, 0);
  bone2->m_local = turn * at;
  Frame(scene);
  const auto bent = Frame(scene);
  // Two texture sets: the arm is drawn from the skin's own dynamic buffer.
  EXPECT_EQ(arm->m_meshes[0]->m_pVertexBuffer->GetName(), "Armmesh00_skeletal");
  EXPECT_EQ(arm->m_meshes[0]->m_dwFVF, DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3));
  EXPECT_NE(arm->m_meshes[0]->m_pVertexBuffer->GetDeviceBuffer(), other->m_meshes[0]->m_pVertexBuffer->GetDeviceBuffer());
  EXPECT_TRUE(Near(At(bent, camera, 17, 0), kClear, 2));   // the forearm left
  EXPECT_TRUE(Near(At(bent, camera, 10, 7), kYellow, 8));  // and points up the screen
  EXPECT_TRUE(Near(At(bent, camera, 3, 0), kYellow, 8));   // the upper arm stays
  // The square is pixel for pixel as before.
  int changed = 0;
  for (float x = -20.5f; x <= -13.5f; x += 0.5f)
    for (float y = -3.5f; y <= 3.5f; y += 0.5f) changed += At(bent, camera, x, y) != At(straight, camera, x, y);
  EXPECT_EQ(changed, 0);
}
