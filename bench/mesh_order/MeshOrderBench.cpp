// Orders the static meshes of Fellbrook.SSS for the vertex cache as the scene's loader does
// (D3DXOptimizeFaces, the indices rewritten, D3DXOptimizeVertices), beside the earlier face lookup
// through a map of corners kept here as the reference. Prints both and their ratio last.
// Usage: mesh_order [scene file]

#include "Platform/D3DX9Mesh.h"
#include "Platform/Errors.h"
#include "Scene/SceneFileParser.h"

#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <meshoptimizer.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

struct StaticMesh {
  UINT faces, vertices;
  std::vector<std::uint16_t> indices;
};

// Meshes of objects with one mesh frame and no blend data: the ones the loader reorders.
std::vector<StaticMesh> StaticMeshes(const ScenePack::Scene& scene) {
  std::vector<StaticMesh> meshes;
  for (const auto& g : scene.geomobject()) {
    if (g.meshframe_size() != 1) continue;
    for (const auto& m : g.meshframe(0).mesh()) {
      if (m.vertexformat() & 0x100C) continue;
      StaticMesh s{static_cast<UINT>(m.numindices() / 3), static_cast<UINT>(m.numvertices()), {}};
      s.indices.resize(m.indices().size() / 2);
      std::memcpy(s.indices.data(), m.indices().data(), s.indices.size() * 2);
      s.faces = std::min<UINT>(s.faces, static_cast<UINT>(s.indices.size() / 3));
      if (s.faces) meshes.push_back(std::move(s));
    }
  }
  return meshes;
}

// The earlier D3DXOptimizeFaces: the optimiser's triangles found again through a map keyed by
// the rotated corners, equal triangles taken in their old order.
HRESULT MapFaceRemap(const StaticMesh& mesh, DWORD* faceRemap) {
  std::vector<unsigned> in(mesh.indices.begin(), mesh.indices.begin() + mesh.faces * 3), out(in.size());
  meshopt_optimizeVertexCache(out.data(), in.data(), in.size(), mesh.vertices);
  std::map<std::array<unsigned, 3>, std::vector<DWORD>> byCorners;
  auto key = [](const unsigned* t) {
    int first = t[0] <= t[1] && t[0] <= t[2] ? 0 : t[1] <= t[2] ? 1 : 2;
    return std::array<unsigned, 3>{t[first], t[(first + 1) % 3], t[(first + 2) % 3]};
  };
  for (UINT f = mesh.faces; f-- > 0;) byCorners[key(&in[f * 3])].push_back(f);
  for (UINT f = 0; f < mesh.faces; ++f) {
    auto found = byCorners.find(key(&out[f * 3]));
    if (found == byCorners.end() || found->second.empty()) return E_FAIL;
    faceRemap[f] = found->second.back();
    found->second.pop_back();
  }
  return D3D_OK;
}

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The fastest of a few runs of f over every mesh, each mesh's face remap left in remaps.
template <typename F> double Time(const std::vector<StaticMesh>& meshes, std::vector<std::vector<DWORD>>& remaps, F f) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < meshes.size(); ++i) f(meshes[i], remaps[i]);
    best = std::min(best, Milliseconds(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : FELLBROOK_SCENE_FILE;
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  google::protobuf::io::FileInputStream input(fd);
  input.SetCloseOnDelete(true);
  ScenePack::Scene scene;
  if (!ScenePack::ParseSceneFileStream(input, scene)) {
    std::fprintf(stderr, "%s is not a complete scene file\n", path);
    return 1;
  }
  const std::vector<StaticMesh> meshes = StaticMeshes(scene);
  size_t faces = 0, largest = 0;
  for (const StaticMesh& m : meshes) {
    faces += m.faces;
    largest = std::max<size_t>(largest, m.faces);
  }

  std::vector<std::vector<DWORD>> oldRemaps(meshes.size()), newRemaps(meshes.size());
  for (size_t i = 0; i < meshes.size(); ++i) oldRemaps[i].resize(meshes[i].faces), newRemaps[i].resize(meshes[i].faces);
  bool failed = false;
  double reference = Time(meshes, oldRemaps, [&](const StaticMesh& m, std::vector<DWORD>& r) {
    failed |= FAILED(MapFaceRemap(m, r.data()));
  });
  // The floor: the optimiser with no lookup at all.
  std::vector<std::vector<DWORD>> scratch = newRemaps;
  double optimiser = Time(meshes, scratch, [&](const StaticMesh& m, std::vector<DWORD>& r) {
    std::vector<unsigned> in(m.indices.begin(), m.indices.begin() + m.faces * 3), out(in.size());
    meshopt_optimizeVertexCache(out.data(), in.data(), in.size(), m.vertices);
    r[0] = out[0];  // kept, so the call is not dropped
  });
  double layer = Time(meshes, newRemaps, [&](const StaticMesh& m, std::vector<DWORD>& r) {
    failed |= FAILED(D3DXOptimizeFaces(m.indices.data(), m.faces, m.vertices, FALSE, r.data()));
  });
  // The rest of the loader's ordering, for the whole figure: indices rewritten, then vertices.
  std::vector<std::vector<DWORD>> vertexRemaps(meshes.size());
  for (size_t i = 0; i < meshes.size(); ++i) vertexRemaps[i].resize(meshes[i].vertices);
  std::vector<std::vector<std::uint16_t>> reordered(meshes.size());
  for (size_t i = 0; i < meshes.size(); ++i)
    for (DWORD f : newRemaps[i]) reordered[i].insert(reordered[i].end(), &meshes[i].indices[f * 3], &meshes[i].indices[f * 3 + 3]);
  double vertices = Time(meshes, vertexRemaps, [&](const StaticMesh& m, std::vector<DWORD>& r) {
    failed |= FAILED(D3DXOptimizeVertices(reordered[&m - meshes.data()].data(), m.faces, m.vertices, FALSE, r.data()));
  });

  std::printf("static meshes:            %zu, %zu triangles (largest %zu)\n", meshes.size(), faces, largest);
  std::printf("faces, map lookup:        %8.2f ms\n", reference);
  std::printf("faces, D3DXOptimizeFaces: %8.2f ms\n", layer);
  std::printf("the optimiser alone:      %8.2f ms\n", optimiser);
  std::printf("vertices:                 %8.2f ms\n", vertices);
  std::printf("same face order:          %s\n", oldRemaps == newRemaps ? "yes" : "NO");
  if (failed) std::printf("an ordering FAILED\n");
  std::printf("ratio %.3f\n", layer / reference);
  return failed || oldRemaps != newRemaps ? 1 : 0;
}
