/*
 * Uses the file's own position as the stream's read cursor and changes both byte counters by the
 * same amount on each move, so nothing else may move the file meanwhile. With 25 MiB left, Next
 * hands out 10, 10 and 5 MiB.
 */
#include "Scene/StorageFileInputStream.h"

#include <algorithm>

// The clamp keeps the unsigned subtraction from wrapping when the position lies past the end; the
// stream then starts with nothing left.
StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* file)
    : m_pFile(file), m_bytesLeft(file->GetSize() - std::min(file->Tell(), file->GetSize())) {}

StorageFileInputStream::~StorageFileInputStream() { m_pFile->ReleaseData(); }

bool StorageFileInputStream::Next(const void** data, int* size) {
  if (m_bytesLeft == 0) return false;
  const std::uint32_t n = std::min(kBufferSize, m_bytesLeft);
  const std::uint32_t position = m_pFile->Tell();
  // In place, a piece costs no buffer of its size to fill and no copy into it.
  if (const void* inPlace = m_pFile->GetData(n)) {
    // Next, BackUp and Skip all work from Tell(), so a piece handed out in place must be stepped
    // over here.
    m_pFile->Seek(position + n);
    *data = inPlace;
  } else {
    if (!m_pBuffer) m_pBuffer.reset(new std::uint8_t[kBufferSize]);  // every byte handed out is read first
    m_pFile->Read(m_pBuffer.get(), n);
    *data = m_pBuffer.get();
  }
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
