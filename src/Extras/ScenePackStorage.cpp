/*
 * Serves the records of one pack file by key. OpenPack reads the length-prefixed directory at the
 * start of the pack into a map; Open looks a key up there and builds a CSSSFile, which copies its
 * record into memory, so later reads of it never touch the pack. The pack stays open in between,
 * and each record load seeks to its own offset first.
 */
#include "Extras/ScenePackStorage.h"

#include "Utils/Log.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <vector>

namespace Storage {

namespace {

const char* TypeWord(const std::string& code) {
  if (code == "GO") return "object";
  if (code == "C") return "camera";
  if (code == "L") return "light";
  if (code == "M") return "material";
  if (code == "Env") return "environment";
  return nullptr;
}

// Reads little-endian fields from the directory bytes; fails instead of passing their end.
class Cursor {
public:
  Cursor(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  bool Take(void* pOut, size_t n) {
    // Compares with the room left rather than adding n to m_at, which could wrap; m_at never
    // passes the size.
    if (n > m_bytes.size() - m_at) return false;
    std::memcpy(pOut, m_bytes.data() + m_at, n);
    m_at += n;
    return true;
  }
  bool Text(std::string& out) {
    uint16_t length;
    if (!Take(&length, 2) || length > m_bytes.size() - m_at) return false;
    out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_at), length);
    m_at += length;
    return true;
  }

private:
  const std::vector<uint8_t>& m_bytes;
  size_t m_at = 0;
};

}  // namespace

CSSSFile::CSSSFile(IStorageFile* pPack, int32_t offset) {
  const uint32_t packSize = pPack->GetSize();
  uint32_t length = 0;
  // The packSize < 4 test must come before the subtraction, which would wrap for a smaller pack.
  if (offset < 0 || packSize < 4 || static_cast<uint32_t>(offset) > packSize - 4) return;
  pPack->Seek(static_cast<uint32_t>(offset));
  pPack->Read(&length, 4);
  // With a pack of 100 bytes and an offset of 10, the length field ends at 14 and at most 86 bytes
  // may follow.
  if (length > packSize - 4 - static_cast<uint32_t>(offset)) return;
  // At least one byte is allocated, so GetData(0) on a valid empty record still returns a non-null
  // pointer.
  m_pData = std::make_unique<uint8_t[]>(std::max(length, 1u));
  pPack->Read(m_pData.get(), length);
  m_nSize = length;
  m_bValid = true;
}

void CSSSFile::Read(void* pDest, uint32_t count) {
  // m_nPosition never exceeds m_nSize, so the difference cannot wrap. Asking for 10 bytes with 4
  // left copies 4 and leaves the rest of pDest as it was.
  const uint32_t available = std::min(count, m_nSize - m_nPosition);
  if (available) std::memcpy(pDest, m_pData.get() + m_nPosition, available);
  m_nPosition += available;
}

void CSSSFile::Seek(uint32_t position) { m_nPosition = std::min(position, m_nSize); }

const void* CSSSFile::GetData(uint32_t count) {
  if (!m_pData || count > m_nSize - m_nPosition) return nullptr;
  return m_pData.get() + m_nPosition;
}

CSSSFileStorage::~CSSSFileStorage() {
  // The storage given to OpenPack must therefore outlive this object.
  if (m_pPack && m_pPackStorage) m_pPackStorage->Close(m_pPack);
}

bool CSSSFileStorage::OpenPack(IStorage* pStorage, const std::string& name) {
  if (m_bOpened) {
    CLog::Print(GetMainLog(), "CSSSFileStorage::OpenPack: %s refused, %s is open already\n", name.c_str(),
                m_packName.c_str());
    return false;
  }
  // Set before the open is tried, so a failed attempt also uses up this object's one call.
  m_bOpened = true;
  m_packName = name;
  m_pPackStorage = pStorage;
  m_pPack = pStorage ? pStorage->Open(name) : nullptr;
  if (!m_pPack) return false;

  const uint32_t packSize = m_pPack->GetSize();
  uint32_t length = 0;
  m_pPack->Seek(0);
  if (packSize >= 4) m_pPack->Read(&length, 4);
  if (packSize < 4 || length > packSize - 4 || length < 2) {
    CLog::Print(GetMainLog(), "CSSSFileStorage::OpenPack: %s: directory of %u bytes does not fit the pack\n",
                name.c_str(), static_cast<unsigned>(length));
    return true;
  }
  std::vector<uint8_t> bytes(length);
  m_pPack->Read(bytes.data(), length);
  Cursor cursor(bytes);
  uint16_t count = 0;
  // Cannot fail, since a directory shorter than 2 bytes was turned away above.
  cursor.Take(&count, 2);
  for (uint32_t i = 0; i < count; ++i) {
    TEntry entry;
    if (!cursor.Text(entry.m_name) || !cursor.Text(entry.m_type) || !cursor.Take(&entry.m_offset, 4) ||
        !cursor.Take(&entry.m_second, 4)) {
      CLog::Print(GetMainLog(), "CSSSFileStorage::OpenPack: %s: entry %u of %u runs past the directory\n",
                  name.c_str(), i, static_cast<unsigned>(count));
      break;
    }
    const char* word = TypeWord(entry.m_type);
    // Name "Tree01" with type "GO" gets the key "Tree01+object"; an unknown type leaves the bare
    // name. A later entry with the same key replaces the earlier one.
    m_directory[word ? entry.m_name + "+" + word : entry.m_name] = entry;
  }
  return true;
}

IStorageFile* CSSSFileStorage::Open(const std::string& key) {
  const auto it = m_directory.find(key);
  if (it == m_directory.end() || !m_pPack) return nullptr;
  auto pFile = std::make_unique<CSSSFile>(m_pPack, it->second.m_offset);
  if (!pFile->m_bValid) {
    CLog::Print(GetMainLog(), "CSSSFileStorage::Open: %s: record at %d lies outside %s\n", key.c_str(),
                static_cast<int>(it->second.m_offset), m_packName.c_str());
    return nullptr;
  }
  return pFile.release();
}

void CSSSFileStorage::Close(IStorageFile* pFile) { delete pFile; }

bool CSSSFileStorage::List(const std::string& pattern, std::vector<std::string>* pNames) {
  // The pattern must match the whole key, ignoring case, and a literal "+" in it needs escaping. A
  // malformed pattern throws std::regex_error.
  const std::regex expression(pattern, std::regex::ECMAScript | std::regex::icase);
  bool bAny = false;
  for (const auto& [key, entry] : m_directory) {
    if (!std::regex_match(key, expression)) continue;
    // Without an output list the call only asks whether some key matches, so the first match
    // settles it.
    if (!pNames) return true;
    pNames->push_back(key);
    bAny = true;
  }
  return bAny;
}

}  // namespace Storage
