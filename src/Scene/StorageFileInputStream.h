#pragma once
// The stream the scene parser reads a storage file through: 10 MiB at a time into one buffer,
// so a file of hundreds of MiB is never held whole.

#include "Storage/Storage.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <vector>

class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  static constexpr std::uint32_t kBufferSize = 10485760;

  // Reads file from its current position; the file is not owned.
  explicit StorageFileInputStream(Storage::IStorageFile* file);

  // Hands out up to one buffer of the bytes left; false when none are left.
  bool Next(const void** data, int* size) override;
  // Gives back the last count bytes handed out; the next Next reads them again.
  void BackUp(int count) override;
  // Moves forward by count; false, moving nothing, when count is not below the bytes left.
  bool Skip(int count) override;
  // Bytes handed out or skipped, minus bytes backed up.
  int64_t ByteCount() const override { return m_byteCount; }

 private:
  Storage::IStorageFile* m_pFile;
  std::vector<std::uint8_t> m_buffer;
  std::uint32_t m_byteCount = 0;
  std::uint32_t m_bytesLeft;
};
