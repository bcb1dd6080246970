// The minidump writer. Everything here may run in a fatal-signal handler: raw system calls,
// fixed buffers of static storage (one dump at a time), no allocation, no lock, no C stream.

#include "Platform/DbgHelp.h"

#include "CrashFile.h"
#include "Platform/Errors.h"
#include "Platform/Process.h"

#include <cpuid.h>
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The file format's records, little-endian and packed as the format lays them out.
#pragma pack(push, 4)
struct Location {
  // Rva is an offset from the start of the file, not a memory address.
  uint32_t DataSize, Rva;
};
struct Header {
  uint32_t Signature, Version, NumberOfStreams, StreamDirectoryRva, CheckSum, TimeDateStamp;
  uint64_t Flags;
};
struct DirectoryEntry {
  uint32_t StreamType;
  Location Where;
};
struct MemoryDescriptor {
  uint64_t StartOfMemoryRange;
  Location Memory;
};
struct ThreadRecord {
  uint32_t ThreadId, SuspendCount, PriorityClass, Priority;
  uint64_t Teb;
  MemoryDescriptor Stack;
  Location ThreadContext;
};
struct ExceptionRecord {
  uint32_t ThreadId, Alignment;
  uint32_t ExceptionCode, ExceptionFlags;
  uint64_t NestedRecord, ExceptionAddress;
  uint32_t NumberParameters, Unused;
  uint64_t ExceptionInformation[15];
  Location ThreadContext;
};
struct SystemInfoRecord {
  uint16_t ProcessorArchitecture, ProcessorLevel, ProcessorRevision;
  uint8_t NumberOfProcessors, ProductType;
  uint32_t MajorVersion, MinorVersion, BuildNumber, PlatformId, CSDVersionRva;
  uint16_t SuiteMask, Reserved2;
  uint32_t VendorId[3], VersionInformation, FeatureInformation, AMDExtendedCpuFeatures;
};
// The 4-byte packing matters here: with natural alignment Reserved0 would move from offset 92 to
// 96 and the record would grow from 108 to 112 bytes, shifting each later entry of the module
// list.
struct ModuleRecord {
  uint64_t BaseOfImage;
  uint32_t SizeOfImage, CheckSum, TimeDateStamp, ModuleNameRva;
  uint32_t VersionInfo[13];
  Location CvRecord, MiscRecord;
  uint64_t Reserved0, Reserved1;
};
// The x86-64 thread context.
struct ContextAmd64 {
  uint64_t Home[6];
  uint32_t ContextFlags, MxCsr;
  uint16_t SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  uint32_t EFlags;
  uint64_t Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  uint64_t Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi, R8, R9, R10, R11, R12, R13, R14, R15, Rip;
  uint8_t FltSave[512];
  uint8_t VectorRegister[26 * 16];
  uint64_t VectorControl, DebugControl, LastBranchToRip, LastBranchFromRip, LastExceptionToRip, LastExceptionFromRip;
};
#pragma pack(pop)
static_assert(sizeof(Header) == 32 && sizeof(DirectoryEntry) == 12 && sizeof(MemoryDescriptor) == 16);
static_assert(sizeof(ThreadRecord) == 48 && sizeof(ExceptionRecord) == 168 && sizeof(SystemInfoRecord) == 56);
static_assert(sizeof(ModuleRecord) == 108 && sizeof(ContextAmd64) == 1232 && offsetof(ContextAmd64, Rip) == 0xF8);

constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kVersion = 0xA793;
constexpr uint32_t kThreadListStream = 3, kModuleListStream = 4, kMemoryListStream = 5, kExceptionStream = 6,
                   kSystemInfoStream = 7, kLinuxMapsStream = 0x47670009;
constexpr uint32_t kStreamCount = 6;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kBuildIdSignature = 0x4270454C;  // "BpEL": a GNU build id follows
constexpr uint32_t kContextAmd64 = 0x00100000, kContextControl = 0x1, kContextInteger = 0x2, kContextSegments = 0x4;
// Linux x86-64 user segments.
constexpr uint16_t kUserCs = 0x33, kUserDs = 0x2B;

constexpr size_t kMapsCapacity = 1 << 20;
constexpr size_t kMaxModules = 1024;
constexpr size_t kMaxBuildId = 64;
// Below the stack pointer a leaf function may keep data; above it, this much is kept.
constexpr uint64_t kRedZone = 128;
constexpr uint64_t kMaxStack = 256 * 1024;
// How far below a mapping the stack pointer may lie and still be taken as having run off that
// mapping's lower end.
constexpr uint64_t kOverflowReach = 64 * 1024;

// The path borrows from g_maps, so an entry is valid until ReadMaps runs again. A buildIdLength of
// 0 means that no build id was found.
struct Module {
  uint64_t base, end;
  const char* path;  // into g_maps, not terminated
  size_t pathLength;
  uint8_t buildId[kMaxBuildId];
  uint32_t buildIdLength;
};

// One dump at a time: these are the writer's working storage.
char g_maps[kMapsCapacity];
size_t g_mapsLength;
Module g_modules[kMaxModules];
size_t g_moduleCount;
utsname g_uname;

// ---- reading ---------------------------------------------------------------------------

// Copies length bytes of this process's memory at address; false when any is unreadable.
bool ReadMemory(uint64_t address, void* out, size_t length) {
  iovec local{out, length};
  iovec remote{reinterpret_cast<void*>(address), length};
  return syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0) == static_cast<long>(length);
}

// Fills g_maps for ReadModules and StackRange, which both parse it in place. If the file cannot be
// opened the length stays 0, and both then find nothing.
void ReadMaps() {
  g_mapsLength = 0;
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (;;) {
    const ssize_t n = read(fd, g_maps + g_mapsLength, kMapsCapacity - g_mapsLength);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    g_mapsLength += static_cast<size_t>(n);
    // Stops before a read with no room left, whose result of 0 would look like the end of the
    // file.
    if (g_mapsLength == kMapsCapacity) break;
  }
  close(fd);
  // A line cut off at the capacity is dropped.
  while (g_mapsLength > 0 && g_maps[g_mapsLength - 1] != '\n') --g_mapsLength;
}

// One line of the maps text.
struct Mapping {
  uint64_t start = 0, end = 0, offset = 0;
  bool readable = false;
  const char* path = nullptr;  // null for an anonymous mapping
  size_t pathLength = 0;
};

// Stops at the first character that is not a lowercase hex digit and leaves p there: for
// "7f00-8000" it returns 0x7f00 with p on the dash. Without digits it returns 0.
uint64_t Hex(const char*& p, const char* end) {
  uint64_t value = 0;
  for (; p < end; ++p) {
    const char c = *p;
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  return value;
}

void SkipField(const char*& p, const char* end) {
  while (p < end && *p != ' ') ++p;
  while (p < end && *p == ' ') ++p;
}

// Parses the line at *cursor and moves past it; false at the end of the text.
bool NextMapping(size_t& cursor, Mapping& m) {
  if (cursor >= g_mapsLength) return false;
  const char* p = g_maps + cursor;
  const char* end = static_cast<const char*>(std::memchr(p, '\n', g_mapsLength - cursor));
  if (!end) end = g_maps + g_mapsLength;
  // Steps over the newline as well, so the cursor either starts the next line or reaches the end
  // of the text.
  cursor = static_cast<size_t>(end - g_maps) + 1;
  m = Mapping{};
  m.start = Hex(p, end);
  if (p < end && *p == '-') ++p;
  m.end = Hex(p, end);
  while (p < end && *p == ' ') ++p;
  m.readable = p < end && *p == 'r';
  SkipField(p, end);  // permissions
  m.offset = Hex(p, end);
  while (p < end && *p == ' ') ++p;
  SkipField(p, end);  // device
  SkipField(p, end);  // inode
  // Names in brackets, such as [stack], do not begin with a slash and leave the path null. A real
  // path runs to the end of the line, so spaces in it are kept.
  if (p < end && *p == '/') {
    m.path = p;
    m.pathLength = static_cast<size_t>(end - p);
  }
  return true;
}

// The GNU build id of the ELF image mapped at base, found through its program headers.
uint32_t ReadBuildId(uint64_t base, uint8_t* out) {
  Elf64_Ehdr header;
  // The limit of 64 program headers keeps the copy below within phdrs.
  if (!ReadMemory(base, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 64)
    return 0;
  Elf64_Phdr phdrs[64];
  if (!ReadMemory(base + header.e_phoff, phdrs, header.e_phnum * sizeof(Elf64_Phdr))) return 0;
  uint64_t firstLoad = UINT64_MAX;
  for (int i = 0; i < header.e_phnum; ++i)
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_vaddr < firstLoad) firstLoad = phdrs[i].p_vaddr;
  if (firstLoad == UINT64_MAX) return 0;
  // The bias turns addresses from the program headers into addresses in memory. An image linked at
  // 0 and mapped at 0x7f0000000000 has that base as its bias; one linked and mapped at 0x400000
  // has a bias of 0.
  const uint64_t bias = base - (firstLoad & ~uint64_t{0xFFF});
  for (int i = 0; i < header.e_phnum; ++i) {
    if (phdrs[i].p_type != PT_NOTE) continue;
    uint8_t notes[2048];
    // A longer note segment is cut to the buffer, so an id beyond its first 2048 bytes is not
    // found.
    const size_t size = phdrs[i].p_memsz < sizeof notes ? phdrs[i].p_memsz : sizeof notes;
    if (!ReadMemory(bias + phdrs[i].p_vaddr, notes, size)) continue;
    for (size_t at = 0; at + sizeof(Elf64_Nhdr) <= size;) {
      Elf64_Nhdr note;
      std::memcpy(&note, notes + at, sizeof note);
      const size_t name = at + sizeof note;
      // Name and descriptor are each padded to 4 bytes. For a note at 0 with a 4-byte name and a
      // 20-byte id, the name is at 12, the id at 16 and the next note at 36.
      const size_t desc = name + ((note.n_namesz + 3) & ~3u);
      const size_t next = desc + ((note.n_descsz + 3) & ~3u);
      // A note reaching past the bytes read ends the walk, so the compare and the copy below stay
      // inside the buffer.
      if (next > size) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0 &&
          note.n_descsz <= kMaxBuildId) {
        std::memcpy(out, notes + desc, note.n_descsz);
        return note.n_descsz;
      }
      at = next;
    }
  }
  return 0;
}

// The modules: each file mapped from offset 0 holding an ELF image, up to the end of the last
// mapping of the same file that follows it.
void ReadModules() {
  g_moduleCount = 0;
  Module* current = nullptr;
  size_t cursor = 0;
  for (Mapping m; NextMapping(cursor, m);) {
    // Mappings without a path are passed over without closing the current module, so an anonymous
    // area between two segments of a file does not split it.
    if (!m.path) continue;
    // A mapping of the same file at offset 0 is not joined: it is a fresh copy of the image and
    // becomes a module of its own.
    if (current && m.pathLength == current->pathLength && std::memcmp(m.path, current->path, m.pathLength) == 0 &&
        m.offset != 0) {
      current->end = m.end;
      continue;
    }
    // With no current module, later segments of a file that was refused below are not attached to
    // the module before it.
    current = nullptr;
    if (m.offset != 0 || !m.readable || g_moduleCount == kMaxModules) continue;
    if (m.pathLength >= 5 && std::memcmp(m.path, "/dev/", 5) == 0) continue;  // device memory is not read
    uint8_t magic[SELFMAG];
    if (!ReadMemory(m.start, magic, SELFMAG) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) continue;
    // The slot is filled first and counted last, so g_moduleCount covers complete entries.
    Module& module = g_modules[g_moduleCount];
    module.buildIdLength = ReadBuildId(m.start, module.buildId);
    module.base = m.start;
    module.end = m.end;
    module.path = m.path;
    module.pathLength = m.pathLength;
    current = &module;
    ++g_moduleCount;
  }
}

// The stack to keep: from below the stack pointer to the end of its mapping, at most kMaxStack.
// A pointer just below every mapping (the stack ran out) keeps the mapping above it.
void StackRange(uint64_t sp, uint64_t& start, uint64_t& length) {
  start = length = 0;
  size_t cursor = 0;
  for (Mapping m; NextMapping(cursor, m);) {
    // Unreadable mappings are skipped, so a pointer inside a guard page moves on to the stack
    // mapping above it.
    if (!m.readable || sp >= m.end) continue;
    if (sp < m.start && m.start - sp > kOverflowReach) continue;
    // Goes down by the red zone but not below the mapping. With m.start 0x1000, an sp of 0x2000
    // gives 0x1F80, while 0x1040 gives 0x1000. The test sp >= kRedZone rejects a subtraction that
    // wrapped around.
    start = sp < m.start ? m.start : sp - kRedZone >= m.start && sp >= kRedZone ? sp - kRedZone : m.start;
    // The limit counts from start, red zone included: of 262144 bytes kept, 262016 lie at or above
    // sp when the full red zone fits.
    const uint64_t end = m.end - start > kMaxStack ? start + kMaxStack : m.end;
    length = end - start;
    return;
  }
}

// ---- UTF-16 names ----------------------------------------------------------------------

// Decodes one UTF-8 sequence at text[i] (U+FFFD for a bad one) and moves i past it.
uint32_t NextCodePoint(const char* text, size_t length, size_t& i) {
  const auto b = static_cast<uint8_t>(text[i++]);
  if (b < 0x80) return b;
  const int extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // The mask keeps the payload bits of the lead byte. For E2 82 AC, extra is 2 and the mask 0x0F,
  // so cp goes from 0x2 to 0x82 to 0x20AC.
  uint32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks a sequence is not consumed; the next call decodes it as a start of its
    // own.
    if (i >= length || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<uint8_t>(text[i++]) & 0x3F);
  }
  // Surrogate values are replaced too, since Units would pass them on as unpaired halves.
  return cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp;
}

// The UTF-16 units of one code point; their count.
size_t Units(uint32_t cp, uint16_t* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<uint16_t>(cp);
    return 1;
  }
  // Beyond 16 bits the value becomes a surrogate pair: U+1F600 leaves 0xF600 after the
  // subtraction, which gives 0xD83D and 0xDE00.
  out[0] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
  out[1] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  return 2;
}

// The number of UTF-16 units of the text.
size_t Utf16Length(const char* text, size_t length) {
  size_t units = 0;
  uint16_t scratch[2];
  for (size_t i = 0; i < length;) units += Units(NextCodePoint(text, length, i), scratch);
  return units;
}

// A string record's size: its length field, the units and their zero, kept 4-aligned.
uint32_t StringSize(const char* text, size_t length) {
  return static_cast<uint32_t>((4 + 2 * Utf16Length(text, length) + 2 + 3) & ~size_t{3});
}

// ---- writing ---------------------------------------------------------------------------

// Buffered sequential writes that keep the offset; failures are remembered.
class Writer {
 public:
  explicit Writer(int fd) : m_fd(fd) {}
  // Buffered bytes count in m_offset at once, so Offset and PadTo speak of the logical file
  // position, not of what has reached the descriptor.
  void Put(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
      if (m_used == sizeof m_buffer) Flush();
      const size_t n = length < sizeof m_buffer - m_used ? length : sizeof m_buffer - m_used;
      std::memcpy(m_buffer + m_used, bytes, n);
      m_used += n, bytes += n, length -= n, m_offset += n;
    }
  }
  void Zeros(size_t length) {
    static const uint8_t zeros[256] = {};
    while (length > 0) {
      const size_t n = length < sizeof zeros ? length : sizeof zeros;
      Put(zeros, n);
      length -= n;
    }
  }
  // The offset must not lie behind the current position: the difference is unsigned and would wrap
  // to a huge count.
  void PadTo(uint64_t offset) { Zeros(offset - m_offset); }
  // A string record: the length in bytes, the UTF-16 units, a zero unit, padding.
  void String(const char* text, size_t length) {
    const uint64_t start = m_offset;
    const auto bytes = static_cast<uint32_t>(2 * Utf16Length(text, length));
    Put(&bytes, 4);
    for (size_t i = 0; i < length;) {
      uint16_t units[2];
      Put(units, 2 * Units(NextCodePoint(text, length, i), units));
    }
    Zeros(2);
    PadTo(start + StringSize(text, length));
  }
  // Copies process memory straight from its address; what the kernel cannot read is zeros. The
  // system call itself, not libc's write: a sanitizer's wrapper of that checks the whole buffer,
  // and a stack copied whole holds the guard zones of its frames.
  void Memory(uint64_t address, uint64_t length) {
    // The direct writes below bypass the buffer, so what it holds has to reach the file first to
    // keep the order.
    Flush();
    while (length > 0 && m_bGood) {
      const ssize_t n = syscall(SYS_write, m_fd, reinterpret_cast<const void*>(address), length);
      if (n < 0 && errno == EINTR) continue;
      // An error here does not set m_bGood, because an unreadable page is expected. The zeros that
      // follow keep the length as promised, and if the file itself cannot be written, flushing
      // them records that.
      if (n <= 0) break;
      address += static_cast<uint64_t>(n), length -= static_cast<uint64_t>(n), m_offset += static_cast<uint64_t>(n);
    }
    Zeros(length);
  }
  // Has to be called after the last Put, as no destructor flushes the rest of the buffer.
  bool Finish() {
    Flush();
    return m_bGood;
  }
  uint64_t Offset() const { return m_offset; }

 private:
  void Flush() {
    for (size_t done = 0; done < m_used && m_bGood;) {
      const ssize_t n = write(m_fd, m_buffer + done, m_used - done);
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 counts as failure as well, or the loop could spin without progress. After a
      // failure the buffer is dropped and later calls write nothing, while offsets go on counting.
      if (n <= 0) m_bGood = false;
      else done += static_cast<size_t>(n);
    }
    m_used = 0;
  }

  int m_fd;
  uint8_t m_buffer[16384];
  size_t m_used = 0;
  uint64_t m_offset = 0;
  bool m_bGood = true;
};

// The signal a Windows exception code stands for on Linux (readers of Linux dumps expect it).
uint32_t SignalOf(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW: return SIGSEGV;
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT: return SIGBUS;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return SIGILL;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW: return SIGFPE;
    case STATUS_FATAL_APP_EXIT: return SIGABRT;
    // Codes without a counterpart go into the dump unchanged.
    default: return code;
  }
}

// Also fills g_uname, which SystemText reads, so this has to run first. What cannot be determined
// stays 0.
void FillSystemInfo(SystemInfoRecord& info) {
  info = SystemInfoRecord{};
  info.ProcessorArchitecture = kArchitectureAmd64;
  info.PlatformId = kPlatformLinux;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    // CPUID leaf 0 spreads the vendor string over EBX, EDX and ECX in that order, hence the swap.
    info.VendorId[0] = ebx, info.VendorId[1] = edx, info.VendorId[2] = ecx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
      info.VersionInformation = eax;
      info.FeatureInformation = edx;
      const unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF, stepping = eax & 0xF;
      info.ProcessorLevel = static_cast<uint16_t>(family == 0xF ? family + ((eax >> 20) & 0xFF) : family);
      // The extended model bits count for families 6 and 15 here. An eax of 0x000906EA has family
      // 6, model 0x9E and stepping 0xA, so the revision is 0x9E0A.
      const unsigned fullModel = family == 0x6 || family == 0xF ? model + (((eax >> 16) & 0xF) << 4) : model;
      info.ProcessorRevision = static_cast<uint16_t>((fullModel << 8) | stepping);
    }
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The raw system call returns the number of bytes it copied, unlike the libc wrapper, which
  // returns 0. The count covers the processors this thread may run on.
  if (syscall(SYS_sched_getaffinity, 0, sizeof cpus, &cpus) > 0) {
    const int count = CPU_COUNT(&cpus);
    info.NumberOfProcessors = static_cast<uint8_t>(count > 255 ? 255 : count);
  }
  if (syscall(SYS_uname, &g_uname) == 0) {
    const char* p = g_uname.release;
    uint32_t* parts[] = {&info.MajorVersion, &info.MinorVersion, &info.BuildNumber};
    // Reads up to three numbers and stops at the first one not followed by a dot: "6.1.0-13" gives
    // 6, 1 and 0, and "6.1" leaves BuildNumber at 0.
    for (uint32_t* part : parts) {
      while (*p >= '0' && *p <= '9') *part = *part * 10 + static_cast<uint32_t>(*p++ - '0');
      if (*p != '.') break;
      ++p;
    }
  } else {
    // Empty strings make SystemText return 0 instead of picking up leftovers.
    std::memset(&g_uname, 0, sizeof g_uname);
  }
}

// The system's description for the dump, without the host's name: "Linux 6.1.0 #1 SMP x86_64".
size_t SystemText(char* out, size_t capacity) {
  size_t n = 0;
  for (const char* part : {g_uname.sysname, g_uname.release, g_uname.version, g_uname.machine}) {
    if (n && n < capacity) out[n++] = ' ';
    for (const char* c = part; *c && n < capacity; ++c) out[n++] = *c;
  }
  return n;
}

void FillContext(const CONTEXT& from, ContextAmd64& to) {
  std::memset(&to, 0, sizeof to);
  // The flags name the register groups filled here. Floating-point, vector and debug registers
  // stay zero and are not announced, so a reader does not take them for real values.
  to.ContextFlags = kContextAmd64 | kContextControl | kContextInteger | kContextSegments;
  // The segment registers come from constants, not from the captured context.
  to.SegCs = kUserCs;
  to.SegDs = to.SegEs = to.SegSs = kUserDs;
  to.EFlags = from.EFlags;
  to.Rax = from.Rax, to.Rcx = from.Rcx, to.Rdx = from.Rdx, to.Rbx = from.Rbx;
  to.Rsp = from.Rsp, to.Rbp = from.Rbp, to.Rsi = from.Rsi, to.Rdi = from.Rdi;
  to.R8 = from.R8, to.R9 = from.R9, to.R10 = from.R10, to.R11 = from.R11;
  to.R12 = from.R12, to.R13 = from.R13, to.R14 = from.R14, to.R15 = from.R15;
  to.Rip = from.Rip;
}

uint32_t Align4(uint64_t v) { return static_cast<uint32_t>((v + 3) & ~uint64_t{3}); }

}  // namespace

// Collects the process state into the static buffers, fixes the offset of each part, then writes
// the parts in exactly that order. The caller keeps the file: it is not closed here on success or
// on failure.
BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                              PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam) {
  // Accepts just a normal dump of the calling process with a complete exception record and
  // context, and refuses other requests before anything is written.
  if (hProcess != GetCurrentProcess() || ProcessId != static_cast<DWORD>(getpid()) || DumpType != MiniDumpNormal ||
      !ExceptionParam || !ExceptionParam->ExceptionPointers || !ExceptionParam->ExceptionPointers->ExceptionRecord ||
      !ExceptionParam->ExceptionPointers->ContextRecord || ExceptionParam->ClientPointers || UserStreamParam ||
      CallbackParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Any handle other than that of the open crash file gives -1, as does the crash file's own
  // handle once closed.
  const int fd = platform::crash::CrashFileDescriptor(hFile);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const EXCEPTION_RECORD& exception = *ExceptionParam->ExceptionPointers->ExceptionRecord;
  const CONTEXT& registers = *ExceptionParam->ExceptionPointers->ContextRecord;

  // The order matters: ReadModules and StackRange parse the text that ReadMaps stores.
  ReadMaps();
  ReadModules();
  uint64_t stackStart = 0, stackLength = 0;
  StackRange(registers.Rsp, stackStart, stackLength);
  SystemInfoRecord system;
  FillSystemInfo(system);
  char systemText[sizeof(utsname)];
  const size_t systemTextLength = SystemText(systemText, sizeof systemText);

  // Where everything goes.
  const uint32_t directoryRva = sizeof(Header);
  // The writer only moves forward, so offsets that early records refer to must be known in
  // advance. The header takes 32 bytes and the directory 6 * 12 = 72, which puts the system record
  // at 104 and its text at 160.
  const uint32_t systemRva = directoryRva + kStreamCount * sizeof(DirectoryEntry);
  const uint32_t systemTextRva = systemRva + sizeof(SystemInfoRecord);
  const uint32_t exceptionRva = systemTextRva + StringSize(systemText, systemTextLength);
  const uint32_t contextRva = exceptionRva + sizeof(ExceptionRecord);
  const uint32_t threadsRva = contextRva + sizeof(ContextAmd64);
  const uint32_t threadsSize = 4 + sizeof(ThreadRecord);
  const uint32_t memoryRva = threadsRva + threadsSize;
  const uint32_t memorySize = 4 + sizeof(MemoryDescriptor);
  const uint32_t modulesRva = memoryRva + memorySize;
  const uint32_t modulesSize = static_cast<uint32_t>(4 + g_moduleCount * sizeof(ModuleRecord));
  uint64_t at = modulesRva + modulesSize;
  const uint32_t namesRva = static_cast<uint32_t>(at);
  // Sums, for each module, the name and the padded build id record. The loops that fill the module
  // records and write the names repeat this arithmetic; a change to one needs the same change in
  // the others.
  for (size_t i = 0; i < g_moduleCount; ++i)
    at += StringSize(g_modules[i].path, g_modules[i].pathLength) + Align4(4 + g_modules[i].buildIdLength);
  const uint32_t mapsRva = static_cast<uint32_t>(at);
  const uint32_t stackRva = Align4(mapsRva + g_mapsLength);
  const Location stack{static_cast<uint32_t>(stackLength), stackRva};
  const Location context{sizeof(ContextAmd64), contextRva};

  Writer out(fd);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const Header header{kSignature, kVersion, kStreamCount, directoryRva, 0, static_cast<uint32_t>(now.tv_sec), 0};
  out.Put(&header, sizeof header);
  const DirectoryEntry directory[kStreamCount] = {
      {kSystemInfoStream, {sizeof(SystemInfoRecord), systemRva}},
      {kExceptionStream, {sizeof(ExceptionRecord), exceptionRva}},
      {kThreadListStream, {threadsSize, threadsRva}},
      {kMemoryListStream, {memorySize, memoryRva}},
      {kModuleListStream, {modulesSize, modulesRva}},
      {kLinuxMapsStream, {static_cast<uint32_t>(g_mapsLength), mapsRva}},
  };
  out.Put(directory, sizeof directory);

  // Set only now because the offset depends on the layout above.
  system.CSDVersionRva = systemTextRva;
  out.Put(&system, sizeof system);
  out.String(systemText, systemTextLength);

  ExceptionRecord record{};
  record.ThreadId = ExceptionParam->ThreadId;
  record.ExceptionCode = SignalOf(exception.ExceptionCode);
  // For these faults the second parameter, where present, is recorded as the exception address; in
  // other cases it is the address from the exception record.
  const bool bAddressed = (exception.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                           exception.ExceptionCode == EXCEPTION_STACK_OVERFLOW ||
                           exception.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
                          exception.NumberParameters >= 2;
  record.ExceptionAddress =
      bAddressed ? exception.ExceptionInformation[1] : reinterpret_cast<uint64_t>(exception.ExceptionAddress);
  // The clamp keeps the copy within the 15 slots of the record.
  record.NumberParameters = exception.NumberParameters < 15 ? exception.NumberParameters : 15;
  for (uint32_t i = 0; i < record.NumberParameters; ++i) record.ExceptionInformation[i] = exception.ExceptionInformation[i];
  record.ThreadContext = context;
  out.Put(&record, sizeof record);

  ContextAmd64 amd64;
  FillContext(registers, amd64);
  out.Put(&amd64, sizeof amd64);

  const uint32_t one = 1;
  // Just the faulting thread is listed. Its context is the one the exception record points to, and
  // its stack the one in the memory list, so both are stored once and shared.
  const ThreadRecord thread{ExceptionParam->ThreadId, 0, 0, 0, 0, {stackStart, stack}, context};
  out.Put(&one, 4);
  out.Put(&thread, sizeof thread);
  const MemoryDescriptor stackMemory{stackStart, stack};
  out.Put(&one, 4);
  out.Put(&stackMemory, sizeof stackMemory);

  const auto moduleCount = static_cast<uint32_t>(g_moduleCount);
  out.Put(&moduleCount, 4);
  uint64_t nameAt = namesRva;
  for (size_t i = 0; i < g_moduleCount; ++i) {
    const Module& m = g_modules[i];
    ModuleRecord module{};
    module.BaseOfImage = m.base;
    module.SizeOfImage = static_cast<uint32_t>(m.end - m.base);
    module.ModuleNameRva = static_cast<uint32_t>(nameAt);
    nameAt += StringSize(m.path, m.pathLength);
    // With nameAt at 1000, the name "/a" takes 12 bytes, so a 20-byte id has its record at 1012
    // with size 24 and the next name starts at 1036. Without an id the record is the 4-byte
    // signature alone.
    module.CvRecord = {4 + m.buildIdLength, static_cast<uint32_t>(nameAt)};
    nameAt += Align4(4 + m.buildIdLength);
    out.Put(&module, sizeof module);
  }
  for (size_t i = 0; i < g_moduleCount; ++i) {
    const Module& m = g_modules[i];
    out.String(m.path, m.pathLength);
    out.Put(&kBuildIdSignature, 4);
    out.Put(m.buildId, m.buildIdLength);
    out.Zeros(Align4(4 + m.buildIdLength) - (4 + m.buildIdLength));
  }
  out.Put(g_maps, g_mapsLength);
  // Fills the up to 3 bytes by which Align4 moved the stack past the end of the maps text.
  out.PadTo(stackRva);
  out.Memory(stackStart, stackLength);
  // Write errors are remembered rather than reported by each Put, so this is the one place where
  // they surface.
  if (!out.Finish()) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}
