#include "MonitorSource.h"
#include "Platform/WaylandDisplay.h"

#include <algorithm>

namespace platform::monitors {

std::vector<Monitor> ReadWayland() {
  std::vector<Monitor> out;
  for (const WaylandOutput& o : WaylandOutputs()) {
    Monitor m;
    m.output = m.pnpId = o.name;
    m.name = o.description.empty() ? o.name : o.description;
    m.adapter = "Wayland display adapter";
    m.rect = m.work = o.rect;
    // The logical size is what windows cover; the mode is the panel's own.
    m.current = {static_cast<int>(o.rect.right - o.rect.left), static_cast<int>(o.rect.bottom - o.rect.top), o.refresh,
                 32};
    m.modes.push_back(m.current);
    if (o.modeWidth > 0 && o.modeHeight > 0) m.modes.push_back({o.modeWidth, o.modeHeight, o.refresh, 32});
    std::sort(m.modes.begin(), m.modes.end());
    m.modes.erase(std::unique(m.modes.begin(), m.modes.end()), m.modes.end());
    out.push_back(m);
  }
  if (!out.empty()) out.front().primary = true;  // the outputs' corner is the first one's
  return out;
}

}  // namespace platform::monitors
