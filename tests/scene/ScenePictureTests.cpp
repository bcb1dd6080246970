// Scene::Render on the GL back end under Xvfb: a lit, checker-textured box seen from its file's
// camera, a translucent quad over half of it, and the same picture after a device loss.

#include "DebugOverlayFrame.h"
#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Platform/D3D9Testing.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "SceneFixture.h"
// Last: Xlib's macros would break the headers above.
#include "SceneFolderPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

using namespace scenetest;

namespace {

constexpr int W = 160, H = 120;
constexpr float kHalf = 10;  // the box's half-size
const D3DXVECTOR3 kEye(30, -40, 25), kAt(0, 0, 0);
const D3DXVECTOR3 kLightFrom(0.3f, -0.5f, 0.8f);  // towards the light, before normalising
constexpr DWORD kClear = 0xFF204060;

struct Face {
  D3DXVECTOR3 n, u, v;  // normal; texture u and v directions on the face
};
const Face kFaces[6] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
                        {{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
                        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}};

// The point of a face at texture coordinates (s, t).
D3DXVECTOR3 OnFace(const Face& f, float s, float t) { return (f.n + f.u * (2 * s - 1) + f.v * (2 * t - 1)) * kHalf; }

// A 2 x 2 checker of white and grey.
DWORD Checker(int x, int y) { return (x + y) % 2 ? 0xFF808080u : 0xFFFFFFFFu; }

D3DXMATRIX CameraWorld() {
  D3DXMATRIX view, world;
  const D3DXVECTOR3 up(0, 0, 1);
  D3DXMatrixLookAtLH(&view, &kEye, &kAt, &up);
  D3DXMatrixInverse(&world, nullptr, &view);
  world._31 = -world._31, world._32 = -world._32, world._33 = -world._33;  // the camera looks along -z
  return world;
}

ScenePack::Scene BoxScene() {
  ScenePack::Scene s;
  AddMaterial(s, "Checker", 1, 1, 1)->set_twosided(true);

  auto* box = s.add_geomobject();
  box->mutable_object()->set_name("Box");
  SetMatrix(box->mutable_object(), Translation(0, 0, 0));
  auto* frame = box->add_meshframe();
  frame->set_time(0);
  std::vector<PNVertex> vertices;
  std::vector<uint16_t> indices;
  for (const Face& f : kFaces) {
    const auto base = static_cast<uint16_t>(vertices.size());
    for (int k = 0; k < 4; ++k) {
      const float u = float(k & 1), v = float(k >> 1);
      const D3DXVECTOR3 p = OnFace(f, u, v);
      vertices.push_back({p.x, p.y, p.z, f.n.x, f.n.y, f.n.z, u, v});
    }
    indices.insert(indices.end(), {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                                   uint16_t(base + 1), uint16_t(base + 3)});
  }
  AddMesh(frame, "Checker", vertices, indices);

  // A quad before the camera over the left half of the view, 5 units ahead.
  const D3DXMATRIX cam = CameraWorld();
  const D3DXVECTOR3 right(cam._11, cam._12, cam._13), up(cam._21, cam._22, cam._23), ahead(-cam._31, -cam._32, -cam._33);
  const D3DXVECTOR3 centre = kEye + ahead * 5;
  std::vector<PNVertex> quad;
  for (int k = 0; k < 4; ++k) {
    const D3DXVECTOR3 p = centre + right * (k & 1 ? 0.0f : -20.0f) + up * (k >> 1 ? 20.0f : -20.0f);
    quad.push_back({p.x, p.y, p.z, -ahead.x, -ahead.y, -ahead.z, 0, 0});
  }
  auto* pane = s.add_geomobject();
  pane->mutable_object()->set_name("Pane");
  SetMatrix(pane->mutable_object(), Translation(0, 0, 0));
  auto* paneFrame = pane->add_meshframe();
  paneFrame->set_time(0);
  AddMesh(paneFrame, "Glass", quad, {0, 1, 2, 2, 1, 3});

  D3DXMATRIX lightWorld;
  D3DXVECTOR3 l;
  D3DXVec3Normalize(&l, &kLightFrom);
  // The light shines along its local -z: its third row is the way towards it.
  const D3DXVECTOR3 any = std::fabs(l.z) < 0.9f ? D3DXVECTOR3(0, 0, 1) : D3DXVECTOR3(1, 0, 0);
  D3DXVECTOR3 x, y;
  D3DXVec3Cross(&x, &any, &l);
  D3DXVec3Normalize(&x, &x);
  D3DXVec3Cross(&y, &l, &x);
  lightWorld = D3DXMATRIX(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, l.x, l.y, l.z, 0, 0, 0, 0, 1);
  AddLight(s, "Sun", ScenePack::Light::DIRECTIONAL, lightWorld);

  auto* camera = s.add_camera();
  camera->mutable_object()->set_name("Cam");
  SetMatrix(camera->mutable_object(), cam);
  D3DXMATRIX p;
  D3DXMatrixPerspectiveFovLH(&p, 0.9f, float(W) / H, 1.0f, 1000.0f);
  for (int i = 0; i < 16; ++i) camera->mutable_projectionmatrix()->add_values(p.m[i / 4][i % 4]);
  return s;
}

DWORD Scale(DWORD c, float f) {
  auto ch = [&](int s) { return std::min(255u, DWORD(std::lround(((c >> s) & 255) * f))) << s; };
  return ch(16) | ch(8) | ch(0);
}

DWORD Mix(DWORD a, DWORD b) {
  auto ch = [&](int s) { return DWORD(std::lround((((a >> s) & 255) + ((b >> s) & 255)) / 2.0)) << s; };
  return ch(16) | ch(8) | ch(0);
}

struct ScenePicture : SceneFolderPicture {
  ScenePicture() : SceneFolderPicture(W, H) {}
  std::vector<DWORD> Frame(Scene& scene) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.f, 0);
    scene.Render();
    std::vector<DWORD> px = BackBuffer();
    for (DWORD& p : px) p &= 0xFFFFFF;
    return px;
  }
};

}  // namespace

TEST_F(ScenePicture, LitCheckerBoxUnderAHalfPaneAndAfterDeviceLoss) {
  WriteSceneFile(dir, BoxScene(), "box.sss");
  Scene scene(device);
  // Red glass of half opacity: its translucency is an effect flag no scene record carries.
  auto* glass = new Material;
  glass->m_name = "Glass";
  glass->m_d3dMaterial.Diffuse = {0, 0, 0, 0.5f};
  glass->m_d3dMaterial.Ambient = {0, 0, 0, 1};
  glass->m_d3dMaterial.Emissive = {1, 0, 0, 1};
  glass->m_bTwoSided = true;
  glass->m_effect.m_bTranslucent = true;
  scene.AddMaterial(glass);
  scene.LoadSceneFile("box.sss", nullptr);
  ASSERT_TRUE(scene.m_pCurrentCamera);
  ASSERT_EQ(scene.m_pCurrentCamera->m_name, "Cam");

  IDirect3DTexture9* checker = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &checker, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  checker->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = Checker(x, y);
  checker->UnlockRect(0);
  Material* pChecker = scene.FindMaterial("Checker");
  pChecker->m_effect.m_diffuseMap.AddTexture(checker);  // the map does not own it
  pChecker->m_effect.SetPresent(MaterialEffect::kDiffuse, true);
  pChecker->m_bDirty = true;
  struct Release {
    IDirect3DTexture9* p;
    ~Release() { p->Release(); }
  } keep{checker};

  const auto first = Frame(scene);
  const Camera& camera = *scene.m_pCurrentCamera;
  const D3DXMATRIX viewProjection = camera.m_view * camera.m_projection;
  D3DXVECTOR3 light;
  D3DXVec3Normalize(&light, &kLightFrom);
  int checked = 0, blended = 0;
  for (const Face& f : kFaces) {
    if (D3DXVec3Dot(&f.n, &kEye) <= kHalf) continue;  // faces away
    const float shade = std::max(0.0f, D3DXVec3Dot(&f.n, &light));
    for (int q = 0; q < 4; ++q) {
      const float s = q & 1 ? 0.75f : 0.25f, t = q & 2 ? 0.75f : 0.25f;
      D3DXVECTOR3 world = OnFace(f, s, t), clip;
      D3DXVec3TransformCoord(&clip, &world, &viewProjection);
      const int x = int((clip.x + 1) / 2 * W), y = int((1 - clip.y) / 2 * H);
      if (std::abs(x - W / 2) < 3) continue;  // the pane's edge
      DWORD expected = Scale(Checker(q & 1, q >> 1), shade);
      if (x < W / 2) {
        expected = Mix(expected, 0xFF0000);
        ++blended;
      }
      EXPECT_TRUE(Near(first[y * W + x], expected, 4))
          << "face " << f.n.x << "," << f.n.y << "," << f.n.z << " quadrant " << q << std::hex << " got "
          << first[y * W + x] << " want " << expected;
      ++checked;
    }
  }
  EXPECT_GE(checked, 10);
  EXPECT_GE(blended, 2);
  EXPECT_TRUE(Near(first[2 * W + 2], Mix(kClear & 0xFFFFFF, 0xFF0000), 2));  // the pane over the background
  EXPECT_TRUE(Near(first[2 * W + W - 3], kClear & 0xFFFFFF, 0));

  platform::SimulateDeviceLoss(device);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  ASSERT_TRUE(CStateManager::Instance()->ResetDevice(&params));
  const auto after = Frame(scene);
  int differ = 0;
  for (size_t i = 0; i < after.size(); ++i) differ += !Near(after[i], first[i], 1);
  EXPECT_EQ(differ, 0);
}

namespace {

// Pixels of px that are exactly the colour.
int CountColour(const std::vector<DWORD>& px, DWORD colour) {
  return static_cast<int>(std::count(px.begin(), px.end(), colour));
}

}  // namespace

// Each line-drawing bit of an object's debug mask adds its own lines to the picture; an object
// that is not drawn still shows them.
TEST_F(ScenePicture, EachDebugMaskBitDrawsItsPartAlsoForAHiddenObject) {
  WriteSceneFile(dir, BoxScene(), "box.sss");
  Scene scene(device);
  scene.LoadSceneFile("box.sss", nullptr);
  scene.FindGeomObject("Pane")->m_bVisible = false;
  GeomObject* box = scene.FindGeomObject("Box");
  ASSERT_TRUE(box);
  const float previousLength = g_fDebugVectorLength;
  g_fDebugVectorLength = 6;  // long enough to be seen beyond the box
  auto frame = [&](std::uint32_t mask) {
    box->m_debugMask = mask;
    ClearDebugOverlay();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.f, 0);
    scene.Render();
    RenderDebugOverlay();
    std::vector<DWORD> px = BackBuffer();
    for (DWORD& p : px) p &= 0xFFFFFF;
    return px;
  };
  const auto plain = frame(0);
  constexpr DWORD kWhite = 0xFFFFFF, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;
  ASSERT_EQ(CountColour(plain, kWhite) + CountColour(plain, kRed) + CountColour(plain, kGreen), 0)
      << "the lit box has none of the debug colours";

  const auto wire = frame(0x20);
  EXPECT_GT(CountColour(wire, kWhite), 100) << "the wireframe";
  EXPECT_GT(CountColour(wire, kRed), 20) << "the normals";
  EXPECT_EQ(CountColour(wire, kGreen), 0) << "a material without tangents has no frames";

  // Given frames, each vertex also shows its tangent in green and its binormal in blue: here the
  // face's texture directions, found by the vertex's normal.
  Mesh& mesh = *box->m_meshes.at(0);
  const std::uint32_t count = mesh.m_nVertexCount;
  mesh.m_pTangentBuffer = CVertexBufferManager::Instance()->CreateBuffer(
      32 * count, D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1), D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
      false, "frames");
  const auto* vertices = static_cast<const std::uint8_t*>(mesh.m_pVertexBuffer->Lock(false));
  auto* frames = static_cast<float*>(mesh.m_pTangentBuffer->Lock(true));
  for (std::uint32_t i = 0; i < count; ++i) {
    D3DXVECTOR3 normal;
    std::memcpy(&normal, vertices + std::size_t(i) * mesh.m_nVertexSize + 12, sizeof normal);
    const Face& face =
        *std::find_if(std::begin(kFaces), std::end(kFaces), [&](const Face& f) { return f.n == normal; });
    const float frame[8] = {face.u.x, face.u.y, face.u.z, 1, face.v.x, face.v.y, face.v.z, 1};
    std::memcpy(frames + 8 * i, frame, sizeof frame);
  }
  const auto framed = frame(0x20);
  mesh.m_pTangentBuffer.reset();
  EXPECT_GT(CountColour(framed, kGreen), 20) << "the tangents";
  EXPECT_GT(CountColour(framed, kBlue), 20) << "the binormals";
  EXPECT_GT(CountColour(framed, kRed), 0) << "the normals stay";

  // Turned a quarter about z so that each axis points out of the box towards the camera.
  const D3DXMATRIX local = box->m_local, world = box->m_world;
  D3DXMatrixRotationZ(&box->m_local, -1.5707964f);
  box->m_world = box->m_local;
  const auto axes = frame(0x01);
  box->m_local = local, box->m_world = world;
  for (DWORD colour : {kRed, kGreen, kBlue}) EXPECT_GT(CountColour(axes, colour), 5) << std::hex << colour;
  EXPECT_EQ(CountColour(axes, kWhite), 0);

  const auto edges = frame(0x02);
  EXPECT_GT(CountColour(edges, kWhite), 60) << "the box's edges";
  EXPECT_EQ(CountColour(edges, kRed), 0);

  // Hidden at its place: no box, but its edges.
  box->m_bVisible = false;
  const auto hidden = frame(0x02);
  EXPECT_GT(CountColour(hidden, kWhite), 60);
  int boxPixels = 0;
  for (size_t i = 0; i < hidden.size(); ++i) boxPixels += hidden[i] != (kClear & 0xFFFFFF) && hidden[i] != kWhite;
  EXPECT_LT(boxPixels, 40) << "nothing of the box itself";
  box->m_bVisible = true;
  box->m_debugMask = 0;
  g_fDebugVectorLength = previousLength;
}
