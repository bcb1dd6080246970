// The scene's extras over its name patterns, occluders and materials.

#include "Scene/Scene.h"

#include <iterator>

void Scene::AddNamePattern(const std::string& pattern) { m_namePatterns.push_back(pattern); }

// Only the flag changes, so EnableOccluders can undo this without loading anything.
void Scene::DisableOccluders() { m_occluders.m_bHasOccluders = false; }

void Scene::EnableOccluders() { m_occluders.m_bHasOccluders = true; }

std::size_t Scene::GetMaterialCount() const { return m_materials.size(); }

// Walks i entries from the first; i must be below GetMaterialCount(), as nothing here checks it.
Material* Scene::GetMaterialByIndex(std::size_t i) const {
  return std::next(m_materials.begin(), static_cast<std::ptrdiff_t>(i))->second.get();
}
