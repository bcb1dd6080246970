/*
 * Tests how Windows paths and Linux paths stand for each other, and the calls that hand out
 * well-known folders, the current directory, full paths and temporary names. Most checks go round:
 * a path from a Win32 call is turned back by HostPath and compared with the expected Linux folder.
 * The pictures tests depend on the user and on the environment, so one runs as other users and the
 * other writes its own user-dirs.dirs.
 */
#include "AsOtherUser.h"
#include "FileFixture.h"
#include "Platform/Errors.h"
#include "Platform/Files.h"
#include "Platform/Locations.h"
#include "Platform/Paths.h"
#include "Platform/ShellFolders.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using filetest::DriveFolder;
using filetest::Put;

TEST(Paths, DrivesMapBothWays) {
  const fs::path c = platform::DriveC();
  EXPECT_EQ(c, platform::QuillmereRoot() / "drive_c");
  const fs::path outside = fbtest::FreshDir("outside");
  struct Case {
    fs::path host;
    std::string windows;
  };
  // Drive C is a folder within the Linux tree, and the rest of that tree is drive Z. A path below
  // drive_c must therefore come out as C:, not as the longer Z: form.
  for (const Case& k : {Case{c, "C:\\"}, Case{c / "Program Files" / "Fellbrook 3D Screensaver", "C:\\Program Files\\Fellbrook 3D Screensaver"},
                        Case{"/", "Z:\\"}, Case{outside / "a b.txt", "Z:" + (outside / "a b.txt").string()}}) {
    std::string expected = k.windows;
    // The expected texts are built from Linux paths: Z:/x/a b.txt becomes Z:\x\a b.txt.
    for (char& ch : expected) if (ch == '/') ch = '\\';
    EXPECT_EQ(platform::WindowsPath(k.host), expected);
    EXPECT_EQ(fs::path(platform::HostPath(expected)), k.host.lexically_normal()) << expected;
  }
  // A Linux path passes through as it is; drives the layer lacks, network and device paths do not.
  EXPECT_EQ(platform::HostPath(outside.string()), outside.string());
  for (const char* none : {"D:\\data", "\\\\server\\share\\x", "\\\\.\\LCD"}) EXPECT_EQ(platform::HostPath(none), "") << none;
}

TEST(Paths, LookupsIgnoreCaseComponentByComponent) {
  DriveFolder folder("Lookup");
  Put(folder.host / "Program Data" / "Scenes" / "Skybox.sss", "sky");
  const std::string real = (folder.host / "Program Data" / "Scenes" / "Skybox.sss").string();
  // The fourth spelling steps into x, which does not exist, and out again: the pair has to cancel
  // without a lookup. Doubled and forward slashes count as one separator.
  for (const std::string& written :
       {folder.windows + "\\Program Data\\Scenes\\Skybox.sss", std::string("c:\\LOOKUP\\program data\\SCENES\\skybox.SSS"),
        folder.windows + "/program data/scenes//SKYBOX.sss", folder.windows + "\\Program Data\\.\\x\\..\\Scenes\\\\Skybox.sss",
        "Z:" + real}) {
    EXPECT_EQ(platform::HostPath(written), real) << written;
  }
  // What matches nothing is kept as written, below what was found.
  EXPECT_EQ(platform::HostPath("C:\\lookup\\PROGRAM DATA\\New Folder\\File.txt"),
            (folder.host / "Program Data" / "New Folder" / "File.txt").string());
}

TEST(Paths, LocationsAreOnDriveCAndExist) {
  char buffer[MAX_PATH];
  struct Case {
    std::string text;
    fs::path host;
  };
  // The calls share one buffer, so each text is copied into its Case before the next call
  // overwrites it.
  ASSERT_GT(GetSystemDirectoryA(buffer, MAX_PATH), 0u);
  Case system{buffer, platform::DriveC() / "Windows" / "System32"};
  ASSERT_GT(GetWindowsDirectoryA(buffer, MAX_PATH), 0u);
  Case windows{buffer, platform::DriveC() / "Windows"};
  ASSERT_GT(GetTempPathA(MAX_PATH, buffer), 0u);
  Case temp{buffer, platform::DriveC() / "temp"};
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_PROGRAM_FILES, FALSE));
  Case programs{buffer, platform::DriveC() / "Program Files"};
  EXPECT_EQ(system.text, "C:\\Windows\\System32");
  EXPECT_EQ(windows.text, "C:\\Windows");
  // The temporary folder ends in a backslash, unlike the others, so a caller can append a name
  // directly.
  EXPECT_EQ(temp.text, "C:\\temp\\");
  EXPECT_EQ(programs.text, "C:\\Program Files");
  for (const Case& k : {system, windows, temp, programs}) {
    EXPECT_TRUE(fs::is_directory(k.host)) << k.text;
    EXPECT_EQ(fs::path(platform::HostPath(k.text)).lexically_normal(), k.host) << k.text;
  }
  // The system's own cutting and joining: folder + "\" + name, then up to the last "\".
  std::string log = system.text + "\\Fellbrook.log";
  HANDLE h = CreateFileA(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(system.host / "Fellbrook.log"));
  EXPECT_EQ(log.substr(0, log.find_last_of('\\')), system.text);
  // Too small a buffer: the size needed, zero included; the buffer untouched.
  char small[4] = "abc";
  // C:\Windows\System32 has 19 characters, so 20 is returned. A success returns the length without
  // the zero, which is how a caller tells the two apart.
  EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), system.text.size() + 1);
  EXPECT_STREQ(small, "abc");
}

TEST(Paths, CurrentDirectoryAndFullPaths) {
  // The current directory belongs to the whole process; this puts it back even when an ASSERT
  // leaves the test early.
  filetest::KeepCurrentDirectory keep;
  DriveFolder folder("Work");
  fs::create_directories(folder.host / "Sub");
  Put(folder.host / "Sub" / "Data.txt", "x");
  ASSERT_TRUE(SetCurrentDirectoryA("c:\\WORK\\sub"));
  char buffer[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, buffer), 0u);
  // It was set in another case and comes back as the folders are spelled on disk.
  EXPECT_STREQ(buffer, "C:\\Work\\Sub");
  EXPECT_NE(GetFileAttributesA("data.TXT"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA("\\Work\\Sub\\Data.txt"), INVALID_FILE_ATTRIBUTES);  // root of drive C

  // Lexical: nothing is looked up, the case stays as written.
  LPSTR part = nullptr;
  // From C:\Work\Sub, the two dots remove Sub and the single dot vanishes, which leaves
  // C:\Work\other\NEW.log.
  ASSERT_GT(GetFullPathNameA("..\\other\\.\\NEW.log", MAX_PATH, buffer, &part), 0u);
  EXPECT_STREQ(buffer, "C:\\Work\\other\\NEW.log");
  ASSERT_NE(part, nullptr);
  // The part points into buffer, at the character after the last backslash; a path that ends in a
  // backslash has none and gives null.
  EXPECT_STREQ(part, "NEW.log");
  ASSERT_GT(GetFullPathNameA("C:/a/b/", MAX_PATH, buffer, &part), 0u);
  EXPECT_STREQ(buffer, "C:\\a\\b\\");
  EXPECT_EQ(part, nullptr);

  SetLastError(0);
  // A folder that is missing and a name that is a file get different errors.
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\Work\\Missing"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\Work\\Sub\\Data.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST(Paths, TempFileNamesAreUniqueAcrossThreads) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  constexpr int kThreads = 8, kEach = 40;
  // Sized before the threads start, with one list for each, so they can append without a lock.
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        char name[MAX_PATH];
        // The number 0 asks for an unused name and creates its file, which is what keeps two
        // threads from getting the same one. A failed call adds nothing and shows up in the total
        // of 320.
        if (GetTempFileNameA(temp, "fellbrook", 0, name) != 0) names[t].push_back(name);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : names)
    for (const std::string& n : list) {
      // Just the first three letters of the prefix are used: fellbrook gives fel.
      EXPECT_EQ(n.rfind(std::string(temp) + "fel", 0), 0u) << n;
      EXPECT_EQ(n.substr(n.size() - 4), ".TMP");
      EXPECT_TRUE(fs::is_regular_file(platform::HostPath(n))) << n;
      // The set drops duplicates, so one name handed out twice makes the count fall short.
      all.insert(n);
    }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));

  // A given number is used as it is and creates nothing.
  char name[MAX_PATH];
  // The low 16 bits of the number are used: 0x1ABCD becomes 0xABCD, in the name and in the result.
  EXPECT_EQ(GetTempFileNameA("C:\\temp", "ab", 0x1ABCD, name), 0xABCDu);
  EXPECT_STREQ(name, "C:\\temp\\abABCD.TMP");
  EXPECT_FALSE(fs::exists(platform::HostPath(name)));
  SetLastError(0);
  EXPECT_EQ(GetTempFileNameA("C:\\no such folder", "x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST(Paths, WithoutHomeThePicturesAreInThePasswordDatabasesHome) {
  // Switching to another user needs root, so the test is skipped for others.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  auto pictures = [] {
    char buffer[MAX_PATH] = "";
    const HRESULT hr = SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return std::to_string(hr) + " " + buffer;
  };
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // S_FALSE comes with a valid path: the folder's name is known, but the folder does not exist.
  EXPECT_EQ(fbtest::AsOtherUser(nobody->pw_uid, pictures),
            std::to_string(S_FALSE) + " " + platform::WindowsPath(fs::path(nobody->pw_dir) / "Pictures"));
  // A user without a home has no pictures folder (a screenshot then goes to C:\).
  EXPECT_EQ(fbtest::AsOtherUser(fbtest::UnknownUser(), pictures), std::to_string(E_FAIL) + " ");
}

TEST(Paths, PicturesAreTheXdgPicturesFolder) {
  const fs::path home = std::getenv("HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  // What follows $HOME is /Bilder; its leading slash has to go before it is joined to the home
  // folder, or it would replace that folder. The first line does not start with the key and is
  // passed over.
  Put(config / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  char buffer[MAX_PATH];
  fs::remove_all(home / "Bilder");
  // SHGetSpecialFolderPathA counts S_OK alone as success, so the missing folder gives FALSE here
  // and S_FALSE in the next call.
  EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_MYPICTURES, FALSE));
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, buffer), S_FALSE);
  // With TRUE the folder is created first, so the same request now succeeds.
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_MYPICTURES, TRUE));
  EXPECT_TRUE(fs::is_directory(home / "Bilder"));
  EXPECT_EQ(fs::path(platform::HostPath(buffer)), home / "Bilder");
  EXPECT_EQ(std::string(buffer).rfind("Z:\\", 0), 0u);

  // Without the file, the lookup falls back to Pictures in the home folder.
  fs::remove(config / "user-dirs.dirs");
  fs::create_directories(home / "Pictures");
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_MYPICTURES, FALSE));
  EXPECT_EQ(fs::path(platform::HostPath(buffer)), home / "Pictures");
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_APPDATA, FALSE));
  EXPECT_EQ(fs::path(platform::HostPath(buffer)), config);
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7777, nullptr, SHGFP_TYPE_CURRENT, buffer), E_INVALIDARG);
}
