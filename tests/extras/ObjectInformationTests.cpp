// The object-information overlay: picks cycling through the objects under a spot, selection
// and its debug bits, the visibility toggle, a selection that is destroyed, the text about the
// selected object, the vertex-format text and the two log dumps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "Extras/ObjectInformationOverlay.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/Font.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Utils/Log.h"

namespace {

// A geometry object whose pick test hits at one spot (or everywhere) at a fixed distance.
struct Target : GeomObject {
  Target(const std::string& name, float distance) : GeomObject(name), distance(distance) {}
  bool Pick(std::uint32_t x, std::uint32_t y, float* pDistance) override {
    ++picks;
    if (spotOnly && (x != 10 || y != 10)) return false;
    *pDistance = distance;
    return true;
  }
  float distance;
  bool spotOnly = false;
  int picks = 0;
};

// A provider that is no geometry object.
struct Plain : CObjectInformation {
  std::string GetName() const override { return "plain"; }
  std::uint32_t GetVertexCount() const override { return 0; }
  std::uint32_t GetFaceCount() const override { return 0; }
  const D3DXVECTOR3* GetPosition() const override { return &position; }
  bool Pick(std::uint32_t, std::uint32_t, float* pDistance) override {
    *pDistance = 1;
    return true;
  }
  bool IsVisible() const override { return true; }
  D3DXVECTOR3 position{0, 0, 0};
};

// Works on the one default font shared by the program. SetUp insists on an empty provider list,
// because a provider left by an earlier test would enter the picks here; TearDown resets the
// selection and the pick walk for the next test.
struct Selection : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(font.objects.empty()); }
  void TearDown() override {
    font.SetSelectedObject(nullptr);
    font.pickIndex = -1;
    font.lastPickX = font.lastPickY = 0;
  }
  void Pick(uint32_t x, uint32_t y) { font.PickObject({CObjectPickEvent::kPick, x, y}); }
  CDefaultFont& font = GetDefaultFont();
};

TEST_F(Selection, PicksAtOneSpotWalkFromTheNearestToTheFarthestAndRoundAgain) {
  // Providers list themselves on construction, so creation order is registry order. By distance
  // the walk is b (2), a (5), c (9); behind has a negative distance and is passed over.
  Target a("a", 5), b("b", 2), c("c", 9), behind("behind", -3), off("off", 1);
  off.m_bRegistered = false;  // disabled providers take no part
  a.m_debugMask = 0x40;       // bits above the six stay
  const std::vector<const GeomObject*> order = {&b, &a, &c, &b, &a};
  for (size_t k = 0; k < order.size(); ++k) {
    Pick(10, 10);
    ASSERT_EQ(font.GetSelectedObject(), order[k]) << k;
    EXPECT_EQ(font.selected, static_cast<const CObjectInformation*>(order[k]));
    // The selected object gets the low six bits set, the others get them cleared, so the marks
    // move along with the selection.
    for (const GeomObject* o : {&a, &b, &c}) EXPECT_EQ(o->m_debugMask & 0x3F, o == order[k] ? 0x3Fu : 0u) << k;
  }
  EXPECT_EQ(a.m_debugMask, 0x7Fu);
  EXPECT_EQ(off.picks, 0);
  EXPECT_EQ(font.lastPickX, 10u);

  // A new spot starts at the nearest again.
  Pick(30, 40);
  EXPECT_EQ(font.GetSelectedObject(), &b);
  EXPECT_EQ(font.lastPickX, 30u);
  EXPECT_EQ(font.lastPickY, 40u);
  EXPECT_EQ(a.m_debugMask, 0x40u);

  // No hit keeps the selection; the new spot still forgets the walk.
  for (Target* t : {&a, &b, &c, &behind}) t->spotOnly = true;
  Pick(99, 99);
  EXPECT_EQ(font.GetSelectedObject(), &b);
  EXPECT_EQ(b.m_debugMask, 0x3Fu);
  EXPECT_EQ(font.pickIndex, -1);
  // A spot is remembered when something is hit there, so the miss at 99 leaves 30 in place.
  EXPECT_EQ(font.lastPickX, 30u);
}

TEST_F(Selection, EqualDistancesGoInRegistryOrderAndTheOnlyCandidateDeselects) {
  Target first("first", 4), second("second", 4);
  Pick(1, 1);
  EXPECT_EQ(font.GetSelectedObject(), &first);
  Pick(1, 1);
  EXPECT_EQ(font.GetSelectedObject(), &second);

  Target only("only", 3);
  first.m_bRegistered = second.m_bRegistered = false;
  Pick(5, 5);
  EXPECT_EQ(font.GetSelectedObject(), &only);
  Pick(5, 5);
  // With one candidate the walk comes back to the object already selected, and that clears the
  // selection instead of choosing it again.
  EXPECT_EQ(font.GetSelectedObject(), nullptr);
  EXPECT_EQ(only.m_debugMask, 0u);
  EXPECT_EQ(font.lastPickX, 5u);
}

TEST_F(Selection, AProviderThatIsNoGeometryObjectClearsTheSelection) {
  Target far("far", 8);
  Pick(1, 1);
  ASSERT_EQ(font.GetSelectedObject(), &far);
  Plain plain;  // nearer, at distance 1
  Pick(2, 2);
  // The plain provider wins the pick by distance, but a selection must be a geometry object, so
  // the result is none and far loses its marks.
  EXPECT_EQ(font.GetSelectedObject(), nullptr);
  EXPECT_EQ(font.selected, nullptr);
  EXPECT_EQ(far.m_debugMask, 0u);
  // The index is the winner's place in the provider list, far at 0 and plain at 1; it is kept even
  // though nothing is selected.
  EXPECT_EQ(font.pickIndex, 1);
}

TEST_F(Selection, TheToggleFlipsTheSelectionAndItsGeometryChildren) {
  Target parent("parent", 1);
  GeomObject child("child");
  // A child that is no geometry object, so the toggle has to pass over it.
  Object plainChild("plain");
  parent.AddChild(&child);
  parent.AddChild(&plainChild);
  font.PickObject({CObjectPickEvent::kToggleVisibility, 0, 0});  // nothing selected: nothing
  EXPECT_TRUE(parent.m_bVisible);
  Pick(1, 1);
  ASSERT_EQ(font.GetSelectedObject(), &parent);
  font.PickObject({CObjectPickEvent::kToggleVisibility, 0, 0});
  EXPECT_FALSE(parent.m_bVisible);
  EXPECT_FALSE(child.m_bVisible);
  font.PickObject({2, 0, 0});  // an unknown kind
  EXPECT_FALSE(parent.m_bVisible);
  font.PickObject({CObjectPickEvent::kToggleVisibility, 0, 0});
  EXPECT_TRUE(parent.m_bVisible && child.m_bVisible);
  parent.RemoveChild(&child);
  parent.RemoveChild(&plainChild);
}

// A destroyed selection leaves no pointer behind, and the pick index keeps to its provider while
// others leave.
TEST_F(Selection, ProvidersLeavingTheListTakeTheSelectionAndKeepThePickIndexTrue) {
  auto early = std::make_unique<Target>("early", -1);  // never hit, before the others
  auto a = std::make_unique<Target>("a", 2);
  auto b = std::make_unique<Target>("b", 5);
  auto c = std::make_unique<Target>("c", 9);
  Pick(10, 10);
  Pick(10, 10);
  ASSERT_EQ(font.GetSelectedObject(), b.get());
  // early is at 0, a at 1 and b at 2. When early goes, the places shift down and the index must
  // follow to 1, or the next pick would continue from c instead of b.
  ASSERT_EQ(font.pickIndex, 2);
  early.reset();
  EXPECT_EQ(font.pickIndex, 1);  // still b
  Pick(10, 10);
  EXPECT_EQ(font.GetSelectedObject(), c.get());

  // Removing what was never added changes nothing.
  Plain stranger;
  // Construction has already listed stranger, as the picks on Plain above rely on, so the first
  // call takes it off and the second finds nothing. a, b and c remain.
  font.RemoveObjectInformation(&stranger);
  font.RemoveObjectInformation(&stranger);
  EXPECT_EQ(font.objects.size(), 3u);
  EXPECT_EQ(font.GetSelectedObject(), c.get());

  c.reset();
  EXPECT_EQ(font.selected, nullptr);
  EXPECT_EQ(font.GetSelectedObject(), nullptr);
  EXPECT_EQ(font.pickIndex, -1);
  Pick(10, 10);
  EXPECT_EQ(font.GetSelectedObject(), a.get());
}

// A mesh of twelve faces and 70,000 vertices, position, normal and one 2-D set, with a material.
struct Described : Selection {
  void SetUp() override {
    Selection::SetUp();
    object = std::make_unique<Target>("Rock", 1);
    D3DXMatrixTranslation(&object->m_world, 1, 2, 3);
    auto* mesh = new Mesh;
    mesh->m_dwFVF = 0x112;
    mesh->m_nTriangleCount = 12;
    // More than 16 bits can hold: the text shows 70000 - 65536 = 4464.
    mesh->m_nVertexCount = 70000;
    mesh->m_pMaterial = &material;
    object->m_meshes.emplace_back(mesh);
    object->m_meshes.emplace_back(new Mesh);
    material.m_name = "RockMat";
    material.m_effect.SetPresent(MaterialEffect::kDiffuse, true);
    material.m_effect.SetPresent(MaterialEffect::kLight, true);
    material.m_effect.SetPresent(MaterialEffect::kDiffuseAlpha, true);
    material.m_d3dMaterial.Diffuse = {1, 0.5f, 0.25f, 1};
    material.m_d3dMaterial.Ambient = {0.125f, 0, 0, 0};
    material.m_d3dMaterial.Specular = {0, 0, 1, 0.5f};
    info = CDebugInfo::GetInstance();
    info->ClearFrame();
  }
  void TearDown() override {
    Selection::TearDown();
    info->ClearFrame();
  }
  // Declared before object and so destroyed after it, because the mesh holds a plain pointer to
  // it.
  Material material;
  std::unique_ptr<Target> object;
  CDebugInfo* info = nullptr;
};

TEST_F(Described, TheTextDescribesTheSelectionAndEachMesh) {
  font.BuildObjectInformationText();  // nothing selected: nothing
  EXPECT_TRUE(info->logLines.empty());

  Object parent("Cliff");
  parent.AddChild(object.get());
  material.m_userProperties = nlohmann::json{{"wet", 1}};
  Camera camera;
  D3DXMatrixTranslation(&camera.m_world, 1, 2, 13);
  // A marked view shows that SetCamera takes over the camera's view matrix as well as the pointer.
  camera.m_view._41 = 7;
  font.SetCamera(&camera);
  font.SetCamera(nullptr);  // ignored
  EXPECT_EQ(font.camera, &camera);
  EXPECT_EQ(font.view._41, 7.f);
  // Left over on purpose: building the text has to empty the font's own list, while the new lines
  // go to the debug info.
  font.font.text.AddText("stale", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1));
  font.SetSelectedObject(object.get());
  font.BuildObjectInformationText();
  EXPECT_TRUE(font.font.text.items.empty());
  EXPECT_THAT(info->logLines,
              ::testing::ElementsAre("Object: Rock", "Position: 1.000000, 2.000000, 3.000000",
                                     "Animation time: 0.000000", "Distance from camera: 10.000000", "Parent: Cliff",
                                     "Visible: true",
                                     "Mesh 0: [faces: 12   vertices: 4464   material: RockMat   maps: DLDa",
                                     "   effect: Basic.*", "   format: S: POSITION NORMAL TEXCOORD0(2) \n",
                                     "   material props: (D 1.00 0.50 0.25 1.00, A 0.12 0.00 0.00 0.00, S 0.00 0.00 "
                                     "1.00 0.50)",
                                     "   metadata: {\"wet\":1}]", "Mesh 1: [faces: 0   vertices: 0",
                                     "   format: S: \n", "]"));
  parent.RemoveChild(object.get());
  EXPECT_EQ(object->m_pParent, nullptr) << "the object outlives the parent it left";
  // The font outlives this local camera, and SetCamera ignores null, so the pointer is cleared
  // directly.
  font.camera = nullptr;
}

TEST_F(Described, VertexFormatsByTheirBits) {
  // Bits 8 to 11 hold the number of texture coordinate sets, and two bits per set from bit 16 its
  // size: 0 means 2, 1 means 3, 2 means 4 and 3 means 1. That is how 0x300 with 1, 2, 3 gives
  // sizes 3, 4, 1. A count of 15, as in 0xF00, is cut to the eight sets the format allows.
  const struct {
    DWORD fvf;
    const char* text;
  } cases[] = {
      {0x112, "S: POSITION NORMAL TEXCOORD0(2) "},
      {0x4002 | 0x40 | 0x80, "S: POSITION_W COLOR0 COLOR1 "},
      {0x004 | 0x40, "S: POSITION_RHW COLOR0 "},
      {0x00C | 0x10, "S: POSITION_B4 NORMAL "},
      {0x002 | 0x300 | (1u << 16) | (2u << 18) | (3u << 20), "S: POSITION TEXCOORD0(3) TEXCOORD1(4) TEXCOORD2(1) "},
      {0x000, "S: "},
      {0xF00, "S: TEXCOORD0(2) TEXCOORD1(2) TEXCOORD2(2) TEXCOORD3(2) TEXCOORD4(2) TEXCOORD5(2) TEXCOORD6(2) "
              "TEXCOORD7(2) "},
  };
  Mesh mesh;
  for (const auto& c : cases) {
    mesh.m_dwFVF = c.fvf;
    EXPECT_EQ(DescribeVertexFormat(mesh), c.text) << std::hex << c.fvf;
  }
  mesh.m_dwFVF = 0x112;
  mesh.m_bones.resize(1);
  EXPECT_EQ(DescribeVertexFormat(mesh), "S: POSITION NORMAL TEXCOORD0(2)  S: TEXCOORD0(3) BLENDINDICES ");
  // 0.125 lies exactly between two results and goes to the even digit, 0.12; 0.996 rounds up to
  // 1.00.
  EXPECT_EQ(FormatColorText(0.125f, 1, -0.5f, 0.996f), "0.12 1.00 -0.50 1.00");
}

// The log's text from mark on without the time stamp that starts each line.
std::string LoggedSince(size_t mark) {
  const std::string text = GetMainLog().GetText().substr(mark);
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    // The first " - " ends the stamp, so a later one in the message is kept, and a line without it
    // passes whole. "stamp - root" becomes "root".
    const size_t stamp = line.find(" - ");
    out += stamp == std::string::npos ? line : line.substr(stamp + 3);
    // Without a newline end is npos, and end + 1 would wrap to 0 and start the loop over.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

TEST(ObjectDumps, MatrixRowsAndTheObjectTreeGoToTheLog) {
  CLogFile& log = GetMainLog();
  size_t mark = log.GetText().size();
  D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16.5f);
  DumpMatrixToLog(log, m);
  EXPECT_EQ(LoggedSince(mark),
            "1.000000 2.000000 3.000000 4.000000\n5.000000 6.000000 7.000000 8.000000\n"
            "9.000000 10.000000 11.000000 12.000000\n13.000000 14.000000 15.000000 16.500000\n");

  Object root("root"), child("child"), grandchild("grandchild"), second("second");
  root.AddChild(&child);
  child.AddChild(&grandchild);
  mark = log.GetText().size();
  root.DumpObjectTree("");
  EXPECT_EQ(LoggedSince(mark), "root\n\tchild\n\t\tgrandchild\n");
  root.AddChild(&second);
  mark = log.GetText().size();
  // The given prefix comes first on each line, followed by one tab per level below the root;
  // siblings follow in the order they were added.
  root.DumpObjectTree(">");
  EXPECT_EQ(LoggedSince(mark), ">root\n>\tchild\n>\t\tgrandchild\n>\tsecond\n");
  // Unlinked from the bottom up before the locals are destroyed, so no object is left with a
  // pointer to one that is gone.
  child.RemoveChild(&grandchild);
  root.RemoveChild(&child);
  root.RemoveChild(&second);
}

}  // namespace
