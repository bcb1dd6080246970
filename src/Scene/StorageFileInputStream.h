#pragma once
// The stream the scene parser reads a storage file through: 10 MiB at a time, so a file of
// hundreds of MiB is never held whole. Each piece is the file's own data where it hands that
// out (a disk file's mapping, a resource's bytes), else read into one buffer.

#include "Storage/Storage.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <memory>

class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  static constexpr std::uint32_t kBufferSize = 10485760;

  // Reads file from its current position; the file is not owned.
  explicit StorageFileInputStream(Storage::IStorageFile* file);
  // Frees the file's data the stream handed out.
  ~StorageFileInputStream() override;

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
  std::unique_ptr<std::uint8_t[]> m_pBuffer;  // made at the first piece the file cannot hand out
  std::uint32_t m_byteCount = 0;
  std::uint32_t m_bytesLeft;
};
