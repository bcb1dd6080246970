#pragma once
// Storages asked in order, first hit wins; the process-wide main storage starts with the
// program's resources.

#include <map>
#include <vector>

#include "Storage/ResourceStorage.h"
#include "Storage/Storage.h"

namespace Storage {

class CMetaStorage : public IStorage {
public:
  // Inserts pStorage before all others (bAtFront) or after them; the caller keeps ownership.
  void AddStorage(IStorage* pStorage, bool bAtFront);
  // Closes every file pStorage opened through this storage, then takes it out of the list.
  void RemoveStorage(IStorage* pStorage);
  // The members in the order they are asked.
  const std::vector<IStorage*>& GetStorages() const { return m_storages; }

  // The file of the first member that has the asset, or null.
  IStorageFile* Open(const std::string& name) override;
  // Gives a file back to the member that opened it; a file this storage did not hand out is
  // left alone.
  void Close(IStorageFile* pFile) override;
  // Every member's matches, member after member (a name in two members is listed twice).
  bool List(const std::string& pattern, std::vector<std::string>* pNames) override;
  // The first non-zero answer of the members.
  int64_t GetModificationTime(const std::string& name) override;

protected:
  std::vector<IStorage*> m_storages;                  // not owned
  std::map<IStorageFile*, IStorage*> m_openFiles;     // file handed out -> member that opened it
};

class CMainStorage : public CMetaStorage {
public:
  CMainStorage();
  CMainStorage(const CMainStorage&) = delete;
  CMainStorage& operator=(const CMainStorage&) = delete;

  // The program's own resources, the first member.
  CResourceStorage& GetResourceStorage() { return m_resourceStorage; }

private:
  CResourceStorage m_resourceStorage;
};

// The one main storage of the process, made on first use and destroyed at exit.
CMainStorage& GetMainStorage();

}  // namespace Storage
