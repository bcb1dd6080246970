// The CPU frustum clipper on the recording device: the cases at the planes, a generated terrain
// clipped against a perspective camera, growing buffers, the 16-bit index limit and refused
// sources; and the plane helpers.

#include "ClipperFixture.h"
#include "Extras/FrustumClipper.h"
#include "Platform/D3DX9Mesh.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using namespace cliptest;

namespace {

// Relies on the position being the first 12 bytes of a vertex in the formats used here. The
// const_cast is needed because Lock() is not const, though this just reads.
D3DXVECTOR3 ReadPosition(const CManagedVertexBuffer& buffer, std::uint32_t stride, std::uint32_t index) {
  D3DXVECTOR3 p;
  std::memcpy(&p, static_cast<const std::uint8_t*>(const_cast<CManagedVertexBuffer&>(buffer).Lock(false)) +
                      std::size_t(index) * stride,
              12);
  return p;
}

// Takes as many indices as the clipper reports and not the buffer's size, which may be larger. The
// copy stays usable after the clipper runs again.
std::vector<std::uint16_t> OutputIndices(const FrustumClipper& clipper) {
  const auto* p = static_cast<const std::uint16_t*>(clipper.GetIndexBuffer()->Lock(false));
  return std::vector<std::uint16_t>(p, p + clipper.GetIndexCount());
}

// Compares axis by axis, so the tolerance bounds each coordinate and not the distance between the
// points.
bool Close(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance = 1e-5f) {
  return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance && std::abs(a.z - b.z) <= tolerance;
}

// Planes scaled to unit normals, so distances are lengths.
void UnitPlanes(const D3DXMATRIX& m, D3DXPLANE planes[6]) {
  ExtractFrustumPlanes(m, planes);
  for (int i = 0; i < 6; ++i) {
    const float n = std::sqrt(planes[i].a * planes[i].a + planes[i].b * planes[i].b + planes[i].c * planes[i].c);
    // d is divided by the same length as the normal, so the plane stays where it is. For example
    // (0, 0, 2, -4) becomes (0, 0, 1, -2), and a point at z = 5 then measures 3 instead of 6.
    planes[i] = D3DXPLANE(planes[i].a / n, planes[i].b / n, planes[i].c / n, planes[i].d / n);
  }
}

// Whether p lies on the triangle (within tolerance of its plane and its edges).
bool OnTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR3& p,
                float tolerance) {
  D3DXVECTOR3 n, e1 = b - a, e2 = c - a;
  D3DXVec3Cross(&n, &e1, &e2);
  // The cross product's length is twice the triangle's area. Near zero there is no usable normal,
  // so the next line treats such a sliver as covering nothing and avoids dividing by it.
  const float area2 = D3DXVec3Length(&n);
  if (area2 < 1e-9f) return false;
  n /= area2;
  const D3DXVECTOR3 ap = p - a;
  if (std::abs(D3DXVec3Dot(&n, &ap)) > tolerance) return false;
  const D3DXVECTOR3 corners[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // For a point inside, the edge crossed with the way to the point runs along n. As n comes from
    // the same corner order, this holds for either winding.
    const D3DXVECTOR3 edge = corners[(i + 1) % 3] - corners[i], to = p - corners[i];
    D3DXVECTOR3 side;
    D3DXVec3Cross(&side, &edge, &to);
    // Signed distance of p from the edge inside the triangle's plane.
    if (D3DXVec3Dot(&side, &n) / D3DXVec3Length(&edge) < -tolerance) return false;
  }
  return true;
}

// A terrain of n x n quads over [-30, 30]^2 with gentle hills.
void Terrain(int n, std::vector<D3DXVECTOR3>& positions, std::vector<std::uint16_t>& indices) {
  // Gives (n + 1) squared vertices and 6 * n * n indices: 1681 and 9600 for n = 40. The indices
  // are 16-bit, so n must not exceed 255, where 256 * 256 vertices just fit.
  positions.clear(), indices.clear();
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const float x = -30 + 60.0f * i / n, y = -30 + 60.0f * j / n;
      positions.emplace_back(x, y, 3 * std::sin(x / 7) * std::cos(y / 5));
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // v is the quad's first corner and w the same column in the next row. The two triangles
      // share the edge from v + 1 to w.
      const auto v = static_cast<std::uint16_t>(j * (n + 1) + i);
      const auto w = static_cast<std::uint16_t>(v + n + 1);
      indices.insert(indices.end(), {v, static_cast<std::uint16_t>(v + 1), w, w, static_cast<std::uint16_t>(v + 1),
                                     static_cast<std::uint16_t>(w + 1)});
    }
}

// Writes the view and projection matrices directly. The near distance of 2 and far distance of 45
// are what the points in the plane-order test are placed around.
void LookingOverTheTerrain(Camera& camera) {
  const D3DXVECTOR3 eye(-22, -26, 9), at(4, 2, -1), up(0, 0, 1);
  D3DXMatrixLookAtLH(&camera.m_view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&camera.m_projection, 0.9f, 1.6f, 2.0f, 45.0f);  // the far plane cuts too
}

}  // namespace

// The box has its left plane at x = -10 and its near plane at z = 0. In the near-plane case the
// distances are 5, 5 and -5, so both cut edges are halved: (1, 0, 5) to (0, 2, -5) gives (0.5, 1,
// 0). With distances 3 and -1 the cut is at 3 / (3 + 1) = 0.75, which takes z from 3 to 0.
TEST_F(ClipperFixture, CasesAtThePlanes) {
  struct Case {
    const char* name;
    std::vector<D3DXVECTOR3> positions;
    std::vector<std::uint16_t> indices;
    // Three for an untouched triangle, six when one corner is cut off and a quadrilateral remains,
    // nine when two planes cut and leave five corners.
    std::uint32_t indexCount;
    std::vector<D3DXVECTOR3> newPositions;  // in the order the cut makes them
  } cases[] = {
      {"inside", {{-1, -1, 5}, {1, -1, 5}, {0, 1, 5}}, {0, 1, 2}, 3, {}},
      {"behind the camera", {{-1, -1, -5}, {1, -1, -5}, {0, 1, -5}}, {0, 1, 2}, 0, {}},
      {"beyond the right plane", {{11, -1, 5}, {12, -1, 5}, {11, 1, 5}}, {0, 1, 2}, 0, {}},
      {"a vertex on the left plane is inside", {{-10, 0, 5}, {0, 1, 5}, {0, -1, 5}}, {0, 1, 2}, 3, {}},
      {"one vertex behind the near plane: a quadrilateral",
       {{-1, 0, 5}, {1, 0, 5}, {0, 2, -5}},
       {0, 1, 2},
       6,
       {{0.5f, 1, 0}, {-0.5f, 1, 0}}},
      {"distances 3 and -1 cut three quarters of the way",
       {{0, 0, 3}, {0, 0, -1}, {1, 1, 3}},
       {0, 1, 2},
       6,
       {{0, 0, 0}, {0.25f, 0.25f, 0}}},
      {"a vertex on a plane is outside while the triangle is cut",
       {{-10, 0, 5}, {0, 3, 5}, {0, 0, -5}},
       {0, 1, 2},
       9,
       {{-10, 0, 5}, {-10, 0, 5}, {0, 1.5f, 0}, {-5, 0, 0}}},
  };
  Camera camera("C");
  BoxCamera(camera);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The vertex size of the format MakeSource() uses when none is named. ReadPosition() would land
  // between vertices if the two disagreed.
  const std::uint32_t stride = 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSource(c.positions, c.indices);
    FrustumClipper clipper;
    clipper.SetCamera(&camera);
    clipper.Setup(vertices, indexBuffer);
    clipper.Clip(identity);
    ASSERT_EQ(clipper.GetIndexCount(), c.indexCount);
    const auto source = static_cast<std::uint32_t>(c.positions.size());
    // New vertices are appended after the full set of source vertices, even when some of those are
    // no longer used, so the k-th new one is found at source + k.
    ASSERT_EQ(clipper.GetVertexCount(), source + c.newPositions.size());
    const std::vector<std::uint16_t> out = OutputIndices(clipper);
    // A triangle that needs no cut must come through with its own indices in their own order. When
    // everything is rejected there is nothing to compare.
    if (c.newPositions.empty() && c.indexCount) {
      EXPECT_EQ(out, c.indices);
    }
    for (size_t k = 0; k < c.newPositions.size(); ++k) {
      const D3DXVECTOR3 p = ReadPosition(*clipper.GetVertexBuffer(), stride, source + static_cast<std::uint32_t>(k));
      EXPECT_TRUE(Close(p, c.newPositions[k])) << k << ": " << p.x << " " << p.y << " " << p.z;
    }
    for (std::uint16_t i : out) EXPECT_LT(i, clipper.GetVertexCount());
    // Four new vertices occur in the last case alone. Its vertex 0 lies on the left plane, so both
    // cuts there fall on that very point and their copies replace it in the output.
    if (c.newPositions.size() == 4) {
      EXPECT_EQ(std::count(out.begin(), out.end(), 0), 0) << "the vertex on the plane gave way to its copies";
    }
  }
}

TEST_F(ClipperFixture, GeneratedTerrainClippedAgainstACamera) {
  std::vector<D3DXVECTOR3> positions;
  std::vector<std::uint16_t> indices;
  Terrain(40, positions, indices);
  Camera camera("C");
  LookingOverTheTerrain(camera);
  D3DXMATRIX world, spin;
  D3DXMatrixRotationZ(&spin, 0.3f);
  D3DXMatrixTranslation(&world, 1.5f, -2, 0.5f);
  // The mesh is turned first and moved second, as D3DX multiplies row vectors from the left. world
  // is both an input and the output here, which D3DXMatrixMultiply allows.
  D3DXMatrixMultiply(&world, &spin, &world);
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &world, &camera.m_view);
  D3DXMatrixMultiply(&m, &m, &camera.m_projection);
  D3DXPLANE planes[6];
  // Taken from world * view * projection, the planes lie in the mesh's own space, so positions
  // from the buffers can be measured against them without a transform.
  UnitPlanes(m, planes);

  // The formats vary the vertex size and the parts a cut has to interpolate: normals, packed
  // colours, and texture coordinates of one to four components.
  const DWORD formats[] = {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
                           D3DFVF_XYZ | D3DFVF_TEX1,
                           D3DFVF_XYZ,
                           D3DFVF_XYZ | D3DFVF_DIFFUSE,
                           D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX3 |
                               D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE1(1),
                           D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(1)};
  for (DWORD fvf : formats) {
    SCOPED_TRACE("format " + std::to_string(fvf));
    const FormatParts parts(fvf);
    MakeSource(positions, indices, fvf);
    FrustumClipper clipper;
    clipper.SetCamera(&camera);
    clipper.Setup(vertices, indexBuffer);
    D3DXMATRIX elsewhere;
    D3DXMatrixTranslation(&elsewhere, 20, 0, 0);
    clipper.Clip(elsewhere);  // a frame before: this one starts again from the source
    clipper.Clip(world);
    const std::uint32_t count = clipper.GetVertexCount();
    ASSERT_GT(count, positions.size()) << "the view cuts the terrain";
    ASSERT_GT(clipper.GetIndexCount(), 300u);
    ASSERT_LE(std::size_t(count) * parts.stride, clipper.GetVertexBuffer()->GetSize());
    ASSERT_LE(std::size_t(clipper.GetIndexCount()) * 2, clipper.GetIndexBuffer()->GetSize());
    // Used until the end of the loop body. That works because this clipper does not clip again in
    // the meantime; the comparison at the end is with another clipper.
    const auto* out = static_cast<const std::uint8_t*>(clipper.GetVertexBuffer()->Lock(false));
    EXPECT_EQ(std::memcmp(out, vertices->Lock(false), positions.size() * parts.stride), 0) << "source vertices first";

    // Every vertex a triangle uses is inside every plane, and carries its position's parts.
    float worstFloat = 0, worstColour = 0, worstOutside = 0;
    const std::vector<std::uint16_t> triangles = OutputIndices(clipper);
    for (std::uint16_t i : triangles) {
      ASSERT_LT(i, count);
      // Measured from the output vertex alone: its other parts are checked against its own
      // position, which holds for a cut vertex just if they were interpolated by the same fraction
      // as the position.
      const LinearErrors e = LinearError(parts, out + std::size_t(i) * parts.stride);
      worstFloat = std::max(worstFloat, e.floats), worstColour = std::max(worstColour, e.colours);
      const D3DXVECTOR3 p = ReadPosition(*clipper.GetVertexBuffer(), parts.stride, i);
      // The distance is negative outside a plane, so it is negated and the largest value is how
      // far the worst vertex sticks out.
      for (const D3DXPLANE& plane : planes) worstOutside = std::max(worstOutside, -D3DXPlaneDotCoord(&plane, &p));
    }
    EXPECT_LT(worstOutside, 1e-3f);
    EXPECT_LT(worstFloat, 1e-3f);
    // Colours are stored in whole steps, so rounding needs a wider allowance than the floats get.
    EXPECT_LE(worstColour, 1.5f);

    // Points of the source well inside the view are all still covered.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0, 1);
    int inside = 0, uncovered = 0;
    for (size_t t = 0; t < indices.size(); t += 3) {
      for (int sample = 0; sample < 3; ++sample) {
        float u = unit(random), v = unit(random);
        // Folds the far half of the parallelogram back onto the triangle: (0.8, 0.6) adds up to
        // 1.4 and becomes (0.2, 0.4). The points stay evenly spread and none is thrown away.
        if (u + v > 1) u = 1 - u, v = 1 - v;
        const D3DXVECTOR3 p = positions[indices[t]] + (positions[indices[t + 1]] - positions[indices[t]]) * u +
                              (positions[indices[t + 2]] - positions[indices[t]]) * v;
        // Skips points outside or within 0.01 of a plane. That margin is ten times the tolerance
        // of the coverage check, so rounding at a cut edge cannot decide the result.
        if (std::any_of(std::begin(planes), std::end(planes),
                        [&p](const D3DXPLANE& plane) { return D3DXPlaneDotCoord(&plane, &p) < 0.01f; }))
          continue;
        ++inside;
        bool covered = false;
        for (size_t k = 0; k + 2 < triangles.size() && !covered; k += 3)
          covered = OnTriangle(ReadPosition(*clipper.GetVertexBuffer(), parts.stride, triangles[k]),
                               ReadPosition(*clipper.GetVertexBuffer(), parts.stride, triangles[k + 1]),
                               ReadPosition(*clipper.GetVertexBuffer(), parts.stride, triangles[k + 2]), p, 1e-3f);
        uncovered += !covered;
      }
    }
    // Without a minimum, a view that missed the mesh would leave nothing to test and pass. There
    // are 3 * 3200 = 9600 samples in all.
    EXPECT_GT(inside, 500);
    EXPECT_EQ(uncovered, 0);

    // The same clip from a fresh clipper.
    FrustumClipper fresh;
    fresh.SetCamera(&camera);
    fresh.Setup(vertices, indexBuffer);
    fresh.Clip(world);
    ASSERT_EQ(fresh.GetVertexCount(), count);
    EXPECT_EQ(OutputIndices(fresh), triangles);
    // Identical bytes show that the earlier Clip(elsewhere) left nothing behind: the output
    // depends on the source, the camera and the world matrix, not on previous frames.
    EXPECT_EQ(std::memcmp(fresh.GetVertexBuffer()->Lock(false), out, std::size_t(count) * parts.stride), 0);
  }
}

// One triangle round the whole view: eight new vertices and two triangles, more than one and a
// half times a three-vertex source.
TEST_F(ClipperFixture, BuffersGrowWhenAFrameNeedsMore) {
  MakeSource({{-100, -100, 5}, {100, -100, 5}, {0, 200, 5}}, {0, 1, 2});
  Camera camera("C");
  BoxCamera(camera);
  FrustumClipper clipper;
  clipper.SetCamera(&camera);
  clipper.Setup(vertices, indexBuffer);
  // One and a half times the source, rounded down: 3 * 1.5 = 4.5 gives 4, for the vertices and for
  // the indices alike. The frame below needs 11 and 6, so both buffers must grow.
  EXPECT_EQ(clipper.GetVertexCapacity(), 4u);
  EXPECT_EQ(clipper.GetIndexCapacity(), 4u);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The second round runs with the buffers already grown. Its counts must be the same, since new
  // vertices are placed after the three source ones again and not after the previous frame's.
  for (int frame = 0; frame < 2; ++frame) {
    clipper.Clip(identity);
    ASSERT_EQ(clipper.GetVertexCount(), 11u);
    ASSERT_EQ(clipper.GetIndexCount(), 6u);
    ASSERT_GE(clipper.GetVertexBuffer()->GetSize(), 11u * 32);
    ASSERT_GE(clipper.GetIndexBuffer()->GetSize(), 6u * 2);
    // The capacity is counted in vertices and must follow the buffer when it is replaced. A stale
    // figure would make the next frame judge the room wrongly.
    EXPECT_EQ(clipper.GetVertexCapacity() * 32, clipper.GetVertexBuffer()->GetSize());
    // The two triangles are the view's square.
    const std::vector<std::uint16_t> out = OutputIndices(clipper);
    // The areas are added up because how the square is split is not fixed here. The box is 20 by
    // 20 at z = 5, so a gap or an overlap would move the sum away from 400.
    float area = 0;
    for (size_t k = 0; k < out.size(); k += 3) {
      const D3DXVECTOR3 a = ReadPosition(*clipper.GetVertexBuffer(), 32, out[k]);
      const D3DXVECTOR3 e1 = ReadPosition(*clipper.GetVertexBuffer(), 32, out[k + 1]) - a;
      const D3DXVECTOR3 e2 = ReadPosition(*clipper.GetVertexBuffer(), 32, out[k + 2]) - a;
      D3DXVECTOR3 n;
      area += 0.5f * D3DXVec3Length(D3DXVec3Cross(&n, &e1, &e2));
    }
    EXPECT_NEAR(area, 400.0f, 1e-2f);
  }
}

// Output buffers the clipper lets go of (grown, set up again, destroyed) keep no device memory:
// their records are their own and would hold it until the next device loss.
TEST_F(ClipperFixture, DroppedOutputBuffersGiveBackTheirDeviceMemory) {
  MakeSource({{-100, -100, 5}, {100, -100, 5}, {0, 200, 5}}, {0, 1, 2});
  // Uploads the source's own buffers before the counters are read, so their memory is part of the
  // starting figure and not mistaken for the clipper's.
  vertices->Update(), indexBuffer->Update();
  Camera camera("C");
  BoxCamera(camera);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // A reference, so it follows the counter as buffers come and go, while vertexStart and
  // indexStart below are copies of one moment. The null pointer just selects the overload for the
  // buffer type.
  const std::uint32_t& vertexBytes = BufferPool::MemoryCounter(static_cast<IDirect3DVertexBuffer9*>(nullptr));
  const std::uint32_t& indexBytes = BufferPool::MemoryCounter(static_cast<IDirect3DIndexBuffer9*>(nullptr));
  const std::uint32_t vertexStart = vertexBytes, indexStart = indexBytes;
  // Update() is what gives the buffers device memory, so it has to come before the device pointers
  // are fetched.
  auto drawn = [](const FrustumClipper& clipper) {
    clipper.GetVertexBuffer()->Update();
    clipper.GetIndexBuffer()->Update();
    return std::make_pair(clipper.GetVertexBuffer()->GetDeviceBuffer(), clipper.GetIndexBuffer()->GetDeviceBuffer());
  };
  std::uint32_t vertexHeld = 0, indexHeld = 0;
  {
    FrustumClipper clipper;
    clipper.SetCamera(&camera);
    // From the second round on, Setup() replaces buffers that were already uploaded, and in each
    // round Clip() outgrows the ones just drawn. Both ways of dropping a buffer are repeated, so
    // anything kept would add up.
    for (int setup = 0; setup < 3; ++setup) {
      clipper.Setup(vertices, indexBuffer);
      drawn(clipper);  // a frame drawn before the clip outgrows the buffers
      clipper.Clip(identity);
      const auto buffers = drawn(clipper);
      ASSERT_NE(buffers.first, nullptr);
      ASSERT_NE(buffers.second, nullptr);
      // The first round sets the measure and the later ones must match it. A buffer kept by
      // mistake would make the figure climb from round to round.
      if (setup == 0) vertexHeld = vertexBytes - vertexStart, indexHeld = indexBytes - indexStart;
      EXPECT_EQ(vertexBytes - vertexStart, vertexHeld) << "only the buffers in use hold memory";
      EXPECT_EQ(indexBytes - indexStart, indexHeld);
    }
    // Makes sure that the clipper held something at all; otherwise the equal figures above would
    // prove nothing.
    EXPECT_GT(vertexHeld, 0u);
    EXPECT_GT(indexHeld, 0u);
  }
  EXPECT_EQ(vertexBytes, vertexStart) << "the destroyed clipper's buffers";
  EXPECT_EQ(indexBytes, indexStart);

  // A handle the caller kept past a new set-up stays drawable: it is uploaded again.
  FrustumClipper clipper;
  clipper.SetCamera(&camera);
  clipper.Setup(vertices, indexBuffer);
  // This shared handle keeps the buffer's record alive after the clipper has moved on to a new
  // one. Setup() takes just its device buffer away, and Update() can fill a new one from the
  // record.
  const auto pKept = clipper.GetVertexBuffer();
  drawn(clipper);
  clipper.Setup(vertices, indexBuffer);
  EXPECT_EQ(pKept->GetDeviceBuffer(), nullptr);
  pKept->Update();
  EXPECT_NE(pKept->GetDeviceBuffer(), nullptr);
}

// A source of 65534 vertices: the first cut takes the last two 16-bit indices, the next triangle
// that needs new vertices is kept whole and no index wraps onto the source's.
TEST_F(ClipperFixture, NoVertexPastIndex65535) {
  // Most of the vertices are filler at one point, there to push the next free index to 65534. The
  // triangles use the first nine.
  std::vector<D3DXVECTOR3> positions(65534, D3DXVECTOR3(0, 0, 5));
  positions[0] = {-1, 0, 5}, positions[1] = {1, 0, 5}, positions[2] = {0, 2, -5};  // cut by the near plane
  positions[3] = {-1, 0, 6}, positions[4] = {1, 0, 6}, positions[5] = {0, 2, -6};
  positions[6] = {-1, -1, 5}, positions[7] = {1, -1, 5}, positions[8] = {0, 1, 5};  // inside
  MakeSource(positions, {0, 1, 2, 3, 4, 5, 6, 7, 8, 3, 4, 5});
  Camera camera("C");
  BoxCamera(camera);
  FrustumClipper clipper;
  clipper.SetCamera(&camera);
  clipper.Setup(vertices, indexBuffer);
  // Remembers where the log ends now, so the search below cannot find a message from an earlier
  // clip.
  const size_t mark = GetMainLog().GetText().size();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  clipper.Clip(identity);
  EXPECT_EQ(clipper.GetVertexCount(), 65536u);
  // The first triangle becomes a quadrilateral split as a fan from vertex 0, using the new
  // vertices 65534 and 65535. Triangle 3, 4, 5 would need two more and comes out whole both times,
  // while 6, 7, 8 lies inside and needs none.
  const std::vector<std::uint16_t> expected = {0, 1, 65534, 0, 65534, 65535, 3, 4, 5, 6, 7, 8, 3, 4, 5};
  EXPECT_EQ(OutputIndices(clipper), expected);
  EXPECT_EQ(std::memcmp(clipper.GetVertexBuffer()->Lock(false), vertices->Lock(false), positions.size() * 32), 0);
  const std::string logged = GetMainLog().GetText().substr(mark);
  EXPECT_NE(logged.find("FrustumClipper: cuts need more than 65536 vertices, the rest kept whole"), std::string::npos);
  clipper.Clip(identity);
  // The second clip meets the same limit and must add nothing to the log, so a mesh over the limit
  // does not write a line per frame.
  EXPECT_EQ(GetMainLog().GetText().size(), mark + logged.size()) << "logged once";
}

TEST_F(ClipperFixture, SourcesItCannotReadLeaveItWithoutOutput) {
  struct Case {
    const char* name;
    DWORD fvf;
    // Stored in two-byte units whatever the index format, so the 32-bit case lists six values to
    // fill the 12 bytes of its three indices.
    std::vector<std::uint16_t> indices;
    D3DFORMAT indexFormat;
    const char* logged;
  } cases[] = {
      {"pre-transformed", D3DFVF_XYZRHW | D3DFVF_DIFFUSE, {0, 1, 2}, D3DFMT_INDEX16, "a vertex format other"},
      {"blend weights", D3DFVF_XYZB2 | D3DFVF_NORMAL, {0, 1, 2}, D3DFMT_INDEX16, "a vertex format other"},
      {"point size", D3DFVF_XYZ | D3DFVF_PSIZE, {0, 1, 2}, D3DFMT_INDEX16, "a vertex format other"},
      {"an index past the last vertex", D3DFVF_XYZ, {0, 1, 3}, D3DFMT_INDEX16, "an index past the last vertex"},
      {"32-bit indices", D3DFVF_XYZ, {0, 1, 2, 0, 0, 0}, D3DFMT_INDEX32, "indices other than 16-bit"},
  };
  Camera camera("C");
  BoxCamera(camera);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UINT stride = D3DXGetFVFVertexSize(c.fvf);
    // Room for exactly three vertices of the format, which makes index 3 the first one past the
    // end.
    auto v = CVertexBufferManager::Instance()->CreateBuffer(3 * stride, c.fvf, 0, D3DPOOL_DEFAULT, false, "Source");
    std::memset(v->Lock(true), 0, 3 * stride);
    auto i = CIndexBufferManager::Instance()->CreateBuffer(static_cast<std::uint32_t>(c.indices.size() * 2),
                                                           c.indexFormat, 0, D3DPOOL_DEFAULT, false, "Source");
    std::memcpy(i->Lock(true), c.indices.data(), c.indices.size() * 2);
    const size_t mark = GetMainLog().GetText().size();
    FrustumClipper clipper;
    clipper.SetCamera(&camera);
    clipper.Setup(v, i);
    EXPECT_NE(GetMainLog().GetText().find(c.logged, mark), std::string::npos);
    // Clipping after a refused set-up has to be harmless: no indices, and no output buffer even
    // though a camera is set.
    clipper.Clip(identity);
    EXPECT_EQ(clipper.GetIndexCount(), 0u);
    EXPECT_FALSE(clipper.GetVertexBuffer());
  }
}

TEST_F(ClipperFixture, TheCamerasPlanesInItsOrder) {
  Camera camera("C");
  LookingOverTheTerrain(camera);
  D3DXMatrixRotationYawPitchRoll(&camera.m_world, 0.3f, -0.2f, 0.1f);
  camera.m_world._41 = 5, camera.m_world._42 = -3, camera.m_world._43 = 2;
  // Comes before the matrices are read, because CurrentFrustum is compared with planes taken from
  // the view and projection as they stand after this call.
  camera.Apply(nullptr);
  D3DXMATRIX m, toWorld;
  D3DXMatrixMultiply(&m, &camera.m_view, &camera.m_projection);
  D3DXPLANE planes[6];
  ExtractFrustumPlanes(m, planes);
  // Compared byte for byte and index by index, so both the order of the planes and their unscaled
  // values have to agree.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(std::memcmp(&planes[i], &CurrentFrustum[i], sizeof planes[i]), 0) << i;

  // Which side each plane keeps, for points given in view space (x right, y up, z ahead).
  D3DXMatrixInverse(&toWorld, nullptr, &camera.m_view);
  // Points chosen to lie behind one plane at most: z = 1 is nearer than the near distance of 2, z
  // = 100 is past the far distance of 45, and 50 sideways at z = 10 is well outside the opening.
  struct Point {
    D3DXVECTOR3 view;
    int behind;  // the plane the point lies behind, -1 for none
  } points[] = {{{0, 0, 10}, -1}, {{0, 0, 1}, Camera::kPlaneNear}, {{0, 0, 100}, Camera::kPlaneFar},
                {{-50, 0, 10}, Camera::kPlaneLeft}, {{50, 0, 10}, Camera::kPlaneRight},
                {{0, 50, 10}, Camera::kPlaneTop}, {{0, -50, 10}, Camera::kPlaneBottom}};
  for (const Point& point : points) {
    D3DXVECTOR3 p;
    // The planes come from view * projection and so lie in world space, which is why the
    // view-space point is taken there by the inverse view matrix first.
    D3DXVec3TransformCoord(&p, &point.view, &toWorld);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(PlaneDistance(planes[i], p) < 0, i == point.behind) << point.view.x << " " << point.view.z << " " << i;
  }
  // 1 * 1 + 2 * 1 + 3 * 1 + 4 = 10: the plane's d is added, not subtracted.
  EXPECT_FLOAT_EQ(PlaneDistance(D3DXPLANE(1, 2, 3, 4), D3DXVECTOR3(1, 1, 1)), 10);
}

TEST(FrustumHelpers, NormalizeFastIsWithinTheEstimatesPrecision) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> exponent(-20, 20), coordinate(-1, 1);
  for (int i = 0; i < 1000; ++i) {
    D3DXVECTOR3 v(coordinate(random), coordinate(random), coordinate(random));
    // Scales the vectors by factors from about a millionth to a million, so the precision is
    // checked across magnitudes and not just near length one. The fixed seed repeats the same
    // vectors in each run.
    v *= std::exp2(exponent(random));
    D3DXVECTOR3 exact;
    D3DXVec3Normalize(&exact, &v);
    NormalizeFast(v);
    EXPECT_NEAR(D3DXVec3Length(&v), 1.0f, 1e-5f);
    EXPECT_TRUE(Close(v, exact, 1e-5f));
  }
  D3DXVECTOR3 zero(0, 0, 0);
  // A zero vector has no direction, and dividing by its length would give values that are not
  // numbers. It has to come back unchanged.
  NormalizeFast(zero);
  EXPECT_EQ(zero, D3DXVECTOR3(0, 0, 0));
}
