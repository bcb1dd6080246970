// The tangent-space kit on a UV sphere with a shared seam, a mirrored strip and a cube.

#include "Platform/MeshMender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using platform::MenderVertex;
using platform::MeshMender;

namespace {

MenderVertex V(D3DXVECTOR3 p, D3DXVECTOR3 n, float s, float t, float w = 0) {
  MenderVertex v;
  v.pos = p, v.normal = n, v.s = s, v.t = t, v.w = w;
  return v;
}

struct Mesh {
  std::vector<MenderVertex> vertices;
  std::vector<std::uint32_t> indices;
};

// Latitude rings of `columns` shared vertices (the last column's triangles wrap to u = 0 of the
// first); each pole is one vertex per segment.
Mesh Sphere(int columns, int rings) {
  Mesh m;
  const float pi = 3.14159265f;
  for (int r = 1; r < rings; ++r)
    for (int c = 0; c < columns; ++c) {
      const float phi = 2 * pi * c / columns, theta = pi * r / rings;
      const D3DXVECTOR3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      // On the unit sphere the position is also the normal. w carries the vertex's own number, so
      // a copy that lost it would be noticed.
      m.vertices.push_back(V(n, n, float(c) / columns, float(r) / rings, float(m.vertices.size())));
    }
  // Wraps the column but not u: with 16 columns at(r, 16) is at(r, 0), so the last column's
  // texture runs from 15/16 back to 0 and its tangents point the other way.
  auto at = [&](int r, int c) { return std::uint32_t((r - 1) * columns + c % columns); };
  for (int r = 1; r + 1 < rings; ++r)
    for (int c = 0; c < columns; ++c) {
      // Winding so the texture frame is right-handed seen from outside.
      m.indices.insert(m.indices.end(), {at(r, c), at(r + 1, c), at(r, c + 1), at(r, c + 1), at(r + 1, c), at(r + 1, c + 1)});
    }
  for (int c = 0; c < columns; ++c) {
    // Halfway between the segment's two ring columns, 0.5/16 for the first of 16. Each pole vertex
    // belongs to one triangle alone, so it has no second direction to split on.
    const float u = (c + 0.5f) / columns;
    const auto top = std::uint32_t(m.vertices.size());
    m.vertices.push_back(V({0, 0, 1}, {0, 0, 1}, u, 0));
    const auto bottom = std::uint32_t(m.vertices.size());
    m.vertices.push_back(V({0, 0, -1}, {0, 0, -1}, u, 1));
    // The bottom triangle takes its ring corners in reverse order, so both caps wind the same way
    // seen from outside.
    m.indices.insert(m.indices.end(), {top, at(1, c), at(1, c + 1), bottom, at(rings - 1, c + 1), at(rings - 1, c)});
  }
  return m;
}

// Works out a triangle's texture direction apart from the mender, as a reference for its results.
// The length is left as it falls because callers use only the sign of a dot product. The triangle
// needs texture area, since r is divided by unchecked.
D3DXVECTOR3 FaceDirection(const Mesh& m, size_t t, bool tangent) {
  const MenderVertex &a = m.vertices[m.indices[3 * t]], &b = m.vertices[m.indices[3 * t + 1]],
                     &c = m.vertices[m.indices[3 * t + 2]];
  const D3DXVECTOR3 e1 = b.pos - a.pos, e2 = c.pos - a.pos;
  const float du1 = b.s - a.s, dv1 = b.t - a.t, du2 = c.s - a.s, dv2 = c.t - a.t;
  const float r = du1 * dv2 - du2 * dv1;
  return tangent ? (e1 * dv2 - e2 * dv1) / r : (e2 * du1 - e1 * du2) / r;
}

// Works on a copy so the source stays available for comparison. Crease cosines of 0 let directions
// share a vertex while they are less than 90 degrees apart, and the last argument turns on
// weighting by triangle area.
Mesh Mended(const Mesh& source, std::vector<std::uint32_t>& remap) {
  Mesh m = source;
  const MeshMender mender(0, 0, 0, 1);
  EXPECT_TRUE(mender.Mend(m.vertices, m.indices, remap));
  MeshMender::OrthogonaliseFrames(m.vertices);
  return m;
}

// What every mended mesh must show.
void ExpectSoundFrames(const Mesh& source, const Mesh& m, const std::vector<std::uint32_t>& remap) {
  // These sizes must hold before the loops below, which index remap and both index lists without
  // further checks.
  ASSERT_EQ(m.indices.size(), source.indices.size());
  ASSERT_EQ(remap.size(), m.vertices.size());
  // Original vertices keep their numbers; copies may only follow them.
  for (size_t i = 0; i < source.vertices.size(); ++i) EXPECT_EQ(remap[i], i);
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    const MenderVertex &v = m.vertices[i], &src = source.vertices[remap[i]];
    // Compared exactly, because mending copies these fields and never recomputes them.
    EXPECT_EQ(v.pos, src.pos);
    EXPECT_EQ(v.normal, src.normal);
    EXPECT_EQ(v.s, src.s);
    EXPECT_EQ(v.t, src.t);
    EXPECT_EQ(v.w, src.w);
    EXPECT_NEAR(D3DXVec3Length(&v.tangent), 1, 1e-5f) << i;
    EXPECT_NEAR(D3DXVec3Length(&v.binormal), 1, 1e-5f) << i;
    EXPECT_NEAR(D3DXVec3Dot(&v.tangent, &v.normal), 0, 1e-5f) << i;
    EXPECT_NEAR(D3DXVec3Dot(&v.binormal, &v.normal), 0, 1e-5f) << i;
    EXPECT_NEAR(D3DXVec3Dot(&v.tangent, &v.binormal), 0, 1e-5f) << i;
  }
  for (size_t t = 0; t < m.indices.size() / 3; ++t)
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t v = m.indices[3 * t + k];
      EXPECT_EQ(remap[v], source.indices[3 * t + k]);  // same corner, maybe a copy of it
      // Taken from the mended mesh, whose corners have the source's positions and texture
      // coordinates, so a triangle pointed at the wrong copy shows up as a negative dot product.
      const D3DXVECTOR3 ft = FaceDirection(m, t, true), fb = FaceDirection(m, t, false);
      EXPECT_GT(D3DXVec3Dot(&m.vertices[v].tangent, &ft), 0) << "triangle " << t;   // along +u
      EXPECT_GT(D3DXVec3Dot(&m.vertices[v].binormal, &fb), 0) << "triangle " << t;  // along +v
    }
}

}  // namespace

TEST(MeshMender, SphereSplitsOnlyAtItsSeam) {
  const int columns = 16, rings = 8;
  const Mesh sphere = Sphere(columns, rings);
  std::vector<std::uint32_t> remap;
  const Mesh m = Mended(sphere, remap);
  ExpectSoundFrames(sphere, m, remap);
  std::set<std::uint32_t> split;
  // Entries past the source's count are the copies; the set holds the vertices they came from.
  for (size_t i = sphere.vertices.size(); i < m.vertices.size(); ++i) split.insert(remap[i]);
  ASSERT_FALSE(split.empty());
  for (std::uint32_t v : split) {
    // Ring vertices come first, 7 * 16 = 112 of them, so numbers from 112 up are poles.
    ASSERT_LT(v, std::uint32_t((rings - 1) * columns)) << "a pole vertex split";
    // Rings are stored one after another, so the remainder is the column: vertex 31 is column 15,
    // next to the seam.
    const int column = int(v) % columns;
    EXPECT_TRUE(column == 0 || column == columns - 1) << "vertex " << v << " split off the seam";
  }
  // Seven rings with two seam columns give 14. Only the wrapping quads touch both columns with
  // reversed u, so the vertices between them stay whole.
  EXPECT_EQ(split.size(), size_t(2 * (rings - 1)));  // both seam columns, once each
}

TEST(MeshMender, MirroredStripSplitsAlongTheMirrorLine) {
  // Three columns of two vertices; u runs 0, 1, 0, so the right quad mirrors the left one.
  const D3DXVECTOR3 up(0, 0, 1);
  Mesh strip;
  // Vertices 2 * c and 2 * c + 1 form column c, which puts the mirror line, where u is 1, on
  // vertices 2 and 3.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r) strip.vertices.push_back(V({float(c), float(r), 0}, up, c == 1 ? 1.0f : 0.0f, 1.0f - r));
  for (std::uint32_t c = 0; c < 2; ++c) {
    // For c = 0 this gives triangles 0 1 2 and 2 1 3, for c = 1 triangles 2 3 4 and 4 3 5; both
    // quads share vertices 2 and 3.
    const std::uint32_t a = 2 * c, b = a + 1, d = a + 2, e = a + 3;
    strip.indices.insert(strip.indices.end(), {a, b, d, d, b, e});
  }
  std::vector<std::uint32_t> remap;
  const Mesh m = Mended(strip, remap);
  ExpectSoundFrames(strip, m, remap);
  // Six vertices plus one copy each of 2 and 3, whose left triangles have tangents along +x and
  // right ones along -x.
  ASSERT_EQ(m.vertices.size(), 8u);
  EXPECT_EQ(std::set<std::uint32_t>(remap.begin() + 6, remap.end()), (std::set<std::uint32_t>{2, 3}));
  EXPECT_GT(m.vertices[0].tangent.x, 0.99f);
  EXPECT_LT(m.vertices[4].tangent.x, -0.99f);  // mirrored side
}

TEST(MeshMender, CubeWithFacesOfTheirOwnKeepsItsVertices) {
  Mesh cube;
  const D3DXVECTOR3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int a = 0; a < 3; ++a)
    for (float sign : {1.0f, -1.0f}) {
      const D3DXVECTOR3 n = axes[a] * sign, u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
      const auto base = std::uint32_t(cube.vertices.size());
      for (int k = 0; k < 4; ++k) {
        const float s = float(k & 1), t = float(k >> 1);
        // The low bit of k picks the side along u and the high bit the side along v: k = 2 gives s
        // = 0, t = 1 and the position n - u + v.
        cube.vertices.push_back(V(n + u * (2 * s - 1) + v * (2 * t - 1), n, s, t));
      }
      cube.indices.insert(cube.indices.end(), {base, base + 1, base + 2, base + 2, base + 1, base + 3});
    }
  std::vector<std::uint32_t> remap;
  const Mesh m = Mended(cube, remap);
  ExpectSoundFrames(cube, m, remap);
  // Six faces of four vertices. No vertex is shared between faces, so its triangles agree on one
  // direction and nothing is copied.
  EXPECT_EQ(m.vertices.size(), 24u);
}

TEST(MeshMender, IndicesPastTheVerticesChangeNothing) {
  Mesh bad;
  bad.vertices = {V({0, 0, 0}, {0, 0, 1}, 0, 0), V({1, 0, 0}, {0, 0, 1}, 1, 0), V({0, 1, 0}, {0, 0, 1}, 0, 1)};
  // Index 3 equals the vertex count, the smallest value that is out of range.
  bad.indices = {0, 1, 3};
  // A marker value, so a remap that was resized or rewritten before the failure would show.
  std::vector<std::uint32_t> remap{7};
  const MeshMender mender(0, 0, 0, 1);
  EXPECT_FALSE(mender.Mend(bad.vertices, bad.indices, remap));
  EXPECT_EQ(bad.vertices.size(), 3u);
  EXPECT_EQ(bad.indices, (std::vector<std::uint32_t>{0, 1, 3}));
  EXPECT_EQ(remap, (std::vector<std::uint32_t>{7}));
}
