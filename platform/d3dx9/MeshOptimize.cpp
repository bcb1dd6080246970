#include "Platform/D3DX9Mesh.h"

#include "Platform/Errors.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

// The indices widened to 32 bits; false when one is not below vertexCount.
bool ReadIndices(LPCVOID indices, UINT faceCount, UINT vertexCount, BOOL indices32, std::vector<unsigned>* out) {
  out->resize(static_cast<size_t>(faceCount) * 3);
  for (size_t i = 0; i < out->size(); ++i) {
    unsigned v = indices32 ? static_cast<const std::uint32_t*>(indices)[i] : static_cast<const std::uint16_t*>(indices)[i];
    if (v >= vertexCount) return false;
    (*out)[i] = v;
  }
  return true;
}

}  // namespace

HRESULT D3DXOptimizeFaces(LPCVOID indices, UINT faceCount, UINT vertexCount, BOOL indices32, DWORD* faceRemap) {
  std::vector<unsigned> in;
  if (!indices || !faceRemap || !ReadIndices(indices, faceCount, vertexCount, indices32, &in)) return D3DERR_INVALIDCALL;
  std::vector<unsigned> out(in.size());
  meshopt_optimizeVertexCache(out.data(), in.data(), in.size(), vertexCount);
  // The optimiser hands back triangles, not their numbers: find each one among the old ones
  // (corners may come rotated; equal triangles are told apart by taking them in old order).
  // Flat arrays: the old triangles grouped by their smallest corner, each group sorted by the
  // other two corners and then by number, so equal triangles are one run, oldest first.
  auto key = [](const unsigned* t) {
    int first = t[0] <= t[1] && t[0] <= t[2] ? 0 : t[1] <= t[2] ? 1 : 2;
    return std::array<unsigned, 3>{t[first], t[(first + 1) % 3], t[(first + 2) % 3]};
  };
  std::vector<std::array<unsigned, 3>> keys(faceCount);
  std::vector<UINT> groupStart(static_cast<size_t>(vertexCount) + 1, 0);
  for (UINT f = 0; f < faceCount; ++f) {
    keys[f] = key(&in[f * 3]);
    ++groupStart[keys[f][0] + 1];
  }
  for (UINT v = 0; v < vertexCount; ++v) groupStart[v + 1] += groupStart[v];
  std::vector<UINT> byCorners(faceCount);
  {
    std::vector<UINT> next(groupStart.begin(), groupStart.end() - 1);
    for (UINT f = 0; f < faceCount; ++f) byCorners[next[keys[f][0]]++] = f;
  }
  auto before = [&](UINT a, UINT b) { return std::tie(keys[a][1], keys[a][2], a) < std::tie(keys[b][1], keys[b][2], b); };
  for (UINT v = 0; v < vertexCount; ++v)
    if (groupStart[v + 1] - groupStart[v] > 1)
      std::sort(byCorners.begin() + groupStart[v], byCorners.begin() + groupStart[v + 1], before);
  std::vector<UINT> taken(faceCount, 0);  // at a run's first place: how many of the run are given out
  for (UINT f = 0; f < faceCount; ++f) {
    const std::array<unsigned, 3> k = key(&out[f * 3]);
    auto first = byCorners.begin() + groupStart[k[0]], last = byCorners.begin() + groupStart[k[0] + 1];
    auto run = std::lower_bound(first, last, k, [&](UINT a, const std::array<unsigned, 3>& b) {
      return std::tie(keys[a][1], keys[a][2]) < std::tie(b[1], b[2]);
    });
    if (run == last) return E_FAIL;
    UINT& given = taken[run - byCorners.begin()];
    auto place = run + given;
    if (place == last || keys[*place] != k) return E_FAIL;
    faceRemap[f] = *place;
    ++given;
  }
  return D3D_OK;
}

HRESULT D3DXOptimizeVertices(LPCVOID indices, UINT faceCount, UINT vertexCount, BOOL indices32, DWORD* vertexRemap) {
  std::vector<unsigned> in;
  if (!indices || !vertexRemap || !ReadIndices(indices, faceCount, vertexCount, indices32, &in)) return D3DERR_INVALIDCALL;
  std::vector<unsigned> remap(vertexCount);
  size_t used = meshopt_optimizeVertexFetchRemap(remap.data(), in.data(), in.size(), vertexCount);
  // The optimiser marks unused vertices with ~0; they go after the used ones so that every
  // vertex keeps a place.
  DWORD next = static_cast<DWORD>(used);
  for (UINT v = 0; v < vertexCount; ++v) vertexRemap[v] = remap[v] == ~0u ? next++ : remap[v];
  return D3D_OK;
}
