// Vertex-cache ordering of triangles and vertices: the remaps are permutations that keep every
// triangle and make the cache work better.

#include "Platform/D3DX9Mesh.h"
#include "Platform/Errors.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <vector>

namespace {

using Triangle = std::array<unsigned, 3>;

// A grid of n x n quads, its triangles shuffled, and one vertex no triangle uses.
struct Grid {
  unsigned vertexCount;
  std::vector<unsigned> indices;
  explicit Grid(unsigned n) : vertexCount((n + 1) * (n + 1) + 1) {
    std::vector<Triangle> tris;
    for (unsigned y = 0; y < n; ++y)
      for (unsigned x = 0; x < n; ++x) {
        unsigned a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
        tris.push_back({a, b, c});
        tris.push_back({b, d, c});
      }
    std::shuffle(tris.begin(), tris.end(), std::mt19937(7));
    for (const Triangle& t : tris) indices.insert(indices.end(), t.begin(), t.end());
  }
  unsigned faces() const { return static_cast<unsigned>(indices.size() / 3); }
  template <typename T> std::vector<T> As() const { return std::vector<T>(indices.begin(), indices.end()); }
};

// A triangle with its corners rotated so the smallest comes first: equal for the same face.
Triangle Canonical(Triangle t) {
  std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  return t;
}

bool IsPermutation(const std::vector<DWORD>& remap) {
  std::vector<DWORD> sorted = remap;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i] != i) return false;
  return true;
}

float Acmr(const std::vector<unsigned>& indices, unsigned vertexCount) {
  return meshopt_analyzeVertexCache(indices.data(), indices.size(), vertexCount, 16, 0, 0).acmr;
}

TEST(D3DXOptimize, FacesAndVerticesArePermutationsThatKeepEveryTriangle) {
  Grid grid(12);
  for (BOOL wide : {FALSE, TRUE}) {
    std::vector<std::uint16_t> narrowIndices = grid.As<std::uint16_t>();
    std::vector<std::uint32_t> wideIndices = grid.As<std::uint32_t>();
    const void* indices = wide ? static_cast<const void*>(wideIndices.data()) : narrowIndices.data();

    std::vector<DWORD> faceRemap(grid.faces());
    ASSERT_EQ(D3DXOptimizeFaces(indices, grid.faces(), grid.vertexCount, wide, faceRemap.data()), D3D_OK);
    ASSERT_TRUE(IsPermutation(faceRemap));
    std::vector<unsigned> reordered;
    for (DWORD f : faceRemap) reordered.insert(reordered.end(), &grid.indices[f * 3], &grid.indices[f * 3 + 3]);
    EXPECT_LT(Acmr(reordered, grid.vertexCount), Acmr(grid.indices, grid.vertexCount) * 0.8f);

    std::vector<DWORD> vertexRemap(grid.vertexCount);
    ASSERT_EQ(D3DXOptimizeVertices(reordered.data(), grid.faces(), grid.vertexCount, TRUE, vertexRemap.data()), D3D_OK);
    ASSERT_TRUE(IsPermutation(vertexRemap));
    EXPECT_EQ(vertexRemap.back(), grid.vertexCount - 1);  // the unused vertex goes last
    // Vertices come in order of first use.
    EXPECT_EQ(vertexRemap[reordered[0]], 0u);
    // Renaming every index through the remap keeps the same set of faces, up to the renaming.
    std::vector<DWORD> inverse(grid.vertexCount);
    for (unsigned v = 0; v < grid.vertexCount; ++v) inverse[vertexRemap[v]] = v;
    std::vector<Triangle> before, after;
    for (unsigned f = 0; f < grid.faces(); ++f) {
      before.push_back(Canonical({grid.indices[f * 3], grid.indices[f * 3 + 1], grid.indices[f * 3 + 2]}));
      Triangle renamed{vertexRemap[reordered[f * 3]], vertexRemap[reordered[f * 3 + 1]], vertexRemap[reordered[f * 3 + 2]]};
      after.push_back(Canonical({inverse[renamed[0]], inverse[renamed[1]], inverse[renamed[2]]}));
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
  }
}

TEST(D3DXOptimize, RepeatedTrianglesEachKeepAPlace) {
  std::vector<std::uint16_t> indices = {0, 1, 2, 0, 1, 2, 1, 2, 0, 2, 3, 0};
  std::vector<DWORD> remap(4);
  ASSERT_EQ(D3DXOptimizeFaces(indices.data(), 4, 4, FALSE, remap.data()), D3D_OK);
  EXPECT_TRUE(IsPermutation(remap));
}

// The order the optimiser gives, each of its triangles matched to the first unused old one with
// the same corners in the same turn: the remap D3DXOptimizeFaces promises, found the slow way.
std::vector<DWORD> SlowFaceRemap(const std::vector<unsigned>& indices, unsigned vertexCount) {
  std::vector<unsigned> out(indices.size());
  meshopt_optimizeVertexCache(out.data(), indices.data(), indices.size(), vertexCount);
  const size_t faces = indices.size() / 3;
  std::vector<bool> used(faces);
  std::vector<DWORD> remap;
  for (size_t f = 0; f < faces; ++f) {
    Triangle wanted = Canonical({out[f * 3], out[f * 3 + 1], out[f * 3 + 2]});
    for (size_t old = 0; old < faces; ++old)
      if (!used[old] && Canonical({indices[old * 3], indices[old * 3 + 1], indices[old * 3 + 2]}) == wanted) {
        used[old] = true;
        remap.push_back(static_cast<DWORD>(old));
        break;
      }
  }
  return remap;
}

TEST(D3DXOptimize, FaceRemapOfALargeMeshMatchesTheSlowSearch) {
  // A grid of 5,000 triangles with repeats of every seventh one (half of them rotated) and a few
  // degenerate ones.
  Grid grid(50);
  const unsigned faces = grid.faces();
  for (unsigned f = 0; f < faces; f += 7) {
    const unsigned* t = &grid.indices[f * 3];
    Triangle repeat = f % 2 ? Triangle{t[1], t[2], t[0]} : Triangle{t[0], t[1], t[2]};
    grid.indices.insert(grid.indices.begin() + (f * 13 % faces) * 3, repeat.begin(), repeat.end());
  }
  for (unsigned v : {5u, 900u, 2000u}) {
    Triangle a{v, v, v + 1}, b{v + 1, v, v};
    grid.indices.insert(grid.indices.begin() + v * 3, a.begin(), a.end());
    grid.indices.insert(grid.indices.end(), b.begin(), b.end());
  }
  std::vector<std::uint16_t> narrow = grid.As<std::uint16_t>();
  std::vector<DWORD> remap(grid.faces());
  ASSERT_EQ(D3DXOptimizeFaces(narrow.data(), grid.faces(), grid.vertexCount, FALSE, remap.data()), D3D_OK);
  EXPECT_EQ(remap, SlowFaceRemap(grid.indices, grid.vertexCount));
}

TEST(D3DXOptimize, RefusesIndicesPastTheVerticesAndNullPointers) {
  std::vector<std::uint16_t> indices = {0, 1, 5};
  DWORD remap[6];
  EXPECT_EQ(D3DXOptimizeFaces(indices.data(), 1, 5, FALSE, remap), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeVertices(indices.data(), 1, 5, FALSE, remap), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeFaces(nullptr, 1, 6, FALSE, remap), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeVertices(indices.data(), 1, 6, FALSE, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
