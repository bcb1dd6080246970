/*
 * Feeds storage files through the stream that the protobuf parser reads from and checks what comes
 * out, piece by piece. The in-memory file counts its reads and releases, so a test can tell bytes
 * handed out in place from bytes copied through Read. Chunk sizes, back-ups and byte counts come
 * first, then a disk file compared byte for byte, a skip near the end and a whole scene parsed
 * from the stream.
 */
#include "Scene/SceneFileParser.h"
#include "Scene/StorageFileInputStream.h"
#include "Storage/DiskStorage.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A storage file over bytes in memory that counts its reads; it hands out its bytes in place
// unless told not to, as a file that cannot.
class MemoryFile : public Storage::IStorageFile {
 public:
  explicit MemoryFile(std::string bytes, bool inPlace = true) : m_bytes(std::move(bytes)), m_inPlace(inPlace) {}
  uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
  void Read(void* dest, uint32_t count) override {
    // The count is clamped to the bytes left. The subtraction is unsigned, so the position must
    // not lie past the end.
    const uint32_t n = std::min<uint32_t>(count, GetSize() - m_pos);
    std::memcpy(dest, m_bytes.data() + m_pos, n);
    m_pos += n;
    ++m_reads;
  }
  uint32_t Tell() override { return m_pos; }
  void Seek(uint32_t position) override { m_pos = position; }
  // Handing out the pointer does not move the position; the stream has to seek past what it took.
  // The pointer holds as long as m_bytes is not changed.
  const void* GetData(uint32_t) override { return m_inPlace ? m_bytes.data() + m_pos : nullptr; }
  void ReleaseData() override { ++m_releases; }

  std::string m_bytes;
  bool m_inPlace;
  uint32_t m_pos = 0;
  int m_reads = 0;
  int m_releases = 0;
};

}  // namespace

TEST(StorageFileInputStream, HandsOutTenMebibyteChunksAndBacksUp) {
  for (bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "read");
    MemoryFile file(std::string(25u << 20, 'a'), inPlace);
    // This is the first byte after the first chunk; once ten bytes are backed up it must turn up
    // at index 10 of the next one.
    file.m_bytes[StorageFileInputStream::kBufferSize] = 'b';
    {
      StorageFileInputStream stream(&file);
      const void* data;
      int size;
      ASSERT_TRUE(stream.Next(&data, &size));
      EXPECT_EQ(size, 10 << 20);
      EXPECT_EQ(static_cast<const char*>(data)[0], 'a');
      stream.BackUp(10);
      EXPECT_EQ(stream.ByteCount(), (10 << 20) - 10);
      ASSERT_TRUE(stream.Next(&data, &size));
      EXPECT_EQ(size, 10 << 20);
      EXPECT_EQ(static_cast<const char*>(data)[10], 'b');  // the backed-up bytes come again
      ASSERT_TRUE(stream.Next(&data, &size));
      // 20 MiB less the ten returned bytes are consumed by now, so 5 MiB and ten bytes remain.
      EXPECT_EQ(size, (5 << 20) + 10);
      EXPECT_FALSE(stream.Next(&data, &size));
      EXPECT_EQ(stream.ByteCount(), 25 << 20);
      EXPECT_EQ(file.m_pos, 25u << 20);
      EXPECT_EQ(file.m_reads, inPlace ? 0 : 3);
      // Cleared so that the check after the scope counts just what the stream's destruction
      // releases.
      file.m_releases = 0;
    }
    EXPECT_EQ(file.m_releases, 1);  // what the file handed out goes with the stream
  }
}

// A disk file's pieces are its mapped bytes, from whatever position a back-up leaves, page
// boundary or not.
TEST(StorageFileInputStream, DiskFilePiecesAreTheFileBytesFromAnyPosition) {
  std::string bytes((10u << 20) + 5000, '\0');
  std::uint32_t seed = 7;
  // A fixed seed gives the same scattered bytes on every run, so a piece taken from a wrong offset
  // does not match by chance.
  for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  char path[] = "/tmp/fb_stream_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  Storage::CDiskFile file(std::fopen(path, "rb"));
  {
    StorageFileInputStream stream(&file);
    std::string got;
    const void* data;
    int size;
    ASSERT_TRUE(stream.Next(&data, &size));
    ASSERT_EQ(size, 10 << 20);
    got.append(static_cast<const char*>(data), static_cast<size_t>(size) - 4097);
    // 4097 is one more than a 4096-byte page, so the second piece starts off a page boundary and
    // holds 4097 + 5000 = 9097 bytes.
    stream.BackUp(4097);
    while (stream.Next(&data, &size)) got.append(static_cast<const char*>(data), static_cast<size_t>(size));
    EXPECT_TRUE(got == bytes) << "the pieces differ from the file";
    EXPECT_EQ(file.Tell(), bytes.size());
  }
  std::remove(path);
}

TEST(StorageFileInputStream, SkipStopsShortOfTheEnd) {
  MemoryFile file("0123456789");
  StorageFileInputStream stream(&file);
  EXPECT_FALSE(stream.Skip(10));  // equal to the bytes left
  // A refused skip consumes nothing, so the skip of nine starts at the first byte and leaves the
  // '9'.
  EXPECT_EQ(stream.ByteCount(), 0);
  EXPECT_TRUE(stream.Skip(9));
  const void* data;
  int size;
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(size, 1);
  EXPECT_EQ(*static_cast<const char*>(data), '9');
}

TEST(StorageFileInputStream, ParsesAScenePackThroughTheStream) {
  ScenePack::Scene scene;
  auto* image = scene.add_textureimage();
  image->set_name("big.png");
  image->set_data(std::string(12u << 20, 'x'));  // spans two buffers
  scene.add_material()->set_name("m");
  for (bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "read");
    // The partial form serialises without insisting on the required fields, which the material
    // does not have.
    MemoryFile file(scene.SerializePartialAsString(), inPlace);
    StorageFileInputStream stream(&file);
    ScenePack::Scene parsed;
    // The result is false for the missing fields, yet what was read stays in the message and can
    // be compared.
    EXPECT_FALSE(ScenePack::ParseSceneFileStream(stream, parsed));  // the material lacks its colours
    EXPECT_EQ(parsed.textureimage(0).data(), scene.textureimage(0).data());
    EXPECT_EQ(parsed.material(0).name(), "m");
    EXPECT_EQ(file.m_reads, inPlace ? 0 : 2);
  }
}
