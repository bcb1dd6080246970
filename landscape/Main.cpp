// The renderer's entry point: the command line as the program gets it after its own name, the
// application object on the stack, its Create and Run; the exit code.

#include <string>

#include "Fellbrook.h"
#include "Platform/Win32.h"

int main(int argc, char** argv) {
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
