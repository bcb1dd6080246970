// The Run key mirrored to desktop autostart entries: written through the registry tool and the
// API alike, accepted by desktop-file-validate, started by gio launch with the arguments and the
// test's root, removed when the value empties, safe for any name and argument.

#include "Child.h"

#include "Platform/Locations.h"
#include "Platform/Win32.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The same path that IsRunKey looks up; values written to another key would leave no entries.
constexpr char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Autostart : public ::testing::Test {
 protected:
  // Sets up the program that the Run values name. The path has spaces in it, so the commands have
  // to quote it and the entries have to keep it in one piece.
  void SetUp() override {
    m_folder = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart";
    // A stand-in renderer where the installer puts it: it writes its arguments and root down.
    const fs::path dir = platform::DriveC() / "Program Files" / "Fellbrook 3D Screensaver";
    fs::create_directories(dir);
    m_program = dir / "Fellbrook 3D Screensaver.exe";
    // The script writes a temporary file and renames it at the end, so started.txt appears
    // complete and Launch cannot read half of it.
    std::ofstream(m_program) << "#!/bin/sh\n"
                                "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf 'root=%s\\n' \"$QUILLMERE_ROOT\"; }"
                                " > \"$QUILLMERE_ROOT/started.tmp\"\n"
                                "mv \"$QUILLMERE_ROOT/started.tmp\" \"$QUILLMERE_ROOT/started.txt\"\n";
    // The stream creates a plain file; without the execute bits the script could not be started.
    chmod(m_program.c_str(), 0755);
    m_started = platform::QuillmereRoot() / "started.txt";
  }

  // The data is passed without its closing zero, so these tests also cover text that ends at
  // cbData. An empty command is a value of size 0, not a deleted value.
  void Set(const std::string& name, const std::string& command) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.data()),
                             static_cast<DWORD>(command.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::vector<fs::path> Entries() {
    std::vector<fs::path> out;
    // With an error code, a folder that does not exist yet counts as empty instead of throwing.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(m_folder, ec)) out.push_back(e.path());
    return out;
  }
  // Starts the entry as the desktop does and returns the lines the stand-in wrote.
  std::vector<std::string> Launch(const fs::path& entry) {
    // Removes the result of an earlier launch, which would otherwise satisfy the wait before the
    // new one has written anything.
    fs::remove(m_started);
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "' >&2").c_str()), 0);
    EXPECT_EQ(std::system(("gio launch '" + entry.string() + "' >&2").c_str()), 0);
    // The launched script runs as its own process, so its file may appear after the gio command
    // has returned.
    EXPECT_TRUE(fbtest::WaitUntil([&] { return fs::exists(m_started); }));
    std::ifstream in(m_started);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path m_folder, m_program, m_started;
};

TEST_F(Autostart, TheWallpapersValueStartsTheRendererWithItsSwitchAndRoot) {
  const std::string command = "\"C:\\Program Files\\Fellbrook 3D Screensaver\\Fellbrook 3D Screensaver.exe\" /w";
  // Goes through the command-line tool, so the value is written by another process than the one
  // that checks the folder.
  const regtest::Result added = regtest::Run(
      {regtest::Tool(), "add", std::string("HKCU\\") + kRun, "/v", "QuillmereAnimatedWallpaper", "/t", "REG_SZ",
       "/d", command, "/f"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::vector<fs::path> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].filename(), "quillmere-run-QuillmereAnimatedWallpaper.desktop");
  // The program's own path is not among the lines, because the script prints just its arguments,
  // one to a line, and then the root it was given.
  EXPECT_EQ(Launch(entries[0]), (std::vector<std::string>{"/w", "root=" + platform::QuillmereRoot().string()}));

  Set("QuillmereAnimatedWallpaper", "");  // emptied, as the wallpaper switches autorun off
  EXPECT_TRUE(Entries().empty());
  Set("QuillmereAnimatedWallpaper", command);
  // Writing the value again after emptying it must bring the entry back, which also gives the
  // deletion below something to remove.
  EXPECT_EQ(Entries().size(), 1u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "QuillmereAnimatedWallpaper"), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(Autostart, NamesAndArgumentsStayLiteralAndInsideTheFolder) {
  // Has a parent-folder step and a slash, which could lead out of the folder if used as a file
  // name, together with quotes, a percent sign and a dollar sign, which have meanings of their own
  // in desktop entries or a shell.
  const std::string name = "../odd/\"name\" 100% $HOME";
  // The double quotes group words and vanish, and \" stands for a quote inside them. Single
  // quotes, $HOME and the lone backslash are plain characters and must arrive unchanged, so "50%
  // off" is one argument and 'single' keeps its quotes.
  Set(name, "\"" + platform::WindowsPath(m_program) + "\" \"50% off\" $HOME \"say \\\"hi\\\"\" 'single' back\\slash");
  const std::vector<fs::path> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].parent_path(), m_folder);
  EXPECT_EQ(Launch(entries[0]), (std::vector<std::string>{"50% off", "$HOME", "say \"hi\"", "'single'",
                                                          "back\\slash",
                                                          "root=" + platform::QuillmereRoot().string()}));
  Set(name, "");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(Autostart, AMissingProgramGivesNoEntryAndOtherEntriesAreLeftAlone) {
  // The hive accepts the value, as Set expects success; what must not appear is an entry for a
  // program that does not exist.
  Set("Gone", "\"C:\\Program Files\\Nowhere\\gone.exe\" /w");
  EXPECT_TRUE(Entries().empty());
  fs::create_directories(m_folder);
  // Has the very file name that a value called Mine would get, going by the entry name in the
  // first test, but was not written by the mirror.
  const fs::path users = m_folder / "quillmere-run-Mine.desktop";
  std::ofstream(users) << "[Desktop Entry]\nType=Application\nName=Mine\nExec=true\n";
  Set("Mine", "\"" + platform::WindowsPath(m_program) + "\"");
  // First the value asks for an entry under the taken name, then emptying it asks for its removal.
  // The user's file must come through both byte for byte.
  Set("Mine", "");
  std::ifstream in(users);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[Desktop Entry]\nType=Application\nName=Mine\nExec=true\n");
}

}  // namespace
