#pragma once
// The process's effects and who hears when their definitions are reloaded. Until the effect
// framework lands here the manager holds only its observer list.

#include <cstdint>
#include <vector>

namespace Storage {
class IStorage;
}

class EffectUpdateObserver {
 public:
  // Takes the observer off the manager's list.
  virtual ~EffectUpdateObserver();
  // Called after the effect definitions were reloaded; the value is not used.
  virtual void OnEffectsUpdated(std::uint32_t value) = 0;
};

class EffectManager {
 public:
  // Appends the observer to the end of the list (once per call).
  void AddObserver(EffectUpdateObserver* pObserver);
  // Removes every entry of the observer; nothing when absent.
  void RemoveObserver(EffectUpdateObserver* pObserver);
  // Tells every observer, in list order, that the effects were reloaded.
  void NotifyEffectsUpdated();
  // The observers in list order.
  const std::vector<EffectUpdateObserver*>& GetObservers() const { return m_observers; }

 private:
  std::vector<EffectUpdateObserver*> m_observers;  // not owned
};

// The process's one manager, made on the first call over the storage given.
EffectManager* GetEffectManager(Storage::IStorage& storage);
