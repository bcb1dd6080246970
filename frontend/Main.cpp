// The screensaver file's process entry.

#include "D3DApplication/ProgramSwitches.h"
#include "FrontendMain.h"
#include "Platform/Modules.h"
#include "Platform/Process.h"
#include "Platform/Window.h"

namespace {

constexpr ProgramDescription kDescription{
    "Fellbrook 3D Screensaver.scr",
    "The screensaver file of Fellbrook 3D Screensaver: its settings, its preview, and the screensaver\n"
    "(the renderer, started and waited for). The first switch counts; / or -, either case.",
    "  /s, -root, --root\n"
    "                 start the screensaver and wait until it ends (so does any letter not below)\n"
    "  /c [WINDOW]    the settings, owned by the X window WINDOW; no switch: the settings alone\n"
    "  /p WINDOW      the preview picture inside the X window WINDOW\n"
    "  /a             the password change (not available)\n"
    "  /t             nothing\n"};

}  // namespace

int main(int argc, char** argv) {
  // HandleProgramSwitches answers with a negative code when the program should go on; zero or more
  // is the exit code of a switch it has dealt with itself, and WinMain is then never entered.
  if (const int code = HandleProgramSwitches(argc, argv, kDescription); code >= 0) return code;
  // GetCommandLineA returns the whole line, program name included. ParseSaverCommandLine expects
  // that form.
  return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL);
}
