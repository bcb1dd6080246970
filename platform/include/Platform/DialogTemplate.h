#pragma once
// The dialog template text: one UTF-8 file per dialog, listed in a resource manifest as
// RT_DIALOG under its number. Blank lines and lines starting with '#' are skipped. The header:
//   dialog <width> <height>            size in dialog units (first line)
//   style <names>                      WS_*, DS_* and WS_EX_* names joined by '|'
//   caption "<text>"
//   font <points> "<face>"
// then one line per control, in template (tab and z) order:
//   control <id> <class> <styles> <x> <y> <width> <height> ["<caption>"]
// with id -1 allowed more than once, class one of Button, Static, ComboBox, msctls_trackbar32,
// SysListView32, and styles the names of that class (BS_*, SS_*, CBS_*, TBS_*, LVS_*) with
// WS_* and WS_EX_* names, joined by '|', or 0. WS_CHILD | WS_VISIBLE are implied. In a quoted
// text \" is a quote, \\ a backslash and \n a line break. The build reads every listed template
// with this reader and fails with the file and line of anything it does not know.

#include "Platform/Types.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ControlTemplate {
  int id = 0;
  std::string className;  // as the class is registered ("Button", ...)
  DWORD style = 0, exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string caption;               // UTF-8
};

struct DialogTemplate {
  int cx = 0, cy = 0;  // dialog units
  DWORD style = 0, exStyle = 0;
  std::string caption;    // UTF-8
  int pointSize = 8;
  std::string face = "MS Shell Dlg";
  std::vector<ControlTemplate> controls;
};

// Reads a template; false with "line N: what is wrong" in *error.
bool ReadDialogTemplate(std::string_view text, DialogTemplate* out, std::string* error);

}  // namespace platform
