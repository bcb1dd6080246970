/*
 * Appends simple solids and cards to a mesh the caller owns. Each shape works out positions,
 * normals and UVs, adds its own vertices and passes their indices to Quad or Tri, which pick the
 * winding from the normals. A wrong normal therefore turns a face away as well as lighting it
 * wrongly. Boxes and roof slopes are made of AddFace quads, while the other shapes write their
 * vertices directly. Since a mesh may already hold geometry, the round shapes and the rock offset
 * their indices by the vertex count found on entry.
 */
#include "Shapes.h"

#include <cmath>
#include <array>
#include <map>

#include "common/Noise.h"

namespace fbworld {

using fbgen::Cross;
using fbgen::Normalize;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Counter-clockwise seen from above: a yaw of 90 degrees turns +X into +Y.
Vec3 Yaw(Vec3 v, double yaw) {
  double c = std::cos(yaw), s = std::sin(yaw);
  return {v.x * c - v.y * s, v.x * s + v.y * c, v.z};
}

}  // namespace

void AddFace(MeshBuilder& mb, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n, double uvScale) {
  // The texture axes lie in the face: u runs along a-b and e2 is the in-plane direction square to
  // it. This needs a and b apart and n of unit length, square to the edge.
  Vec3 e1 = Normalize(b - a), e2 = Cross(n, e1);
  uint16_t idx[4];
  Vec3 pts[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    Vertex v;
    v.p = pts[i];
    v.n = n;
    v.u0 = fbgen::Dot(pts[i] - a, e1) / uvScale;
    // Negative because v grows downward in the texture. A wall 48 wide and 24 high at uvScale 24
    // spans u 0 to 2 and v 0 to -1.
    v.v0 = -fbgen::Dot(pts[i] - a, e2) / uvScale;
    v.u1 = v.u0;
    v.v1 = v.v0;
    idx[i] = mb.Add(v);
  }
  mb.Quad(idx[0], idx[1], idx[2], idx[3]);
}

void AddBox(MeshBuilder& mb, Vec3 c, Vec3 h, double yaw, double uvScale) {
  Vec3 X = Yaw({1, 0, 0}, yaw), Y = Yaw({0, 1, 0}, yaw), Z{0, 0, 1};
  auto P = [&](double sx, double sy, double sz) { return c + X * (sx * h.x) + Y * (sy * h.y) + Z * (sz * h.z); };
  // The four side faces start along their bottom edge, which makes e2 point up and keeps the
  // texture upright. Faces share no vertices, so edges stay hard: 24 vertices in all.
  AddFace(mb, P(1, -1, -1), P(1, 1, -1), P(1, 1, 1), P(1, -1, 1), X, uvScale);
  AddFace(mb, P(-1, 1, -1), P(-1, -1, -1), P(-1, -1, 1), P(-1, 1, 1), -X, uvScale);
  AddFace(mb, P(1, 1, -1), P(-1, 1, -1), P(-1, 1, 1), P(1, 1, 1), Y, uvScale);
  AddFace(mb, P(-1, -1, -1), P(1, -1, -1), P(1, -1, 1), P(-1, -1, 1), -Y, uvScale);
  AddFace(mb, P(-1, -1, 1), P(1, -1, 1), P(1, 1, 1), P(-1, 1, 1), Z, uvScale);
  AddFace(mb, P(-1, 1, -1), P(1, 1, -1), P(1, -1, -1), P(-1, -1, -1), -Z, uvScale);
}

void AddGableRoof(MeshBuilder& mb, Vec3 c, double hx, double hy, double rise, double yaw, double uvScale) {
  Vec3 X = Yaw({1, 0, 0}, yaw), Y = Yaw({0, 1, 0}, yaw), Z{0, 0, 1};
  double ox = hx + 1.5, oy = hy + 1.5;  // eaves overhang
  // The eaves lie at the height of c. The slopes reach out by the overhang, while the gable
  // triangles below use hx and hy to stay in the plane of the walls.
  Vec3 r0 = c + X * (-ox) + Z * rise, r1 = c + X * ox + Z * rise;
  Vec3 s0 = c + X * (-ox) + Y * (-oy), s1 = c + X * ox + Y * (-oy);
  Vec3 n0 = c + X * (-ox) + Y * oy, n1 = c + X * ox + Y * oy;
  AddFace(mb, s0, s1, r1, r0, Normalize(Cross(s1 - s0, r0 - s0)), uvScale);
  AddFace(mb, n1, n0, r0, r1, Normalize(Cross(n0 - n1, r1 - n1)), uvScale);
  // Gable ends are plaster-coloured wood: closed by triangles.
  for (int side = -1; side <= 1; side += 2) {
    Vec3 a = c + X * (side * hx) + Y * (-hy), b = c + X * (side * hx) + Y * hy, t = c + X * (side * hx) + Z * rise;
    Vertex va{a, X * side, 0, 0, 0, 0}, vb{b, X * side, 2 * hy / uvScale, 0, 0, 0},
        vt{t, X * side, hy / uvScale, -rise / uvScale, 0, 0};
    // The three Add calls may run in any order; each index still belongs to its own corner, and
    // Tri settles the winding.
    mb.Tri(mb.Add(va), mb.Add(vb), mb.Add(vt));
  }
}

void AddCylinder(MeshBuilder& mb, Vec3 base, double radius, double topRadius, double height, int segments,
                 double uvScale) {
  uint16_t first = static_cast<uint16_t>(mb.VertexCount());
  // Tilts the normal up as the wall narrows. Radius 3, top radius 1 and height 4 give 0.5, and (1,
  // 0.5) is square to the wall's direction (-2, 4). The height must not be zero.
  double slope = (radius - topRadius) / height;
  // One column more than there are segments: the last repeats the first position with the full u,
  // or the final quad would run the texture backwards. Eight segments make 18 vertices.
  for (int i = 0; i <= segments; ++i) {
    double a = 2 * kPi * i / segments;
    Vec3 dir{std::cos(a), std::sin(a), 0};
    Vec3 n = Normalize(dir + Vec3{0, 0, slope});
    for (int k = 0; k < 2; ++k) {
      Vertex v;
      v.p = base + dir * (k ? topRadius : radius) + Vec3{0, 0, k * height};
      v.n = n;
      v.u0 = 2 * kPi * radius * i / segments / uvScale;
      v.v0 = -k * height / uvScale;
      v.u1 = static_cast<double>(i) / segments;
      v.v1 = 1.0 - k;
      mb.Add(v);
    }
  }
  for (int i = 0; i < segments; ++i) {
    uint16_t a = static_cast<uint16_t>(first + i * 2);
    mb.Quad(a, static_cast<uint16_t>(a + 2), static_cast<uint16_t>(a + 3), static_cast<uint16_t>(a + 1));
  }
}

void AddTube(MeshBuilder& mb, Vec3 a, Vec3 b, double radius, int segments, bool inward, double uvScale) {
  Vec3 axis = Normalize(b - a);
  // The reference vector switches to +X for steep axes, because crossing a vertical axis with +Z
  // would give zero. The ends a and b must differ.
  Vec3 side = Normalize(Cross(axis, std::fabs(axis.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0}));
  Vec3 up = Cross(side, axis);
  double len = fbgen::Length(b - a);
  uint16_t first = static_cast<uint16_t>(mb.VertexCount());
  for (int i = 0; i <= segments; ++i) {
    double ang = 2 * kPi * i / segments;
    Vec3 dir = side * std::cos(ang) + up * std::sin(ang);
    for (int k = 0; k < 2; ++k) {
      Vertex v;
      v.p = (k ? b : a) + dir * radius;
      // Flipping the normal is all an inward tube needs, since Quad then winds the faces to be
      // seen from inside.
      v.n = inward ? -dir : dir;
      v.u0 = 2 * kPi * radius * i / segments / uvScale;
      v.v0 = k * len / uvScale;
      v.u1 = static_cast<double>(i) / segments;
      v.v1 = k;
      mb.Add(v);
    }
  }
  for (int i = 0; i < segments; ++i) {
    uint16_t s = static_cast<uint16_t>(first + i * 2);
    mb.Quad(s, static_cast<uint16_t>(s + 2), static_cast<uint16_t>(s + 3), static_cast<uint16_t>(s + 1));
  }
}

void AddRock(MeshBuilder& mb, Vec3 c, double r, double squash, uint64_t seed) {
  // Icosahedron subdivided twice, pushed out by 3-D noise.
  const double t = (1 + std::sqrt(5.0)) / 2;
  std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                         {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (auto& p : v) p = Normalize(p);
  for (int level = 0; level < 2; ++level) {
    // Remembers the midpoint of each edge under its sorted index pair, so the two triangles on an
    // edge share one vertex and its normal is smoothed across both. Two levels take the 12
    // vertices to 42 and then 162, and the 20 faces to 320.
    std::map<std::pair<int, int>, int> mid;
    auto M = [&](int a, int b) {
      auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      v.push_back(Normalize(v[a] + v[b]));
      return mid[key] = static_cast<int>(v.size() - 1);
    };
    std::vector<std::array<int, 3>> g;
    for (auto& tri : f) {
      int a = M(tri[0], tri[1]), b = M(tri[1], tri[2]), cc = M(tri[2], tri[0]);
      g.push_back({tri[0], a, cc});
      g.push_back({tri[1], b, a});
      g.push_back({tri[2], cc, b});
      g.push_back({a, b, cc});
    }
    f = g;
  }
  fbgen::Noise noise(seed);
  std::vector<Vec3> pos(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    Vec3 d = v[i];
    // The noise is sampled by direction and not by size, so one seed gives the same lumps at every
    // radius: broad ones from the first term, finer ones from the second.
    double k = 1 + 0.28 * noise.Gradient3(d.x * 1.3, d.y * 1.3, d.z * 1.3) + 0.08 * noise.Gradient3(d.x * 4, d.y * 4, d.z * 4);
    pos[i] = {d.x * r * k, d.y * r * k * 0.85, d.z * r * k * squash};
  }
  // Flat-ish facets read as stone: normals per face corner, averaged only within the vertex.
  std::vector<Vec3> normals(v.size());
  for (auto& tri : f) {
    Vec3 n = Cross(pos[tri[1]] - pos[tri[0]], pos[tri[2]] - pos[tri[0]]);
    Vec3 centroid = (pos[tri[0]] + pos[tri[1]] + pos[tri[2]]) * (1.0 / 3);
    // The rock is still centred on the origin here, so a normal pointing against the centroid
    // points inward. Left unnormalised, larger faces weigh more in the sum at each vertex.
    if (fbgen::Dot(n, centroid) < 0) n = -n;
    for (int k : tri) normals[k] = normals[k] + n;
  }
  uint16_t first = static_cast<uint16_t>(mb.VertexCount());
  double sink = r * squash * 0.4;  // a fifth of the height below the ground
  for (size_t i = 0; i < v.size(); ++i) {
    Vertex vx;
    vx.p = c + pos[i] - Vec3{0, 0, sink};
    vx.n = Normalize(normals[i]);
    // Mixing z into both coordinates keeps the texture from smearing into streaks on steep sides,
    // where x and y hardly change.
    vx.u0 = (pos[i].x + pos[i].z * 0.5) / 24.0;
    vx.v0 = (pos[i].y - pos[i].z * 0.5) / 24.0;
    vx.u1 = vx.u0;
    vx.v1 = vx.v0;
    mb.Add(vx);
  }
  for (auto& tri : f)
    mb.Tri(static_cast<uint16_t>(first + tri[0]), static_cast<uint16_t>(first + tri[1]), static_cast<uint16_t>(first + tri[2]));
}

void AddCard(MeshBuilder& mb, Vec3 c, Vec3 right, Vec3 up, double ua, double va, double ub, double vb,
             double swayBottom, double swayTop, Vec3 normalBend) {
  // Right along +X and up along +Z give a normal of +Y. The bend shifts the shading of the whole
  // card, but one of more than 1 against the plain normal would also flip the visible side.
  Vec3 n = Normalize(Normalize(Cross(up, right)) + normalBend);
  Vec3 corners[4] = {c - right - up, c + right - up, c + right + up, c - right + up};
  // Corners run from the bottom left, so vb belongs to the lower edge and va to the upper one.
  double us[4] = {ua, ub, ub, ua}, vs[4] = {vb, vb, va, va}, sw[4] = {swayBottom, swayBottom, swayTop, swayTop};
  uint16_t idx[4];
  for (int i = 0; i < 4; ++i) {
    Vertex v;
    v.p = corners[i];
    v.n = n;
    v.u0 = us[i];
    v.v0 = vs[i];
    v.u1 = 1;
    v.v1 = sw[i];
    idx[i] = mb.Add(v);
  }
  mb.Quad(idx[0], idx[1], idx[2], idx[3]);
}

}  // namespace fbworld
