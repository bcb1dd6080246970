#include "Platform/Errors.h"
#include "Platform/Memory.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Memory, FixedBlocksAreTheirAddress) {
  // The Ogg stream's chunk: LocalAlloc(LMEM_FIXED) and LocalLock.
  HLOCAL chunk = LocalAlloc(LMEM_FIXED, 40960);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(LocalLock(chunk), chunk);
  std::memset(LocalLock(chunk), 0xAB, 40960);
  EXPECT_EQ(LocalFree(chunk), nullptr);

  auto* zeroed = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0);
  LocalFree(zeroed);
}

TEST(Memory, MovableBlocksLockAndFree) {
  // The preview picture's copy: a movable global block, locked, filled, sized.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 5);
  ASSERT_NE(block, nullptr);
  void* data = GlobalLock(block);
  ASSERT_NE(data, nullptr);
  EXPECT_NE(data, block);
  std::memcpy(data, "bytes", 5);
  EXPECT_EQ(GlobalSize(block), 5u);
  EXPECT_EQ(GlobalLock(block), data);
  EXPECT_TRUE(GlobalUnlock(block));  // still locked once
  SetLastError(1);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(std::memcmp(GlobalLock(block), "bytes", 5), 0);
  EXPECT_EQ(GlobalFree(block), nullptr);

  // A value that is no block is refused, not freed.
  int local = 0;
  EXPECT_EQ(GlobalFree(&local), &local);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(GlobalSize(&local), 0u);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}
