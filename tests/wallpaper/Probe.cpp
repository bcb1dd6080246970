// The wallpaper probe as a program of its own (ProbeApp.h).
//
// Environment: PROBE_FACTS (facts file), PROBE_COMMAND_LINES (a file each start appends its
// command line to).

#include "ProbeApp.h"

int main(int argc, char** argv) {
  if (*probe::Env("PROBE_COMMAND_LINES"))
    std::ofstream(probe::Env("PROBE_COMMAND_LINES"), std::ios::app) << GetCommandLineA() << "\n";
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  probe::CWallpaperProbe app(commandLine);
  return RunApplication(app, GetModuleHandleA(nullptr));
}
