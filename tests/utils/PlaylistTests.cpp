// The playlist's one reading rule, as the "PlayList" text and as ".m3u" list files: which lines
// become entries, relative lines found from the list's folder first, over-long lines skipped.

#include "Utils/Playlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Paths.h"
#include "TestRoot.h"

namespace {

namespace fs = std::filesystem;

// Goes through GetCount and the index operator, so one comparison covers number, order and text.
std::vector<std::string> EntriesOf(const PlaylistEntries& list) {
  std::vector<std::string> entries;
  for (size_t i = 0; i < list.GetCount(); ++i) entries.push_back(list[i]);
  return entries;
}

// The parent folders come first because an ofstream makes no folders.
void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(Playlist, TextAndListFileRules) {
  const fs::path dir = fbtest::FreshDir("playlist");
  const fs::path lists = dir / "Lists";
  const fs::path cwd = dir / "cwd";
  Touch(dir / "song.mp3");
  Touch(lists / "near.mp3");
  Touch(lists / "both.mp3");
  Touch(cwd / "both.mp3");
  Touch(cwd / "far.mp3");
  fs::create_directories(dir / "Albums");
  // The working directory belongs to the whole process. It is set before the cases run because
  // far.mp3 exists only there.
  ASSERT_TRUE(SetCurrentDirectoryA(platform::WindowsPath(cwd).c_str()));
  const std::string song = platform::WindowsPath(dir / "song.mp3");
  const std::string listDir = platform::WindowsPath(lists) + "\\";
  const std::string missing = platform::WindowsPath(dir / "gone.mp3");
  const std::string longLine(PlaylistEntries::kMaxLineLength + 1, 'a');

  // Entries are expected in line order. In the first case the empty line, the # line and the
  // missing file drop out, leaving song. A CR before the line feed spoils a line of the text but
  // not one of a list file. In the relative case both.mp3 comes from the list's folder although
  // cwd has one too, far.mp3 is found only in cwd and keeps its written form, and none.mp3 drops
  // out.
  const struct {
    const char* what;
    bool bListFile;  // written to Lists\list.m3u and read as a list file
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"four lines", false, song + "\n\n#" + song + "\n" + missing + "\n", {song}},
      {"no final line feed", false, missing + "\n" + song, {song}},
      {"CR LF in the text", false, song + "\r\n", {}},
      {"CR LF in a list file", true, song + "\r\n#EXTINF:1,x\r\n", {song}},
      {"relative: the list's folder first, then as written", true, "near.mp3\nboth.mp3\nfar.mp3\nnone.mp3\n",
       {listDir + "near.mp3", listDir + "both.mp3", "far.mp3"}},
      {"an absolute line", true, song + "\n", {song}},
      {"a folder", false, platform::WindowsPath(dir / "Albums") + "\n", {platform::WindowsPath(dir / "Albums")}},
      {"an over-long line is skipped, the rest read", true, longLine + "\n" + song + "\n", {song}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlaylistEntries list;
    if (c.bListFile) {
      // Binary mode keeps the line endings as the case gives them. The unnamed stream closes at
      // the end of this statement, so the file is complete before it is read.
      std::ofstream(lists / "list.m3u", std::ios::binary) << c.text;
      EXPECT_EQ(list.ReadPlaylistFile(listDir + "list.m3u"), !c.entries.empty());
    } else {
      EXPECT_EQ(list.ParsePlaylistText(c.text, ""), !c.entries.empty());
    }
    EXPECT_EQ(EntriesOf(list), c.entries);
  }
}

TEST(Playlist, JoinsWritesAndKnowsListFiles) {
  const fs::path dir = fbtest::FreshDir("playlist-out");
  Touch(dir / "a.mp3");
  Touch(dir / "b.ogg");
  PlaylistEntries list;
  EXPECT_EQ(list.JoinPlaylistEntries(), "");
  list.ParsePlaylistText(platform::WindowsPath(dir / "a.mp3") + "\n" + platform::WindowsPath(dir / "b.ogg"), "");
  // The parsed text had no final line feed, but joining ends both entries with one.
  const std::string text = platform::WindowsPath(dir / "a.mp3") + "\n" + platform::WindowsPath(dir / "b.ogg") + "\n";
  EXPECT_EQ(list.JoinPlaylistEntries(), text);
  const std::string file = platform::WindowsPath(dir / "out.m3u");
  list.WritePlaylistFile(file);
  PlaylistEntries again;
  again.ReadPlaylistFile(file);
  EXPECT_EQ(EntriesOf(again), EntriesOf(list));
  list.Remove(0);
  // Only one entry is left, so index 5 is out of range and must change nothing.
  list.Remove(5);
  EXPECT_EQ(EntriesOf(list), std::vector<std::string>{platform::WindowsPath(dir / "b.ogg")});
  for (const char* name : {"x.m3u", "X.M3U", "y.M3u"}) EXPECT_TRUE(IsPlaylistFileName(name)) << name;
  for (const char* name : {"m3u", "x.mp3", "xm3u", "x.m3u8", "x.pls"}) EXPECT_FALSE(IsPlaylistFileName(name)) << name;
}

}  // namespace
