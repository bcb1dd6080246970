#pragma once
// The drawable scene object: meshes drawn through the state cache and their materials, one
// render-queue part per mesh, per-object render-state overrides, light culling, a mesh-frame
// (vertex animation) player and the information the debug overlay reads.

#include "Graphics/ObjectInformation.h"
#include "Platform/D3D9.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/RenderQueue.h"
#include "Utils/RefCounter.h"
#include "Utils/Timer.h"

#include <map>
#include <memory>
#include <vector>

namespace ScenePack {
class GeomObject;
}
class Camera;
class COctreeManager;
class CQueryRenderTimeEntity;
class GeomObject;
class Light;
class Scene;

class GeomObjectPart : public RenderQueueObjectPart {
 public:
  GeomObjectPart(GeomObject* pOwner, std::uint32_t index, bool bTranslucent);
  // Blending for its kind, then the owner draws the mesh.
  void Render() override;
  // Distance to the current camera (negated when translucent); opaque parts group by their
  // device vertex buffer, the group fixed at the first call.
  void UpdateSortKey() override;

  GeomObject* m_pOwner;
  std::uint32_t m_nMeshIndex;
  bool m_bKeyAssigned = false;
  bool m_bTranslucent;
};

class GeomObject : public Object, public CObjectInformation, public RenderQueueObject {
 public:
  struct CMeshFrame {
    float m_time;  // seconds
    std::vector<CRef<SoftwareMesh>> m_meshes;  // one per mesh, by mesh index
  };

  explicit GeomObject(const std::string& name = "");
  // The clone constructor: everything copied but children, parts and running modifiers (those
  // still waiting to start come along); meshes get their own vertex buffers with bOwnBuffers,
  // else share the source's. The clone has no parent: whoever makes it places it.
  GeomObject(const GeomObject& source, const std::string& newName, bool bOwnBuffers);
  // Takes itself out of its octree manager.
  ~GeomObject() override;

  // Object part, meshes of the first frame, key frames when there are several, the box.
  void ConstructFromScene(const ScenePack::GeomObject& record, Scene* pScene);
  // A clone named name + suffix whose meshes use materials named material + suffix (cloned
  // when the scene lacks them), with bRecursive over the children, whose clones go under it.
  // With bAttach it joins pParent (or this object's parent) and the scene, and so do the child
  // clones; without, none of them is attached to the tree or registered with the scene.
  GeomObject* Clone(const std::string& suffix, Scene* pScene, Object* pParent, bool bOwnBuffers, bool bAttach,
                    bool bRecursive);

  int GetType() const override { return TYPE_GEOM; }
  bool HasGeometry() const override { return true; }
  bool IsTranslucent() const override;
  // The mesh-frame step.
  void PreUpdate() override;
  bool IsVisible() const override { return m_bVisible; }
  void Unfreeze() override;
  // The number of meshes the object holds.
  std::uint32_t GetMeshCount() const { return static_cast<std::uint32_t>(m_meshes.size()); }

  // CObjectInformation
  std::string GetName() const override { return m_name; }
  std::uint32_t GetVertexCount() const override;
  std::uint32_t GetFaceCount() const override;
  const D3DXVECTOR3* GetPosition() const override { return Object::GetPosition(); }
  bool Pick(std::uint32_t x, std::uint32_t y, float* pDistance) override;

  // RenderQueueObject
  std::uint32_t GetPartCount() override { return static_cast<std::uint32_t>(m_meshes.size()); }
  RenderQueueObjectPart* GetPart(std::uint32_t index) override;

  // Key k, blend f and local time l of the mesh animation now; false when not playing.
  bool GetMeshFrame(std::uint32_t& k, float& f, float& l);
  // Plays mesh frames from..to (ms) from startTime (ms) at speed, loops times (-1 endless).
  void StartMeshAnimation(std::uint32_t from, std::uint32_t to, std::uint32_t startTime, float speed,
                          std::int32_t loops, bool bRewindAtEnd);
  void SetVisible(bool bVisible, bool bRecursive);
  void GetBoundingBoxMin(D3DXVECTOR3& out, bool bRecursive) const;
  void GetBoundingBoxMax(D3DXVECTOR3& out, bool bRecursive) const;
  // Loads the world matrix and tests the meshes against the frustum.
  bool IsInFrustum(IDirect3DDevice9* pDevice);
  // Draws mesh i with the object's overrides and light culling.
  void RenderMesh(IDirect3DDevice9* pDevice, std::uint32_t i);
  // The screen rectangle of the world box as the camera sees it, clamped to the viewport.
  void GetScreenRect(Camera* pCamera, float& minX, float& minY, float& maxX, float& maxY) const;
  // Forgets a light (on its destruction).
  void ForgetLight(Light* pLight);
  // Gives the object a render-time query record of the process-wide list, once.
  void EnableRenderTimeQuery();
  // Whether the ray hits a mesh; *pHit is then the hit nearest the origin, the earlier mesh's
  // on a tie, and is left alone otherwise.
  bool IntersectRayNearest(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* pHit);
  // Whether it turns to face the camera (a "bb_" name).
  bool IsBillboard() const;
  // The flag the static-object octree sets on an object it finds outside the view.
  void SetCulled(bool bCulled);
  bool IsCulled() const;

  std::vector<CRef<Mesh>> m_meshes;
  std::vector<Light*> m_excludedLights;  // not owned
  bool m_bHasExcludedLights = false;
  float m_meshRangeLength = 0, m_meshRangeStart = 0;
  std::int32_t m_meshLoops = 0;
  bool m_bMeshPlaying = false;
  bool m_bMeshRewindAtEnd = false;
  CLocalTimer m_meshClock;
  std::vector<float> m_keyTimes;
  std::vector<CMeshFrame> m_keyFrames;
  bool m_bVisible = true;

  // Render-state overrides, each applied to this object's draws when its flag is set.
  DWORD m_dwZWriteEnable = 1;
  DWORD m_dwAmbient = 0;
  bool m_bAmbient = false;
  DWORD m_dwSrcBlend = 0;
  bool m_bSrcBlend = false;
  DWORD m_dwDestBlend = 0;
  bool m_bDestBlend = false;
  DWORD m_dwFogColor = 0;
  bool m_bFogColor = false;
  DWORD m_dwAlphaTest = 0;
  bool m_bAlphaTest = false;
  bool m_bFogEnable = true;
  bool m_bFogEnableSet = false;
  DWORD m_dwDepthBias = 0;
  bool m_bDepthBias = false;
  bool m_bAlphaBlend = false;
  bool m_bAlphaBlendSet = false;
  DWORD m_dwFogDensity = 0;
  bool m_bFogDensity = false;

  float m_prevMeshTime = 0;
  std::vector<CTimedCallback> m_meshCallbacks;
  std::uint32_t m_debugMask = 0;  // 0x01 axes, 0x02 box, 0x08 label, 0x10 edge label, 0x20 mesh view
  bool m_bOcclusionTest = true;
  COctreeManager* m_pOctreeManager = nullptr;  // the manager listing it as static
  bool m_bCullingEnabled = true;
  bool m_bCulled = false;
  D3DXVECTOR3 m_boxMin{0, 0, 0}, m_boxMax{0, 0, 0};  // object space, all meshes
  std::vector<std::shared_ptr<GeomObjectPart>> m_parts;
  bool m_bLightCulling = true;
  std::map<D3DRENDERSTATETYPE, DWORD> m_extraRenderStates;
  Scene* m_pScene = nullptr;  // the scene that registered it, told when it is destroyed
  CQueryRenderTimeEntity* m_pRenderTimeQuery = nullptr;  // owned by the process-wide list

 private:
  void ComputeBox();
  // The debug view of mesh i the mask asks for: its wireframe and vertex vectors (0x20), the
  // axes (0x01), for mesh 0 the name on screen (0x08) or at the screen's edge (0x10), and the
  // world box (0x02).
  void DrawMeshDebug(std::uint32_t i);
};

// The object drawing now (a material names it in its messages).
extern GeomObject* g_pCurrentDrawnObject;
// Length of the debug vectors.
extern float g_fDebugVectorLength;
