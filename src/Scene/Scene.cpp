/*
 * Holds named objects, materials and lights, builds them from scene files and draws them through
 * one sorted queue of parts. ParseSceneFile leaves a message in the parse cache; LoadSceneFile
 * takes it out, builds materials, lights, geometry and cameras in that order, hangs the objects in
 * the tree and passes each to AddObject. AddObject spreads raw pointers over the name map, render
 * queue, occluder set and light lists, and ForgetObject takes them out again when an object dies.
 * Tuning bindings sit under two owners, so those of the materials can be replaced while those of
 * the lights stay.
 */
#include "Scene/Scene.h"

#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/MeshOrders.h"
#include "Scene/Scene.pb.h"
#include "Scene/SceneFileParser.h"
#include "Scene/StorageFileInputStream.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"

#include <algorithm>
#include <regex>
#include <sys/stat.h>

namespace {

// The first group is lazy and ends at the earliest underscore that still lets the rest match; the
// second is what follows the last full stop. Scene.Materials.Bump_Wall_01.Gloss yields Wall and
// Gloss.
const char kBumpRule[] = ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)";
const char kBumpFormat[] = "BumpMaterials.\\1.\\2";

void SetSceneOf(Object* pObject, Scene* pScene) {
  if (pObject->GetType() == Object::TYPE_GEOM) static_cast<GeomObject*>(pObject)->m_pScene = pScene;
  else if (pObject->GetType() == Object::TYPE_LIGHT) static_cast<Light*>(pObject)->m_pScene = pScene;
}

}  // namespace

void AddRenderQueueParts(RenderQueue& queue, RenderQueueObject& object) {
  const std::uint32_t count = object.GetPartCount();
  for (std::uint32_t i = 0; i < count; ++i) queue.push_back(object.GetPart(i));
}

void RemoveRenderQueueParts(RenderQueue& queue, RenderQueueObject& object) {
  const std::uint32_t count = object.GetPartCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    auto it = std::find(queue.begin(), queue.end(), object.GetPart(i));
    if (it != queue.end()) queue.erase(it);
  }
}

// The sort needs a strict weak ordering, so the float key must not be NaN. Keys (1, 9.0) come
// before (2, 0.5), and those before (2, 3.0).
bool CompareRenderQueueParts(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b) {
  if (a->m_nSortKey != b->m_nSortKey) return a->m_nSortKey < b->m_nSortKey;
  return a->m_fSortKey < b->m_fSortKey;
}

// A full stop separates the levels of a tuning path, so one inside a name would split it. Lamp
// 1.left becomes Lamp_1_left; names that differ in just these characters share one path.
std::string ToTuningName(const std::string& name) {
  std::string result = name;
  std::replace(result.begin(), result.end(), ' ', '_');
  std::replace(result.begin(), result.end(), '.', '_');
  return result;
}

Scene::Scene(IDirect3DDevice9* pDevice) : m_pDevice(pDevice) {}

Scene::~Scene() {
  // Light bindings hold raw light pointers, so they go before any object is deleted. The two
  // owners are those set in BindLightsToTuning and BindMaterialsToTuning.
  if (m_pTuning) {
    m_pTuning->DropBindings(this);
    m_pTuning->DropBindings(&m_materials);
  }
  // Nothing is forgotten one by one while everything goes.
  for (Object* pObject : m_givenBack) SetSceneOf(pObject, nullptr);
  // An object that still knows its scene calls ForgetObject as it dies, which would erase from
  // m_objects while the loop below walks it.
  for (auto& [name, pObject] : m_objects) SetSceneOf(pObject, nullptr);
  m_renderQueue.clear();
  for (auto& [name, pObject] : m_objects) delete pObject;
  m_objects.clear();
  m_refused.clear();
  m_materials.clear();
  m_replacedMaterials.clear();
  for (auto& [key, pTexture] : m_textureCache)
    if (pTexture) pTexture->Release();
  if (CStateManager::Instance()->m_pAppliedLightSet == &m_sceneLights)
    CStateManager::Instance()->m_pAppliedLightSet = nullptr;
}

// Ownership passes to the scene when this returns true; a refused object is left unchanged. One
// given back by RemoveObject may be added again.
bool Scene::AddObject(Object* pObject) {
  if (!pObject) return false;
  if (m_objects.count(pObject->m_name)) {
    CLog::Print(GetMainLog(), "ERROR: object \"%s\" already exists in the scene!\n", pObject->m_name.c_str());
    return false;
  }
  m_objects[pObject->m_name] = pObject;
  m_givenBack.erase(pObject);
  const std::string& name = pObject->m_name;
  if (name.compare(0, 3, "bb_") == 0) pObject->m_bFaceCamera = true;
  if (name.compare(0, 4, "bb2_") == 0) {
    pObject->m_bFaceCamera = true;
    pObject->m_bTurnAboutZ = false;
  }
  if (!pObject->m_pParent) m_root.AddChild(pObject);
  SetSceneOf(pObject, this);
  if (pObject->GetType() == Object::TYPE_GEOM) {
    auto* pGeom = static_cast<GeomObject*>(pObject);
    if (!pGeom->m_meshes.empty()) {
      AddRenderQueueParts(m_renderQueue, *pGeom);
      for (const auto& pMesh : pGeom->m_meshes) pMesh->m_pOccluderSet = &m_occluders;
      // The name may hold Occluder anywhere, in this exact case. Such geometry serves the occluder
      // set, so it is made invisible and exempt from the occlusion test.
      if (name.find("Occluder") != std::string::npos) {
        m_occluders.AddOccluder(pGeom);
        pGeom->m_bOcclusionTest = false;
        pGeom->m_bVisible = false;
      }
    }
  } else if (pObject->GetType() == Object::TYPE_LIGHT) {
    auto* pLight = static_cast<Light*>(pObject);
    pLight->m_pDevice = m_pDevice;
    pLight->m_bEnabled = true;
    // A light given back and added again is in the lists already: twice, it would take two slots.
    if (std::find(m_lights.begin(), m_lights.end(), pLight) == m_lights.end()) {
      m_sceneLights.m_lights.push_back(pLight);
      m_lights.push_back(pLight);
    }
    RenumberLights();
  }
  return true;
}

// The search goes by address, so passing a refused object cannot unregister the one that holds its
// name. The occluder set and light lists keep their entries until ForgetObject; m_givenBack
// remembers the object so that a scene destroyed first can still clear its back pointer.
void Scene::RemoveObject(Object* pObject) {
  if (!pObject) return;
  for (auto it = m_objects.begin(); it != m_objects.end(); ++it)
    if (it->second == pObject) {
      m_objects.erase(it);
      m_givenBack.insert(pObject);
      break;
    }
  if (pObject->GetType() == Object::TYPE_GEOM) RemoveRenderQueueParts(m_renderQueue, *static_cast<GeomObject*>(pObject));
}

// Must run while the derived part of the dying object is still alive, since it casts down and asks
// geometry for its parts. Given-back geometry is told of a dying light too, as it may still list
// it.
void Scene::ForgetObject(Object* pObject) {
  m_givenBack.erase(pObject);
  for (auto it = m_objects.begin(); it != m_objects.end(); ++it)
    if (it->second == pObject) {
      m_objects.erase(it);
      break;
    }
  if (pObject->GetType() == Object::TYPE_GEOM) {
    auto* pGeom = static_cast<GeomObject*>(pObject);
    RemoveRenderQueueParts(m_renderQueue, *pGeom);
    m_occluders.RemoveOccluder(pGeom);
    m_octree.RemoveStaticObject(pGeom);
  } else if (pObject->GetType() == Object::TYPE_LIGHT) {
    auto* pLight = static_cast<Light*>(pObject);
    m_sceneLights.Remove(pLight);
    m_lights.erase(std::remove(m_lights.begin(), m_lights.end(), pLight), m_lights.end());
    for (auto& [name, pOther] : m_objects)
      if (pOther->GetType() == Object::TYPE_GEOM) static_cast<GeomObject*>(pOther)->ForgetLight(pLight);
    for (Object* pOther : m_givenBack)
      if (pOther->GetType() == Object::TYPE_GEOM) static_cast<GeomObject*>(pOther)->ForgetLight(pLight);
  }
  if (m_pCurrentCamera == pObject) m_pCurrentCamera = nullptr;
}

GeomObject* Scene::FindGeomObject(const std::string& name) const {
  auto it = m_objects.find(name);
  if (it == m_objects.end() || it->second->GetType() != Object::TYPE_GEOM) return nullptr;
  return static_cast<GeomObject*>(it->second);
}

Material* Scene::FindMaterial(const std::string& name) const {
  auto it = m_materials.find(name);
  return it == m_materials.end() ? nullptr : it->second.get();
}

// Takes ownership, so the same pointer must not be entered twice. For a new name the lookup makes
// an empty slot, and nothing is moved aside.
void Scene::AddMaterial(Material* pMaterial) {
  auto& slot = m_materials[pMaterial->m_name];
  if (slot) m_replacedMaterials.push_back(std::move(slot));
  slot.reset(pMaterial);
}

// With lights enabled, disabled, enabled the indices are 0, -1, 1, so the enabled ones have no
// gaps. The order is that of m_sceneLights.
void Scene::RenumberLights() {
  std::int32_t counter = 0;
  for (Light* pLight : m_sceneLights.m_lights) pLight->m_nDeviceIndex = pLight->m_bEnabled ? counter++ : -1;
}

// An empty list matches nothing. Each pattern is compiled anew on every call, and one that is no
// regular expression throws std::regex_error.
bool Scene::MatchesNamePattern(const std::string& name) const {
  for (const std::string& pattern : m_namePatterns)
    if (std::regex_match(name, std::regex(pattern, std::regex::ECMAScript))) return true;
  return false;
}

// Every hook whose pattern matches the whole name is called, in the order of the pattern strings.
// The loader passes 1 before it builds a record and 0 after. A hook must not erase its own entry,
// since the loop is standing on it.
void Scene::NotifyObjectHooks(const std::string& name, std::uint32_t flag) {
  for (auto& [pattern, hook] : m_objectHooks)
    if (std::regex_match(name, std::regex(pattern, std::regex::ECMAScript))) hook(flag);
}

// The tree is updated before the camera is applied, and the camera before culling, so each step
// works on this frame's state. Without a current camera the static pointer keeps its earlier
// value.
void Scene::Render() {
  if (m_pCurrentCamera) Object::s_pSceneCamera = m_pCurrentCamera;
  m_root.Update();
  if (m_pCurrentCamera) m_pCurrentCamera->Apply(m_pDevice);
  m_octree.Cull();
  m_occluders.Update(m_pCurrentCamera);
  m_sceneLights.Apply(m_pDevice);
  for (RenderQueueObjectPart* pPart : m_renderQueue) pPart->UpdateSortKey();
  // Stable, so parts with equal keys (far translucent ones) never swap between frames.
  std::stable_sort(m_renderQueue.begin(), m_renderQueue.end(), CompareRenderQueueParts);
  for (RenderQueueObjectPart* pPart : m_renderQueue) pPart->Render();
}

// --- tuning ---

void Scene::RegisterTuning(TuningControl* pTuning, const std::string& prefix) {
  EffectManager* pManager = GetEffectManager(Storage::GetMainStorage());
  pManager->RemoveObserver(this);
  pManager->AddObserver(this);
  m_pTuning = pTuning;
  m_tuningPrefix = prefix;
  if (!pTuning) return;
  BindLightsToTuning(prefix, *pTuning);
  BindMaterialsToTuning(prefix, *pTuning);
}

void Scene::BindLightsToTuning(const std::string& prefix, TuningControl& tuning) {
  // Bindings made from here on belong to this scene until the former owner is put back at the end;
  // the destructor drops them by that owner.
  const void* previous = tuning.SetBindingOwner(this);
  for (Light* pLight : m_lights) {
    const std::string path = prefix + ToTuningName(pLight->m_name) + ".";
    const D3DLIGHT9 record = pLight->m_light;
    tuning.GetValuePtrWithDefault(path + "AttenuationConst", record.Attenuation0);
    tuning.GetValuePtrWithDefault(path + "AttenuationLinear", record.Attenuation1);
    tuning.GetValuePtrWithDefault(path + "AttenuationQuadratic", record.Attenuation2);
    tuning.GetValuePtrWithDefault(path + "Range", pLight->m_fShaderRange);
    tuning.GetValuePtrWithDefault(path + "Enable", 1);
    tuning.Bind3(path + "AttenuationConst", path + "AttenuationLinear", path + "AttenuationQuadratic",
                 [pLight](float a0, float a1, float a2) {
                   pLight->m_light.Attenuation0 = a0;
                   pLight->m_light.Attenuation1 = a1;
                   pLight->m_light.Attenuation2 = a2;
                 });
    tuning.Bind(path + "Range", [pLight](float v) { pLight->m_fShaderRange = v; });
    tuning.Bind(path + "ShaderAttenuationSmooth", [pLight](float v) { pLight->m_fShaderAttenuationSmooth = v; });
    tuning.Bind(path + "Enable", [pLight](float v) { pLight->m_bEnabled = v > 0.5f; });
    tuning.GetValuePtrWithDefault(path + "Color.r", record.Diffuse.r);
    tuning.GetValuePtrWithDefault(path + "Color.g", record.Diffuse.g);
    tuning.GetValuePtrWithDefault(path + "Color.b", record.Diffuse.b);
    tuning.Bind3(path + "Color.r", path + "Color.g", path + "Color.b", [pLight](float r, float g, float b) {
      pLight->m_light.Diffuse = {r, g, b, 1};
      pLight->m_light.Specular = {r, g, b, 1};
    });
  }
  tuning.SetBindingOwner(previous);
}

void Scene::BindMaterialsToTuning(const std::string& prefix, TuningControl& tuning) {
  for (auto& [name, pMaterial] : m_materials) {
    const std::string path = prefix + "Materials." + ToTuningName(name) + ".";
    // A material whose effect is still not ready after preparing has no technique to read
    // variables from. It is passed over and gets another chance when OnEffectsUpdated binds the
    // materials again.
    if (pMaterial->m_bDirty) pMaterial->Prepare();
    if (!pMaterial->m_effect.m_bReady || !pMaterial->m_effect.m_pTechnique) continue;
    // The address of the map serves as a second owner, so material bindings can be dropped without
    // touching those of the lights.
    const void* previous = tuning.SetBindingOwner(&m_materials);
    BindMaterialVariablesToTuning(*pMaterial->m_effect.m_pTechnique, *pMaterial, tuning, path);
    tuning.SetBindingOwner(previous);
  }
  tuning.RebindByPattern(kBumpRule, kBumpFormat);
}

// Whichever effect changed, the bindings of all materials are replaced. They are dropped before
// the rest are fired, so no callback bound to a material's earlier variables runs.
void Scene::OnEffectsUpdated(std::weak_ptr<Effect>) {
  if (!m_pTuning) return;
  m_pTuning->DropBindings(&m_materials);
  m_pTuning->FireAllBindings();
  BindMaterialsToTuning(m_tuningPrefix, *m_pTuning);
}

// --- scene files ---

std::uint32_t Scene::ParseSceneFile(const std::string& name) {
  m_lastParseCount = 0;
  Storage::CMetaStorage& storage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = storage.Open(name);
  if (!pFile) return 0;
  auto pMessage = std::make_unique<ScenePack::Scene>();
  bool parsed;
  {
    StorageFileInputStream input(pFile);
    parsed = ScenePack::ParseSceneFileStream(input, *pMessage);
  }
  storage.Close(pFile);
  // What was read is built like a good file; the mesh builders' bounds checks keep half a file safe.
  if (!parsed) CLog::Print(GetMainLog(), "FAILED to parse scene file: %s\n", name.c_str());
  m_lastParseCount = ScenePack::CountSceneRecords(*pMessage);
  m_parseCache[name] = std::move(pMessage);
  return m_lastParseCount;
}

void Scene::LoadSceneFile(const std::string& name, CLoadingProgressHandler* pHandler) {
  Storage::CMetaStorage& storage = Storage::GetMainStorage();
  std::unique_ptr<Storage::CDiskStorage> pTextures;
  // The last four characters are taken to be the extension: Maps/a.bin looks for the folder
  // Maps/a.textures.
  if (name.size() >= 4) {
    const std::string folder = name.substr(0, name.size() - 4) + ".textures";
    struct stat info;
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      pTextures = std::make_unique<Storage::CDiskStorage>();
      pTextures->SetPath(folder);
      storage.AddStorage(pTextures.get(), false);
    }
  }
  // The main storage was given a plain pointer to pTextures, so each way out removes it before the
  // unique_ptr frees it.
  auto dropTextures = [&] {
    if (pTextures) storage.RemoveStorage(pTextures.get());
  };
  if (!m_parseCache.count(name)) ParseSceneFile(name);
  auto cached = m_parseCache.find(name);
  if (cached == m_parseCache.end()) {
    CLog::Print(GetMainLog(), "FAILED to load scene file: %s\n", name.c_str());
    dropTextures();
    return;
  }
  // Taken out of the cache, so the message is freed when the build ends and loading the same name
  // again parses it anew.
  std::unique_ptr<ScenePack::Scene> pMessage = std::move(cached->second);
  m_parseCache.erase(cached);
  const ScenePack::Scene& file = *pMessage;
  // The meshes' vertex-cache orders are worked out beside the materials' textures.
  auto pOrders = std::make_unique<MeshOrders>(file);
  // The outer value is put back after the geometry, so a load started inside another, as from a
  // hook, does not take away its orders.
  MeshOrders* pOuterOrders = m_pMeshOrders;
  m_pMeshOrders = pOrders.get();

  std::uint32_t counter = 0;
  const std::uint32_t total = m_lastParseCount;
  // The count is reported before it grows: three records give 0, 1 and 2, so the last report stays
  // below the total.
  auto step = [&] {
    if (pHandler) pHandler->OnLoadingProgress(counter, total);
    ++counter;
  };

  // The table points into the parsed message, which must stay alive while the materials are
  // constructed. Of two images with one name the later wins.
  TextureImageTable images;
  for (const auto& image : file.textureimage()) {
    images[image.name()] = &image;
    step();
  }
  for (const auto& record : file.material()) {
    NotifyObjectHooks(record.name(), 1);
    AddMaterial(new Material(record, images, this));
    NotifyObjectHooks(record.name(), 0);
    step();
  }

  std::set<std::string> ambientExcluded;
  bool hasAmbient = false;
  if (file.has_environment()) {
    const auto& environment = file.environment();
    const int count = static_cast<std::uint16_t>(environment.ambientexcludedobject_size());
    for (int i = 0; i < count; ++i) ambientExcluded.insert(environment.ambientexcludedobject(i));
    if (environment.has_ambient()) {
      hasAmbient = true;
      // Clamps, then rounds to the nearest step: 0.5 gives 127.5 + 0.5, so 128.
      auto channel = [](float v) -> std::uint32_t {
        if (v >= 1) return 255;
        if (v <= 0) return 0;
        return static_cast<std::uint32_t>(v * 255 + 0.5f);
      };
      const auto& c = environment.ambient();
      // Colour (1, 0.5, 0) packs to 0xFFFF8000.
      m_ambient = 0xFF000000u | channel(c.r()) << 16 | channel(c.g()) << 8 | channel(c.b());
    }
  }

  // Objects of this file by name; several of one name in the order built.
  std::multimap<std::string, Object*> built;
  std::vector<Light*> fileLights;
  for (const auto& record : file.light()) {
    NotifyObjectHooks(record.object().name(), 1);
    auto* pLight = new Light;
    pLight->ConstructFromScene(record);
    built.emplace(pLight->m_name, pLight);
    fileLights.push_back(pLight);
    NotifyObjectHooks(record.object().name(), 0);
    step();
  }
  for (const auto& record : file.geomobject()) {
    NotifyObjectHooks(record.object().name(), 1);
    auto* pGeom = new GeomObject;
    pGeom->ConstructFromScene(record, this);
    if (hasAmbient && !ambientExcluded.count(pGeom->m_name)) {
      pGeom->m_dwAmbient = m_ambient;
      pGeom->m_bAmbient = true;
    }
    for (Light* pLight : fileLights)
      if (std::find(pLight->m_excludedObjects.begin(), pLight->m_excludedObjects.end(), pGeom->m_name) !=
          pLight->m_excludedObjects.end()) {
        pGeom->m_bHasExcludedLights = true;
        pGeom->m_excludedLights.push_back(pLight);
      }
    built.emplace(pGeom->m_name, pGeom);
    NotifyObjectHooks(record.object().name(), 0);
    step();
  }
  m_pMeshOrders = pOuterOrders;
  pOrders.reset();
  for (const auto& record : file.camera()) {
    NotifyObjectHooks(record.object().name(), 1);
    auto* pCamera = new Camera;
    pCamera->ConstructFromScene(record);
    built.emplace(pCamera->m_name, pCamera);
    if (!m_pCurrentCamera) m_pCurrentCamera = pCamera;
    NotifyObjectHooks(record.object().name(), 0);
    step();
  }

  // Parents are looked up in a second pass, since a parent may be recorded after its child or be
  // of another kind.
  for (auto& [objectName, pObject] : built) {
    Object* pParent = nullptr;
    const std::string parentName = pObject->m_parentName;
    if (!parentName.empty()) {
      auto inFile = built.lower_bound(parentName);  // the first entry of that name
      if (inFile != built.end() && inFile->first == parentName) pParent = inFile->second;
      else if (auto inScene = m_objects.find(parentName); inScene != m_objects.end()) pParent = inScene->second;
    }
    bool loop = false;
    // Climbs from the wanted parent towards the root; meeting the object itself means a cycle. If
    // A names B and B names A, A is hung under B first, then B is put under the root. An object
    // naming itself is caught at the first step.
    for (Object* p = pParent; p && !loop; p = p->m_pParent) loop = p == pObject;
    if (loop) {
      CLog::Print(GetMainLog(), "ERROR: object \"%s\" cannot hang under \"%s\", its own descendant; put under the root\n",
                  objectName.c_str(), parentName.c_str());
      pParent = nullptr;
    }
    (pParent ? pParent : &m_root)->AddChild(pObject);
    // Runs after AddChild, so AddObject finds a parent and does not hang the object under the
    // root.
    if (AddObject(pObject)) continue;
    // Refused: it stays in the tree, undrawn, and goes with the scene.
    m_refused.emplace_back(pObject);
    // It holds no device slot, so excluding it switches off no other light.
    if (pObject->GetType() == Object::TYPE_LIGHT) static_cast<Light*>(pObject)->m_nDeviceIndex = -1;
  }
  pMessage.reset();
  m_root.Update();
  dropTextures();
}
