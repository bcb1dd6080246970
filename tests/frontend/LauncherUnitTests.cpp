// The launcher's paths, and the preview's picture loading from a memory block.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Launcher.h"
#include "PreviewWnd.h"
#include "Platform/Registry.h"
#include "TestRoot.h"
#include "Utils/Helpers.h"

namespace {

constexpr char kKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";
constexpr char kUninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Fellbrook 3D Screensaver_is1";

}  // namespace

TEST(Launcher, DirectoryOfPath) {
  EXPECT_EQ(DirectoryOfPath("C:\\Windows\\System32\\x.scr"), "C:\\Windows\\System32\\");
  EXPECT_EQ(DirectoryOfPath("C:\\x.scr"), "C:\\");
  EXPECT_EQ(DirectoryOfPath("x.scr"), "");
  EXPECT_EQ(DirectoryOfPath(""), "");
}

// An installer's folder is the working folder only when the renderer was found in it.
TEST(Launcher, WorkingDirectoryIsTheFolderTheRendererWasFoundIn) {
  const std::string name = "Fellbrook 3D Screensaver.exe";
  struct Row {
    const char* appPath;
    const char* installLocation;
    std::string path;
    const char* expected;
  } rows[] = {
      {"C:\\Apps\\FB", "", "C:\\Apps\\FB\\" + name, "C:\\Apps\\FB"},
      {"C:\\Gone", "", "C:\\Windows\\System32\\" + name, "C:\\Windows\\System32\\"},
      {"", "C:\\Program Files\\FB\\", "C:\\Program Files\\FB\\\\" + name, "C:\\Program Files\\FB\\"},
      {"C:\\Gone", "C:\\Program Files\\FB\\", "C:\\Program Files\\FB\\\\" + name, "C:\\Program Files\\FB\\"},
      {"", "", "C:\\Windows\\System32\\" + name, "C:\\Windows\\System32\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "AppPath", row.appPath, true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kUninstall, "InstallLocation", row.installLocation, true);
    EXPECT_EQ(RendererWorkingDirectory(row.path), row.expected);
  }
}

// A relative installer value names nothing: resolved, it would run what lies in the current folder.
TEST(Launcher, FindsNothingThroughTheCurrentFolder) {
  const std::string name = "Fellbrook 3D Screensaver.exe";
  const std::filesystem::path dir = fbtest::FreshDir("launcher-cwd");
  std::filesystem::create_directories(dir / "Planted");
  std::ofstream(dir / "Planted" / name) << "planted";
  std::ofstream(dir / name) << "planted";
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (const char* folder : {"Planted", ".", "C:Planted"}) {
    SCOPED_TRACE(folder);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "AppPath", folder, true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kUninstall, "InstallLocation", "", false);
    EXPECT_EQ(FindProductFile(name), "");
  }
  WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "AppPath", "", true);
  std::filesystem::current_path(previous);
}

// Bytes that are no picture give none, and the block goes with the stream all the same.
TEST(PreviewPicture, FailedLoadFreesTheBlock) {
  HGLOBAL hBlock = GlobalAlloc(GMEM_MOVEABLE, 256);
  std::memset(GlobalLock(hBlock), 0x5A, 256);
  GlobalUnlock(hBlock);
  EXPECT_EQ(CPreviewWnd::LoadPictureFromBlock(hBlock), nullptr);
  EXPECT_EQ(GlobalSize(hBlock), 0u);  // no such block any more
}
