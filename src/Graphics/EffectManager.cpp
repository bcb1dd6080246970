/*
 * Reads the headers of all effect files at the first lookup, answers searches from them and loads
 * a definition when a search picks it. An entry holds its file open from ReadHeader to GetEffect,
 * so the header must be read first. A meta effect is loaded without techniques; ExpandMetaEffect
 * later runs its blocks on a copy until no variable is missing and caches the result under file
 * name and values. One process-wide manager, made by the first GetEffectManager call, serves all
 * this, and observers enter and leave its list from their constructor and destructor.
 */
#include "Graphics/EffectManager.h"

#include <pugixml.hpp>

#include <algorithm>
#include <regex>

#include "Graphics/EffectFileReader.h"
#include "Platform/Stdio.h"
#include "Storage/DiskFile.h"
#include "Storage/MetaStorage.h"
#include "Utils/Log.h"

// --- observers ---

EffectUpdateObserver::EffectUpdateObserver() { GetEffectManager(Storage::GetMainStorage())->AddObserver(this); }

// The list holds addresses, so a copy must register itself; it would otherwise never be told of an
// update.
EffectUpdateObserver::EffectUpdateObserver(const EffectUpdateObserver&) : EffectUpdateObserver() {}

EffectUpdateObserver::~EffectUpdateObserver() { GetEffectManager(Storage::GetMainStorage())->RemoveObserver(this); }

void EffectUpdateManager::AddObserver(EffectUpdateObserver* pObserver) { m_observers.push_back(pObserver); }

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* pObserver) {
  // The order of the remaining observers is kept, and a pointer that is not listed changes
  // nothing.
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), pObserver), m_observers.end());
}

void EffectUpdateManager::NotifyObservers(std::weak_ptr<Effect> effect) {
  // OnEffectsUpdated may add or remove observers, which would invalidate iterators of m_observers,
  // so the loop runs over a copy. The search in the live list keeps an observer destroyed by an
  // earlier callback from being called; one added meanwhile waits for the next round.
  const std::vector<EffectUpdateObserver*> observers = m_observers;
  for (EffectUpdateObserver* pObserver : observers)
    if (std::find(m_observers.begin(), m_observers.end(), pObserver) != m_observers.end())
      pObserver->OnEffectsUpdated(effect);
}

// --- catalogue entries ---

EffectCatalogEntry::EffectCatalogEntry(Storage::IStorage* pStorage, CLuaContext* pContext, const std::string& fileName)
    : m_pStorage(pStorage), m_pContext(pContext), m_fileName(fileName) {
  if (pStorage) m_diskPath = Storage::FindDiskFile(*pStorage, fileName);
  // This first status is the baseline for later modification checks. Without a storage or a file
  // on disk the path stays empty and nothing is queried.
  m_bOnDisk = !m_diskPath.empty() && QueryFileStatus(m_diskPath, m_status);
}

bool EffectCatalogEntry::QueryFileStatus(const std::string& path, FileStatus& status) {
  struct _stat found;
  if (_stat(path.c_str(), &found) != 0) return false;
  // Only whole seconds of the times are kept.
  status = {found.st_size, found.st_atim.tv_sec, found.st_mtim.tv_sec, found.st_ctim.tv_sec};
  return true;
}

EffectCatalogEntry::~EffectCatalogEntry() { CloseFile(); }

// Does nothing without an open file, so it can be called repeatedly, and the storage is touched
// only while a file is held.
void EffectCatalogEntry::CloseFile() {
  if (m_pFile) m_pStorage->Close(m_pFile);
  m_pFile = nullptr;
}

void EffectCatalogEntry::ReadHeader() {
  CloseFile();
  m_pFile = m_pStorage->Open(m_fileName);
  // Everything of an earlier read goes before the open is checked, so a file that cannot be opened
  // leaves an empty name and no maps.
  m_effectName.clear();
  m_conditionMaps.clear();
  m_pEffect.reset();
  m_pHeader = std::make_unique<pugi::xml_document>();
  if (!m_pFile) return;
  const uint32_t size = m_pFile->GetSize();
  m_pFile->Seek(0);
  // A meta effect's blocks come after its header: whatever parsed before an error counts.
  m_pHeader->load_buffer(m_pFile->GetData(size), size);
  // load_buffer parses a copy of its own, so m_pHeader stays usable after the data is released.
  m_pFile->ReleaseData();
  // pugixml returns empty nodes and "" for what is absent, so a file without root, Name or
  // Condition needs no checks here.
  const pugi::xml_node root = m_pHeader->first_child();
  m_effectName = root.child("Name").text().get();
  for (pugi::xml_node texture : root.child("Condition").children("Texture"))
    m_conditionMaps.push_back(texture.text().get());
}

// Never returns null: without a held file the effect has just its Lua context and file name. Later
// calls return the same object until ReadHeader drops it.
Effect* EffectCatalogEntry::GetEffect() {
  if (m_pEffect) return m_pEffect.get();
  m_pEffect = std::make_shared<Effect>();
  m_pEffect->GetMetaText().SetContext(m_pContext);
  m_pEffect->SetFileName(m_fileName);
  if (!m_pFile) return m_pEffect.get();
  const uint32_t size = m_pFile->GetSize();
  m_pFile->Seek(0);
  // Copied because both readers below work on the text after the file is closed.
  const std::string text(static_cast<const char*>(m_pFile->GetData(size)), size);
  m_pFile->ReleaseData();
  CloseFile();
  if (m_pEffect->LoadMetaText(text.data(), text.size())) return m_pEffect.get();
  EffectFileReader reader;
  reader.Read(text.data(), text.size(), *m_pEffect);
  if (!reader.GetMessages().empty()) {
    CLog::Print(GetMainLog(), "Messages on load effect file %s:\n", m_fileName.c_str());
    for (const std::string& message : reader.GetMessages()) CLog::Print(GetMainLog(), "%s\n", message.c_str());
  }
  return m_pEffect.get();
}

// --- manager ---

ExpandedEffectKey MakeExpandedEffectKey(const std::string& fileName, const std::map<std::string, int32_t>& values) {
  return {fileName, values};
}

EffectManager::EffectManager(Storage::IStorage* pStorage)
    : m_pStorage(pStorage), m_pLuaContext(std::make_unique<CLuaContext>(pStorage)) {}

EffectManager::~EffectManager() {
  m_expandedEffects.clear();
  m_pLuaContext.reset();
  m_catalogue.clear();
}

void EffectManager::BuildCatalogue() {
  // Set before the scan, so even an empty listing is scanned once. The order List gives decides
  // which of several entries of one name is found.
  m_bCatalogueBuilt = true;
  std::vector<std::string> names;
  m_pStorage->List(R"(.*\.xml)", &names);
  for (const std::string& name : names) {
    auto pEntry = std::make_unique<EffectCatalogEntry>(m_pStorage, m_pLuaContext.get(), name);
    pEntry->ReadHeader();
    m_catalogue.push_back(std::move(pEntry));
  }
}

const std::vector<std::unique_ptr<EffectCatalogEntry>>& EffectManager::GetCatalogue() {
  if (!m_bCatalogueBuilt) BuildCatalogue();
  return m_catalogue;
}

Effect* EffectManager::FindEffect(const std::string& name) {
  for (const auto& pEntry : GetCatalogue())
    if (pEntry->GetEffectName() == name) return pEntry->GetEffect();
  return nullptr;
}

Effect* EffectManager::FindSuitableEffect(const std::vector<std::string>& maps, const std::string& pattern) {
  // With the set name "Winter" the pattern "Wall.*" is first tried as "Winter\.Wall.*", which
  // matches "Winter.WallBrick"; only when that finds nothing is the plain pattern tried.
  if (!m_materialSetName.empty())
    if (Effect* pEffect = FindMatchingEffect(maps, m_materialSetName + "\\." + pattern)) return pEffect;
  return FindMatchingEffect(maps, pattern);
}

Effect* EffectManager::FindMatchingEffect(const std::vector<std::string>& maps, const std::string& pattern) {
  const auto& catalogue = GetCatalogue();
  std::regex expression;
  try {
    expression.assign(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    // Patterns come from scene files: a broken one finds nothing instead of ending the program.
    CLog::Print(GetMainLog(), "Error: invalid effect name pattern \"%s\": %s\n", pattern.c_str(), e.what());
    return nullptr;
  }
  for (const auto& pEntry : catalogue) {
    const std::vector<std::string>& conditions = pEntry->GetConditionMaps();
    // Equal counts plus the presence of each asked map give a match in any order: {Bump, Diffuse}
    // finds an entry with {Diffuse, Bump}, while {Diffuse} alone does not.
    if (conditions.size() != maps.size() || !std::regex_match(pEntry->GetEffectName(), expression)) continue;
    if (std::all_of(maps.begin(), maps.end(), [&conditions](const std::string& map) {
          return std::find(conditions.begin(), conditions.end(), map) != conditions.end();
        }))
      return pEntry->GetEffect();
  }
  return nullptr;
}

void EffectManager::StoreExpandedEffect(const std::string& fileName, const std::map<std::string, int32_t>& values,
                                        const Effect& effect) {
  auto pCopy = std::make_unique<Effect>();
  pCopy->CopyFrom(effect);
  // Replacing a key destroys the earlier copy, so pointers FindExpandedEffect gave out for it end
  // here.
  m_expandedEffects[MakeExpandedEffectKey(fileName, values)] = std::move(pCopy);
}

const Effect* EffectManager::FindExpandedEffect(const ExpandedEffectKey& key) const {
  auto found = m_expandedEffects.find(key);
  return found == m_expandedEffects.end() ? nullptr : found->second.get();
}

void EffectManager::StoreExpansionReads(const std::string& fileName, const std::map<std::string, int32_t>& reads) {
  m_expansionReads[fileName].push_back(reads);
}

const std::vector<std::map<std::string, int32_t>>& EffectManager::GetExpansionReads(const std::string& fileName) const {
  // Lets a file without stored reads be answered by reference too.
  static const std::vector<std::map<std::string, int32_t>> kNone;
  auto found = m_expansionReads.find(fileName);
  return found == m_expansionReads.end() ? kNone : found->second;
}

void EffectManager::ExpandMetaEffect(Effect& effect, std::map<std::string, int32_t>& values) {
  if (effect.IsBuilt()) return;
  // Values that already form a stored key need no expansion: it would read no other name and
  // give the text the stored effect was built from.
  if (const Effect* pCached = FindExpandedEffect(MakeExpandedEffectKey(effect.GetFileName(), values))) {
    effect.CopyFrom(*pCached);
    return;
  }
  CLuaMetaText& meta = effect.GetMetaText();
  meta.Parse();
  SetMetaFileName(effect.GetFileName());
  // A block may make up a new name on every run; a few rounds are plenty for real ones.
  for (int round = 0; round < 16; ++round) {
    // Holds addresses into values, which std::map keeps when names are added. It is rebuilt each
    // round so that names added in the last one are known to the blocks.
    MetaVariables published;
    for (auto& [name, value] : values) published[name] = &value;
    const std::set<std::string> missing = meta.Update(published);
    if (missing.empty()) break;
    // With values {A:1} and a block reading B, the round adds B:0; the next round may then reach a
    // block that reads C. emplace leaves an existing value alone.
    for (const std::string& name : missing) values.emplace(name, 0);
  }
  // The first lookup used the caller's values; now they are complete. A request with {A:1} can
  // thus hit the expansion stored under {A:1, B:0}.
  if (const Effect* pCached = FindExpandedEffect(MakeExpandedEffectKey(effect.GetFileName(), values))) {
    effect.CopyFrom(*pCached);
    return;
  }
  effect.RebuildFromMetaText();
  // Stored under the completed values, which the caller also gets back, so repeating the call with
  // them ends at the first lookup.
  StoreExpandedEffect(effect.GetFileName(), values, effect);
}

namespace {
EffectManager* g_pManager = nullptr;
}

EffectManager* GetEffectManager(Storage::IStorage& storage) {
  if (!g_pManager) {
    Storage::IStorage* pStorage = &storage;
    Storage::CMainStorage& main = Storage::GetMainStorage();
    // The storages are compared by address, and only when the manager is made.
    if (pStorage == &main) pStorage = &main.GetResourceStorage();
    g_pManager = new EffectManager(pStorage);
  }
  return g_pManager;
}

void ReleaseEffectManager() {
  delete g_pManager;
  // Cleared so that the next GetEffectManager call builds a new manager instead of returning the
  // deleted one.
  g_pManager = nullptr;
}
