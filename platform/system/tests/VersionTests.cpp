/*
 * Checks the version calls on the test program itself, which must therefore be linked with a
 * version resource for file version 1.1.0.0. OwnBlock fetches a copy of the block by asking for
 * its size and then its bytes. The tests query that copy, or damage it first to see it refused.
 */
#include "Platform/Errors.h"
#include "Platform/Modules.h"
#include "Platform/Version.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string ProgramPath() {
  char path[MAX_PATH];
  EXPECT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
  return path;
}

std::vector<char> OwnBlock() {
  const std::string path = ProgramPath();
  // Not zero at first, so the zero checked below must have been written by the call.
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<char> block(size);
  EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
  return block;
}

TEST(Version, TheRunningProgramsFixedPartCarriesItsFileVersion) {
  std::vector<char> block = OwnBlock();
  // The fixed part begins at 40: 6 bytes of header and 32 of key, padded to a multiple of 4.
  ASSERT_GE(block.size(), 40 + sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(reinterpret_cast<char*>(fixed), block.data() + 40);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  // The high word is the major and the low word the minor number, so 1.1 is stored as 0x00010001.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), 1);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), 1);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);

  // The path in other letter cases names the same file.
  std::string upper = ProgramPath();
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(GetFileVersionInfoSizeA(upper.c_str(), nullptr), block.size());
}

TEST(Version, OtherFilesAndOtherBlocksHaveNone) {
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Windows\\System32\\other.exe", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  char buffer[16] = {};
  EXPECT_FALSE(GetFileVersionInfoA("C:\\Windows\\System32\\other.exe", 0, sizeof buffer, buffer));
  EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, nullptr), 0u);

  std::vector<char> block = OwnBlock();
  void* value = nullptr;
  UINT length = 0;
  // The block is intact; the query is refused because it asks for something other than the root.
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &value, &length));
  struct Damage {
    const char* what;
    size_t offset;
    char byte;
  } damages[] = {
      {"key", 6, 'X'},                 // "VS_VERSION_INFO" misspelt
      {"signature", 40, 0},            // the fixed part's signature
      {"total length", 0, 50},         // shorter than the header and the fixed part
      {"value length", 2, 20},         // a fixed part too short
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<char> damaged = block;
    // Each row damages a fresh copy, so a refusal can only come from that row's change.
    damaged[d.offset] = d.byte;
    // The two lengths are 16-bit values with the low byte first. Without clearing the high byte, a
    // 1 there would turn 50 into 306, which is no longer below the 92 bytes needed.
    if (d.offset == 0 || d.offset == 2) damaged[d.offset + 1] = 0;
    EXPECT_FALSE(VerQueryValueA(damaged.data(), "\\", &value, &length));
  }
}

}  // namespace
