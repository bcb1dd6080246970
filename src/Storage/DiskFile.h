#pragma once
// Where on disk the file lies that a storage opens for a name, for the tools that watch files.

#include <string>

#include "Storage/Storage.h"

namespace Storage {

// The disk path of the file storage.Open(name) gives: a disk folder's base + name; in a meta
// storage, the answer of the first member that has the asset. Empty when no file has the name
// or the one opened is no disk file (a resource, for instance).
std::string FindDiskFile(IStorage& storage, const std::string& name);

}  // namespace Storage
