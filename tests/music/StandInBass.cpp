// A stand-in for the external audio library as a native library of its own: every call is
// appended as one line to the file that FELLBROOK_BASS_CALLS names. Built twice: complete, and
// without BASS_ChannelFlags (STANDIN_INCOMPLETE).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::uint32_t g_volume = 10000;
// Handles count up from 1, so a caller that takes 0 for a failed open sees success each time.
std::uint32_t g_next = 1;

// Opening for append and closing again on each call puts the line in the file before the caller
// goes on, so another process can read it at once. With the variable unset nothing is written and
// the calls still answer.
void Record(const std::string& line) {
  const char* path = std::getenv("FELLBROOK_BASS_CALLS");
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Takes unsigned values, so BASS_Init prints its signed device with std::to_string instead: -1
// stays "-1" and does not wrap to a huge number.
std::string S(std::uint64_t v) { return std::to_string(v); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int BASS_Init(int device, std::uint32_t freq, std::uint32_t flags, void* win,
                                                     const void* clsid) {
  // The two pointers are written as 0 or 1 for null or not, because addresses would differ from
  // run to run.
  Record("BASS_Init " + std::to_string(device) + " " + S(freq) + " " + S(flags) + " " + S(win != nullptr) + " " +
         S(clsid != nullptr));
  return 1;
}
__attribute__((visibility("default"))) int BASS_Free() {
  Record("BASS_Free");
  return 1;
}
__attribute__((visibility("default"))) int BASS_SetConfig(std::uint32_t option, std::uint32_t value) {
  Record("BASS_SetConfig " + S(option) + " " + S(value));
  // Option 5 is the one value kept for BASS_GetConfig; other options are recorded, answer 1 and
  // read back as 0.
  if (option == 5) g_volume = value;
  return 1;
}
__attribute__((visibility("default"))) std::uint32_t BASS_GetConfig(std::uint32_t option) {
  Record("BASS_GetConfig " + S(option));
  return option == 5 ? g_volume : 0;
}
__attribute__((visibility("default"))) std::uint32_t BASS_GetVersion() { return 0x02041100; }
__attribute__((visibility("default"))) std::uint32_t BASS_StreamCreateFile(int mem, const void* file, std::uint64_t offset,
                                                                          std::uint64_t length, std::uint32_t flags) {
  // Bytes in memory need not end in a zero, so they are not read as text; a file name must be a
  // zero-terminated string.
  Record("BASS_StreamCreateFile " + S(mem) + " " + (mem ? std::string("<memory>") : static_cast<const char*>(file)) +
         " " + S(offset) + " " + S(length) + " " + S(flags));
  return g_next++;
}
__attribute__((visibility("default"))) int BASS_StreamFree(std::uint32_t h) {
  Record("BASS_StreamFree " + S(h));
  return 1;
}
__attribute__((visibility("default"))) int BASS_ChannelPlay(std::uint32_t h, int restart) {
  Record("BASS_ChannelPlay " + S(h) + " " + S(restart));
  return 1;
}
__attribute__((visibility("default"))) int BASS_ChannelStop(std::uint32_t h) {
  Record("BASS_ChannelStop " + S(h));
  return 1;
}
__attribute__((visibility("default"))) int BASS_ErrorGetCode() { return 0; }
__attribute__((visibility("default"))) std::uint32_t BASS_ChannelIsActive(std::uint32_t h) { return 1; }
#ifndef STANDIN_INCOMPLETE
// Without this symbol a lookup by name fails for this one function while the others still resolve.
__attribute__((visibility("default"))) std::uint32_t BASS_ChannelFlags(std::uint32_t h, std::uint32_t flags,
                                                                      std::uint32_t mask) {
  Record("BASS_ChannelFlags " + S(h) + " " + S(flags) + " " + S(mask));
  return flags;
}
#endif
__attribute__((visibility("default"))) std::uint32_t BASS_PluginLoad(const char* file, std::uint32_t flags) {
  Record("BASS_PluginLoad " + std::string(file) + " " + S(flags));
  return 1;
}
__attribute__((visibility("default"))) std::uint64_t BASS_ChannelGetPosition(std::uint32_t h, std::uint32_t mode) {
  // At the 176400 bytes a second used below this is 0.5 s.
  return 88200;
}
__attribute__((visibility("default"))) double BASS_ChannelBytes2Seconds(std::uint32_t h, std::uint64_t bytes) {
  Record("BASS_ChannelBytes2Seconds " + S(h) + " " + S(bytes));
  return static_cast<double>(bytes) / 176400.0;
}
__attribute__((visibility("default"))) std::uint64_t BASS_ChannelGetLength(std::uint32_t h, std::uint32_t mode) {
  // Converts to 529200 / 176400 = 3 s.
  return 529200;
}

}  // extern "C"
