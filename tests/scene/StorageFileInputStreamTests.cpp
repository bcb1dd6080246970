#include "Scene/SceneFileParser.h"
#include "Scene/StorageFileInputStream.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A storage file over bytes in memory that counts its reads.
class MemoryFile : public Storage::IStorageFile {
 public:
  explicit MemoryFile(std::string bytes) : m_bytes(std::move(bytes)) {}
  uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
  void Read(void* dest, uint32_t count) override {
    const uint32_t n = std::min<uint32_t>(count, GetSize() - m_pos);
    std::memcpy(dest, m_bytes.data() + m_pos, n);
    m_pos += n;
    ++m_reads;
  }
  uint32_t Tell() override { return m_pos; }
  void Seek(uint32_t position) override { m_pos = position; }
  const void* GetData(uint32_t) override { return m_bytes.data() + m_pos; }
  void ReleaseData() override {}

  std::string m_bytes;
  uint32_t m_pos = 0;
  int m_reads = 0;
};

}  // namespace

TEST(StorageFileInputStream, HandsOutTenMebibyteChunksAndBacksUp) {
  MemoryFile file(std::string(25u << 20, 'a'));
  file.m_bytes[StorageFileInputStream::kBufferSize] = 'b';
  StorageFileInputStream stream(&file);
  const void* data;
  int size;
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(size, 10 << 20);
  stream.BackUp(10);
  EXPECT_EQ(stream.ByteCount(), (10 << 20) - 10);
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(size, 10 << 20);
  EXPECT_EQ(static_cast<const char*>(data)[10], 'b');  // the backed-up bytes come again
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(size, (5 << 20) + 10);
  EXPECT_FALSE(stream.Next(&data, &size));
  EXPECT_EQ(stream.ByteCount(), 25 << 20);
}

TEST(StorageFileInputStream, SkipStopsShortOfTheEnd) {
  MemoryFile file("0123456789");
  StorageFileInputStream stream(&file);
  EXPECT_FALSE(stream.Skip(10));  // equal to the bytes left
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
  MemoryFile file(scene.SerializePartialAsString());
  StorageFileInputStream stream(&file);
  ScenePack::Scene parsed;
  EXPECT_FALSE(ScenePack::ParseSceneFileStream(stream, parsed));  // the material lacks its colours
  EXPECT_EQ(parsed.textureimage(0).data().size(), 12u << 20);
  EXPECT_EQ(parsed.material(0).name(), "m");
  EXPECT_EQ(file.m_reads, 2);
}
