#include "Graphics/EffectManager.h"

#include "Storage/MetaStorage.h"

#include <algorithm>

EffectUpdateObserver::~EffectUpdateObserver() { GetEffectManager(Storage::GetMainStorage())->RemoveObserver(this); }

void EffectManager::AddObserver(EffectUpdateObserver* pObserver) { m_observers.push_back(pObserver); }

void EffectManager::RemoveObserver(EffectUpdateObserver* pObserver) {
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), pObserver), m_observers.end());
}

void EffectManager::NotifyEffectsUpdated() {
  // An observer may leave the list while being told.
  const std::vector<EffectUpdateObserver*> observers = m_observers;
  for (EffectUpdateObserver* pObserver : observers)
    if (std::find(m_observers.begin(), m_observers.end(), pObserver) != m_observers.end())
      pObserver->OnEffectsUpdated(0);
}

EffectManager* GetEffectManager(Storage::IStorage&) {
  static EffectManager* s_pManager = new EffectManager;  // lives to process exit, as its observers may
  return s_pManager;
}
