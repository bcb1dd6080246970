// Without an output device: creation fails with DSERR_NODRIVER and nothing else breaks.

#include "Platform/DSound.h"
#include "SoundOutput.h"

#include <gtest/gtest.h>

namespace {

TEST(NoSoundDevice, CreationFailsWithNoDriver) {
  fbtest::UseSoundOutput("no-such-driver");
  // Starts as a non-null dummy, so the null check below proves that the failed creation itself
  // clears the out pointer.
  LPDIRECTSOUND8 ds = reinterpret_cast<LPDIRECTSOUND8>(1);
  EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(ds, nullptr);
  EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DSERR_NODRIVER) << "and again";
  int calls = 0;
  // Enumeration treats having no device as success: it returns DS_OK and never calls back.
  EXPECT_EQ(DirectSoundEnumerateA([](LPGUID, LPCSTR, LPCSTR, LPVOID c) -> BOOL { ++*static_cast<int*>(c); return TRUE; },
                                  &calls),
            DS_OK);
  EXPECT_EQ(calls, 0);
}

}  // namespace
