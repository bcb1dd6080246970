#include "Scene/StorageFileInputStream.h"

#include <algorithm>

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* file)
    : m_pFile(file), m_buffer(kBufferSize, 0), m_bytesLeft(file->GetSize() - std::min(file->Tell(), file->GetSize())) {}

bool StorageFileInputStream::Next(const void** data, int* size) {
  if (m_bytesLeft == 0) return false;
  const std::uint32_t n = std::min(kBufferSize, m_bytesLeft);
  m_pFile->Read(m_buffer.data(), n);
  *data = m_buffer.data();
  *size = static_cast<int>(n);
  m_byteCount += n;
  m_bytesLeft -= n;
  return true;
}

void StorageFileInputStream::BackUp(int count) {
  m_pFile->Seek(m_pFile->Tell() - static_cast<std::uint32_t>(count));
  m_byteCount -= static_cast<std::uint32_t>(count);
  m_bytesLeft += static_cast<std::uint32_t>(count);
}

bool StorageFileInputStream::Skip(int count) {
  if (count < 0 || static_cast<std::uint32_t>(count) >= m_bytesLeft) return false;
  m_pFile->Seek(m_pFile->Tell() + static_cast<std::uint32_t>(count));
  m_byteCount += static_cast<std::uint32_t>(count);
  m_bytesLeft -= static_cast<std::uint32_t>(count);
  return true;
}
