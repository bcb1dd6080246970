// The screensaver file's process entry.

#include "FrontendMain.h"
#include "Platform/Modules.h"
#include "Platform/Process.h"
#include "Platform/Window.h"

int main() { return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL); }
