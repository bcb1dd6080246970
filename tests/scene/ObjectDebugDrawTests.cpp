// What an object with its debug switch on hands the debug overlay each update: its axes, its key
// path and its name, at its place on the screen or at the screen's edge on its side.

#include <gtest/gtest.h>

#include <filesystem>

#include "../d3dapp/RecordingDevice.h"
#include "D3DApplication/DXUtil.h"
#include "Graphics/DebugInfo.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Object.h"
#include "TestRoot.h"

namespace {

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

void ExpectNear(const D3DXVECTOR3& got, const D3DXVECTOR3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

struct DebugDrawing : RecordingDevice {
  // The overlay measures with the generated font, found in the current directory when it is made.
  static void SetUpTestSuite() {
    const auto previous = std::filesystem::current_path();
    const auto dir = fbtest::FreshDir("debug_font");
    std::filesystem::copy_file(fbtest::BuildPath("generated/assets/newfont.fnt"), dir / "SmallFont.fnt");
    std::filesystem::current_path(dir);
    CDebugInfo::GetInstance();
    std::filesystem::current_path(previous);
  }
  void SetUp() override {
    RecordingDevice::SetUp();
    // A screen of 640 x 480 in place of the helper's small one.
    device->Release();
    params.BackBufferWidth = 640;
    params.BackBufferHeight = 480;
    D3DPRESENT_PARAMETERS pp = params;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(1), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &device),
              D3D_OK);
    cache->Initialise(device);
    info = CDebugInfo::GetInstance();
    ASSERT_EQ(info->GetLineHeight(), 43);
    info->ResetFrame();
    // A camera at the origin looking along +y with +z up.
    camera.m_world = D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
    camera.m_aspect = 4.f / 3;
    camera.UpdateProjection();
    camera.Apply(device);
  }
  void TearDown() override {
    CurrentCamera = nullptr;
    RecordingDevice::TearDown();
  }
  const TextItem& OnlyText() {
    EXPECT_EQ(info->font.text.items.size(), 1u);
    return info->font.text.items.at(0);
  }
  CDebugInfo* info = nullptr;
  Camera camera{"Camera"};
};

TEST_F(DebugDrawing, NothingWhileTheSwitchIsOff) {
  Object o("quiet");
  o.Update();
  EXPECT_TRUE(info->lines.vertices.empty());
  EXPECT_TRUE(info->font.text.items.empty());
}

TEST_F(DebugDrawing, AxesFollowTheObjectsOwnAxesTenUnitsLong) {
  Object o("turned");
  D3DXMATRIX turn, scale;
  D3DXMatrixRotationZ(&turn, static_cast<float>(M_PI / 2));
  D3DXMatrixScaling(&scale, 3, 3, 3);
  o.m_world = scale * turn * Translation(100, 50, 7);
  o.SetOutputDebugInfo(true);
  o.Update();
  const auto& v = info->lines.vertices;
  ASSERT_EQ(v.size(), 6u);
  const D3DXVECTOR3 p(100, 50, 7);
  ExpectNear(v[0].position, p, "x start");
  ExpectNear(v[1].position, p + D3DXVECTOR3(0, 10, 0), "x end");
  ExpectNear(v[3].position, p + D3DXVECTOR3(-10, 0, 0), "y end");
  ExpectNear(v[5].position, p + D3DXVECTOR3(0, 0, 10), "z end");
  EXPECT_EQ(v[0].colour, 0xFFFF0000u);
  EXPECT_EQ(v[2].colour, 0xFF00FF00u);
  EXPECT_EQ(v[4].colour, 0xFF0000FFu);
}

TEST_F(DebugDrawing, TheKeyPathRunsThroughEveryKeyUnderTheParent) {
  Object parent("parent"), child("child"), orphan("orphan");
  parent.m_world = Translation(0, 0, 50);
  parent.AddChild(&child);
  auto keys = std::make_shared<std::vector<D3DXMATRIX>>(
      std::vector<D3DXMATRIX>{Translation(1, 0, 0), Translation(2, 0, 0), Translation(3, 5, 0)});
  child.m_keyMatrices = orphan.m_keyMatrices = keys;
  child.m_world = Translation(9, 9, 9);
  orphan.m_world = Translation(9, 9, 9);
  for (Object* o : {&child, &orphan}) {
    info->ResetFrame();
    o->SetOutputDebugInfo(true);
    o->Update();
    const auto& v = info->lines.vertices;
    ASSERT_EQ(v.size(), 12u) << o->m_name;
    const float z = o == &child ? 50.f : 0.f;
    const D3DXVECTOR3 want[6] = {{9, 9, 9}, {1, 0, z}, {1, 0, z}, {2, 0, z}, {2, 0, z}, {3, 5, z}};
    for (int i = 0; i < 6; ++i) {
      ExpectNear(v[6 + i].position, want[i], o->m_name + " path " + std::to_string(i));
      EXPECT_EQ(v[6 + i].colour, 0x80FFFFFFu);
    }
  }
  // One key is no path.
  Object still("still");
  still.m_keyMatrices = std::make_shared<std::vector<D3DXMATRIX>>(1, Translation(1, 1, 1));
  info->ResetFrame();
  still.SetOutputDebugInfo(true);
  still.Update();
  EXPECT_EQ(info->lines.vertices.size(), 6u);
}

TEST_F(DebugDrawing, ASeenObjectIsNamedWhereItIsProjected) {
  Object o("Mill_01");
  o.m_world = Translation(5, 100, 2);
  o.SetOutputDebugInfo(true);
  o.Update();
  D3DXVECTOR3 screen;
  const D3DXVECTOR3 p(5, 100, 2);
  ProjectToScreen(&screen, &p);
  ASSERT_GT(screen.x, 320.f);
  ASSERT_LT(screen.y, 240.f);
  const TextItem& t = OnlyText();
  EXPECT_EQ(t.text, "Mill_01");
  EXPECT_EQ(t.x, std::floor(static_cast<float>(static_cast<uint32_t>(screen.x))) + 0.5f);
  EXPECT_EQ(t.y, std::floor(static_cast<float>(static_cast<uint32_t>(screen.y))) + 0.5f);
  EXPECT_EQ(t.colour[0], 1.f);
  EXPECT_EQ(t.colour[1], 1.f);
}

// Objects out of sight are labelled at the edge on their side, the label inside the screen.
TEST_F(DebugDrawing, AnUnseenObjectIsLabelledAtTheEdgeOnItsSide) {
  const float W = 640;
  struct Case {
    const char* name;
    D3DXVECTOR3 position;
    bool right;
  } cases[] = {
      {"right_beside", {100, 10, 0}, true},  {"left_beside", {-100, 10, 0}, false},
      {"behind_right", {10, -100, 0}, true}, {"behind_left", {-10, -100, 0}, false},
  };
  for (const Case& c : cases) {
    info->ResetFrame();
    Object o(c.name);
    o.m_world = Translation(c.position.x, c.position.y, c.position.z);
    o.SetOutputDebugInfo(true);
    o.Update();
    const TextItem& t = OnlyText();
    const float w = info->MeasureText(c.name);
    ASSERT_GT(w, 0.f);
    EXPECT_EQ(t.x, (c.right ? std::floor(W - w) : 0.f) + 0.5f) << c.name;
    EXPECT_GE(t.y, 0.5f) << c.name;
    EXPECT_EQ(t.colour[0], 1.f) << c.name;
    EXPECT_FLOAT_EQ(t.colour[1], 0.7f) << c.name;
    EXPECT_FLOAT_EQ(t.colour[2], 0.7f) << c.name;
  }
}

TEST_F(DebugDrawing, ALabelBelowTheScreenIsClampedAndHangsFromItsBottom) {
  Object o("low");
  o.m_world = Translation(100, 10, -60);
  o.SetOutputDebugInfo(true);
  o.Update();
  const TextItem& t = OnlyText();
  // y clamped to the viewport height, then the text rises by its line height.
  EXPECT_EQ(t.y, 480.f - 43.f + 0.5f);
}

// Looking steeply up, an object low on one side still gives a point behind the camera, whose
// projection mirrors the sides.
TEST_F(DebugDrawing, ALabelPointBehindTheCameraTakesTheOppositeSide) {
  const float c = std::cos(80 * static_cast<float>(M_PI) / 180), s = std::sin(80 * static_cast<float>(M_PI) / 180);
  camera.m_world = D3DXMATRIX(1, 0, 0, 0, 0, -s, c, 0, 0, -c, -s, 0, 0, 0, 0, 1);
  camera.Apply(device);
  for (float x : {30.f, -30.f}) {
    info->ResetFrame();
    Object o("low_behind");
    const D3DXVECTOR3 p(x, 100, -60);
    o.m_world = Translation(p.x, p.y, p.z);
    o.SetOutputDebugInfo(true);
    o.Update();
    D3DXVECTOR3 dir;
    D3DXVec3Normalize(&dir, &p);
    const D3DXVECTOR3 point = 1000.f * dir;
    D3DXVECTOR3 screen;
    ProjectToScreen(&screen, &point);
    ASSERT_LT(screen.z, 0.f);
    ASSERT_EQ(screen.x < 320, x > 0);
    const float w = info->MeasureText("low_behind");
    EXPECT_EQ(OnlyText().x, (x > 0 ? std::floor(640 - w) : 0.f) + 0.5f) << x;
  }
}

// The information overlay's providers live in the default font object, in order of making.
TEST(DefaultFont, ListsGeometryObjectsWhileTheyLive) {
  auto& objects = GetDefaultFont().objects;
  const size_t before = objects.size();
  auto a = std::make_unique<GeomObject>("A");
  auto b = std::make_unique<GeomObject>("B");
  auto c = std::make_unique<GeomObject>(*a, "A_01", true);
  ASSERT_EQ(objects.size(), before + 3);
  EXPECT_EQ(objects[before], static_cast<CObjectInformation*>(a.get()));
  EXPECT_EQ(objects[before + 2], static_cast<CObjectInformation*>(c.get()));
  b.reset();
  ASSERT_EQ(objects.size(), before + 2);
  EXPECT_EQ(objects[before], static_cast<CObjectInformation*>(a.get()));
  EXPECT_EQ(objects[before + 1], static_cast<CObjectInformation*>(c.get()));
  a.reset();
  c.reset();
  EXPECT_EQ(objects.size(), before);
  EXPECT_EQ(GetDefaultFont().selected, nullptr);
}

}  // namespace

// A geometry object names itself for mesh 0 only: where it is seen (0x08), else at the clamped
// screen edge (0x10); a hidden object still does.
TEST_F(DebugDrawing, AGeometryObjectsLabelBitsNameItOnScreenOrAtTheEdge) {
  GeomObject g("Mill_02");
  g.m_meshes.push_back(new Mesh);
  g.m_meshes.push_back(new Mesh);
  g.m_bVisible = false;  // drawn or not, the labels are the same
  g.m_world = Translation(5, 100, 2);
  D3DXVECTOR3 screen;
  ProjectToScreen(&screen, g.GetPosition());

  g.m_debugMask = 0x10;
  g.RenderMesh(device, 0);
  EXPECT_TRUE(info->font.text.items.empty()) << "seen: the edge bit adds nothing";
  g.m_debugMask = 0x08;
  g.RenderMesh(device, 1);
  EXPECT_TRUE(info->font.text.items.empty()) << "mesh 1 is not labelled";
  g.RenderMesh(device, 0);
  const TextItem& seen = OnlyText();
  EXPECT_EQ(seen.text, "Mill_02");
  EXPECT_EQ(seen.x, std::floor(static_cast<float>(static_cast<uint32_t>(screen.x))) + 0.5f);
  EXPECT_EQ(seen.colour[1], 1.f);

  // Off to the right, in front: clamped to the right edge and hanging to its left.
  info->ResetFrame();
  g.m_world = Translation(2000, 100, 2);
  g.m_debugMask = 0x08;
  g.RenderMesh(device, 0);
  EXPECT_TRUE(info->font.text.items.empty()) << "unseen: the name bit adds nothing";
  g.m_debugMask = 0x10;
  g.RenderMesh(device, 0);
  const TextItem& edge = OnlyText();
  EXPECT_EQ(edge.x, std::floor(640.f - info->MeasureText("Mill_02")) + 0.5f);
  EXPECT_FLOAT_EQ(edge.colour[1], 0.7f);

  // Behind the camera: no label at all.
  info->ResetFrame();
  g.m_world = Translation(5, -100, 2);
  g.RenderMesh(device, 0);
  EXPECT_TRUE(info->font.text.items.empty());
  g.m_meshes.clear();
}
