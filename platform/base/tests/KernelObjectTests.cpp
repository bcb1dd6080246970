/*
 * Follows one object through its handle's life, with a flag set by the destructor to show exactly
 * when it dies.
 */
#include "Platform/KernelObject.h"
#include "Platform/Errors.h"

#include <gtest/gtest.h>

namespace {
struct Probe : platform::KernelObject {
  explicit Probe(bool* gone) : m_gone(gone) {}
  ~Probe() override { *m_gone = true; }
  bool* m_gone;
};
struct Other : platform::KernelObject {};
}  // namespace

TEST(KernelObject, CloseReleasesAndRefusesStaleHandles) {
  bool gone = false;
  HANDLE h = platform::MakeHandle(new Probe(&gone));
  Probe* held = platform::AcquireHandleAs<Probe>(h);
  ASSERT_NE(held, nullptr);
  // The refused cast must give back any reference it took, or the final Release below would not
  // destroy the object.
  EXPECT_EQ(platform::AcquireHandleAs<Other>(h), nullptr);  // wrong kind
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(gone);  // still referenced by the user
  held->Release();
  EXPECT_TRUE(gone);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The stale value is only looked up, not dereferenced, so using it after the object's death is
  // defined here.
  EXPECT_EQ(platform::AcquireHandle(h), nullptr);
  EXPECT_FALSE(CloseHandle(nullptr));
}
