/*
 * Serves assets from one base folder, each open asset being a wrapper around a stdio stream whose
 * position is the file's position. Paths are made by plain concatenation, which relies on the
 * trailing backslash that SetPath guarantees. Bytes are handed out either as a private mapping or
 * as a heap copy, and the file object remembers which, so one release covers both.
 */
#include "Storage/DiskStorage.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "Platform/FindFiles.h"
#include "Platform/Stdio.h"

namespace Storage {

CDiskFile::~CDiskFile() {
  ReleaseData();
  std::fclose(m_pFile);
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
  ReleaseData();
  const uint32_t position = Tell();
  // A range the file holds whole is mapped, not copied: a texture's bytes cost no allocation of
  // their size and no second pass.
  struct stat info {};
  const int fd = fileno(m_pFile);
  // mmap refuses a length of 0, so an empty request takes the other path. The sum is made in 64
  // bits because position + count could wrap in 32.
  if (count > 0 && fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(position) + count <= static_cast<uint64_t>(info.st_size)) {
    const long page = sysconf(_SC_PAGESIZE);
    // A mapping must start on a page boundary. With 4096-byte pages and position 5000, start is
    // 4096, the length is 904 + count, and the caller gets p + 904.
    const off_t start = static_cast<off_t>(position) / page * page;
    const size_t length = static_cast<size_t>(position - start) + count;
    void* p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, start);
    if (p != MAP_FAILED) {
      m_pMapped = p;
      m_nMappedLength = length;
      return static_cast<const unsigned char*>(p) + (position - start);
    }
  }
  // Otherwise one allocation and one read; only what the file does not hold is cleared.
  m_pData = new unsigned char[count];
  const size_t got = std::fread(m_pData, 1, count, m_pFile);
  // With 100 bytes asked for and 30 left, got is 30 and the last 70 are zeroed.
  std::memset(m_pData + got, 0, count - got);
  // fread moved the stream, while GetData promises to leave the position alone.
  Seek(position);
  return m_pData;
}

// Resets each field it frees, so a repeated call does nothing.
void CDiskFile::ReleaseData() {
  delete[] m_pData;
  m_pData = nullptr;
  if (m_pMapped) munmap(m_pMapped, m_nMappedLength);
  m_pMapped = nullptr;
  m_nMappedLength = 0;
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
  // Built before the search is opened: a malformed pattern throws std::regex_error, and no search
  // handle is left open.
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
