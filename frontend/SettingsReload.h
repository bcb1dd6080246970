#pragma once
// The reload notice: tells running renderers that the settings were saved, with the registered
// message "QuillmereReloadRegInfoMessage" (both parameters 0).

#include <vector>

#include "Platform/Types.h"

// The desktop's windows: the program manager, the shell view and its icon list (each null when
// not found), and every renderer window (class "Direct3D Window"), top-level or a child of
// another window, in the order met.
struct DesktopWindows {
  HWND hProgman = nullptr;
  HWND hShellView = nullptr;
  HWND hIconList = nullptr;
  std::vector<HWND> renderers;
};

// Walks every top-level window and its descendants.
DesktopWindows FindDesktopWindows();

// Posts the message to every renderer window; with none, broadcasts it to all top-level
// windows. The results are not looked at.
void PostSettingsReload();

// A pseudo-random integer of rand() in lo .. hi, both included (lo <= hi, hi - lo below
// RAND_MAX).
int RandomInRange(int lo, int hi);
