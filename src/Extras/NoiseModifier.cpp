/*
 * Displaces mesh vertices by noise, working from a copy of their first positions instead of from
 * what the last frame left in the buffer. Build captures those positions once and derives the rest
 * records from them; Apply builds on demand, advances the noise time and writes rest position plus
 * displacement back. The setters only store values, and some of them clear m_bBuilt so that the
 * next Apply rebuilds the records. NoiseDisplacePoint does the same kind of displacement for a
 * single point and keeps no state.
 */
#include "Extras/NoiseModifier.h"

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/NoiseMotion.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

// The second half repeats the first, so a sum of two values below 256 can index the table without
// wrapping.
void PerlinNoise::InitPermutation() {
  for (int i = 0; i < 256; ++i) s_permutation[i] = s_permutation[i + 256] = s_reference[i];
}

// No axis samples its own coordinate: two points that differ only in x get the same push along x.
D3DXVECTOR3 NoiseDisplacePoint(const D3DXVECTOR3& p, const NoiseDisplaceParams& params, float time) {
  const float s = params.scale, u = time * params.timeFactor;
  return D3DXVECTOR3(p.x + params.strength.x * PerlinNoise(s * p.y, s * p.z, u),
                     p.y + params.strength.y * PerlinNoise(s * p.x, s * p.z, u),
                     p.z + params.strength.z * PerlinNoise(s * p.x, s * p.y, u));
}

namespace {

// Vertices of the mesh's CPU copy that the copy really holds.
std::uint32_t VertexCount(const Mesh& mesh) {
  // The smaller of the declared count and what fits the buffer wins: 1000 bytes at 32 a vertex
  // hold 31, even if the mesh declares 40.
  if (!mesh.m_pVertexBuffer || mesh.m_nVertexSize < sizeof(D3DXVECTOR3)) return 0;
  return std::min(mesh.m_nVertexCount, mesh.m_pVertexBuffer->GetSize() / mesh.m_nVertexSize);
}

}  // namespace

void MaxNoiseModifier::SetParameters(float scale, float frequency, float phase, const D3DXVECTOR3& strength,
                                     bool falloff) {
  // Compared before the new values are stored, otherwise a change could not be seen.
  if (phase != m_phase || falloff != m_bFalloff) m_bBuilt = false;
  m_scale = scale;
  m_frequency = frequency;
  m_phase = phase;
  m_strength = strength;
  m_bFalloff = falloff;
}

void MaxNoiseModifier::SetPhase(float phase) {
  m_phase = phase;
  m_bBuilt = false;
}

void MaxNoiseModifier::SetFalloff(bool falloff) {
  m_bFalloff = falloff;
  m_bBuilt = false;
}

void MaxNoiseModifier::SetDrift(const D3DXVECTOR3& direction, float speed) {
  m_driftDirection = direction;
  m_driftSpeed = speed;
}

void MaxNoiseModifier::SetDistanceFade(bool enabled, float start, float end) {
  m_bDistanceFade = enabled;
  m_fadeStart = start;
  m_fadeEnd = end;
}

void MaxNoiseModifier::Build(GeomObject& object) {
  if (m_pObject && m_pObject != &object) {
    // Its captured positions are another object's: applied here they would tear this one apart.
    if (!m_bRefusalLogged)
      CLog::Print(GetMainLog(), "MaxNoiseModifier: keeps to object %s, %s left alone\n", m_objectName.c_str(),
                  object.m_name.c_str());
    m_bRefusalLogged = true;
    return;
  }
  if (!m_pObject) m_objectName = object.m_name;
  m_pObject = &object;
  m_bBuilt = true;
  // The records are rebuilt whole, while m_captured is filled once and gets an entry even for a
  // mesh without a buffer, so both stay indexed like m_meshes.
  m_rest.clear();
  const bool capture = m_captured.empty();
  for (const auto& pMesh : object.m_meshes) {
    m_rest.emplace_back();
    if (!capture) continue;
    std::vector<D3DXVECTOR3> positions;
    if (pMesh && pMesh->m_pVertexBuffer) {
      pMesh->SetVertexUsage(pMesh->GetVertexUsage() | D3DUSAGE_DYNAMIC);
      const auto* data = static_cast<const std::uint8_t*>(pMesh->m_pVertexBuffer->Lock(false));
      positions.resize(VertexCount(*pMesh));
      for (std::size_t v = 0; v < positions.size(); ++v)
        std::memcpy(&positions[v], data + v * pMesh->m_nVertexSize, sizeof(D3DXVECTOR3));
    }
    m_captured.push_back(std::move(positions));
  }
  // Always from the captured positions, so a displacement never becomes part of the rest shape.
  for (std::size_t i = 0; i < m_rest.size() && i < m_captured.size(); ++i) {
    float largest = -FLT_MAX;
    for (const D3DXVECTOR3& p : m_captured[i]) {
      RestVertex r{p.x, p.y, p.z, 0, 0};
      if (m_bFalloff) {
        r.distance = D3DXVec3Length(&p);
        largest = std::max(largest, r.distance);
      }
      m_rest[i].push_back(r);
    }
    // The weight needs the mesh's largest distance, hence the second pass: a vertex at 5 where the
    // farthest lies at 10 gets 0.25.
    if (!m_bFalloff) continue;
    // All at the origin: nothing to weigh by, nothing moves.
    for (RestVertex& r : m_rest[i]) r.weight = largest > 0 ? (r.distance / largest) * (r.distance / largest) : 0.0f;
  }
}

void MaxNoiseModifier::Apply(Object& object) {
  if (object.GetType() != Object::TYPE_GEOM) return;
  auto& geom = static_cast<GeomObject&>(object);
  if (!m_bBuilt || m_pObject != &geom) Build(geom);
  if (m_pObject != &geom) return;

  const float now = static_cast<float>(m_clock.GetTime());
  if (std::fabs(double(m_lastTime) - double(now)) < 1.1920928955078125e-7) return;
  // Summing frame by frame lets a new frequency change the pace from now on without a jump: after
  // 10 seconds at 1, a change to 2 goes on from 10, not from 20.
  m_accumulatedTime += static_cast<float>(m_clock.GetFrameTime()) * m_frequency;
  m_lastTime = now;

  float fade = 1;
  if (m_bDistanceFade) {
    if (!CurrentCamera) return;
    const D3DXVECTOR3 d = *object.GetPosition() - *CurrentCamera->GetPosition();
    const float distance = D3DXVec3Length(&d);
    if (distance > m_fadeStart) {
      // Reached before the division, this also covers start and end being equal, when the divisor
      // would be 0. With 20 and 100, a distance of 60 gives a fade of 0.5.
      if (distance >= m_fadeEnd) return;
      fade = (m_fadeEnd - distance) / (m_fadeEnd - m_fadeStart);
    }
  }
  m_driftOffset += m_driftSpeed * m_driftDirection;

  const float t = m_phase + m_accumulatedTime;
  for (std::size_t i = 0; i < m_rest.size() && i < geom.m_meshes.size(); ++i) {
    Mesh* pMesh = geom.m_meshes[i].get();
    if (!pMesh || !pMesh->m_pVertexBuffer) continue;
    const std::size_t count = std::min<std::size_t>(m_rest[i].size(), VertexCount(*pMesh));
    auto* data = static_cast<std::uint8_t*>(pMesh->m_pVertexBuffer->Lock(true));
    for (std::size_t v = 0; v < count; ++v) {
      const RestVertex& r = m_rest[i][v];
      const float w = m_bFalloff ? r.weight : 1.0f;
      const float sx = m_scale * r.x + m_driftOffset.x;
      const float sy = m_scale * r.y + m_driftOffset.y;
      const float sz = m_scale * r.z + m_driftOffset.z;
      const D3DXVECTOR3 p(r.x + PerlinNoise(sy, sz, t) * m_strength.x * w * fade,
                          r.y + PerlinNoise(sx, sz, t) * m_strength.y * w * fade,
                          r.z + PerlinNoise(sx, sy, t) * m_strength.z * w * fade);
      // Only the position at the start of each vertex is overwritten; whatever follows it in the
      // vertex keeps its bytes.
      std::memcpy(data + v * pMesh->m_nVertexSize, &p, sizeof p);
    }
  }
}
