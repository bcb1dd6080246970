/*
 * Tests the Win32 file calls against real files: handles, attributes, searches, folders, moves,
 * copies and the volume of drive C. Each test starts with an emptied folder of its own on drive C
 * where it needs one, acts through Windows paths, often in the wrong case, and checks the outcome
 * on Linux through the folder's host path. Where an error code is expected, the last error is
 * often cleared first, so that a value left by an earlier call cannot pass for the new one.
 */
#include "FileFixture.h"
#include "Platform/Errors.h"
#include "Platform/Files.h"
#include "Platform/FindFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using filetest::DriveFolder;
using filetest::Get;
using filetest::Put;

namespace {

// Shares reading alone and takes no security attributes or template, so that the tests vary just
// path, access and disposition.
HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Lists the names a pattern finds, in the order they are delivered. A search that finds nothing
// gives an empty list and has no handle to close.
std::vector<std::string> FindAll(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  // The first entry comes with the handle itself, so it is stored before the next one is asked
  // for.
  do names.push_back(data.cFileName);
  while (FindNextFileA(h, &data));
  // A search that broke off with another error would otherwise look like a short but complete
  // list.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  return names;
}

}  // namespace

TEST(Files, ReadWriteSeekAndSize) {
  DriveFolder folder("Io");
  const std::string path = folder.windows + "\\Data.bin";
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // Starts at a value other than 0, so the check below proves that the high half is written.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);
  // Four bytes before the end of ten is position 6, where 6789 is left to read.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "6789");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));  // at the end: success, nothing
  EXPECT_EQ(n, 0u);
  // Before the start: refused, and the pointer stays.
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(h, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  LARGE_INTEGER zero{}, at{};
  // A move by 0 from the current position reports the pointer: still 10, where the reads ended,
  // after the refused seek to -1.
  ASSERT_TRUE(SetFilePointerEx(h, zero, &at, FILE_CURRENT));
  EXPECT_EQ(at.QuadPart, 10);
  OVERLAPPED where{};
  where.Offset = 2;
  // The offset in the structure decides where this read starts, not the file pointer, which stands
  // at 10: three bytes from 2 on.
  ASSERT_TRUE(ReadFile(h, buffer, 3, &n, &where));
  EXPECT_EQ(std::string(buffer, n), "234");
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  SetLastError(0);
  // The closed handle must be refused as invalid, not reach a descriptor that Linux may have given
  // out again.
  EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(Get(folder.host / "Data.bin"), "0123456789");

  // A handle without read access cannot read.
  h = Open(path, GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
}

TEST(Files, DispositionsAndWrongCase) {
  DriveFolder folder("Dispositions");
  Put(folder.host / "Settings.ini", "old text");
  const std::string wrongCase = "c:\\DISPOSITIONS\\settings.INI";
  HANDLE h = Open(wrongCase, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(h);

  // Creating under another case replaces the file that is there, as on the platform.
  h = Open(wrongCase, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The open succeeds and still sets an error code: this is how a caller learns that CREATE_ALWAYS
  // replaced a file.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  DWORD n;
  WriteFile(h, "new", 3, &n, nullptr);
  CloseHandle(h);
  EXPECT_EQ(Get(folder.host / "Settings.ini"), "new");
  // A Linux folder can hold both spellings side by side, so a second entry would mean that the
  // lookup missed the existing file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.host), fs::directory_iterator()), 1);

  struct Refused {
    std::string path;
    DWORD disposition;
    DWORD error;
  };
  // The errors tell a missing file from a missing folder on the way. A file used as a folder, as
  // in Settings.ini\Inside, counts as a missing folder, even for a disposition that may create.
  for (const Refused& r : {Refused{wrongCase, CREATE_NEW, ERROR_FILE_EXISTS},
                           Refused{folder.windows + "\\Missing.ini", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
                           Refused{folder.windows + "\\No Folder\\New.ini", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
                           Refused{folder.windows + "\\Settings.ini\\Inside", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
                           Refused{folder.windows, OPEN_EXISTING, ERROR_ACCESS_DENIED},
                           Refused{"\\\\.\\NoSuchDevice", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
                           Refused{"\\\\server\\share\\x", OPEN_EXISTING, ERROR_BAD_NETPATH},
                           Refused{"D:\\x", OPEN_EXISTING, ERROR_PATH_NOT_FOUND}}) {
    SetLastError(0);
    EXPECT_EQ(Open(r.path, GENERIC_READ, r.disposition), INVALID_HANDLE_VALUE) << r.path;
    EXPECT_EQ(GetLastError(), r.error) << r.path;
  }
  // The monitor device, whose power the wallpaper polls.
  h = Open("\\\\.\\LCD", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  h = Open(folder.windows + "\\Fresh.ini", GENERIC_WRITE, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // With OPEN_ALWAYS, success here means that the file was created; an existing one would give
  // ERROR_ALREADY_EXISTS.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(h);
}

TEST(Files, AttributesFindTheFileWhateverTheCase) {
  DriveFolder folder("Attributes");
  Put(folder.host / "Plain.txt", "x");
  Put(folder.host / "Locked.txt", "x");
  // With no write bit left, the file must show up as read-only below.
  fs::permissions(folder.host / "Locked.txt", fs::perms::owner_read | fs::perms::group_read);
  struct Case {
    std::string path;
    DWORD attributes;
    DWORD error;
  };
  for (const Case& c : {Case{"C:\\attributes\\PLAIN.txt", FILE_ATTRIBUTE_NORMAL, 0},
                        Case{"c:/Attributes/locked.TXT", FILE_ATTRIBUTE_READONLY, 0},
                        Case{"C:\\ATTRIBUTES\\", FILE_ATTRIBUTE_DIRECTORY, 0},
                        Case{"C:\\Attributes\\None.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
                        Case{"C:\\None\\Plain.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
                        Case{"", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND}}) {
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(c.path.c_str()), c.attributes) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST(Files, FindEnumeratesIgnoringCase) {
  DriveFolder folder("Search");
  // The names are made out of order and in mixed case. Byte order would put Textures before b.SSS,
  // so the full list below also proves that sorting ignores case.
  for (const char* name : {"b.SSS", "A.sss", "c.txt"}) Put(folder.host / name, "x");
  fs::create_directories(folder.host / "Textures");
  // The storage's form: a base path ending in "\" followed by "\*".
  EXPECT_EQ(FindAll("c:\\SEARCH\\\\*"), (std::vector<std::string>{".", "..", "A.sss", "b.SSS", "c.txt", "Textures"}));
  // By the platform's rule *.* also matches names without a dot: the two dot entries, three files
  // and Textures make 6.
  EXPECT_EQ(FindAll("C:\\Search\\*.*").size(), 6u);
  EXPECT_EQ(FindAll("C:\\Search\\*.sSs"), (std::vector<std::string>{"A.sss", "b.SSS"}));
  EXPECT_EQ(FindAll("C:\\Search\\?.txt"), (std::vector<std::string>{"c.txt"}));
  // A plain name finds the one entry in its spelling on disk.
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("C:\\search\\textures", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "Textures");
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  FindClose(h);
  h = FindFirstFileA("C:\\Search\\a.SSS", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 1u);
  // The high half grows by one about every 429 seconds (2^32 units of 100 ns) counted from 1601,
  // so a present-day time cannot leave it at 0.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(h);

  struct Missing {
    std::string pattern;
    DWORD error;
  };
  // A pattern without a match in an existing folder reports a missing file; a missing folder
  // reports a missing path.
  for (const Missing& m : {Missing{"C:\\Search\\* Screenshot 01.jpg", ERROR_FILE_NOT_FOUND},
                           Missing{"C:\\Search\\d.txt", ERROR_FILE_NOT_FOUND},
                           Missing{"C:\\Nowhere\\*", ERROR_PATH_NOT_FOUND}}) {
    SetLastError(0);
    EXPECT_EQ(FindFirstFileA(m.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << m.pattern;
    EXPECT_EQ(GetLastError(), m.error) << m.pattern;
  }
}

TEST(Files, FoldersDeleteMoveAndCopy) {
  DriveFolder folder("Manage");
  ASSERT_TRUE(CreateDirectoryA((folder.windows + "\\Dump").c_str(), nullptr));
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryA((folder.windows + "\\DUMP").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // One call makes one folder: A does not exist, so B is not made and A is not added on the way.
  EXPECT_FALSE(CreateDirectoryA((folder.windows + "\\A\\B").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA((folder.windows + "\\dump").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // The tuning save's rotation: values.txt.tmp over values.txt, the old one kept as a backup.
  Put(folder.host / "values.txt", "old");
  Put(folder.host / "values.txt.tmp", "new");
  const std::string values = folder.windows + "\\Values.txt";
  SetLastError(0);
  EXPECT_FALSE(MoveFileExA((values + ".tmp").c_str(), values.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Get(folder.host / "values.txt"), "old");
  // With the old file moved away, the next move finds no target and so creates the name as
  // written, Values.txt with a capital.
  ASSERT_TRUE(MoveFileExA(values.c_str(), (values + ".bak1").c_str(), 0));
  ASSERT_TRUE(MoveFileExA((values + ".TMP").c_str(), values.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Get(folder.host / "Values.txt"), "new");
  EXPECT_EQ(Get(folder.host / "Values.txt.bak1"), "old");
  // A change of case alone renames.
  ASSERT_TRUE(MoveFileExA(values.c_str(), (folder.windows + "\\VALUES.TXT").c_str(), 0));
  // These checks go past the layer to Linux, where the two spellings are different names.
  EXPECT_TRUE(fs::exists(folder.host / "VALUES.TXT"));
  EXPECT_FALSE(fs::exists(folder.host / "Values.txt"));

  // Copies, never onto themselves.
  const std::string copy = folder.windows + "\\Copy.txt";
  // TRUE refuses an existing target: this first copy succeeds, the same call repeated below fails.
  ASSERT_TRUE(CopyFileA(values.c_str(), copy.c_str(), TRUE));
  EXPECT_EQ(Get(folder.host / "Copy.txt"), "new");
  // The copy carries the source's modification time, not the time of copying.
  EXPECT_EQ(fs::last_write_time(folder.host / "Copy.txt"), fs::last_write_time(folder.host / "VALUES.TXT"));
  EXPECT_FALSE(CopyFileA(values.c_str(), copy.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // Source and target are one file in two spellings. Opening the target for writing would empty
  // the source, so the content is checked again afterwards.
  EXPECT_FALSE(CopyFileA(values.c_str(), (folder.windows + "\\values.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Get(folder.host / "VALUES.TXT"), "new");

  // Linux would let the owner of the folder delete this file; the layer has to honour the missing
  // write bit as the read-only attribute.
  fs::permissions(folder.host / "Copy.txt", fs::perms::owner_read);
  EXPECT_FALSE(DeleteFileA(copy.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  fs::permissions(folder.host / "Copy.txt", fs::perms::owner_all);
  EXPECT_TRUE(DeleteFileA("c:\\manage\\copy.TXT"));
  EXPECT_FALSE(fs::exists(folder.host / "Copy.txt"));
  EXPECT_FALSE(DeleteFileA(copy.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Files, VolumeOfDriveC) {
  char fsName[64] = {}, label[16] = "x";
  DWORD serial = 0, longest = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationA("C:\\", label, sizeof label, &serial, &longest, &flags, fsName, sizeof fsName));
  EXPECT_STREQ(label, "");
  EXPECT_GE(longest, 255u);
  // Compared as a whole, so a flag for case-sensitive search would fail here as well.
  EXPECT_EQ(flags, static_cast<DWORD>(FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK));
  // The type that Linux reports for the mount that holds drive C.
  std::ifstream mounts("/proc/self/mounts");
  std::string line, types;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    fields >> device >> point >> type;
    // The blanks around each type make the search below match whole names: ext does not match
    // within ext4.
    types += " " + type + " ";
  }
  ASSERT_STRNE(fsName, "");
  EXPECT_NE(types.find(" " + std::string(fsName) + " "), std::string::npos) << fsName;
  // Just the root of a drive names a volume; a folder on it is refused, even with no output asked
  // for.
  EXPECT_FALSE(GetVolumeInformationA("C:\\Windows", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}
