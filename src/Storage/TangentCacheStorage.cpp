/*
 * Filters a disk folder by file name: opening, listing and time queries reach CDiskStorage's
 * results only for names that IsTangentCacheName accepts, and one shared instance is registered
 * with the main storage.
 */
#include "Storage/TangentCacheStorage.h"

#include <regex>

#include "Storage/MetaStorage.h"

namespace Storage {

bool IsTangentCacheName(const std::string& name) {
  // The prefix may be empty or hold digits itself, so "rock12.mends" and "7.tbn" match, while
  // "rock.mend" (no digit) and "a/rock1.mend" (a separator) do not.
  static const std::regex tangentCacheName(R"([^\\/:]*[0-9]+\.(mends?|tbns?))",
                                           std::regex::ECMAScript | std::regex::icase);
  return std::regex_match(name, tangentCacheName);
}

IStorageFile* CTangentCacheStorage::Open(const std::string& name) {
  return IsTangentCacheName(name) ? CDiskStorage::Open(name) : nullptr;
}

bool CTangentCacheStorage::List(const std::string& pattern, std::vector<std::string>* pNames) {
  std::vector<std::string> names;
  bool searched = CDiskStorage::List(pattern, &names);
  if (pNames) {
    for (std::string& name : names) {
      if (IsTangentCacheName(name)) pNames->push_back(std::move(name));
    }
  }
  return searched;
}

int64_t CTangentCacheStorage::GetModificationTime(const std::string& name) {
  return IsTangentCacheName(name) ? CDiskStorage::GetModificationTime(name) : 0;
}

void AddTangentCacheStorage() {
  static CTangentCacheStorage storage;
  // A local static is initialised once, even when first calls overlap.
  static const bool added = [] {
    storage.SetPath("Tangents");
    GetMainStorage().AddStorage(&storage, true);
    return true;
  }();
  (void)added;
}

}  // namespace Storage
