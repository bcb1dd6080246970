#pragma once
// The RT_RCDATA resources embedded in the running program, read in place.

#include "Platform/Types.h"
#include "Storage/Storage.h"

namespace Storage {

class CResourceFile : public IStorageFile {
public:
  CResourceFile(const BYTE* pBytes, uint32_t size, HGLOBAL hResource);
  ~CResourceFile() override;
  CResourceFile(const CResourceFile&) = delete;
  CResourceFile& operator=(const CResourceFile&) = delete;

  uint32_t GetSize() override { return m_nSize; }
  void Read(void* pDest, uint32_t count) override;
  uint32_t Tell() override { return m_nPosition; }
  // Positions past the end stay at the end.
  void Seek(uint32_t position) override;
  // Points into the resource, whatever count; no copy.
  const void* GetData(uint32_t count) override { return m_pBytes + m_nPosition; }
  void ReleaseData() override {}

private:
  const BYTE* m_pBytes;
  uint32_t m_nPosition = 0;
  uint32_t m_nSize;
  HGLOBAL m_hResource;
};

class CResourceStorage : public IStorage {
public:
  // The RT_RCDATA resource of that name, or null.
  IStorageFile* Open(const std::string& name) override;
  void Close(IStorageFile* pFile) override;
  // Matches the names of resources of every type (numbered ones as decimal text), enumerated
  // once per storage.
  bool List(const std::string& pattern, std::vector<std::string>* pNames) override;

private:
  HMODULE m_hModule = nullptr;             // none: the running program
  std::vector<std::string> m_nameCache;    // filled by the first List
};

}  // namespace Storage
