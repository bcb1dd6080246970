/*
 * Imitates an audio library in memory, with one shared Library object behind the free functions.
 * StreamCreateFile puts a Stream in its map and hands out the key as the handle; the play, stop,
 * flag and free calls look the stream up by that handle and append to the events. No sound runs: a
 * position is worked out on request from the global timer and the time the stream was started, so
 * a test moves playback by moving the clock. The timer must exist before a stream is played or
 * asked for its state.
 */
#pragma once
// A stand-in for the external audio library, for tests: streams named "<label>:<seconds>" open
// from a file name, any bytes open from memory (as 10 s), and each plays on the test's clock
// (the testing-mode global clock) at 176400 bytes a second. Every call is counted or recorded.

#include "Utils/Timer.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace standin {

constexpr double kBytesPerSecond = 176400.0;

struct Stream {
  std::string label;
  double seconds = 0;
  bool fromMemory = false;
  const void* memory = nullptr;
  std::uint64_t memoryLength = 0;
  // Stays true when a stream without loop reaches its end; ChannelStop clears it.
  bool playing = false;
  bool loop = false;
  double startedAt = 0;
};

struct Library {
  std::map<std::uint32_t, Stream> streams;
  std::uint32_t next = 1;
  std::uint32_t volume = 10000;
  std::vector<std::uint32_t> volumeSets;  // every global stream volume set, in order
  std::vector<std::string> events;        // "play A", "stop A", "loop A 1", "free A"
  std::vector<std::string> plugins;
  int initCalls = 0;
  int freeCalls = 0;
  bool failInit = false;

  // Seconds into the stream: 0 when stopped, wrapped when looping, else held at the length. With
  // 10 s and t = 25, a loop gives 25 - 10 * 2 = 5 and a single play gives 10.
  double Played(const Stream& s) const {
    if (!s.playing) return 0;
    const double t = GetGlobalTimer()->GetTime() - s.startedAt;
    if (s.loop) return t - s.seconds * static_cast<long long>(t / s.seconds);
    return t < s.seconds ? t : s.seconds;
  }
};

inline Library& State() {
  // One object for the whole program, even when several sources include this header, so its
  // contents carry over from test to test unless a test resets them.
  static Library library;
  return library;
}

using QWORD = std::uint64_t;

inline int Init(int device, std::uint32_t freq, std::uint32_t flags, void* window, const void* clsid) {
  // Counted before the arguments are judged, so refused attempts show up too.
  ++State().initCalls;
  return !State().failInit && device == -1 && freq == 44100 && flags == 0 && !window && !clsid;
}
inline int Free() { return ++State().freeCalls, 1; }
inline int SetConfig(std::uint32_t option, std::uint32_t value) {
  if (option != 5) return 0;
  State().volume = value;
  State().volumeSets.push_back(value);
  return 1;
}
inline std::uint32_t GetConfig(std::uint32_t option) { return option == 5 ? State().volume : 0; }
inline std::uint32_t GetVersion() { return 0x02041100; }
inline std::uint32_t StreamCreateFile(int mem, const void* file, QWORD offset, QWORD length, std::uint32_t flags) {
  Stream s;
  if (mem) {
    s.label = "memory";
    s.seconds = 10;
    s.fromMemory = true;
    s.memory = file;
    s.memoryLength = length;
  } else {
    const std::string name = static_cast<const char*>(file);
    // The last colon splits the name, so a label may hold colons itself: "a:b:12.5" gives "a:b"
    // and 12.5 s. A number must follow it, as std::stod throws otherwise.
    const std::size_t colon = name.rfind(':');
    if (colon == std::string::npos || offset || length || flags) return 0;
    s.label = name.substr(0, colon);
    s.seconds = std::stod(name.substr(colon + 1));
  }
  State().streams[State().next] = s;
  return State().next++;
}
inline int StreamFree(std::uint32_t h) {
  // The label has to be read before the erase destroys the stream.
  State().events.push_back("free " + State().streams[h].label);
  return static_cast<int>(State().streams.erase(h));
}
inline int ChannelPlay(std::uint32_t h, int restart) {
  Stream& s = State().streams[h];
  s.playing = true;
  if (restart) s.startedAt = GetGlobalTimer()->GetTime();
  State().events.push_back("play " + s.label);
  return 1;
}
inline int ChannelStop(std::uint32_t h) {
  Stream& s = State().streams[h];
  // Stopping an idle stream succeeds but leaves no event.
  if (s.playing) State().events.push_back("stop " + s.label);
  s.playing = false;
  return 1;
}
inline int ErrorGetCode() { return 2; }
inline std::uint32_t ChannelIsActive(std::uint32_t h) {
  const Stream& s = State().streams[h];
  return s.playing && (s.loop || GetGlobalTimer()->GetTime() - s.startedAt < s.seconds) ? 1 : 0;
}
inline std::uint32_t ChannelFlags(std::uint32_t h, std::uint32_t flags, std::uint32_t mask) {
  Stream& s = State().streams[h];
  // The loop changes when the mask is exactly 4; the event below gives the resulting state either
  // way.
  if (mask == 4) s.loop = (flags & 4) != 0;
  State().events.push_back("loop " + s.label + " " + std::to_string(s.loop));
  return flags;
}
inline std::uint32_t PluginLoad(const char* file, std::uint32_t flags) {
  State().plugins.push_back(file);
  return 0;
}
inline QWORD ChannelGetPosition(std::uint32_t h, std::uint32_t mode) {
  // Modes other than 0 answer with all bits set instead of a position.
  return mode == 0 ? static_cast<QWORD>(State().Played(State().streams[h]) * kBytesPerSecond) : ~QWORD(0);
}
inline double ChannelBytes2Seconds(std::uint32_t h, QWORD bytes) { return static_cast<double>(bytes) / kBytesPerSecond; }
inline QWORD ChannelGetLength(std::uint32_t h, std::uint32_t mode) {
  return mode == 0 ? static_cast<QWORD>(State().streams[h].seconds * kBytesPerSecond) : ~QWORD(0);
}

}  // namespace standin
