// The sound device's set-up: its log lines, a primary buffer without volume control, the
// speaker sentences, and a second set-up call.

#include "Fixtures.h"
#include "Sound/DirectSound.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

namespace {

std::string LogFrom(size_t mark) { return GetMainLog().GetText().substr(mark); }

// The log without its time stamps.
std::string Unstamped(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t stamp = text.find(" - ", at);
    const size_t end = text.find('\n', at);
    const size_t from = stamp != std::string::npos && (end == std::string::npos || stamp < end) ? stamp + 3 : at;
    const size_t to = end == std::string::npos ? text.size() : end + 1;
    out += text.substr(from, to - from);
    at = to;
  }
  return out;
}

class SoundDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool configured = (fbtest::UseSoundOutput("wave", fbtest::TestRoot() / "output.wav"), true);
    (void)configured;
  }
  void TearDown() override { ReleaseDirectSound(); }
};

TEST_F(SoundDevice, LogsDevicesCapsAndSpeakers) {
  const size_t mark = GetMainLog().GetText().size();
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  const std::string log = Unstamped(LogFrom(mark));
  const char* lines[] = {
      " Sound device: Primary Sound Driver\n Device module: \n",
      " Device module: OpenAL Soft\n",
      " Sound device parameters:\n"
      "  supports primary sound buffers with 16-bit samples\n"
      "  supports stereo primary buffers\n"
      "  supports hardware-mixed secondary sound buffers with 16-bit samples\n"
      "  supports hardware-mixed stereo secondary buffers\n"
      "  supports sample rates from 100 Hz to 200000 Hz\n"
      "  number of unallocated static buffers ",
      "  maximum number of static 3-D buffers ",
      "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 20 degrees.\n",
  };
  for (const char* line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
  EXPECT_EQ(log.find("emulated"), std::string::npos);
  EXPECT_EQ(log.find("error"), std::string::npos) << log;

  ASSERT_NE(g_pDS, nullptr);
  ASSERT_NE(g_pDSBPrimary, nullptr);
  ASSERT_NE(g_pDSListener, nullptr);
  EXPECT_EQ(g_dsListenerParams.dwSize, sizeof(DS3DLISTENER));
  EXPECT_EQ(g_dsListenerParams.flRolloffFactor, 1.0f);
  EXPECT_EQ(g_lPrimaryVolume, 0);
  WAVEFORMATEX format{};
  ASSERT_EQ(g_pDSBPrimary->GetFormat(&format, sizeof format, nullptr), DS_OK);
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(format.nAvgBytesPerSec, 176400u);
  EXPECT_GT(g_dsCaps.dwMaxHw3DStaticBuffers, 0u);

  // Called again (the music's set-up), the device is kept.
  LPDIRECTSOUND8 device = g_pDS;
  EXPECT_EQ(InitDirectSound(nullptr), S_OK);
  EXPECT_EQ(g_pDS, device);
}

TEST_F(SoundDevice, SpeakerSentences) {
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  const struct {
    DWORD config;
    const char* text;
  } table[] = {
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 10),
       "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 10 degrees."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 5),
       "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 5 degrees."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 180),
       "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 180 degrees."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 33), "The audio is played through stereo speakers.\n"},
      {DSSPEAKER_HEADPHONE, "The audio is played through headphones."},
      {DSSPEAKER_MONO, "The audio is played through a single speaker."},
      {DSSPEAKER_5POINT1,
       "The audio is played through a speaker arrangement of five surround speakers with a subwoofer."},
      {DSSPEAKER_7POINT1_SURROUND, "unknown speaker config"},
  };
  for (const auto& row : table) {
    ASSERT_EQ(g_pDS->SetSpeakerConfig(row.config), DS_OK);
    EXPECT_EQ(GetSoundDeviceSpeakerConfig(), row.text) << row.config;
  }
}

// A device that refuses a primary buffer with volume control, and logs speakers at 10 degrees.
class NoPrimaryVolume final : public IDirectSound8 {
 public:
  explicit NoPrimaryVolume(LPDIRECTSOUND8 real) : m_real(real) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return m_real->QueryInterface(iid, object); }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      m_real->Release();
      delete this;
    }
    return left;
  }
  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) override {
    if ((desc->dwFlags & DSBCAPS_PRIMARYBUFFER) && (desc->dwFlags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    return m_real->CreateSoundBuffer(desc, buffer, outer);
  }
  HRESULT GetCaps(LPDSCAPS caps) override { return m_real->GetCaps(caps); }
  HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER a, LPDIRECTSOUNDBUFFER* b) override {
    return m_real->DuplicateSoundBuffer(a, b);
  }
  HRESULT SetCooperativeLevel(HWND w, DWORD level) override { return m_real->SetCooperativeLevel(w, level); }
  HRESULT Compact() override { return m_real->Compact(); }
  HRESULT GetSpeakerConfig(LPDWORD config) override {
    *config = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_NARROW);
    return DS_OK;
  }
  HRESULT SetSpeakerConfig(DWORD config) override { return m_real->SetSpeakerConfig(config); }
  HRESULT Initialize(LPCGUID guid) override { return m_real->Initialize(guid); }
  HRESULT VerifyCertification(LPDWORD c) override { return m_real->VerifyCertification(c); }

 private:
  ~NoPrimaryVolume() = default;
  LPDIRECTSOUND8 m_real;
  ULONG m_refs = 1;
};

TEST_F(SoundDevice, PrimaryBufferWithoutVolumeControlAfterOneErrorLine) {
  LPDIRECTSOUND8 real = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &real, nullptr), DS_OK);
  g_pDS = new NoPrimaryVolume(real);  // the set-up takes a device that is there
  const size_t mark = GetMainLog().GetText().size();
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  const std::string log = Unstamped(LogFrom(mark));
  EXPECT_NE(log.find("  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned "
                     "DSERR_CONTROLUNAVAIL\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("  InitDirectSound error: CreateSoundBuffer returned"), std::string::npos);
  EXPECT_NE(log.find("The audio is played through stereo speakers.\nThe speakers are directed over an arc of 10 "
                     "degrees.\n"),
            std::string::npos)
      << log;
  ASSERT_NE(g_pDSBPrimary, nullptr);
  DSBCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(g_pDSBPrimary->GetCaps(&caps), DS_OK);
  EXPECT_FALSE(caps.dwFlags & DSBCAPS_CTRLVOLUME);
  EXPECT_NE(g_pDSListener, nullptr);
}

}  // namespace
