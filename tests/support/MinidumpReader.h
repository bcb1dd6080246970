/*
 * Loads a whole dump into memory and walks from its header to the stream directory to single
 * streams, copying what tests compare into a plain struct. Numbers are read through helpers that
 * give 0 outside the file, and streams are found through the map built from the directory. The
 * exception stream is read before the thread list, whose context is matched against it. Callers
 * look at the error text first, since an early return leaves later fields at their defaults. An
 * ELF file's build id comes out in the same hexadecimal form as a module's, so the two compare
 * directly.
 */
#pragma once
// A reader of the minidumps the crash layer writes, for the tests: it checks the structure as
// it goes (every record inside the file) and gives the streams the tests look at, and runs
// lldb on a dump for its backtrace.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fbtest {

struct DumpModule {
  uint64_t base = 0, size = 0;
  std::string name;
  std::string buildId;  // hexadecimal, from the "BpEL" record
};

// A stream missing from the dump leaves its fields at these defaults without setting error; look
// in streams to tell a missing value from a real zero.
struct Minidump {
  std::string error;  // empty when the dump read whole
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> streams;  // type -> size, offset
  uint16_t architecture = 0;
  uint32_t platform = 0;
  std::string systemText;
  uint32_t exceptionThread = 0, exceptionCode = 0;
  uint64_t exceptionAddress = 0;
  // The count is the whole list's, but the id, registers and stack are those of its first record.
  uint32_t threadCount = 0, threadId = 0;
  uint64_t rip = 0, rsp = 0, contextFlags = 0;
  uint64_t stackStart = 0;
  std::string stack;  // the thread's stack bytes
  bool stackInMemoryList = false;
  std::vector<DumpModule> modules;
  std::string maps;

  // The module holding the address, null when none does.
  const DumpModule* ModuleAt(uint64_t address) const {
    for (const DumpModule& m : modules)
      if (address >= m.base && address < m.base + m.size) return &m;
    return nullptr;
  }
};

namespace detail {

// The unsigned loop variable matters: byte 0xAF gives indexes 10 and 15, "af", where a negative
// char would index before the table.
inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Takes little-endian byte pairs: 41 00 gives "A", E9 00 gives "?", and an odd last byte is
// dropped.
inline std::string Utf16ToAscii(const std::string& units) {
  std::string out;
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    const unsigned u = static_cast<unsigned char>(units[i]) | static_cast<unsigned char>(units[i + 1]) << 8;
    out += u < 0x80 ? static_cast<char>(u) : '?';
  }
  return out;
}

}  // namespace detail

inline Minidump ReadMinidump(const std::filesystem::path& file) {
  Minidump d;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The sum is made in 64 bits, so a 32-bit offset and size near their limits cannot wrap round
  // and seem to fit.
  auto fits = [&](uint64_t at, uint64_t n) { return at + n <= bytes.size(); };
  auto u16 = [&](uint64_t at) { uint16_t v = 0; if (fits(at, 2)) std::memcpy(&v, bytes.data() + at, 2); return v; };
  auto u32 = [&](uint64_t at) { uint32_t v = 0; if (fits(at, 4)) std::memcpy(&v, bytes.data() + at, 4); return v; };
  auto u64 = [&](uint64_t at) { uint64_t v = 0; if (fits(at, 8)) std::memcpy(&v, bytes.data() + at, 8); return v; };
  // The length in front counts bytes, not characters: "abc" is stored with 6.
  auto text = [&](uint32_t at) {
    const uint32_t n = u32(at);
    return fits(at + 4, n) ? detail::Utf16ToAscii(bytes.substr(at + 4, n)) : std::string("<outside>");
  };
  if (!fits(0, 32) || u32(0) != 0x504D444D || (u32(4) & 0xFFFF) != 0xA793) {
    d.error = "no minidump header";
    return d;
  }
  const uint32_t count = u32(8), directory = u32(12);
  // The 64-bit factor keeps a damaged count from passing: 0x15555556 entries of 12 bytes would
  // wrap to 8 in 32 bits.
  if (!fits(directory, 12ull * count)) {
    d.error = "directory outside the file";
    return d;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t e = directory + 12ull * i;
    const uint32_t type = u32(e), size = u32(e + 4), rva = u32(e + 8);
    // The loop goes on past a bad entry, so error names the last one; a type listed twice keeps
    // its later entry.
    if (!fits(rva, size)) d.error = "stream " + std::to_string(type) + " outside the file";
    d.streams[type] = {size, rva};
  }
  if (!d.error.empty()) return d;
  // Offset 0 means the stream is absent, as the header lies there.
  auto stream = [&](uint32_t type) { auto it = d.streams.find(type); return it == d.streams.end() ? 0u : it->second.second; };
  if (const uint32_t s = stream(7)) {
    d.architecture = u16(s);
    d.platform = u32(s + 20);
    d.systemText = text(u32(s + 24));
  }
  uint32_t exceptionContext = 0;
  if (const uint32_t s = stream(6)) {
    d.exceptionThread = u32(s);
    d.exceptionCode = u32(s + 8);
    d.exceptionAddress = u64(s + 24);
    exceptionContext = u32(s + 164);
  }
  if (const uint32_t s = stream(3)) {
    d.threadCount = u32(s);
    if (d.threadCount >= 1) {
      const uint32_t t = s + 4;
      d.threadId = u32(t);
      d.stackStart = u64(t + 24);
      const uint32_t stackSize = u32(t + 32), stackRva = u32(t + 36);
      const uint32_t contextSize = u32(t + 40), contextRva = u32(t + 44);
      // Checked before use because substr throws on a start past the end, and the fixed register
      // offsets below hold only for a context of exactly this size.
      if (!fits(stackRva, stackSize) || !fits(contextRva, contextSize) || contextSize != 1232) {
        d.error = "thread records outside the file";
        return d;
      }
      // Reading goes on after this mismatch, so the remaining fields are still filled.
      if (contextRva != exceptionContext) d.error = "the exception's context is not the thread's";
      d.stack = bytes.substr(stackRva, stackSize);
      d.contextFlags = u32(contextRva + 0x30);
      d.rsp = u64(contextRva + 0x98);
      d.rip = u64(contextRva + 0xF8);
      // Both address and file offset must match, so the memory list has to point at the same stack
      // bytes, not at a second copy.
      if (const uint32_t m = stream(5))
        for (uint32_t i = 0; i < u32(m); ++i)
          d.stackInMemoryList |= u64(m + 4 + 16ull * i) == d.stackStart && u32(m + 16 + 16ull * i) == stackRva;
    }
  }
  if (const uint32_t s = stream(4)) {
    for (uint32_t i = 0; i < u32(s); ++i) {
      const uint64_t m = s + 4 + 108ull * i;
      DumpModule module;
      module.base = u64(m);
      module.size = u32(m + 8);
      module.name = text(u32(m + 20));
      const uint32_t cvSize = u32(m + 76), cvRva = u32(m + 80);
      // The size test also keeps cvSize - 4 from wrapping; a 24-byte record leaves 20 bytes, 40
      // digits.
      if (cvSize >= 4 && fits(cvRva, cvSize) && u32(cvRva) == 0x4270454C)
        module.buildId = detail::Hex(bytes.substr(cvRva + 4, cvSize - 4));
      d.modules.push_back(module);
    }
  }
  // The directory loop has already checked this range.
  if (const uint32_t s = stream(0x47670009)) d.maps = bytes.substr(s, d.streams[0x47670009].first);
  return d;
}

// The GNU build id in an ELF file's notes, in hexadecimal; empty when there is none.
inline std::string ElfBuildId(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The explicit length keeps the zero byte in the tag, which a plain C string would lose.
  const std::string tag("GNU\0", 4);
  for (size_t at = bytes.find(tag); at != std::string::npos; at = bytes.find(tag, at + 1)) {
    // The three numbers of a note's header take the 12 bytes before its name.
    if (at < 12) continue;
    uint32_t namesz, descsz, type;
    std::memcpy(&namesz, bytes.data() + at - 12, 4);
    std::memcpy(&descsz, bytes.data() + at - 8, 4);
    std::memcpy(&type, bytes.data() + at - 4, 4);
    // The tag can turn up anywhere in the file, so a hit counts only when the header before it
    // agrees; otherwise the search moves on by one byte.
    if (namesz == 4 && type == 3 && descsz >= 8 && descsz <= 64 && at + 4 + descsz <= bytes.size())
      return detail::Hex(bytes.substr(at + 4, descsz));
  }
  return "";
}

// lldb's backtrace of the dump's crashed thread (its output, errors included).
inline std::string LldbBacktrace(const std::filesystem::path& dump) {
  // One line a frame: its number, module and function.
  const std::filesystem::path commands = dump.string() + ".lldb";
  // The temporary stream closes at the end of this statement, so the script is on disk before lldb
  // opens it.
  std::ofstream(commands) << "settings set frame-format \"frame #${frame.index}: ${module.file.basename}`${function.name}\\n\"\n"
                          << "thread backtrace\n";
  // The time limit ends a hung lldb, and with it the read loop below.
  const std::string command =
      "timeout 120 lldb --no-lldbinit --batch -c '" + dump.string() + "' -s '" + commands.string() + "' 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

}  // namespace fbtest
