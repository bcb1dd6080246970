/*
 * Parses the line-based override file into a list of monitors. A "monitor" line starts an entry,
 * and the "mode" and "work" lines after it apply to the latest one, so their order matters. The
 * first bad line ends the parsing with its number in the error. Checks on the list as a whole, and
 * the sorting of modes, follow once every line is read.
 */
#include "MonitorSource.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace platform::monitors {

bool ReadOverride(const std::string& path, std::vector<Monitor>& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot be read";
    return false;
  }
  // A later failure can leave the monitors parsed so far in out; Read() clears them.
  out.clear();
  int lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    // Everything from '#' on is cut before the words are split, so a name cannot contain one.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;
    auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    std::string rest;
    if (kind == "monitor") {
      Monitor m;
      int x, y, w, h, hz;
      if (!(words >> m.output >> x >> y >> w >> h >> hz) || w <= 0 || h <= 0 || hz < 0)
        return fail("expected: monitor <name> <x> <y> <width> <height> <refresh Hz> [primary]");
      if (words >> rest) {
        if (rest != "primary") return fail("unknown word '" + rest + "'");
        m.primary = true;
      }
      m.name = m.pnpId = m.output;
      m.adapter = "Test display adapter";
      m.rect = m.work = {x, y, x + w, y + h};
      // The bits are not given, so they keep Mode's default of 32.
      m.current = {w, h, hz};
      m.modes.push_back(m.current);
      out.push_back(m);
    } else if (kind == "mode" || kind == "work") {
      if (out.empty()) return fail("'" + kind + "' before the first monitor");
      Monitor& m = out.back();
      if (kind == "mode") {
        Mode mode;
        if (!(words >> mode.width >> mode.height >> mode.refresh) || mode.width <= 0 || mode.height <= 0 ||
            mode.refresh < 0)
          return fail("expected: mode <width> <height> <refresh Hz> [16|32]");
        // "mode 800 600 60 16" gives 16 bits; without the last word rest stays empty and the
        // default of 32 remains.
        if (words >> rest && rest != "16" && rest != "32") return fail("bits per pixel must be 16 or 32, not '" + rest + "'");
        if (!rest.empty()) mode.bits = std::stoi(rest), rest.clear();
        m.modes.push_back(mode);
      } else {
        int x, y, w, h;
        if (!(words >> x >> y >> w >> h) || w <= 0 || h <= 0) return fail("expected: work <x> <y> <width> <height>");
        m.work = {x, y, x + w, y + h};
      }
      if (words >> rest) return fail("unknown word '" + rest + "'");
    } else {
      return fail("unknown line '" + kind + "'");
    }
  }
  if (out.empty()) {
    error = "names no monitor";
    return false;
  }
  if (std::count_if(out.begin(), out.end(), [](const Monitor& m) { return m.primary; }) > 1) {
    error = "names more than one primary monitor";
    return false;
  }
  // Exactly one monitor is primary from here on: the marked one, or the first if none is.
  if (std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; })) out.front().primary = true;
  for (Monitor& m : out) {
    // Also removes a "mode" line that repeats the monitor's current mode.
    std::sort(m.modes.begin(), m.modes.end());
    m.modes.erase(std::unique(m.modes.begin(), m.modes.end()), m.modes.end());
  }
  return true;
}

}  // namespace platform::monitors
