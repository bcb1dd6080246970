/*
 * Builds tangents and binormals from texture coordinates, duplicating a vertex where the
 * directions of its triangles differ too much to share one frame. Mend computes a frame per
 * triangle, lists the triangle corners around each vertex, sorts them into groups and stores each
 * group's weighted sums. Those sums are neither unit length nor square to the normal, so
 * OrthogonaliseFrames has to run after Mend before they can serve as a basis.
 */
#include "Platform/MeshMender.h"

#include <cmath>

namespace platform {
namespace {

struct FaceFrame {
  D3DXVECTOR3 tangent, binormal;  // unit, or zero without texture variation
  float weight;
};

// Lengths up to 1e-20 give zero instead of a division; callers test for that zero to recognise a
// missing direction.
D3DXVECTOR3 Unit(const D3DXVECTOR3& v) {
  const float length = D3DXVec3Length(&v);
  return length > 1e-20f ? v / length : D3DXVECTOR3(0, 0, 0);
}

FaceFrame FrameOf(const MenderVertex& a, const MenderVertex& b, const MenderVertex& c, float areaWeight) {
  const D3DXVECTOR3 e1 = b.pos - a.pos, e2 = c.pos - a.pos;
  const float du1 = b.s - a.s, dv1 = b.t - a.t, du2 = c.s - a.s, dv2 = c.t - a.t;
  // Twice the signed area in texture space. A mirrored mapping makes it negative, and dividing by
  // it keeps the tangent along increasing s.
  const float r = du1 * dv2 - du2 * dv1;
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &e1, &e2);
  FaceFrame f{{0, 0, 0}, {0, 0, 0}, areaWeight != 0 ? 0.5f * D3DXVec3Length(&cross) : 1.0f};
  if (std::fabs(r) > 1e-20f) {
    f.tangent = Unit((e1 * dv2 - e2 * dv1) / r);
    f.binormal = Unit((e2 * du1 - e1 * du2) / r);
  }
  return f;
}

}  // namespace

MeshMender::MeshMender(float normalCreaseCos, float tangentCreaseCos, float binormalCreaseCos, float areaWeight)
    : m_normalCreaseCos(normalCreaseCos),
      m_tangentCreaseCos(tangentCreaseCos),
      m_binormalCreaseCos(binormalCreaseCos),
      m_areaWeight(areaWeight) {}

bool MeshMender::Mend(std::vector<MenderVertex>& vertices, std::vector<std::uint32_t>& indices,
                      std::vector<std::uint32_t>& remap) const {
  const size_t n = vertices.size();
  const size_t triangles = indices.size() / 3;
  // Checked before anything is written, so a false return leaves all three arguments untouched.
  for (size_t i = 0; i < triangles * 3; ++i)
    if (indices[i] >= n) return false;

  std::vector<FaceFrame> faces(triangles);
  for (size_t t = 0; t < triangles; ++t)
    faces[t] = FrameOf(vertices[indices[3 * t]], vertices[indices[3 * t + 1]], vertices[indices[3 * t + 2]],
                       m_areaWeight);

  // Triangle corners by vertex, in triangle order, so the grouping does not depend on hashing.
  std::vector<std::uint32_t> start(n + 1, 0), corners(triangles * 3);
  // Counts go one slot late so the running sum turns them into start offsets: indices 0 1 2 2 1 3
  // give 0 1 3 5 6, and vertex 1 owns slots 1 and 2, holding corners 1 and 4.
  for (size_t i = 0; i < triangles * 3; ++i) ++start[indices[i] + 1];
  for (size_t v = 0; v < n; ++v) start[v + 1] += start[v];
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (size_t i = 0; i < triangles * 3; ++i) corners[fill[indices[i]]++] = static_cast<std::uint32_t>(i);

  struct Group {
    std::uint32_t vertex;
    D3DXVECTOR3 tangent, binormal;  // weighted sums
  };
  std::vector<MenderVertex> out(vertices);
  remap.resize(n);
  for (size_t v = 0; v < n; ++v) remap[v] = static_cast<std::uint32_t>(v);
  // Leftover indices that make no whole triangle are dropped here.
  std::vector<std::uint32_t> newIndices(indices.begin(), indices.begin() + triangles * 3);
  std::vector<Group> groups;
  for (size_t v = 0; v < n; ++v) {
    groups.clear();
    for (std::uint32_t k = start[v]; k < start[v + 1]; ++k) {
      const std::uint32_t corner = corners[k];
      const FaceFrame& f = faces[corner / 3];
      Group* home = nullptr;
      for (Group& g : groups) {
        const D3DXVECTOR3 gt = Unit(g.tangent), gb = Unit(g.binormal);
        // A face without texture direction joins the first existing group, and a group still
        // without one accepts the next face, so such faces cause no copies.
        const bool untextured = D3DXVec3LengthSq(&f.tangent) == 0 || D3DXVec3LengthSq(&gt) == 0;
        if (untextured || (D3DXVec3Dot(&f.tangent, &gt) > m_tangentCreaseCos &&
                           D3DXVec3Dot(&f.binormal, &gb) > m_binormalCreaseCos)) {
          home = &g;
          break;
        }
      }
      if (!home) {
        std::uint32_t index = static_cast<std::uint32_t>(v);
        // The first group keeps the original slot, so old vertex numbers stay valid; later groups
        // append a copy whose remap entry names its source.
        if (!groups.empty()) {
          index = static_cast<std::uint32_t>(out.size());
          out.push_back(vertices[v]);
          remap.push_back(static_cast<std::uint32_t>(v));
        }
        groups.push_back({index, {0, 0, 0}, {0, 0, 0}});
        home = &groups.back();
      }
      home->tangent += f.tangent * f.weight;
      home->binormal += f.binormal * f.weight;
      newIndices[corner] = home->vertex;
    }
    // A vertex that no triangle uses has no group and keeps the tangent and binormal it came with.
    for (const Group& g : groups) {
      out[g.vertex].tangent = g.tangent;
      out[g.vertex].binormal = g.binormal;
    }
  }
  vertices.swap(out);
  indices.swap(newIndices);
  return true;
}

void MeshMender::OrthogonaliseFrames(std::vector<MenderVertex>& vertices) {
  for (MenderVertex& v : vertices) {
    const D3DXVECTOR3 n = Unit(v.normal);
    D3DXVECTOR3 t = Unit(v.tangent - n * D3DXVec3Dot(&n, &v.tangent));
    if (D3DXVec3LengthSq(&t) == 0) {
      // No texture direction: any tangent in the surface will do.
      const D3DXVECTOR3 axis = std::fabs(n.x) < 0.9f ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 1, 0);
      t = Unit(axis - n * D3DXVec3Dot(&n, &axis));
    }
    // The binormal keeps its own side instead of coming from a cross product, so mirrored texture
    // stays mirrored.
    D3DXVECTOR3 b = v.binormal - n * D3DXVec3Dot(&n, &v.binormal) - t * D3DXVec3Dot(&t, &v.binormal);
    b = Unit(b);
    if (D3DXVec3LengthSq(&b) == 0) D3DXVec3Cross(&b, &n, &t);
    v.tangent = t;
    v.binormal = b;
  }
}

}  // namespace platform
