/*
 * Answers queries about display adapters and monitors from the DRM entries under sys/class/drm,
 * proc/meminfo, the Direct3D adapter name and EnumDisplayDevicesA. VideoControllers and
 * GetAvailableVidMem both get their sizes from MemoryOf, so one output has one figure in both:
 * half of system memory with a software renderer, otherwise the size of a card found through its
 * connector names. The card tree is read again for each memory query, while the renderer's name is
 * kept from the first one on. MonitorIDs uses neither and only reshapes the enumerated device
 * strings.
 */
#include "Platform/Wmi.h"

#include "Platform/D3D9.h"
#include "Platform/DisplayDevices.h"
#include "Platform/Errors.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace platform {
namespace {

// Callers keep the size in 32 bits and take all bits set as "unknown"; bigger cards saturate below.
constexpr std::uint64_t kLargest = 0xFFF00000u;
// The kernel's flag of a memory (not port) region in a PCI device's resource list.
constexpr std::uint64_t kIoResourceMem = 0x00000200u;

// The variable is read at every call, so the tree can be switched between queries. Paths joined to
// the result must be relative, because an absolute right-hand side would replace the root.
fs::path Root() {
  const char* root = std::getenv("QUILLMERE_HARDWARE_ROOT");
  return root && *root ? fs::path(root) : fs::path("/");
}

// A missing file and text that doesn't start with a number both fail the extraction and give no
// value.
std::optional<std::uint64_t> ReadNumber(const fs::path& p) {
  std::ifstream in(p);
  std::uint64_t v = 0;
  if (in >> v) return v;
  return std::nullopt;
}

// Both ends of a region are inclusive, hence the + 1: 0xe0000000 to 0xefffffff is 0x10000000
// bytes. An empty slot of three zeros fails the flag test.
std::optional<std::uint64_t> LargestMemoryRegion(const fs::path& resource) {
  std::ifstream in(resource);
  std::string line;
  std::uint64_t best = 0;
  while (std::getline(in, line)) {
    unsigned long long start = 0, end = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3) continue;
    if ((flags & kIoResourceMem) && end > start) best = std::max<std::uint64_t>(best, end - start + 1);
  }
  if (best) return best;
  return std::nullopt;
}

struct Card {
  std::optional<std::uint64_t> memory;
  std::vector<std::string> connectors;
};

// The DRM cards by number, with their memory and connector names.
std::map<int, Card> Cards() {
  // Ordered by card number, so CardMemory's fallback takes the lowest card whatever order the
  // directory is listed in.
  std::map<int, Card> cards;
  // With an error code a missing directory gives an empty loop, and so no cards, instead of an
  // exception.
  std::error_code ec;
  const fs::path drm = Root() / "sys/class/drm";
  for (const fs::directory_entry& e : fs::directory_iterator(drm, ec)) {
    const std::string name = e.path().filename().string();
    int number = 0, used = 0;
    // %n isn't counted in sscanf's result, so 1 means a match: "card0-DP-1" gives number 0 and
    // used 5, while "renderD128" is skipped.
    if (std::sscanf(name.c_str(), "card%d%n", &number, &used) != 1) continue;
    Card& card = cards[number];
    // For a plain "card0", used equals the length and this reads the string's terminating null.
    if (name[static_cast<size_t>(used)] == '-') {
      card.connectors.push_back(name.substr(static_cast<size_t>(used) + 1));
      continue;
    }
    card.memory = ReadNumber(e.path() / "device/mem_info_vram_total");
    if (!card.memory) card.memory = LargestMemoryRegion(e.path() / "device/resource");
  }
  return cards;
}

// X drivers name the kernel's "HDMI-A-n" connectors "HDMI-n".
bool SameOutput(std::string connector, const std::string& output) {
  // Erasing two characters at 4 turns "HDMI-A-1" into "HDMI-1". An output that already has the
  // long form is compared as it stands.
  if (connector.rfind("HDMI-A-", 0) == 0 && output.rfind("HDMI-A-", 0) != 0) connector.erase(4, 2);
  return connector == output;
}

std::uint64_t CardMemory(const std::map<int, Card>& cards, const std::string& output) {
  for (const auto& [number, card] : cards)
    for (const std::string& c : card.connectors)
      if (card.memory && SameOutput(c, output)) return *card.memory;
  // No sized card has this output, or the output is empty: take the first card with a size.
  for (const auto& [number, card] : cards)
    if (card.memory) return *card.memory;
  return 0;
}

std::uint64_t SystemMemory() {
  std::ifstream in(Root() / "proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  while (in >> key >> kb) {
    if (key == "MemTotal:") return kb * 1024;
    // Skips the unit; otherwise "kB" would be read as the next key and the number after it would
    // fail, ending the loop.
    in.ignore(256, '\n');
  }
  return 0;
}

// Asked once per process; a failed query is kept too, as an empty name, which SoftwareRenderer
// takes as not software.
const std::string& Renderer() {
  static const std::string renderer = [] {
    std::string name;
    if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION)) {
      D3DADAPTER_IDENTIFIER9 id{};
      if (SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &id))) name = id.Description;
      d3d->Release();
    }
    return name;
  }();
  return renderer;
}

bool SoftwareRenderer() {
  const std::string& r = Renderer();
  return r.find("llvmpipe") != std::string::npos || r.find("softpipe") != std::string::npos;
}

struct DisplayDevice {
  std::string deviceId, output;
};

std::vector<DisplayDevice> DisplayDevices() {
  static const std::string prefix = "X11\\OUTPUT\\";
  std::vector<DisplayDevice> all;
  DISPLAY_DEVICEA d{};
  d.cb = sizeof d;
  for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &d, 0); ++i) {
    std::string id = d.DeviceID;
    all.push_back({id, id.rfind(prefix, 0) == 0 ? id.substr(prefix.size()) : std::string()});
  }
  return all;
}

// The clamp must come before the cast: 8589934592 is 2^33 and would be cut to 0 in 32 bits.
DWORD Saturated(std::uint64_t bytes) { return static_cast<DWORD>(std::min(bytes, kLargest)); }

DWORD MemoryOf(const std::map<int, Card>& cards, const std::string& output) {
  return Saturated(SoftwareRenderer() ? SystemMemory() / 2 : CardMemory(cards, output));
}

}  // namespace

std::vector<VideoController> VideoControllers() {
  const std::map<int, Card> cards = Cards();
  std::vector<VideoController> out;
  for (const DisplayDevice& d : DisplayDevices()) out.push_back({d.deviceId, MemoryOf(cards, d.output)});
  return out;
}

// Takes the first monitor of each adapter. An adapter without one is skipped but keeps its index,
// so the numbers in the names can have gaps.
std::vector<MonitorID> MonitorIDs() {
  std::vector<MonitorID> out;
  DISPLAY_DEVICEA adapter{}, monitor{};
  adapter.cb = monitor.cb = sizeof adapter;
  for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &adapter, 0); ++i) {
    if (!EnumDisplayDevicesA(adapter.DeviceName, 0, &monitor, 0)) continue;
    // The monitor's device id is "MONITOR\<pnp id>\...": the id is what both names share.
    std::string pnp = monitor.DeviceID;
    // Without a backslash find gives npos, npos + 1 wraps to 0 and the whole string stays.
    pnp = pnp.substr(pnp.find('\\') + 1);
    pnp = pnp.substr(0, pnp.find('\\'));
    out.push_back({"DISPLAY\\" + pnp + "\\" + std::to_string(i) + "_0", monitor.DeviceString});
  }
  return out;
}

// A refused call leaves *total untouched, while a failed lookup sets it to 0 and returns E_FAIL.
// Without display devices the output is empty, which leads to the first card with a size.
HRESULT GetAvailableVidMem(DWORD caps, DWORD* total) {
  if (!total || caps != DDSCAPS_VIDEOMEMORY) return E_INVALIDARG;
  const std::vector<DisplayDevice> devices = DisplayDevices();
  *total = MemoryOf(Cards(), devices.empty() ? std::string() : devices.front().output);
  return *total ? S_OK : E_FAIL;
}

}  // namespace platform
