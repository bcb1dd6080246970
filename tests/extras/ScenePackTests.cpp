// Scene packs made by the test, served from memory and from a folder, through the main storage,
// and a bounded fuzz over malformed packs served by a file that flags any read past its end.

#include "Extras/ScenePackStorage.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "TestRoot.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds scene packs byte by byte and checks what the pack storage makes of them. MakePack lays
// out the elements, StrictMemoryStorage serves the bytes and reports reads or seeks past their
// end, and CSSSFileStorage turns the entries into files opened by key. One test takes the pack
// from disk through the main storage instead, and the last feeds in damaged packs, first chosen
// and then random.
struct Element {
  std::string name, type, content;
  int32_t offset = -1;  // -1: where the content is written
};

void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }

// Directory, then the records in order.
std::string MakePack(std::vector<Element> elements) {
  // The pack is a 32-bit directory size, the directory and the records. The directory starts with
  // a 16-bit count; each entry has a length and name, a length and type, an offset and one more
  // 32-bit number.
  std::string directory;
  Put16(directory, static_cast<uint16_t>(elements.size()));
  size_t entriesSize = 2;
  // Offsets count from the start of the pack, so the directory's size must be known before the
  // first entry is written. One entry "A" of type "GO" takes 2+1+2+2+8 = 15 bytes, 17 with the
  // count, and its record begins at 21.
  for (const Element& e : elements) entriesSize += 2 + e.name.size() + 2 + e.type.size() + 8;
  uint32_t at = static_cast<uint32_t>(4 + entriesSize);
  std::string records;
  for (const Element& e : elements) {
    Put16(directory, static_cast<uint16_t>(e.name.size()));
    directory += e.name;
    Put16(directory, static_cast<uint16_t>(e.type.size()));
    directory += e.type;
    Put32(directory, e.offset >= 0 ? static_cast<uint32_t>(e.offset) : at + static_cast<uint32_t>(records.size()));
    Put32(directory, 77);
    // Each record begins with its content's length, and the directory's offset points at that
    // length, not at the content.
    Put32(records, static_cast<uint32_t>(e.content.size()));
    records += e.content;
  }
  std::string pack;
  Put32(pack, static_cast<uint32_t>(directory.size()));
  return pack + directory + records;
}

// Serves byte strings by name; a read or a data request past a file's end is a test failure.
class StrictMemoryStorage : public Storage::IStorage {
 public:
  class File : public Storage::IStorageFile {
   public:
    explicit File(const std::string& bytes) : m_bytes(bytes.begin(), bytes.end()) {}
    uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
    void Read(void* pDest, uint32_t count) override {
      // The position never exceeds the size, so the subtraction cannot wrap, whereas adding a huge
      // count to the position could. The failure is noted and the read then shortened, so the test
      // can carry on.
      if (count > m_bytes.size() - m_position) ADD_FAILURE() << "read of " << count << " at " << m_position;
      count = std::min<uint32_t>(count, GetSize() - m_position);
      if (count) std::memcpy(pDest, m_bytes.data() + m_position, count);
      m_position += count;
    }
    uint32_t Tell() override { return m_position; }
    void Seek(uint32_t position) override {
      // Seeking exactly to the end is allowed; only a position beyond it is reported.
      if (position > m_bytes.size()) ADD_FAILURE() << "seek to " << position;
      m_position = std::min(position, GetSize());
    }
    const void* GetData(uint32_t) override { return m_bytes.data() + m_position; }
    void ReleaseData() override {}

   private:
    std::vector<char> m_bytes;
    uint32_t m_position = 0;
  };

  void Add(const std::string& name, const std::string& bytes) { m_files[name] = bytes; }
  Storage::IStorageFile* Open(const std::string& name) override {
    const auto it = m_files.find(name);
    if (it == m_files.end()) return nullptr;
    // Open and Close keep this count in balance, so a test can tell whether the pack has handed
    // its file back.
    ++m_open;
    return new File(it->second);
  }
  void Close(Storage::IStorageFile* pFile) override {
    if (!pFile) return;
    --m_open;
    delete pFile;
  }
  bool List(const std::string&, std::vector<std::string>*) override { return false; }

  int m_open = 0;

 private:
  std::map<std::string, std::string> m_files;
};

std::string ReadWhole(Storage::IStorageFile* file) {
  // The whole size is read from the current position, so the file has to stand at its start;
  // afterwards it stands at its end.
  std::string bytes(file->GetSize(), '\0');
  file->Read(bytes.data(), file->GetSize());
  return bytes;
}

// The list holds a repeated object, an object and a material of one name, an unknown type, a type
// in lower case and an empty record, each with its own expectation below.
const std::vector<Element> kScene = {{"Rock", "GO", "rock mesh"},      {"Rock", "M", "granite"},
                                     {"Sky", "Env", "blue"},           {"Extra", "XYZ", "odd"},
                                     {"Sun", "L", "warm"},             {"Cam", "C", ""},
                                     {"Case", "go", "lower-case code"}, {"Rock", "GO", "second rock"}};

TEST(ScenePack, KeysTypesAndRecordsFromMemory) {
  StrictMemoryStorage memory;
  memory.Add("scene.pak", MakePack(kScene));
  {
    // The inner block destroys the pack before the storage's open files are counted.
    Storage::CSSSFileStorage pack;
    ASSERT_TRUE(pack.OpenPack(&memory, "scene.pak"));
    EXPECT_FALSE(pack.OpenPack(&memory, "scene.pak"));  // once per storage
    std::vector<std::string> keys;
    ASSERT_TRUE(pack.List(".*", &keys));
    // A known type adds its kind after a plus sign. Neither XYZ nor the lower-case go is known, so
    // those keys are bare names, and the two Rock objects share one key.
    EXPECT_EQ(keys, (std::vector<std::string>{"Cam+camera", "Case", "Extra", "Rock+material", "Rock+object",
                                               "Sky+environment", "Sun+light"}));
    keys.clear();
    // Listing ignores case, unlike opening.
    EXPECT_TRUE(pack.List("rock.*", &keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"Rock+material", "Rock+object"}));
    EXPECT_TRUE(pack.List("sky.*", nullptr));
    EXPECT_FALSE(pack.List("tree.*", nullptr));

    EXPECT_EQ(pack.Open("rock+object"), nullptr);  // keys count their case
    Storage::IStorageFile* rock = pack.Open("Rock+object");
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(ReadWhole(rock), "second rock");  // the later entry wins
    EXPECT_EQ(rock->GetData(1), nullptr);       // nothing is left at the end
    // "second rock" has 11 bytes, so 4 remain after the first 7: a request for 4 succeeds and one
    // for 5 gives null. Asking does not move the position.
    rock->Seek(7);
    ASSERT_NE(rock->GetData(4), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(rock->GetData(4)), 4), "rock");
    EXPECT_EQ(rock->GetData(5), nullptr);
    char past[8] = {};
    rock->Read(past, 8);  // copies what is left
    EXPECT_EQ(std::string(past), "rock");
    Storage::IStorageFile* camera = pack.Open("Cam+camera");
    ASSERT_NE(camera, nullptr);
    // An empty record is still a file, of size 0, and not a missing one.
    EXPECT_EQ(camera->GetSize(), 0u);
    EXPECT_EQ(pack.GetModificationTime("Rock+object"), 0);
    EXPECT_EQ(pack.GetModificationTime("nothing"), 0);
    EXPECT_EQ(pack.Open("Tree+object"), nullptr);
    pack.Close(rock);
    pack.Close(camera);
    pack.Close(nullptr);
  }
  EXPECT_EQ(memory.m_open, 0);  // the pack went back to its storage

  Storage::CSSSFileStorage missing;
  EXPECT_FALSE(missing.OpenPack(&memory, "none.pak"));
  EXPECT_EQ(missing.Open("Rock+object"), nullptr);
}

TEST(ScenePack, FromAFolderThroughTheMainStorageAndOutAgain) {
  const auto dir = fbtest::FreshDir("packs");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the disk storage opens it.
  std::ofstream(dir / "valley.pak", std::ios::binary) << MakePack(kScene);
  Storage::CDiskStorage disk;
  disk.SetPath(dir.string());
  Storage::CMainStorage& main = Storage::GetMainStorage();
  main.AddStorage(&disk, true);
  {
    Storage::CSSSFileStorage pack;
    ASSERT_TRUE(pack.OpenPack(&main, "valley.pak"));
    // The main storage now serves a pack whose own bytes it also provides, so the disk storage has
    // to stay registered while the pack is in use.
    main.AddStorage(&pack, true);
    Storage::IStorageFile* sun = main.Open("Sun+light");
    ASSERT_NE(sun, nullptr);
    EXPECT_EQ(ReadWhole(sun), "warm");
    EXPECT_TRUE(main.List("Sky\\+environment", nullptr));
    // The main storage outlives this block and keeps no claim on the pack, so it must be removed
    // before the pack is destroyed.
    main.RemoveStorage(&pack);  // closes the sun's file, which it opened
    EXPECT_EQ(main.Open("Sun+light"), nullptr);
  }
  main.RemoveStorage(&disk);
}

TEST(ScenePack, MalformedPacksAreRefusedWithoutReadingPastTheirData) {
  const std::string good = MakePack(kScene);
  struct Case {
    const char* name;
    std::string bytes;
    const char* log;
  } cases[] = {
      {"empty", "", "directory of 0 bytes does not fit the pack"},
      {"long_directory", std::string("\xff\xff\x00\x00", 4) + good.substr(4), "does not fit the pack"},
      {"entry_past_directory", [] {
         std::string p = MakePack({{"A", "GO", "a"}});
         // Bytes 0 to 3 are the directory's size, so byte 4 is the low byte of the count. Entries
         // are numbered from 0, so the first one missing is entry 1.
         p[4] = 5;  // five entries announced, one there
         return p;
       }(), "entry 1 of 5 runs past the directory"},
      {"record_outside", MakePack({{"A", "GO", "a", 100000}}), "A+object: record at 100000 lies outside"},
      {"record_short", MakePack({{"A", "GO", "abc"}}).substr(0, MakePack({{"A", "GO", "abc"}}).size() - 1),
       "A+object: record at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrictMemoryStorage memory;
    memory.Add("bad.pak", c.bytes);
    // The log is shared by the whole process, so only text after this mark belongs to the current
    // case.
    const size_t mark = GetMainLog().GetText().size();
    Storage::CSSSFileStorage pack;
    // Opening succeeds even for a damaged pack; the damage shows in the log.
    EXPECT_TRUE(pack.OpenPack(&memory, "bad.pak"));
    std::vector<std::string> keys;
    pack.List(".*", &keys);
    for (const std::string& key : keys) {
      Storage::IStorageFile* file = pack.Open(key);
      if (file) pack.Close(file);
    }
    EXPECT_NE(GetMainLog().GetText().find(c.log, mark), std::string::npos) << GetMainLog().GetText().substr(mark);
  }

  // Random damage: every outcome is fine but a read past the data or a crash.
  std::mt19937 random(17);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = good;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) bytes[random() % bytes.size()] = static_cast<char>(random());
    // About a third of the packs are also cut short, to anything from nothing to one byte less
    // than before.
    if (random() % 3 == 0) bytes.resize(random() % bytes.size());
    StrictMemoryStorage memory;
    memory.Add("fuzz.pak", bytes);
    Storage::CSSSFileStorage pack;
    pack.OpenPack(&memory, "fuzz.pak");
    std::vector<std::string> keys;
    pack.List(".*", &keys);
    for (const std::string& key : keys) {
      if (Storage::IStorageFile* file = pack.Open(key)) {
        std::string content = ReadWhole(file);
        // No record can hold more than the whole pack, so a longer one would mean a damaged length
        // was believed.
        EXPECT_LE(content.size(), bytes.size());
        // ReadWhole left the file at its end, where a request for the full size could not succeed.
        file->Seek(0);
        if (file->GetSize()) EXPECT_NE(file->GetData(file->GetSize()), nullptr);
        pack.Close(file);
      }
    }
    // One failure ends the loop, so the report is not flooded by later rounds.
    if (HasFailure()) break;
  }
}

}  // namespace
