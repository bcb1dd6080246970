#include "Storage/DiskFile.h"

#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"

namespace Storage {

namespace {

bool Opens(IStorage& storage, const std::string& name) {
  IStorageFile* pFile = storage.Open(name);
  storage.Close(pFile);
  return pFile != nullptr;
}

}  // namespace

std::string FindDiskFile(IStorage& storage, const std::string& name) {
  if (auto* pMeta = dynamic_cast<CMetaStorage*>(&storage)) {
    for (IStorage* pMember : pMeta->GetStorages()) {
      std::string path = FindDiskFile(*pMember, name);
      // A member that has the asset in another form hides the later ones, as in Open.
      if (!path.empty() || Opens(*pMember, name)) return path;
    }
    return {};
  }
  // Derived folders may serve only some names, so ask Open rather than the file system.
  if (auto* pDisk = dynamic_cast<CDiskStorage*>(&storage)) return Opens(*pDisk, name) ? pDisk->GetPath() + name : "";
  return {};
}

}  // namespace Storage
