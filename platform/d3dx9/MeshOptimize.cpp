#include "Platform/D3DX9Mesh.h"

#include "Platform/Errors.h"

#include <meshoptimizer.h>

#include <array>
#include <cstdint>
#include <map>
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
  // (corners may come rotated; equal triangles are told apart by taking them in turn).
  std::map<std::array<unsigned, 3>, std::vector<DWORD>> byCorners;
  auto key = [](const unsigned* t) {
    int first = t[0] <= t[1] && t[0] <= t[2] ? 0 : t[1] <= t[2] ? 1 : 2;
    return std::array<unsigned, 3>{t[first], t[(first + 1) % 3], t[(first + 2) % 3]};
  };
  for (UINT f = faceCount; f-- > 0;) byCorners[key(&in[f * 3])].push_back(f);
  for (UINT f = 0; f < faceCount; ++f) {
    auto found = byCorners.find(key(&out[f * 3]));
    if (found == byCorners.end() || found->second.empty()) return E_FAIL;
    faceRemap[f] = found->second.back();
    found->second.pop_back();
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
