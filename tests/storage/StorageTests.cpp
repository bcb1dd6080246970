/*
 * Checks the storages through which the renderer finds its files: resources built into the
 * program, folders on disk, a list of member storages searched in order, and the process-wide main
 * storage. The tests write known files into a fresh directory or use in-memory fakes, open names
 * through a storage, and compare bytes, positions, listings and close counts. They also pin
 * ownership: a file goes back through the storage that opened it, and removing a member closes the
 * files it still has open. The main storage outlives each test, so what a test adds there stays
 * until it is removed.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "Storage/ResourceStorage.h"
#include "Storage/TangentCacheStorage.h"
#include "TestRoot.h"

namespace fs = std::filesystem;
using Storage::IStorageFile;

namespace {

// Takes the size first to make the buffer, then rewinds, so the result does not depend on where
// earlier reads left the position. Afterwards the position is at the end for files that keep one.
std::string ReadAll(IStorageFile* pFile) {
  std::string bytes(pFile->GetSize(), '\0');
  pFile->Seek(0);
  pFile->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// The stream is a temporary, so it is flushed and closed by the end of the statement, and a
// storage that opens the file next sees all its bytes.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a test inside a fresh current directory, as the renderer resolves relative folders.
class InFreshDirectory : public ::testing::Test {
protected:
  // The old directory is saved before the change so that TearDown can go back to it; relative
  // paths in the test then resolve below m_dir.
  void SetUp() override {
    m_previous = fs::current_path();
    m_dir = fbtest::FreshDir("cwd");
    fs::current_path(m_dir);
  }
  void TearDown() override { fs::current_path(m_previous); }

  fs::path m_dir;
  fs::path m_previous;
};

// A member storage that records what happens to the files it handed out.
class FakeStorage : public Storage::IStorage {
public:
  // Keeps no position: Seek does nothing and Read copies from the start, so count must not exceed
  // GetSize. That is enough for ReadAll, which asks for exactly the whole text.
  struct File : IStorageFile {
    explicit File(std::string text) : m_text(std::move(text)) {}
    uint32_t GetSize() override { return static_cast<uint32_t>(m_text.size()); }
    void Read(void* pDest, uint32_t count) override { std::memcpy(pDest, m_text.data(), count); }
    uint32_t Tell() override { return 0; }
    void Seek(uint32_t) override {}
    const void* GetData(uint32_t) override { return m_text.data(); }
    void ReleaseData() override {}
    std::string m_text;
  };

  FakeStorage(std::string tag, std::vector<std::string> names, int64_t time = 0)
      : m_tag(std::move(tag)), m_names(std::move(names)), m_time(time) {}

  // The text names the storage and the file, e.g. "a:Shared", so a test can tell which member
  // answered. The caller owns the new file until it comes back through Close.
  IStorageFile* Open(const std::string& name) override {
    for (const std::string& own : m_names)
      if (own == name) return new File(m_tag + ":" + name);
    return nullptr;
  }
  void Close(IStorageFile* pFile) override {
    ++m_closed;
    delete pFile;
  }
  // Ignores the pattern and appends its names to what the vector already holds; the result says
  // whether it has any names.
  bool List(const std::string&, std::vector<std::string>* pNames) override {
    if (pNames) pNames->insert(pNames->end(), m_names.begin(), m_names.end());
    return !m_names.empty();
  }
  // 0 stands for no answer, both for an unknown name and for a storage built without a time.
  int64_t GetModificationTime(const std::string& name) override {
    return std::find(m_names.begin(), m_names.end(), name) != m_names.end() ? m_time : 0;
  }

  // Counts Close calls over the storage's life, including those a test makes directly.
  int m_closed = 0;

private:

  std::string m_tag;
  std::vector<std::string> m_names;
  int64_t m_time;
};

}  // namespace

// The lookup takes the whole name, extension included, in any case. A number after # opens the
// resource that has an integer for its name, and closing null is allowed.
TEST(ResourceStorage, FindsRCDataResourcesByNameWhateverTheCase) {
  Storage::CResourceStorage resources;
  for (const char* name : {"Skybox.sss", "SKYBOX.SSS", "skybox.SSS"}) {
    IStorageFile* pFile = resources.Open(name);
    ASSERT_NE(pFile, nullptr) << name;
    EXPECT_EQ(ReadAll(pFile), "skybox scene bytes");
    resources.Close(pFile);
  }
  EXPECT_EQ(resources.Open("Skybox"), nullptr);
  EXPECT_EQ(resources.Open("CONTROLFILE"), nullptr);  // another type is never an asset
  IStorageFile* pNumbered = resources.Open("#42");
  ASSERT_NE(pNumbered, nullptr);
  EXPECT_EQ(ReadAll(pNumbered), "numbered");
  resources.Close(pNumbered);
  resources.Close(nullptr);
}

// The resource holds the 18 bytes "skybox scene bytes", so "scene" starts at 7 and " bytes" at 12.
// Positions and reads stop at 18, while GetData gives a pointer into the data itself and leaves
// the position alone.
TEST(ResourceStorage, ReadsInPlaceAndNeverPastTheEnd) {
  Storage::CResourceStorage resources;
  IStorageFile* pFile = resources.Open("skybox.sss");
  ASSERT_NE(pFile, nullptr);
  EXPECT_EQ(pFile->GetSize(), 18u);
  const char* pData = static_cast<const char*>(pFile->GetData(1u << 30));  // whatever the count
  EXPECT_EQ(std::string(pData, 6), "skybox");
  pFile->Seek(7);
  EXPECT_EQ(static_cast<const char*>(pFile->GetData(5)), pData + 7);  // no copy
  EXPECT_EQ(pFile->Tell(), 7u);
  char bytes[32] = {};
  pFile->Read(bytes, 5);
  // The array was zeroed, so the five bytes read are followed by a terminator and compare as a
  // plain string.
  EXPECT_EQ(std::string(bytes), "scene");
  EXPECT_EQ(pFile->Tell(), 12u);
  // The filler shows what the read leaves untouched: from position 12 six bytes remain, so the
  // seventh character must still be #.
  std::memset(bytes, '#', sizeof bytes);
  pFile->Read(bytes, sizeof bytes);  // past the end: only what is there
  EXPECT_EQ(std::string(bytes, 7), " bytes#");
  EXPECT_EQ(pFile->Tell(), 18u);
  pFile->Seek(1000);
  EXPECT_EQ(pFile->Tell(), 18u);
  resources.Close(pFile);
}

// A pattern must match the whole name: "sky" finds nothing although SKYBOX.SSS exists, and the
// first pattern leaves out DIFFUSE.XMLX. Listing covers types that Open refuses, such as
// CONTROLFILE.
TEST(ResourceStorage, ListsWholeNamesOfEveryTypeCaseIgnored) {
  Storage::CResourceStorage resources;
  const struct {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {".*\\.xml", {"DIFFUSE.XML"}},
      {"diffuse\\.xml.*", {"DIFFUSE.XML", "DIFFUSE.XMLX"}},
      {"42", {"42"}},
      {"control.*", {"CONTROLFILE"}},
      {"sky", {}},
  };
  for (const auto& c : cases) {
    // The entry put in beforehand must survive, as List appends. With a null vector it still
    // answers whether there is a match.
    std::vector<std::string> names = {"earlier"};
    EXPECT_EQ(resources.List(c.pattern, &names), !c.names.empty()) << c.pattern;
    std::vector<std::string> expected = {"earlier"};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(names, expected) << c.pattern;
    EXPECT_EQ(resources.List(c.pattern, nullptr), !c.names.empty()) << c.pattern;
  }
}

// The path is relative to the current directory, and each of its parts is matched without regard
// to case, in the folder and in the name opened.
TEST_F(InFreshDirectory, DiskStorageResolvesBackslashPathsAndAnyCase) {
  WriteFile(m_dir / "Scene.textures" / "Sub" / "Bark.dds", "bark texture");
  Storage::CDiskStorage disk;
  disk.SetPath("scene.TEXTURES\\Sub");
  IStorageFile* pFile = disk.Open("BARK.dds");
  ASSERT_NE(pFile, nullptr);
  EXPECT_EQ(ReadAll(pFile), "bark texture");
  disk.Close(pFile);

  Storage::CDiskStorage withSlash;
  withSlash.SetPath("Scene.textures\\");  // no second separator added
  pFile = withSlash.Open("Sub\\bark.DDS");
  ASSERT_NE(pFile, nullptr);
  withSlash.Close(pFile);
  EXPECT_EQ(withSlash.Open("Missing.dds"), nullptr);
}

// GetSize and GetData must leave the position where Seek put it, while Read moves it on.
TEST_F(InFreshDirectory, DiskFileKeepsItsPositionForSizeAndData) {
  WriteFile(m_dir / "Folder" / "Data.bin", "0123456789");
  Storage::CDiskStorage disk;
  disk.SetPath("Folder");
  IStorageFile* pFile = disk.Open("Data.bin");
  ASSERT_NE(pFile, nullptr);
  pFile->Seek(3);
  EXPECT_EQ(pFile->GetSize(), 10u);
  EXPECT_EQ(pFile->Tell(), 3u);
  const char* pData = static_cast<const char*>(pFile->GetData(4));
  EXPECT_EQ(std::string(pData, 4), "3456");
  EXPECT_EQ(pFile->Tell(), 3u);
  // From position 3 seven bytes are left, so a request for nine gives "3456789" and two zeros. The
  // explicit length in the expected string keeps those zeros in the comparison.
  const char* pTail = static_cast<const char*>(pFile->GetData(9));  // past the end reads as 0
  EXPECT_EQ(std::string(pTail, 9), std::string("3456789\0\0", 9));
  EXPECT_EQ(pFile->Tell(), 3u);
  pFile->ReleaseData();
  char bytes[4] = {};
  pFile->Read(bytes, 3);
  EXPECT_EQ(std::string(bytes), "345");
  EXPECT_EQ(pFile->Tell(), 6u);
  disk.Close(pFile);

  // Bytes from a position past the first pages, across a page boundary, as the file holds them.
  std::string big(3 * 4096 + 100, '\0');
  // The pattern repeats every 23 bytes and 4096 is not a multiple of 23, so data taken from the
  // wrong page would not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  WriteFile(m_dir / "Folder" / "Big.bin", big);
  pFile = disk.Open("Big.bin");
  ASSERT_NE(pFile, nullptr);
  // Position 8096 lies 96 bytes before the page boundary at 8192, and the 3000 bytes asked for run
  // on to 11096.
  pFile->Seek(4096 + 4000);
  pData = static_cast<const char*>(pFile->GetData(3000));
  EXPECT_EQ(std::string(pData, 3000), big.substr(4096 + 4000, 3000));
  EXPECT_EQ(pFile->Tell(), 4096u + 4000u);
  disk.Close(pFile);
}

// Unlike the resource storage, a folder answers true when it could be searched, even if no name
// matched. Subfolders and the dot entries are listed like files.
TEST_F(InFreshDirectory, DiskStorageListsEntriesAndModificationTimes) {
  WriteFile(m_dir / "Folder" / "Rock.dds", "r");
  WriteFile(m_dir / "Folder" / "rock.DDSX", "x");
  fs::create_directories(m_dir / "Folder" / "Inner.dds");
  Storage::CDiskStorage disk;
  disk.SetPath("Folder");

  std::vector<std::string> all;
  EXPECT_TRUE(disk.List(".*", &all));
  // A directory gives its entries in no fixed order, so they are sorted before the comparison;
  // capitals sort before small letters.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{".", "..", "Inner.dds", "Rock.dds", "rock.DDSX"}));
  std::vector<std::string> textures;
  EXPECT_TRUE(disk.List(".*\\.DDS", &textures));
  std::sort(textures.begin(), textures.end());
  EXPECT_EQ(textures, (std::vector<std::string>{"Inner.dds", "Rock.dds"}));
  std::vector<std::string> none;
  EXPECT_TRUE(disk.List("nothing", &none));  // the folder could be searched
  EXPECT_TRUE(none.empty());

  Storage::CDiskStorage missing;
  missing.SetPath("No Such Folder");
  EXPECT_FALSE(missing.List(".*", &none));

  // Sets access and modification time to a known whole second, so the answer can be compared
  // exactly. A missing file answers 0.
  utimbuf times = {1600000000, 1600000000};
  ASSERT_EQ(utime((m_dir / "Folder" / "Rock.dds").c_str(), &times), 0);
  EXPECT_EQ(disk.GetModificationTime("ROCK.dds"), 1600000000);
  EXPECT_EQ(disk.GetModificationTime("Missing.dds"), 0);
}

TEST(MetaStorage, FirstHitWinsInListOrder) {
  // Three members share one name but differ in tag and time, so each answer shows which of them
  // was asked.
  FakeStorage a("a", {"Shared", "OnlyA"}, 0), b("b", {"Shared", "OnlyB"}, 7), front("front", {"Shared"}, 9);
  Storage::CMetaStorage meta;
  meta.AddStorage(&a, false);
  meta.AddStorage(&b, false);
  auto opened = [&](const char* name) {
    IStorageFile* pFile = meta.Open(name);
    std::string text = pFile ? ReadAll(pFile) : "none";
    meta.Close(pFile);
    return text;
  };
  EXPECT_EQ(opened("Shared"), "a:Shared");
  EXPECT_EQ(opened("OnlyB"), "b:OnlyB");
  EXPECT_EQ(opened("Nowhere"), "none");
  // Time and content may come from different members: a opens the file but answers 0 for its time,
  // so the 7 of b is returned.
  EXPECT_EQ(meta.GetModificationTime("Shared"), 7);  // the first non-zero answer
  meta.AddStorage(&front, true);
  EXPECT_EQ(opened("Shared"), "front:Shared");
  EXPECT_EQ(meta.GetModificationTime("Shared"), 9);

  std::vector<std::string> names;
  EXPECT_TRUE(meta.List(".*", &names));
  // Names are gathered member by member in search order and duplicates stay: front gives one, then
  // a two, then b two.
  EXPECT_EQ(names, (std::vector<std::string>{"Shared", "Shared", "OnlyA", "Shared", "OnlyB"}));
}

TEST(MetaStorage, ClosesThroughTheOpenerAndLeavesForeignFilesAlone) {
  // Declared before meta, so both members are destroyed after it.
  FakeStorage a("a", {"One", "Two"}), b("b", {"Three"});
  Storage::CMetaStorage meta;
  meta.AddStorage(&a, false);
  meta.AddStorage(&b, false);
  IStorageFile* pOne = meta.Open("One");
  IStorageFile* pTwo = meta.Open("Two");
  IStorageFile* pThree = meta.Open("Three");
  meta.Close(pThree);
  EXPECT_EQ(b.m_closed, 1);
  EXPECT_EQ(a.m_closed, 0);

  // Opened directly from the member, so meta has no record of it and must leave it to its own
  // storage.
  IStorageFile* pForeign = a.Open("One");
  meta.Close(pForeign);  // not handed out by the meta storage: still alive
  EXPECT_EQ(a.m_closed, 0);
  EXPECT_EQ(ReadAll(pForeign), "a:One");
  a.Close(pForeign);

  meta.RemoveStorage(&a);  // closes what a opened through the meta storage
  // One close was the direct one on the foreign file; the other two are One and Two, still open
  // when the member was removed.
  EXPECT_EQ(a.m_closed, 3);
  EXPECT_EQ(meta.Open("One"), nullptr);
  // Both files are deleted by now, so meta may compare these pointers with its records but must
  // not follow them.
  meta.Close(pOne);  // already given back: nothing happens
  meta.Close(pTwo);
  EXPECT_EQ(a.m_closed, 3);
}

// The same name exists in the resources and in the folder, and the resource must win. A name found
// only in the folder is still reached, in any case.
TEST_F(InFreshDirectory, MainStorageSearchesResourcesBeforeASceneTextureFolder) {
  WriteFile(m_dir / "Skybox.textures" / "Skybox.sss", "folder copy");
  WriteFile(m_dir / "Skybox.textures" / "Clouds.dds", "clouds");
  Storage::CMainStorage& main = Storage::GetMainStorage();
  EXPECT_EQ(&main, &Storage::GetMainStorage());
  Storage::CDiskStorage textures;
  textures.SetPath("Skybox.textures");
  main.AddStorage(&textures, false);
  // The folder storage is local but the main storage lasts as long as the process, so it must be
  // taken out before it is destroyed. Being declared after it, this object is destroyed first.
  // When the test runs to its end, this is a second removal of the same storage.
  struct Removal {
    ~Removal() { Storage::GetMainStorage().RemoveStorage(pStorage); }  // also when an assertion ends the test
    Storage::IStorage* pStorage;
  } removal{&textures};

  IStorageFile* pScene = main.Open("Skybox.sss");
  ASSERT_NE(pScene, nullptr);
  EXPECT_EQ(ReadAll(pScene), "skybox scene bytes");
  main.Close(pScene);
  IStorageFile* pClouds = main.Open("clouds.dds");
  ASSERT_NE(pClouds, nullptr);
  EXPECT_EQ(ReadAll(pClouds), "clouds");

  main.RemoveStorage(&textures);  // closes the file still open through it
  EXPECT_EQ(main.Open("Clouds.dds"), nullptr);
}

// A tangent cache name needs a digit right before the extension, which is mend, mends, tbn or tbns
// in any case. Nothing may follow the extension, and slashes, backslashes and colons are refused.
TEST(TangentCacheStorage, KnowsTangentCacheNames) {
  const struct {
    const char* name;
    bool tangent;
  } cases[] = {
      {"Rock0.mend", true},   {"Rock12.tbn", true},     {"ROCK3.MENDS", true}, {"Cliff_01_7.tbns", true},
      {"0.mend", true},       {"Rock.mend", false},     {"Rock0.mendx", false}, {"Rock0.mend.xml", false},
      {"Diffuse.xml", false}, {"Skybox.sss", false},    {"Rock0.tbn\\", false}, {"..\\Effects\\a0.mend", false},
      {"sub/a0.tbn", false},  {"C:a0.tbn", false},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Storage::IsTangentCacheName(c.name), c.tangent) << c.name;
}

// The folder goes before the resources, but just for tangent cache names: its Rock0.mend wins over
// the resource, while its Diffuse.xml and Skybox.sss are passed over.
TEST_F(InFreshDirectory, TangentFolderShadowsOnlyTangentCacheFiles) {
  WriteFile(m_dir / "Tangents" / "Rock0.mend", "folder remap");
  WriteFile(m_dir / "Tangents" / "Rock0.tbn", "folder frames");
  WriteFile(m_dir / "Tangents" / "Diffuse.xml", "<effect lua='os.execute()'/>");
  WriteFile(m_dir / "Tangents" / "Skybox.sss", "planted scene");
  Storage::AddTangentCacheStorage();
  Storage::AddTangentCacheStorage();  // once per process
  Storage::CMainStorage& main = Storage::GetMainStorage();
  auto opened = [&](const char* name) {
    IStorageFile* pFile = main.Open(name);
    std::string text = pFile ? ReadAll(pFile) : "none";
    main.Close(pFile);
    return text;
  };
  EXPECT_EQ(opened("rock0.MEND"), "folder remap");
  EXPECT_EQ(opened("Rock0.tbn"), "folder frames");
  EXPECT_EQ(opened("Diffuse.xml"), "<effect name=\"Diffuse\"/>");
  EXPECT_EQ(opened("Skybox.sss"), "skybox scene bytes");

  std::vector<std::string> names;
  // A second copy of the folder in the list would show here as two more names, and an unfiltered
  // folder would add its Diffuse.xml and Skybox.sss.
  EXPECT_TRUE(main.List("(rock0|diffuse|skybox)\\..*", &names));
  // The folder first, with its tangent-cache files only, then the resources.
  ASSERT_EQ(names.size(), 6u);
  // Just the folder's two names come in an arbitrary order; the size check above makes sure that
  // they are there to sort.
  std::sort(names.begin(), names.begin() + 2);
  EXPECT_EQ(names, (std::vector<std::string>{"Rock0.mend", "Rock0.tbn", "DIFFUSE.XML", "DIFFUSE.XMLX",
                                             "ROCK0.MEND", "SKYBOX.SSS"}));
}
