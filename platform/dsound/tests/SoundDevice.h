#pragma once
// A DirectSound device on OpenAL's wave output for one test, and buffers made from samples.

#include "Platform/DSound.h"
#include "SoundOutput.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

class SoundDeviceTest : public ::testing::Test {
 protected:
  static std::filesystem::path WavPath() { return fbtest::TestRoot() / "output.wav"; }

  void SetUp() override {
    static const bool configured = (fbtest::UseSoundOutput("wave", WavPath()), true);
    (void)configured;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &m_ds, nullptr), DS_OK);
    ASSERT_EQ(m_ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  }

  void TearDown() override {
    for (IUnknown* u : m_owned) u->Release();
    m_owned.clear();
    if (m_ds) m_ds->Release();
    m_ds = nullptr;
  }

  // Releases everything the test made, which completes the wave file, and reads it.
  fbtest::Wav Finish() {
    TearDown();
    return fbtest::ReadWav(WavPath());
  }

  // A buffer holding the samples (16-bit, 44100 Hz), released at the end of the test.
  LPDIRECTSOUNDBUFFER MakeBuffer(const std::vector<int16_t>& samples, unsigned channels, DWORD flags,
                                 unsigned rate = 44100) {
    WAVEFORMATEX format{WAVE_FORMAT_PCM, static_cast<WORD>(channels), rate, rate * channels * 2,
                        static_cast<WORD>(channels * 2), 16, 0};
    DSBUFFERDESC desc{sizeof desc, flags, static_cast<DWORD>(samples.size() * 2), 0, &format, DS3DALG_DEFAULT};
    LPDIRECTSOUNDBUFFER buffer = nullptr;
    EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    if (!buffer) return nullptr;
    void* p1 = nullptr;
    DWORD n1 = 0;
    EXPECT_EQ(buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memcpy(p1, samples.data(), n1);
    buffer->Unlock(p1, n1, nullptr, 0);
    m_owned.push_back(buffer);
    return buffer;
  }

  // The 3-D side of a buffer, released at the end of the test.
  LPDIRECTSOUND3DBUFFER ThreeD(LPDIRECTSOUNDBUFFER buffer) {
    LPDIRECTSOUND3DBUFFER b3 = nullptr;
    EXPECT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), DS_OK);
    if (b3) m_owned.push_back(b3);
    return b3;
  }

  // The primary buffer with its listener, both released at the end of the test.
  LPDIRECTSOUND3DLISTENER Listener() {
    DSBUFFERDESC desc{sizeof desc, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 0, 0, nullptr,
                      DS3DALG_DEFAULT};
    LPDIRECTSOUNDBUFFER primary = nullptr;
    EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
    if (!primary) return nullptr;
    m_owned.push_back(primary);
    LPDIRECTSOUND3DLISTENER listener = nullptr;
    EXPECT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), DS_OK);
    if (listener) m_owned.push_back(listener);
    return listener;
  }

  // Plays the buffer once and waits for its end.
  static void PlayToEnd(LPDIRECTSOUNDBUFFER buffer) {
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    EXPECT_TRUE(fbtest::WaitUntil([&] {
      DWORD status = 0;
      buffer->GetStatus(&status);
      return status == 0;
    }));
  }

  static DWORD PlayCursor(LPDIRECTSOUNDBUFFER buffer) {
    DWORD play = 0;
    buffer->GetCurrentPosition(&play, nullptr);
    return play;
  }

  LPDIRECTSOUND8 m_ds = nullptr;
  std::vector<IUnknown*> m_owned;
};
