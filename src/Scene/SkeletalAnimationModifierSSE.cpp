/*
 * Deforms meshes on the CPU by blending up to four bone matrices a vertex and writing the results
 * to the vertex and tangent buffers. The first Apply runs SetUp, which converts the buffers,
 * stores each vertex in world space and records the inverse of every found bone's world matrix.
 * Later calls build the palette from those inverses and the bones' current matrices and hand it to
 * Skin. SetUp therefore has to run while object and bones stand in the pose the weights were made
 * for. The vector and plain paths follow the same rules and must be changed together.
 */
#include "Scene/SkeletalAnimationModifierSSE.h"

#include "Scene/GeomObject.h"
#include "Scene/GeometryHelpers.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Compiles the vector path in beside the plain one; m_bVectorPath then chooses between them at run
// time. Elsewhere the plain path is the sole one.
#define FB_SKIN_SSE 1
#endif

namespace {

// The blended matrix of a vertex: the kept entries' weighted palette matrices, divided by
// their weight; false when no entry names a bone that exists.
bool BlendPlain(const SkeletalAnimationModifierSSE::CSourceVertex& v, const D3DXMATRIX* palette,
                const std::vector<SkeletalAnimationModifierSSE::CBone>& bones, std::int32_t boneCount, float out[16]) {
  float sum = 0;
  std::fill(out, out + 16, 0.0f);
  for (int j = 0; j < 4; ++j) {
    const std::uint8_t b = v.bones[j];
    // 255 marks an unused slot. The other two tests drop indices past the palette and gaps in the
    // bone list, so a dropped entry adds neither matrix nor weight.
    if (b == 255 || b >= boneCount || !bones[b].pObject) continue;
    const float w = v.weights[j];
    sum += w;
    for (int k = 0; k < 16; ++k) out[k] += w * palette[b].m[k / 4][k % 4];
  }
  // Written as a negation so that a NaN sum is refused as well as zero.
  if (!(sum > 0)) return false;
  // Makes up for dropped entries. With weights 0.5, 0.3 and 0.2 and the last bone missing, the sum
  // is 0.8 and the others count as 0.625 and 0.375.
  if (sum != 1.0f)
    for (int k = 0; k < 16; ++k) out[k] /= sum;
  return true;
}

// Vectors are rows, so the translation sits in elements 12 to 14 and is added to the position
// alone. The normal is not brought back to unit length.
void TransformPlain(const float m[16], const float p[4], const float n[4], float position[3], float normal[3]) {
  for (int c = 0; c < 3; ++c) {
    position[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
    normal[c] = n[0] * m[c] + n[1] * m[4 + c] + n[2] * m[8 + c];
  }
}

// A direction under the blended matrix: its upper 3x3 only.
void DirectionPlain(const float m[16], const float d[4], float out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = d[0] * m[c] + d[1] * m[4 + c] + d[2] * m[8 + c];
}

#ifdef FB_SKIN_SSE
// The fourth lane holds whatever the rows' fourth column gives; callers copy just the first three
// floats.
__m128 DirectionSse(const __m128 rows[4], const float d[4]) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(d[0]), rows[0]), _mm_mul_ps(_mm_set1_ps(d[1]), rows[1])),
                    _mm_mul_ps(_mm_set1_ps(d[2]), rows[2]));
}

bool BlendSse(const SkeletalAnimationModifierSSE::CSourceVertex& v, const D3DXMATRIX* palette,
              const std::vector<SkeletalAnimationModifierSSE::CBone>& bones, std::int32_t boneCount, __m128 rows[4]) {
  float sum = 0;
  rows[0] = rows[1] = rows[2] = rows[3] = _mm_setzero_ps();
  for (int j = 0; j < 4; ++j) {
    const std::uint8_t b = v.bones[j];
    if (b == 255 || b >= boneCount || !bones[b].pObject) continue;
    sum += v.weights[j];
    const __m128 w = _mm_set1_ps(v.weights[j]);
    // An unaligned load, because the palette lives in a std::vector of matrices and nothing here
    // asks for 16-byte alignment.
    for (int r = 0; r < 4; ++r) rows[r] = _mm_add_ps(rows[r], _mm_mul_ps(w, _mm_loadu_ps(palette[b].m[r])));
  }
  if (!(sum > 0)) return false;
  if (sum != 1.0f) {
    const __m128 s = _mm_set1_ps(sum);
    for (int r = 0; r < 4; ++r) rows[r] = _mm_div_ps(rows[r], s);
  }
  return true;
}
#endif

}  // namespace

SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene* pScene) : m_pScene(pScene) {}

// Three weights are stored and the fourth is what they leave of 1: 0.5, 0.3 and 0.1 leave 0.1. The
// scaling afterwards takes out rounding error.
void SkeletalAnimationModifierSSE::NormaliseWeights(const float stored[3], float out[4]) {
  out[0] = stored[0], out[1] = stored[1], out[2] = stored[2];
  out[3] = 1.0f - (stored[0] + stored[1] + stored[2]);
  const float sum = out[0] + out[1] + out[2] + out[3];
  if (!(sum != 0)) return;
  // A reciprocal refined by one Newton step.
  float r = 1.0f / sum;
  r = 2 * r - r * r * sum;
  for (int i = 0; i < 4; ++i) out[i] *= r;
}

// Returns without a word when the mesh does not fit, leaving its buffer and format alone; Skin
// then writes into that layout instead. The new layout has the position at 0, the normal at 12 and
// the two texture sets from 24.
void SkeletalAnimationModifierSSE::MakeSkeletalBuffer(GeomObject& object, std::size_t i) {
  Mesh& mesh = *object.m_meshes[i];
  FvfLayout layout;
  GetFvfLayout(layout, mesh.m_dwFVF);
  // Only 2-D sets (no size bits): the layout copies them as two floats each.
  if (layout.texCoordCount != 2 || (mesh.m_dwFVF >> 16) != 0 || !mesh.m_pVertexData) return;
  const std::uint32_t count = mesh.m_nVertexCount;
  // The product is widened first, since count times vertex size could overflow 32 bits.
  if (mesh.m_pVertexData->size() < std::size_t(count) * mesh.m_nVertexSize ||
      layout.texCoordOffset + 16u > mesh.m_nVertexSize)
    return;
  auto convert = [&](const std::vector<std::uint8_t>& from) {
    // The alternate data may hold fewer vertices than the mesh, so the copy stops at what is
    // there.
    const std::size_t n = std::min<std::size_t>(count, from.size() / mesh.m_nVertexSize);
    auto to = std::make_shared<std::vector<std::uint8_t>>(n * kSkeletalStride, 0);
    for (std::size_t v = 0; v < n; ++v) {
      const std::uint8_t* in = from.data() + v * mesh.m_nVertexSize;
      std::uint8_t* out = to->data() + v * kSkeletalStride;
      std::memcpy(out, in, 12);
      if (layout.hasNormal) std::memcpy(out + 12, in + layout.normalOffset, 12);
      std::memcpy(out + 24, in + layout.texCoordOffset, 16);  // sets 0 and 1; the third stays zero
    }
    return to;
  };
  auto data = convert(*mesh.m_pVertexData);
  const DWORD usage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
  auto pBuffer = CVertexBufferManager::Instance()->CreateBuffer(
      count * kSkeletalStride, kSkeletalFVF, usage, D3DPOOL_DEFAULT, false,
      (object.m_name + FormatString("mesh%02u_skeletal", unsigned(i))).c_str());
  if (!data->empty()) std::memcpy(pBuffer->Lock(true), data->data(), data->size());
  // The mesh's own data follows, so a later tangent split or clone keeps the drawn layout.
  mesh.m_pVertexData = std::move(data);
  // Must come before m_nVertexSize changes: convert reads the source stride from the mesh and
  // would step through the old data wrongly.
  if (mesh.m_pAlternateVertexData) mesh.m_pAlternateVertexData = convert(*mesh.m_pAlternateVertexData);
  mesh.m_dwFVF = kSkeletalFVF;
  mesh.m_nVertexSize = kSkeletalStride;
  mesh.m_pVertexBuffer = std::move(pBuffer);
  mesh.m_dwVertexUsage = usage;
}

// Positions go to world space by the object's matrix, normals and tangents by its inverse
// transpose, which keeps normals perpendicular under uneven scaling. The caller must have checked
// that the mesh has vertex data and one blend entry per vertex.
void SkeletalAnimationModifierSSE::ReadSource(GeomObject& object, std::size_t i) {
  const Mesh& mesh = *object.m_meshes[i];
  const D3DXMATRIX& W = object.m_world;
  D3DXMATRIX inverse, N;
  D3DXMatrixInverse(&inverse, nullptr, &W);
  D3DXMatrixTranspose(&N, &inverse);
  m_bHasNormals = (mesh.m_dwFVF & D3DFVF_NORMAL) != 0;
  const std::uint8_t* data = mesh.m_pVertexData->data();
  CMeshSource& source = m_sources[i];
  source.vertices.resize(mesh.m_nVertexCount);
  for (std::uint32_t v = 0; v < mesh.m_nVertexCount; ++v) {
    const std::uint8_t* in = data + std::size_t(v) * mesh.m_nVertexSize;
    D3DXVECTOR3 p, n(0, 0, 0);
    std::memcpy(&p, in, 12);
    if (m_bHasNormals) std::memcpy(&n, in + 12, 12);
    D3DXVec3TransformCoord(&p, &p, &W);
    D3DXVec3TransformNormal(&n, &n, &N);
    CSourceVertex& out = source.vertices[v];
    out.position[0] = p.x, out.position[1] = p.y, out.position[2] = p.z, out.position[3] = 1;
    out.normal[0] = n.x, out.normal[1] = n.y, out.normal[2] = n.z, out.normal[3] = 0;
    const Mesh::CBlendVertex& blend = mesh.m_blendData[v];
    NormaliseWeights(blend.weights, out.weights);
    std::memcpy(out.bones, blend.bones, 4);
    out.influences = static_cast<std::int32_t>(std::count_if(out.bones, out.bones + 4, [](std::uint8_t b) { return b != 255; }));
  }

  // The tangent buffer holds two four-float vectors a vertex: tangent and binormal.
  source.tangents.clear();
  const std::shared_ptr<CManagedVertexBuffer>& pFrames = mesh.OwnTangentStream();
  // Remembered even when the frames are not read below, so Apply does not take an unsuitable
  // buffer for a new one on each call.
  source.pTangentBuffer = pFrames;
  const std::size_t frames = std::size_t(mesh.m_nVertexCount);
  // Without exactly one frame per vertex the tangents stay empty, and Skin leaves the tangent
  // buffer alone.
  if (!pFrames || frames == 0 || pFrames->GetSize() != frames * sizeof(CTangentSource)) return;
  const auto* in = static_cast<const float*>(pFrames->Lock(false));
  source.tangents.resize(frames);
  for (std::size_t v = 0; v < frames; ++v) {
    CTangentSource& out = source.tangents[v];
    std::memcpy(&out, in + 8 * v, sizeof out);
    for (float* d : {out.tangent, out.binormal}) {
      D3DXVECTOR3 t(d[0], d[1], d[2]);
      D3DXVec3TransformNormal(&t, &t, &N);
      d[0] = t.x, d[1] = t.y, d[2] = t.z;
    }
  }
}

// Meshes without bones or weights keep an empty source, which Apply and Skin pass over. The set-up
// flag is raised at the start, so missing bones are not searched for again on each call.
void SkeletalAnimationModifierSSE::SetUp(GeomObject& object) {
  m_sources.assign(object.m_meshes.size(), {});
  m_bones.clear();
  m_palette.clear();
  m_boneCount = 0;
  m_bSetUp = true;
  for (std::size_t i = 0; i < object.m_meshes.size(); ++i) {
    const Mesh& mesh = *object.m_meshes[i];
    if (mesh.m_bones.empty()) {
      CLog::Print(GetMainLog(), "Error: mesh %u of object %s doesn't contain bones!\n", unsigned(i), object.m_name.c_str());
      continue;
    }
    if (mesh.m_blendData.size() != mesh.m_nVertexCount || !mesh.m_pVertexData) {
      CLog::Print(GetMainLog(), "Error: mesh %u of object %s doesn't contain bone weights!\n", unsigned(i),
                  object.m_name.c_str());
      continue;
    }
    MakeSkeletalBuffer(object, i);
    ReadSource(object, i);
  }

  if (object.m_meshes.empty()) return;
  // The first mesh's bone list serves the whole object; the other meshes' indices refer to the
  // same palette.
  for (const Mesh::CBoneReference& bone : object.m_meshes[0]->m_bones) {
    auto found = m_pScene ? m_pScene->m_objects.find(bone.name) : decltype(m_pScene->m_objects.end()){};
    if (!m_pScene || found == m_pScene->m_objects.end() || !found->second) {
      CLog::Print(GetMainLog(), "Error: can't find bone object %s\n", bone.name.c_str());
      continue;
    }
    Object* pBone = found->second;
    if (pBone->GetType() == Object::TYPE_GEOM) static_cast<GeomObject*>(pBone)->SetVisible(false, false);
    if (bone.index < m_bones.size() && m_bones[bone.index].pObject) {
      CLog::Print(GetMainLog(), "Error: bone %s with index %i is already present!\n", bone.name.c_str(), int(bone.index));
      continue;
    }
    // Indices may have gaps: bones 0 and 4 give a count of 5, and entries 1 to 3 stay without an
    // object.
    m_boneCount = std::max<std::int32_t>(m_boneCount, bone.index + 1);
    if (m_bones.size() < std::size_t(m_boneCount)) m_bones.resize(m_boneCount);
    // Times the bone's matrix of this moment the offset gives identity, so an unmoved bone leaves
    // its vertices in place.
    D3DXMatrixInverse(&m_bones[bone.index].offset, nullptr, &pBone->m_world);
    m_bones[bone.index].pObject = pBone;
  }
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  m_palette.assign(m_bones.size(), identity);
}

void SkeletalAnimationModifierSSE::Apply(Object& object) {
  if (object.GetType() != Object::TYPE_GEOM) return;
  auto& geom = static_cast<GeomObject&>(object);
  bool bStale = !m_bSetUp || m_sources.size() != geom.m_meshes.size();
  for (std::size_t i = 0; !bStale && i < geom.m_meshes.size(); ++i)
    bStale = !m_sources[i].vertices.empty() && m_sources[i].vertices.size() != geom.m_meshes[i]->m_nVertexCount;
  if (bStale) {
    SetUp(geom);
  } else {
    // A tangent buffer made (or remade) since set-up: its frames are read; the bones stay.
    for (std::size_t i = 0; i < geom.m_meshes.size(); ++i)
      if (!m_sources[i].vertices.empty() && m_sources[i].pTangentBuffer.lock() != geom.m_meshes[i]->OwnTangentStream())
        ReadSource(geom, i);
  }
  if (m_bones.empty() || !m_bEnabled) return;

  // The skinned vertices are in world space already, so the object's own matrix must not move them
  // again. This is done even when the skinning below is skipped.
  D3DXMatrixIdentity(&geom.m_world);
  if (geom.m_bFrozen) geom.Unfreeze();
  // With no time passed since the last skinning, the buffers are left as they are.
  if (m_clock.GetTime() < 1.1920929e-7) return;
  m_clock.SetTime(0);
  // The offset comes first, as vectors are rows. For a bone set up at x = 2 and now at 5, a vertex
  // at 3 goes to 1 in bone space and to 6 in the world.
  for (std::int32_t b = 0; b < m_boneCount; ++b)
    if (m_bones[b].pObject) m_palette[b] = m_bones[b].offset * m_bones[b].pObject->m_world;
  Skin(geom);
}

void SkeletalAnimationModifierSSE::Skin(GeomObject& object) {
  for (std::size_t i = 0; i < m_sources.size() && i < object.m_meshes.size(); ++i) {
    const CMeshSource& source = m_sources[i];
    Mesh& mesh = *object.m_meshes[i];
    if (source.vertices.empty() || !mesh.m_pVertexBuffer) continue;
    // The buffer's own layout: position at 0, the normal after it when the format has one.
    const std::uint32_t stride = mesh.m_nVertexSize;
    const bool bNormal = (mesh.m_dwFVF & D3DFVF_NORMAL) != 0;
    const std::uint32_t written = bNormal ? 24 : 12;
    const std::uint32_t size = mesh.m_pVertexBuffer->GetSize();
    // A vertex too small for what is written would let one write run into the next.
    if (stride < written) continue;
    auto* out = static_cast<std::uint8_t*>(mesh.m_pVertexBuffer->Lock(true));
    const std::size_t count = std::min<std::size_t>(source.vertices.size(), size / stride);
    // Frames go to the tangent buffer read at set-up, as far as it reaches.
    float* frames = nullptr;
    std::size_t frameCount = 0;
    const std::shared_ptr<CManagedVertexBuffer>& pFrames = mesh.OwnTangentStream();
    if (!source.tangents.empty() && pFrames == source.pTangentBuffer.lock()) {
      frames = static_cast<float*>(pFrames->Lock(true));
      frameCount = std::min<std::size_t>(source.tangents.size(), pFrames->GetSize() / sizeof(CTangentSource));
    }
    for (std::size_t v = 0; v < count; ++v) {
      const CSourceVertex& s = source.vertices[v];
      // Null past the last frame, which leaves that part of the tangent buffer unwritten.
      const CTangentSource* t = v < frameCount ? &source.tangents[v] : nullptr;
      // Position, normal, tangent, binormal.
      float result[4][4];
      bool bMoved;
#ifdef FB_SKIN_SSE
      if (m_bVectorPath) {
        __m128 rows[4];
        bMoved = BlendSse(s, m_palette.data(), m_bones, m_boneCount, rows);
        if (bMoved) {
          const __m128 px = _mm_set1_ps(s.position[0]), py = _mm_set1_ps(s.position[1]), pz = _mm_set1_ps(s.position[2]);
          // The position's w is taken as 1, so the translation row is added unscaled.
          const __m128 p = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(px, rows[0]), _mm_mul_ps(py, rows[1])),
                                                 _mm_mul_ps(pz, rows[2])),
                                      rows[3]);
          // Stores four floats, which is why each result row has four although three are used.
          _mm_storeu_ps(result[0], p);
          _mm_storeu_ps(result[1], DirectionSse(rows, s.normal));
          if (t) {
            _mm_storeu_ps(result[2], DirectionSse(rows, t->tangent));
            _mm_storeu_ps(result[3], DirectionSse(rows, t->binormal));
          }
        }
      } else
#endif
      {
        float m[16];
        bMoved = BlendPlain(s, m_palette.data(), m_bones, m_boneCount, m);
        if (bMoved) {
          TransformPlain(m, s.position, s.normal, result[0], result[1]);
          if (t) {
            DirectionPlain(m, t->tangent, result[2]);
            DirectionPlain(m, t->binormal, result[3]);
          }
        }
      }
      if (!bMoved) {
        // No bone to follow: the vertex keeps its place at set-up.
        std::memcpy(result[0], s.position, 12);
        std::memcpy(result[1], s.normal, 12);
        if (t) {
          std::memcpy(result[2], t->tangent, 12);
          std::memcpy(result[3], t->binormal, 12);
        }
      }
      std::uint8_t* dst = out + v * stride;
      std::memcpy(dst, result[0], 12);
      if (bNormal) std::memcpy(dst + 12, result[1], 12);
      if (t) {
        // The w lanes (1, and the frame's handedness) stay as stored.
        float* frame = frames + 8 * v;
        std::memcpy(frame, result[2], 12);
        frame[3] = t->tangent[3];
        std::memcpy(frame + 4, result[3], 12);
        frame[7] = t->binormal[3];
      }
    }
  }
}
