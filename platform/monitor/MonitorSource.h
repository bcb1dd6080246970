#pragma once
// Where the monitor list comes from: the test override file, XRandR or the Wayland outputs.

#include "Platform/Types.h"

#include <string>
#include <vector>

namespace platform::monitors {

struct Mode {
  int width = 0, height = 0, refresh = 0;
  int bits = 32;  // per pixel: X shows every mode at the screen's one depth, 16 or 32 (24 and 32)
  auto operator<=>(const Mode&) const = default;
};

struct Monitor {
  std::string output;       // the output's name
  std::string name;         // the monitor's name (EDID), else the output's
  std::string pnpId;        // manufacturer and product ("GSM5B7F"), else the output's name
  std::string adapter;      // the adapter's description
  RECT rect{};              // screen coordinates
  RECT work{};
  bool primary = false;
  Mode current;
  std::vector<Mode> modes;  // sorted, the current one among them
};

// The monitors, primary first, then from left to right.
std::vector<Monitor> Read();
// Reads an override file; false with the problem (and its line) in error.
bool ReadOverride(const std::string& path, std::vector<Monitor>& out, std::string& error);
// What XRandR reports, or the whole screen without it; empty without a display.
std::vector<Monitor> ReadRandr();
// The compositor's outputs (wl_output with xdg-output), the first primary; empty without them.
std::vector<Monitor> ReadWayland();

}  // namespace platform::monitors
