/*
 * Joins several storages into one that asks them in list order, so a member at the front overrides
 * later ones name by name. Each file handed out is recorded with the member that opened it, and
 * closing follows that record. Members are held by plain pointer and must be removed before they
 * are destroyed.
 */
#include "Storage/MetaStorage.h"

#include <algorithm>

namespace Storage {

void CMetaStorage::AddStorage(IStorage* pStorage, bool bAtFront) {
  if (bAtFront)
    m_storages.insert(m_storages.begin(), pStorage);
  else
    m_storages.push_back(pStorage);
}

void CMetaStorage::RemoveStorage(IStorage* pStorage) {
  // These files are destroyed here, so pointers to them that callers still hold become invalid.
  for (auto it = m_openFiles.begin(); it != m_openFiles.end();) {
    if (it->second == pStorage) {
      pStorage->Close(it->first);
      it = m_openFiles.erase(it);
    } else {
      ++it;
    }
  }
  std::erase(m_storages, pStorage);
}

IStorageFile* CMetaStorage::Open(const std::string& name) {
  for (IStorage* pStorage : m_storages) {
    if (IStorageFile* pFile = pStorage->Open(name)) {
      m_openFiles[pFile] = pStorage;
      return pFile;
    }
  }
  return nullptr;
}

void CMetaStorage::Close(IStorageFile* pFile) {
  auto it = m_openFiles.find(pFile);
  // Null ends here too, since Open records only real files.
  if (it == m_openFiles.end()) return;
  IStorage* pStorage = it->second;
  m_openFiles.erase(it);
  pStorage->Close(pFile);
}

bool CMetaStorage::List(const std::string& pattern, std::vector<std::string>* pNames) {
  bool any = false;
  // The call stands left of || so that later members are still asked after a match.
  for (IStorage* pStorage : m_storages) any = pStorage->List(pattern, pNames) || any;
  return any;
}

int64_t CMetaStorage::GetModificationTime(const std::string& name) {
  for (IStorage* pStorage : m_storages) {
    if (int64_t time = pStorage->GetModificationTime(name)) return time;
  }
  return 0;
}

CMainStorage::CMainStorage() { m_storages.push_back(&m_resourceStorage); }

CMainStorage& GetMainStorage() {
  static CMainStorage storage;
  return storage;
}

}  // namespace Storage
