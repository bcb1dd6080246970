// The debug overlay's extras on the recording back end: the growable meshes and their draws,
// wire shapes by their geometry, graphs, timed messages, 3-D texts, the drawing pass and the
// per-frame reset.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "../d3dapp/RecordingDevice.h"
#include "D3DApplication/BufferManager.h"
#include "Graphics/DebugInfo.h"
#include "Platform/D3D9Testing.h"
#include "TestRoot.h"

namespace {

// Drives a CDebugInfo on a recording device and judges it in two ways: by the vertices and indices
// its shape calls leave in the meshes, and by the indexed draws the device records during Render.
// The shape tests read lines back through At and pass whole rims to ExpectRim. The drawing tests
// clear the recorded calls first, then filter what Render added with Calls and look at the state
// saved with each draw. Meshes gather until ClearFrame, so a test that counts lines from zero
// clears between shapes.
constexpr float kPi = 3.14159265f;

// An overlay made in a fresh current directory that holds the generated font as "SmallFont.fnt".
struct Overlay : RecordingDevice {
  // The font has to lie in the current directory before the overlay is constructed. The frame
  // timer is global and outlives a test, so its frame time is put back to zero here; otherwise a
  // value set by an earlier test would age messages in the next.
  void SetUp() override {
    RecordingDevice::SetUp();
    previous = std::filesystem::current_path();
    std::filesystem::current_path(fbtest::FreshDir("overlay_cwd"));
    std::filesystem::copy_file(fbtest::BuildPath("generated/assets/newfont.fnt"), "SmallFont.fnt");
    info = std::make_unique<CDebugInfo>();
    GetGlobalTimer()->SetFrameTime(0.f);
  }
  // Runs the set-up backwards: the overlay goes first, while the device is still there, then the
  // directory is restored, then both buffer managers are told the device is lost before the base
  // fixture closes down.
  void TearDown() override {
    info.reset();
    std::filesystem::current_path(previous);
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    RecordingDevice::TearDown();
  }
  // Copies the recorded calls of one kind in the order they were made, so an index into the result
  // is a position in the drawing order. It covers everything since the last ClearRecordedCalls.
  std::vector<platform::RecordedCall> Calls(platform::RecordedCall::Kind kind) {
    std::vector<platform::RecordedCall> out;
    for (const auto& c : *platform::RecordedCalls(device))
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // The bytes a device buffer holds from offset on.
  template <class TBuffer>
  std::vector<uint8_t> Contents(TBuffer* buffer, UINT offset, size_t length) {
    void* p = nullptr;
    // An EXPECT and not an ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_EQ(buffer->Lock(offset, static_cast<UINT>(length), &p, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint8_t> out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + length);
    buffer->Unlock();
    return out;
  }
  // Reads only the font's own queue, in queue order; texts placed at 3-D points are kept in text3D
  // and do not appear here.
  std::vector<std::string> QueuedTexts() const {
    std::vector<std::string> out;
    for (const TextItem& item : info->font.text.items) out.push_back(item.text);
    return out;
  }
  std::filesystem::path previous;
  std::unique_ptr<CDebugInfo> info;
};

D3DXVECTOR3 At(const DebugLineMesh& mesh, size_t line, int end) {
  return mesh.vertices[mesh.indices[2 * line + end]].position;
}
float Length(const D3DXVECTOR3& v) { return D3DXVec3Length(&v); }
float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return D3DXVec3Dot(&a, &b); }
D3DXVECTOR3 Unit(float x, float y, float z) {
  D3DXVECTOR3 v(x, y, z);
  D3DXVec3Normalize(&v, &v);
  return v;
}

TEST_F(Overlay, TheUserWordStartsAtZeroAndReadsBackWhatWasKept) {
  EXPECT_EQ(info->GetUserWord(), 0u);
  info->userWord = 0xA5A5u;
  EXPECT_EQ(info->GetUserWord(), 0xA5A5u);
}

TEST_F(Overlay, MeshBuffersGrowByAFifthAndAreReusedWhileTheyHold) {
  DebugLineMesh& mesh = info->lines;
  // Drops what was recorded during set-up, so that the empty-list checks below speak of the mesh
  // alone.
  platform::ClearRecordedCalls(device);
  mesh.Draw();  // empty: nothing made, nothing drawn
  EXPECT_EQ(mesh.vertexBuffer, nullptr);
  EXPECT_TRUE(platform::RecordedCalls(device)->empty());
  // Half a line draws nothing either: the device would refuse a draw of no primitive.
  mesh.AddIndex(mesh.AddVertex({D3DXVECTOR3(0, 0, 0), 0}));
  mesh.Draw();
  EXPECT_EQ(mesh.vertexBuffer, nullptr);
  EXPECT_TRUE(platform::RecordedCalls(device)->empty());
  mesh.Clear();

  for (int i = 0; i < 10; ++i) {
    mesh.AddIndex(mesh.AddVertex({D3DXVECTOR3(float(i), 0, 0), 0xFF000000u + i}));
  }
  mesh.Draw();
  // Ten vertices and a fifth more make room for 12; the ten indices grow the same way.
  EXPECT_EQ(mesh.vertexCapacity, 12);
  EXPECT_EQ(mesh.indexCapacity, 12);
  ASSERT_NE(mesh.vertexBuffer, nullptr);
  // A vertex is 16 bytes, three floats and a 32-bit colour, and an index is 4.
  EXPECT_EQ(mesh.vertexBuffer->GetSize(), 12u * 16);
  EXPECT_EQ(mesh.indexBuffer->GetSize(), 12u * 4);
  EXPECT_EQ(mesh.vertexBuffer->GetName(), "SimpleMesh");
  const auto firstVertices = mesh.vertexBuffer;
  auto draws = Calls(platform::RecordedCall::DrawIndexed);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].primitive, D3DPT_LINELIST);
  EXPECT_EQ(draws[0].count, 5u);
  EXPECT_EQ(draws[0].numVertices, 10u);
  // The buffer may be a piece of a larger device buffer, so the draw starts at the piece's byte
  // offset divided by the 4 bytes of an index.
  EXPECT_EQ(draws[0].start, mesh.indexBuffer->GetOffset() / 4);
  EXPECT_EQ(draws[0].state.fvf, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE));
  EXPECT_EQ(draws[0].streams[0].stride, 16u);
  EXPECT_EQ(draws[0].vertexShader, nullptr);
  // The device buffers hold the vectors' bytes: 16-byte vertices and 32-bit indices.
  const auto vertexBytes =
      Contents(mesh.vertexBuffer->GetDeviceBuffer(), mesh.vertexBuffer->GetOffset(), 10 * sizeof(DebugVertex));
  EXPECT_EQ(std::memcmp(vertexBytes.data(), mesh.vertices.data(), vertexBytes.size()), 0);
  const auto indexBytes = Contents(mesh.indexBuffer->GetDeviceBuffer(), mesh.indexBuffer->GetOffset(), 40);
  EXPECT_EQ(std::memcmp(indexBytes.data(), mesh.indices.data(), 40), 0);
  D3DINDEXBUFFER_DESC desc;
  mesh.indexBuffer->GetDeviceBuffer()->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_INDEX32);

  // Eleven fit the twelve; thirteen need fifteen.
  mesh.AddIndex(mesh.AddVertex({D3DXVECTOR3(10, 0, 0), 0}));
  // A twelfth index completes the sixth line and fills the index buffer exactly, which must not
  // yet make it grow.
  mesh.AddIndex(0);
  mesh.Draw();
  EXPECT_EQ(mesh.vertexBuffer, firstVertices);
  EXPECT_EQ(mesh.vertexCapacity, 12);
  mesh.Clear();
  EXPECT_EQ(mesh.vertexCapacity, 12);  // Clear keeps the buffers
  for (int i = 0; i < 13; ++i) mesh.AddIndex(mesh.AddVertex({D3DXVECTOR3(0, float(i), 0), 0}));
  // The fourteenth index pairs up the thirteenth, giving seven whole lines.
  mesh.AddIndex(0);
  mesh.Draw();
  EXPECT_NE(mesh.vertexBuffer, firstVertices);
  // The fifth is rounded down: 13 vertices give 15.6, so 15, and 14 indices give 16.8, so 16.
  EXPECT_EQ(mesh.vertexCapacity, 15);
  EXPECT_EQ(mesh.indexCapacity, 16);
  draws = Calls(platform::RecordedCall::DrawIndexed);
  // One draw for each of the three filled meshes; the empty mesh and the half line added none.
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[1].count, 6u);
  EXPECT_EQ(draws[2].count, 7u);
  EXPECT_EQ(draws[2].numVertices, 13u);
}

TEST_F(Overlay, TriangleAndScreenMeshesDrawWholePrimitives) {
  // Seven indices hold two whole triangles and one index over, which the draw must leave out.
  for (int i = 0; i < 7; ++i) info->triangles.AddIndex(info->triangles.AddVertex({D3DXVECTOR3(0, 0, 0), 0}));
  info->AddScreenLine({1.5f, 2}, {30, 40.25f}, D3DXCOLOR(1, 0.5f, 0, 1));
  ASSERT_EQ(info->screenLines.vertices.size(), 2u);
  const DebugScreenVertex& v = info->screenLines.vertices[1];
  EXPECT_EQ(v.x, 30.f);
  EXPECT_EQ(v.y, 40.25f);
  EXPECT_EQ(v.z, 0.f);
  EXPECT_EQ(v.rhw, 1.f);
  // The alpha byte comes first, then red, green and blue; a half becomes 0x80, since 0.5 * 255 +
  // 0.5 is 128.
  EXPECT_EQ(v.colour, 0xFFFF8000u);
  platform::ClearRecordedCalls(device);
  info->triangles.Draw();
  info->screenLines.Draw();
  const auto draws = Calls(platform::RecordedCall::DrawIndexed);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].primitive, D3DPT_TRIANGLELIST);
  EXPECT_EQ(draws[0].count, 2u);
  EXPECT_EQ(draws[1].primitive, D3DPT_LINELIST);
  EXPECT_EQ(draws[1].count, 1u);
  EXPECT_EQ(draws[1].state.fvf, DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
  // Four floats, x, y, z and rhw, and the colour make 20 bytes.
  EXPECT_EQ(draws[1].streams[0].stride, 20u);
}

// Each line's start is the previous line's end and the last closes on the first; every point
// lies at the radius in the plane through centre perpendicular to n, and each segment spans the
// same angle, so the rim is a whole circle and not a line or a smaller circle.
void ExpectRim(const std::vector<std::pair<D3DXVECTOR3, D3DXVECTOR3>>& segments, const D3DXVECTOR3& centre,
               const D3DXVECTOR3& n, float radius, const std::string& what) {
  SCOPED_TRACE(what);
  // The straight distance between neighbouring points of an evenly divided circle. For 40 segments
  // at radius 2.5 it is 5 * sin(pi / 40), about 0.392. An empty list would check nothing, so
  // callers assert their line counts before they come here.
  const float chord = 2 * radius * std::sin(kPi / static_cast<float>(segments.size()));
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto& [a, b] = segments[i];
    for (const D3DXVECTOR3& p : {a, b}) {
      EXPECT_NEAR(Length(p - centre), radius, 1e-4f * radius) << i;
      EXPECT_NEAR(Dot(p - centre, n), 0.f, 1e-4f * radius) << i;
    }
    EXPECT_NEAR(Length(b - a), chord, 1e-3f * radius) << i;
    // The modulo brings the last segment round to the first, which is what proves the rim closed.
    EXPECT_LT(Length(segments[(i + 1) % segments.size()].first - b), 1e-3f * radius) << i;
  }
}

// Both ways along each axis and several slanted directions, one of them close to straight down. A
// perpendicular found by crossing with a fixed axis vanishes when the direction is parallel to
// that axis, and the axis entries cover this case for whichever axis is used. All are of unit
// length, because the cone and cylinder tests multiply them by a height to find the far end.
const D3DXVECTOR3 kDirections[] = {
    {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, Unit(1, 2, 3), Unit(0.6f, 0, 0.8f),
    Unit(0.3f, 0.1f, -0.95f), Unit(-0.2f, 0.7f, 0.1f), Unit(1, 1, 0)};

std::string Name(const D3DXVECTOR3& d) {
  return "(" + std::to_string(d.x) + ", " + std::to_string(d.y) + ", " + std::to_string(d.z) + ")";
}

TEST_F(Overlay, CircleRimsLieAtTheRadiusPerpendicularToTheNormalForEveryDirection) {
  const D3DXVECTOR3 centre(3, -2, 7);
  const D3DXCOLOR red(1, 0, 0, 1);
  for (const D3DXVECTOR3& n : kDirections) {
    // Without this the lines of the previous direction would stay in front and At would read
    // those.
    info->ClearFrame();
    info->AddCircle(centre, 2.5f, n, red);
    // Forty segments of two indices each.
    ASSERT_EQ(info->lines.indices.size(), 80u);
    std::vector<std::pair<D3DXVECTOR3, D3DXVECTOR3>> segments;
    for (size_t i = 0; i < 40; ++i) segments.push_back({At(info->lines, i, 0), At(info->lines, i, 1)});
    ExpectRim(segments, centre, n, 2.5f, "normal " + Name(n));
    EXPECT_EQ(info->lines.vertices[0].colour, 0xFFFF0000u);
  }
  // The sphere: one circle in each axis plane, x first.
  info->ClearFrame();
  info->AddWireSphere(centre, 1, red);
  ASSERT_EQ(info->lines.indices.size(), 240u);
  const D3DXVECTOR3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (size_t c = 0; c < 3; ++c) {
    std::vector<std::pair<D3DXVECTOR3, D3DXVECTOR3>> segments;
    for (size_t i = 0; i < 40; ++i) segments.push_back({At(info->lines, 40 * c + i, 0), At(info->lines, 40 * c + i, 1)});
    ExpectRim(segments, centre, axes[c], 1, "sphere circle " + std::to_string(c));
  }
}

TEST_F(Overlay, ConeRimsAndSpokesForEveryDirection) {
  const D3DXVECTOR3 start(1, 2, 3);
  for (const D3DXVECTOR3& d : kDirections) {
    info->ClearFrame();
    // The start point is the centre of the open end, and the tip lies the height away along the
    // direction.
    info->AddCone(start, d, 4, 1.5f, D3DXCOLOR(1, 1, 1, 1));
    // Tip to r0, then per rim point: rim line from the previous one and a line from the tip.
    ASSERT_EQ(info->lines.indices.size(), 2u * 41);
    const D3DXVECTOR3 tip = start + 4 * d;
    std::vector<std::pair<D3DXVECTOR3, D3DXVECTOR3>> rim;
    for (size_t line = 0; line < 41; ++line) {
      const bool spoke = line == 0 || line % 2 == 0;
      if (spoke) {
        EXPECT_LT(Length(At(info->lines, line, 0) - tip), 1e-5f) << Name(d) << " " << line;
      } else {
        rim.push_back({At(info->lines, line, 0), At(info->lines, line, 1)});
        // The spoke after a rim segment ends where that segment ends. Reading line + 1 stays in
        // range because the last line, 40, is a spoke.
        EXPECT_LT(Length(At(info->lines, line, 1) - At(info->lines, line + 1, 1)), 1e-5f);
      }
    }
    ASSERT_EQ(rim.size(), 20u);
    ExpectRim(rim, start, d, 1.5f, "cone along " + Name(d));
  }
}

TEST_F(Overlay, CylinderRimsStepsAndSpokes) {
  const D3DXVECTOR3 base(-1, 0, 2);
  for (const D3DXVECTOR3& a : kDirections) {
    // Counts through the four combinations of end spokes: bit 0 asks for the top ones, bit 1 for
    // the bottom ones.
    for (int flags = 0; flags < 4; ++flags) {
      const bool top = flags & 1, bottom = flags & 2;
      info->ClearFrame();
      info->AddCylinder(base, a, 3, 0.5f, 0.3f, top, bottom, D3DXCOLOR(0, 1, 0, 1));
      // Each step has a base segment, a top segment and a side line, plus one spoke for each end
      // asked for. With both ends that is 5 lines, so 80 steps give 800 indices; with neither it
      // is 3 lines and 480 indices.
      const size_t perStep = 3 + top + bottom;
      ASSERT_EQ(info->lines.indices.size(), 2 * 80 * perStep);
      std::vector<std::pair<D3DXVECTOR3, D3DXVECTOR3>> baseRim, topRim;
      for (size_t s = 0; s < 80; ++s) {
        // Walks one step in the order its lines were added: base segment, bottom spoke if wanted,
        // top segment, top spoke if wanted, side line. A change in that order in AddCylinder has
        // to be followed here.
        size_t line = s * perStep;
        baseRim.push_back({At(info->lines, line, 0), At(info->lines, line, 1)});
        if (bottom) {
          ++line;
          EXPECT_LT(Length(At(info->lines, line, 0) - base), 1e-5f);
        }
        ++line;
        topRim.push_back({At(info->lines, line, 0), At(info->lines, line, 1)});
        if (top) {
          ++line;
          // The top spoke's second end is on the rim, at the point where this step's top segment
          // starts.
          EXPECT_LT(Length(At(info->lines, line, 1) - topRim.back().first), 1e-5f);
        }
        ++line;
        const D3DXVECTOR3 side = At(info->lines, line, 1) - At(info->lines, line, 0);
        // The side line runs from base to top along the axis for the full height, so the two rims
        // are not twisted against each other.
        EXPECT_LT(Length(side - 3 * a), 1e-4f);
        EXPECT_LT(Length(At(info->lines, line, 0) - baseRim.back().first), 1e-5f);
      }
      ExpectRim(baseRim, base, a, 0.5f, "cylinder base along " + Name(a));
      ExpectRim(topRim, base + 3 * a, a, 0.5f, "cylinder top along " + Name(a));
    }
  }
  // The start angle turns the first rim point about the axis.
  info->ClearFrame();
  info->AddCylinder(base, {0, 0, -1}, 1, 1, 0, false, false, D3DXCOLOR(1, 1, 1, 1));
  const D3DXVECTOR3 first = At(info->lines, 0, 0) - base;
  info->ClearFrame();
  info->AddCylinder(base, {0, 0, -1}, 1, 1, 0.7f, false, false, D3DXCOLOR(1, 1, 1, 1));
  const D3DXVECTOR3 turned = At(info->lines, 0, 0) - base;
  // With radius 1 both vectors are of unit length and their dot product is the cosine of the angle
  // turned. Rounding can take it slightly past 1, where acos gives NaN, hence the clamp.
  EXPECT_NEAR(std::acos(std::clamp(Dot(first, turned), -1.f, 1.f)), 0.7f, 1e-4f);
}

TEST_F(Overlay, BoxesGridsAndOctahedra) {
  const D3DXCOLOR c(1, 1, 1, 1);
  // Box: 12 edges along the axes, 4 of each length, every end a corner.
  info->AddBox({1, 2, 3}, 2, 4, 6, c);
  ASSERT_EQ(info->lines.indices.size(), 24u);
  int perAxis[3] = {};
  for (size_t i = 0; i < 12; ++i) {
    const D3DXVECTOR3 a = At(info->lines, i, 0), b = At(info->lines, i, 1), e = b - a;
    for (const D3DXVECTOR3& p : {a, b}) {
      EXPECT_FLOAT_EQ(std::fabs(p.x - 1), 1);
      EXPECT_FLOAT_EQ(std::fabs(p.y - 2), 2);
      EXPECT_FLOAT_EQ(std::fabs(p.z - 3), 3);
    }
    const float l[3] = {std::fabs(e.x), std::fabs(e.y), std::fabs(e.z)};
    // Takes the first axis along which the edge has any length. The sum check two lines on then
    // shows that the other two components are zero, so no edge is a diagonal.
    const int axis = l[0] > 0 ? 0 : l[1] > 0 ? 1 : 2;
    EXPECT_FLOAT_EQ(l[axis], axis == 0 ? 2.f : axis == 1 ? 4.f : 6.f);
    EXPECT_FLOAT_EQ(l[0] + l[1] + l[2], l[axis]);
    ++perAxis[axis];
  }
  EXPECT_THAT(perAxis, ::testing::ElementsAre(4, 4, 4));

  // Oriented: the axis box turned about z by 90 degrees swaps the x and y extents.
  info->ClearFrame();
  D3DXMATRIX turn;
  D3DXMatrixRotationZ(&turn, kPi / 2);
  turn._41 = 100;  // the translation is ignored
  info->AddOrientedBox({1, 2, 3}, {2, 4, 6}, turn, c);
  ASSERT_EQ(info->lines.indices.size(), 24u);
  for (size_t i = 0; i < 24; ++i) {
    const D3DXVECTOR3 p = info->lines.vertices[info->lines.indices[i]].position;
    // The half sizes 1, 2, 3 become 2, 1, 3 after the quarter turn. The 100 put in the matrix's
    // translation would show here at once if it were applied.
    EXPECT_NEAR(std::fabs(p.x - 1), 2, 1e-5f);
    EXPECT_NEAR(std::fabs(p.y - 2), 1, 1e-5f);
    EXPECT_NEAR(std::fabs(p.z - 3), 3, 1e-5f);
  }
  // The first corner is (-, -, +) turned: (+1, -1, +3) about the centre.
  EXPECT_NEAR(At(info->lines, 0, 0).x, 3, 1e-5f);
  // The corner's offset (-1, -2) turned by 90 degrees is (2, -1), which gives x = 1 + 2 = 3 and y
  // = 2 - 1 = 1.
  EXPECT_NEAR(At(info->lines, 0, 0).y, 1, 1e-5f);

  // Grid: 4 x 2 cells of 8 x 4 about (0, 0, 5): x lines first.
  info->ClearFrame();
  info->AddGrid({0, 0, 5}, 8, 4, 4, 2, c);
  // Four cells across need five lines and two cells need three, eight in all.
  ASSERT_EQ(info->lines.indices.size(), 2u * 8);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(At(info->lines, i, 0), D3DXVECTOR3(-4 + 2.f * i, -2, 5));
    EXPECT_EQ(At(info->lines, i, 1), D3DXVECTOR3(-4 + 2.f * i, 2, 5));
  }
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(At(info->lines, 5 + j, 0), D3DXVECTOR3(-4, -2 + 2.f * j, 5));
    EXPECT_EQ(At(info->lines, 5 + j, 1), D3DXVECTOR3(4, -2 + 2.f * j, 5));
  }
  info->ClearFrame();
  // A count of zero or below on either axis adds nothing, not even the lines of the other axis.
  info->AddGrid({0, 0, 0}, 1, 1, 0, 3, c);
  info->AddGrid({0, 0, 0}, 1, 1, 3, -1, c);
  EXPECT_TRUE(info->lines.indices.empty());

  // Octahedron: a square and both apexes 1.5 half-sizes off the plane.
  info->AddOctahedron({0, 0, 1}, 2, c);
  ASSERT_EQ(info->lines.indices.size(), 24u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(At(info->lines, i, 0).z, 1);
    EXPECT_FLOAT_EQ(Length(At(info->lines, i, 1) - At(info->lines, i, 0)), 2);
  }
  for (size_t i = 4; i < 12; ++i) {
    // Half of size 2 is 1, so the apexes lie 1.5 above and below z = 1, at 2.5 and -0.5. The eight
    // lines to them follow the four of the square and alternate, the even ones going up.
    EXPECT_EQ(At(info->lines, i, 1), D3DXVECTOR3(0, 0, i % 2 == 0 ? 2.5f : -0.5f));
  }
}

TEST_F(Overlay, GraphsDrawTheNewestValuesAsBarsInTheirFrame) {
  const D3DXCOLOR bar(0, 1, 0, 1), frame(1, 1, 1, 1);
  // Six values go into a graph that is 6 wide. The frame takes 2 of the width, so only the newest
  // four, 3 to 6, get a bar.
  for (float v : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f}) info->AddGraphValue("fps", v);
  info->DrawGraph(10, 20, 6, 11, "fps", 2, bar, frame);
  ASSERT_EQ(info->font.text.items.size(), 1u);
  EXPECT_EQ(info->font.text.items[0].text, "fps");
  // The title stands one pixel inside the corner, and the further half is the offset queued texts
  // carry: 10 + 1 + 0.5.
  EXPECT_EQ(info->font.text.items[0].x, 11.5f);
  EXPECT_EQ(info->font.text.items[0].y, 21.5f);
  EXPECT_EQ(info->font.text.items[0].colour[1], 1.f);
  const auto& v = info->screenLines.vertices;
  ASSERT_EQ(v.size(), 2u * (4 + 4));
  // Baseline (11 - 2) / 2 + 20 + 1 = 25; bars of the newest four, rightmost first.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[2 * k].x, 14.f - k);
    EXPECT_EQ(v[2 * k].y, 25.f);
    EXPECT_EQ(v[2 * k + 1].x, 14.f - k);
    // The bar's height is the value times the scale of 2. The newest value, 6, reaches from 25 up
    // to 13, above the frame's top edge at 20, so bars are not cut to the frame.
    EXPECT_EQ(v[2 * k + 1].y, 25.f - 2 * (6 - k));
    EXPECT_EQ(v[2 * k].colour, 0xFF00FF00u);
  }
  // Top, left, right and bottom edges, each as x, y, x, y. The far sides are at 10 + 6 = 16 and 20
  // + 11 = 31.
  const float frameLines[4][4] = {{10, 20, 16, 20}, {10, 20, 10, 31}, {16, 20, 16, 31}, {10, 31, 16, 31}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[8 + 2 * k].x, frameLines[k][0]);
    EXPECT_EQ(v[8 + 2 * k].y, frameLines[k][1]);
    EXPECT_EQ(v[9 + 2 * k].x, frameLines[k][2]);
    EXPECT_EQ(v[9 + 2 * k].y, frameLines[k][3]);
    EXPECT_EQ(v[8 + 2 * k].colour, 0xFFFFFFFFu);
  }
  EXPECT_EQ(info->graphs["fps"].size(), 6u);  // the history keeps what is not drawn

  // Fewer values than room: one bar each; width 2 or no history: the frame alone.
  info->ClearFrame();
  info->DrawGraph(0, 0, 100, 10, "fps", 1, bar, frame);
  // A width of 100 has room for 98 bars, but there are only six values to draw.
  EXPECT_EQ(info->screenLines.vertices.size(), 2u * (6 + 4));
  for (const char* name : {"fps", "empty"}) {
    info->ClearFrame();
    // At width 2 nothing is left between the frame's sides, and the other name has no values at
    // all.
    info->DrawGraph(0, 0, std::string(name) == "fps" ? 2 : 50, 10, name, 1, bar, frame);
    EXPECT_EQ(info->screenLines.vertices.size(), 8u) << name;
  }
}

TEST_F(Overlay, TimedMessagesShowUntilTheirTimeIsUp) {
  info->SetConsole(40, 100, 12);
  info->AddTimedMessage(0, "gone %d", 0);
  info->AddTimedMessage(0.6f, "short %s", "one");
  info->AddTimedMessage(1, "long %.1f", 1.0);
  GetGlobalTimer()->SetFrameTime(0.25f);
  // Per render: what the console showed and the messages kept.
  const std::vector<std::vector<std::string>> shown = {
      {"short one", "long 1.0"}, {"short one", "long 1.0"}, {"long 1.0"}, {}, {}};
  // Time is taken off before a message is shown. The short one has 0.35 and then 0.1 left, and
  // falls below zero on the third render. The long one has 0.75, 0.5 and 0.25 left and is dropped
  // on the fourth, where it reaches exactly 0. The message of no time never appears.
  for (size_t frame = 0; frame < shown.size(); ++frame) {
    // Takes the console back to its first line and empties the text queue; without it each
    // render's lines would follow those of the one before.
    info->ClearFrame();
    info->Render();
    EXPECT_EQ(QueuedTexts(), shown[frame]) << frame;
    EXPECT_EQ(info->timedMessages.size(), shown[frame].size()) << frame;
    EXPECT_EQ(info->console.currentY, 100 + 12 * static_cast<int>(shown[frame].size()));
    for (size_t k = 0; k < info->font.text.items.size(); ++k) {
      EXPECT_EQ(info->font.text.items[k].x, 40.5f);
      EXPECT_EQ(info->font.text.items[k].y, 100.5f + 12 * k);
    }
  }
  // The widest line is still remembered although the last renders showed nothing, so ClearFrame
  // does not reset it.
  EXPECT_EQ(info->console.widest, info->MeasureText("short one"));

  // A paused clock still takes a message of no time away unseen.
  GetGlobalTimer()->SetFrameTime(0);
  // Nothing is taken off at a frame time of 0, so the message is dropped because it has no time
  // left, not because it passed below zero.
  info->AddTimedMessage(0, "never");
  info->ClearFrame();
  info->Render();
  EXPECT_TRUE(info->timedMessages.empty());
  EXPECT_TRUE(QueuedTexts().empty());
}

TEST_F(Overlay, FormattedLinesKeepAtMost2046Characters) {
  const std::string longText(3000, 'x');
  info->AddLogLine("%s", longText.c_str());
  info->AddLogLine("%d-%s", 7, "seven");
  info->AddTimedMessage(5, "%s!", longText.c_str());
  EXPECT_THAT(info->logLines, ::testing::ElementsAre(std::string(2046, 'x'), "7-seven"));
  ASSERT_EQ(info->timedMessages.size(), 1u);
  // The limit applies to the formatted result, so the exclamation mark after the 3000 characters
  // is lost too.
  EXPECT_EQ(info->timedMessages[0].text, std::string(2046, 'x'));
  EXPECT_EQ(info->timedMessages[0].remaining, 5.f);
}

TEST_F(Overlay, TheDrawingPassDrawsEachMeshWithItsStatesAndPutsThemBack) {
  // These are the opposite of what the pass sets for its own draws, and the world matrix is
  // shifted by 5. Only so can the checks tell a state that was set, and later put back, from one
  // that was never touched.
  cache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  cache->SetRenderState(D3DRS_LIGHTING, TRUE);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  D3DXMATRIX shifted;
  D3DXMatrixTranslation(&shifted, 5, 0, 0);
  cache->SetTransform(D3DTS_WORLD, shifted);
  info->AddLine({0, 0, 0}, {1, 1, 1}, D3DXCOLOR(1, 0, 0, 1));
  info->AddScreenLine({0, 0}, {10, 10}, D3DXCOLOR(0, 1, 0, 1));
  // The arrow is made of solid triangles, six of them, and so lands in the triangle mesh and not
  // among the lines.
  info->AddArrow({0, 0, 0}, {0, 0, 3}, D3DXCOLOR(0, 0, 1, 0.5f));
  info->PrintText(3, 4, "queued", D3DXCOLOR(1, 1, 1, 1), false);

  platform::ClearRecordedCalls(device);
  info->Render();
  const auto draws = Calls(platform::RecordedCall::DrawIndexed);
  ASSERT_EQ(draws.size(), 4u);  // lines, screen lines, triangles, the queued text
  EXPECT_EQ(draws[0].state.fvf, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE));
  EXPECT_EQ(draws[0].primitive, D3DPT_LINELIST);
  EXPECT_EQ(draws[1].state.fvf, DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
  EXPECT_EQ(draws[2].primitive, D3DPT_TRIANGLELIST);
  EXPECT_EQ(draws[2].count, 6u);
  EXPECT_EQ(draws[3].state.fvf, CachedText::kFVF);
  for (int i = 0; i < 3; ++i) {
    const auto& s = draws[i].state;
    EXPECT_EQ(s.render[D3DRS_ZENABLE], DWORD(D3DZB_TRUE));
    EXPECT_EQ(s.render[D3DRS_LIGHTING], DWORD(FALSE));
    // Only the third draw, the triangles, blends; both line meshes are drawn opaque.
    EXPECT_EQ(s.render[D3DRS_ALPHABLENDENABLE], DWORD(i == 2));
    // Selecting the first argument, with the vertex colour as that argument, shows the plain
    // vertex colour whatever the stage was set to before.
    EXPECT_EQ(s.stage[0][D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(s.stage[0][D3DTSS_COLORARG1], DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(s.world[0]._41, 0.f);  // identity world
    EXPECT_EQ(draws[i].textures[0], nullptr);
    EXPECT_EQ(draws[i].pixelShader, nullptr);
  }
  EXPECT_EQ(draws[2].state.render[D3DRS_CULLMODE], DWORD(D3DCULL_NONE));
  EXPECT_EQ(draws[2].state.stage[0][D3DTSS_ALPHAOP], DWORD(D3DTOP_SELECTARG1));
  // No console line: no panel.
  EXPECT_EQ(DeviceRS(D3DRS_ZENABLE), DWORD(D3DZB_FALSE));
  EXPECT_EQ(DeviceRS(D3DRS_LIGHTING), DWORD(TRUE));
  EXPECT_EQ(DeviceRS(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
  // Every level of saved states that the pass opened has been closed again.
  EXPECT_EQ(cache->GetSaveLevel(), 0u);

  // With console lines an opaque black panel is drawn under them: from 5 pixels left and above
  // to 5 past the widest line and 3 below the last.
  info->SetConsole(20, 30, 10);
  info->PrintLine("one");
  info->PrintLine("three");
  platform::ClearRecordedCalls(device);
  info->Render();
  const auto withPanel = Calls(platform::RecordedCall::DrawIndexed);
  ASSERT_EQ(withPanel.size(), 5u);
  const auto& panel = withPanel[3];
  EXPECT_EQ(panel.state.fvf, DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
  EXPECT_EQ(panel.primitive, D3DPT_TRIANGLELIST);
  EXPECT_EQ(panel.count, 2u);
  EXPECT_EQ(panel.textures[0], nullptr);
  EXPECT_EQ(panel.state.stage[0][D3DTSS_COLORARG1], DWORD(D3DTA_DIFFUSE));
  // Reads the panel's four corners back from the very buffer and offset the draw used.
  const auto bytes = Contents(panel.streams[0].buffer, panel.streams[0].offset, 4 * sizeof(DebugScreenVertex));
  const auto* pv = reinterpret_cast<const DebugScreenVertex*>(bytes.data());
  const int widest = static_cast<int>(info->MeasureText("three"));
  EXPECT_EQ(info->console.widest, widest);
  // Five less than the console's corner on both axes: 20 - 5 = 15 and 30 - 5 = 25.
  EXPECT_EQ(pv[0].x, 15.f);
  EXPECT_EQ(pv[0].y, 25.f);
  EXPECT_EQ(pv[3].x, float(20 + widest + 5));
  // Two lines of height 10 below 30 end at 50, and 3 more make 53.
  EXPECT_EQ(pv[3].y, 53.f);
  EXPECT_EQ(pv[0].colour, 0xFF000000u);
  // The queued texts come last, over the panel.
  EXPECT_EQ(withPanel[4].state.fvf, CachedText::kFVF);
  EXPECT_EQ(platform::RecordedCalls(device)->back().state.fvf, CachedText::kFVF);
}

TEST_F(Overlay, TextsAtPointsFollowTheCachedCamera) {
  D3DXMATRIX view, projection;
  const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  // The field of view is vertical, so at distance 10 the view reaches 10 up and, at aspect 2, 20
  // to the side. The 64 by 32 viewport below has the same aspect.
  D3DXMatrixPerspectiveFovLH(&projection, kPi / 2, 2.f, 1, 100);
  cache->SetTransform(D3DTS_VIEW, view);
  cache->SetTransform(D3DTS_PROJECTION, projection);
  D3DVIEWPORT9 viewport{0, 0, 64, 32, 0, 1};
  device->SetViewport(&viewport);
  info->SetConsole(5, 50, 7);  // a line height apart from the font's
  info->AddText3D({0, 0, 0}, "centre\nsecond", D3DXCOLOR(1, 0, 0, 1), 1);
  info->AddText3D({10, 5, 0}, "corner", D3DXCOLOR(0, 1, 0, 1), 2);
  // The eye is at z = -10 and looks towards +z, so this point is behind it and must give no item.
  // A bare divide by the negative w would have put it on the screen.
  info->AddText3D({0, 0, -20}, "behind", D3DXCOLOR(1, 1, 1, 1), 1);
  info->Render();
  const auto& items = info->text3D.items;
  // The first text is split at its newline into two items, and the corner text is the third.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text, "centre");
  EXPECT_EQ(items[0].x, 32.5f);
  EXPECT_EQ(items[0].y, 16.5f);
  EXPECT_EQ(items[1].text, "second");
  EXPECT_EQ(items[1].y, 16.5f + 7) << "the lines are spaced as the console's";
  // (10, 5) at distance 10 under a 90-degree view of aspect 2: half way to the top-right corner.
  EXPECT_EQ(items[2].text, "corner");
  // 10 of 20 to the side is half of the 32 pixels right of the centre, so 48, and 5 of 10 up is
  // half of the 16 above it, so 8; both carry the half-pixel offset.
  EXPECT_EQ(items[2].x, 48.5f);
  EXPECT_EQ(items[2].y, 8.5f);
  EXPECT_EQ(items[2].scale, 2.f);
  EXPECT_EQ(items[2].colour[1], 1.f);
  // A second render builds them again, not twice.
  info->Render();
  // Render fills text3D anew from the frame's list of points, so drawing twice without ClearFrame
  // must not double the items.
  EXPECT_EQ(info->text3D.items.size(), 3u);
}

TEST_F(Overlay, ClearFrameEmptiesTheFrameAndKeepsGraphsAndMessages) {
  info->SetConsole(5, 50, 10);
  info->AddLine({0, 0, 0}, {1, 0, 0}, D3DXCOLOR(1, 1, 1, 1));
  info->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, D3DXCOLOR(1, 1, 1, 1));
  info->AddScreenLine({0, 0}, {1, 1}, D3DXCOLOR(1, 1, 1, 1));
  info->AddText3D({0, 0, 0}, "t", D3DXCOLOR(1, 1, 1, 1), 1);
  info->AddLogLine("log");
  info->AddGraphValue("g", 1);
  info->AddTimedMessage(3, "stays");
  info->PrintLine("line");
  info->ClearFrame();
  // Vertices and indices have to go together, since an index left behind would point at a vertex
  // that no longer exists.
  EXPECT_TRUE(info->lines.vertices.empty() && info->lines.indices.empty());
  EXPECT_TRUE(info->triangles.vertices.empty() && info->screenLines.vertices.empty());
  EXPECT_TRUE(info->texts3D.empty());
  EXPECT_TRUE(info->logLines.empty());
  EXPECT_TRUE(info->font.text.items.empty());
  // The printed line had moved the position down to 60, and clearing returns it to the console's
  // top.
  EXPECT_EQ(info->console.currentY, 50);
  // A graph's history and a message's remaining time span many frames, so a reset made for each
  // frame must leave both alone.
  EXPECT_EQ(info->graphs.at("g").size(), 1u);
  EXPECT_EQ(info->timedMessages.size(), 1u);
}

}  // namespace
