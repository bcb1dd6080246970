#pragma once
// One self-contained world: the objects loaded from scene files and added by the product,
// kept by name under one root, the materials by name, the lights applied each frame, the
// current camera, and one sorted render queue. Builds itself from scene files and binds its
// lights and materials to the tuning tree. Main thread only.

#include "Graphics/EffectManager.h"
#include "Graphics/SceneTextureCache.h"
#include "Platform/D3D9.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/OccluderSet.h"
#include "Scene/OctreeManager.h"
#include "Scene/RenderQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ScenePack {
class Scene;
}
class Camera;
class CControlledCamera;
class MeshOrders;
class Material;
class TuningControl;

class Scene : public EffectUpdateObserver, public SceneTextureCache {
 public:
  // Told once after each record a load builds.
  class CLoadingProgressHandler {
   public:
    virtual void OnLoadingProgress(std::uint32_t current, std::uint32_t total) = 0;

   protected:
    ~CLoadingProgressHandler() = default;
  };

  // An empty scene (its root only), registered with the effect manager.
  explicit Scene(IDirect3DDevice9* pDevice);
  // Destroys its objects, materials, cached textures and parses; drops its tuning bindings
  // (the tuning control given to RegisterTuning must still live).
  ~Scene() override;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Re-applies the tuning bindings and binds the materials again, replacing their earlier
  // bindings.
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;
  // The scene's device and texture cache, for the maps its materials load.
  IDirect3DDevice9* GetTextureDevice() override { return m_pDevice; }
  Textures& GetTextureCache() override { return m_textureCache; }

  // Registers and parents the object and enters it where its kind belongs; a name already
  // registered is refused with a log line (false), and the scene does not own the object.
  bool AddObject(Object* pObject);
  // Unregisters the object (the caller owns it now) and takes its parts out of the queue; it
  // stays in the tree and a light stays lit. Destroying it later leaves nothing pointing at it.
  void RemoveObject(Object* pObject);
  // The geometry object of that name, or null (also for other kinds).
  GeomObject* FindGeomObject(const std::string& name) const;
  Material* FindMaterial(const std::string& name) const;
  // Enters a material under its name (owned); one it replaces lives on for the meshes using it.
  void AddMaterial(Material* pMaterial);
  // Updates the tree, applies the camera, culls, applies the lights and draws the queue.
  void Render();
  // Enabled lights get running numbers, disabled ones -1.
  void RenumberLights();
  bool MatchesNamePattern(const std::string& name) const;
  void NotifyObjectHooks(const std::string& name, std::uint32_t flag);
  // Binds the lights and the materials under prefix.
  void RegisterTuning(TuningControl* pTuning, const std::string& prefix);
  void BindLightsToTuning(const std::string& prefix, TuningControl& tuning);
  void BindMaterialsToTuning(const std::string& prefix, TuningControl& tuning);

  // Parses the file into the parse cache; its record count, 0 (and nothing cached) when it
  // cannot be opened. A file that fails to parse is logged and cached as far as it was read.
  std::uint32_t ParseSceneFile(const std::string& name);
  // Builds the file into the scene, parsing it first when needed.
  void LoadSceneFile(const std::string& name, CLoadingProgressHandler* pHandler);

  // The cached texture of that name and map type, or null.
  IDirect3DBaseTexture9* FindTexture(const std::string& name, std::int32_t type) const;
  // Walks the objects or materials in name order and calls the function with each whose whole
  // name matches the regular expression (as the name patterns do); an empty function throws
  // std::bad_function_call at the first match, a pattern that is no regular expression is
  // logged and matches nothing.
  void ForEachObjectMatching(const std::string& pattern, const std::function<void(Object*)>& function);
  void ForEachObjectMatchingWithValue(const std::string& pattern,
                                      const std::function<void(Object*, std::int32_t)>& function, std::int32_t value);
  void ForEachMaterialMatching(const std::string& pattern, const std::function<void(Material*, void*)>& function,
                               void* user);
  void ForEachMaterialMatching(const std::string& pattern, const std::function<void(Material*)>& function);
  // Switch every light, then renumber them.
  void DisableAllLights();
  void EnableAllLights();
  // The first camera (light) in name order from name on: the one of that name, else the next.
  // Null past the last.
  Camera* FindCamera(const std::string& name) const;
  Light* FindLight(const std::string& name) const;
  // Makes the process's controlled camera, set up from the current camera, the current one.
  CControlledCamera* UseControlledCamera();
  // The load handler of that name pattern, replacing one there is; no regular expression: logged, refused.
  void SetLoadHandler(const std::string& pattern, std::function<void(std::uint32_t)> handler);

  // Called by a registered or given-back object being destroyed.
  void ForgetObject(Object* pObject);

  // Extras of the screensaver file (src/Extras), called by nothing in either program.
  // The static-object octree: collected and built as COctreeManager::Rebuild does.
  void BuildOctree(int kind, int depth);
  // Takes a geometry object out of the octree; the Object form ignores other kinds.
  void RemoveStaticObject(GeomObject* pObject);
  void RemoveStaticObject(Object* pObject);
  // Keeps an object, or the geometry object of that name, from the next collection on.
  void AddExcludedStaticObject(Object* pObject);
  void AddExcludedStaticObject(const std::string& name);
  void DrawOctreeDebug();
  void SetOctreeEnabled(bool bEnabled);
  void CullOctree();
  int GetCulledCount() const;
  void DumpStaticObjects() const;
  // Render without the render queue: updates the tree; with a camera applies it and culls;
  // applies the lights and rebuilds the occluder volumes. Draws nothing.
  void RenderWithoutQueue();
  // Adds a regular expression (ECMAScript) that MatchesNamePattern accepts.
  void AddNamePattern(const std::string& pattern);
  // Switch the per-frame occluder update off and on.
  void DisableOccluders();
  void EnableOccluders();
  std::size_t GetMaterialCount() const;
  // The material i entries from the first in name order; i must be below the count.
  Material* GetMaterialByIndex(std::size_t i) const;

  std::map<std::string, Object*> m_objects;  // owned
  GeomObject m_root{"SceneRoot"};
  std::map<std::string, std::unique_ptr<Material>> m_materials;
  std::vector<std::unique_ptr<Material>> m_replacedMaterials;  // still used by meshes
  std::vector<Light*> m_lights;  // in registration order
  Camera* m_pCurrentCamera = nullptr;
  Textures m_textureCache;  // one reference each
  IDirect3DDevice9* m_pDevice;
  SceneLights m_sceneLights;
  std::uint32_t m_ambient = 0;  // ARGB
  std::map<std::string, std::function<void(std::uint32_t)>> m_objectHooks;
  OccluderSet m_occluders;
  COctreeManager m_octree{this};  // culls once built
  RenderQueue m_renderQueue;
  std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>> m_parseCache;
  std::uint32_t m_lastParseCount = 0;
  MeshOrders* m_pMeshOrders = nullptr;  // of the file LoadSceneFile is building, while it builds
  TuningControl* m_pTuning = nullptr;
  std::string m_tuningPrefix = "Scene.";
  std::vector<std::string> m_namePatterns;

 private:
  std::set<Object*> m_givenBack;  // removed but alive: told when the scene goes first
  std::vector<std::unique_ptr<Object>> m_refused;  // built under a name already taken; in the tree, never drawn
};

// The name with every space and full stop replaced by "_".
std::string ToTuningName(const std::string& name);
