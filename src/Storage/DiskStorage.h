#pragma once
// Files of one directory on disk; paths may use '\'.

#include <cstdio>

#include "Storage/Storage.h"

namespace Storage {

class CDiskFile : public IStorageFile {
public:
  // Takes ownership of a stream opened "rb".
  explicit CDiskFile(std::FILE* pFile) : m_pFile(pFile) {}
  ~CDiskFile() override;
  CDiskFile(const CDiskFile&) = delete;
  CDiskFile& operator=(const CDiskFile&) = delete;

  // The stream's length; the position is unchanged.
  uint32_t GetSize() override;
  void Read(void* pDest, uint32_t count) override;
  uint32_t Tell() override;
  void Seek(uint32_t position) override;
  // The bytes from the position on: the file mapped where it holds them all, else one
  // allocation and one read with bytes past the end read as 0; the position is unchanged.
  const void* GetData(uint32_t count) override;
  void ReleaseData() override;

private:
  std::FILE* m_pFile;
  unsigned char* m_pData = nullptr;  // what GetData handed out, when read
  void* m_pMapped = nullptr;         // or the mapping it points into
  size_t m_nMappedLength = 0;
};

class CDiskStorage : public IStorage {
public:
  // Makes path the base folder, adding a trailing '\' when missing; empty means the current
  // directory.
  void SetPath(const std::string& path);
  // The base folder, ending in '\'.
  const std::string& GetPath() const { return m_strBasePath; }

  // Opens base + name with mode "rb"; null when that fails.
  IStorageFile* Open(const std::string& name) override;
  void Close(IStorageFile* pFile) override;
  // Matches every entry of the folder ("." and ".." included); false when the folder cannot be
  // searched.
  bool List(const std::string& pattern, std::vector<std::string>* pNames) override;
  // The file's last-write time, 0 when its status cannot be read.
  int64_t GetModificationTime(const std::string& name) override;

protected:
  std::string m_strBasePath;
};

}  // namespace Storage
