#pragma once
// Asset access by plain name ("Skybox.sss", "DIFFUSE.XML"), case ignored. A storage hands out
// read-only file objects; whoever opens a file gives it back to the same storage.

#include <cstdint>
#include <string>
#include <vector>

namespace Storage {

class IStorageFile {
public:
  // The size in bytes.
  virtual uint32_t GetSize() = 0;
  // Copies count bytes from the current position to pDest and moves on; a request past the end
  // copies what is there.
  virtual void Read(void* pDest, uint32_t count) = 0;
  // The current position from the start.
  virtual uint32_t Tell() = 0;
  // Sets the position from the start.
  virtual void Seek(uint32_t position) = 0;
  // count bytes from the current position, without moving it; valid until ReleaseData, the next
  // GetData or the file's destruction.
  virtual const void* GetData(uint32_t count) = 0;
  // Frees what GetData may have allocated.
  virtual void ReleaseData() = 0;
  virtual ~IStorageFile() = default;
};

class IStorage {
public:
  // A new file for the asset, owned by the caller until Close; null when there is none here.
  virtual IStorageFile* Open(const std::string& name) = 0;
  // Takes a file back and destroys it; null does nothing.
  virtual void Close(IStorageFile* pFile) = 0;
  // Appends to pNames the assets whose whole name matches the ECMAScript pattern, case
  // ignored; with no list only answers whether anything matches.
  virtual bool List(const std::string& pattern, std::vector<std::string>* pNames) = 0;
  // The asset's last-write time in seconds since 1970-01-01 UTC; 0 when unknown.
  virtual int64_t GetModificationTime(const std::string& name) { return 0; }
  virtual ~IStorage() = default;
};

}  // namespace Storage
