#pragma once
// A storage over one scene pack: a directory of named, typed records ("Tree01+object",
// "Sun+light", ...) in a file that another storage opens, each record handed out as a file of
// its own. Pack data is not trusted: what does not fit the pack is refused and logged.

#include "Storage/Storage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Storage {

// One record's content, read whole when opened.
class CSSSFile : public IStorageFile {
public:
  // The record of length R and R bytes at offset of pack; empty when they do not fit the pack
  // (bValid false then).
  CSSSFile(IStorageFile* pPack, int32_t offset);

  uint32_t GetSize() override { return m_nSize; }
  // Copies what is left of count bytes and moves on.
  void Read(void* pDest, uint32_t count) override;
  uint32_t Tell() override { return m_nPosition; }
  // Positions past the end stay at the end.
  void Seek(uint32_t position) override;
  // The content at the position; null when count bytes are not left there.
  const void* GetData(uint32_t count) override;
  void ReleaseData() override {}

  bool m_bValid = false;  // the record lay wholly inside the pack

private:
  std::unique_ptr<uint8_t[]> m_pData;
  uint32_t m_nSize = 0;
  uint32_t m_nPosition = 0;
};

class CSSSFileStorage : public IStorage {
public:
  CSSSFileStorage() = default;
  // Closes the pack through the storage that opened it.
  ~CSSSFileStorage() override;
  CSSSFileStorage(const CSSSFileStorage&) = delete;
  CSSSFileStorage& operator=(const CSSSFileStorage&) = delete;

  // Opens name through pStorage and reads its directory; a directory entry that runs past the
  // directory ends the reading there with a log line. False when the file did not open, and for
  // any call after the first.
  bool OpenPack(IStorage* pStorage, const std::string& name);

  // A fresh copy of the record under key (name "+" type word, case counted); null for an
  // unknown key or, with a log line, a record that does not fit the pack.
  IStorageFile* Open(const std::string& key) override;
  void Close(IStorageFile* pFile) override;
  // Keys in byte order.
  bool List(const std::string& pattern, std::vector<std::string>* pNames) override;

private:
  struct TEntry {
    std::string m_name, m_type;  // as stored
    int32_t m_offset = 0;
    int32_t m_second = 0;  // stored with the entry, read by nothing
  };

  IStorageFile* m_pPack = nullptr;
  IStorage* m_pPackStorage = nullptr;
  std::string m_packName;
  bool m_bOpened = false;  // OpenPack has run
  std::map<std::string, TEntry> m_directory;
};

}  // namespace Storage
