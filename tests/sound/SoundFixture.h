#pragma once
// The sound layer on OpenAL's wave output: the device set up for each test and released at
// its end, and sound objects made from fixture files.

#include "Fixtures.h"
#include "Sound/DirectSound.h"
#include "Sound/SoundObject.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class SoundTest : public ::testing::Test {
 protected:
  static std::filesystem::path WavPath() { return fbtest::TestRoot() / "output.wav"; }

  void SetUp() override {
    static const bool configured = (fbtest::UseSoundOutput("wave", WavPath()), true);
    (void)configured;
    ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  }

  void TearDown() override {
    m_sounds.clear();
    ReleaseDirectSound();
  }

  // Releases the sounds and the device, which completes the wave file, and reads it.
  fbtest::Wav Finish() {
    TearDown();
    return fbtest::ReadWav(WavPath());
  }

  // A sound object made from a file, kept until the end of the test.
  SoundObject* Make(const std::filesystem::path& file, int kind, bool b3D, bool bFrequency = false) {
    m_sounds.push_back(std::make_unique<SoundObject>());
    EXPECT_EQ(m_sounds.back()->Create(0, file.c_str(), kind, b3D, bFrequency), S_OK) << file;
    return m_sounds.back().get();
  }

  static DWORD Status(SoundObject* s) {
    DWORD status = 0;
    s->m_pDSBuffer->GetStatus(&status);
    return status;
  }
  static DWORD Cursor(SoundObject* s) {
    DWORD play = 0;
    s->m_pDSBuffer->GetCurrentPosition(&play, nullptr);
    return play;
  }
  static LONG BufferVolume(SoundObject* s) {
    LONG volume = 1;
    s->m_pDSBuffer->GetVolume(&volume);
    return volume;
  }
  // Waits until the buffer's play cursor has gone round laps times.
  static bool WaitForLaps(SoundObject* s, int laps) {
    int seen = 0;
    DWORD last = Cursor(s);
    return fbtest::WaitUntil([&] {
      const DWORD now = Cursor(s);
      if (now < last) ++seen;
      last = now;
      return seen >= laps;
    });
  }
  static bool WaitForEnd(SoundObject* s) {
    return fbtest::WaitUntil([&] { return (Status(s) & DSBSTATUS_PLAYING) == 0; });
  }

  std::vector<std::unique_ptr<SoundObject>> m_sounds;
};
