#pragma once
// The "Tangents" folder put in front of the resources. It answers only tangent-cache files
// (object name + mesh index + ".mend", ".mends", ".tbn" or ".tbns"), so a file dropped there can
// never shadow any other asset.

#include "Storage/DiskStorage.h"

namespace Storage {

// Whether name is a bare tangent-cache file name: something, decimal digits, then one of the
// four extensions, case ignored, without any path separator.
bool IsTangentCacheName(const std::string& name);

class CTangentCacheStorage : public CDiskStorage {
public:
  // Null for any name that is not a tangent-cache name.
  IStorageFile* Open(const std::string& name) override;
  // Lists the folder's tangent-cache files only.
  bool List(const std::string& pattern, std::vector<std::string>* pNames) override;
  int64_t GetModificationTime(const std::string& name) override;
};

// On the first call, puts a process-lifetime CTangentCacheStorage on the relative folder
// "Tangents" at the front of the main storage; later calls do nothing.
void AddTangentCacheStorage();

}  // namespace Storage
