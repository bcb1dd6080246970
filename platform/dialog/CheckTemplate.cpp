// Build step: reads dialog templates with the run-time reader; any fault stops the build with
// the file and line.
#include "Platform/DialogTemplate.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] == 'o' && i + 1 < argc) {  // the stamp to write when all pass
      ++i;
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read the dialog template\n", argv[i]);
      ++failed;
      continue;
    }
    std::stringstream text;
    text << in.rdbuf();
    platform::DialogTemplate t;
    std::string error;
    if (!platform::ReadDialogTemplate(text.str(), &t, &error)) {
      // "line N: ..." becomes "file:N: ..." as compilers write it.
      std::fprintf(stderr, "%s:%s\n", argv[i], error.substr(5).c_str());
      ++failed;
    }
  }
  if (failed) return 1;
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1] == 'o') std::ofstream(argv[i + 1]) << "ok\n";
  return 0;
}
