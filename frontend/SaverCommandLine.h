#pragma once
// The screensaver file's command line: which of the platform's screensaver modes it was started
// in, and the window handle that comes with the mode.

#include "Platform/Types.h"

enum SaverMode : int {
  SAVER_MODE_SETTINGS = 0,  // the settings dialog, owned by the handle (none when 0)
  SAVER_MODE_PREVIEW = 1,   // the preview inside the handle's window
  SAVER_MODE_RUN = 2,       // start the renderer and wait for it
  SAVER_MODE_NONE = 3,      // nothing
  SAVER_MODE_PASSWORD = 4,  // change the screensaver password
};

struct SaverCommand {
  SaverMode mode;
  uint32_t hWindow;  // 0 when absent; an X window id in decimal on the command line
};

// The mode and handle of a whole command line (program name first): the first '/' or '-' after
// the program name picks the mode by its letter, c, p or a followed by the handle (what is no
// digit skipped first), t nothing, any other letter run; no switch: the settings without owner.
SaverCommand ParseSaverCommandLine(const char* text);
