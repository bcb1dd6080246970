/*
 * Answers metric queries in two stages: icon, cursor and mouse values are constants returned
 * before the monitor list is read, while screen sizes are worked out from a fresh Read() in the
 * same call. An index that neither switch knows gives 0, as does an empty monitor list.
 */
#include "Platform/SystemMetrics.h"

#include "MonitorSource.h"

#include <algorithm>

using namespace platform::monitors;

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_MOUSEPRESENT: case SM_SAMEDISPLAYFORMAT: return 1;
    case SM_CMOUSEBUTTONS: return 3;
    case SM_SWAPBUTTON: case SM_SERVERR2: case SM_REMOTESESSION: return 0;
  }
  const std::vector<Monitor> all = Read();
  if (all.empty()) return 0;
  RECT box = all.front().rect;
  // Grows the box to the union of the rectangles: monitors spanning 0..1920 and 1920..3200 give a
  // virtual width of 3200.
  for (const Monitor& m : all)
    box = {std::min(box.left, m.rect.left), std::min(box.top, m.rect.top), std::max(box.right, m.rect.right),
           std::max(box.bottom, m.rect.bottom)};
  const RECT& primary = all.front().rect;  // the primary comes first
  switch (index) {
    case SM_CXSCREEN: return primary.right - primary.left;
    case SM_CYSCREEN: return primary.bottom - primary.top;
    case SM_XVIRTUALSCREEN: return box.left;
    case SM_YVIRTUALSCREEN: return box.top;
    case SM_CXVIRTUALSCREEN: return box.right - box.left;
    case SM_CYVIRTUALSCREEN: return box.bottom - box.top;
    case SM_CMONITORS: return static_cast<int>(all.size());
  }
  return 0;
}
