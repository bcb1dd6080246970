// The sound device's set-up: its log lines, a primary buffer without volume control, the
// speaker sentences, and a second set-up call.

#include "Fixtures.h"
#include "Sound/DirectSound.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs InitDirectSound and judges it by its lines in the main log and by the globals it fills,
// such as g_pDS, g_pDSBPrimary and g_pDSListener. The log outlives a test, so the tests that read
// it note its length first, take only what follows and strip the time stamps. To make a step fail,
// a test wraps a real device in FaultySound and puts it into g_pDS beforehand, where the set-up
// picks it up. The order matters: device in place, mark taken, set-up called, then the checks.
std::string LogFrom(size_t mark) { return GetMainLog().GetText().substr(mark); }

// The log without its time stamps.
std::string Unstamped(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t stamp = text.find(" - ", at);
    const size_t end = text.find('\n', at);
    // The " - " counts as a stamp only if it comes before the end of this line. For a line without
    // one, the search runs on and finds the stamp of a later line.
    const size_t from = stamp != std::string::npos && (end == std::string::npos || stamp < end) ? stamp + 3 : at;
    // The newline is kept with its line. A last line without one runs to the end of the text.
    const size_t to = end == std::string::npos ? text.size() : end + 1;
    out += text.substr(from, to - from);
    at = to;
  }
  return out;
}

class SoundDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static makes the output to a wave file be chosen once in the process, at the first test.
    // The comma expression only turns the call into a value to store.
    static const bool configured = (fbtest::UseSoundOutput("wave", fbtest::TestRoot() / "output.wav"), true);
    (void)configured;
  }
  // Without this the next set-up would find this test's device in g_pDS and keep it.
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
      "  supports sample rates from 100 Hz to 200000 Hz\n",
      "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 20 degrees.\n",
  };
  for (const char* line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
  // The counts depend on the device, so the expected lines are built from the caps the set-up
  // stored. They start with the sample rate line to pin that the counts follow it directly.
  const std::string counts = "  supports sample rates from 100 Hz to 200000 Hz\n"
                             "  number of unallocated static buffers " + std::to_string(g_dsCaps.dwFreeHwMixingStaticBuffers) + "\n"
                             "  maximum number of static buffers " + std::to_string(g_dsCaps.dwMaxHwMixingStaticBuffers) + "\n"
                             "  number of unallocated 3-D buffers " + std::to_string(g_dsCaps.dwFreeHw3DStaticBuffers) + "\n"
                             "  maximum number of static 3-D buffers " + std::to_string(g_dsCaps.dwMaxHw3DStaticBuffers) + "\n";
  EXPECT_NE(log.find(counts), std::string::npos) << counts << "\nin\n" << log;
  EXPECT_EQ(log.find("emulated"), std::string::npos);
  EXPECT_EQ(log.find("error"), std::string::npos) << log;

  ASSERT_NE(g_pDS, nullptr);
  ASSERT_NE(g_pDSBPrimary, nullptr);
  ASSERT_NE(g_pDSListener, nullptr);
  EXPECT_EQ(g_dsListenerParams.dwSize, sizeof(DS3DLISTENER));
  EXPECT_EQ(g_dsListenerParams.flRolloffFactor, 1.0f);
  // DirectSound volumes are attenuations in hundredths of a decibel, so 0 is full volume.
  EXPECT_EQ(g_lPrimaryVolume, 0);
  WAVEFORMATEX format{};
  ASSERT_EQ(g_pDSBPrimary->GetFormat(&format, sizeof format, nullptr), DS_OK);
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.nChannels, 2);
  // 44100 samples a second of two channels with 2 bytes each make 176400 bytes.
  EXPECT_EQ(format.nAvgBytesPerSec, 176400u);
  EXPECT_GT(g_dsCaps.dwMaxHw3DStaticBuffers, 0u);

  // Called again (the music's set-up), the device is kept.
  LPDIRECTSOUND8 device = g_pDS;
  EXPECT_EQ(InitDirectSound(nullptr), S_OK);
  EXPECT_EQ(g_pDS, device);
}

TEST_F(SoundDevice, SpeakerSentences) {
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  // DSSPEAKER_COMBINED puts the arc in degrees above the speaker kind in one DWORD. The arcs 5,
  // 10, 20 and 180 are the ones DirectSound names. For 33 the arc sentence is left out, and the
  // text ends after the newline of the first sentence.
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
      {DSSPEAKER_DIRECTOUT, "The audio is passed through directly, without being configured for speakers."},
      {DSSPEAKER_QUAD, "The audio is played through quadraphonic speakers."},
      {DSSPEAKER_SURROUND, "The audio is played through surround speakers."},
      {DSSPEAKER_7POINT1,
       "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer."},
      {DSSPEAKER_7POINT1_SURROUND, "unknown speaker config"},
  };
  for (const auto& row : table) {
    // The sentence is made from what the device reports, so the setting goes through the device
    // and not through a parameter.
    ASSERT_EQ(g_pDS->SetSpeakerConfig(row.config), DS_OK);
    EXPECT_EQ(GetSoundDeviceSpeakerConfig(), row.text) << row.config;
  }
}

// What a faulty device does wrong.
enum class Fault { kPrimaryVolume, kCooperativeLevel, kListener, kFormat };

// A device that refuses one step of the set-up, and logs speakers at 10 degrees: a primary
// buffer with volume control, the priority level (refused, or quietly left at normal so that the
// primary's format is refused), or the 3-D control that the listener needs.
class FaultySound final : public IDirectSound8 {
 public:
  // Takes over the caller's reference to the real device and gives it back when its own last
  // reference goes.
  FaultySound(LPDIRECTSOUND8 real, Fault fault) : m_real(real), m_fault(fault) {}
  // The real device answers, so an interface obtained this way bypasses the faults.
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
    const bool primary = desc->dwFlags & DSBCAPS_PRIMARYBUFFER;
    // Refuses only the combination of primary buffer and volume control. A second try without
    // DSBCAPS_CTRLVOLUME goes through, which is the fallback under test.
    if (primary && m_fault == Fault::kPrimaryVolume && (desc->dwFlags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    DSBUFFERDESC changed = *desc;
    // The flag is cleared in a copy, as the caller's description is const. The buffer is still
    // created, and the fault shows only when the listener is asked for.
    if (primary && m_fault == Fault::kListener) changed.dwFlags &= ~DSBCAPS_CTRL3D;
    return m_real->CreateSoundBuffer(&changed, buffer, outer);
  }
  HRESULT GetCaps(LPDSCAPS caps) override { return m_real->GetCaps(caps); }
  HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER a, LPDIRECTSOUNDBUFFER* b) override {
    return m_real->DuplicateSoundBuffer(a, b);
  }
  HRESULT SetCooperativeLevel(HWND w, DWORD level) override {
    if (m_fault == Fault::kCooperativeLevel) return DSERR_ALLOCATED;
    // For kFormat the call reports success at the normal level. The error appears later, when the
    // primary's format is set and DirectSound wants the priority level.
    return m_real->SetCooperativeLevel(w, m_fault == Fault::kFormat ? DSSCL_NORMAL : level);
  }
  HRESULT Compact() override { return m_real->Compact(); }
  // Reports 10 degrees where the plain device gives 20, so the speaker line in the log proves that
  // the set-up used this object.
  HRESULT GetSpeakerConfig(LPDWORD config) override {
    *config = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_NARROW);
    return DS_OK;
  }
  HRESULT SetSpeakerConfig(DWORD config) override { return m_real->SetSpeakerConfig(config); }
  HRESULT Initialize(LPCGUID guid) override { return m_real->Initialize(guid); }
  HRESULT VerifyCertification(LPDWORD c) override { return m_real->VerifyCertification(c); }

 private:
  // Private, so that the object can live only on the heap and ends through Release.
  ~FaultySound() = default;
  LPDIRECTSOUND8 m_real;
  Fault m_fault;
  // Starts at 1 for whoever created it; here that reference passes to g_pDS.
  ULONG m_refs = 1;
};

TEST_F(SoundDevice, PrimaryBufferWithoutVolumeControlAfterOneErrorLine) {
  LPDIRECTSOUND8 real = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &real, nullptr), DS_OK);
  g_pDS = new FaultySound(real, Fault::kPrimaryVolume);  // the set-up takes a device that is there
  const size_t mark = GetMainLog().GetText().size();
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  const std::string log = Unstamped(LogFrom(mark));
  EXPECT_NE(log.find("  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned "
                     "DSERR_CONTROLUNAVAIL\n"),
            std::string::npos)
      << log;
  // This would be the line for a failed second try. Its absence shows that the buffer without
  // volume control was made.
  EXPECT_EQ(log.find("  InitDirectSound error: CreateSoundBuffer returned"), std::string::npos);
  EXPECT_NE(log.find("The audio is played through stereo speakers.\nThe speakers are directed over an arc of 10 "
                     "degrees.\n"),
            std::string::npos)
      << log;
  ASSERT_NE(g_pDSBPrimary, nullptr);
  DSBCAPS caps{};
  // DirectSound needs the size filled in before GetCaps is called.
  caps.dwSize = sizeof caps;
  ASSERT_EQ(g_pDSBPrimary->GetCaps(&caps), DS_OK);
  EXPECT_FALSE(caps.dwFlags & DSBCAPS_CTRLVOLUME);
  EXPECT_NE(g_pDSListener, nullptr);
}

// A refused step logs its line, whole, and the set-up returns its error with what it made so far.
TEST_F(SoundDevice, ARefusedStepLogsItsLineAndEndsTheSetUp) {
  // The primary field tells how far the set-up gets: the cooperative level fails before there is a
  // primary buffer, the listener and the format after it.
  const struct {
    Fault fault;
    const char* line;
    HRESULT result;
    bool primary;
  } rows[] = {
      {Fault::kCooperativeLevel, "  InitDirectSound error: SetCooperativeLevel returned DSERR_ALLOCATED\n",
       DSERR_ALLOCATED, false},
      {Fault::kListener, "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned E_NOINTERFACE\n",
       E_NOINTERFACE, true},
      {Fault::kFormat, "  InitDirectSound error: SetFormat returned DSERR_PRIOLEVELNEEDED\n", DSERR_PRIOLEVELNEEDED, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    LPDIRECTSOUND8 real = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &real, nullptr), DS_OK);
    g_pDS = new FaultySound(real, row.fault);
    const size_t mark = GetMainLog().GetText().size();
    EXPECT_EQ(InitDirectSound(nullptr), row.result);
    const std::string log = Unstamped(LogFrom(mark));
    // The speaker sentence ends in "degrees." and the error line must follow it directly, so
    // nothing is logged between the two.
    EXPECT_NE(log.find(std::string("degrees.\n") + row.line), std::string::npos) << log;
    // Compares the tail of the log: the set-up must log nothing more after the refused step.
    EXPECT_EQ(log.substr(log.size() - std::strlen(row.line)), row.line) << "the last line";
    EXPECT_EQ(g_pDSBPrimary != nullptr, row.primary);
    // Clears what this row's set-up left behind, so the next row starts without an old primary
    // buffer.
    ReleaseDirectSound();
  }
}

}  // namespace
