// The renderer's entry point: the command line as the program gets it after its own name, the
// application object on the stack, its Create and Run; the exit code.

#include <string>

#include "D3DApplication/ProgramSwitches.h"
#include "Fellbrook.h"
#include "Platform/Win32.h"

namespace {

constexpr ProgramDescription kDescription{
    "Fellbrook 3D Screensaver.exe",
    "The renderer of Fellbrook 3D Screensaver: the landscape full screen, or as the desktop's animated\n"
    "wallpaper. Switches count anywhere in the line, written as here.",
    "  (none), -root, --root\n"
    "                 the screensaver: full screen until a key, a button or the mouse ends it\n"
    "  /w             the animated wallpaper, behind the desktop's icons, with a tray icon\n"
    "  /w /a          the wallpaper, and from now on at each login\n"
    "  /TESTINGMODE=SHOTS,FIRST,INTERVAL\n"
    "                 fixed frame steps, saving SHOTS screenshots Fellbrook01.jpg, ... in the\n"
    "                 current folder, FIRST and then every INTERVAL seconds of scene time; then ends\n"};

}  // namespace

int main(int argc, char** argv) {
  if (const int code = HandleProgramSwitches(argc, argv, kDescription); code >= 0) return code;
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    const std::string argument = argv[i];
    const bool bQuote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
    commandLine += bQuote ? "\"" + argument + "\"" : argument;
  }
  CFellbrook app(commandLine);
  return RunApplication(app, GetModuleHandleA(nullptr));
}
