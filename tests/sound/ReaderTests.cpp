// Sound readers on fixtures the tests make (files) and on the program's resources.

#include "Fixtures.h"
#include "OggEncode.h"
#include "Sound/SoundRead.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using soundtest::SampleBytes;
using soundtest::WaveBytes;
using soundtest::WaveShape;
using soundtest::WriteFile;

// The main log's text written after construction.
class LogSince {
 public:
  // Takes the log's present length as the mark. Construct it just before the call under test,
  // since what was logged earlier is left out of Text.
  LogSince() : m_mark(GetMainLog().GetText().size()) {}
  std::string Text() const { return GetMainLog().GetText().substr(m_mark); }

 private:
  size_t m_mark;
};

// Reads in blocks of step bytes until a read fails or gives 0 bytes, and returns what came before
// that. Both ends look alike in the returned string, so a caller that must tell them apart passes
// last: S_OK means the data ran out, a failure code means the read broke off.
std::string ReadAll(CSoundRead& reader, UINT step, HRESULT* last = nullptr) {
  std::string out;
  std::vector<BYTE> chunk(step);
  for (;;) {
    UINT n = 0;
    const HRESULT hr = reader.Read(step, chunk.data(), &n);
    if (last) *last = hr;
    if (FAILED(hr) || n == 0) return out;
    out.append(reinterpret_cast<const char*>(chunk.data()), n);
  }
}

TEST(SoundReaders, WaveFixtures) {
  const std::string pcm = SampleBytes(fbtest::Sine(440, 0.05));  // 4410 bytes
  WaveShape adpcm;
  adpcm.tag = 2;
  adpcm.bits = 4;
  // The length is given because the second byte is zero: built from the literal alone, the string
  // would stop after one byte and cbSize would be 1, not 2.
  adpcm.extra = std::string("\x20\x00", 2);
  WaveShape noFmt;
  noFmt.withFmt = false;
  WaveShape shortFmt;
  // A PCM format takes 16 bytes, and cutting it to 14 drops the last field, the bits per sample.
  shortFmt.fmtSize = 14;
  WaveShape truncated;
  // The header claims 8820 bytes where 4410 follow, so opening succeeds and only reading finds the
  // end of the file too early.
  truncated.claimedData = 2 * static_cast<uint32_t>(pcm.size());
  struct Case {
    const char* what;
    std::string bytes;
    HRESULT open;
    const char* message;  // logged by Open, or by reading for a readable file
    WORD formatTag, extraBytes;
    size_t dataBytes;
  };
  const Case cases[] = {
      {"PCM", WaveBytes(pcm), S_OK, nullptr, 1, 0, pcm.size()},
      {"non-PCM with 2 extra bytes", WaveBytes(pcm, adpcm), S_OK, nullptr, 2, 2, pcm.size()},
      {"no 'fmt '", WaveBytes(pcm, noFmt), E_FAIL, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned 109\n", 0, 0, 0},
      {"'fmt ' of 14 bytes", WaveBytes(pcm, shortFmt), E_FAIL, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n",
       0, 0, 0},
      {"not RIFF", "This is a text file that is long enough.", E_FAIL, "  ReadMMIO error: not RIFF/WAVE format\n", 0, 0, 0},
      {"empty file", "", E_FAIL, "  ReadMMIO error: mmioDescend returned 105\n", 0, 0, 0},
      {"truncated data", WaveBytes(pcm, truncated), S_OK,
       "  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n", 1, 0, 2 * pcm.size()},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path path = WriteFile("wave" + std::to_string(index++) + ".wav", c.bytes);
    CWaveSoundRead reader;
    // Started before Open and kept through the reading, so it catches the message of either step.
    LogSince log;
    ASSERT_EQ(reader.Open(0, path.c_str()), c.open);
    if (FAILED(c.open)) {
      // Drops the start of the log line up to its first \" - \" and compares all the rest, so a
      // second logged line would fail the test too.
      EXPECT_EQ(log.Text().substr(log.Text().find(" - ") + 3), c.message);
      continue;
    }
    const WAVEFORMATEX format = reader.GetFormat();
    EXPECT_EQ(format.wFormatTag, c.formatTag);
    EXPECT_EQ(format.cbSize, c.extraBytes);
    // The size comes from the chunk header, not from the bytes present: the truncated file reports
    // 8820.
    EXPECT_EQ(reader.GetSize(), c.dataBytes) << "the whole data chunk after opening";
    HRESULT last = S_OK;
    // For 4410 bytes this makes four reads of 1000, one of 410 and a last one of 0 that ends the
    // loop.
    const std::string data = ReadAll(reader, 1000, &last);
    if (c.message) {
      // Running into the end of the file inside the chunk is an error, unlike reading to the end
      // of a complete chunk, which gives S_OK with 0 bytes.
      EXPECT_EQ(last, E_FAIL);
      EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    } else {
      EXPECT_EQ(last, S_OK);
      EXPECT_EQ(data, pcm);
      // For wave files GetSize counts what is still unread, so it falls to 0 here and Reset brings
      // it back.
      EXPECT_EQ(reader.GetSize(), 0u) << "nothing left";
      ASSERT_EQ(reader.Reset(), S_OK);
      EXPECT_EQ(reader.GetSize(), c.dataBytes);
      // The odd step splits 16-bit samples between reads: 13 reads of 333 bytes and one of 81 make
      // 4410, and the bytes must still join without a gap.
      EXPECT_EQ(ReadAll(reader, 333), pcm) << "again after Reset";
      EXPECT_EQ(reader.RemainingSamples(), 0u);
    }
  }
}

TEST(SoundReaders, OggOfOneSecondInSteps) {
  const std::filesystem::path path = fbtest::TestRoot() / "second.ogg";
  ASSERT_TRUE(fbtest::WriteOgg(path, fbtest::Sine(440, 1.0, 2, 12000), 2));
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  const WAVEFORMATEX f = reader.GetFormat();
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.cbSize, 0);
  // One second is 44100 sample frames of 4 bytes, 176400 bytes in all. RemainingSamples counts
  // frames, not single channel values, hence 44100 and not 88200.
  EXPECT_EQ(reader.GetSize(), 176400u);
  EXPECT_EQ(reader.RemainingSamples(), 44100u);

  std::vector<BYTE> chunk(40960);
  std::vector<UINT> steps;
  for (;;) {
    UINT n = 0;
    ASSERT_EQ(reader.Read(40960, chunk.data(), &n), S_OK);
    steps.push_back(n);
    if (n == 0) break;
  }
  // Each read fills the whole request until the data runs short: 4 x 40960 = 163840, which leaves
  // 12560 of the 176400 bytes, then 0 with S_OK marks the end.
  EXPECT_EQ(steps, (std::vector<UINT>{40960, 40960, 40960, 40960, 12560, 0}));
  EXPECT_EQ(reader.RemainingSamples(), 0u);

  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.RemainingSamples(), 44100u);
  UINT n = 0;
  ASSERT_EQ(reader.Read(40960, chunk.data(), &n), S_OK);
  EXPECT_EQ(n, 40960u);

  LogSince log;
  ASSERT_EQ(reader.Close(), S_OK);
  // The Reset and the read above left data in the stream, so this failure comes from Close and not
  // from reaching the end.
  EXPECT_EQ(reader.Read(40960, chunk.data(), &n), E_FAIL) << "reads fail after Close";
  EXPECT_NE(log.Text().find("  COggSoundRead::Read error: error in the stream\n"), std::string::npos);
}

TEST(SoundReaders, OpenFailuresAreLogged) {
  const std::filesystem::path garbage = WriteFile("garbage.ogg", std::string(5000, 'x'));
  struct Case {
    const char* what;
    std::unique_ptr<CSoundRead> reader;
    std::string name;
    const char* message;
  };
  Case cases[] = {
      {"unknown name, wave", std::make_unique<CWaveSoundRead>(), "No such sound.wav",
       "  WaveOpenFile error: mmioOpen returned NULL\n"},
      {"unknown name, Ogg", std::make_unique<COggSoundRead>(), "No such sound.ogg",
       "  CCOggSoundRead::Open error: fopen call failed\n"},
      {"empty name, Ogg", std::make_unique<COggSoundRead>(), "", "  CCOggSoundRead::Open error: fopen call failed\n"},
      {"not Vorbis", std::make_unique<COggSoundRead>(), garbage.string(),
       "  CCOggSoundRead::Open error: ov_open returned -132\n"},
  };
  for (Case& c : cases) {
    LogSince log;
    EXPECT_EQ(c.reader->Open(0, c.name.c_str()), E_FAIL) << c.what;
    const std::string text = log.Text();
    // As for the wave files, the text after the line's prefix must match in full, so each failed
    // Open logs its one message and no more.
    EXPECT_EQ(text.substr(text.find(" - ") + 3), c.message) << c.what;
  }
}

TEST(SoundReaders, MemorySourceStaysInsideItsData) {
  const char bytes[] = "0123456789";
  // The size of 10 leaves out the literal's closing zero byte, so a read that went one too far
  // would return 11 bytes from the start or 7 from position 4.
  COggSoundRead::MemorySource source{bytes, 10, 0};
  const ov_callbacks io = COggSoundRead::MemoryCallbacks();
  char out[16] = {};
  EXPECT_EQ(io.seek_func(&source, 4, SEEK_SET), 4) << "the new position";
  EXPECT_EQ(io.tell_func(&source), 4);
  EXPECT_EQ(io.read_func(out, 1, 16, &source), 6u);
  EXPECT_EQ(std::string(out, 6), "456789");
  EXPECT_EQ(io.read_func(out, 1, 16, &source), 0u) << "at the end";
  struct Seek {
    ogg_int64_t offset;
    int whence;
  } refused[] = {{11, SEEK_SET}, {-1, SEEK_SET}, {8, SEEK_CUR}, {-8, SEEK_CUR}};
  // The offset is ignored for SEEK_END: -7 would otherwise give position 3.
  EXPECT_EQ(io.seek_func(&source, -7, SEEK_END), 10) << "the end, whatever the offset";
  EXPECT_EQ(io.tell_func(&source), 10);
  EXPECT_EQ(io.seek_func(&source, 3, SEEK_SET), 3);
  for (const Seek& s : refused) {
    EXPECT_EQ(io.seek_func(&source, s.offset, s.whence), -1) << s.offset << " from " << s.whence;
    EXPECT_EQ(io.tell_func(&source), 3) << "the position stays";
  }
  // Asks for 4 x 2 = 8 bytes with 7 left. The result counts bytes, where fread would count whole
  // items and return 1.
  EXPECT_EQ(io.read_func(out, 4, 2, &source), 7u) << "what is left, nothing past the end";
  EXPECT_EQ(io.seek_func(&source, 0, SEEK_END), 10);
  EXPECT_EQ(io.read_func(out, 1, 1, &source), 0u);
}

TEST(SoundReaders, Resources) {
  CWaveSoundRead wave;
  ASSERT_EQ(wave.Open(0, "Tone.wav"), S_OK);
  EXPECT_EQ(wave.GetSize(), 22050u);
  const std::string tone = ReadAll(wave, 4096);
  ASSERT_EQ(tone.size(), 22050u);
  CWaveSoundRead byId;
  // A nonzero id selects the resource and the name is not used: id 7 gives the same bytes as
  // Tone.wav.
  ASSERT_EQ(byId.Open(7, "ignored"), S_OK);
  EXPECT_EQ(ReadAll(byId, 999), tone);
  ASSERT_EQ(byId.Close(), S_OK);
  UINT n = 0;
  BYTE b[4];
  LogSince log;
  EXPECT_EQ(byId.Read(4, b, &n), E_FAIL);
  EXPECT_NE(log.Text().find("  WaveReadFile error: mmioGetInfo returned 110\n"), std::string::npos) << log.Text();

  COggSoundRead ogg;
  ASSERT_EQ(ogg.Open(0, "River_07_01_mono.ogg"), S_OK);
  EXPECT_EQ(ogg.GetFormat().nChannels, 1);
  EXPECT_EQ(ogg.GetSize(), ogg.RemainingSamples() * 2);
  const std::string first = ReadAll(ogg, 40960);
  // Unlike the wave reader's, this GetSize is still the full size after everything has been read;
  // RemainingSamples is the one that counts down.
  EXPECT_EQ(first.size(), ogg.GetSize());
  ASSERT_EQ(ogg.Reset(), S_OK);
  EXPECT_EQ(ReadAll(ogg, 4096), first) << "the memory source rewinds";
}

}  // namespace
