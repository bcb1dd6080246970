#pragma once
// A two-bone arm for the skinning tests: a strip along x from 0 to 20, 3 wide, whose vertices
// up to x = 5 follow "Bone1" (at the origin), those from x = 15 "Bone2" (a child of Bone1 at
// x = 10) and those at x = 10 both by half. Vertices have 40 bytes as loaded (position, normal,
// two texture sets). "Other" is a square of the same format at x = -20..-14 that nothing skins,
// so it shares the arm's pooled vertex buffer until the skin moves the arm to its own.

#include "SceneFixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace scenetest {

struct SkinnedVertex {
  float x, y, z;
  float weights[3];
  std::uint8_t bones[4];
  float nx, ny, nz;
  float u0, v0, u1, v1;
};
static_assert(sizeof(SkinnedVertex) == 56);

constexpr DWORD kSkinnedFVF = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX2;
constexpr std::uint32_t kDrawnStride = 40;
constexpr float kArmHalfWidth = 1.5f;

inline ScenePack::Mesh* AddSkinnedMesh(ScenePack::GeomObject* g, const std::string& material,
                                       const std::vector<SkinnedVertex>& vertices, const std::vector<uint16_t>& indices,
                                       const std::vector<std::pair<std::string, int>>& bones) {
  if (g->meshframe_size() == 0) g->add_meshframe()->set_time(0);
  auto* m = g->mutable_meshframe(0)->add_mesh();
  m->set_materialname(material);
  m->set_vertexformat(kSkinnedFVF);
  m->set_numvertices(static_cast<int>(vertices.size()));
  m->set_vertices(Bytes(vertices.data(), vertices.size() * sizeof(SkinnedVertex)));
  m->set_numindices(static_cast<int>(indices.size()));
  m->set_indices(Bytes(indices.data(), indices.size() * 2));
  for (const auto& [name, index] : bones) {
    auto* b = m->add_bone();
    b->set_name(name);
    b->set_index(index);
  }
  return m;
}

// Columns x = 0, 5, 10, 15, 20, two vertices each (y = -1.5, +1.5).
inline std::vector<SkinnedVertex> ArmVertices() {
  std::vector<SkinnedVertex> v;
  for (int c = 0; c < 5; ++c) {
    const float x = 5.0f * c;
    for (int r = 0; r < 2; ++r) {
      SkinnedVertex s{};
      s.x = x, s.y = r ? kArmHalfWidth : -kArmHalfWidth, s.z = 0;
      s.nz = 1;
      s.u0 = x / 20, s.v0 = float(r), s.u1 = 0.25f * c, s.v1 = 1.0f - r;
      if (c < 2) {
        s.weights[0] = 1, s.bones[0] = 0, s.bones[1] = s.bones[2] = s.bones[3] = 255;
      } else if (c == 2) {
        s.weights[0] = 0.5f, s.weights[1] = 0.5f, s.bones[0] = 0, s.bones[1] = 1, s.bones[2] = s.bones[3] = 255;
      } else {
        s.weights[0] = 1, s.bones[0] = 1, s.bones[1] = s.bones[2] = s.bones[3] = 255;
      }
      v.push_back(s);
    }
  }
  return v;
}

inline std::vector<uint16_t> StripIndices(int columns) {
  std::vector<uint16_t> i;
  for (int c = 0; c + 1 < columns; ++c) {
    const auto a = uint16_t(2 * c);
    i.insert(i.end(), {a, uint16_t(a + 2), uint16_t(a + 1), uint16_t(a + 1), uint16_t(a + 2), uint16_t(a + 3)});
  }
  return i;
}

inline ScenePack::Scene ArmScene(const std::string& material) {
  ScenePack::Scene s;
  AddGeom(s, "Bone1", "", Translation(0, 0, 0));
  AddGeom(s, "Bone2", "Bone1", Translation(10, 0, 0));
  auto* arm = s.add_geomobject();
  arm->mutable_object()->set_name("Arm");
  SetMatrix(arm->mutable_object(), Translation(0, 0, 0));
  AddSkinnedMesh(arm, material, ArmVertices(), StripIndices(5), {{"Bone1", 0}, {"Bone2", 1}});

  std::vector<SkinnedVertex> square;
  for (int k = 0; k < 4; ++k) {
    SkinnedVertex s{};
    s.x = k & 1 ? -14.0f : -20.0f, s.y = k & 2 ? 3.0f : -3.0f, s.nz = 1;
    s.weights[0] = 1, s.bones[0] = 0, s.bones[1] = s.bones[2] = s.bones[3] = 255;
    s.u0 = s.u1 = float(k & 1), s.v0 = s.v1 = float(k >> 1);
    square.push_back(s);
  }
  auto* other = s.add_geomobject();
  other->mutable_object()->set_name("Other");
  SetMatrix(other->mutable_object(), Translation(0, 0, 0));
  AddSkinnedMesh(other, material, square, StripIndices(2), {});
  return s;
}

// The drawn position of vertex v of a buffer copy: 40 bytes a vertex as loaded, 48 once the
// skin draws the arm from its own buffer.
constexpr std::uint32_t kSkinnedStride = 48;
inline D3DXVECTOR3 DrawnPosition(const std::uint8_t* data, std::size_t v, std::uint32_t stride = kSkinnedStride) {
  D3DXVECTOR3 p;
  std::memcpy(&p, data + v * stride, 12);
  return p;
}

}  // namespace scenetest
