// Swaying leaves on the GL back end under Xvfb: a test tree (a white strip, roots at v = 1, top at
// v = 0) seen side-on through an orthographic camera, drawn by the assembled leaves programs and
// by the tests' own leaves effect. Its edges stand where a CPU evaluation of the sway puts them;
// each fog mode gives its factor; the sine series' two ends come back through the program.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "Graphics/Material.h"
#include "LandscapeScene.h"
#include "Leaves.h"
#include "LeavesFixture.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Utils/Timer.h"
// Last: Xlib's macros would break the headers above.
#include "../scene/ScenePictureDevice.h"

namespace {

constexpr int W = 160, H = 120;

// The world window the camera shows: x from left to left + width, z from bottom to bottom +
// height, the camera 100 units behind the tree plane y = 0 looking along -y, x to the right.
struct Window {
  float left, width, bottom, height;
  float PixelX(float x) const { return (x - left) / width * W; }           // pixel boundary units
  float RowOfZ(float z) const { return (bottom + height - z) / height * H - 0.5f; }  // a row's centre
  float XOfPixel(float px) const { return left + px / W * width; }
};

struct LeavesPicture : ScenePictureDevice {
  LeavesPicture() : ScenePictureDevice(W, H) {}
  void SetUp() override {
    SetTimerTestingMode(true);
    OpenSceneDevice();
    ASSERT_FALSE(HasFatalFailure());
    assets = std::make_unique<landtest::AssetFolder>();
    assets->Image("T_white.png", 0xFFFFFFFF);
    std::ofstream(assets->Dir() / "LEAVESTEST.XML") << leavestest::LeavesEffect("LeavesTest", "Diffuse", true);
    effects = std::make_unique<leavestest::LeavesEffects>(assets->Dir());
  }
  void TearDown() override {
    manager.reset();
    scene.reset();
    effects.reset();
    assets.reset();
    EXPECT_EQ(CloseSceneDevice(), 0u);
  }
  // A tree of its own scene, its material pointed at the leaves effects, made leaves; with
  // bRigid every vertex has v = 0, so the whole strip moves as its top does.
  Leaves& Make(bool bRigid, const Window& window) {
    ScenePack::Scene s;
    ScenePack::Material* pMaterial = scenetest::AddMaterial(s, "Leaf");
    pMaterial->set_twosided(true);
    landtest::Map(pMaterial, "Diffuse", "T_white.png");
    auto* pTree = leavestest::AddTree(s, "Tree", "Leaf", scenetest::Translation(0, 0, 0));
    if (bRigid) {
      auto* mesh = pTree->mutable_meshframe(0)->mutable_mesh(0);
      std::string bytes = mesh->vertices();
      auto* v = reinterpret_cast<leavestest::TreeVertex*>(bytes.data());
      for (size_t i = 0; i < bytes.size() / sizeof(leavestest::TreeVertex); ++i) v[i].v = 0;
      mesh->set_vertices(bytes);
    }
    assets->Scene(s, "tree.sss");
    scene = std::make_unique<Scene>(device);
    scene->LoadSceneFile("tree.sss", nullptr);
    scene->m_root.Update();
    Material* pLeaf = scene->FindMaterial("Leaf");
    pLeaf->m_effect.m_effectPattern = "Leaves.*";
    pLeaf->m_bDirty = true;

    const float cx = window.left + window.width / 2, cz = window.bottom + window.height / 2;
    const D3DXVECTOR3 eye(cx, 100, cz), at(cx, 0, cz), up(0, 0, 1);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixInverse(&camera.m_world, nullptr, &view);
    camera.m_world._31 = -camera.m_world._31, camera.m_world._32 = -camera.m_world._32;
    camera.m_world._33 = -camera.m_world._33;
    D3DXMatrixOrthoLH(&camera.m_projection, window.width, window.height, 1, 1000);
    scene->m_pCurrentCamera = &camera;

    if (bRigid) {
      // The frustum test sees the strip at rest; its box reaches over the window.
      Mesh& mesh = *scene->FindGeomObject("Tree")->m_meshes[0];
      for (D3DXVECTOR3& c : mesh.m_corners) c.x = c.x < 0 ? window.left - 1 : c.x;
    }
    manager = std::make_unique<LeavesSystem>(scene.get());
    Leaves* pLeaves = manager->AddLeaves("Tree");
    EXPECT_TRUE(pLeaves);
    pLeaves->m_minScale = pLeaves->m_maxScale = 1;  // no gust
    pLeaves->m_bLighting = false;
    return *pLeaves;
  }
  std::vector<DWORD> Frame(const LeavesFogSettings& fog, bool bFog) {
    CStateManager* pCache = CStateManager::Instance();
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    camera.Apply(device);
    pCache->SetRenderState(D3DRS_FOGENABLE, bFog);
    pCache->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000);
    pCache->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    pCache->SetRenderState(D3DRS_LIGHTING, FALSE);
    manager->SetFog(fog);
    manager->m_leaves[0]->Render();
    device->EndScene();
    return BackBuffer();
  }
  static void Advance(float seconds) {
    GetGlobalTimer()->SetSpeed(seconds);
    GetGlobalTimer()->Update();
  }
  // The strip's covered span on pixel row y: first and one past the last covered column, in
  // pixel boundary units; (0, 0) when none.
  static std::pair<int, int> Span(const std::vector<DWORD>& px, int y) {
    int first = -1, last = -1;
    for (int x = 0; x < W; ++x)
      if (((px[size_t(y) * W + x] >> 16) & 255) > 128) {
        if (first < 0) first = x;
        last = x;
      }
    return first < 0 ? std::pair{0, 0} : std::pair{first, last + 1};
  }

  std::unique_ptr<landtest::AssetFolder> assets;
  std::unique_ptr<leavestest::LeavesEffects> effects;
  std::unique_ptr<Scene> scene;
  std::unique_ptr<LeavesSystem> manager;
  Camera camera;
};

// The sway of one vertex of the test tree as the leaves compute it.
D3DXVECTOR3 Expected(const Leaves& l, float x, float v, float t) {
  return LeavesDisplacement(l.m_distortion, l.m_waveDirection[0], l.m_waveDirection[1], l.m_waveSpeed, l.m_waveFrequency,
                            x, 0, v, t);
}

TEST_F(LeavesPicture, RootsStayAndTopsMoveAsTheFormulaSaysByProgramAndByEffect) {
  const Window window{-5, 10, -1, 12};
  std::vector<std::vector<DWORD>> byPath;
  for (bool bEffect : {false, true}) {
    SCOPED_TRACE(bEffect ? "effect" : "program");
    Leaves& leaves = Make(false, window);
    leaves.m_distortion[0] = {3, 0, 0, 0.5f};
    leaves.m_distortion[2] = {0, 0, 0, 0};
    leaves.m_waveDirection[0] = {0.2f, 0, 0, 0.4f};
    leaves.m_waveSpeed = {1, 0, 0, 0.3f};
    leaves.m_waveFrequency = 1.5f;
    manager->SetUseEffect(bEffect);
    float previousTop = 1e9f;
    for (float t : {0.15f, 0.5f}) {
      Advance(t - float(leaves.m_clock.GetTime()));
      const float now = float(leaves.m_clock.GetTime());
      const std::vector<DWORD> px = Frame({}, false);
      if (!bEffect) EXPECT_TRUE(leaves.m_pProgram) << "the program was assembled";
      // Every vertex row spans from the leftmost to the rightmost of its two swayed vertices.
      for (int k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        const float z = float(k), v = 1 - z / 10;
        const int y = int(std::lround(window.RowOfZ(z)));
        const auto [first, end] = Span(px, y);
        const float a = window.PixelX(-0.5f + Expected(leaves, -0.5f, v, now).x);
        const float b = window.PixelX(0.5f + Expected(leaves, 0.5f, v, now).x);
        EXPECT_NEAR(first, std::min(a, b), 1.0f);
        EXPECT_NEAR(end, std::max(a, b), 1.0f);
      }
      // Roots still, the top's right corner moved by several pixels, and between the frames.
      EXPECT_LT(std::abs(window.PixelX(Expected(leaves, 0.5f, 0.9f, now).x) - window.PixelX(0)), 1.0f);
      const float top = Expected(leaves, 0.5f, 0.1f, now).x;
      EXPECT_GT(std::abs(window.PixelX(top) - window.PixelX(0)), 5.0f);
      EXPECT_GT(std::abs(window.PixelX(top) - window.PixelX(previousTop)), 5.0f) << "moved between the frames";
      previousTop = top;
      if (t == 0.5f) byPath.push_back(px);
    }
    manager.reset();
    scene.reset();
  }
  // Both ways draw the same tree.
  ASSERT_EQ(byPath.size(), 2u);
  int differing = 0;
  for (size_t i = 0; i < byPath[0].size(); ++i) differing += (byPath[0][i] & 0xFFFFFF) != (byPath[1][i] & 0xFFFFFF);
  EXPECT_LT(differing, 2 * 9 * 2) << "beyond an edge pixel per side and row";
}

// Unlit white leaves over black fog: the pixel is the factor. Camera distance 100.
TEST_F(LeavesPicture, EachFogModeGivesItsFactor) {
  const Window window{-5, 10, -1, 12};
  const struct {
    D3DFOGMODE mode;
    float density, start, end, factor;
  } rows[] = {
      {D3DFOG_EXP, 0.01f, 0, 0, 0.5f},                       // 2^-(100 * 0.01)
      {D3DFOG_EXP2, 0.005f, 0, 0, 0.8408964f},                // 2^-((100 * 0.005)^2)
      {D3DFOG_LINEAR, 0, 50, 150, 0.5f},                      // (150 - 100) / 100
      {D3DFOG_NONE, 0, 0, 400, 0.75f},                        // linear as well
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.mode));
    Leaves& leaves = Make(false, window);
    leaves.m_ambient = {1, 1, 1, 1};
    LeavesFogSettings fog;
    fog.m_mode = r.mode;
    fog.m_density = r.density;
    fog.m_linearStart = r.start, fog.m_linearEnd = r.end;
    const std::vector<DWORD> px = Frame(fog, true);
    const int y = int(std::lround(window.RowOfZ(5))), x = W / 2;
    const int got = int((px[size_t(y) * W + x] >> 8) & 255);
    EXPECT_NEAR(got, r.factor * 255, 3) << "fog factor " << got / 255.0;
    manager.reset();
    scene.reset();
  }
}

// A rigid strip moved by 200 times the first sine: the series' value at both ends of the phase
// range read back from the picture, as the assembled program computes it.
TEST_F(LeavesPicture, TheSineSeriesEndsComeBackThroughTheProgram) {
  const Window window{-35, 5, 0, 10};
  const struct {
    float phase;  // the wave phase the clock gives at t = 1
    float t;
    float about;  // the series' value there
  } ends[] = {{0, 0, -0.1635f}, {0.99999f, 1, -0.1650f}};
  for (const auto& e : ends) {
    SCOPED_TRACE(e.about);
    Leaves& leaves = Make(true, window);
    leaves.m_distortion[0] = {200, 0, 0, 0};
    leaves.m_waveSpeed = {e.phase, 0, 0, 0};
    Advance(e.t - float(leaves.m_clock.GetTime()));
    const float now = float(leaves.m_clock.GetTime());
    const std::vector<DWORD> px = Frame({}, false);
    ASSERT_TRUE(leaves.m_pProgram);
    double centre = 0;
    int rows = 0;
    for (int y = 10; y < H - 10; ++y) {
      const auto [first, end] = Span(px, y);
      if (end == 0) continue;
      centre += window.XOfPixel((first + end) / 2.0f);
      ++rows;
    }
    ASSERT_GT(rows, 50);
    const float w = float(centre / rows) / 200;
    D3DXVECTOR4 sines;
    LeavesDisplacement(leaves.m_distortion, leaves.m_waveDirection[0], leaves.m_waveDirection[1], leaves.m_waveSpeed, 1,
                       0, 0, 0, now, &sines);
    EXPECT_NEAR(sines.x, e.about, 0.0006f) << "the series itself";
    EXPECT_NEAR(w, sines.x, 0.0003f) << "read back";
    manager.reset();
    scene.reset();
  }
}

}  // namespace
