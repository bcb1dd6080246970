// The built-in track streamed looped for 30 s on OpenAL's null output, as the landscape plays
// it: the CPU time of the stream's decoder and monitor threads and of the DirectSound feeder,
// beside decoding the same 30 s with libvorbisfile alone (the fastest of three). OpenAL's own
// mixing threads are shown apart and not counted: they mix whatever feeds them.

#include "Sound/DirectSound.h"
#include "Sound/MusicPlayer.h"
#include "Sound/OggStream.h"

#include <sys/resource.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr double kSeconds = 30.0;

// The kernel lists one folder per thread of this process here, named by its thread id; the
// difference between two calls gives the threads started in between.
std::set<long> Threads() {
  std::set<long> tids;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) tids.insert(std::stol(entry.path().filename()));
  return tids;
}

// Nanoseconds the thread has run, from its scheduler statistics.
double CpuMs(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  // Stays 0 when the file cannot be opened, so a thread that has already ended reads as 0 ms.
  unsigned long long ns = 0;
  in >> ns;
  // Nanoseconds to milliseconds: 2,500,000 ns gives 2.5.
  return ns / 1e6;
}

// The kernel keeps at most 15 characters of a thread's name; "dsound-feeder", which main compares
// with, has 13 and so arrives whole.
std::string Name(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// User and system time of the whole process, ended threads included; main prints it last, so
// set-up and the three plain decodes are in it too.
double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Decodes seconds of the file with libvorbisfile, from its start, as the stream reads it.
double DecodeAloneMs(const char* path, double seconds) {
  OggVorbis_File vf;
  if (ov_fopen(path, &vf) != 0) return -1;
  const vorbis_info* info = ov_info(&vf, -1);
  // Bytes of 16-bit samples still to decode. At 44100 Hz in stereo, 30 s are 1,323,000 frames,
  // times 2 channels and 2 bytes: 5,292,000.
  long long left = static_cast<long long>(seconds * info->rate) * info->channels * 2;
  static char chunk[40960];
  // Taken after the file is opened, so reading the headers is not part of the measured time.
  const double start = ThreadCpuMs();
  int section = 0;
  while (left > 0) {
    // Asks for little-endian, 16-bit, signed samples, and never for more than is left, so left
    // cannot fall below zero.
    const long n = ov_read(&vf, chunk, static_cast<int>(std::min<long long>(sizeof chunk, left)), 0, 2, 1, &section);
    // At the end of the file decoding goes on from the first sample, so a track shorter than the
    // asked time repeats as it does in the looped stream.
    if (n <= 0) {
      ov_pcm_seek(&vf, 0);
      continue;
    }
    left -= n;
  }
  const double spent = ThreadCpuMs() - start;
  ov_clear(&vf);
  return spent;
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("music_stream_bench." + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "alsoft.conf") << "[general]\ndrivers = null\nfrequency = 44100\nchannels = stereo\n"
                                         << "sample-type = int16\nhrtf = false\n";
  // OpenAL Soft reads its configuration when it initialises, so the file must be written and named
  // before InitDirectSound. The temporary ofstream above closes at the end of its statement, which
  // puts the text on disk in time.
  setenv("ALSOFT_CONF", (folder / "alsoft.conf").c_str(), 1);

  const std::set<long> before = Threads();
  if (FAILED(InitDirectSound(nullptr))) {
    std::fprintf(stderr, "no sound device\n");
    return 1;
  }
  std::set<long> device;
  for (long tid : Threads())
    if (!before.count(tid)) device.insert(tid);

  double decoderMs = 0, monitorMs = 0, feederMs = 0, openAlMs = 0;
  {
    // The inner block destroys the player before ReleaseDirectSound takes the sound device away.
    CMusicPlayer player;
    if (!player.AddTrack(BUILT_IN_TRACK, 0, 1, 0, 100)) {
      std::fprintf(stderr, "cannot open %s\n", BUILT_IN_TRACK);
      return 1;
    }
    COggStream& stream = *player.m_tracks[0]->m_pOggStream;
    player.SetVolume(100);
    player.Play(true, false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds);
    while (std::chrono::steady_clock::now() < end) {
      player.ProcessCommands();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // The times are read while the player still exists: a thread's entry under /proc goes when the
    // thread ends, and CpuMs would then give 0.
    decoderMs = CpuMs(stream.GetThreadId());
    monitorMs = CpuMs(stream.m_pStream->GetThreadId());
    // The conditional picks the variable itself, so each new thread's time is added either to the
    // feeder's sum or to OpenAL's.
    for (long tid : device) (Name(tid) == "dsound-feeder" ? feederMs : openAlMs) += CpuMs(tid);
    if (!stream.IsPlaying()) std::printf("the track stopped early\n");
  }
  ReleaseDirectSound();

  double aloneMs = DecodeAloneMs(BUILT_IN_TRACK, kSeconds);
  // Two more runs make three. A file that cannot be opened gives -1, which the minimum keeps, and
  // the ratio is then printed as 0.00.
  for (int i = 0; i < 2; ++i) aloneMs = std::min(aloneMs, DecodeAloneMs(BUILT_IN_TRACK, kSeconds));
  const double streamMs = decoderMs + monitorMs + feederMs;
  std::printf("decoder thread: %.1f ms\nmonitor thread: %.1f ms\nfeeder thread: %.1f ms\n", decoderMs, monitorMs, feederMs);
  std::printf("OpenAL's own threads (not counted): %.1f ms\n", openAlMs);
  std::printf("streamed %.0f s (decoder, monitor, feeder): %.1f ms of CPU\n", kSeconds, streamMs);
  std::printf("libvorbisfile alone, %.0f s: %.1f ms of CPU\n", kSeconds, aloneMs);
  std::printf("process total: %.1f ms of CPU\n", ProcessCpuMs());
  fs::remove_all(folder);
  std::printf("ratio %.2f\n", aloneMs > 0 ? streamMs / aloneMs : 0.0);
  return 0;
}
