// RIFF reading through the multimedia file calls, on memory files and files on disk.

#include "Platform/Mmio.h"

#include "TestRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Appends the bytes in memory order, the order in which the chunk reader copies them back into a
// DWORD.
void Put32(std::string& s, DWORD v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// The size field leaves out the pad byte: "abc" gives 8 header bytes with size 3, three data bytes
// and one zero, 12 in all.
std::string Chunk(const char* id, const std::string& data) {
  std::string s(id, 4);
  Put32(s, static_cast<DWORD>(data.size()));
  s += data;
  if (data.size() & 1) s += '\0';
  return s;
}

// RIFF 'WAVE' with an odd-sized 'junk' chunk, a 16-byte 'fmt ' and a 'data' chunk of dataBytes
// counting bytes; then, outside the RIFF chunk, a stray 'cue ' chunk.
std::string Riff(size_t dataBytes) {
  std::string data;
  // The pattern repeats only after 256 bytes, so a lost or doubled byte makes the comparisons
  // after it fail.
  for (size_t i = 0; i < dataBytes; ++i) data += static_cast<char>(i * 7);
  // Offsets used by the tests: the form type is at 8, the 'junk' header at 12, 'fmt ' at 24,
  // 'data' at 48 and its bytes at 56.
  const std::string body = "WAVE" + Chunk("junk", "abc") + Chunk("fmt ", std::string(16, 'f')) + Chunk("data", data);
  std::string riff = "RIFF";
  Put32(riff, static_cast<DWORD>(body.size()));
  return riff + body + Chunk("cue ", "xxxx");
}

// The open file points into the string, so the string must stay alive and unresized until the
// handle is closed.
HMMIO OpenMemory(std::string& bytes, DWORD flags = MMIO_READ) {
  MMIOINFO info{};
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = bytes.data();
  info.cchBuffer = static_cast<LONG>(bytes.size());
  return mmioOpenA(nullptr, &info, flags);
}

// Reads the 'data' chunk of an open RIFF/WAVE file through the I/O buffer, as a wave reader
// does; fails the test on the first error.
std::string ReadWaveData(HMMIO h) {
  MMCKINFO riff{};
  // Without a search flag the first chunk is taken whatever it is, hence the checks on its id and
  // type.
  EXPECT_EQ(mmioDescend(h, &riff, nullptr, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(riff.ckid, FOURCC_RIFF);
  EXPECT_EQ(riff.fccType, mmioFOURCC('W', 'A', 'V', 'E'));
  MMCKINFO fmt{};
  fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
  // The search starts at 12 and meets 'junk' with 3 bytes at 20. Only by counting the pad byte
  // does it land on the header at 24 instead of 23.
  EXPECT_EQ(mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR) << "past the odd-sized chunk";
  EXPECT_EQ(fmt.cksize, 16u);
  char f[16];
  EXPECT_EQ(mmioRead(h, f, 16), 16);
  EXPECT_EQ(f[0], 'f');
  EXPECT_EQ(mmioAscend(h, &fmt, 0), MMSYSERR_NOERROR);
  // Goes back to the first chunk inside the RIFF, 8 + 4 = 12, so the search for 'data' has to pass
  // over 'junk' and 'fmt ' again.
  EXPECT_EQ(mmioSeek(h, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET), static_cast<LONG>(riff.dwDataOffset + 4));
  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  EXPECT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);

  std::string out;
  MMIOINFO info{};
  EXPECT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
  for (DWORD i = 0; i < data.cksize; ++i) {
    // The loop moves pchNext in this copy alone; the file learns of it when mmioAdvance takes the
    // structure. An advance at the end succeeds too, so pointers that are still equal afterwards
    // mean there is no more data.
    if (info.pchNext == info.pchEndRead) {
      EXPECT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
      if (info.pchNext == info.pchEndRead) {
        ADD_FAILURE() << "the data ends early at " << i;
        break;
      }
    }
    out += *info.pchNext++;
  }
  // Hands back the final pchNext; otherwise the file would stay where the last advance, or the
  // descend, left it.
  EXPECT_EQ(mmioSetInfo(h, &info, 0), MMSYSERR_NOERROR);
  return out;
}

TEST(Mmio, MemoryFileChunksAndBufferAccess) {
  std::string bytes = Riff(1001);
  // A memory file opens even with a write flag; the refusal comes later, from the advance with
  // MMIO_WRITE.
  HMMIO h = OpenMemory(bytes, MMIO_READWRITE);
  ASSERT_NE(h, nullptr);
  const std::string data = ReadWaveData(h);
  ASSERT_EQ(data.size(), 1001u);
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], static_cast<char>(i * 7)) << i;

  // At the end of the memory the buffer stays empty after an advance.
  MMIOINFO info{};
  ASSERT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
  // Skips the remaining bytes, the stray chunk among them, by moving the pointer that the advance
  // then adopts.
  info.pchNext = info.pchEndRead;
  ASSERT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
  EXPECT_EQ(info.pchNext, info.pchEndRead);
  EXPECT_EQ(mmioAdvance(h, &info, MMIO_WRITE), static_cast<MMRESULT>(MMIOERR_CANNOTWRITE));
  EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
}

TEST(Mmio, FindStopsAtTheParentsEnd) {
  std::string bytes = Riff(10);
  HMMIO h = OpenMemory(bytes);
  MMCKINFO riff{};
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), MMSYSERR_NOERROR);
  MMCKINFO cue{};
  cue.ckid = mmioFOURCC('c', 'u', 'e', ' ');
  // The RIFF data starts at 8 and is 58 bytes long, so it ends at 66, where the 'cue ' header
  // begins. 66 + 8 is past the end, and the search stops before reading it.
  EXPECT_EQ(mmioDescend(h, &cue, &riff, MMIO_FINDCHUNK), static_cast<MMRESULT>(MMIOERR_CHUNKNOTFOUND));
  // Without a parent the search runs on to the end of the file and finds it.
  ASSERT_EQ(mmioSeek(h, 12, SEEK_SET), 12);
  EXPECT_EQ(mmioDescend(h, &cue, nullptr, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  MMCKINFO list{};
  list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
  // The position is now 74, inside the 'cue ' data, with 4 bytes left: too few for another header.
  EXPECT_EQ(mmioDescend(h, &list, nullptr, MMIO_FINDLIST), static_cast<MMRESULT>(MMIOERR_CHUNKNOTFOUND));
  // Seeks outside a memory file are refused and leave the position.
  EXPECT_EQ(mmioSeek(h, -1, SEEK_SET), -1);
  EXPECT_EQ(mmioSeek(h, 1, SEEK_END), -1);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_END), static_cast<LONG>(bytes.size()));
  mmioClose(h, 0);
}

TEST(Mmio, TruncatedDataRunsOutInTheBuffer) {
  std::string bytes = Riff(1000);
  // Leaves 556 bytes, 56 before the data and 500 of it, while the size field still says 1000.
  bytes.resize(bytes.size() - 12 - 500);  // without the stray chunk and half the data
  HMMIO h = OpenMemory(bytes);
  MMCKINFO riff{};
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), MMSYSERR_NOERROR);
  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ASSERT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  EXPECT_EQ(data.cksize, 1000u);
  std::vector<char> out(1000);
  EXPECT_EQ(mmioRead(h, out.data(), 1000), 500);
  MMIOINFO info{};
  ASSERT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
  EXPECT_EQ(info.pchNext, info.pchEndRead);
  // The chunk would end at 1056, beyond the 556 bytes in memory.
  EXPECT_EQ(mmioAscend(h, &data, 0), static_cast<MMRESULT>(MMIOERR_CANNOTSEEK));
  mmioClose(h, 0);
}

TEST(Mmio, FilesReadThroughTheirBuffer) {
  const std::filesystem::path path = fbtest::FreshDir("mmio") / "Sound.wav";
  // More than three buffers long, so both the byte loop and mmioRead have to refill.
  const std::string bytes = Riff(3 * MMIO_DEFAULTBUFFER + 5);
  std::ofstream(path, std::ios::binary) << bytes;

  std::string name = path.string();
  HMMIO h = mmioOpenA(name.data(), nullptr, MMIO_ALLOCBUF);
  ASSERT_NE(h, nullptr);
  const std::string data = ReadWaveData(h);
  ASSERT_EQ(data.size(), 3 * MMIO_DEFAULTBUFFER + 5);
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], static_cast<char>(i * 7)) << i;
  // Reads and seeks across buffer fills.
  ASSERT_EQ(mmioSeek(h, 100, SEEK_SET), 100);
  std::vector<char> out(2 * MMIO_DEFAULTBUFFER);
  ASSERT_EQ(mmioRead(h, out.data(), static_cast<LONG>(out.size())), static_cast<LONG>(out.size()));
  EXPECT_EQ(std::memcmp(out.data(), bytes.data() + 100, out.size()), 0);
  // Counts from the bytes handed out, not from how far the buffer has read ahead on disk.
  EXPECT_EQ(mmioSeek(h, -10, SEEK_CUR), static_cast<LONG>(100 + out.size() - 10));
  char c = 0;
  ASSERT_EQ(mmioRead(h, &c, 1), 1);
  EXPECT_EQ(c, bytes[100 + out.size() - 10]);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_END), static_cast<LONG>(bytes.size()));
  // At the end of the file a read returns 0; -1 is kept for errors.
  EXPECT_EQ(mmioRead(h, &c, 1), 0);
  mmioClose(h, 0);

  // Without MMIO_ALLOCBUF the calls read directly and the buffer calls refuse.
  h = mmioOpenA(name.data(), nullptr, MMIO_READ);
  ASSERT_NE(h, nullptr);
  MMCKINFO riff{};
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), MMSYSERR_NOERROR);
  // The RIFF size excludes its own 8-byte header and the 12-byte stray chunk behind it.
  EXPECT_EQ(riff.cksize, bytes.size() - 8 - 12);
  MMIOINFO info{};
  ASSERT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(info.pchBuffer, nullptr);
  EXPECT_EQ(mmioAdvance(h, &info, MMIO_READ), static_cast<MMRESULT>(MMIOERR_UNBUFFERED));
  mmioClose(h, 0);
}

TEST(Mmio, OpenFailures) {
  MMIOINFO info{};
  std::string missing = (fbtest::TestRoot() / "missing.wav").string();
  EXPECT_EQ(mmioOpenA(missing.data(), &info, MMIO_ALLOCBUF), nullptr);
  EXPECT_EQ(info.wErrorRet, static_cast<UINT>(MMIOERR_FILENOTFOUND));
  const std::filesystem::path path = fbtest::FreshDir("mmio-write") / "out.wav";
  // The file exists, so the refusal below can only come from the write flags.
  std::ofstream(path) << "RIFF";
  std::string name = path.string();
  EXPECT_EQ(mmioOpenA(name.data(), &info, MMIO_WRITE | MMIO_CREATE), nullptr);
  EXPECT_EQ(info.wErrorRet, static_cast<UINT>(MMIOERR_CANNOTWRITE));
  info = {};
  info.fccIOProc = FOURCC_MEM;
  EXPECT_EQ(mmioOpenA(nullptr, &info, MMIO_READ), nullptr) << "a memory file without bytes";
}

}  // namespace
