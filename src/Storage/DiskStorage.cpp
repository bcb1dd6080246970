#include "Storage/DiskStorage.h"

#include <regex>

#include "Platform/FindFiles.h"
#include "Platform/Stdio.h"

namespace Storage {

CDiskFile::~CDiskFile() {
  std::fclose(m_pFile);
  delete[] m_pData;
}

uint32_t CDiskFile::GetSize() {
  long position = std::ftell(m_pFile);
  std::fseek(m_pFile, 0, SEEK_END);
  long size = std::ftell(m_pFile);
  std::fseek(m_pFile, position, SEEK_SET);
  return static_cast<uint32_t>(size);
}

void CDiskFile::Read(void* pDest, uint32_t count) { std::fread(pDest, 1, count, m_pFile); }

uint32_t CDiskFile::Tell() { return static_cast<uint32_t>(std::ftell(m_pFile)); }

void CDiskFile::Seek(uint32_t position) { std::fseek(m_pFile, static_cast<long>(position), SEEK_SET); }

const void* CDiskFile::GetData(uint32_t count) {
  auto* pData = new unsigned char[count]();
  delete[] m_pData;
  m_pData = pData;
  uint32_t position = Tell();
  Read(m_pData, count);
  Seek(position);
  return m_pData;
}

void CDiskFile::ReleaseData() {
  delete[] m_pData;
  m_pData = nullptr;
}

void CDiskStorage::SetPath(const std::string& path) {
  m_strBasePath = path;
  if (m_strBasePath.empty() || m_strBasePath.back() != '\\') m_strBasePath += '\\';
}

IStorageFile* CDiskStorage::Open(const std::string& name) {
  std::FILE* pFile = std::fopen((m_strBasePath + name).c_str(), "rb");
  return pFile ? new CDiskFile(pFile) : nullptr;
}

void CDiskStorage::Close(IStorageFile* pFile) { delete pFile; }

bool CDiskStorage::List(const std::string& pattern, std::vector<std::string>* pNames) {
  std::regex expression(pattern, std::regex::ECMAScript | std::regex::icase);
  WIN32_FIND_DATAA entry;
  HANDLE hSearch = FindFirstFileA((m_strBasePath + "\\*").c_str(), &entry);
  if (hSearch == INVALID_HANDLE_VALUE) return false;
  if (pNames) {
    do {
      if (std::regex_match(entry.cFileName, expression)) pNames->push_back(entry.cFileName);
    } while (FindNextFileA(hSearch, &entry));
  }
  FindClose(hSearch);
  return true;
}

int64_t CDiskStorage::GetModificationTime(const std::string& name) {
  struct _stat32 status;
  if (_stat32((m_strBasePath + name).c_str(), &status) != 0) return 0;
  return static_cast<int64_t>(status.st_mtime);
}

}  // namespace Storage
