/*
 * Clips a mesh on the CPU by testing its object-space vertices against frustum planes taken from
 * the combined matrix. Setup checks the source once and sizes the output buffers; the later steps
 * rely on those checks and do not test indices again. Each clip copies the source vertices to the
 * front of the output, so source indices stay valid there, and appends the cut vertices behind
 * them. The write pointer into the vertex copy is shared by the cutting steps, exists only during
 * a clip and moves when the buffer grows.
 */
#include "Extras/FrustumClipper.h"

#include "Extras/PoolRecords.h"
#include "Scene/Camera.h"
#include "Utils/Log.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t kIndexLimit = 65536;  // 16-bit indices reach this many vertices
constexpr const char* kBufferName = "FrustumClipping";

std::shared_ptr<CManagedVertexBuffer> MakeVertexBuffer(std::uint32_t bytes, DWORD fvf) {
  return CVertexBufferManager::Instance()->CreateBuffer(bytes, fvf, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true,
                                                        kBufferName);
}

std::shared_ptr<CManagedIndexBuffer> MakeIndexBuffer(std::uint32_t bytes) {
  return CIndexBufferManager::Instance()->CreateBuffer(bytes, D3DFMT_INDEX16, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM,
                                                       true, kBufferName);
}

// The pool keeps a record's device buffer until the next device loss even with no member left,
// and the output buffers' separate records are never reused: the clipper gives the memory back
// as it lets go of a buffer. A member still held elsewhere is uploaded again at its next Update.
template <class TBuffer>
void DropDeviceMemory(const std::shared_ptr<TBuffer>& pBuffer) {
  // The buffer does not know its pool record, so the records are searched for the one whose weak
  // members include it. The caller must therefore still hold the buffer, or lock() would no longer
  // find it.
  if (!pBuffer) return;
  for (const auto& pRecord : TBuffer::TManager::Instance()->GetRecords())
    for (const auto& member : pRecord->m_members)
      if (member.lock() == pBuffer) return pRecord->DropDeviceBuffer();
}

}  // namespace

void ExtractFrustumPlanes(const D3DXMATRIX& m, D3DXPLANE planes[6]) {
  auto column = [&m](int c) { return D3DXPLANE(m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]); };
  auto add = [](const D3DXPLANE& p, const D3DXPLANE& q, float s) {
    return D3DXPLANE(p.a + s * q.a, p.b + s * q.b, p.c + s * q.c, p.d + s * q.d);
  };
  const D3DXPLANE c1 = column(0), c2 = column(1), c3 = column(2), c4 = column(3);
  planes[0] = add(c4, c1, 1);
  planes[1] = add(c4, c1, -1);
  planes[2] = add(c4, c2, -1);
  planes[3] = add(c4, c2, 1);
  planes[4] = c3;
  planes[5] = add(c4, c3, -1);
}

float PlaneDistance(const D3DXPLANE& p, const D3DXVECTOR3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

void NormalizeFast(D3DXVECTOR3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length == 0) return;
  float e = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(length)));
  // The step roughly squares the relative error of the estimate: for length 4 and an estimate of
  // 0.24 it gives 0.48 - 0.0576 * 4 = 0.2496, close to 0.25.
  e = 2 * e - e * e * length;
  v *= e;
}

FrustumClipper::~FrustumClipper() { ReleaseOutput(); }

void FrustumClipper::ReleaseOutput() {
  // The device memory has to go before the pointers, since the lookup compares pool members with
  // the buffer itself.
  DropDeviceMemory(m_pOutputVertices);
  DropDeviceMemory(m_pOutputIndices);
  m_pOutputVertices.reset();
  m_pOutputIndices.reset();
}

void FrustumClipper::SetCamera(Camera* pCamera) { m_pCamera = pCamera; }

void FrustumClipper::Setup(const std::shared_ptr<CManagedVertexBuffer>& pVertices,
                           const std::shared_ptr<CManagedIndexBuffer>& pIndices) {
  // Everything is cleared before the checks, so a refused mesh leaves no source pointer and zero
  // counts, and Clip then returns early with no indices. The members are filled only after the
  // last check has passed.
  m_pSourceVertices.reset();
  ReleaseOutput();
  m_sourceIndices.clear();
  m_nSourceVertexCount = m_nSourceIndexCount = m_nVertexCapacity = m_nIndexCapacity = 0;
  m_nNextVertex = m_nOutputIndexCount = 0;
  auto refuse = [](const char* why) { CLog::Print(GetMainLog(), "FrustumClipper: %s, nothing clipped\n", why); };
  if (!pVertices || !pIndices) return refuse("no source buffers");
  DWORD fvf = 0;
  if (!FindVertexPoolRecord(*pVertices, nullptr, &fvf) || !GetFvfAttributes(m_attributes, fvf) ||
      m_attributes.stride != pVertices->GetElementSize())
    return refuse("a vertex format other than a position with normal, colours and texture coordinates");
  if (pIndices->GetElementSize() != 2) return refuse("indices other than 16-bit");
  const std::uint32_t nVertices = pVertices->GetSize() / m_attributes.stride;
  // Rounds down to whole triangles: 20 bytes hold 10 indices, of which 9 are used.
  const std::uint32_t nIndices = pIndices->GetSize() / 2 / 3 * 3;
  const auto* indices = static_cast<const std::uint16_t*>(pIndices->Lock(false));
  // This test is what lets Clip use source indices without bounds checks. With no vertices, any
  // index at all fails it.
  if (nVertices > kIndexLimit || std::any_of(indices, indices + nIndices, [&](std::uint16_t i) { return i >= nVertices; }))
    return refuse("an index past the last vertex");

  m_dwFVF = fvf;
  m_nVertexSize = m_attributes.stride;
  m_nSourceVertexCount = nVertices;
  m_nSourceIndexCount = nIndices;
  // 50000 vertices would ask for 75000 and get 65536, the most that 16-bit indices can address.
  m_nVertexCapacity = std::min(static_cast<std::uint32_t>(static_cast<float>(nVertices) * 1.5f), kIndexLimit);
  m_nIndexCapacity = static_cast<std::uint32_t>(static_cast<float>(nIndices) * 1.5f);
  m_pSourceVertices = pVertices;
  m_pOutputVertices = MakeVertexBuffer(m_nVertexCapacity * m_nVertexSize, m_dwFVF);
  m_pOutputIndices = MakeIndexBuffer(m_nIndexCapacity * 2);
  m_sourceIndices.assign(indices, indices + nIndices);
  m_inside.resize(nVertices);
}

// Replaces the output buffer and moves m_pVertexData, so any raw vertex pointer taken earlier is
// stale afterwards. Only the m_nNextVertex vertices written so far are copied. Callers check
// kIndexLimit first, because the capacity is capped there even when nAtLeast is larger.
void FrustumClipper::GrowVertices(std::uint32_t nAtLeast) {
  const std::uint32_t capacity = std::min(std::max(nAtLeast, m_nVertexCapacity * 2), kIndexLimit);
  auto pBuffer = MakeVertexBuffer(capacity * m_nVertexSize, m_dwFVF);
  auto* data = static_cast<std::uint8_t*>(pBuffer->Lock(true));
  // The old buffer is still the source here, so it may be let go only after this copy.
  std::memcpy(data, m_pVertexData, std::size_t(m_nNextVertex) * m_nVertexSize);
  DropDeviceMemory(m_pOutputVertices);
  m_pOutputVertices = pBuffer;
  m_pVertexData = data;
  m_nVertexCapacity = capacity;
}

void FrustumClipper::GrowIndices(std::uint32_t nAtLeast) {
  const std::uint32_t capacity = std::max(nAtLeast, m_nIndexCapacity * 2);
  auto pBuffer = MakeIndexBuffer(capacity * 2);
  std::memcpy(pBuffer->Lock(true), m_pOutputIndices->Lock(false), std::size_t(m_nOutputIndexCount) * 2);
  DropDeviceMemory(m_pOutputIndices);
  m_pOutputIndices = pBuffer;
  m_nIndexCapacity = capacity;
}

D3DXVECTOR3 FrustumClipper::Position(std::uint16_t vertex) const {
  D3DXVECTOR3 p;
  // The position is at offset 0 in every accepted format. This reads the output copy, so it works
  // for source and new vertices alike, but only while a clip has m_pVertexData set.
  std::memcpy(&p, m_pVertexData + std::size_t(vertex) * m_nVertexSize, sizeof p);
  return p;
}

void FrustumClipper::AddTriangle(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  if (m_nOutputIndexCount + 3 > m_nIndexCapacity) GrowIndices(m_nOutputIndexCount + 3);
  // Locked after the possible growth, which replaces the buffer; a pointer kept from an earlier
  // call could belong to the old one.
  auto* out = static_cast<std::uint16_t*>(m_pOutputIndices->Lock(true)) + m_nOutputIndexCount;
  out[0] = a, out[1] = b, out[2] = c;
  m_nOutputIndexCount += 3;
}

bool FrustumClipper::AddVertexOnEdge(std::uint16_t a, std::uint16_t b, float f, std::uint16_t* pIndex) {
  if (m_nNextVertex >= kIndexLimit) return false;
  // Growth comes before va, vb and out are formed, as it moves the data they point into.
  if (m_nNextVertex >= m_nVertexCapacity) GrowVertices(m_nNextVertex + 1);
  const std::uint8_t* va = m_pVertexData + std::size_t(a) * m_nVertexSize;
  const std::uint8_t* vb = m_pVertexData + std::size_t(b) * m_nVertexSize;
  std::uint8_t* out = m_pVertexData + std::size_t(m_nNextVertex) * m_nVertexSize;
  auto blendFloats = [&](std::uint32_t offset, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      float x, y;
      std::memcpy(&x, va + offset + 4 * i, 4);
      std::memcpy(&y, vb + offset + 4 * i, 4);
      const float r = x + (y - x) * f;
      std::memcpy(out + offset + 4 * i, &r, 4);
    }
  };
  // Colours blend per byte. The bytes widen to int, so a falling channel works: 200 to 100 at f =
  // 0.25 gives 200 - 25 = 175.
  auto blendColour = [&](std::uint32_t offset) {
    for (std::uint32_t i = 0; i < 4; ++i)
      out[offset + i] = static_cast<std::uint8_t>(std::lround(va[offset + i] + (vb[offset + i] - va[offset + i]) * f));
  };
  const FvfAttributes& at = m_attributes;
  blendFloats(0, 3);
  if (at.layout.hasNormal) blendFloats(at.layout.normalOffset, 3);
  if (at.hasDiffuse) blendColour(at.layout.diffuseOffset);
  if (at.hasSpecular) blendColour(at.specularOffset);
  for (std::uint32_t set = 0; set < at.layout.texCoordCount; ++set) blendFloats(at.texOffset[set], at.texFloats[set]);
  *pIndex = static_cast<std::uint16_t>(m_nNextVertex++);
  return true;
}

// Sutherland-Hodgman clipping: each plane reads the polygon left by the one before and writes the
// next into the other list, and the two swap. Corners are vertex indices, so a cut appends a
// vertex and refers to it. Triangles sharing an edge each make their own vertex on it.
bool FrustumClipper::ClipTriangle(const std::uint16_t triangle[3]) {
  std::vector<std::uint16_t>*in = &m_polygon[0], *out = &m_polygon[1];
  in->assign(triangle, triangle + 3);
  for (const D3DXPLANE& plane : m_planes) {
    const std::size_t n = in->size();
    m_distances.resize(n);
    bool allInside = true;
    for (std::size_t i = 0; i < n; ++i) {
      m_distances[i] = PlaneDistance(plane, Position((*in)[i]));
      allInside = allInside && m_distances[i] > 0;
    }
    if (allInside) continue;
    out->clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (i + 1) % n;
      const float dCur = m_distances[i], dNext = m_distances[j];
      if (dCur > 0) out->push_back((*in)[i]);
      // Exactly one end is strictly positive here, so the divisor below is never zero. Distances 3
      // and -1 give f = 0.75; an end lying on the plane counts as outside and is replaced by a new
      // vertex at the same place.
      if ((dCur > 0) != (dNext > 0)) {
        // |dCur| / (|dCur| + |dNext|): the crossing, also where one end lies on the plane.
        const float f = std::fabs(dCur) / (std::fabs(dCur) + std::fabs(dNext));
        std::uint16_t index;
        if (!AddVertexOnEdge((*in)[i], (*in)[j], f, &index)) return false;
        out->push_back(index);
      }
    }
    std::swap(in, out);
    // Fewer than three corners means nothing is left to draw; the caller's fan loop then adds no
    // triangle.
    if (in->size() < 3) break;
  }
  // An odd number of swaps leaves the result in the second list, while the caller reads the first.
  if (in != &m_polygon[0]) m_polygon[0].swap(m_polygon[1]);
  return true;
}

void FrustumClipper::Clip(const D3DXMATRIX& world) {
  // Reset before the early return, so a clip that cannot run reports no indices instead of the
  // last frame's.
  m_nNextVertex = m_nSourceVertexCount;
  m_nOutputIndexCount = 0;
  if (!m_pCamera || !m_pSourceVertices || !m_pOutputVertices || m_nSourceVertexCount == 0) return;
  D3DXMATRIX m;
  // Including the world matrix puts the planes in object space, so source positions are tested and
  // cut without being transformed.
  D3DXMatrixMultiply(&m, &world, &m_pCamera->m_view);
  D3DXMatrixMultiply(&m, &m, &m_pCamera->m_projection);
  ExtractFrustumPlanes(m, m_planes);

  m_pVertexData = static_cast<std::uint8_t*>(m_pOutputVertices->Lock(true));
  std::memcpy(m_pVertexData, m_pSourceVertices->Lock(false), std::size_t(m_nSourceVertexCount) * m_nVertexSize);
  m_pOutputIndices->Lock(true);
  for (std::uint32_t v = 0; v < m_nSourceVertexCount; ++v) {
    const D3DXVECTOR3 p = Position(static_cast<std::uint16_t>(v));
    // Points on a plane count as inside here, so a triangle that only touches the frustum boundary
    // from within is kept whole and needs no new vertices.
    m_inside[v] = std::all_of(std::begin(m_planes), std::end(m_planes),
                              [&p](const D3DXPLANE& plane) { return PlaneDistance(plane, p) >= 0; });
  }

  for (std::uint32_t t = 0; t + 2 < m_nSourceIndexCount; t += 3) {
    const std::uint16_t* tri = &m_sourceIndices[t];
    if (m_inside[tri[0]] && m_inside[tri[1]] && m_inside[tri[2]]) {
      AddTriangle(tri[0], tri[1], tri[2]);
      continue;
    }
    const std::uint32_t firstNew = m_nNextVertex;
    if (!ClipTriangle(tri)) {
      if (!m_bLimitLogged)
        CLog::Print(GetMainLog(), "FrustumClipper: cuts need more than %u vertices, the rest kept whole\n",
                    kIndexLimit);
      m_bLimitLogged = true;
      // Gives back the slots of vertices already made for this triangle; later cuts overwrite
      // them.
      m_nNextVertex = firstNew;
      AddTriangle(tri[0], tri[1], tri[2]);
      continue;
    }
    const std::vector<std::uint16_t>& polygon = m_polygon[0];
    // The clipped polygon is convex, so a fan from its first corner covers it: five corners give
    // (0,1,2), (0,2,3) and (0,3,4).
    for (std::size_t k = 2; k < polygon.size(); ++k) AddTriangle(polygon[0], polygon[k - 1], polygon[k]);
  }
  m_pVertexData = nullptr;
}
