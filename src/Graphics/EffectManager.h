#pragma once
// The process's catalogue of effect definitions: at the first lookup it reads the header (Name
// and Condition) of every "*.xml" asset of its storage; a definition is read whole, and its
// shaders built, at its first request. Effects are found by exact name or by a name pattern and
// a set of texture maps. The manager also owns the Lua context of the meta effects and the cache
// of expanded meta effects, and keeps the observers that want to hear of updated effects.
// Users draw with their own copies; the catalogue's effects are never drawn. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Graphics/Effect.h"
#include "Graphics/LuaMetaText.h"

namespace pugi {
class xml_document;
}
namespace Storage {
class IStorage;
class IStorageFile;
}  // namespace Storage

class EffectUpdateObserver {
 public:
  // Registers with the manager of GetEffectManager.
  EffectUpdateObserver();
  EffectUpdateObserver(const EffectUpdateObserver&);
  // Unregisters from the manager of GetEffectManager (a new, empty one after the clean-up).
  virtual ~EffectUpdateObserver();
  // The effect was updated; the reference may have expired.
  virtual void OnEffectsUpdated(std::weak_ptr<Effect> effect) = 0;
};

class EffectUpdateManager {
 public:
  virtual ~EffectUpdateManager() = default;
  // Appends the observer (twice when added twice).
  virtual void AddObserver(EffectUpdateObserver* pObserver);
  // Removes every entry of the observer.
  virtual void RemoveObserver(EffectUpdateObserver* pObserver);
  // Tells every listed observer, in list order; an observer leaving meanwhile is not told.
  virtual void NotifyObservers(std::weak_ptr<Effect> effect);
  // The observers in list order.
  const std::vector<EffectUpdateObserver*>& GetObservers() const { return m_observers; }

 protected:
  std::vector<EffectUpdateObserver*> m_observers;  // not owned
};

// One definition of the catalogue.
class EffectCatalogEntry {
 public:
  EffectCatalogEntry(Storage::IStorage* pStorage, CLuaContext* pContext, const std::string& fileName);
  ~EffectCatalogEntry();
  EffectCatalogEntry(const EffectCatalogEntry&) = delete;
  EffectCatalogEntry& operator=(const EffectCatalogEntry&) = delete;

  // Opens the file (closing one held) and reads name and condition maps with pugixml; what
  // parsed before an error counts. Drops a loaded effect.
  void ReadHeader();
  // The effect, read from the held file at the first request: a meta effect comes back with its
  // name and condition and no techniques; a plain one is read whole, its messages logged.
  Effect* GetEffect();

  const std::string& GetFileName() const { return m_fileName; }
  const std::string& GetEffectName() const { return m_effectName; }
  const std::vector<std::string>& GetConditionMaps() const { return m_conditionMaps; }
  // Whether the effect was read already.
  bool IsLoaded() const { return m_pEffect != nullptr; }
  // For an entry whose file lies on disk: queries the file's status again and keeps it; whether
  // its modification time changed. A file that cannot be queried now counts as unchanged.
  bool CheckModificationTime();
  // Reads the header and the effect again, into the effect object read before when there was one
  // (pointers to it stay valid); that effect.
  std::shared_ptr<Effect> Reload();

 private:
  // The status of the last look at a file on disk; only the modification time is compared.
  struct FileStatus {
    std::int64_t size = 0;
    std::int64_t accessTime = 0;
    std::int64_t modificationTime = 0;
    std::int64_t changeTime = 0;
  };

  void CloseFile();
  // The status of the file at path; false when it cannot be queried.
  static bool QueryFileStatus(const std::string& path, FileStatus& status);

  Storage::IStorage* m_pStorage;          // not owned
  Storage::IStorageFile* m_pFile = nullptr;  // from the header read to the full read
  CLuaContext* m_pContext;                // the manager's
  std::string m_fileName;
  std::string m_effectName;
  std::vector<std::string> m_conditionMaps;
  std::shared_ptr<Effect> m_pEffect;
  std::unique_ptr<pugi::xml_document> m_pHeader;
  std::string m_diskPath;  // of the file the storage opens for the name; empty for none on disk
  FileStatus m_status;
  bool m_bOnDisk = false;  // the file could be queried at construction
};

// The key of an expanded meta effect: the definition's file name and the values it was expanded with.
using ExpandedEffectKey = std::pair<std::string, std::map<std::string, int32_t>>;
ExpandedEffectKey MakeExpandedEffectKey(const std::string& fileName, const std::map<std::string, int32_t>& values);

class EffectManager : public EffectUpdateManager {
 public:
  // Definitions and Lua libraries come from pStorage (not owned).
  explicit EffectManager(Storage::IStorage* pStorage);
  ~EffectManager() override;
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  // The effect of the first entry whose name equals name exactly, loaded if needed; null when
  // none. Not owned; valid while the manager lives.
  Effect* FindEffect(const std::string& name);
  // The effect of the first entry whose whole name matches the ECMAScript pattern (case
  // sensitive) and whose condition maps are the given maps in any order; null when none or when
  // the pattern is not a valid expression (logged).
  Effect* FindSuitableEffect(const std::vector<std::string>& maps, const std::string& pattern);

  // A copy of effect stored under (fileName, values); replaces an earlier one of that key.
  void StoreExpandedEffect(const std::string& fileName, const std::map<std::string, int32_t>& values,
                           const Effect& effect);
  // The cached expansion of that key, or null.
  const Effect* FindExpandedEffect(const ExpandedEffectKey& key) const;
  // Keeps what an expansion of the file from an empty variable table read: every name its
  // blocks asked for, each with the value it read (0 for a name without one).
  void StoreExpansionReads(const std::string& fileName, const std::map<std::string, int32_t>& reads);
  // Everything kept of the file's expansions by StoreExpansionReads, oldest first.
  const std::vector<std::map<std::string, int32_t>>& GetExpansionReads(const std::string& fileName) const;
  // Builds a copy of a meta effect as a material does: expands its text, adding every name the
  // blocks read and values lacks with 0, until none is missing; then copies the cached
  // expansion of (file name, values) or reads the expanded text and stores the result. Values
  // that already form a cached key are copied without expanding. A copy already built is left
  // as it is.
  void ExpandMetaEffect(Effect& effect, std::map<std::string, int32_t>& values);

  // Makes name the prefix searches try first (name + "\\." + pattern); a second name is logged
  // and still taken, effects chosen already stay.
  void SetMaterialSetName(const std::string& name);
  // Reads again every definition whose file's time changed (logged), empties the expansions and
  // what they read when one did, and tells the observers of each new effect once.
  void UpdateChangedEffectFiles();

  // The catalogue, built at the first call.
  const std::vector<std::unique_ptr<EffectCatalogEntry>>& GetCatalogue();
  CLuaContext& GetLuaContext() { return *m_pLuaContext; }
  Storage::IStorage* GetStorage() const { return m_pStorage; }

 private:
  void BuildCatalogue();
  // FindSuitableEffect for one pattern.
  Effect* FindMatchingEffect(const std::vector<std::string>& maps, const std::string& pattern);

  std::vector<std::unique_ptr<EffectCatalogEntry>> m_catalogue;
  bool m_bCatalogueBuilt = false;
  Storage::IStorage* m_pStorage;
  std::unique_ptr<CLuaContext> m_pLuaContext;
  std::map<ExpandedEffectKey, std::unique_ptr<Effect>> m_expandedEffects;
  std::map<std::string, std::vector<std::map<std::string, int32_t>>> m_expansionReads;  // by file name
  std::string m_materialSetName;  // empty: none
};

// The process's manager, made on the first call over the storage given; later calls ignore
// the argument. Definitions come from the program's resources only: the main storage stands
// for its resource storage, so no disk folder adds or replaces one.
EffectManager* GetEffectManager(Storage::IStorage& storage);
// Destroys the process's manager (the shell's clean-up); the next GetEffectManager makes a new one.
void ReleaseEffectManager();
