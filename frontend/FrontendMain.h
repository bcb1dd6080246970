#pragma once
// The screensaver file's entry: its command line parsed, then exactly one mode run, and 0.

#include "Platform/Atl.h"
#include "Platform/Types.h"
#include "SaverCommandLine.h"

// The application module of the settings and preview modes.
extern WTL::CAppModule _Module;

// What each mode does; replaceable so that the dispatch can be watched.
struct SaverModeActions {
  void (*settings)(HINSTANCE instance, HWND owner);
  void (*preview)(HINSTANCE instance, HWND parent);
  void (*run)();
  void (*password)();
};

// The product's actions: the settings dialog, the preview, the renderer's start and the
// password change.
const SaverModeActions& ProductSaverModeActions();

// Runs the mode of the command line with the actions; 0 in every mode.
int RunSaverCommand(HINSTANCE instance, const char* commandLine, const SaverModeActions& actions);

// The program's entry: the random generator seeded from the clock, then the mode of the command
// line, which comes from GetCommandLineA, not from the argument.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);
