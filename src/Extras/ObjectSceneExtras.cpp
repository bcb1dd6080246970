// Key-frame and scene operations for script and tool code that drives a scene.

#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/ControlledCamera.h"
#include "Scene/Light.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"

#include <memory>
#include <optional>
#include <regex>

// An object with fewer than two key matrices is left as it is, but the recursion still reaches its
// children, which may have keys of their own.
void Object::StopAnimation(bool recursive, bool rewind) {
  if (m_keyMatrices->size() >= 2) {
    if (rewind) {
      // Back to the first key; a frozen object is released because its local matrix has just
      // changed.
      m_local = m_keyMatrices->front();
      if (m_bFrozen) Unfreeze();
    }
    m_bPlaying = false;
  }
  if (recursive)
    for (Object* child : m_children) child->StopAnimation(true, rewind);
}

// The key lists are held by shared pointers. Copying them into new lists lets this object's keys
// be edited without changing those of another holder; the values stay the same.
void Object::DetachKeyframes() {
  m_keyMatrices = std::make_shared<std::vector<D3DXMATRIX>>(*m_keyMatrices);
  m_keyTimes = std::make_shared<std::vector<float>>(*m_keyTimes);
}

void Object::SetWorldMatrix(const D3DXMATRIX& world) {
  m_world = world;
  if (m_bFrozen) Unfreeze();
}

namespace {

// The pattern as the scene's other name patterns read it; none, logged, when it is no regular
// expression.
std::optional<std::regex> NamePattern(const std::string& pattern) {
  try {
    return std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    CLog::Print(GetMainLog(), "Scene: name pattern \"%s\" is no regular expression (%s), nothing matched\n",
                pattern.c_str(), e.what());
    return std::nullopt;
  }
}

// The whole name has to match: "lamp" finds "lamp" but not "lamp01", which needs "lamp.*". The
// call runs while the map is being walked, so it must not remove the entry it is given.
template <class TMap, class TCall>
void ForEachMatching(const TMap& map, const std::string& pattern, const TCall& call) {
  const std::optional<std::regex> expression = NamePattern(pattern);
  if (!expression) return;
  for (const auto& [name, entry] : map)
    if (std::regex_match(name, *expression)) call(&*entry);
}

// Takes the first object of the type at or after the name in map order, so the result may bear
// another name: with no "cam2", a camera "cam3" is returned. The type test comes before the cast,
// so objects of other types are passed over.
template <class T>
T* FindFrom(const std::map<std::string, Object*>& objects, const std::string& name, int type) {
  for (auto it = objects.lower_bound(name); it != objects.end(); ++it)
    if (it->second->GetType() == type) return static_cast<T*>(it->second);
  return nullptr;
}

}  // namespace

// Name and type together form the key, so one name can have a texture for each type.
IDirect3DBaseTexture9* Scene::FindTexture(const std::string& name, std::int32_t type) const {
  const auto it = m_textureCache.find({name, type});
  return it == m_textureCache.end() ? nullptr : it->second;
}

void Scene::ForEachObjectMatching(const std::string& pattern, const std::function<void(Object*)>& function) {
  ForEachMatching(m_objects, pattern, [&](Object* pObject) { function(pObject); });
}

void Scene::ForEachObjectMatchingWithValue(const std::string& pattern,
                                           const std::function<void(Object*, std::int32_t)>& function,
                                           std::int32_t value) {
  ForEachMatching(m_objects, pattern, [&](Object* pObject) { function(pObject, value); });
}

void Scene::ForEachMaterialMatching(const std::string& pattern, const std::function<void(Material*, void*)>& function,
                                    void* user) {
  ForEachMatching(m_materials, pattern, [&](Material* pMaterial) { function(pMaterial, user); });
}

void Scene::ForEachMaterialMatching(const std::string& pattern, const std::function<void(Material*)>& function) {
  ForEachMatching(m_materials, pattern, [&](Material* pMaterial) { function(pMaterial); });
}

void Scene::DisableAllLights() {
  for (Light* pLight : m_lights) pLight->m_bEnabled = false;
  // Once, after the last flag is set, so the numbering sees the final state.
  RenumberLights();
}

void Scene::EnableAllLights() {
  for (Light* pLight : m_lights) pLight->m_bEnabled = true;
  RenumberLights();
}

Camera* Scene::FindCamera(const std::string& name) const {
  return FindFrom<Camera>(m_objects, name, Object::TYPE_CAMERA);
}

Light* Scene::FindLight(const std::string& name) const { return FindFrom<Light>(m_objects, name, Object::TYPE_LIGHT); }

CControlledCamera* Scene::UseControlledCamera() {
  // The new camera is made from the current one, so this comes before the current one is replaced.
  CControlledCamera* pCamera = CreateControlledCamera(m_pCurrentCamera);
  m_pCurrentCamera = pCamera;
  return pCamera;
}

void Scene::SetLoadHandler(const std::string& pattern, std::function<void(std::uint32_t)> handler) {
  // The load matches every name against every handler's pattern: a bad one would throw there.
  try {
    const std::regex check(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    CLog::Print(GetMainLog(), "Scene: load handler pattern \"%s\" is no regular expression (%s), not set\n",
                pattern.c_str(), e.what());
    return;
  }
  // Keeps the pattern text, not the compiled check. A handler set before for the same pattern is
  // replaced.
  m_objectHooks[pattern] = std::move(handler);
}
