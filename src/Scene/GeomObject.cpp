/*
 * Draws and animates one scene object made of meshes, and works out where it lies in the world and
 * on the screen. An object is filled from a scene record or cloned from another. PreUpdate blends
 * its meshes between two key frames; a part gets its keys from UpdateSortKey, and its Render sets
 * the blending before RenderMesh culls, applies the object's states and lights and draws.
 * RenderMesh works on the shared CStateManager, so the render states and light slots it changes
 * are put back after the draw.
 */
#include "Scene/GeomObject.h"

#include "D3DApplication/DXUtil.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/OctreeManager.h"
#include "Scene/GeometryHelpers.h"
#include "Scene/Light.h"
#include "Scene/OccluderSet.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

// RenderMesh sets this and leaves it set after the draw, so the destructor has to clear it when
// the object goes away.
GeomObject* g_pCurrentDrawnObject = nullptr;
float g_fDebugVectorLength = 0.01f;

namespace {

const SceneLights* LastAppliedLights() {
  return static_cast<const SceneLights*>(CStateManager::Instance()->m_pAppliedLightSet);
}

}  // namespace

// --- parts ---

GeomObjectPart::GeomObjectPart(GeomObject* pOwner, std::uint32_t index, bool bTranslucent)
    : m_pOwner(pOwner), m_nMeshIndex(index), m_bTranslucent(bTranslucent) {
  m_nSortKey = bTranslucent ? 200000 : 100000;
}

void GeomObjectPart::UpdateSortKey() {
  float distance = 0;
  if (CurrentCamera) {
    const D3DXVECTOR3 d = *CurrentCamera->GetPosition() - *m_pOwner->GetPosition();
    distance = D3DXVec3Length(&d);
    if (std::isnan(distance)) distance = 0;
  }
  // The distance is the object's, shared by all its parts; the small index term keeps them in mesh
  // order.
  m_fSortKey = distance + float(m_nMeshIndex) * 0.0001f;
  // Negated, so ascending order runs from far to near: distances 5 and 9 become -5 and -9, and the
  // farther part comes first, as blending needs.
  if (m_bTranslucent) m_fSortKey = -m_fSortKey;
  // The integer key of an opaque part is worked out once and then kept, while the distance key
  // above is renewed on every call.
  if (m_bTranslucent || m_bKeyAssigned || m_nMeshIndex >= m_pOwner->m_meshes.size()) return;
  const auto& pBuffer = m_pOwner->m_meshes[m_nMeshIndex]->m_pVertexBuffer;
  IDirect3DVertexBuffer9* pDevice = nullptr;
  if (pBuffer) {
    pBuffer->Update();
    pDevice = pBuffer->GetDeviceBuffer();
  }
  // Numbers the device buffers in the order they are first seen, for all objects together: parts
  // on the first buffer get 100000, on the second 100001. Parts sharing a buffer share a key and
  // can be drawn next to each other. A mesh without a buffer falls into the group of the null
  // pointer.
  static std::map<IDirect3DVertexBuffer9*, std::int32_t> s_groups;
  auto it = s_groups.find(pDevice);
  if (it == s_groups.end()) it = s_groups.emplace(pDevice, static_cast<std::int32_t>(s_groups.size())).first;
  m_nSortKey = 100000 + it->second;
  m_bKeyAssigned = true;
}

void GeomObjectPart::Render() {
  CStateManager* pCache = CStateManager::Instance();
  // Both branches set the blend switch, because the state may be left over from another part. The
  // object's own overrides are applied later in RenderMesh and therefore win.
  if (m_bTranslucent) {
    pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  } else {
    pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  }
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, m_bTranslucent ? 1 : 0);
  m_pOwner->RenderMesh(pCache->GetDevice(), m_nMeshIndex);
}

// --- object ---

GeomObject::GeomObject(const std::string& name) : Object(name) {}

GeomObject::GeomObject(const GeomObject& source, const std::string& newName, bool bOwnBuffers)
    : Object(source), CObjectInformation(source), RenderQueueObject(source) {
  m_name = newName;
  // The base copy may bring the source's links along; a clone starts without children, modifiers
  // or parent, and Clone attaches it afterwards.
  m_children.clear();
  m_bHasChildren = false;
  m_modifiers.clear();
  m_pParent = nullptr;
  m_excludedLights = source.m_excludedLights;
  m_bHasExcludedLights = source.m_bHasExcludedLights;
  m_meshRangeLength = source.m_meshRangeLength;
  m_meshRangeStart = source.m_meshRangeStart;
  m_meshLoops = source.m_meshLoops;
  m_bMeshPlaying = source.m_bMeshPlaying;
  m_bMeshRewindAtEnd = source.m_bMeshRewindAtEnd;
  m_meshClock = source.m_meshClock;
  m_keyTimes = source.m_keyTimes;
  m_keyFrames = source.m_keyFrames;
  m_bVisible = source.m_bVisible;
  m_dwZWriteEnable = source.m_dwZWriteEnable;
  m_dwAmbient = source.m_dwAmbient, m_bAmbient = source.m_bAmbient;
  m_dwSrcBlend = source.m_dwSrcBlend, m_bSrcBlend = source.m_bSrcBlend;
  m_dwDestBlend = source.m_dwDestBlend, m_bDestBlend = source.m_bDestBlend;
  m_dwFogColor = source.m_dwFogColor, m_bFogColor = source.m_bFogColor;
  m_dwAlphaTest = source.m_dwAlphaTest, m_bAlphaTest = source.m_bAlphaTest;
  m_bFogEnable = source.m_bFogEnable, m_bFogEnableSet = source.m_bFogEnableSet;
  m_dwDepthBias = source.m_dwDepthBias, m_bDepthBias = source.m_bDepthBias;
  m_bAlphaBlend = source.m_bAlphaBlend, m_bAlphaBlendSet = source.m_bAlphaBlendSet;
  m_dwFogDensity = source.m_dwFogDensity, m_bFogDensity = source.m_bFogDensity;
  m_prevMeshTime = source.m_prevMeshTime;
  m_meshCallbacks = source.m_meshCallbacks;
  m_debugMask = source.m_debugMask;
  m_bOcclusionTest = source.m_bOcclusionTest;
  m_bCullingEnabled = source.m_bCullingEnabled;
  m_boxMin = source.m_boxMin, m_boxMax = source.m_boxMax;
  m_bLightCulling = source.m_bLightCulling;
  m_extraRenderStates = source.m_extraRenderStates;
  for (std::uint32_t i = 0; i < source.m_meshes.size(); ++i) {
    Mesh* pMesh = bOwnBuffers ? source.m_meshes[i]->CloneWithOwnBuffer() : new Mesh(*source.m_meshes[i]);
    // The copied count belongs to the source's holders; the new mesh starts at zero before
    // m_meshes takes its reference.
    pMesh->m_nRefCount = 0;
    pMesh->m_pOwner = this;
    pMesh->m_nIndex = i;
    // The occluder set and the frustum result belong to the source mesh, so the copy must find its
    // own.
    pMesh->m_pOccluderSet = nullptr;
    pMesh->m_bFrustumCacheValid = false;
    m_meshes.emplace_back(pMesh);
  }
}

GeomObject::~GeomObject() {
  // Scene and octree are told first, while the object's members are still intact.
  if (m_pScene) m_pScene->ForgetObject(this);
  if (m_pOctreeManager) m_pOctreeManager->RemoveStaticObject(this);
  if (g_pCurrentDrawnObject == this) g_pCurrentDrawnObject = nullptr;
}

void GeomObject::ConstructFromScene(const ScenePack::GeomObject& record, Scene* pScene) {
  Object::ConstructFromScene(record.object());
  m_meshes.clear();
  m_keyTimes.clear();
  m_keyFrames.clear();
  // Keeps key-frame meshes in step with the built ones when a record is rejected. If record 1 of
  // 0, 1, 2 fails, kept is {0, 2}, and m_meshes[1] is paired with record 2 in each frame.
  std::vector<int> kept;  // record index of each mesh built
  if (record.meshframe_size() > 0) {
    const ScenePack::MeshFrame& first = record.meshframe(0);
    const bool single = record.meshframe_size() == 1;
    for (int r = 0; r < first.mesh_size(); ++r) {
      CRef<Mesh> pMesh(new Mesh);
      if (!pMesh->ConstructFromScene(first.mesh(r), pScene, this, static_cast<std::uint32_t>(m_meshes.size()), single))
        continue;
      m_meshes.push_back(pMesh);
      kept.push_back(r);
    }
  }
  // With several frames the first one supplies the drawn meshes, and every frame, the first
  // included, is also stored as a key to blend from. Times go from milliseconds to seconds: 1500
  // becomes 1.5.
  if (record.meshframe_size() > 1) {
    for (const ScenePack::MeshFrame& frame : record.meshframe()) {
      m_keyTimes.push_back(float(frame.time()) * 0.001f);
      CMeshFrame key{float(frame.time()) * 0.001f, {}};
      const int count = static_cast<std::uint16_t>(frame.mesh_size());
      for (int r : kept) {
        // The kept indices ascend, so the first one past this frame's count ends the list. A
        // shorter list is allowed: PreUpdate blends only as many meshes as both frames have.
        if (r >= count) break;
        key.m_meshes.emplace_back(new SoftwareMesh(frame.mesh(r)));
      }
      m_keyFrames.push_back(std::move(key));
    }
  }
  ComputeBox();
}

void GeomObject::ComputeBox() {
  // Starts inside out so that the first mesh sets both corners. An object without meshes keeps
  // this inverted box.
  m_boxMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  m_boxMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const auto& pMesh : m_meshes) {
    D3DXVec3Minimize(&m_boxMin, &m_boxMin, &pMesh->m_boxMin);
    D3DXVec3Maximize(&m_boxMax, &m_boxMax, &pMesh->m_boxMax);
  }
}

GeomObject* GeomObject::Clone(const std::string& suffix, Scene* pScene, Object* pParent, bool bOwnBuffers,
                              bool bAttach, bool bRecursive) {
  auto* pClone = new GeomObject(*this, m_name + suffix, bOwnBuffers);
  for (const auto& pMesh : pClone->m_meshes) {
    if (!pMesh->m_pMaterial || !pScene) continue;
    const std::string name = pMesh->m_pMaterial->m_name + suffix;
    // Looking the name up first lets meshes that shared a material share its copy too, also across
    // the objects of a recursive clone.
    Material* pMaterial = pScene->FindMaterial(name);
    if (!pMaterial) {
      pMaterial = Material::ConstructClone(*pMesh->m_pMaterial, name);
      pScene->AddMaterial(pMaterial);
    }
    pMesh->SetMaterial(pMaterial);
  }
  if (bAttach) {
    // Without a given parent the clone becomes a sibling of its source.
    Object* pTarget = pParent ? pParent : m_pParent;
    if (pTarget) pTarget->AddChild(pClone);
  }
  // Walks a copy of the child list, because the recursion adds children to objects and must not
  // disturb the list being walked.
  if (bRecursive)
    for (Object* pChild : std::vector<Object*>(m_children)) {
      GeomObject* pChildClone =
          static_cast<GeomObject*>(pChild)->Clone(suffix, pScene, pClone, bOwnBuffers, bAttach, true);
      // A detached clone still carries its children; they join the scene only with it.
      if (!bAttach) pClone->AddChild(pChildClone);
    }
  if (pScene && bAttach) pScene->AddObject(pClone);
  return pClone;
}

bool GeomObject::IsTranslucent() const {
  // The first mesh's material speaks for the whole object here; GetPart instead asks each mesh for
  // its own flag.
  return !m_meshes.empty() && m_meshes[0]->m_pMaterial && m_meshes[0]->m_pMaterial->IsTranslucent();
}

void GeomObject::Unfreeze() {
  // The octree is for static objects, so the object leaves it before it may move again.
  if (m_pOctreeManager) m_pOctreeManager->RemoveStaticObject(this);
  Object::Unfreeze();
}

std::uint32_t GeomObject::GetVertexCount() const {
  std::uint32_t sum = 0;
  for (const auto& pMesh : m_meshes) sum += static_cast<std::uint16_t>(pMesh->m_nVertexCount);
  return sum;
}

std::uint32_t GeomObject::GetFaceCount() const {
  std::uint32_t sum = 0;
  for (const auto& pMesh : m_meshes) sum += pMesh->m_nTriangleCount;
  return sum;
}

RenderQueueObjectPart* GeomObject::GetPart(std::uint32_t index) {
  // Creates the missing parts up to the index. The translucent flag is fixed at that moment. An
  // index past the meshes yields an opaque part for which RenderMesh draws nothing. Growing the
  // list does not move the parts, so pointers returned earlier stay good.
  while (m_parts.size() <= index) {
    const auto i = static_cast<std::uint32_t>(m_parts.size());
    const bool translucent = i < m_meshes.size() && m_meshes[i]->m_bTranslucent;
    m_parts.push_back(std::make_shared<GeomObjectPart>(this, i, translucent));
  }
  return m_parts[index].get();
}

// Turns the clock into a key index k, a fraction f towards key k + 1 and the time l on the key
// scale. When nothing plays it returns false with k at 0 and leaves f and l alone.
bool GeomObject::GetMeshFrame(std::uint32_t& k, float& f, float& l) {
  k = 0;
  if (!m_bMeshPlaying) return false;
  const double t = m_meshClock.GetTime();
  double h = std::fmod(t, double(m_meshRangeLength));
  // A loop count of -1 plays without end. With two loops over 1.5 seconds the animation stops at
  // clock time 3 and rests at the start or the end of its range.
  if (m_meshLoops != -1 && std::floor(t / m_meshRangeLength) >= m_meshLoops) {
    m_bMeshPlaying = false;
    h = m_bMeshRewindAtEnd ? 0 : m_meshRangeLength;
  }
  l = float(h) + m_meshRangeStart;
  f = 0;
  const std::size_t n = m_keyTimes.size();
  if (n < 2) return true;
  const std::vector<float>& T = m_keyTimes;
  const float span = T[n - 1] - T[0];
  if (!(span > 0)) return true;  // equal key times: the first frame
  // Guesses the key as if all were evenly spaced: keys 0, 1, 2, 3 and l = 1.4 give 1. The search
  // below corrects the guess for uneven keys.
  const double guess = std::trunc(double(l - T[0]) * double(n - 1) / span);
  // The negated test also catches NaN; a time outside the keys shows the first frame.
  if (!(guess >= 0) || guess >= double(n)) return true;
  std::int64_t g = static_cast<std::int64_t>(guess);
  // Exactly at the last key there is no following one, so the last pair is used with the fraction
  // at 1.
  if (g == std::int64_t(n) - 1) {
    k = static_cast<std::uint32_t>(n - 2);
    f = 1;
    return true;
  }
  auto within = [&](std::int64_t i) { return T[i] <= l && l <= T[i + 1]; };
  // Walks from the guess to the pair that encloses l. Keys 0, 0.1, 3 with l = 0.5 guess 0, step to
  // 1 and give f = 0.4 / 2.9, about 0.14.
  if (l >= T[g]) {
    while (g < std::int64_t(n) - 1 && !within(g)) ++g;
    if (g == std::int64_t(n) - 1) return true;
  } else {
    for (--g; g >= 0 && !within(g); --g) {
    }
    if (g < 0) return true;
  }
  k = static_cast<std::uint32_t>(g);
  const float d = T[g + 1] - T[g];
  f = d > 0 ? (l - T[g]) / d : 0.0f;
  return true;
}

void GeomObject::PreUpdate() {
  if (m_bFrozen || !m_bMeshPlaying) return;
  std::uint32_t k;
  float f = 0, l = 0;
  // This call may end the animation by clearing m_bMeshPlaying, yet the values it returns are
  // still used below, so the final pose is reached before later updates return early.
  GetMeshFrame(k, f, l);
  for (CTimedCallback& cb : m_meshCallbacks) {
    const float o = cb.m_time, p = m_prevMeshTime;
    if (o < m_meshRangeStart || o > m_meshRangeStart + m_meshRangeLength) continue;
    // Normally fires for times after p up to l. When l is smaller than p the range has wrapped,
    // and times after p or up to l fire: p = 1.9 and l = 0.1 trigger 1.95 and 0.05 but not 1.0.
    // The last test covers a callback exactly at l when time has not moved.
    const bool fires = (l > p && p < o && o <= l) || (l < p && (o > p || o <= l)) || o == l;
    if (fires) cb.m_callback(cb.m_value, *this, l);
  }
  m_prevMeshTime = l;
  if (k + 1 >= m_keyFrames.size()) return;
  const auto& a = m_keyFrames[k].m_meshes;
  const auto& b = m_keyFrames[k + 1].m_meshes;
  const std::size_t n = std::min({a.size(), b.size(), m_meshes.size()});
  for (std::size_t i = 0; i < n; ++i) m_meshes[i]->InterpolateFrames(*a[i], *b[i], f);
}

void GeomObject::StartMeshAnimation(std::uint32_t from, std::uint32_t to, std::uint32_t startTime, float speed,
                                    std::int32_t loops, bool bRewindAtEnd) {
  if (m_keyTimes.size() < 2 || from >= to) return;
  // Neighbouring large times can round to the same float, which would leave no usable range; the
  // playing state is then not touched. Otherwise 500 to 2000 gives a start of 0.5 and a length of
  // 1.5 seconds.
  if (float(from) * 0.001f != float(to) * 0.001f) {
    m_meshLoops = loops;
    m_meshRangeStart = float(from) * 0.001f;
    m_meshRangeLength = float(to - from) * 0.001f;
    m_meshClock.SetSpeed(speed);
    m_bMeshRewindAtEnd = bRewindAtEnd;
    m_bMeshPlaying = true;
    m_meshClock.SetTime(float(startTime) * 0.001f);
  }
  // PreUpdate skips frozen objects, so a frozen one would never animate.
  if (m_bFrozen) Unfreeze();
  // The blended vertices are rewritten during play, which is what dynamic buffers are meant for.
  for (const auto& pMesh : m_meshes) pMesh->SetVertexUsage(pMesh->GetVertexUsage() | D3DUSAGE_DYNAMIC);
}

void GeomObject::SetVisible(bool bVisible, bool bRecursive) {
  m_bVisible = bVisible;
  // The recursion stops at a child that is not geometry; objects below such a child keep their
  // flag.
  if (!bRecursive) return;
  for (Object* pChild : m_children)
    if (pChild->GetType() == TYPE_GEOM) static_cast<GeomObject*>(pChild)->SetVisible(bVisible, true);
}

void GeomObject::GetBoundingBoxMin(D3DXVECTOR3& out, bool bRecursive) const {
  // Without meshes this start value is the result, and it leaves the parent's minimum unchanged
  // when merged. The maximum below mirrors it.
  out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  for (const auto& pMesh : m_meshes) {
    const D3DXVECTOR3 v = pMesh->GetBoundingBoxMin(m_world);
    D3DXVec3Minimize(&out, &out, &v);
  }
  if (bRecursive)
    for (Object* pChild : m_children)
      if (pChild->GetType() == TYPE_GEOM) {
        D3DXVECTOR3 v;
        static_cast<GeomObject*>(pChild)->GetBoundingBoxMin(v, true);
        D3DXVec3Minimize(&out, &out, &v);
      }
}

void GeomObject::GetBoundingBoxMax(D3DXVECTOR3& out, bool bRecursive) const {
  out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const auto& pMesh : m_meshes) {
    const D3DXVECTOR3 v = pMesh->GetBoundingBoxMax(m_world);
    D3DXVec3Maximize(&out, &out, &v);
  }
  if (bRecursive)
    for (Object* pChild : m_children)
      if (pChild->GetType() == TYPE_GEOM) {
        D3DXVECTOR3 v;
        static_cast<GeomObject*>(pChild)->GetBoundingBoxMax(v, true);
        D3DXVec3Maximize(&out, &out, &v);
      }
}

bool GeomObject::IsInFrustum(IDirect3DDevice9* pDevice) {
  *CStateManager::Instance()->GetTransform(D3DTS_WORLD) = m_world;
  if (pDevice) pDevice->SetTransform(D3DTS_WORLD, &m_world);
  bool any = false;
  // The test stands left of the or so that it runs for every mesh, even after one was found
  // visible.
  for (const auto& pMesh : m_meshes) any = pMesh->IsInFrustum(true) || any;
  return any;
}

void GeomObject::RenderMesh(IDirect3DDevice9* pDevice, std::uint32_t i) {
  CStateManager* pCache = CStateManager::Instance();
  // The culled flag counts only while culling is enabled for the object; the visible flag counts
  // regardless.
  if (m_meshes.empty() || i >= m_meshes.size() || !m_bVisible || (m_bCulled && m_bCullingEnabled)) {
    // What is not drawn still shows where it is.
    if (m_debugMask && i < m_meshes.size()) {
      pCache->PushStates();
      pCache->SetTransform(D3DTS_WORLD, m_world);
      DrawMeshDebug(i);
      pCache->PopStates();
    }
    return;
  }
  g_pCurrentDrawnObject = this;
  pCache->SetTransform(D3DTS_WORLD, m_world);
  Mesh& mesh = *m_meshes[i];
  // The frustum test comes first and spares the occlusion test for meshes out of view. Returning
  // here is possible because no states have been pushed yet.
  if (mesh.m_bCulling && (!mesh.IsInFrustum(true) || (mesh.m_bOcclusionTest && mesh.IsOccluded(pDevice)))) return;

  // From here on every path must reach PopStates. Optional states are set only when their flag
  // says so, and the extra states come last, so they override the named ones.
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, m_dwZWriteEnable);
  if (m_bAmbient) pCache->SetRenderState(D3DRS_AMBIENT, m_dwAmbient);
  if (m_bSrcBlend) pCache->SetRenderState(D3DRS_SRCBLEND, m_dwSrcBlend);
  if (m_bDestBlend) pCache->SetRenderState(D3DRS_DESTBLEND, m_dwDestBlend);
  if (m_bFogColor) pCache->SetRenderState(D3DRS_FOGCOLOR, m_dwFogColor);
  if (m_bAlphaTest) pCache->SetRenderState(D3DRS_ALPHATESTENABLE, m_dwAlphaTest);
  if (m_bFogEnableSet) pCache->SetRenderState(D3DRS_FOGENABLE, m_bFogEnable ? 1 : 0);
  if (m_bDepthBias) pCache->SetRenderState(D3DRS_DEPTHBIAS, m_dwDepthBias);
  if (m_bAlphaBlendSet) pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bAlphaBlend ? 1 : 0);
  if (m_bFogDensity) pCache->SetRenderState(D3DRS_FOGDENSITY, m_dwFogDensity);
  for (const auto& [state, value] : m_extraRenderStates) pCache->SetRenderState(state, value);

  // Only the slots switched off here are switched on again afterwards.
  std::vector<std::int32_t> switchedOff;
  // Skips lights without a valid slot and slots that are already off, and keeps the cached flag
  // and the count of enabled lights in step with the device.
  auto switchOff = [&](const Light* pLight) {
    const std::int32_t slot = pLight->m_nDeviceIndex;
    if (!pLight->m_bEnabled || slot < 0 || slot >= std::int32_t(CStateManager::kLightSlots)) return;
    if (!pCache->m_lights[slot].m_dwEnabled || FAILED(pDevice->LightEnable(DWORD(slot), FALSE))) return;
    pCache->m_lights[slot].m_dwEnabled = 0;
    --pCache->m_nEnabledLights;
    switchedOff.push_back(slot);
  };
  if (m_bHasExcludedLights)
    for (const Light* pLight : m_excludedLights) switchOff(pLight);
  // Lights may be culled by range only if every mesh of the object, not just this one, has a
  // material whose effect has m_bOmniPass set. Prepare must run before that flag is read.
  bool perLight = true;
  for (const auto& pMesh : m_meshes) {
    Material* pMaterial = pMesh->m_pMaterial;
    if (pMaterial && pMaterial->m_bDirty) pMaterial->Prepare();  // the flag comes with the technique
    perLight = perLight && pMaterial && pMaterial->m_effect.m_bOmniPass;
  }
  if (m_bLightCulling && perLight && LastAppliedLights())
    for (const Light* pLight : LastAppliedLights()->m_applied) {
      // Directional lights have no range: the sun reaches everything.
      if (pLight->m_light.Type == D3DLIGHT_DIRECTIONAL) continue;
      const D3DXVECTOR3 centre(pLight->m_light.Position.x, pLight->m_light.Position.y, pLight->m_light.Position.z);
      // A light whose range sphere misses the object's box cannot reach it, so its slot is off for
      // this draw.
      if (!SphereIntersectsBox(m_boxMin, m_boxMax, pLight->m_light.Range, m_world, centre)) switchOff(pLight);
    }

  mesh.Render(pDevice);
  if (m_debugMask) DrawMeshDebug(i);

  // A slot that something else has switched on in the meantime is left alone, so the count is not
  // raised twice.
  for (std::int32_t slot : switchedOff)
    if (!pCache->m_lights[slot].m_dwEnabled && SUCCEEDED(pDevice->LightEnable(DWORD(slot), TRUE))) {
      pCache->m_lights[slot].m_dwEnabled = 1;
      ++pCache->m_nEnabledLights;
    }
  pCache->PopStates();
}

void GeomObject::DrawMeshDebug(std::uint32_t i) {
  CDebugInfo* pInfo = CDebugInfo::GetInstance();
  if (m_debugMask & 0x20) m_meshes[i]->DrawDebug();
  if (m_debugMask & 0x01) DrawAxes(30.f);
  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  // The name belongs to the object, so it is printed with the first mesh only. Bit 0x08 shows it
  // on the screen, 0x10 at the edge when the position lies outside.
  if ((m_debugMask & 0x18) && i == 0 && pDevice) {
    D3DVIEWPORT9 viewport{};
    pDevice->GetViewport(&viewport);
    const float W = static_cast<float>(viewport.Width), H = static_cast<float>(viewport.Height);
    D3DXVECTOR3 screen;
    ProjectToScreen(&screen, GetPosition());
    const bool bInside = screen.x >= 0 && screen.x <= W && screen.y >= 0 && screen.y <= H;
    if (screen.z > 0 && bInside) {
      if (m_debugMask & 0x08)
        pInfo->PrintText(static_cast<uint32_t>(screen.x), static_cast<uint32_t>(screen.y), m_name,
                         D3DXCOLOR(1, 1, 1, 1), false);
    } else if (screen.z > 0 && (m_debugMask & 0x10)) {
      // Anchored at the side that would pass the edge, so the name stays on screen.
      const float x = std::clamp(screen.x, 0.f, W), y = std::clamp(screen.y, 0.f, H);
      // On a screen 800 wide, a text of 60 at x = 780 would end at 840, so it is aligned by its
      // other side.
      const float alignX = x + static_cast<float>(pInfo->MeasureText(m_name)) > W ? 1.f : 0.f;
      const float alignY = y + static_cast<float>(pInfo->GetLineHeight()) > H ? 1.f : 0.f;
      pInfo->PrintTextAligned(static_cast<uint32_t>(x), static_cast<uint32_t>(y), alignX, alignY, m_name,
                              D3DXCOLOR(1, 0.7f, 0.7f, 1), false);
    }
  }
  if (m_debugMask & 0x02) {
    D3DXVECTOR3 corners[8];
    for (int k = 0; k < 8; ++k) {
      // Combining the two low bits for x makes the corners run around the rectangle: x goes min,
      // max, max, min while y goes min, min, max, max. The edge table below relies on that order.
      const D3DXVECTOR3 local((k & 1) ^ ((k >> 1) & 1) ? m_boxMax.x : m_boxMin.x, (k & 2) ? m_boxMax.y : m_boxMin.y,
                              (k & 4) ? m_boxMax.z : m_boxMin.z);
      D3DXVec3TransformCoord(&corners[k], &local, &m_world);
    }
    static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5},
                                      {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
    for (const auto& edge : kEdges) pInfo->AddLine(corners[edge[0]], corners[edge[1]], D3DXCOLOR(1, 1, 1, 1));
  }
}

// Sends a ray from the camera through the pixel and stops at the first mesh it hits, in list
// order. A miss leaves pDistance untouched.
bool GeomObject::Pick(std::uint32_t x, std::uint32_t y, float* pDistance) {
  CStateManager* pCache = CStateManager::Instance();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  const D3DXMATRIX& view = *pCache->GetTransform(D3DTS_VIEW);
  const D3DXMATRIX m = view * *pCache->GetTransform(D3DTS_PROJECTION);
  D3DXMATRIX inv, invView;
  if (!pDevice || !D3DXMatrixInverse(&inv, nullptr, &m) || !D3DXMatrixInverse(&invView, nullptr, &view)) return false;
  D3DVIEWPORT9 viewport{};
  pDevice->GetViewport(&viewport);
  if (!viewport.Width || !viewport.Height) return false;
  // Maps pixels to -1 to 1 with y turned upwards: x = 400 of 800 gives 0. With a perspective
  // projection whose far plane is well beyond the near one, depth 2 unprojects to a point behind
  // the eye, which is why the ray runs along camera - far.
  const D3DXVECTOR3 screen(2.0f * x / viewport.Width - 1, 1 - 2.0f * y / viewport.Height, 2), origin(0, 0, 0);
  D3DXVECTOR3 far, camera;
  D3DXVec3TransformCoord(&far, &screen, &inv);
  D3DXVec3TransformCoord(&camera, &origin, &invView);
  for (const auto& pMesh : m_meshes) {
    if (pMesh->m_bCulling && !pMesh->IsInFrustum(false)) continue;
    D3DXVECTOR3 hit;
    std::uint32_t triangle;
    if (!pMesh->IntersectRay(&hit, &triangle, camera, camera - far, m_world)) continue;
    if (pDistance) {
      // As far lies behind the eye, a negative product means the hit is in front, and the distance
      // is then positive.
      const D3DXVECTOR3 d = hit - camera, ahead = far - camera;
      const float length = D3DXVec3Length(&d);
      *pDistance = D3DXVec3Dot(&d, &ahead) < 0 ? length : -length;
    }
    return true;
  }
  return false;
}

void GeomObject::GetScreenRect(Camera* pCamera, float& minX, float& minY, float& maxX, float& maxY) const {
  // Starts as an empty rectangle with minimum above maximum. It stays that way for a null camera
  // or when nothing of the box is found in view.
  minX = minY = 3.4028235e+38f;
  maxX = maxY = 1.1754944e-38f;
  if (!pCamera) return;
  // Without a device the viewport is 1 by 1, so the result comes out as fractions of the screen.
  D3DVIEWPORT9 viewport{0, 0, 1, 1, 0, 1};
  if (IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice()) pDevice->GetViewport(&viewport);
  const float width = float(viewport.Width), height = float(viewport.Height);
  const D3DXMATRIX v = pCamera->m_view * pCamera->m_projection;
  auto column = [&v](int c) { return D3DXVECTOR4(v.m[0][c], v.m[1][c], v.m[2][c], v.m[3][c]); };
  const D3DXVECTOR4 c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
  // Left, right, top, bottom, near, far, each positive on the inside. The order matters: the edge
  // loop takes the first four and then index 4 as the near plane.
  const D3DXVECTOR4 planes[6] = {c3 + c0, c3 - c0, c3 - c1, c3 + c1, c2, c3 - c2};
  auto value = [](const D3DXVECTOR4& p, const D3DXVECTOR3& q) { return p.x * q.x + p.y * q.y + p.z * q.z + p.w; };
  auto widen = [&](const D3DXVECTOR3& p, bool clamp) {
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &p, &v);
    float sx = (h.x / h.w + 1) / 2 * width, sy = (0.5f - h.y / (2 * h.w)) * height;
    if (clamp) sx = std::clamp(sx, 0.0f, width), sy = std::clamp(sy, 0.0f, height);
    minX = std::min(minX, sx), minY = std::min(minY, sy), maxX = std::max(maxX, sx), maxY = std::max(maxY, sy);
  };
  D3DXVECTOR3 lo, hi;
  GetBoundingBoxMin(lo, false);
  GetBoundingBoxMax(hi, false);
  D3DXVECTOR3 corner[8];
  bool inside[8];
  bool anyOutside = false;
  for (int i = 0; i < 8; ++i) {
    corner[i] = D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    // Corners inside all six planes count directly; the others contribute only through the points
    // where their edges cross the side planes.
    inside[i] = std::all_of(planes, planes + 6, [&](const D3DXVECTOR4& p) { return value(p, corner[i]) > 0; });
    if (inside[i]) widen(corner[i], false);
    else anyOutside = true;
  }
  if (!anyOutside) return;
  for (int a = 0; a < 8; ++a)
    for (int bit = 1; bit < 8; bit <<= 1) {
      // Setting one clear bit leads to a neighbouring corner, so each of the 12 edges is visited
      // once. An edge with both ends inside adds nothing new.
      const int b = a | bit;
      if (b == a || (inside[a] && inside[b])) continue;
      const D3DXVECTOR3 d = corner[b] - corner[a];
      for (int s = 0; s < 4; ++s) {
        const float va = value(planes[s], corner[a]), vb = value(planes[s], corner[b]);
        if (va == vb) continue;
        // The plane value changes linearly along the edge: 2 at one end and -6 at the other cross
        // zero at t = 0.25.
        const float t = va / (va - vb);
        if (t < 0 || t > 1) continue;
        const D3DXVECTOR3 p = corner[a] + d * t;
        // Points before the near plane are dropped because their projection would be meaningless.
        // The rest are clamped, since a crossing with one side plane can still lie beyond another.
        if (value(planes[4], p) > 0) widen(p, true);
      }
    }
}

// The list holds plain pointers that RenderMesh follows, so a light must be forgotten before it is
// destroyed. The flag is dropped with the last light but never switched on here.
void GeomObject::ForgetLight(Light* pLight) {
  m_excludedLights.erase(std::remove(m_excludedLights.begin(), m_excludedLights.end(), pLight),
                         m_excludedLights.end());
  m_bHasExcludedLights = !m_excludedLights.empty() && m_bHasExcludedLights;
}
