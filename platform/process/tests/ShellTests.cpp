/*
 * Checks ShellExecuteA by what arrives in other processes and by the codes it returns. The fixture
 * puts a script named xdg-open at the front of PATH, and that script writes its arguments to the
 * file named in OPENER_REPORT. Tests that expect success then poll for a report, since the opener
 * or program runs beside them, and compare its parts. A test that calls twice must remove the
 * first report in between, or the second wait would end at once on old content.
 */
#include "Platform/Locations.h"
#include "Platform/Shell.h"

#include "TestRoot.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// ShellExecuteA returns its result dressed as a handle: above 32 is success, anything else an
// error code, so the tests compare it as a number.
INT_PTR Code(HINSTANCE h) { return reinterpret_cast<INT_PTR>(h); }

// Waits for a report file written whole (renamed into place) and returns its parts.
std::vector<std::string> AwaitReport(const fs::path& file, char separator) {
  // On a timeout the code goes on: the stream fails to open, the list comes back empty, and the
  // caller's comparison fails as well.
  EXPECT_TRUE(fbtest::WaitUntil([&] { return fs::exists(file); })) << file;
  std::ifstream in(file, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> parts;
  // Only text ended by a separator counts: "a\nb\n" gives a and b, and a tail without a separator
  // is dropped.
  for (size_t start = 0, end; (end = raw.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(raw.substr(start, end - start));
  return parts;
}

// A stand-in for the desktop's opener, first in PATH: it records its arguments, one a line.
class Shell : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = fbtest::FreshDir("bin");
    report_ = fbtest::FreshDir("opened") / "arguments";
    const fs::path opener = bin / "xdg-open";
    // The script renames its finished file into place, so a report that exists is complete. The
    // temporary stream closes at the end of this statement, which it must before the script can be
    // run.
    std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OPENER_REPORT.part\"\n"
                             "mv \"$OPENER_REPORT.part\" \"$OPENER_REPORT\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    savedPath_ = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + savedPath_).c_str(), 1);
    setenv("OPENER_REPORT", report_.c_str(), 1);
  }
  // Also undoes the test that points PATH at an empty folder.
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  fs::path report_;
  std::string savedPath_;
};

TEST_F(Shell, AddressesReachTheOpenerAsOneUntouchedArgument) {
  // Full of characters a shell would act on; getting it back as one equal line shows that none was
  // split or expanded.
  const char* address = "https://example.org/a?b=1&c=$(touch x);d|e `id` 'q'";
  EXPECT_GT(Code(ShellExecuteA(nullptr, "open", address, nullptr, nullptr, 1)), 32);
  EXPECT_EQ(AwaitReport(report_, '\n'), Lines{address});
  fs::remove(report_);
  EXPECT_GT(Code(ShellExecuteA(nullptr, nullptr, "mailto:someone@example.org", nullptr, nullptr, 1)), 32);
  EXPECT_EQ(AwaitReport(report_, '\n'), Lines{"mailto:someone@example.org"});
}

TEST_F(Shell, DocumentsGoToTheOpenerByTheirLinuxPath) {
  const fs::path docs = platform::QuillmereRoot() / "drive_c" / "Docs";
  fs::create_directories(docs);
  std::ofstream(docs / "read me.html") << "<p>hi</p>";
  EXPECT_GT(Code(ShellExecuteA(nullptr, "open", "C:\\Docs\\read me.html", nullptr, nullptr, 1)), 32);
  EXPECT_EQ(AwaitReport(report_, '\n'), Lines{(docs / "read me.html").string()});
  fs::remove(report_);
  // Case differs from the disk in both folder and file, yet the report must show the names as they
  // are on disk.
  EXPECT_GT(Code(ShellExecuteA(nullptr, "open", "READ ME.html", nullptr, "C:\\docs", 1)), 32);  // in the folder given
  EXPECT_EQ(AwaitReport(report_, '\n'), Lines{(docs / "read me.html").string()});
}

TEST_F(Shell, ProgramsStartWithTheirParametersInTheirFolder) {
  const fs::path folder = platform::QuillmereRoot() / "drive_c" / "Run Here";
  fs::create_directories(folder);
  const fs::path childReport = fbtest::FreshDir("child") / "report";
  setenv("PROCESS_CHILD_REPORT", childReport.c_str(), 1);
  EXPECT_GT(Code(ShellExecuteA(nullptr, nullptr, PROCESS_CHILD, "one \"two three\" $HOME", "C:\\Run Here", 1)), 32);
  const auto parts = AwaitReport(childReport, '\0');
  // Must stop the test on a mismatch, because parts[6] is read below.
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_EQ(Lines(parts.begin(), parts.begin() + 4), (Lines{PROCESS_CHILD, "one", "two three", "$HOME"}));
  EXPECT_EQ(fs::canonical(parts[6]), fs::canonical(folder));
  EXPECT_FALSE(fs::exists(report_));  // not through the opener
  unsetenv("PROCESS_CHILD_REPORT");
}

TEST_F(Shell, FailuresHaveTheDocumentedCodes) {
  // Only the file is missing here; in the next two calls a folder is, either in the path or as the
  // working folder, and that has its own code.
  EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", "C:\\missing.txt", nullptr, nullptr, 1)), SE_ERR_FNF);
  EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", "C:\\No Folder\\x.txt", nullptr, nullptr, 1)), SE_ERR_PNF);
  EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", "C:\\x.txt", nullptr, "C:\\No Folder", 1)), SE_ERR_PNF);
  EXPECT_EQ(Code(ShellExecuteA(nullptr, "print", "https://example.org", nullptr, nullptr, 1)), SE_ERR_NOASSOC);
  // With this PATH no xdg-open can be found, so even a good address has nothing to open it.
  setenv("PATH", fbtest::FreshDir("empty").c_str(), 1);
  EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", "https://example.org", nullptr, nullptr, 1)), SE_ERR_NOASSOC);
}

}  // namespace
