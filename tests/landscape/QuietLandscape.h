#pragma once
// The renderer's application object in the test process, created (window, device, the whole
// loading sequence) on first use at "GraphicsQuality" 4 without sound, music or analytics, from
// the command line of that first use; it lives until the process ends.

#include "Fellbrook.h"
#include "Utils/Helpers.h"

#include <gtest/gtest.h>

#include <utility>

inline CFellbrook& QuietLandscape(const char* commandLine = "\"Fellbrook 3D Screensaver.exe\"") {
  static CFellbrook* s_pApp = [commandLine] {
    const char* key = "Software\\Quillmere\\Fellbrook 3D Screensaver";
    for (auto [name, value] :
         {std::pair{"GraphicsQuality", "2: 4"}, {"DisableSound", "2: 1"}, {"DisableMusic", "2: 1"}})
      WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, value, true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quillmere", "DisableAnalytics", "1", true);
    auto* pApp = new CFellbrook(commandLine);
    EXPECT_EQ(pApp->Create(nullptr), S_OK);
    return pApp;
  }();
  return *s_pApp;
}
