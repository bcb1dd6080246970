/*
 * Swings the vertices of a geometry object to and fro about their rest positions, each axis by
 * itself, farther and faster the farther a vertex lies from the object's local translation. The
 * first Apply on a geometry object records rest positions and weights; every such call then
 * advances the vertices by the time passed and writes them back. The running positions live in the
 * vertex buffer alone, so other writes to it disturb the motion. The recorded state belongs to
 * that first object, so an instance should stay with it.
 */
#include "Extras/VertexJitter.h"

#include "Platform/CRT.h"
#include "Scene/FastSqrt.h"
#include "Scene/GeomObject.h"
#include "Utils/Timer.h"

#include <algorithm>
#include <cstring>

// A maximum of 0 or less switches its axis off; the one speed range serves all three axes.
VertexJitter::Params::Params(float maxX, float maxY, float maxZ, float minSpeed, float maxSpeed)
    : m_axisEnabled{maxX > 0, maxY > 0, maxZ > 0},
      m_minAmplitude{0, 0, 0},
      m_maxAmplitude{maxX, maxY, maxZ},
      m_minSpeed{minSpeed, minSpeed, minSpeed},
      m_maxSpeed{maxSpeed, maxSpeed, maxSpeed} {}

namespace {

// Zero counts as positive, so a vertex exactly on a positive target has not yet passed it.
float Sign(float v) { return v < 0 ? -1.0f : 1.0f; }

// A rand() of 0 gives lo and one of 32767 gives hi.
float Between(float lo, float hi) { return static_cast<float>(rand()) / 32767.0f * (hi - lo) + lo; }

// Capped to the whole vertices the buffer holds; the size test also rules out a division by 0.
std::uint32_t VertexCount(const Mesh& mesh) {
  if (!mesh.m_pVertexBuffer || mesh.m_nVertexSize < 3 * sizeof(float)) return 0;
  return std::min(mesh.m_nVertexCount, mesh.m_pVertexBuffer->GetSize() / mesh.m_nVertexSize);
}

}  // namespace

void VertexJitter::Apply(Object& object) {
  if (object.GetType() != Object::TYPE_GEOM) return;
  auto& geom = static_cast<GeomObject&>(object);
  if (!m_bInitialised) {
    m_bInitialised = true;
    // Reads _41, _42 and _43 as three consecutive floats.
    const float* origin = &object.m_local._41;
    for (const auto& pMesh : geom.m_meshes) {
      // Added even for a null mesh, so that index i names the same mesh in both lists.
      MeshState& state = m_meshes.emplace_back();
      if (!pMesh) continue;
      const std::uint32_t count = VertexCount(*pMesh);
      const auto* data = static_cast<const std::uint8_t*>(pMesh->m_pVertexBuffer ? pMesh->m_pVertexBuffer->Lock(false)
                                                                                  : nullptr);
      float largest = 0;
      for (std::uint32_t v = 0; v < count; ++v) {
        float p[3];
        std::memcpy(p, data + std::size_t(v) * pMesh->m_nVertexSize, sizeof p);
        const float dx = p[0] - origin[0], dy = p[1] - origin[1], dz = p[2] - origin[2];
        const float d = FastSqrt(dx * dx + dy * dy + dz * dz);
        largest = std::max(largest, d);
        state.m_rest.push_back({p[0], p[1], p[2], 0, d});
      }
      state.m_motion.resize(count);
      // All at the local translation: nothing to weigh by, nothing moves.
      for (RestVertex& r : state.m_rest) r.weight = largest > 0 ? r.distance / largest : 0.0f;
    }
  }

  static CLocalTimer* s_pClock = new CLocalTimer(GetGlobalTimer(), 1.0f);  // for every instance, never freed
  // Whole milliseconds, which makes the speeds distances per millisecond.
  const auto now = static_cast<std::uint32_t>(s_pClock->GetTime() * 1000.0);

  for (std::size_t i = 0; i < m_meshes.size() && i < geom.m_meshes.size(); ++i) {
    Mesh* pMesh = geom.m_meshes[i].get();
    if (!pMesh || !pMesh->m_pVertexBuffer) continue;
    MeshState& state = m_meshes[i];
    auto* data = static_cast<std::uint8_t*>(pMesh->m_pVertexBuffer->Lock(true));
    // A mesh that had no buffer at the first call has no rest vertices, so nothing in it moves.
    const std::size_t count = std::min<std::size_t>(state.m_rest.size(), VertexCount(*pMesh));
    for (std::size_t v = 0; v < count; ++v) {
      const RestVertex& rest = state.m_rest[v];
      Motion& m = state.m_motion[v];
      const float restPosition[3] = {rest.x, rest.y, rest.z};
      float p[3];
      std::uint8_t* vertex = data + v * pMesh->m_nVertexSize;
      std::memcpy(p, vertex, sizeof p);
      for (int k = 0; k < 3; ++k) {
        if (!m_params.m_axisEnabled[k]) continue;
        // Widened before subtracting, since an unsigned difference would wrap if the clock read
        // less than the stored time. A speed of 0.01 over 20 ms moves 0.2.
        p[k] += static_cast<float>(double(now) - double(m.time[k])) * Sign(m.amplitude[k]) * m.speed[k];
        m.time[k] = now;
        const float target = restPosition[k] + m.amplitude[k];
        // With rest 5 and amplitude 2 the target is 7: at 6.5 the signs agree and the swing goes
        // on, at 7.3 they differ and it turns.
        if (Sign(target - p[k]) == Sign(m.amplitude[k])) continue;
        // Passed the target: turn back toward a new one on the other side.
        p[k] = target;
        const float w = m.amplitude[k] < 0 ? 1.0f : -1.0f;
        // After a positive swing, a draw of 3 at weight 0.5 gives -1.5.
        m.amplitude[k] = Between(m_params.m_minAmplitude[k], m_params.m_maxAmplitude[k]) * w * rest.weight;
        m.speed[k] = Between(m_params.m_minSpeed[k], m_params.m_maxSpeed[k]) * rest.weight;
      }
      std::memcpy(vertex, p, sizeof p);
    }
  }
}
