#pragma once
// The switches that X screensaver programs take beside the platform's own, so that screensaver
// daemons, embedders such as xwinwrap and users of a terminal can drive both programs, and the
// message of a program that finds no display.

#include <string>

// What a program says about itself for --help and --version.
struct ProgramDescription {
  const char* pszFileName;  // the program's file name
  const char* pszPurpose;   // one line on what it is
  const char* pszSwitches;  // its own switches, a line each, indented
};

// Handles the conventional switches anywhere in argv, before the program does anything else:
// "-window-id ID" and "--window-id ID" name the window to draw in, as $XSCREENSAVER_WINDOW does
// (which they set, for the children too); "-root" and "--root" need nothing, the screen being
// the default; "--help" or "-h" prints the usage with the log's path, "--version" the version. Returns the
// exit code the program ends with at once (0 for help and version, 2 for a window id missing
// or malformed), -1 when it goes on. A program that goes on without a reachable display says so
// on standard error when it ends, after whatever it logged or showed, and ends with 1.
int HandleProgramSwitches(int argc, char** argv, const ProgramDescription& description);

// The renderer's log file as a Linux path ("LogsRootDir" or the system folder, then
// "Fellbrook.log"); empty while "DisableLogging" switches logging off.
std::string RendererLogPath();
