#include "FileFixture.h"
#include "Platform/Stdio.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace fs = std::filesystem;
using filetest::DriveFolder;
using filetest::Get;
using filetest::Put;

namespace {

std::string ReadAll(std::FILE* f) {
  std::string text;
  char chunk[100];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, f)) text.append(chunk, n);
  return text;
}

}  // namespace

TEST(Stdio, TextModeDropsTheCrOfCrLf) {
  DriveFolder folder("Text");
  const std::string raw = "a\r\nb\r\n\r\nc\rd\r";
  Put(folder.host / "Playlist.m3u", raw);
  const std::string path = folder.windows + "\\Playlist.m3u";
  for (const char* mode : {"r", "rt"}) {
    std::FILE* f = fopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr) << mode;
    char line[64];
    std::vector<std::string> lines;
    while (std::fgets(line, sizeof line, f)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\n", "\n", "c\rd\r"})) << mode;
    std::fclose(f);
  }
  std::FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), raw);
  std::fclose(f);

  // A CR LF split across the reader's chunks, in a long file.
  std::string longRaw(4095, 'x');
  longRaw += "\r\n";
  longRaw += std::string(5000, 'y') + "\r\n";
  Put(folder.host / "Long.txt", longRaw);
  f = fopen((folder.windows + "\\Long.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  const std::string translated = ReadAll(f);
  EXPECT_EQ(translated, std::string(4095, 'x') + "\n" + std::string(5000, 'y') + "\n");
  // Positions count delivered bytes, and fseek comes back to them.
  ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(std::ftell(f), static_cast<long>(translated.size()));
  ASSERT_EQ(std::fseek(f, 4094, SEEK_SET), 0);
  char two[3] = {};
  ASSERT_EQ(std::fread(two, 1, 2, f), 2u);
  EXPECT_STREQ(two, "x\n");
  EXPECT_EQ(std::ftell(f), 4096);
  std::fclose(f);
}

TEST(Stdio, WritesKeepLineFeeds) {
  DriveFolder folder("Write");
  std::FILE* f = fopen((folder.windows + "\\Log.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%02u:%02u - line\n", 1u, 2u);
  std::fputs("second\n", f);
  std::fclose(f);
  EXPECT_EQ(Get(folder.host / "Log.txt"), "01:02 - line\nsecond\n");
  // Appending under another case writes to the same file.
  f = fopen("c:\\WRITE\\log.TXT", "a");
  ASSERT_NE(f, nullptr);
  std::fputs("third\n", f);
  std::fclose(f);
  EXPECT_EQ(Get(folder.host / "Log.txt"), "01:02 - line\nsecond\nthird\n");
}

TEST(Stdio, PathRulesAndEverySpellingOfFopen) {
  DriveFolder folder("Spellings");
  Put(folder.host / "Tangents" / "Rock0.mend", "mend");
  for (std::FILE* f : {fopen("C:\\spellings\\TANGENTS\\rock0.MEND", "rb"), std::fopen("c:/Spellings/tangents/Rock0.mend", "rb"),
                       ::fopen("C:\\Spellings\\\\Tangents\\Rock0.mend", "rb")}) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "mend");
    // Not inherited by a started process.
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    std::fclose(f);
  }
  std::FILE* made = fopen((folder.windows + "\\Tangents\\Rock1.tbn").c_str(), "wb");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  EXPECT_TRUE(fs::exists(folder.host / "Tangents" / "Rock1.tbn"));

  struct Refused {
    std::string path;
    const char* mode;
    int error;
  };
  for (const Refused& r : {Refused{folder.windows + "\\None.txt", "r", ENOENT},
                           Refused{folder.windows + "\\No Folder\\New.txt", "w", ENOENT},
                           Refused{folder.windows + "\\Tangents", "rb", EACCES},
                           Refused{folder.windows + "\\Tangents\\Rock0.mend", "q", EINVAL},
                           Refused{folder.windows + "\\Tangents\\Rock0.mend", "rbt", EINVAL},
                           Refused{folder.windows + "\\Tangents\\Rock0.mend", "r, ccs=UTF-8", EINVAL}}) {
    errno = 0;
    EXPECT_EQ(fopen(r.path.c_str(), r.mode), nullptr) << r.path << " " << r.mode;
    EXPECT_EQ(errno, r.error) << r.path << " " << r.mode;
  }
}

TEST(Stdio, StatusAndUnlink) {
  DriveFolder folder("Status");
  Put(folder.host / "Effect.xml", "12345");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(folder.host / "Effect.xml", when);
  struct stat real;
  ASSERT_EQ(stat((folder.host / "Effect.xml").c_str(), &real), 0);

  struct _stat32 small;
  ASSERT_EQ(_stat32("c:\\STATUS\\effect.XML", &small), 0);
  EXPECT_EQ(small.st_size, 5);
  EXPECT_EQ(small.st_mtime, static_cast<std::int32_t>(real.st_mtime));
  EXPECT_EQ(small.st_mode & _S_IFREG, _S_IFREG);
  EXPECT_EQ(small.st_dev, 2u);  // drive C
  struct _stat wide;
  ASSERT_EQ(_stat((folder.windows + "\\").c_str(), &wide), 0);
  EXPECT_EQ(wide.st_mode & _S_IFDIR, _S_IFDIR);
  errno = 0;
  EXPECT_EQ(_stat32((folder.windows + "\\None.xml").c_str(), &small), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(_unlink((folder.windows + "\\EFFECT.xml").c_str()), 0);
  EXPECT_FALSE(fs::exists(folder.host / "Effect.xml"));
  errno = 0;
  EXPECT_EQ(_unlink(folder.windows.c_str()), -1);
  EXPECT_EQ(errno, EACCES);
}
