/*
 * Checks the scene file parser with a round trip through the command-line tool, hand-built
 * protobuf bytes, damaged input, a size limit and timed random mutation. Most tests take the
 * records of one text fixture, serialize them in memory and feed the bytes back through a stream.
 * The size test uses a stream that makes up its payload while it is read. The fuzz test also
 * builds objects from whatever was parsed, because well-formed records can still hold values that
 * are hard on the builder.
 */
#include "Scene/Object.h"
#include "Scene/SceneFileParser.h"

#include "TestRoot.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using google::protobuf::io::ArrayInputStream;

// A file that can't be opened reads as an empty string, which is itself a valid empty scene, so
// callers must check the content and not just that parsing succeeded.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ScenePack::Scene FixtureScene() {
  ScenePack::Scene scene;
  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. On
  // failure the test goes on with whatever was read.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(ReadFile(fbtest::SourcePath("tests/scene/fixtures/small_scene.txt")), &scene));
  return scene;
}

bool Parse(const std::string& bytes, ScenePack::Scene& out) {
  // The stream hands out at most 4096 bytes at a time, so in a longer file fields can straddle two
  // buffers.
  ArrayInputStream input(bytes.data(), static_cast<int>(bytes.size()), 4096);
  return ScenePack::ParseSceneFileStream(input, out);
}

// Produces a length-delimited field header followed by `length` zero bytes, generated on demand.
class ClaimedBytesStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  ClaimedBytesStream(std::string head, std::uint64_t zeros) : m_head(std::move(head)), m_zeros(zeros) {}
  bool Next(const void** data, int* size) override {
    if (!m_headDone) {
      m_headDone = true;
      *data = m_head.data();
      *size = static_cast<int>(m_head.size());
    } else {
      if (m_zeros == 0) return false;
      // Caps the last block at what is left; a claim of 100 MiB is served as 100 blocks of 1 MiB.
      const std::uint64_t n = std::min<std::uint64_t>(m_zeros, m_block.size());
      m_zeros -= n;
      *data = m_block.data();
      *size = static_cast<int>(n);
    }
    m_count += *size;
    return true;
  }
  // Zeros handed back only need to be counted again, since one is like another.
  void BackUp(int count) override { m_count -= count; m_zeros += count; }
  bool Skip(int count) override { m_count += count; return true; }
  int64_t ByteCount() const override { return m_count; }

 private:
  std::string m_head;
  std::uint64_t m_zeros;
  bool m_headDone = false;
  // The same block is served again and again, so the stream's own memory stays near 1 MiB however
  // much it claims.
  std::vector<char> m_block = std::vector<char>(1 << 20, 0);
  int64_t m_count = 0;
};

// A Scene holding one texture image whose data field claims `size` bytes.
std::string ImageHeader(std::uint64_t size) {
  std::string inner;
  inner += '\x0A';  // name, field 1
  inner += '\x01';
  inner += 'x';
  inner += '\x12';  // data, field 2
  // Writes the size as a varint: seven bits at a time, lowest first, with the high bit set on all
  // but the last byte. For 100 MiB (50 << 21) that gives 80 80 80 32 in hex.
  for (std::uint64_t v = size;; v >>= 7) {
    if (v < 0x80) { inner += static_cast<char>(v); break; }
    inner += static_cast<char>((v & 0x7F) | 0x80);
  }
  std::string outer = "\x0A";  // textureImage, field 1
  // The outer length covers the inner header and the claimed bytes. For 100 MiB the inner header
  // is 8 bytes (3 for the name, 1 tag, 4 of varint), so the length is 104857608.
  for (std::uint64_t v = inner.size() + size;; v >>= 7) {
    if (v < 0x80) { outer += static_cast<char>(v); break; }
    outer += static_cast<char>((v & 0x7F) | 0x80);
  }
  return outer + inner;
}

}  // namespace

TEST(SceneFile, ToolWritesATextFixtureThatParsesBackToTheSameRecords) {
  const auto out = fbtest::FreshDir("scene") / "small.sss";
  const std::string tool = fbtest::BuildPath("bin/fellbrook-scene").string();
  const std::string cmd = "'" + tool + "' write '" + fbtest::SourcePath("tests/scene/fixtures/small_scene.txt").string() +
                          "' '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  ScenePack::Scene parsed;
  ASSERT_TRUE(Parse(ReadFile(out), parsed));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(parsed, FixtureScene()));
  // Literal values back up the comparison above, which would also hold if both scenes were empty.
  // Value 12 is the x translation of the second frame's matrix.
  EXPECT_EQ(ScenePack::CountSceneRecords(parsed), 5u);
  EXPECT_EQ(parsed.geomobject(0).object().matrixframe(1).matrix().values(12), 6.0f);

  // The tool prints it back as text that reads as the same records.
  const auto printed = out.parent_path() / "printed.txt";
  ASSERT_EQ(std::system(("'" + tool + "' print '" + out.string() + "' > '" + printed.string() + "'").c_str()), 0);
  ScenePack::Scene reread;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(ReadFile(printed), &reread));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(reread, parsed));
}

TEST(SceneFile, EmptyFileIsAnEmptyScene) {
  ScenePack::Scene scene;
  // Zero bytes are a complete protobuf message when no top-level field is required.
  ASSERT_TRUE(Parse("", scene));
  EXPECT_EQ(ScenePack::CountSceneRecords(scene), 0u);
  EXPECT_FALSE(scene.has_environment());
}

TEST(SceneFile, PackedMatrixReadsAsValueByValue) {
  ScenePack::Matrix m;
  for (int i = 0; i < 16; ++i) m.add_values(static_cast<float>(i) * 0.5f);
  const std::string unpacked = m.SerializeAsString();
  // Field 1, wire type 2, 64 bytes of little-endian floats.
  std::string packed = "\x0A\x40";
  for (int i = 0; i < 16; ++i) {
    float f = static_cast<float>(i) * 0.5f;
    // Copies the float as it lies in memory, which matches the wire format only on a little-endian
    // host.
    packed.append(reinterpret_cast<const char*>(&f), 4);
  }
  ScenePack::Matrix a, b;
  ASSERT_TRUE(a.ParseFromString(unpacked));
  ASSERT_TRUE(b.ParseFromString(packed));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(a, b));
}

TEST(SceneFile, MissingRequiredFieldsFailButKeepWhatWasRead) {
  ScenePack::Scene incomplete = FixtureScene();
  incomplete.mutable_material(0)->clear_power();
  ScenePack::Scene parsed;
  // The partial serializer is needed to write a message that lacks a required field without a
  // complaint. The parser must report the gap, yet leave the records in the output for the caller.
  EXPECT_FALSE(Parse(incomplete.SerializePartialAsString(), parsed));
  EXPECT_EQ(parsed.material(0).name(), "Rock");
  EXPECT_EQ(parsed.geomobject_size(), 1);
}

TEST(SceneFile, TruncatedAndGarbledFilesFailWithoutCrashing) {
  const std::string good = FixtureScene().SerializeAsString();
  ScenePack::Scene scene;
  EXPECT_FALSE(Parse(good.substr(0, good.size() / 2), scene));
  std::string garbled = good;
  // 0xFF has the varint continuation bit set, so the bytes after it are drawn into the first tag
  // and the record is no longer framed as before.
  garbled[0] = '\xFF';
  EXPECT_FALSE(Parse(garbled, scene));
  // A varint may take at most ten bytes, so this run of set continuation bits never yields a tag.
  EXPECT_FALSE(Parse(std::string(64, '\xFF'), scene));

  // A zero tag ends the message early: what came before is kept, what follows is lost, and the
  // loss is reported.
  ScenePack::Scene first;
  *first.add_material() = FixtureScene().material(0);
  // The zero byte is built by count, because a "\0" literal would convert to an empty string.
  const std::string stopped = first.SerializeAsString() + std::string(1, '\0') + good;
  EXPECT_FALSE(Parse(stopped, scene));
  ASSERT_EQ(scene.material_size(), 1);
  EXPECT_EQ(scene.material(0).name(), "Rock");
  EXPECT_EQ(scene.geomobject_size(), 0);
}

TEST(SceneFile, ByteLimitIsRaisedTo640MiB) {
  ScenePack::Scene scene;
  {
    // 100 MiB: above the library's 64 MiB default, below ours.
    ClaimedBytesStream stream(ImageHeader(100u << 20), 100u << 20);
    EXPECT_TRUE(ScenePack::ParseSceneFileStream(stream, scene));
    EXPECT_EQ(scene.textureimage(0).data().size(), 100u << 20);
  }
  {
    // 700 MiB is over our limit but well under the 2 GiB that protobuf's int sizes can hold, so it
    // is the limit that is tested.
    ClaimedBytesStream stream(ImageHeader(700u << 20), 700u << 20);
    EXPECT_FALSE(ScenePack::ParseSceneFileStream(stream, scene));
  }
}

// Builds an object from every record the way the loader does; bad metadata is the one error
// that leaves the build.
void BuildObjects(const ScenePack::Scene& scene) {
  // The pointers refer into the scene, which must stay unchanged until the loop below is done.
  std::vector<const ScenePack::ObjectProperties*> records;
  for (const auto& g : scene.geomobject()) records.push_back(&g.object());
  for (const auto& l : scene.light()) records.push_back(&l.object());
  for (const auto& c : scene.camera()) records.push_back(&c.object());
  for (const ScenePack::ObjectProperties* record : records) {
    Object o;
    try {
      o.ConstructFromScene(*record);
    } catch (const nlohmann::json::parse_error&) {
    }
  }
}

// Random mutations of valid files, for a bounded time: neither the parser nor the objects built
// from what it read may crash or hang.
TEST(SceneFile, FuzzedFilesNeverCrash) {
  std::vector<std::string> seeds = {FixtureScene().SerializeAsString()};
  {
    // Parses cleanly, but its frames at 0, 1 and 2,000,000,000 ms span two billion 1 ms slots.
    ScenePack::Scene far = FixtureScene();
    auto* object = far.mutable_geomobject(0)->mutable_object();
    object->set_animtimeend(2000000000);
    *object->add_matrixframe() = object->matrixframe(1);
    // The copy of frame 1 becomes the last frame. The gaps are then 1 and 1,999,999,999 ms, whose
    // largest common step is 1 ms. The last time still fits a signed 32-bit int, whose maximum is
    // 2,147,483,647.
    object->mutable_matrixframe(1)->set_time(1);
    object->mutable_matrixframe(2)->set_time(2000000000);
    seeds.push_back(far.SerializeAsString());
  }
  for (const std::string& seed : seeds) {
    ScenePack::Scene scene;
    // Seeds must parse and build unmodified first; otherwise a broken seed would only show up as
    // more rejected mutations.
    ASSERT_TRUE(Parse(seed, scene));
    BuildObjects(scene);
  }
  // The fixed seed repeats the same sequence of mutations, but the clock decides how far each run
  // gets through it.
  std::mt19937 rng(20261215);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  int runs = 0, accepted = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string bytes = seeds[runs % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    // Erasing can empty the string, and the next position would then be taken modulo zero.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = rng() % bytes.size();
      // Overwrites a byte, flips one bit, removes up to 16 bytes (erase stops at the end of the
      // string) or inserts 1 to 8 copies of one byte. The last two shift later data against its
      // length prefixes.
      switch (rng() % 4) {
        case 0: bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes[at] ^= static_cast<char>(1u << (rng() % 8)); break;
        case 2: bytes.erase(at, 1 + rng() % 16); break;
        case 3: bytes.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
      }
    }
    ScenePack::Scene scene;
    accepted += Parse(bytes, scene) ? 1 : 0;
    // Runs after a failed parse too, because the records read before the error stay in the scene.
    BuildObjects(scene);
    ++runs;
  }
  // About 125 runs a second over the 8 seconds; a parse or build that turns very slow fails here.
  EXPECT_GT(runs, 1000);
  EXPECT_LT(accepted, runs);  // mutations are noticed, not silently accepted wholesale
}
