#pragma once
// Source meshes for the CPU clipper in the buffer pools of a recording device, with vertices of
// any fixed-function format whose parts are linear in the position, packed here independently
// of the engine's layout code; and a camera whose frustum is a plain box.

#include "../d3dapp/RecordingDevice.h"
#include "D3DApplication/BufferManager.h"
#include "Platform/D3D9.h"
#include "Scene/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace cliptest {

// Every part of a vertex as a linear function of its position, so a point on an edge carries
// the parts of its own position.
struct LinearVertex {
  static D3DXVECTOR3 Normal(const D3DXVECTOR3& p) { return D3DXVECTOR3(0.5f * p.x, 0.25f * p.y, p.z + 1); }
  // B, G, R, A from x, y, z; the positions stay within +-30 so nothing saturates.
  static float Colour(const D3DXVECTOR3& p, int channel, int which) {
    const float sign = which == 0 ? 1.0f : -1.0f;
    switch (channel) {
      case 0: return 128 + sign * 4 * p.x;
      case 1: return 128 - sign * 3 * p.y;
      case 2: return 128 + 2 * p.z;
      default: return 255.0f - which * 50;
    }
  }
  static float Tex(const D3DXVECTOR3& p, int set, int k) { return p.x * (set + 1) + p.y * (k + 1) - p.z * 0.5f + set; }
};

struct FormatParts {
  std::uint32_t normal = 0, diffuse = 0, specular = 0, stride = 12;
  std::uint32_t texOffset[8]{}, texFloats[8]{}, sets = 0;
  bool hasNormal, hasDiffuse, hasSpecular;
  explicit FormatParts(DWORD fvf) {
    hasNormal = fvf & D3DFVF_NORMAL, hasDiffuse = fvf & D3DFVF_DIFFUSE, hasSpecular = fvf & D3DFVF_SPECULAR;
    if (hasNormal) normal = stride, stride += 12;
    if (hasDiffuse) diffuse = stride, stride += 4;
    if (hasSpecular) specular = stride, stride += 4;
    sets = (fvf >> 8) & 15;
    for (std::uint32_t s = 0; s < sets; ++s) {
      const std::uint32_t code = (fvf >> (16 + 2 * s)) & 3;
      texFloats[s] = code == 0 ? 2 : code == 1 ? 3 : code == 2 ? 4 : 1;
      texOffset[s] = stride;
      stride += 4 * texFloats[s];
    }
  }
};

inline void WriteLinearVertex(const FormatParts& f, const D3DXVECTOR3& p, std::uint8_t* out) {
  std::memcpy(out, &p, 12);
  if (f.hasNormal) {
    const D3DXVECTOR3 n = LinearVertex::Normal(p);
    std::memcpy(out + f.normal, &n, 12);
  }
  for (int which = 0; which < 2; ++which) {
    if (!(which == 0 ? f.hasDiffuse : f.hasSpecular)) continue;
    for (int c = 0; c < 4; ++c)
      out[(which == 0 ? f.diffuse : f.specular) + c] =
          static_cast<std::uint8_t>(LinearVertex::Colour(p, c, which) + 0.5f);
  }
  for (std::uint32_t s = 0; s < f.sets; ++s)
    for (std::uint32_t k = 0; k < f.texFloats[s]; ++k) {
      const float t = LinearVertex::Tex(p, static_cast<int>(s), static_cast<int>(k));
      std::memcpy(out + f.texOffset[s] + 4 * k, &t, 4);
    }
}

// The largest differences between a vertex's parts and those of its position: of the floats,
// and of the colours in units.
struct LinearErrors {
  float floats = 0, colours = 0;
};
inline LinearErrors LinearError(const FormatParts& f, const std::uint8_t* v) {
  D3DXVECTOR3 p;
  std::memcpy(&p, v, 12);
  LinearErrors e;
  auto note = [](float& worst, float a, float b) { worst = std::max(worst, std::abs(a - b)); };
  if (f.hasNormal) {
    D3DXVECTOR3 n;
    std::memcpy(&n, v + f.normal, 12);
    const D3DXVECTOR3 x = LinearVertex::Normal(p);
    note(e.floats, n.x, x.x), note(e.floats, n.y, x.y), note(e.floats, n.z, x.z);
  }
  for (int which = 0; which < 2; ++which) {
    if (!(which == 0 ? f.hasDiffuse : f.hasSpecular)) continue;
    for (int c = 0; c < 4; ++c)
      note(e.colours, v[(which == 0 ? f.diffuse : f.specular) + c], LinearVertex::Colour(p, c, which));
  }
  for (std::uint32_t s = 0; s < f.sets; ++s)
    for (std::uint32_t k = 0; k < f.texFloats[s]; ++k) {
      float t;
      std::memcpy(&t, v + f.texOffset[s] + 4 * k, 4);
      note(e.floats, t, LinearVertex::Tex(p, static_cast<int>(s), static_cast<int>(k)));
    }
  return e;
}

struct ClipperFixture : RecordingDevice {
  void TearDown() override {
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    RecordingDevice::TearDown();
  }
  // Pooled source buffers for the positions in the format, parts linear in the position.
  void MakeSource(const std::vector<D3DXVECTOR3>& positions, const std::vector<std::uint16_t>& indices,
                  DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1) {
    const FormatParts f(fvf);
    vertices = CVertexBufferManager::Instance()->CreateBuffer(
        static_cast<std::uint32_t>(positions.size() * f.stride), fvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
        "Source");
    auto* v = static_cast<std::uint8_t*>(vertices->Lock(true));
    for (size_t i = 0; i < positions.size(); ++i) WriteLinearVertex(f, positions[i], v + i * f.stride);
    indexBuffer = CIndexBufferManager::Instance()->CreateBuffer(static_cast<std::uint32_t>(indices.size() * 2),
                                                                D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                                false, "Source");
    if (!indices.empty()) std::memcpy(indexBuffer->Lock(true), indices.data(), indices.size() * 2);
  }
  // A camera whose frustum is the box -10 <= x, y <= 10, 0 <= z <= 10 with identity world.
  static void BoxCamera(Camera& camera) {
    D3DXMatrixIdentity(&camera.m_view);
    D3DXMatrixIdentity(&camera.m_projection);
    camera.m_projection._44 = 10;
  }

  std::shared_ptr<CManagedVertexBuffer> vertices;
  std::shared_ptr<CManagedIndexBuffer> indexBuffer;
};

}  // namespace cliptest
