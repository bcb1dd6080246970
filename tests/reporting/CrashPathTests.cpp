// Where the crash capture looks for the debug-help library and where it puts the dump.

#include <gtest/gtest.h>

#include <string>

#include "Reporting/CrashReport.h"

namespace {

TEST(CrashPaths, TheDebugHelpLibraryBesideTheProgram) {
  const struct {
    const char* program;
    const char* library;
  } rows[] = {
      {"C:\\Program Files\\Fellbrook\\Fellbrook 3D Screensaver.exe", "C:\\Program Files\\Fellbrook\\DBGHELP.DLL"},
      {"Z:\\renderer", "Z:\\DBGHELP.DLL"},
      {"C:\\folder\\", "C:\\folder\\DBGHELP.DLL"},
      {"renderer.exe", ""},  // no folder: only the library by name
  };
  for (const auto& row : rows) EXPECT_EQ(DebugHelpBesideProgram(row.program), row.library) << row.program;
}

TEST(CrashPaths, TheDumpGoesIntoTheTemporaryFolderOrTheCurrentOne) {
  const std::string longPath(MAX_PATH, 'x');
  const struct {
    const char* temp;
    DWORD length;
    const char* dump;
  } rows[] = {
      {"C:\\temp\\", 8, "C:\\temp\\minidump.dmp"},
      {"", 0, ".\\minidump.dmp"},                 // the call failed
      {longPath.c_str(), MAX_PATH + 1, ".\\minidump.dmp"},  // the folder did not fit
  };
  for (const auto& row : rows) EXPECT_EQ(MiniDumpPath(row.temp, row.length), row.dump) << row.length;
}

}  // namespace
