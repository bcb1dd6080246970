/*
 * Gives access to resources of the running program without copying them: a file object is a
 * position over the locked bytes. Opening looks among RT_RCDATA only, while listing searches a
 * cache of names gathered through two nested enumeration callbacks.
 */
#include "Storage/ResourceStorage.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include "Platform/Resources.h"

namespace Storage {

CResourceFile::CResourceFile(const BYTE* pBytes, uint32_t size, HGLOBAL hResource)
    : m_pBytes(pBytes), m_nSize(size), m_hResource(hResource) {}

CResourceFile::~CResourceFile() { FreeResource(m_hResource); }

void CResourceFile::Read(void* pDest, uint32_t count) {
  // Read and Seek keep the position within the size, so the subtraction cannot wrap. With size
  // 100, position 90 and count 20, 10 bytes are copied.
  uint32_t available = std::min(count, m_nSize - m_nPosition);
  std::memcpy(pDest, m_pBytes + m_nPosition, available);
  m_nPosition += available;
}

void CResourceFile::Seek(uint32_t position) { m_nPosition = std::min(position, m_nSize); }

IStorageFile* CResourceStorage::Open(const std::string& name) {
  HRSRC hInfo = FindResourceA(m_hModule, name.c_str(), RT_RCDATA);
  if (!hInfo) return nullptr;
  HGLOBAL hData = LoadResource(m_hModule, hInfo);
  return new CResourceFile(static_cast<const BYTE*>(LockResource(hData)), SizeofResource(m_hModule, hInfo), hData);
}

void CResourceStorage::Close(IStorageFile* pFile) { delete pFile; }

namespace {

// Windows passes a numbered resource as a small integer in place of the pointer, so it must not be
// read as a string: number 101 becomes "101".
std::string ResourceNameText(LPCSTR name) {
  return IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<ULONG_PTR>(name)) : std::string(name);
}

BOOL AddName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  reinterpret_cast<std::vector<std::string>*>(param)->push_back(ResourceNameText(name));
  // TRUE keeps the enumeration going.
  return TRUE;
}

BOOL AddNamesOfType(HMODULE hModule, LPSTR type, LONG_PTR param) {
  EnumResourceNamesA(hModule, type, AddName, param);
  return TRUE;
}

}  // namespace

bool CResourceStorage::List(const std::string& pattern, std::vector<std::string>* pNames) {
  // An empty cache is the sign that nothing has been enumerated yet.
  if (m_nameCache.empty())
    EnumResourceTypesA(m_hModule, AddNamesOfType, reinterpret_cast<LONG_PTR>(&m_nameCache));
  std::regex expression(pattern, std::regex::ECMAScript | std::regex::icase);
  bool matched = false;
  for (const std::string& name : m_nameCache) {
    if (!std::regex_match(name, expression)) continue;
    matched = true;
    // Without a list the first match settles the answer.
    if (!pNames) return true;
    pNames->push_back(name);
  }
  return matched;
}

}  // namespace Storage
