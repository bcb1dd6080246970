/*
 * Handles the command-line switches shared by the programs, works out the log's path and arranges
 * the message for a missing display. HandleProgramSwitches either returns an exit code at once or
 * lets the program go on; without a display it first registers two exit hooks, which print the
 * message and turn the exit code into 1.
 */
#include "D3DApplication/ProgramSwitches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Errors.h"
#include "Platform/Paths.h"
#include "Platform/Process.h"
#include "Platform/Registry.h"
#include "Platform/X11Display.h"
#include "ProductVersion.h"
#include "Utils/Helpers.h"

namespace {

constexpr char kMakerKey[] = "Software\\Quillmere";
constexpr char kCommonSwitches[] =
    "  -window-id ID, --window-id ID\n"
    "                 draw in the X window ID (decimal or 0x hex), as $XSCREENSAVER_WINDOW names it\n"
    "  -h, --help     this text\n"
    "  --version      the version\n";

// An unreadable value comes back empty, so callers treat it like one that isn't set.
std::string MakerValue(const char* name) {
  std::string text;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, name, text, true))) text.clear();
  return text;
}

// Exit hooks take no argument for it, so the name is kept here; the string must live until the
// process ends.
const char* g_pszFileName = "";

void SayNoDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (name && *name)
    std::fprintf(stderr, "%s: cannot open the display \"%s\" that DISPLAY names\n", g_pszFileName, name);
  else
    std::fprintf(stderr, "%s: cannot open the display: DISPLAY is not set\n", g_pszFileName);
  std::fflush(stderr);
}

// Returning would keep the program's own exit status, and exit() must not be called again from an
// exit handler, so _exit sets the 1.
void EndWithoutDisplay() {
  SayNoDisplay();
  _exit(1);
}

void EndProcessWithoutDisplay(UINT& exitCode) {
  SayNoDisplay();
  exitCode = 1;
}

}  // namespace

std::string RendererLogPath() {
  if (MakerValue("DisableLogging") == "1") return {};
  std::string folder = MakerValue("LogsRootDir");
  if (folder.empty()) {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    folder = system;
  }
  if (folder.back() != '\\') folder += '\\';
  return platform::HostPath(folder + "Fellbrook.log");
}

int HandleProgramSwitches(int argc, char** argv, const ProgramDescription& description) {
  g_pszFileName = description.pszFileName;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
      const std::string log = RendererLogPath();
      std::printf("Usage: %s [SWITCH]...\n%s\n\n%s%s\nThe log: %s\n", description.pszFileName, description.pszPurpose,
                  description.pszSwitches, kCommonSwitches,
                  log.empty() ? "none (DisableLogging is \"1\")" : log.c_str());
      return 0;
    }
    if (!std::strcmp(arg, "--version")) {
      std::printf("%s %s\n", description.pszFileName, kProductVersion);
      return 0;
    }
    if (!std::strcmp(arg, "-window-id") || !std::strcmp(arg, "--window-id")) {
      unsigned long id = 0;
      if (i + 1 >= argc || !platform::ParseWindowId(argv[i + 1], &id)) {
        std::fprintf(stderr, "%s: %s needs an X window id, decimal or 0x hex\n", description.pszFileName, arg);
        return 2;
      }
      // Advancing i steps over the ID, so it isn't examined as a switch itself. An inherited value
      // is overwritten.
      setenv("XSCREENSAVER_WINDOW", argv[++i], 1);
    }
  }
  if (!platform::DisplayReachable()) {
    // Exit handlers run in reverse order of registration, so registering this early puts it after
    // those added later. The second hook covers ends through ExitProcess.
    std::atexit(EndWithoutDisplay);
    platform::SetExitProcessNotice(EndProcessWithoutDisplay);
  }
  return -1;
}
